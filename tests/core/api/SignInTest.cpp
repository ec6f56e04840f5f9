/*
 * Scripts HTTP answers for passkey login, re-authentication, device linking and sign-out, then
 * checks the bytes sent, the decoded result or error, and the token left in the store. Answers are
 * queued with reply before the call that uses them; blockOn yields a call's result and failureOf
 * its error. The fixture's token store starts out holding "tok-1", so tests of a signed-out client
 * delete it first. Several tests follow that token through failures, because a refused or
 * malformed answer must leave it as it was.
 */
#include "tests/core/api/ClientTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace nubo;
using namespace nubo::test;

namespace {

// A store that keeps tokens in memory but cannot write or delete.
class ReadOnlyTokenStore : public MemoryTokenStore {
public:
    using MemoryTokenStore::MemoryTokenStore;
    // The text has the same form as the keychain store's own failures, an operation followed by a
    // number in brackets, so a test can compare the whole detail.
    void writeToken(const QString &) override {
        throw DriveError::local(QStringLiteral("trousseau : écriture impossible (5)"));
    }
    // Sign-out has to turn this exception into a false result instead of letting it through.
    void deleteToken() override {
        throw DriveError::local(QStringLiteral("trousseau : suppression impossible (5)"));
    }
};

// A body that is not a JSON object gives an empty object, so a malformed request shows up as
// failed comparisons further on and not as a crash.
QJsonObject jsonObject(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

// Of these values the checked requests show only the id "c1", sent back as challengeId to tie the
// answer to its challenge.
PasskeyChallenge sampleChallenge() {
    return PasskeyChallenge{QStringLiteral("c1"), QByteArray("\x01\x02"), QStringLiteral("h.example"), {}};
}

// The bytes are picked to test the encoding: FB FF is "+/8=" in plain base64 but "-_8" in the
// unpadded URL alphabet. The explicit lengths matter for 00 01, which would otherwise end at its
// zero byte and be empty.
PasskeyAssertion sampleAssertion(std::optional<QByteArray> userHandle) {
    return PasskeyAssertion{QByteArray("\xfb\xff", 2), QByteArray("{\"type\":\"webauthn.get\"}"),
                            QByteArray("\x00\x01", 2), QByteArray("sig"), std::move(userHandle)};
}

} // namespace

using SignInTest = ScriptedClientTest;

TEST_F(SignInTest, LoginChallengeDecodesTheOptions) {
    // The answer mixes good and odd input: an unknown member "extra", a credential whose id "%%"
    // is not base64url, and credentials with and without a type.
    reply(
        "POST", "/api/v1/auth/login/options", 200,
        R"({"challengeId":"c1","extra":1,"options":{"challenge":"AQI","allowCredentials":[{"id":"AQID"},{"id":"%%"},{"id":"BAU","type":"public-key"}]}})");
    tokens->deleteToken(); // the login needs no session
    const PasskeyChallenge challenge = blockOn(client->loginChallenge());
    EXPECT_EQ(challenge.challengeID, "c1");
    // "AQI" is the unpadded base64url form of the bytes 01 02.
    EXPECT_EQ(challenge.challenge, QByteArray("\x01\x02"));
    EXPECT_EQ(challenge.relyingParty, "127.0.0.1"); // no rpId: the server's host
    // The undecodable id is dropped without failing the answer, and the others keep their order:
    // "AQID" gives 01 02 03 and "BAU" gives 04 05. A credential with no id at all is treated more
    // strictly in the next test.
    EXPECT_EQ(challenge.allowedCredentials,
              std::vector<QByteArray>({QByteArray("\x01\x02\x03"), QByteArray("\x04\x05")}));

    const RecordedRequest recorded = onlyRequest();
    EXPECT_EQ(recorded.requestLine, "POST /api/v1/auth/login/options HTTP/1.1");
    EXPECT_EQ(recorded.body, "{}");
    EXPECT_FALSE(recorded.header("Authorization").size());
}

TEST_F(SignInTest, ChallengeAnswersAreCheckedAsAWhole) {
    struct Case {
        const char *name;
        QByteArray answer;
        // An empty string means the call must fail but its detail is left open; a non-empty one
        // must match the detail exactly.
        std::optional<QString> invalidText; // absent: accepted
        // This and the credential count are compared for accepted answers only, so failing rows
        // fill them with "" and 0.
        QString relyingParty;
        size_t credentials;
    } cases[] = {
        {"rpId given",
         R"({"challengeId":"c","options":{"challenge":"AQI","rpId":"drive.example"}})",
         {},
         "drive.example",
         0},
        {"empty list",
         R"({"challengeId":"c","options":{"challenge":"AQI","allowCredentials":[]}})",
         {},
         "127.0.0.1",
         0},
        {"null list",
         R"({"challengeId":"c","options":{"challenge":"AQI","allowCredentials":null}})",
         {},
         "127.0.0.1",
         0},
        {"credential without id",
         R"({"challengeId":"c","options":{"challenge":"AQI","allowCredentials":[{"type":"x"}]}})", QString(),
         "", 0},
        {"bad challenge", R"({"challengeId":"c","options":{"challenge":"A"}})", QStringLiteral("challenge"),
         "", 0},
        {"no challenge id", R"({"options":{"challenge":"AQI"}})", QString(), "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case queues one answer and makes one call, so no answer is left over for the next
        // case.
        reply("POST", "/api/v1/auth/reauth/options", 200, c.answer);
        if (!c.invalidText) {
            const PasskeyChallenge challenge = blockOn(client->reauthChallenge());
            EXPECT_EQ(challenge.relyingParty, c.relyingParty);
            EXPECT_EQ(challenge.allowedCredentials.size(), c.credentials);
            continue;
        }
        const DriveError error = failureOf(client->reauthChallenge());
        EXPECT_EQ(error.kind(), DriveError::Kind::invalidResponse);
        // The one detail fixed here is that of the challenge "A": a single base64url character
        // carries 6 bits, too few for a byte, and the error names the field that could not be
        // decoded.
        if (!c.invalidText->isEmpty()) {
            EXPECT_EQ(error.detail(), *c.invalidText);
        }
    }
    // The re-authentication runs inside the session.
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer tok-1");
}

TEST_F(SignInTest, CompleteLoginSendsTheAssertionAndStoresTheToken) {
    // With no token stored beforehand, the one read back below can only come from the server's
    // answer.
    tokens->deleteToken();
    reply("POST", "/api/v1/auth/login/verify", 200, R"({"token":"new-token","user":{}})");
    blockOn(client->completeLogin(sampleChallenge(), sampleAssertion(std::nullopt),
                                  QStringLiteral("Mac de Léa")));
    EXPECT_EQ(tokens->readToken(), "new-token");

    const RecordedRequest recorded = onlyRequest();
    EXPECT_FALSE(recorded.header("Authorization").size());
    // The start and end are compared as raw text because parsing would lose what they check: the
    // order of the members, and "é" sent as UTF-8 and not as an escape.
    EXPECT_TRUE(recorded.body.startsWith(R"({"challengeId":"c1","response":{)"));
    EXPECT_TRUE(recorded.body.endsWith(R"("client":{"kind":"native","name":"Mac de Léa"}})"));
    const QJsonObject response = jsonObject(recorded.body).value("response").toObject();
    // FB FF in the URL alphabet without padding; id and rawId carry the same credential id.
    EXPECT_EQ(response.value("id").toString(), "-_8");
    EXPECT_EQ(response.value("rawId").toString(), "-_8");
    EXPECT_EQ(response.value("type").toString(), "public-key");
    EXPECT_EQ(response.value("authenticatorAttachment").toString(), "platform");
    EXPECT_EQ(response.value("clientExtensionResults").toObject(), QJsonObject());
    const QJsonObject inner = response.value("response").toObject();
    // QJsonObject returns its keys sorted, so this checks which members exist and not their order.
    // Without a user handle the member is left out altogether, not sent as null.
    EXPECT_EQ(inner.keys(), QStringList({"authenticatorData", "clientDataJSON", "signature"}));
    // The bytes 00 01 give "AAE", which also shows that the leading zero byte survived.
    EXPECT_EQ(inner.value("authenticatorData").toString(), "AAE");
    EXPECT_EQ(inner.value("signature").toString(), "c2ln");
}

TEST_F(SignInTest, CompleteLoginStoresNothingWithoutAToken) {
    // A 200 answer without a token is no login: it fails as an invalid response.
    reply("POST", "/api/v1/auth/login/verify", 200, R"({"user":{}})");
    EXPECT_EQ(
        failureOf(client->completeLogin(sampleChallenge(), sampleAssertion(std::nullopt), "Mac")).kind(),
        DriveError::Kind::invalidResponse);
    // A failed login does not end the session that was already there.
    EXPECT_EQ(tokens->readToken(), "tok-1");

    // The server's own code reaches the caller even with status 401; it is not replaced by the
    // general "unauthenticated" error, and the stored token stays.
    reply("POST", "/api/v1/auth/login/verify", 401, R"({"error":"authentication_failed","message":"no"})");
    EXPECT_EQ(
        failureOf(client->completeLogin(sampleChallenge(), sampleAssertion(std::nullopt), "Mac")).code(),
        "authentication_failed");
    EXPECT_EQ(tokens->readToken(), "tok-1");

    // A store that cannot write: the failure reaches the caller.
    auto readOnly = std::make_shared<ReadOnlyTokenStore>();
    // This client talks to the same server but has its own store. The server accepts the login, so
    // the failure can only come from saving the token.
    APIClient stuck(server.baseUrl(), readOnly, testUserAgent);
    reply("POST", "/api/v1/auth/login/verify", 200, R"({"token":"t"})");
    EXPECT_EQ(
        failureOf(stuck.completeLogin(sampleChallenge(), sampleAssertion(std::nullopt), "Mac")).detail(),
        "trousseau : écriture impossible (5)");
}

TEST_F(SignInTest, CompleteReauthLeavesTheTokenAlone) {
    // An empty object is enough here, whereas the login's verify answer must contain a token.
    reply("POST", "/api/v1/auth/reauth/verify", 200, "{}");
    blockOn(client->completeReauth(sampleChallenge(), sampleAssertion(QByteArray("user-1"))));
    EXPECT_EQ(tokens->readToken(), "tok-1");
    const RecordedRequest recorded = onlyRequest();
    EXPECT_EQ(recorded.header("Authorization"), "Bearer tok-1");
    const QJsonObject body = jsonObject(recorded.body);
    // Unlike the login, no "client" member is sent.
    EXPECT_EQ(body.keys(), QStringList({"challengeId", "response"}));
    // The handle is encoded like the other byte fields: "user-1" becomes "dXNlci0x". It appears
    // here because this assertion has one.
    EXPECT_EQ(body.value("response").toObject().value("response").toObject().value("userHandle").toString(),
              "dXNlci0x");
}

TEST_F(SignInTest, StartDeviceLinkDecodesTheLink) {
    tokens->deleteToken();
    reply(
        "POST", "/api/v1/auth/device/start", 200,
        R"({"deviceCode":"dc","userCode":"ABCD-EFGH","verifyUrl":"https://h.example/device","expiresInS":600,"intervalS":0})");
    const DeviceLinkStart start = blockOn(client->startDeviceLink(QStringLiteral("Mac de Léa")));
    EXPECT_EQ(start.deviceCode, "dc");
    EXPECT_EQ(start.userCode, "ABCD-EFGH");
    EXPECT_EQ(start.verifyUrl, QUrl("https://h.example/device"));
    EXPECT_EQ(start.expiresInS, 600);
    // An interval of 0 is accepted and handed on unchanged, so a caller that waits between polls
    // gets no minimum from here.
    EXPECT_EQ(start.intervalS, 0);
    const RecordedRequest recorded = onlyRequest();
    EXPECT_EQ(recorded.body, R"({"name":"Mac de Léa"})");
    EXPECT_FALSE(recorded.header("Authorization").size());

    // One defect per answer: intervalS missing, verifyUrl empty, deviceCode a number instead of a
    // string. No default is filled in for any of them.
    for (const QByteArray &answer :
         {QByteArray(R"({"deviceCode":"dc","userCode":"u","verifyUrl":"https://h/","expiresInS":600})"),
          QByteArray(R"({"deviceCode":"dc","userCode":"u","verifyUrl":"","expiresInS":1,"intervalS":1})"),
          QByteArray(
              R"({"deviceCode":1,"userCode":"u","verifyUrl":"https://h/","expiresInS":1,"intervalS":1})")}) {
        reply("POST", "/api/v1/auth/device/start", 200, answer);
        EXPECT_EQ(failureOf(client->startDeviceLink("Mac")).kind(), DriveError::Kind::invalidResponse)
            << answer.constData();
    }
}

TEST_F(SignInTest, PollMapsTheStatusAndStoresTheTokenOnApprovalOnly) {
    struct Case {
        QByteArray answer;
        std::optional<DeviceLinkStatus> status; // absent: fails with invalidResponse
        // The token expected in the store after the poll, optional so that it compares directly
        // with what readToken returns.
        std::optional<QString> stored;
    } cases[] = {
        {R"({"status":"approved","token":"fresh"})", DeviceLinkStatus::approved, "fresh"},
        {R"({"status":"approved"})", std::nullopt, "old"},
        {R"({"status":"pending","token":"sneaky"})", DeviceLinkStatus::pending, "old"},
        {R"({"status":"denied"})", DeviceLinkStatus::denied, "old"},
        {R"({"status":"expired"})", DeviceLinkStatus::expired, "old"},
        {R"({"status":"Approved","token":"x"})", DeviceLinkStatus::expired, "old"},
        {R"({"status":""})", DeviceLinkStatus::expired, "old"},
        {R"({"token":"x"})", std::nullopt, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.constData());
        // Reset for every case, or the token "fresh" stored by the approved row would still be
        // there for the rows after it.
        tokens->writeToken("old");
        server.clearRequests();
        reply("POST", "/api/v1/auth/device/poll", 200, c.answer);
        // Status words match exactly: "Approved" and "" are unknown and count as expired, which
        // ends the linking. A missing status is an invalid response instead.
        if (c.status) {
            EXPECT_EQ(blockOn(client->pollDeviceLink("dc")), *c.status);
        } else {
            const DriveError error = failureOf(client->pollDeviceLink("dc"));
            EXPECT_EQ(error.kind(), DriveError::Kind::invalidResponse);
        }
        // Both conditions are needed to replace "old": the token sent along with "pending" is
        // ignored, and an approval without a token stores nothing.
        EXPECT_EQ(tokens->readToken(), c.stored);
        EXPECT_EQ(onlyRequest().body, R"({"deviceCode":"dc"})");
    }
    reply("POST", "/api/v1/auth/device/poll", 200, R"({"status":"approved"})");
    EXPECT_EQ(failureOf(client->pollDeviceLink("dc")).detail(), "jeton absent");
}

TEST_F(SignInTest, SignOutNeverFailsAndReportsTheDeletion) {
    // The server refuses: the token goes all the same, after the request that carried it.
    reply("POST", "/api/v1/auth/logout", 500, R"({"error":"boom"})");
    // The result tells whether the local token was deleted, not whether the server agreed, so a
    // 500 still gives true.
    EXPECT_TRUE(blockOn(client->signOut()));
    EXPECT_EQ(onlyRequest().header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(onlyRequest().body, "{}");
    EXPECT_EQ(tokens->readToken(), std::nullopt);

    // No token: nothing is sent, and nothing fails.
    server.clearRequests();
    // Deleting a token that is already absent counts as success.
    EXPECT_TRUE(blockOn(client->signOut()));
    EXPECT_TRUE(server.requests().isEmpty());

    // Offline.
    tokens->writeToken("tok-2");
    // From here on the logout request cannot reach a server, yet the token must still go.
    server.stop();
    EXPECT_TRUE(blockOn(client->signOut()));
    EXPECT_EQ(tokens->readToken(), std::nullopt);

    // A token that cannot be deleted is reported, not hidden.
    APIClient stuck(QUrl("http://127.0.0.1:9/"), std::make_shared<ReadOnlyTokenStore>("t"), testUserAgent);
    // The store's exception becomes false, so the caller learns that the token "t" is still
    // stored.
    EXPECT_FALSE(blockOn(stuck.signOut()));
}
