// The words and the values of collection rules: labels, colours, the
// summary line, and the rows of the editor as conditions and back.

#include "app/ask/ConditionDraft.h"
#include "app/ask/RuleLabels.h"
#include "app/ask/RuleSummary.h"
#include "app/ui/Formatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace nubo;

namespace {

RuleCondition textIs(const char *field, const char *op, const QString &value) {
    return {QString::fromUtf8(field), QString::fromUtf8(op), RuleValue::string(value)};
}
RuleCondition numberIs(const char *field, const char *op, double value) {
    return {QString::fromUtf8(field), QString::fromUtf8(op), RuleValue::number(value)};
}
RuleCondition flagIs(const char *field, bool value) {
    return {QString::fromUtf8(field), QStringLiteral("is"), RuleValue::boolean(value)};
}
// The match goes in as written, with no check, so the summary tests can pass "ALL" or an empty
// string; the sort stays empty.
CollectionRule ruleOf(const char *match, std::vector<RuleCondition> conditions) {
    return {QString::fromUtf8(match), std::move(conditions), std::nullopt};
}

// The mirror of the examples: one folder, Factures.
std::optional<QString> factures(const QString &id) {
    if (id == u"f-factures") return QStringLiteral("Factures");
    return std::nullopt;
}

QString utf8(const char *text) {
    return QString::fromUtf8(text);
}

// Runs `body` with the process's local time zone set to `zone`.
template <class Body> void inTimeZone(const char *zone, Body body) {
    // TZ belongs to the whole process, so the old value is kept to be put back. qgetenv gives a
    // null array when the variable is unset and an empty one when it is set to nothing; the isNull
    // test below keeps the two apart, since an empty TZ is a setting of its own.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    // Changing the variable is not enough: tzset makes the C library read it again, here before
    // the body and once more after the old value is back.
    tzset();
    body();
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
}

} // namespace

TEST(CollectionLabels, LookupsCompareUnderCanonicalEquivalenceOnly) {
    // Each key goes through both tables. A table that lacks the key gives it back unchanged, so
    // "teal" stays "teal" as a field and becomes "Sarcelle" as a colour.
    struct Case {
        QString key;
        QString field;
        QString colour;
    };
    const Case cases[] = {
        {QStringLiteral("untagged"), QStringLiteral("Sans étiquette"), QStringLiteral("untagged")},
        {QStringLiteral("tag"), QStringLiteral("Étiquette"), QStringLiteral("tag")},
        {QStringLiteral("teal"), QStringLiteral("teal"), QStringLiteral("Sarcelle")},
        {QStringLiteral("violet"), QStringLiteral("violet"), QStringLiteral("Violet")},
        // No case folding, no trimming.
        {QStringLiteral("Untagged"), QStringLiteral("Untagged"), QStringLiteral("Untagged")},
        {QStringLiteral(" teal"), QStringLiteral(" teal"), QStringLiteral(" teal")},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fieldLabel(c.key), c.field) << c.key.toStdString();
        EXPECT_EQ(colorLabel(c.key), c.colour) << c.key.toStdString();
    }
    // A key decomposed differently is the same key.
    const LabelTable table = {{QStringLiteral("café"), QStringLiteral("trouvé")}};
    // The accent is a separate U+0301 after the e and still finds the entry. The next check drops
    // the accent: the lookup does not ignore diacritics, so "cafe" misses and comes back as it
    // went in.
    EXPECT_EQ(label(QStringLiteral("cafe\u0301"), table), QStringLiteral("trouvé"));
    EXPECT_EQ(label(QStringLiteral("cafe"), table), QStringLiteral("cafe"));
    // The tables follow the server's vocabulary, in its order.
    ASSERT_EQ(fieldLabels().size(), CollectionRule::fields().size());
    // Index by index, so an entry moved on one side alone fails here; the size check above keeps
    // both subscripts in range.
    for (size_t i = 0; i < fieldLabels().size(); ++i)
        EXPECT_EQ(fieldLabels()[i].first, CollectionRule::fields()[i].field);
    ASSERT_EQ(colorLabels().size(), size_t(CollectionRule::colors().size()));
    for (size_t i = 0; i < colorLabels().size(); ++i)
        EXPECT_EQ(colorLabels()[i].first, CollectionRule::colors()[qsizetype(i)]);
}

TEST(CollectionLabels, OperatorsReadByTheirField) {
    struct Case {
        const char *op;
        const char *field;
        const char *label;
    };
    // The field changes the words for some operators only: "is" turns to "est dans" for folder and
    // "gt" to "après le" for a date, while "contains" reads the same for name and folder. An
    // unknown field takes the general wording, and so does "Modified", since the field is compared
    // with its case. An unknown operator, "IS" included, comes back as its key.
    const Case cases[] = {
        {"is", "folder", "est dans"},
        {"is", "starred", "est"},
        {"is", "kind", "est"},
        {"is", "inconnu", "est"},
        {"isNot", "folder", "n’est pas dans"},
        {"isNot", "tag", "n’est pas"},
        {"contains", "name", "contient"},
        {"contains", "folder", "contient"},
        {"gt", "modified", "après le"},
        {"gt", "size", "plus grand que"},
        {"lt", "created", "avant le"},
        {"lt", "size", "plus petit que"},
        {"gt", "Modified", "plus grand que"},
        {"within", "size", "dans les derniers"},
        {"near", "folder", "near"},
        {"IS", "kind", "IS"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(operatorLabel(utf8(c.op), utf8(c.field)), utf8(c.label)) << c.op << " " << c.field;
}

TEST(CollectionLabels, ColoursCompareNamesCharacterForCharacter) {
    const QColor red = collectionColor(QStringLiteral("red")).light;
    EXPECT_NEAR(red.redF(), 0.84, 0.005);
    EXPECT_NEAR(red.greenF(), 0.27, 0.005);
    EXPECT_NEAR(red.blueF(), 0.25, 0.005);
    EXPECT_EQ(red.alphaF(), 1);
    // Fixed colours are the same in every appearance.
    const ThemeColor blue = collectionColor(QStringLiteral("blue"));
    EXPECT_EQ(blue.light, blue.dark);
    EXPECT_EQ(blue.light, blue.highContrastDark);
    EXPECT_NEAR(blue.light.blueF(), 0.92, 0.005);
    // The accent adapts.
    const ThemeColor violet = collectionColor(QStringLiteral("violet"));
    EXPECT_EQ(violet.light, NBOTheme::accent().light);
    EXPECT_EQ(violet.dark, NBOTheme::accent().dark);
    // Everything else is the secondary text colour.
    for (const std::optional<QString> &name :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("slate")),
          std::optional<QString>(QStringLiteral("Red")), std::optional<QString>(QStringLiteral("rouge")),
          std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("red "))}) {
        // Near misses are not repaired: a wrong case, a French word or a trailing space falls back
        // just as an absent name does.
        const ThemeColor colour = collectionColor(name);
        EXPECT_EQ(colour.light, NBOTheme::textSecondary().light)
            << name.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(colour.dark, NBOTheme::textSecondary().dark);
    }
}

TEST(CollectionSummary, LinesPerMatchFieldAndOperator) {
    struct Case {
        CollectionRule rule;
        QString line;
    };
    // A line is the prefix for the match, then field, operator and value for each condition,
    // joined by "et" for all and "ou" for any. Field labels lose their capital inside the line:
    // "Étiquette" reads "étiquette", and the unknown key "Couleur" reads "couleur". Free text,
    // tags and date strings stand in guillemets; kinds and day counts do not, so the unknown kind
    // "plan" shows bare.
    const Case cases[] = {
        {ruleOf("all", {textIs("kind", "is", "pdf"), numberIs("modified", "within", 30)}),
         QStringLiteral("Toutes les conditions : type est PDF et modifié dans les derniers 30 jours")},
        {ruleOf("any", {flagIs("starred", true), textIs("tag", "isNot", "urgent")}),
         QStringLiteral("Au moins une condition : favori est oui ou étiquette n’est pas « urgent »")},
        {ruleOf("all", {textIs("folder", "is", "f-factures"), textIs("name", "contains", "rapport")}),
         QStringLiteral("Toutes les conditions : dossier est dans « Factures » et nom contient « rapport »")},
        {ruleOf("all", {textIs("created", "gt", "2024-01-31")}),
         QStringLiteral("Toutes les conditions : créé après le « 2024-01-31 »")},
        // Anything but exactly "any" reads as all; no condition gives the prefix alone.
        {ruleOf("ALL", {}), QStringLiteral("Toutes les conditions : ")},
        {ruleOf("", {flagIs("shared", false), flagIs("untagged", true)}),
         QStringLiteral("Toutes les conditions : partagé est non et sans étiquette est oui")},
        {ruleOf("Any", {flagIs("shared", false), flagIs("untagged", true)}),
         QStringLiteral("Toutes les conditions : partagé est non et sans étiquette est oui")},
        {ruleOf("any", {}), QStringLiteral("Au moins une condition : ")},
        // The folder the mirror lacks, and unknown keys shown raw.
        {ruleOf("all", {textIs("folder", "isNot", "f-inconnu")}),
         QStringLiteral("Toutes les conditions : dossier n’est pas dans « dossier »")},
        {ruleOf("all", {textIs("kind", "isNot", "plan"), textIs("Couleur", "near", "bleu")}),
         QStringLiteral("Toutes les conditions : type n’est pas plan et couleur near « bleu »")},
    };
    // The resolver turns folder ids into names: f-factures becomes « Factures », and where it
    // answers nullopt the line shows « dossier » and not the id.
    for (const Case &c : cases)
        EXPECT_EQ(ruleSummaryLine(c.rule, factures), c.line) << c.line.toStdString();
}

TEST(CollectionSummary, ValueCaseComesFirstThenFieldThenOperator) {
    struct Case {
        RuleCondition condition;
        QString value;
    };
    // The kind of value decides before the field does: the string "10" on size is quoted, not
    // formatted as bytes, and a boolean on name reads "oui". Among numbers the field comes before
    // the operator: size with "within" is a byte count, not days. Fractions are cut toward zero,
    // so 30.9 gives 30 and -7.8 gives -7. NaN and infinity give a dash. Past 64 bits a plain
    // number keeps all its digits, while sizes and days stop at the largest qint64.
    const Case cases[] = {
        {numberIs("modified", "within", 30.9), QStringLiteral("30 jours")},
        {numberIs("name", "is", 12.0), QStringLiteral("12")},
        {numberIs("name", "is", -7.8), QStringLiteral("-7")},
        {textIs("size", "gt", "10"), QStringLiteral("« 10 »")},
        {flagIs("name", true), QStringLiteral("oui")},
        {numberIs("size", "within", 10'000'000), formatByteCount(10'000'000)},
        {numberIs("size", "gt", 2.9e6), formatByteCount(2'900'000)},
        {textIs("kind", "is", "image"), QStringLiteral("Images")},
        {textIs("name", "is", "<b>x</b> & y"), QStringLiteral("« <b>x</b> & y »")},
        // Numbers without a whole value, or beyond 64 bits.
        {numberIs("name", "is", std::nan("")), QStringLiteral("—")},
        {numberIs("size", "gt", std::numeric_limits<double>::infinity()), QStringLiteral("—")},
        {numberIs("name", "is", 1e20), QStringLiteral("100000000000000000000")},
        {numberIs("name", "is", -1e19), QStringLiteral("-10000000000000000000")},
        {numberIs("size", "gt", 1e30), formatByteCount(std::numeric_limits<qint64>::max())},
        {numberIs("created", "within", 1e30),
         QString::number(std::numeric_limits<qint64>::max()) + QStringLiteral(" jours")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ruleValueText(c.condition, factures), c.value) << c.value.toStdString();
}

TEST(ConditionRows, RowsBecomeConditions) {
    // Sets just the field and the operator; the other slots keep the defaults of a new row, such
    // as the unit of 1e6 that turns 2.5 into 2,500,000 bytes below.
    const auto draft = [](const char *field, const char *op) {
        ConditionDraft d;
        d.field = utf8(field);
        d.op = utf8(op);
        return d;
    };
    struct Case {
        ConditionDraft draft;
        std::optional<RuleCondition> condition;
    };
    std::vector<Case> cases;
    // Texts: trimmed of horizontal spaces only; extensions lower-cased without outer dots.
    ConditionDraft ext = draft("ext", "is");
    ext.text = QStringLiteral(" .PDF. ");
    cases.push_back({ext, textIs("ext", "is", "pdf")});
    // The row is judged empty on the trimmed text, before the dots go: "." is text, so it yields a
    // condition with an empty extension, where blanks alone yield none.
    ext.text = QStringLiteral(".");
    cases.push_back({ext, textIs("ext", "is", "")});
    // A tab, a no-break space and an em space all count as horizontal, so nothing is left and the
    // row is incomplete.
    ext.text = QStringLiteral(" \t\u00a0\u2003");
    cases.push_back({ext, std::nullopt});
    ConditionDraft name = draft("name", "contains");
    name.text = QStringLiteral("  Rapport Final ");
    cases.push_back({name, textIs("name", "contains", "Rapport Final")});
    name.text = QStringLiteral("\nligne\n");
    cases.push_back({name, textIs("name", "contains", "\nligne\n")});
    // Sizes: rounded half away from zero, saturating; nothing at or below 0.
    ConditionDraft size = draft("size", "gt");
    size.number = 2.5;
    cases.push_back({size, numberIs("size", "gt", 2'500'000)});
    size.number = 0;
    cases.push_back({size, std::nullopt});
    size.number = -3;
    cases.push_back({size, std::nullopt});
    // NaN has to be refused too; a test for "at or below 0" alone would let it through, since that
    // comparison is false for NaN.
    size.number = std::nan("");
    cases.push_back({size, std::nullopt});
    // The sign is tested before rounding: 1e-9 times 1e6 is 0.001, which passes and is then
    // rounded to 0.
    size.number = 1e-9;
    cases.push_back({size, numberIs("size", "gt", 0)});
    // 1e306 bytes does not fit in 64 bits and is held at the largest qint64, which as a double is
    // 2^63.
    size.number = 1e300;
    cases.push_back({size, numberIs("size", "gt", double(std::numeric_limits<qint64>::max()))});
    size.number = 2.5;
    size.unit = 1;
    cases.push_back({size, numberIs("size", "gt", 3)});
    // Days.
    ConditionDraft days = draft("modified", "within");
    // The lower limit applies to the number as typed: 0.6 would round to 1, yet its row is
    // refused, while 1.5 passes and rounds to 2.
    days.number = 1.5;
    cases.push_back({days, numberIs("modified", "within", 2)});
    days.number = 0.6;
    cases.push_back({days, std::nullopt});
    // Booleans always "is".
    ConditionDraft starred = draft("starred", "isNot");
    // A flag row says no through its value: "isNot" with false becomes "is" with false, and the
    // flag itself is not inverted.
    starred.flag = false;
    cases.push_back({starred, flagIs("starred", false)});
    // A field outside the table keeps its key, operator and trimmed text.
    ConditionDraft unknown = draft("couleur", "near");
    unknown.text = QStringLiteral(" bleu ");
    cases.push_back({unknown, textIs("couleur", "near", "bleu")});
    for (const Case &c : cases) {
        const std::optional<RuleCondition> made = c.draft.condition();
        EXPECT_EQ(made.has_value(), c.condition.has_value())
            << c.draft.field.toStdString() << " " << c.draft.text.toStdString();
        if (made && c.condition) {
            EXPECT_EQ(*made, *c.condition) << c.draft.field.toStdString();
        }
    }
}

TEST(ConditionRows, StoredConditionsReopenAtTheirScale) {
    struct Case {
        double bytes;
        double number;
        double unit;
    };
    // The unit is the largest of 1e3, 1e6 and 1e9 that the size reaches, so 999,999 stays in
    // thousands as 999.999. Below a thousand the smallest still serves: 500 reads 0.5.
    for (const Case &c :
         {Case{500, 0.5, 1e3}, Case{1'500'000, 1.5, 1e6}, Case{3e9, 3, 1e9}, Case{999'999, 999.999, 1e3}}) {
        const ConditionDraft draft = ConditionDraft::from(numberIs("size", "lt", c.bytes));
        EXPECT_DOUBLE_EQ(draft.number, c.number) << c.bytes;
        EXPECT_EQ(draft.unit, c.unit) << c.bytes;
        EXPECT_EQ(draft.op, QStringLiteral("lt"));
        // The way back multiplies and rounds, which takes out any error of the division: 999.999
        // times 1e3 returns to exactly 999,999.
        EXPECT_EQ(draft.condition(), numberIs("size", "lt", c.bytes)) << c.bytes;
    }
    const ConditionDraft days = ConditionDraft::from(numberIs("created", "within", 14));
    EXPECT_EQ(days.number, 14);
    EXPECT_EQ(days.unit, 1e6);
    // A stored tag is saved back as it was, trimmed; an operator a bool field lacks becomes "is".
    EXPECT_EQ(ConditionDraft::from(textIs("tag", "isNot", " urgent")).condition(),
              textIs("tag", "isNot", "urgent"));
    EXPECT_EQ(
        ConditionDraft::from({QStringLiteral("shared"), QStringLiteral("isNot"), RuleValue::boolean(true)})
            .condition(),
        flagIs("shared", true));
    // An unreadable date stays as text; the row then sends its date slot's day.
    const ConditionDraft unreadable = ConditionDraft::from(textIs("modified", "gt", "hier"));
    EXPECT_EQ(unreadable.text, QStringLiteral("hier"));
}

TEST(ConditionRows, StoredDaysReopenAsTheSameDayInAnyTimeZone) {
    // The zones run from UTC+14 at Kiritimati to UTC-12, which is what Etc/GMT+12 means, since
    // those names have their sign reversed; Kathmandu adds an offset that is not a whole hour.
    for (const char *zone :
         {"UTC", "Pacific/Kiritimati", "Etc/GMT+12", "America/Sao_Paulo", "Asia/Kathmandu"}) {
        inTimeZone(zone, [zone] {
            for (const char *day : {"2024-01-31", "2024-03-31", "1970-01-01", "2038-12-31"}) {
                const ConditionDraft draft = ConditionDraft::from(textIs("created", "gt", utf8(day)));
                // A readable date goes to the date slot alone. The text slot keeps the "pdf" of a
                // new row, so finding it here shows that the day was not taken for unreadable
                // text.
                EXPECT_EQ(draft.text, QStringLiteral("pdf")) << zone << " " << day;
                // A day must be read and written in the same zone. Read as midnight UTC and
                // written at UTC-12, 2024-01-31 would come back as 2024-01-30.
                EXPECT_EQ(draft.condition(), textIs("created", "gt", utf8(day))) << zone << " " << day;
            }
            // A full timestamp is read as the instant it names, shown as the local day.
            const ConditionDraft stamped =
                ConditionDraft::from(textIs("modified", "lt", "2024-06-15T12:00:00Z"));
            // The seconds name the same instant, noon UTC, and Qt's own conversion gives the day
            // in the zone in force: 16 June at UTC+14, 15 June in the other zones.
            const QString expected = QDateTime::fromSecsSinceEpoch(1718452800)
                                         .toLocalTime()
                                         .date()
                                         .toString(QStringLiteral("yyyy-MM-dd"));
            EXPECT_EQ(stamped.condition(), textIs("modified", "lt", expected)) << zone;
        });
    }
}

TEST(ConditionRows, FieldChangesResetOperatorAndValue) {
    DriveItem first;
    first.id = QStringLiteral("d-projets");
    first.kind = ItemKind::folder;
    struct Case {
        const char *field;
        const char *op;
        QString text;
    };
    // Each field brings its own starting operator. The text is replaced for four of them: kind
    // takes "pdf", folder the first id of the list passed in, ext and text start empty. The others
    // keep "rapport", even where the field does not use it.
    const Case cases[] = {
        {"kind", "is", QStringLiteral("pdf")},
        {"starred", "is", QStringLiteral("rapport")},
        {"folder", "is", QStringLiteral("d-projets")},
        {"ext", "is", QString()},
        {"text", "contains", QString()},
        {"size", "gt", QStringLiteral("rapport")},
        {"modified", "within", QStringLiteral("rapport")},
        {"couleur", "is", QStringLiteral("rapport")},
    };
    for (const Case &c : cases) {
        ConditionDraft draft;
        draft.field = QStringLiteral("name");
        draft.op = QStringLiteral("isNot");
        draft.text = QStringLiteral("rapport");
        draft.number = 30;
        draft.flag = false;
        // Copied before the change, because number, flag, unit and date must come through a change
        // of field untouched.
        const ConditionDraft before = draft;
        draft.fieldDidChange(utf8(c.field), {first});
        EXPECT_EQ(draft.op, utf8(c.op)) << c.field;
        EXPECT_EQ(draft.text, c.text) << c.field;
        EXPECT_EQ(draft.number, before.number);
        EXPECT_EQ(draft.flag, before.flag);
        EXPECT_EQ(draft.unit, before.unit);
        EXPECT_EQ(draft.date, before.date);
    }
    // With no folder to offer, the "pdf" of a new row is cleared, or it would be sent as a folder
    // id; the empty text leaves the row incomplete.
    ConditionDraft noFolder;
    noFolder.fieldDidChange(QStringLiteral("folder"), {});
    EXPECT_EQ(noFolder.text, QString());
    EXPECT_FALSE(noFolder.condition());
}

TEST(ConditionRows, TheRuleNeedsEveryRowComplete) {
    ConditionDraft kind;
    ConditionDraft name;
    name.field = QStringLiteral("name");
    name.op = QStringLiteral("contains");
    name.text = QStringLiteral("  ");
    EXPECT_FALSE(assembleRule({}, true, QStringLiteral("updated"), true));
    // The new row, kind is pdf, is already complete, but one blank row refuses the whole rule.
    // Skipping it would save a rule that lacks a condition still on screen.
    EXPECT_FALSE(assembleRule({kind, name}, true, QStringLiteral("updated"), true));
    name.text = QStringLiteral("devis");
    // The flag after the rows picks all or any; the last one picks the direction, where true is
    // descending.
    const std::optional<CollectionRule> any =
        assembleRule({kind, name}, false, QStringLiteral("size"), false);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->match, QStringLiteral("any"));
    EXPECT_EQ(any->conditions,
              (std::vector<RuleCondition>{textIs("kind", "is", "pdf"), textIs("name", "contains", "devis")}));
    ASSERT_TRUE(any->sort);
    EXPECT_EQ(any->sort->by, QStringLiteral("size"));
    EXPECT_EQ(any->sort->dir, QStringLiteral("asc"));
    const std::optional<CollectionRule> all = assembleRule({kind}, true, QStringLiteral("updated"), true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->match, QStringLiteral("all"));
    EXPECT_EQ(all->sort->dir, QStringLiteral("desc"));
    EXPECT_EQ(trimHorizontal(QStringLiteral("  \tNom\u202f\t")), QStringLiteral("Nom"));
}
