/*
 * Checks both ways of signing in: a device code approved in the browser, and a passkey. The
 * device-code tests queue scripted answers, start the sign-in, and move a virtual clock by hand,
 * so that each poll happens at a known second. They must wait for the sign-in to be asleep before
 * each step of the clock, and for its polls after it. The later tests run the whole sign-in
 * against the stateful server, with a fake authenticator in place of a real one, up to a started
 * session.
 */
#include "core/api/SignIn.h"
#include "app/model/AppModel.h"
#include "app/model/PasskeyProvider.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "tests/app/session/SessionFixture.h"
#include "testserver/ScriptedServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <variant>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

namespace {

// The app's own texts, compared in full: a change of wording there has to be repeated here.
const QString denied = QStringLiteral("La demande a été refusée dans le navigateur.");
const QString expired = QStringLiteral("Le code a expiré. Recommencez.");
const QString endedSession = QStringLiteral("La session est terminée. Reconnectez-vous.");

// Both values are pasted in as raw JSON rather than quoted, so a caller can also send a wrong
// type, such as \"1\" with its quotes, or a number like 1e300.
QByteArray startAnswer(const QByteArray &expires, const QByteArray &interval) {
    return "{\"deviceCode\":\"dc-1\",\"userCode\":\"ABCD-EFGH\",\"verifyUrl\":\"http://127.0.0.1:9/device\","
           "\"expiresInS\":" +
           expires + ",\"intervalS\":" + interval + "}";
}

// Only "approved" carries a token, t-1; every other word is sent alone.
ScriptedReply status(const QByteArray &word) {
    return ScriptedReply::json(200, "{\"status\":\"" + word + "\"" +
                                        (word == "approved" ? ",\"token\":\"t-1\"" : "") + "}");
}

// A model whose core client talks to a scripted server, on virtual time.
class DeviceLinkTest : public ::testing::Test {
protected:
    DeviceLinkTest()
        : model(env.environment) {
        server.start();
        // No watchdog on the clock: the only sleeper is the sign-in's.
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        configuration.resourceTimeout = 0;
        model.setApi(std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens,
                                                 QStringLiteral("t"), configuration));
    }
    // The sign-in is cancelled while the server still runs, so that no poll is left to meet a
    // stopped one.
    ~DeviceLinkTest() override {
        model.cancelDeviceLink();
        server.stop();
    }

    void answerStart(const QByteArray &expires, const QByteArray &interval) {
        server.enqueue("POST", "/api/v1/auth/device/start",
                       ScriptedReply::json(200, startAnswer(expires, interval)));
    }
    // Counts from the server's record of requests, so clearRequests() sets it back to zero between
    // the rounds of a test.
    int polls() const {
        int count = 0;
        for (const auto &request : server.requests())
            if (request.path() == "/api/v1/auth/device/poll") ++count;
        return count;
    }
    // Starts the sign-in and waits until its code shows and it sleeps.
    void startShown() {
        // The code shows before the sleep begins, so both are awaited in that order. A step of the
        // clock taken before the sleep would not count towards it.
        model.startDeviceLink();
        ASSERT_TRUE(waitUntil([this] { return model.link().has_value(); }));
        ASSERT_TRUE(time->waitForSleepers(1));
    }
    // Lets `seconds` pass, then waits for the polls they bring.
    void pass(double seconds, int pollsThen) {
        // The wait accepts more polls than `pollsThen`, so it does not catch one too many; a test
        // that needs the exact number compares polls() itself. The text after it is printed only
        // on failure.
        time->advance(seconds);
        EXPECT_TRUE(waitUntil([&] { return polls() >= pollsThen; }))
            << polls() << " sleepers " << time->sleeperCount() << " link " << model.link().has_value()
            << " err " << model.loginError().value_or("-").toStdString() << " reqs "
            << server.requests().size();
    }
    // Both conditions are needed: the code can be hidden while a cancelled sleep has yet to leave
    // the clock.
    bool ended() {
        return waitUntil([this] { return !model.link().has_value() && time->sleeperCount() == 0; });
    }

    ManualTime time;
    TestEnvironment env;
    ScriptedServer server;
    AppModel model;
};

// All three intervals must give the same rhythm: nothing at 0.5 s, the first poll at 1 s, then one
// each second. The link still carries the interval as the server sent it, -5 for instance; only
// the waiting is raised to one second.
TEST_F(DeviceLinkTest, AnIntervalOfZeroOrLessPollsOncePerSecond) {
    for (const QByteArray &interval : {QByteArray("0"), QByteArray("-5"), QByteArray("1")}) {
        SCOPED_TRACE(interval.toStdString());
        server.clearRequests();
        answerStart("30", interval);
        // Three pending answers and a denial: the fourth poll ends the loop.
        server.enqueue("POST", "/api/v1/auth/device/poll", status("pending"), 3);
        server.enqueue("POST", "/api/v1/auth/device/poll", status("denied"));
        startShown();
        EXPECT_EQ(model.link()->userCode, QStringLiteral("ABCD-EFGH"));
        EXPECT_EQ(model.link()->intervalS, interval.toLongLong());
        time->advance(0.5);
        // Real time for the event loop, so that a poll sent too early would be seen by the next
        // check.
        QTest::qWait(50);
        EXPECT_EQ(polls(), 0);
        for (int i = 1; i <= 4; ++i) {
            // The first step adds the missing half second to the 0.5 already passed; the later
            // ones are whole seconds.
            pass(i == 1 ? 0.5 : 1, i);
            // After the fourth poll the sign-in is over and no longer sleeps, so waiting for a
            // sleeper would fail.
            if (i < 4) {
                ASSERT_TRUE(time->waitForSleepers(1));
            }
        }
        ASSERT_TRUE(ended());
        EXPECT_EQ(model.loginError(), denied);
        model.cancelDeviceLink();
    }
}

TEST_F(DeviceLinkTest, AnExpiryOfZeroHidesTheCodeAtOnceWithoutPolling) {
    for (const QByteArray &expires : {QByteArray("0"), QByteArray("-30")}) {
        server.clearRequests();
        answerStart(expires, "1");
        // The code may show too briefly for a wait on link() to catch it, so the changes are
        // counted instead. The spy is made anew in each round and starts at zero.
        QSignalSpy links(&model, &AppModel::linkChanged);
        model.startDeviceLink();
        ASSERT_TRUE(waitUntil([&] { return links.count() == 2; })); // shown, then hidden
        EXPECT_FALSE(model.link());
        EXPECT_FALSE(model.loginError());
        EXPECT_EQ(time->sleeperCount(), 0);
        EXPECT_EQ(polls(), 0);
        model.cancelDeviceLink();
    }
}

// With an expiry of 3 s and an interval of 1 s the polls fall at seconds 1, 2 and 3. The third
// lands exactly on the deadline, is still sent, and its approval still counts.
TEST_F(DeviceLinkTest, TheLastPollBeforeTheDeadlineStillSignsIn) {
    answerStart("3", "1");
    server.enqueue("POST", "/api/v1/auth/device/poll", status("pending"), 2);
    server.enqueue("POST", "/api/v1/auth/device/poll", status("approved"));
    // The server then says the device is not signed in after all: no session, the ended-session text.
    server.enqueue("GET", "/api/v1/auth/state", ScriptedReply::json(200, "{\"authenticated\":false}"));
    startShown();
    pass(1, 1);
    ASSERT_TRUE(time->waitForSleepers(1));
    pass(1, 2);
    ASSERT_TRUE(time->waitForSleepers(1));
    pass(1, 3);
    // The error comes from the state request that follows the approval, not from a poll, so it
    // needs a wait of its own.
    ASSERT_TRUE(waitUntil([this] { return model.loginError().has_value(); }));
    EXPECT_EQ(model.loginError(), endedSession);
    EXPECT_EQ(env.environment.tokens->readToken(), QStringLiteral("t-1")); // the client stored the token
    EXPECT_FALSE(model.link());
    // This fixture never runs bootstrap(), so the phase is still the first one; the failed sign-in
    // must not move it.
    EXPECT_EQ(model.phase(), AppModel::Phase::launching);
}

// With an expiry of 2 s the polls fall at seconds 1 and 2. The pending answer to the second
// arrives with no time left, so the loop ends there, without a third poll and without an error.
TEST_F(DeviceLinkTest, APendingAnswerAfterTheDeadlineHidesTheCodeSilently) {
    answerStart("2", "1");
    server.enqueue("POST", "/api/v1/auth/device/poll", status("pending"), -1);
    startShown();
    pass(1, 1);
    ASSERT_TRUE(time->waitForSleepers(1));
    pass(1, 2);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(model.loginError());
    EXPECT_EQ(polls(), 2);
}

TEST_F(DeviceLinkTest, TheServersVerdictsHaveTheirTexts) {
    const std::pair<QByteArray, QString> cases[] = {
        {"denied", denied},
        {"expired", expired},
        {"unknown-word", expired}, // the client reads anything else as expired
    };
    for (const auto &[word, text] : cases) {
        answerStart("60", "1");
        server.enqueue("POST", "/api/v1/auth/device/poll", status(word));
        startShown();
        pass(1, 1);
        ASSERT_TRUE(ended());
        EXPECT_EQ(model.loginError(), text);
        // Without this the poll of the previous round would satisfy pass(1, 1) at once, before the
        // new one was sent.
        server.clearRequests();
        model.cancelDeviceLink();
    }
}

TEST_F(DeviceLinkTest, FailuresAndUnreadableAnswersEndTheSignInWithTheirDescription) {
    // A case without a `poll` answer fails at the start request, so its code never shows and the
    // clock is not moved. The others show their code, sleep one second and fail at the first poll.
    struct Case {
        const char *name;
        ScriptedReply start;
        std::optional<ScriptedReply> poll;
    };
    const std::vector<Case> cases = {
        {"start refused",
         ScriptedReply::json(500, "{\"error\":\"internal\",\"message\":\"<b>panne</b>\"}"),
         {}},
        {"start with an interval of the wrong type",
         ScriptedReply::json(200, startAnswer("60", "\"1\"")),
         {}},
        {"start with an expiry beyond 64 bits", ScriptedReply::json(200, startAnswer("1e300", "1")), {}},
        {"poll with a status of the wrong type", ScriptedReply::json(200, startAnswer("60", "1")),
         ScriptedReply::json(200, "{\"status\":5}")},
        {"poll approved without a token", ScriptedReply::json(200, startAnswer("60", "1")),
         ScriptedReply::json(200, "{\"status\":\"approved\"}")},
        {"poll refused", ScriptedReply::json(200, startAnswer("60", "1")),
         ScriptedReply::json(400, "{\"error\":\"device_code_invalid\",\"message\":\"unknown device code\"}")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The wait below accepts any error, so none may be left from the previous case.
        model.setLoginError(std::nullopt);
        server.enqueue("POST", "/api/v1/auth/device/start", c.start);
        if (c.poll) server.enqueue("POST", "/api/v1/auth/device/poll", *c.poll);
        model.startDeviceLink();
        if (c.poll) {
            ASSERT_TRUE(waitUntil([this] { return model.link().has_value(); }));
            ASSERT_TRUE(time->waitForSleepers(1));
            pass(1, 1);
        }
        ASSERT_TRUE(waitUntil([this] { return model.loginError().has_value(); }));
        EXPECT_FALSE(model.link());
        // The texts differ from case to case and are not compared; each failure only has to leave
        // one that is not empty.
        EXPECT_FALSE(model.loginError()->isEmpty());
        EXPECT_EQ(time->sleeperCount(), 0);
        model.cancelDeviceLink();
    }
}

TEST_F(DeviceLinkTest, CancellingWhileItSleepsEndsItWithoutAMessageOrAnotherPoll) {
    answerStart("60", "5");
    startShown();
    ASSERT_TRUE(model.hasLinkTask());
    model.cancelDeviceLink();
    // cancelDeviceLink() drops the task and the code before it returns, while the sleeper leaves
    // the clock a little later, hence the wait below.
    EXPECT_FALSE(model.hasLinkTask());
    EXPECT_FALSE(model.link());
    ASSERT_TRUE(waitUntil([this] { return time->sleeperCount() == 0; }));
    // Twelve times the interval of 5 s: a sleep that had survived the cancellation would poll
    // here.
    time->advance(60);
    QTest::qWait(50);
    EXPECT_EQ(polls(), 0);
    EXPECT_FALSE(model.loginError());
}

// 10^15 seconds would not fit a 64-bit count of nanoseconds, so a careless conversion could wrap
// round and wake the loop at once, or put the deadline in the past. The first half tries this with
// the interval, the second with the expiry.
TEST_F(DeviceLinkTest, AnEnormousIntervalWaitsAndAnEnormousExpiryNeverCutsTheLoopShort) {
    answerStart("60", "1000000000000000");
    startShown();
    time->advance(3600);
    QTest::qWait(50);
    EXPECT_EQ(polls(), 0);
    // One hour is far beyond the expiry of 60 s, yet the code still shows: the deadline does not
    // interrupt a sleep, it matters once the loop wakes.
    EXPECT_TRUE(model.link());
    model.cancelDeviceLink();
    ASSERT_TRUE(ended());

    answerStart("1000000000000000", "1");
    server.enqueue("POST", "/api/v1/auth/device/poll", status("pending"));
    server.enqueue("POST", "/api/v1/auth/device/poll", status("denied"));
    startShown();
    pass(1, 1);
    ASSERT_TRUE(time->waitForSleepers(1));
    pass(1, 2);
    ASSERT_TRUE(ended());
    EXPECT_EQ(model.loginError(), denied);
}

TEST_F(DeviceLinkTest, StartingWhileACodeShowsDoesNothingAndACancelledOneMakesRoom) {
    // Two start answers, one for the first start and one for the start after the cancellation. The
    // start in between must not use any.
    answerStart("60", "5");
    answerStart("60", "5");
    startShown();
    const DeviceLinkStart shown = *model.link();
    model.setLoginError(QStringLiteral("ancienne erreur"));
    model.startDeviceLink(); // a code shows: nothing, not even the error cleared
    // Gives a second start request the time to reach the server, so that the count of one means
    // something.
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(model.loginError(), QStringLiteral("ancienne erreur"));
    model.cancelDeviceLink();
    model.startDeviceLink();
    EXPECT_FALSE(model.loginError());
    ASSERT_TRUE(waitUntil([this] { return model.link().has_value(); }));
    // Both are start requests: the clock never moves in this test, so no poll is sent.
    EXPECT_EQ(server.requests().size(), 2);
}

// The model is built without setApi(), and each way in must return without a task, a busy state or
// an error.
TEST_F(DeviceLinkTest, WithoutACoreClientNothingStarts) {
    TestEnvironment fresh;
    AppModel bare(fresh.environment);
    bare.startDeviceLink();
    EXPECT_FALSE(bare.hasLinkTask());
    blockOn(bare.signInWithPasskey());
    EXPECT_FALSE(bare.signingIn());
    blockOn(bare.finishSignIn());
    EXPECT_FALSE(bare.loginError());
}

// ---- the whole sign-in against the stateful server ----

// An authenticator that signs whatever it is asked, the way the server checks it.
class FakePasskeys : public PasskeyProvider {
public:
    // Counts the call before anything can fail, so `asked` includes refused ones. A stored failure
    // is thrown inside the coroutine and reaches whoever awaits it. Otherwise the challenge goes
    // back in the client data as WebAuthn writes it, in base64url without padding.
    QCoro::Task<PasskeyCredential> assertion(PasskeyRequest request, CancellationToken) override {
        ++asked;
        if (failure) throw *failure;
        const QByteArray clientData =
            QJsonDocument(QJsonObject{{"type", "webauthn.get"},
                                      {"challenge",
                                       QString::fromLatin1(request.challenge.toBase64(
                                           QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))},
                                      {"origin", "http://127.0.0.1"}})
                .toJson(QJsonDocument::Compact);
        PasskeyCredential credential{"cred", clientData, QByteArray(37, 'a'), QByteArray("sig"),
                                     std::nullopt};
        // The credential is still returned, so the missing signature has to be noticed by the
        // caller.
        if (withoutSignature) credential.signature.reset();
        co_return credential;
    }

    int asked = 0;
    std::optional<PasskeyError> failure;
    bool withoutSignature = false;
};

class SignInTest : public SessionTest {
protected:
    // The base class has already built a model that holds the dev token. This one replaces it with
    // a model over an empty store, and bootstrap() then ends signed out. The passkeys and the
    // store must be in the environment before the new model is made from it.
    SignInTest() {
        passkeys = std::make_shared<FakePasskeys>();
        env.environment.passkeys = passkeys;
        env.environment.tokens = std::make_shared<MemoryTokenStore>();
        model = std::make_unique<AppModel>(env.environment);
        blockOn(model->bootstrap());
    }

    // Shared with the environment, so a test can change the authenticator's behaviour after the
    // model is built.
    std::shared_ptr<FakePasskeys> passkeys;
};

TEST_F(SignInTest, APasskeySignInIsVerifiedByTheServerAndStartsTheSession) {
    ASSERT_EQ(model->phase(), AppModel::Phase::signedOut);
    QSignalSpy signingIn(model.get(), &AppModel::signingInChanged);
    blockOn(model->signInWithPasskey());
    EXPECT_EQ(passkeys->asked, 1);
    EXPECT_EQ(model->phase(), AppModel::Phase::signedIn);
    EXPECT_FALSE(model->loginError());
    EXPECT_FALSE(model->signingIn());
    // Once when the sign-in begins and once when it ends.
    EXPECT_EQ(signingIn.count(), 2);
    EXPECT_TRUE(env.environment.tokens->readToken());
    EXPECT_EQ(model->account()->id, accountID());
    EXPECT_TRUE(model->quota());
}

// Only code 1001 in the provider's own domain is a dismissal; the same code in another domain is
// shown like any failure, as "Passkey : ailleurs (1001)".
TEST_F(SignInTest, APasskeyDismissalIsSilentAndEveryOtherFailureIsShown) {
    const QString domain = PasskeyProvider::errorDomain();
    struct Case {
        const char *name;
        std::optional<PasskeyError> failure;
        bool withoutSignature;
        std::optional<QString> shown;
    };
    const std::vector<Case> cases = {
        {"dismissed", PasskeyError(domain, 1001, QStringLiteral("annulé")), false, std::nullopt},
        {"the key refused", PasskeyError(domain, 7, QStringLiteral("clé bloquée")), false,
         QStringLiteral("Passkey : clé bloquée (7)")},
        {"1001 of another domain", PasskeyError(QStringLiteral("other"), 1001, QStringLiteral("ailleurs")),
         false, QStringLiteral("Passkey : ailleurs (1001)")},
        {"no signature", std::nullopt, true, QStringLiteral("réponse de passkey inattendue")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An old error is put in first, so the dismissed case also proves that a new attempt
        // clears it: it expects no error at all.
        model->setLoginError(QStringLiteral("ancienne erreur"));
        passkeys->failure = c.failure;
        passkeys->withoutSignature = c.withoutSignature;
        blockOn(model->signInWithPasskey());
        EXPECT_EQ(model->loginError(), c.shown);
        EXPECT_FALSE(model->signingIn());
        EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
        EXPECT_FALSE(env.environment.tokens->readToken());
    }
    // The server refusing the challenge is shown too.
    server.server.stop();
    passkeys->failure.reset();
    passkeys->withoutSignature = false;
    // The count must stay the same: without a challenge from the server the authenticator is not
    // asked.
    const int asked = passkeys->asked;
    blockOn(model->signInWithPasskey());
    EXPECT_EQ(passkeys->asked, asked);
    ASSERT_TRUE(model->loginError());
    EXPECT_EQ(*model->loginError(), DriveError::offline(QString()).errorDescription());
}

TEST_F(SignInTest, ADeviceCodeApprovedInTheBrowserSignsInWithTheDevicesName) {
    std::optional<testserver::DeviceLinkInfo> seen;
    server.core.setDeviceApproval([&seen](const testserver::DeviceLinkInfo &info) {
        seen = info;
        // The first poll is answered pending and the second approved, which is why the last poll
        // seen has the number 2.
        return info.polls < 2 ? testserver::DeviceDecision::pending : testserver::DeviceDecision::approve;
    });
    model->startDeviceLink();
    ASSERT_TRUE(waitUntil([this] { return model->link().has_value(); }));
    EXPECT_EQ(model->link()->verifyUrl.host(), QStringLiteral("127.0.0.1"));
    // The client's requests wait on the clock too: let it run a second at a time until the session starts.
    for (int i = 0; i < 20 && model->phase() != AppModel::Phase::signedIn; ++i) {
        // Each turn moves the clock by one second and then gives the requests a short real wait.
        // Twenty turns bound the loop, so a sign-in that never completes fails at the assertion
        // below instead of hanging.
        time->advance(1);
        waitUntil([this] { return model->phase() == AppModel::Phase::signedIn; }, 200);
    }
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->polls, 2);
    EXPECT_FALSE(seen->deviceName.isEmpty());
    EXPECT_FALSE(model->link());
    EXPECT_FALSE(model->loginError());
    EXPECT_TRUE(waitForFirstPass());
}

} // namespace
