/*
 * Tests the login view in a signed-out root window, with the device link running against a test
 * server. Clicking the link button makes the model fetch a code and poll; the server asks the
 * fixture's decide function at each poll, and the model's link, error and phase then change what
 * the window shows. Time is a fake clock, so polls and expiry come only when a test moves it. Some
 * tests set the link directly on the model to check how addresses and texts are treated.
 */
#include "app/model/AppModel.h"
#include "app/shell/LoginView.h"
#include "app/shell/MainView.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellViews.h"
#include "core/api/SignIn.h"
#include "tests/app/session/SessionFixture.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::DeviceDecision;
using testserver::DeviceLinkInfo;

namespace {

// Records the URLs the application asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Schemes that must be refused are registered too. If one were opened after all, it would be
    // recorded here instead of reaching the desktop.
    UrlRecorder() {
        for (const char *scheme : {"http", "https", "ftp", "javascript", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Qt keeps these handlers for the whole program, so they are removed before the object they
    // point to is gone.
    ~UrlRecorder() override {
        for (const char *scheme : {"http", "https", "ftp", "javascript", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    // Qt calls this by the name given at registration, through the meta-object. It therefore has
    // to stay a slot with this name and a single URL argument.
    void open(const QUrl &url) { opened.append(url); }
};

// A signed-out window over the stateful server: the device link runs against it.
class LoginTest : public SessionTest {
protected:
    // The token is deleted and the phase set before the window is built, so it starts with the
    // login view.
    LoginTest() {
        tokens().deleteToken();
        model->setApi(client());
        model->setPhase(AppModel::Phase::signedOut);
        window = std::make_unique<RootView>(model.get(), &views);
        window->show();
        // Looks up decide at each poll, so a test can replace it while a link is running. The poll
        // count is stored before the decision is made.
        server.core.setDeviceApproval([this](const DeviceLinkInfo &link) {
            polls = link.polls;
            return decide(link);
        });
    }
    // The window holds plain pointers to the model and the views, so it goes first, while both
    // still exist.
    ~LoginTest() override { window.reset(); }

    LoginView *login() const { return window->loginView(); }

    // Clicks "Relier cet ordinateur avec un code" and waits for the code block.
    void showCode() {
        // The count belongs to one link, and poll() compares against it, so a new link starts
        // again from zero. A failed assertion in this helper or in poll() leaves only the helper;
        // the calling test goes on.
        polls = 0;
        QTest::mouseClick(login()->linkButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return model->link().has_value(); }));
        ASSERT_FALSE(login()->codeBlock()->isHidden());
        ASSERT_TRUE(login()->startBlock()->isHidden());
    }
    // One poll of the server. A request's own watchdog sleeps on the clock
    // too, so time moves a second at a time until the poll came.
    void poll() {
        // Moves the clock at most 20 seconds, so a poll interval longer than that would fail here.
        // Each turn first waits until something sleeps on the clock, since a step made earlier
        // would wake nobody. The short real wait then gives the request time to reach the server.
        const int before = polls;
        for (int second = 0; second < 20 && polls == before; ++second) {
            ASSERT_TRUE(time->waitForSleepers(1));
            time->advance(1);
            waitUntil([&] { return polls > before; }, 500);
        }
        ASSERT_GT(polls, before);
    }

    ShellViews views;
    std::unique_ptr<RootView> window;
    // What the browser decides at each poll, and the polls of the current link.
    std::function<DeviceDecision(const DeviceLinkInfo &)> decide = [](const DeviceLinkInfo &) {
        return DeviceDecision::pending;
    };
    // Atomic because the server's callback writes it while a test may be reading it.
    std::atomic<int> polls = 0;
};

TEST_F(LoginTest, EachDeviceLinkOutcomeOnScreen) {
    ASSERT_NE(login(), nullptr);
    EXPECT_FALSE(login()->startBlock()->isHidden());
    EXPECT_TRUE(login()->codeBlock()->isHidden());
    EXPECT_TRUE(login()->errorText().isEmpty());
    EXPECT_EQ(login()->serverText(), QStringLiteral("127.0.0.1"));

    const struct {
        DeviceDecision decision;
        const char *error;
    } cases[] = {
        {DeviceDecision::deny, "La demande a été refusée dans le navigateur."},
        {DeviceDecision::expire, "Le code a expiré. Recommencez."},
    };
    for (const auto &c : cases) {
        // decide holds a reference to this variable, so it must be replaced before another poll
        // comes once the round is over. The next round and the expiry step below both do that
        // before they start a link.
        std::atomic<DeviceDecision> decision = DeviceDecision::pending;
        decide = [&decision](const DeviceLinkInfo &) { return decision.load(); };
        showCode();
        // The code as the server sent it, spelled one character at a time.
        const QString code = model->link()->userCode;
        EXPECT_EQ(login()->codeLabel()->text(), code);
        EXPECT_EQ(login()->codeLabel()->objectName(), QStringLiteral("link-code"));
        EXPECT_EQ(login()->codeLabel()->accessibleName(), LoginView::spokenCode(code));
        EXPECT_TRUE(login()->codeLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // A new attempt cleared the last error.
        EXPECT_TRUE(login()->errorText().isEmpty());
        // A first poll without an answer must leave the code on screen. Only then is the decision
        // changed, so the second poll brings the outcome.
        poll();
        EXPECT_FALSE(login()->codeBlock()->isHidden());
        decision = c.decision;
        poll();
        // The count rises when the server is asked, which is before the client has handled the
        // reply, so the end of the link needs a wait of its own.
        ASSERT_TRUE(waitUntil([this] { return !model->link(); }));
        EXPECT_FALSE(login()->startBlock()->isHidden());
        EXPECT_TRUE(login()->codeBlock()->isHidden());
        EXPECT_EQ(login()->errorText(), QString::fromUtf8(c.error));
        EXPECT_EQ(login()->errorLine()->objectName(), QStringLiteral("login-error"));
    }

    // The lifetime passes without an answer: back to the start block, silently (the old error stays).
    decide = [](const DeviceLinkInfo &) { return DeviceDecision::pending; };
    showCode();
    EXPECT_TRUE(login()->errorText().isEmpty());
    ASSERT_TRUE(time->waitForSleepers(1));
    // One second more than the lifetime, in a single step, makes sure that the link has run out
    // whatever the poll interval is.
    time->advance(model->link()->expiresInS + 1);
    ASSERT_TRUE(waitUntil([this] { return !model->link(); }));
    EXPECT_FALSE(login()->startBlock()->isHidden());
    EXPECT_TRUE(login()->errorText().isEmpty());

    // "Annuler": the start block at once, no message.
    showCode();
    QTest::mouseClick(login()->cancelButton(), Qt::LeftButton);
    // Checked without waiting: cancelling ends the link within the click.
    EXPECT_FALSE(model->link());
    EXPECT_FALSE(login()->startBlock()->isHidden());
    EXPECT_TRUE(login()->errorText().isEmpty());
    // No task may remain, or it would go on polling for a code that is no longer shown.
    EXPECT_FALSE(model->hasLinkTask());
}

TEST_F(LoginTest, ApprovalInTheBrowserShowsTheMainWindow) {
    decide = [](const DeviceLinkInfo &link) {
        // The first poll finds a count of 1 and stays pending, the second finds 2 and approves.
        // This lets the test see the login view still in place between the two.
        return link.polls >= 2 ? DeviceDecision::approve : DeviceDecision::pending;
    };
    showCode();
    poll();
    EXPECT_NE(login(), nullptr);
    poll();
    ASSERT_TRUE(waitUntil([this] { return model->phase() == AppModel::Phase::signedIn; }));
    // The root window holds one of the two views at a time, so signing in removes the login view
    // and creates the main one.
    EXPECT_EQ(window->loginView(), nullptr);
    EXPECT_NE(window->mainView(), nullptr);
}

TEST_F(LoginTest, AFailedRequestShowsItsDescription) {
    // With the server stopped the request for a code fails, so no link comes up and the start
    // block stays.
    server.server.stop();
    QTest::mouseClick(login()->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return model->loginError().has_value(); }));
    EXPECT_FALSE(login()->startBlock()->isHidden());
    EXPECT_FALSE(login()->errorText().isEmpty());
    // Compared with the model's own text, because the wording depends on how the connection
    // failed.
    EXPECT_EQ(login()->errorText(), *model->loginError());
}

TEST_F(LoginTest, OnlySafeApprovalPagesOpen) {
    UrlRecorder urls;
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://drive.example.org/device?code=AB", true},
        {"http://127.0.0.1:8787/device", true},
        {"http://localhost/device", true},
        {"http://[::1]:80/device", true},
        {"http://drive.example.org/device", false},
        {"http://127.0.0.1.example.org/device", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/x", false},
        {"https:///nohost", false},
    };
    for (const auto &c : cases) {
        urls.opened.clear();
        // Cleared so that the error of a refused address cannot show up in a case that should
        // open.
        model->setLoginError(std::nullopt);
        DeviceLinkStart start;
        start.deviceCode = QStringLiteral("d");
        start.userCode = QStringLiteral("ABCD-EFGH");
        start.verifyUrl = QUrl(QString::fromUtf8(c.url));
        start.expiresInS = 600;
        start.intervalS = 5;
        // Set straight on the model, so no server is asked and the address under test is exactly
        // the one listed.
        model->setLink(start);
        QTest::mouseClick(login()->approvalButton(), Qt::LeftButton);
        if (c.opens) {
            // Comparing the whole list also proves that one click opens the page once, with its
            // address unchanged.
            EXPECT_EQ(urls.opened, QList<QUrl>{start.verifyUrl}) << c.url;
            EXPECT_FALSE(model->loginError()) << c.url;
        } else {
            EXPECT_TRUE(urls.opened.isEmpty()) << c.url;
            EXPECT_EQ(model->loginError(),
                      QStringLiteral("L’adresse d’approbation reçue du serveur n’est pas sûre : elle n’a pas été "
                                     "ouverte."))
                << c.url;
        }
    }
}

TEST_F(LoginTest, OutsideTextShowsAsSent) {
    DeviceLinkStart start;
    // The tags and the ampersand would be read as markup by a label that guesses its format, so
    // the code must come back character for character.
    start.userCode = QStringLiteral("<b>É</b>&1");
    start.verifyUrl = QUrl(QStringLiteral("https://x.example/"));
    model->setLink(start);
    EXPECT_EQ(login()->codeLabel()->text(), start.userCode);
    EXPECT_EQ(login()->codeLabel()->textFormat(), Qt::PlainText);
    model->setLoginError(QStringLiteral("<i>refusé</i> & [*]"));
    EXPECT_EQ(login()->errorText(), QStringLiteral("<i>refusé</i> & [*]"));

    // A code longer than the block ends in an ellipsis on one line, the whole code in its tooltip.
    start.userCode = QString(200, u'W');
    model->setLink(start);
    // 0x2026 is the ellipsis character. Only the shown text is cut; the accessible name below
    // still spells all 200 characters.
    EXPECT_TRUE(login()->codeLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(login()->codeLabel()->text().size(), 200);
    EXPECT_EQ(login()->codeLabel()->accessibleName(), LoginView::spokenCode(start.userCode));
}

TEST(LoginTexts, CodesAreSpelledOneCharacterAtATime) {
    const struct {
        QString code;
        QString spoken;
    } cases[] = {
        {QStringLiteral("AB12"), QStringLiteral("Code A B 1 2")},
        {QStringLiteral("ABCD-EFGH"), QStringLiteral("Code A B C D - E F G H")},
        // Combining marks and emoji sequences stay whole.
        {QStringLiteral("e\u0301X"), QStringLiteral("Code e\u0301 X")},
        {QStringLiteral("\U0001F469\u200D\U0001F4BB1"), QStringLiteral("Code \U0001F469\u200D\U0001F4BB 1")},
        {QString(), QStringLiteral("Code ")},
    };
    // The pieces are joined with single spaces after "Code ", so AB12 becomes "Code A B 1 2" and
    // the hyphen counts as a piece. The emoji sequence is five UTF-16 units but stays one piece,
    // with the digit 1 after it. An empty code leaves just the prefix and its space.
    for (const auto &c : cases) EXPECT_EQ(LoginView::spokenCode(c.code), c.spoken);
    // Only the host is shown, without port or path. An address that has no host gives an empty
    // text.
    EXPECT_EQ(LoginView::serverLine(QUrl(QStringLiteral("https://drive.example.org:8443/base/"))),
              QStringLiteral("drive.example.org"));
    EXPECT_EQ(LoginView::serverLine(QUrl(QStringLiteral("file:///srv"))), QString());
}

} // namespace

#include "LoginTest.moc"
