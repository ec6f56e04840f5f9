/*
 * Holds the fixed word tables of rules and collections and the lookups over them. Each table is a
 * function-local static, built on the first call and returned by reference, so callers may keep
 * the reference while the program runs. fieldLabel and colorLabel go through the shared label()
 * lookup; operators and colours have their own case analysis because their answer depends on a
 * second value or on the theme. Unknown words are not errors: labels fall back to the word itself
 * and colours to the secondary text colour.
 */
#include "app/ask/RuleLabels.h"

#include "platform/Text.h"

namespace nubo {

const LabelTable &fieldLabels() {
    static const LabelTable table = {
        {QStringLiteral("kind"), QStringLiteral("Type")},
        {QStringLiteral("ext"), QStringLiteral("Extension")},
        {QStringLiteral("name"), QStringLiteral("Nom")},
        {QStringLiteral("text"), QStringLiteral("Contenu")},
        {QStringLiteral("size"), QStringLiteral("Taille")},
        {QStringLiteral("modified"), QStringLiteral("Modifié")},
        {QStringLiteral("created"), QStringLiteral("Créé")},
        {QStringLiteral("starred"), QStringLiteral("Favori")},
        {QStringLiteral("shared"), QStringLiteral("Partagé")},
        {QStringLiteral("untagged"), QStringLiteral("Sans étiquette")},
        {QStringLiteral("folder"), QStringLiteral("Dossier")},
        {QStringLiteral("tag"), QStringLiteral("Étiquette")},
    };
    return table;
}

const LabelTable &colorLabels() {
    static const LabelTable table = {
        {QStringLiteral("slate"), QStringLiteral("Ardoise")},
        {QStringLiteral("red"), QStringLiteral("Rouge")},
        {QStringLiteral("orange"), QStringLiteral("Orange")},
        {QStringLiteral("amber"), QStringLiteral("Ambre")},
        {QStringLiteral("green"), QStringLiteral("Vert")},
        {QStringLiteral("teal"), QStringLiteral("Sarcelle")},
        {QStringLiteral("blue"), QStringLiteral("Bleu")},
        {QStringLiteral("violet"), QStringLiteral("Violet")},
        {QStringLiteral("pink"), QStringLiteral("Rose")},
    };
    return table;
}

QString label(const QString &key, const LabelTable &table) {
    // The first matching row wins. The binding `text` does not hide the namespace in
    // text::sameText, because a name before :: is looked up among namespaces and types only. With
    // fieldLabels(), "size" gives "Taille" and "foo" comes back as "foo".
    for (const auto &[name, text] : table)
        if (text::sameText(name, key)) return text;
    return key;
}

QString fieldLabel(const QString &field) {
    return label(field, fieldLabels());
}

QString colorLabel(const QString &color) {
    return label(color, colorLabels());
}

QString operatorLabel(const QString &op, const QString &field) {
    // The field only changes the wording of four operators: a folder alters "is" and "isNot", a
    // date alters "gt" and "lt". So "gt" reads "après le" on "modified" but "plus grand que" on
    // "size".
    const bool folder = field == u"folder";
    const bool date = field == u"modified" || field == u"created";
    if (op == u"is") return folder ? QStringLiteral("est dans") : QStringLiteral("est");
    if (op == u"isNot") return folder ? QStringLiteral("n’est pas dans") : QStringLiteral("n’est pas");
    if (op == u"contains") return QStringLiteral("contient");
    if (op == u"gt") return date ? QStringLiteral("après le") : QStringLiteral("plus grand que");
    if (op == u"lt") return date ? QStringLiteral("avant le") : QStringLiteral("plus petit que");
    if (op == u"within") return QStringLiteral("dans les derniers");
    return op;
}

ThemeColor collectionColor(const std::optional<QString> &color) {
    if (!color) return NBOTheme::textSecondary();
    struct Fixed {
        const char16_t *name;
        double red, green, blue;
    };
    // Only colours with fixed components are listed. "slate" is left to the last return and
    // "violet" is tested apart, since both take a colour of the theme.
    static constexpr Fixed fixedColours[] = {
        {u"red", 0.84, 0.27, 0.25},   {u"orange", 0.93, 0.52, 0.18}, {u"amber", 0.85, 0.65, 0.13},
        {u"green", 0.20, 0.62, 0.40}, {u"teal", 0.16, 0.60, 0.62},   {u"blue", 0.25, 0.48, 0.92},
        {u"pink", 0.88, 0.36, 0.62},
    };
    for (const Fixed &fixed : fixedColours)
        if (*color == QStringView(fixed.name))
            return ThemeColor::fixed(
                QColor::fromRgbF(float(fixed.red), float(fixed.green), float(fixed.blue)));
    if (*color == u"violet") return NBOTheme::accent();
    return NBOTheme::textSecondary();
}

QString collectionSymbol(const std::optional<QString> &icon) {
    // An empty name counts as no name, so both a missing icon and an empty one show the default
    // symbol.
    return icon && !icon->isEmpty() ? *icon : defaultCollectionSymbol;
}

const QStringList &collectionSymbols() {
    // The first symbol is the same as defaultCollectionSymbol, so a collection without an icon
    // shows a symbol that is also on offer.
    static const QStringList symbols = {
        QStringLiteral("square.stack.3d.up"),
        QStringLiteral("doc.text"),
        QStringLiteral("photo"),
        QStringLiteral("film"),
        QStringLiteral("music.note"),
        QStringLiteral("tablecells"),
        QStringLiteral("archivebox"),
        QStringLiteral("star"),
        QStringLiteral("clock"),
        QStringLiteral("link"),
        QStringLiteral("tray.full"),
        QStringLiteral("briefcase"),
    };
    return symbols;
}

// The pairs run the other way round than in the field and colour tables: the French label comes
// first and the key second, so label() would search these rows by their French text.
const LabelTable &collectionSortChoices() {
    static const LabelTable choices = {
        {QStringLiteral("Date de modification"), QStringLiteral("updated")},
        {QStringLiteral("Nom"), QStringLiteral("name")},
        {QStringLiteral("Taille"), QStringLiteral("size")},
        {QStringLiteral("Date de création"), QStringLiteral("created")},
    };
    return choices;
}

} // namespace nubo
