#pragma once

#include "app/model/SidebarItem.h"
#include "app/shell/CommandActions.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace nubo {

class AppModel;
struct ShellViews;
struct WindowFocus;

// The application's menu-bar commands in one main window's menu bar: the
// menus "Fichier", "Édition", "Présentation" and "Synchronisation". Every
// command is always listed; its enabled state follows the key window's focus
// as the model publishes it (MenuBridge) and the server's features, and is
// re-evaluated when either changes. The commands act on the command
// navigator (the key main window's, else the primary one) and re-read it and
// the mirror when they run, doing nothing when what they need is not found.
// Their shortcuts are window shortcuts, so one key press triggers the
// command of the active window only. A child of the window.
class AppCommands : public QObject {
    Q_OBJECT
public:
    AppCommands(QMenuBar *bar, AppModel *model, WindowActions actions, QObject *parent = nullptr);
    ~AppCommands() override;

    QMenu *fileMenu() const { return m_file; }
    QMenu *editMenu() const { return m_edit; }
    QMenu *viewMenu() const { return m_view; }
    QMenu *syncMenu() const { return m_sync; }
    // A command by its menu title ("Dupliquer"); none for an unknown title.
    QAction *action(const QString &title) const;
    // Every command, dividers left out, menu after menu.
    QList<QAction *> actions() const;

    // The sections the "Présentation" menu jumps to, in order; the section
    // at position p gets the key p + 3 (with Ctrl and Alt).
    static const std::vector<SidebarItem> &sectionList();

    // Re-evaluates every enabled state and the pause entry's title.
    void refresh();

private:
    using Condition = std::function<bool(const std::optional<WindowFocus> &)>;
    QAction *add(QMenu *menu, const QString &title, const QKeySequence &keys, Condition enabled,
                 std::function<void()> run);

    // The folder new folders and uploads go to: in the drive section the open
    // folder, or the mirror's root at the top; none elsewhere.
    std::optional<QString> currentFolder() const;
    void goUp();

    QPointer<AppModel> m_model;
    WindowActions m_actions;
    QMenu *m_file;
    QMenu *m_edit;
    QMenu *m_view;
    QMenu *m_sync;
    QAction *m_pause = nullptr;
    struct Entry {
        QAction *action;
        Condition enabled;
    };
    QList<Entry> m_entries;
};

// Gives a main window its menu bar of commands.
AppCommands *installAppCommands(QMainWindow &window, AppModel &model, WindowActions actions);
// Registers the menu bar and the command palette of every main window.
void registerCommandViews(ShellViews &views, WindowActions actions);

} // namespace nubo
