#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class MetadataStore;
class Navigator;

// One entry of the command palette: a command of the window, or an item of
// the drive that a query found.
struct PaletteCommand {
    // The palette's sections; the raw value is the header shown.
    enum class Group { go, selection, file, view, sync, app, item };

    QString id;       // unique within one list ("sel.open", "go.drive", "item.<id>")
    QString title;    // shown as plain text
    QString subtitle; // empty for commands; the folder path of an item
    QString symbol;
    QKeySequence keys; // the command's keys, shown only: the menus bind them
    Group group = Group::go;
    QString keywords; // extra search words, separated by spaces
    std::function<void()> run;

    static QString rawValue(Group group);
    // Exactly one of the seven headers; none for any other text.
    static std::optional<Group> groupFromRawValue(const QString &text);

    // What a query is matched against: the folded title, keywords and header.
    QString searchText() const;
};

// The list the palette shows for a query, as typed. Without a word (an
// empty query, only spaces) the commands as built; otherwise the commands
// whose search text holds every folded word, those whose title begins with
// the first word first (a stable split); then, from two characters of the
// query trimmed of spaces and tabs, up to 8 items of the mirror found with
// the untrimmed query. `nav` receives what an item result does.
std::vector<PaletteCommand> paletteResults(const QString &query, const std::vector<PaletteCommand> &commands,
                                           const std::shared_ptr<MetadataStore> &store, Navigator *nav);

// True when `a`'s folded title begins with `key` and `b`'s does not.
bool prefixFirst(const PaletteCommand &a, const PaletteCommand &b, const QString &key);

// The most items a query brings, and the shortest trimmed query that searches.
inline constexpr int paletteItemLimit = 8;
inline constexpr int paletteItemMinLength = 2;

} // namespace nubo
