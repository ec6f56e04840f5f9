/*
 * Holds the keyboard shortcut of each command and turns it into text for display. commandKeys() is
 * the single table; the text functions read from it, so a tooltip built with withShortcut()
 * follows a changed key by itself.
 */
#include "app/shell/CommandKeys.h"

namespace nubo {

namespace {

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key) {
    return QKeySequence(QKeyCombination(modifiers, key));
}

// On macOS Qt maps ControlModifier to the Command key and MetaModifier to Control, so ctrlMeta is
// Command+Control there.
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
constexpr Qt::KeyboardModifiers ctrlMeta = Qt::ControlModifier | Qt::MetaModifier;

} // namespace

// Each sequence must stay unique: Qt treats a shortcut shared by two enabled actions in the same
// context as ambiguous and triggers neither. The same letter may return with other modifiers, as D
// does for download and duplicate.
QKeySequence commandKeys(CommandKey command) {
    switch (command) {
    case CommandKey::newWindow:
        return keys(ctrl, Qt::Key_N);
    case CommandKey::newFolder:
        return keys(ctrlShift, Qt::Key_N);
    case CommandKey::upload:
        return keys(ctrl, Qt::Key_U);
    case CommandKey::open:
        return keys(ctrl, Qt::Key_Down);
    case CommandKey::parentFolder:
        return keys(ctrl, Qt::Key_Up);
    case CommandKey::back:
        return keys(ctrl, Qt::Key_BracketLeft);
    case CommandKey::forward:
        return keys(ctrl, Qt::Key_BracketRight);
    case CommandKey::download:
        return keys(ctrlAlt, Qt::Key_D);
    case CommandKey::reveal:
        return keys(ctrlShift, Qt::Key_R);
    case CommandKey::move:
        return keys(ctrlShift, Qt::Key_M);
    case CommandKey::duplicate:
        return keys(ctrl, Qt::Key_D);
    case CommandKey::favorite:
        return keys(ctrlMeta, Qt::Key_F);
    case CommandKey::keepOffline:
        return keys(ctrlShift, Qt::Key_P);
    case CommandKey::share:
        return keys(ctrlShift, Qt::Key_L);
    case CommandKey::trash:
        return keys(ctrl, Qt::Key_Backspace);
    case CommandKey::search:
        return keys(ctrl, Qt::Key_F);
    case CommandKey::palette:
        return keys(ctrl, Qt::Key_K);
    case CommandKey::listView:
        return keys(ctrl, Qt::Key_1);
    case CommandKey::gridView:
        return keys(ctrl, Qt::Key_2);
    case CommandKey::info:
        return keys(ctrl, Qt::Key_I);
    case CommandKey::syncNow:
        return keys(ctrl, Qt::Key_R);
    case CommandKey::askDrive:
        return keys(ctrlAlt, Qt::Key_A);
    case CommandKey::transfers:
        return keys(ctrlAlt, Qt::Key_T);
    case CommandKey::openInFileManager:
        return keys(ctrlShift, Qt::Key_O);
    case CommandKey::settings:
        return keys(ctrl, Qt::Key_Comma);
    case CommandKey::rename:
        // The only shortcut without a modifier. Key_Return is the main key; the keypad's is
        // Key_Enter, which this does not match.
        return QKeySequence(Qt::Key_Return);
    }
    // Reached only by a value outside the enumerators; the sequence is then empty.
    return {};
}

// NativeText follows the platform's symbols and language, so it suits display and not storage.
QString shortcutText(const QKeySequence &keys) {
    return keys.toString(QKeySequence::NativeText);
}

QString shortcutText(CommandKey command) {
    return shortcutText(commandKeys(command));
}

// Adds no space after the bracket, so pieces can be chained: "Liste" and " ou grille" give "Liste
// (Ctrl+1) ou grille (Ctrl+2)" where Ctrl is the native name.
QString withShortcut(const QString &text, CommandKey command) {
    return text + QStringLiteral(" (") + shortcutText(command) + u')';
}

} // namespace nubo
