#pragma once

#include "app/model/SidebarItem.h"
#include "app/shell/CommandActions.h"
#include "core/model/DriveItem.h"
#include "sync/SyncConflict.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
struct ShellViews;

// The content of the status icon's panel: who is signed in and whether
// live changes arrive, what moves now, what failed, the storage left, the
// five most recent files, the action tiles and the settings and quit
// commands. It keeps nothing of its own: it is built again from the model
// after each change it reads (once per turn of the event loop, and only
// while shown), and each action either starts a task on the model or
// brings a main window forward, after which the panel closes. While the
// application is locked it shows its header without the e-mail address,
// the lock and the way to the lock screen, and its footer. While shown it
// keeps the transfer policy fresh, again after each change of the model's
// revision.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    // How many running transfers get a row; how many recent files are shown.
    static constexpr int transferRows = 4;
    static constexpr int recentRows = 5;

    MenuBarView(AppModel *model, WindowActions actions, QWidget *parent = nullptr);
    ~MenuBarView() override;

    // Builds the content from the model now.
    void rebuild();
    // The recent files the panel lists now (at most five).
    const std::vector<DriveItem> &recentItems() const { return m_recent; }
    KeyedTask *policyRefresh() const { return m_policy; }

    // The actions, as the buttons call them.
    void openMainWindow(std::optional<SidebarItem> section = std::nullopt);
    void retrySync();
    void retryFailed();
    void resolveConflict(const SyncConflict &conflict);
    void openRecent(const DriveItem &item);
    void togglePause();
    void upload();
    void openFinder();
    void openSettings();
    // Closes the window the panel is shown in.
    void dismiss();

Q_SIGNALS:
    // The panel asked to be closed.
    void dismissed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void schedule();
    void rebuildWhenFree();
    void refreshPolicy();
    QWidget *header(bool signedIn, bool locked);
    QWidget *activity();
    QWidget *failures();
    QWidget *storage();
    QWidget *recents();
    QWidget *tiles();
    QWidget *signedOut();
    QWidget *lockedBlock();
    QWidget *footer();

    QPointer<AppModel> m_model;
    WindowActions m_actions;
    KeyedTask *m_policy;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column;
    std::vector<DriveItem> m_recent;
    bool m_scheduled = false;
};

// Registers the panel with the shell; its settings command opens the
// settings window through `actions`.
void registerMenuBarView(ShellViews &views, WindowActions actions);

} // namespace nubo
