#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/NuboApp.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/SingleInstance.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/store/MetadataStore.h"
#include "tests/app/session/SessionFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// The application over the stateful server, with the dev account's token stored.
class AppTest : public ::testing::Test {
protected:
    AppTest() {
        env.environment.serverURL = server.server.baseUrl();
        env.environment.tokens = std::make_shared<MemoryTokenStore>(server.server.devToken());
    }
    ~AppTest() override {
        if (app) awaitStop(app->stop());
        app.reset();
    }

    void make() {
        ShellViews views;
        views.ask = [this](AppModel &, Navigator *nav, const std::optional<DriveItem> &item,
                           std::function<void()>, std::function<void()>, QWidget *parent) -> QWidget * {
            ++panelsBuilt;
            EXPECT_EQ(nav, nullptr);
            EXPECT_FALSE(item);
            auto *panel = new QWidget(parent);
            panel->setObjectName(QStringLiteral("ask-panel"));
            return panel;
        };
        app = std::make_unique<NuboApp>(env.environment, std::move(views));
    }
    bool signedIn() {
        return waitUntil([this] { return app->model().phase() == AppModel::Phase::signedIn; });
    }

    ManualTime time;
    StatefulServer server;
    TestEnvironment env;
    std::unique_ptr<NuboApp> app;
    int panelsBuilt = 0;
};

} // namespace

TEST_F(AppTest, BootstrapRunsOnceAcrossWindows) {
    make();
    // Each bootstrap that does its work makes the session's client (the account's
    // later refreshes ask the server's auth state too, so that is no measure).
    int clients = 0;
    QObject::connect(&app->model(), &AppModel::apiChanged, [&clients] { ++clients; });
    EXPECT_EQ(app->delegate().model(), nullptr);
    app->launch(false);
    ASSERT_EQ(app->mainWindows().size(), 1);
    EXPECT_EQ(app->delegate().model(), &app->model());
    ASSERT_TRUE(signedIn());
    EXPECT_EQ(clients, 1);
    const std::shared_ptr<APIClient> client = app->model().api();
    EXPECT_EQ(app->mainWindows().first()->nav(), app->model().nav());
    ASSERT_NE(app->mainWindows().first()->mainView(), nullptr);

    // "main" opens a new window; its start-up hands the same model over and asks nothing more.
    RootView *second = app->openMainWindow();
    EXPECT_EQ(app->mainWindows().size(), 2);
    EXPECT_NE(second->nav(), app->model().nav());
    QTest::qWait(50);
    EXPECT_EQ(clients, 1);
    EXPECT_EQ(app->model().api(), client);
    EXPECT_EQ(app->model().phase(), AppModel::Phase::signedIn);
    EXPECT_EQ(app->delegate().model(), &app->model());

    // The delegate's hook opens main windows through the application.
    ASSERT_TRUE(AppDelegate::openMainWindow);
    AppDelegate::openMainWindow();
    EXPECT_EQ(app->mainWindows().size(), 3);
    second->close();
    QTest::qWait(0);
    EXPECT_EQ(app->mainWindows().size(), 2);
}

// The application's end while the first window's bootstrap still waits for
// the server's sign-in state: the stop ends that question and waits for the
// bootstrap, and no session starts once the answer comes after all.
TEST_F(AppTest, StoppingDuringTheBootstrapEndsItAndStartsNoSession) {
    HeldAnswers authState(server.server,
                          [](const std::string &path) { return path == "/api/v1/auth/state"; });
    make();
    app->launch(false);
    ASSERT_TRUE(waitUntil([&authState] { return authState.asked() > 0; }));
    // The bootstrap is the model's work, which its stop ends.
    EXPECT_EQ(app->model().backgroundTaskCount(), 1);

    bool stopped = false;
    flagWhenDone(app->stop(), &stopped);
    const bool stoppedWhileAsked = waitUntil([&stopped] { return stopped; }, 5000);
    authState.release();
    EXPECT_TRUE(stoppedWhileAsked);
    ASSERT_TRUE(waitUntil([&stopped] { return stopped; }));
    EXPECT_EQ(app->model().backgroundTaskCount(), 0);
    // The held answer arrives now: nothing acts on it.
    EXPECT_FALSE(waitUntil([this] { return app->model().engine() != nullptr; }, 1500));
    EXPECT_NE(app->model().phase(), AppModel::Phase::signedIn);
}

TEST_F(AppTest, AtLoginNoWindowOpens) {
    make();
    app->launch(true);
    QTest::qWait(20);
    time->advance(AppDelegate::launchCheckSeconds + 1);
    QTest::qWait(20);
    EXPECT_TRUE(app->mainWindows().isEmpty());
    EXPECT_EQ(app->model().phase(), AppModel::Phase::launching);
}

TEST_F(AppTest, TheAskWindowFollowsSignInAndLock) {
    static_cast<MemoryTokenStore &>(*env.environment.tokens).deleteToken();
    make();
    app->launch(false);
    ASSERT_TRUE(waitUntil([this] { return app->model().phase() == AppModel::Phase::signedOut; }));
    // Each root view that came on screen installed the opener of the one "ask" window.
    ASSERT_TRUE(AppDelegate::openAskWindow);
    AppDelegate::openAskWindow();
    AskWindow *ask = app->askWindow();
    ASSERT_NE(ask, nullptr);
    AppDelegate::openAskWindow();
    EXPECT_EQ(app->askWindow(), ask);
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Demander à mon Drive"));
    EXPECT_EQ(ask->size(), QSize(640, 720));
    EXPECT_FALSE(ask->showsPanel());
    auto *placeholder = qobject_cast<NBOEmptyState *>(ask->content());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->symbolView()->symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(placeholder->titleView()->text(), QStringLiteral("Nubo AI"));
    EXPECT_EQ(placeholder->messageView()->text(),
              QStringLiteral("Connectez-vous à Nubo pour poser des questions à vos documents."));
    EXPECT_EQ(ask->minimumSize(), QSize(520, 400));

    // Signing in swaps in a fresh panel without reopening the window.
    static_cast<MemoryTokenStore &>(*env.environment.tokens).writeToken(server.server.devToken());
    blockOn(app->model().finishSignIn());
    ASSERT_TRUE(signedIn());
    EXPECT_EQ(app->askWindow(), ask);
    EXPECT_TRUE(ask->showsPanel());
    EXPECT_EQ(ask->content()->objectName(), QStringLiteral("ask-panel"));
    EXPECT_EQ(ask->minimumSize(), QSize(520, 560));
    EXPECT_EQ(panelsBuilt, 1);

    // Locked: the placeholder; unlocked: another new panel. (No main window
    // here: its lock screen would lift the lock at once, with no polkit.)
    for (RootView *window : app->mainWindows())
        window->close();
    app->model().setLocked(true);
    EXPECT_FALSE(ask->showsPanel());
    app->model().setLocked(false);
    EXPECT_TRUE(ask->showsPanel());
    EXPECT_EQ(panelsBuilt, 2);

    // Signed out: the placeholder again.
    app->model().setPhase(AppModel::Phase::signedOut);
    EXPECT_FALSE(ask->showsPanel());
    EXPECT_EQ(panelsBuilt, 2);
}

TEST_F(AppTest, RevealRequestsReachTheModelAndRaiseAMainWindow) {
    // The model brings a window forward as the application does, through the delegate.
    env.environment.windows->showMainWindow = nullptr;
    make();
    app->launch(false);
    ASSERT_TRUE(signedIn());
    const QString file = server.core.addFile(QStringLiteral("lettre.txt"), "bonjour");
    blockOn(app->model().remoteChanged());
    ASSERT_TRUE(waitUntil([&] { return app->model().item(file).has_value(); }));

    // The single-instance socket: a later "nubo --reveal <id>" arrives as its request.
    TempDir runtime;
    SingleInstance instance(runtime.path());
    app->delegate().serve(&instance);
    RootView *window = app->mainWindows().first();
    window->showMinimized();
    Q_EMIT instance.revealRequested(file);
    ASSERT_TRUE(waitUntil([&] { return app->model().nav()->selection().contains(file); }));
    EXPECT_FALSE(app->model().nav()->sheet());
    EXPECT_FALSE(window->isMinimized());

    // The desktop search's activation ends in the same place.
    app->model().nav()->setSelection({});
    window->showMinimized();
    app->delegate().reveal(file);
    EXPECT_TRUE(app->model().nav()->selection().contains(file));
    EXPECT_FALSE(window->isMinimized());

    // Unknown ids change nothing.
    app->model().nav()->setSelection({});
    app->delegate().reveal(QStringLiteral("no-such-item"));
    EXPECT_TRUE(app->model().nav()->selection().isEmpty());
}

TEST_F(AppTest, UnderTheLockTheSettingsHideAndTheStatusPanelShowsOnlyTheLock) {
    make();
    app->launch(false);
    ASSERT_TRUE(signedIn());
    // No main window here: its lock screen would lift the lock at once, with no polkit.
    for (RootView *window : app->mainWindows())
        window->close();
    QWidget *settings = app->openSettingsWindow();
    ASSERT_TRUE(settings->isVisible());
    app->model().settings()->setShowMenuBarIcon(true);
    app->toggleTrayPanel();
    ASSERT_NE(app->trayPanel(), nullptr);
    auto *pages = app->trayPanel()->findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->currentWidget(), app->trayContent());

    app->model().setLocked(true);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(pages->currentWidget(), app->trayLocked());
    QStringList offered;
    for (const QPushButton *button : app->trayLocked()->findChildren<QPushButton *>())
        offered << button->text();
    EXPECT_EQ(offered, (QStringList{"Ouvrir Nubo", "Quitter"}));
    // For a person to look at: NUBO_SHELL_SHOTS=<folder> keeps the panel as drawn.
    if (const QString folder = qEnvironmentVariable("NUBO_SHELL_SHOTS"); !folder.isEmpty()) {
        const QString appearance = qEnvironmentVariable("NUBO_APPEARANCE", QStringLiteral("light"));
        EXPECT_TRUE(app->trayPanel()->grab().save(folder + QStringLiteral("/tray-locked-") + appearance +
                                                  QStringLiteral(".png")));
    }
    // Asked for under the lock, the settings wait for it to lift.
    EXPECT_EQ(app->openSettingsWindow(), settings);
    EXPECT_FALSE(settings->isVisible());

    app->model().setLocked(false);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(pages->currentWidget(), app->trayContent());
}

TEST_F(AppTest, TheStatusIconFollowsTheSetting) {
    make();
    app->model().settings()->setShowMenuBarIcon(true);
    ASSERT_NE(app->trayIcon(), nullptr);
    app->toggleTrayPanel();
    ASSERT_NE(app->trayPanel(), nullptr);
    EXPECT_NE(app->trayPanel()->findChild<PlaceholderPage *>(), nullptr);
    app->model().settings()->setShowMenuBarIcon(false);
    EXPECT_EQ(app->trayIcon(), nullptr);
    EXPECT_EQ(app->trayPanel(), nullptr);

    QWidget *settings = app->openSettingsWindow();
    EXPECT_EQ(app->openSettingsWindow(), settings);
    EXPECT_EQ(settings->findChild<PlaceholderPage *>()->title(), QStringLiteral("SettingsView"));
}
