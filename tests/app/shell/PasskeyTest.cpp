/*
 * Drives the sign-in window with a real key press against a test server, with a passkey provider
 * that counts its calls and then fails as cancelled. The fixture rebuilds the model around that
 * provider, signed out, and shows a window on it. Two counters tell how far a press got:
 * challenges requested from the server, and prompts shown to the provider.
 */
#include "app/model/AppModel.h"
#include "app/model/PasskeyProvider.h"
#include "app/shell/LoginView.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellViews.h"
#include "tests/app/session/SessionFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace nubo;
using namespace nubo::test;

namespace {

// An authenticator whose user always gives up.
class GivingUpPasskeys : public PasskeyProvider {
public:
    QCoro::Task<PasskeyCredential> assertion(PasskeyRequest, CancellationToken) override {
        ++asked;
        // The co_return below is never reached, but it makes this a coroutine: the error is kept
        // in the task and surfaces at co_await, not at the call.
        throw PasskeyError(errorDomain(), cancelledCode, QStringLiteral("annulé"));
        co_return PasskeyCredential{};
    }
    std::atomic<int> asked = 0;
};

} // namespace

// ---- the passkey button ----

class PasskeyButtonTest : public SessionTest {
protected:
    PasskeyButtonTest() {
        tokens().deleteToken();
        model.reset();
        // Must precede the construction of the new model, which receives the provider through this
        // environment.
        env.environment.passkeys = passkeys;
        model = std::make_unique<AppModel>(env.environment);
        model->setApi(client());
        model->setPhase(AppModel::Phase::signedOut);
        // The plan serves only as a counter; it returns a default Fault for every request.
        server.server.setFaultPlan([this](const httplib::Request &request) {
            if (request.path.find("/auth/login/options") != std::string::npos) ++challenges;
            return testserver::DriveServer::Fault{};
        });
        window = std::make_unique<RootView>(model.get(), &views);
        window->show();
    }
    // The window was given raw pointers to the model and views, so it goes first.
    ~PasskeyButtonTest() override { window.reset(); }

    std::shared_ptr<GivingUpPasskeys> passkeys = std::make_shared<GivingUpPasskeys>();
    std::atomic<int> challenges = 0;
    ShellViews views;
    std::unique_ptr<RootView> window;
};

TEST_F(PasskeyButtonTest, ReturnStartsASignInAndTheBusyButtonIgnoresIt) {
    LoginView *login = window->loginView();
    ASSERT_NE(login, nullptr);
    // Return reaches the window's default button wherever the focus is in it.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    login->linkButton()->setFocus();
    EXPECT_EQ(login->passkeyButton()->text(), QStringLiteral("Se connecter avec une passkey"));
    QTest::keyClick(login->linkButton(), Qt::Key_Return);
    // Both conditions are needed: signingIn() is also false before the attempt starts, and asked
    // reaches 1 before the cancellation has been handled.
    ASSERT_TRUE(waitUntil([&] { return passkeys->asked == 1 && !model->signingIn(); }))
        << challenges << " " << model->signingIn() << " " << qPrintable(model->loginError().value_or("-"));
    EXPECT_EQ(challenges, 1);
    // The user gave up: the start block again, without an error line.
    EXPECT_TRUE(login->errorText().isEmpty());
    EXPECT_TRUE(login->passkeyButton()->isEnabled());

    model->setSigningIn(true);
    EXPECT_EQ(login->passkeyButton()->text(), QStringLiteral("Connexion…"));
    EXPECT_FALSE(login->passkeyButton()->isEnabled());
    QTest::keyClick(login->linkButton(), Qt::Key_Return);
    // Leaves time for an unwanted request to arrive; the count must stay at the first attempt's 1.
    QTest::qWait(50);
    EXPECT_EQ(challenges, 1);
    model->setSigningIn(false);
}
