#pragma once

#include <QKeySequence>
#include <QString>

namespace nubo {

// The commands that have keys. Each has one key sequence: the menus bind it,
// and palette rows, tooltips and help texts show it through shortcutText(),
// so that no text names other keys than the command's own.
enum class CommandKey {
    newWindow,
    newFolder,
    upload,
    open,
    parentFolder,
    back,
    forward,
    download,
    reveal,
    move,
    duplicate,
    favorite,
    keepOffline,
    share,
    trash,
    search,
    palette,
    listView,
    gridView,
    info,
    syncNow,
    askDrive,
    transfers,
    openInFileManager,
    settings,
    // The list's own key for renaming the selected item (the browser's keyboard).
    rename,
};

QKeySequence commandKeys(CommandKey command);

// What a person reads for keys: the platform's own names for them, in the
// application's language ("Ctrl+Maj+N"), never a symbol of another desktop.
QString shortcutText(const QKeySequence &keys);
QString shortcutText(CommandKey command);
// "<text> (<the command's keys>)", for a tooltip.
QString withShortcut(const QString &text, CommandKey command);

} // namespace nubo
