#pragma once

#include "app/model/AppEnvironment.h"
#include "app/shell/ShellViews.h"
#include "app/shell/TrayController.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

namespace nubo {

class AppDelegate;
class AppModel;
class LockCover;
class RootView;
class TrayController;

// The question window "ask": the question panel while signed in and
// unlocked, otherwise a placeholder inviting to sign in. Each time the panel
// replaces the placeholder it is built anew, with a fresh question session.
class AskWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 720;

    AskWindow(AppModel *model, const ShellViews *views, QWidget *parent = nullptr);

    // The panel or the placeholder shown now.
    QWidget *content() const { return m_content; }
    bool showsPanel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QPointer<AppModel> m_model;
    const ShellViews *m_views;
    QPointer<QWidget> m_content;
    bool m_panel = false;
    bool m_placed = false;
};

// The application: the delegate, the one model, and the windows it opens
// (any number of main windows, the single "ask" window, the single settings
// window and the status icon while the menu-bar setting is on). Every main
// window that comes on screen hands the model to the delegate and starts the
// model's bootstrap (which does its work once). While the application is
// locked no window shows the drive: each main window lays its lock screen
// over its content and hides its sheets, the "ask" window shows its
// placeholder, the settings window hides (and comes back after), and the
// status icon's panel shows only the lock and the ways to the lock screen
// and out. GUI thread only; made once by the entry, after the QApplication.
class NuboApp : public QObject {
    Q_OBJECT
public:
    explicit NuboApp(AppEnvironment environment = {}, ShellViews views = {}, QObject *parent = nullptr);
    ~NuboApp() override;

    AppModel &model() const { return *m_model; }
    AppDelegate &delegate() const { return *m_delegate; }
    const ShellViews &views() const { return m_views; }

    // The end of launch: one main window opens unless started at login,
    // then the delegate's launch rule runs.
    void launch(bool loginItem);
    // The end of the application, before its objects go: the delegate's
    // tasks end, then the model stops (AppModel::stop).
    QCoro::Task<void> stop();

    // Scene "main": a new main window, shown and brought forward.
    RootView *openMainWindow();
    // Scene "ask": shows or brings forward the single question window.
    AskWindow *openAskWindow();
    // The settings window: shows or brings forward the single one.
    QWidget *openSettingsWindow();

    // The main windows open now, in the order they opened.
    QList<RootView *> mainWindows() const;
    AskWindow *askWindow() const { return m_ask; }
    QWidget *settingsWindow() const { return m_settings; }
    // The status icon with its panel while the menu-bar setting is on.
    TrayController *tray() const { return m_tray; }
    QSystemTrayIcon *trayIcon() const;
    // The icon's panel when it was opened.
    QWidget *trayPanel() const;
    // The panel's content, and what it shows instead while locked (without a menu-bar view).
    QWidget *trayContent() const;
    QWidget *trayLocked() const;
    // Opens the status icon's panel, or closes it when it shows.
    void toggleTrayPanel();

Q_SIGNALS:
    // A main window came on screen and its start-up ran.
    void mainWindowStarted(RootView *window);

private:
    static QCoro::Task<void> stopParts(QPointer<AppDelegate> delegate, QPointer<AppModel> model);
    void windowAppeared(RootView *window);
    void followMenuBarIcon();
    void followLock();
    // Whether the lock hides the drive now: locked while signed in.
    bool lockShows() const;

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AppModel> m_model;
    ShellViews m_views;
    QList<QPointer<RootView>> m_windows;
    QPointer<AskWindow> m_ask;
    QPointer<QWidget> m_settings;
    QPointer<TrayController> m_tray;
};

} // namespace nubo
