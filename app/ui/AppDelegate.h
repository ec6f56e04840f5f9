#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

class AppModel;
class SingleInstance;
class TaskGroup;

// What the application does at the moments of its life that no window
// sees: the end of launch, the wake of the machine, becoming active or
// inactive, a later launch asking for a window (the "reopen" of the single
// instance) and the closing of the last window. It holds the model weakly:
// the entry makes the delegate first and hands the model over when the first
// main window starts.
//
// The static members open and bring forward main windows; they need neither
// the model nor a delegate, so any view or the model's reveal can use them.
// GUI thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Opens a new main window; empty until a view installs it.
    static inline std::function<void()> openMainWindow;
    // Opens the question window "ask"; empty until a view installs it.
    static inline std::function<void()> openAskWindow;

    // A main window (MainWindows) is visible.
    static bool hasMainWindow();
    // Brings the first main window, in the order they opened, to the front
    // and activates it; without one, calls openMainWindow when installed.
    static void showMainWindow();

    // How long after a normal launch the delegate opens a main window when none shows.
    static constexpr double launchCheckSeconds = 0.8;
    // The command-line switch of a launch at login (the autostart entry passes it).
    static QString autostartOption() { return QStringLiteral("autostart"); }

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    AppModel *model() const;
    // Hands the model over (kept weakly; handing the same model again does
    // nothing more). Its window hook `showMainWindow` becomes
    // showMainWindow() when no one filled it, the last-window rule follows
    // its settings from now on, and the wake reaction listens to logind on
    // the system bus of its environment (none without one).
    void setModel(AppModel *model);

    // The end of launch: at login nothing opens; otherwise after
    // launchCheckSeconds on the kit's clock, when no main window shows,
    // openMainWindow is called (once, without activating anything else).
    void applicationDidFinishLaunching(bool loginItem);
    // Whether the desktop shows status icons (tests replace it). Without them
    // the menu-bar icon cannot show, and the application would stay running
    // with no way back to it once its last window closed.
    static std::function<bool()> statusIconsAvailable;
    // True exactly when a model is present and its menu-bar icon is off or
    // cannot show; the application's quit-on-last-window-closed flag is kept
    // equal to it.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // The application became active, or stopped being active (the
    // application state signals call these).
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // The reopen rule: true with a main window (the caller then brings it
    // forward); otherwise openMainWindow is called when installed (false),
    // or true when it is not.
    bool applicationShouldHandleReopen();

    // A later launch asked for a window: the reopen rule, then the first main
    // window comes forward when the rule leaves it to us.
    void reopen();
    // A later launch (a search result) asked for an item: the model reveals
    // it; one asked before the model is handed over or bootstrapped waits
    // until it is.
    void reveal(const QString &id);
    // Follows the requests of later launches that `instance` receives.
    void serve(SingleInstance *instance);

    // The wake reaction: kicks the session's transfer queue, then pokes its
    // engine, reading the model and engine again after each wait. Nothing
    // without a model or a session. Resolves when done.
    QCoro::Task<void> wake();
    // Cancels the delegate's tasks (the launch check, the wake reaction) and
    // waits until they have ended; the application does so before its model goes.
    QCoro::Task<void> stop();

Q_SIGNALS:
    // A wake reaction ended (tests follow it).
    void woke();

private Q_SLOTS:
    // logind's PrepareForSleep: false when the machine has woken.
    void onPrepareForSleep(bool sleeping);

private:
    void updateQuitRule();
    void applicationStateChanged(Qt::ApplicationState state);
    void revealPending();
    static QCoro::Task<void> launchCheck(QPointer<AppDelegate> self, CancellationToken token);
    static QCoro::Task<void> wakeReaction(QPointer<AppDelegate> self);

    QPointer<AppModel> m_model;
    bool m_listeningForWake = false;
    Qt::ApplicationState m_state;
    std::optional<QString> m_pendingReveal;
    std::unique_ptr<TaskGroup> m_tasks;
};

} // namespace nubo
