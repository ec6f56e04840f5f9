/*
 * Turns a palette query into the list to show: matching commands first, then items found in the
 * local store. Query and command texts pass through the same folding, so they can be compared as
 * plain substrings. An item result carries its own action, which holds the store, a copy of the
 * item and a guarded navigator, and so can run after the list has been replaced. Store failures
 * are swallowed and cost only the item results or part of their detail.
 */
#include "app/shell/PaletteCommand.h"

#include "app/model/Navigator.h"
#include "app/ui/TextBlock.h"
#include "core/model/NameRules.h"
#include "core/model/ShownText.h"
#include "core/store/LocalSearch.h"
#include "core/store/MetadataStore.h"

#include <QPointer>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <utility>

namespace nubo {

namespace {

// These texts serve as section headers, as search text and as keys for the reverse lookup. A new
// group needs a row here, or rawValue returns an empty text for it.
constexpr std::array<std::pair<PaletteCommand::Group, const char16_t *>, 7> groupNames = {{
    {PaletteCommand::Group::go, u"Aller à"},
    {PaletteCommand::Group::selection, u"Sélection"},
    {PaletteCommand::Group::file, u"Fichier"},
    {PaletteCommand::Group::view, u"Présentation"},
    {PaletteCommand::Group::sync, u"Synchronisation"},
    {PaletteCommand::Group::app, u"Application"},
    {PaletteCommand::Group::item, u"Dans votre Drive"},
}};

// Characters as a reader counts them: grapheme clusters.
qsizetype graphemeCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0 and returns -1 past the end, so an empty text counts 0. An emoji
    // stored as two UTF-16 units counts 1.
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// "Mon Drive", then the names of the item's folders from the top.
QString itemSubtitle(const MetadataStore &store, const DriveItem &item) {
    QStringList names;
    try {
        const std::vector<DriveItem> chain = store.path(item.id);
        // The chain ends with the item itself, which is left out: Travaux, Plans, note.txt gives
        // "Mon Drive › Travaux › Plans". Writing the bound as i + 1 avoids the unsigned wrap of
        // size() - 1 on an empty chain.
        for (size_t i = 0; i + 1 < chain.size(); ++i) names.append(shownName(chain[i].name));
    } catch (const std::exception &) {
        names.clear();
    }
    const QString joined = names.join(QStringLiteral(" › "));
    return joined.isEmpty() ? QStringLiteral("Mon Drive") : QStringLiteral("Mon Drive › ") + joined;
}

// Opens a found folder; a found file is selected in its folder.
void revealFound(const std::shared_ptr<MetadataStore> &store, const QPointer<Navigator> &nav, const DriveItem &item) {
    // The window may have closed between the query and the choice.
    if (!nav) return;
    if (item.kind == ItemKind::folder) {
        nav->navigate(item.id, Navigator::Direction::deeper);
        return;
    }
    std::optional<QString> folder = item.parentID;
    if (folder && store) {
        try {
            const std::optional<QString> root = store->meta(QStringLiteral("root"));
            // An item directly under the root names the root as its parent, while the navigator is
            // given no folder for that level.
            if (root && *root == *folder) folder.reset();
        } catch (const std::exception &) {
            // without the root the parent is used as it is
        }
    }
    nav->navigate(folder, Navigator::Direction::deeper);
    // Set after the move, so the selection applies to the folder just opened.
    nav->setSelection({item.id});
}

} // namespace

QString PaletteCommand::rawValue(Group group) {
    for (const auto &[g, name] : groupNames)
        if (g == group) return QString::fromUtf16(name);
    return {};
}

std::optional<PaletteCommand::Group> PaletteCommand::groupFromRawValue(const QString &text) {
    for (const auto &[g, name] : groupNames)
        if (text == QString::fromUtf16(name)) return g;
    return std::nullopt;
}

QString PaletteCommand::searchText() const {
    // The header takes part, so a word of the section's name finds its commands even when their
    // titles lack it.
    return NameRules::searchKey(title + u' ' + keywords + u' ' + rawValue(group));
}

bool prefixFirst(const PaletteCommand &a, const PaletteCommand &b, const QString &key) {
    // When both titles or neither begin with the key, the result is false both ways. The sort then
    // sees them as equal and keeps their built order.
    return NameRules::searchKey(a.title).startsWith(key) && !NameRules::searchKey(b.title).startsWith(key);
}

std::vector<PaletteCommand> paletteResults(const QString &query, const std::vector<PaletteCommand> &commands,
                                           const std::shared_ptr<MetadataStore> &store, Navigator *nav) {
    const QStringList words = NameRules::searchKey(query).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return commands;
    std::vector<PaletteCommand> results;
    for (const PaletteCommand &command : commands) {
        const QString text = command.searchText();
        // Words may come in any order and match inside longer words: "dossier nouv" finds "Nouveau
        // dossier".
        if (std::all_of(words.begin(), words.end(), [&text](const QString &w) { return text.contains(w); }))
            results.push_back(command);
    }
    const QString &first = words.front();
    // For "ouvrir", "Ouvrir Nubo dans le gestionnaire de fichiers" moves ahead of the section
    // jumps, which match only through their keywords although they were built earlier.
    std::stable_sort(results.begin(), results.end(),
                     [&first](const PaletteCommand &a, const PaletteCommand &b) { return prefixFirst(a, b, first); });
    // One character brings commands only, so the store is not searched at the first keystroke.
    if (graphemeCount(trimmedSpacesAndTabs(query)) < paletteItemMinLength || !store) return results;

    LocalSearch search(query);
    search.limit = paletteItemLimit;
    std::vector<DriveItem> found;
    try {
        found = store->search(search);
    } catch (const std::exception &) {
        found.clear();
    }
    const QPointer<Navigator> target(nav);
    for (const DriveItem &item : found) {
        PaletteCommand entry;
        // The prefix keeps item ids apart from those of commands in the same list.
        entry.id = QStringLiteral("item.") + item.id;
        entry.title = item.name;
        entry.subtitle = itemSubtitle(*store, item);
        entry.symbol = item.kind == ItemKind::folder ? QStringLiteral("folder") : QStringLiteral("doc");
        entry.group = PaletteCommand::Group::item;
        entry.run = [store, target, item] { revealFound(store, target, item); };
        results.push_back(std::move(entry));
    }
    return results;
}

} // namespace nubo
