#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/MainWindows.h"
#include "app/ui/PreviewPanel.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"
#include "testserver/DriveServer.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDialog>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace nubo;
using namespace nubo::test;

namespace {

// What a test changes of the process-wide state, put back at its end.
class WindowState {
public:
    WindowState()
        : m_quit(QGuiApplication::quitOnLastWindowClosed()) {
        AppDelegate::openMainWindow = nullptr;
        AppDelegate::openAskWindow = nullptr;
    }
    ~WindowState() {
        AppDelegate::openMainWindow = nullptr;
        AppDelegate::openAskWindow = nullptr;
        QGuiApplication::setQuitOnLastWindowClosed(m_quit);
        for (QWidget *window : QApplication::topLevelWidgets())
            window->hide();
    }

private:
    bool m_quit;
};

// A main window that the test owns.
std::unique_ptr<QMainWindow> mainWindow(const QString &name, bool show = true) {
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(name);
    window->resize(400, 300);
    if (show) window->show();
    return window;
}

// ---- the main window opener ----

TEST(MainWindowOpener, countsOnlyVisibleWindowsOfTheMainKind) {
    WindowState state;
    auto hidden = mainWindow(QStringLiteral("hidden"), false);
    QDialog dialog;
    dialog.show();
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    PreviewPanel panel;
    panel.show();
    QWidget popup(nullptr, Qt::Popup);
    popup.show();
    EXPECT_FALSE(AppDelegate::hasMainWindow());
    EXPECT_TRUE(MainWindows::ordered().isEmpty());

    // A window that is never main does not count even as a plain window.
    QWidget marked;
    MainWindows::setNeverMain(&marked);
    marked.show();
    EXPECT_FALSE(AppDelegate::hasMainWindow());

    hidden->show();
    EXPECT_TRUE(AppDelegate::hasMainWindow());
    hidden->hide();
    EXPECT_FALSE(AppDelegate::hasMainWindow());
}

TEST(MainWindowOpener, bringsTheFirstOpenedWindowForwardOrCallsTheHook) {
    WindowState state;
    int opened = 0;
    // Nothing at all and no hook: nothing happens.
    AppDelegate::showMainWindow();
    EXPECT_EQ(opened, 0);

    // Only a hidden and a tool window: the hook opens one.
    auto hidden = mainWindow(QStringLiteral("hidden"), false);
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    AppDelegate::openMainWindow = [&opened] { ++opened; };
    AppDelegate::showMainWindow();
    EXPECT_EQ(opened, 1);

    // Two windows: the first one opened comes forward, however the second was activated since.
    auto first = mainWindow(QStringLiteral("first"));
    auto second = mainWindow(QStringLiteral("second"));
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    AppDelegate::showMainWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(first.get()));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(MainWindows::ordered(), (QList<QWidget *>{first.get(), second.get()}));

    // A minimised window is restored.
    first->showMinimized();
    second->hide();
    AppDelegate::showMainWindow();
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(opened, 1);
}

TEST(MainWindowOpener, revealBringsAWindowForwardThroughTheModelsHook) {
    WindowState state;
    TestEnvironment env;
    AppModel model(env.environment);
    // No shell filled the hook: the delegate does.
    model.environment().windows->showMainWindow = nullptr;
    AppDelegate delegate;
    delegate.setModel(&model);
    ASSERT_TRUE(model.environment().windows->showMainWindow);

    auto store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
    store->upsert({driveItem(QStringLiteral("root"), QString(), ItemKind::folder, std::nullopt),
                   driveItem(QStringLiteral("docs"), QStringLiteral("Documents"), ItemKind::folder, QStringLiteral("root")),
                   driveItem(QStringLiteral("f1"), QStringLiteral("plan.pdf"), ItemKind::file, QStringLiteral("docs"))});
    store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
    model.setStore(store);
    model.setPhase(AppModel::Phase::signedIn);

    auto window = mainWindow(QStringLiteral("main"));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    model.reveal(QStringLiteral("f1"));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(model.nav()->folderID(), std::optional<QString>(QStringLiteral("docs")));
    EXPECT_EQ(model.nav()->selection(), QSet<QString>{QStringLiteral("f1")});
}

// ---- the delegate ----

TEST(AppDelegateLaunch, opensAWindowAfterTheCheckOnlyWhenNoneShowsAndNotAtLogin) {
    struct Case {
        const char *name;
        bool loginItem;
        bool windowShown;
        bool hook;
        int expected;
    };
    const Case cases[] = {
        {"normal launch without a window", false, false, true, 1},
        {"normal launch with the window shown", false, true, true, 0},
        {"launch at login", true, false, true, 0},
        {"normal launch without a hook", false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state;
        ManualTime time;
        int opened = 0;
        if (c.hook) AppDelegate::openMainWindow = [&opened] { ++opened; };
        auto window = mainWindow(QStringLiteral("main"), c.windowShown);
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching(c.loginItem);
        time->advance(AppDelegate::launchCheckSeconds - 0.01);
        EXPECT_EQ(opened, 0);
        time->advance(0.01);
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, c.expected);
        // The check neither repeats nor retries.
        time->advance(10);
        EXPECT_EQ(opened, c.expected);
    }
}

TEST(AppDelegateLaunch, aDelegateGoneBeforeTheCheckOpensNothing) {
    WindowState state;
    ManualTime time;
    int opened = 0;
    AppDelegate::openMainWindow = [&opened] { ++opened; };
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching(false);
    }
    time->advance(1);
    EXPECT_EQ(opened, 0);
}

TEST(AppDelegateLastWindow, quitsOnTheLastWindowOnlyWithAModelAndNoMenuBarIcon) {
    WindowState state;
    TestEnvironment env;
    auto model = std::make_unique<AppModel>(env.environment);
    AppDelegate delegate;
    // Before the hand-over: never.
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    struct Case {
        bool icon;
        bool iconsShow;
        bool quits;
    };
    const std::function<bool()> iconsBefore = AppDelegate::statusIconsAvailable;
    bool iconsShow = true;
    AppDelegate::statusIconsAvailable = [&iconsShow] { return iconsShow; };
    delegate.setModel(model.get());
    // A desktop without status icons has no menu-bar icon to come back by.
    for (const Case c : {Case{true, true, false}, Case{false, true, true}, Case{true, true, false},
                         Case{true, false, true}, Case{false, false, true}}) {
        iconsShow = c.iconsShow;
        model->settings()->setShowMenuBarIcon(!c.icon);
        model->settings()->setShowMenuBarIcon(c.icon);
        EXPECT_EQ(delegate.applicationShouldTerminateAfterLastWindowClosed(), c.quits) << c.icon << c.iconsShow;
        EXPECT_EQ(QGuiApplication::quitOnLastWindowClosed(), c.quits) << c.icon << c.iconsShow;
    }
    AppDelegate::statusIconsAvailable = iconsBefore;
    model->settings()->setShowMenuBarIcon(false);
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    // The model gone: the application keeps running again.
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(AppDelegateActivation, activationReachesTheModelAndResignationStampsLastActive) {
    WindowState state;
    ManualTime time;
    TestEnvironment env;
    AppModel model(env.environment);
    AppDelegate delegate;
    delegate.setModel(&model);
    // Signed in with the lock on, back after three minutes away: the model locks.
    model.settings()->setBiometricLock(true);
    model.setPhase(AppModel::Phase::signedIn);
    // The offscreen platform makes the application active with its first window and
    // never inactive again: the application's state signal is sent as a desktop would.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    model.setLastActive(time->now().addingSeconds(-180));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(model.locked());
    EXPECT_EQ(model.lastActive(), time->now().addingSeconds(-180));

    time->advance(42);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(model.lastActive(), time->now());
    // Inactive again is no new resignation.
    time->advance(5);
    emit qApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(model.lastActive(), time->now().addingSeconds(-5));
}

TEST(AppDelegateActivation, withoutAModelNothingHappens) {
    WindowState state;
    AppDelegate delegate;
    delegate.applicationDidBecomeActive();
    delegate.applicationDidResignActive();
    EXPECT_EQ(delegate.model(), nullptr);
}

TEST(AppDelegateReopen, opensAWindowOnlyWhenNoneShows) {
    WindowState state;
    AppDelegate delegate;
    int opened = 0;
    // No window, no hook: left to the usual handling.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    // Only a tool window and a hidden one: the hook opens one.
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    auto window = mainWindow(QStringLiteral("main"), false);
    AppDelegate::openMainWindow = [&] {
        ++opened;
        window->show();
    };
    EXPECT_FALSE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(opened, 1);
    // A main window shows: it is brought forward, nothing opens.
    tool.activateWindow();
    delegate.reopen();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST(AppDelegateReveal, waitsForTheSessionThenRevealsOrShowsTheWindow) {
    WindowState state;
    TestEnvironment env;
    int opened = 0;
    AppDelegate::openMainWindow = [&opened] { ++opened; };
    AppModel model(env.environment);
    auto store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
    store->upsert({driveItem(QStringLiteral("root"), QString(), ItemKind::folder, std::nullopt),
                   driveItem(QStringLiteral("d"), QStringLiteral("Dossier"), ItemKind::folder, QStringLiteral("root"))});
    store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
    model.setStore(store);

    AppDelegate delegate;
    // Before any model: a window opens (which brings the model), the item waits.
    delegate.reveal(QStringLiteral("d"));
    EXPECT_EQ(opened, 1);
    delegate.setModel(&model);
    EXPECT_EQ(model.nav()->folderID(), std::nullopt);
    // Signed in: the waiting item is revealed.
    model.setPhase(AppModel::Phase::signedIn);
    EXPECT_EQ(model.nav()->folderID(), std::optional<QString>(QStringLiteral("d")));
    EXPECT_EQ(env.windows->shown, 1);

    // Signed out, the window with the sign-in comes forward instead.
    model.setPhase(AppModel::Phase::signedOut);
    delegate.reveal(QStringLiteral("d"));
    EXPECT_EQ(opened, 2);
}

// ---- wake ----

// logind on the test's own bus: owns its name and sends PrepareForSleep.
class FakeLogind {
public:
    explicit FakeLogind(PrivateBus &bus)
        : m_object(new QObject)
        , m_service(bus, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    m_object.get()) {}
    const QString &unavailable() const { return m_service.unavailable(); }
    void prepareForSleep(bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        m_service.connection().send(signal);
    }

private:
    std::unique_ptr<QObject> m_object;
    BusService m_service;
};

// A session over the stateful server, its model listening on a bus of the
// test's own as the system bus.
class AppDelegateWakeSession : public SessionTest {
protected:
    AppDelegateWakeSession() {
        env.environment.systemBus = bus.connection();
        model = std::make_unique<AppModel>(env.environment);
    }
    // When the queued transfer "t-wake" is due.
    double dueAt() const {
        const SQLRows rows = model->store()->db()->query("SELECT updated_at FROM transfers WHERE id = 't-wake'");
        return rows.empty() ? -1 : rows.front()[0].doubleValue().value_or(-1);
    }

    PrivateBus bus;
};

TEST_F(AppDelegateWakeSession, nothingWithoutASessionThenQueuedTransfersBecomeDueAndAPassStarts) {
    WindowState state;
    FakeLogind logind(bus);
    if (!logind.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(logind.unavailable());
    AppDelegate delegate;
    QSignalSpy woke(&delegate, &AppDelegate::woke);
    delegate.setModel(model.get());
    // Going to sleep is no wake.
    logind.prepareForSleep(true);
    QTest::qWait(100);
    EXPECT_EQ(woke.count(), 0);
    // Signed out: the reaction finds no engine and does nothing.
    logind.prepareForSleep(false);
    ASSERT_TRUE(woke.wait(20000));
    EXPECT_EQ(model->engine(), nullptr);

    // Without a system bus a delegate follows nothing, and says nothing.
    TestEnvironment noBus;
    AppModel alone(noBus.environment);
    AppDelegate other;
    other.setModel(&alone);
    QSignalSpy otherWoke(&other, &AppDelegate::woke);
    logind.prepareForSleep(false);
    ASSERT_TRUE(woke.wait(20000));
    EXPECT_EQ(otherWoke.count(), 0);

    auto changes = std::make_shared<std::atomic<int>>(0);
    server.server.setFaultPlan([changes](const httplib::Request &request) {
        if (request.path.find("/sync/changes") != std::string::npos) ++*changes;
        return testserver::DriveServer::Fault{};
    });
    startSession();
    ASSERT_TRUE(model->engine());
    // A queued transfer that is not due for a long while.
    const double future = time->now().secondsSince1970 + 100000;
    model->store()->db()->run(
        "INSERT INTO transfers (id, direction, state, name, local_path, created_at, updated_at, ord) "
        "VALUES ('t-wake', 'upload', 'queued', 'x.bin', '/nonexistent/x.bin', 0, ?, 1000)",
        {future});
    ASSERT_EQ(dueAt(), future);
    // A delegate that was handed no model knows no session.
    AppDelegate unset;
    blockOn(unset.wake());
    EXPECT_EQ(dueAt(), future);

    const int before = changes->load();
    logind.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return woke.count() == 3; }));
    EXPECT_NE(dueAt(), future);
    EXPECT_TRUE(waitUntil([&] { return changes->load() > before; }));
}

} // namespace
