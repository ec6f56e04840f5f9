/*
 * Checks APIClient first without a network, then against a scripted server. The first tests call
 * the constructor, request(), check() and decode() directly and compare addresses, headers and
 * errors with fixed expectations. The later ones send requests and look at what the server
 * recorded and at how failures, cancellation and the overall time-out come back as a DriveError.
 * Their fixture shares one token store and one server with the client, so a test that changes the
 * token or stops the server changes what its next call meets.
 */
#include "tests/core/api/ClientTestSupport.h"

#include <QTextBoundaryFinder>

using namespace nubo;
using namespace nubo::test;

namespace {

// A store whose read fails, to show when the client reads it.
class FailingTokenStore : public TokenStore {
public:
    std::optional<QString> readToken() const override {
        // The text is compared word for word below, which tells this failure from an error of the
        // client's own.
        throw DriveError::local(QStringLiteral("store broken"));
    }
    void writeToken(const QString &) override {}
    void deleteToken() override {}
};

// Gives logout() a value, so that capture() can store its end in an Outcome<bool>. The pointer is
// used after the coroutine starts, so the client must outlive it.
QCoro::Task<bool> loggedOut(const APIClient *client) {
    co_await client->logout();
    co_return true;
}

// An error of another kind becomes a marker that matches no expected text, so one comparison
// checks both kind and wording.
QString localText(const DriveError &error) {
    return error.kind() == DriveError::Kind::local ? error.detail() : QStringLiteral("<not local>");
}

} // namespace

TEST(APIClientCreation, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char *address;
        const char *error; // nullptr: accepted
    } cases[] = {
        {"HTTPS://drive.example.org/", nullptr},
        {"http://localhost:8080/", nullptr},
        {"HTTP://localhost:8080/", nullptr},
        {"http://user:pw@localhost/", nullptr},
        {"http://127.0.0.1/", nullptr},
        {"http://127.0.0.1", nullptr},
        {"http://[::1]:9000/drive/", nullptr},
        // The host is compared as written, though QUrl lower-cases it.
        {"http://LOCALHOST:8080/", "le serveur doit être joint en HTTPS"},
        {"http://LocalHost/", "le serveur doit être joint en HTTPS"},
        {"http://localhost@drive.example.org/", "le serveur doit être joint en HTTPS"},
        {"http://drive.example.org/", "le serveur doit être joint en HTTPS"},
        {"http://localhost.example.org/", "le serveur doit être joint en HTTPS"},
        {"http://127.0.0.2/", "le serveur doit être joint en HTTPS"},
        {"ftp://drive.example.org/", "le serveur doit être joint en HTTPS"},
        {"drive.example.org/api", "adresse de serveur invalide"},
        {"https:///nohost", "adresse de serveur invalide"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        try {
            // The address is passed as text. A QUrl would already have lower-cased the host, and
            // the LOCALHOST cases could no longer be told apart.
            APIClient client(QString::fromUtf8(c.address), std::make_shared<MemoryTokenStore>(),
                             testUserAgent);
            EXPECT_EQ(c.error, nullptr);
        } catch (const DriveError &error) {
            // No expected text means the address should have been accepted, so the test stops
            // here.
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(localText(error), QString::fromUtf8(c.error));
        }
    }
}

// Parameters are sorted by name, so b=2, a=1 gives "a=1&b=2". One without a value is left out,
// while an empty value stays as "q=". The base address works with or without its final slash.
TEST(APIClientRequest, BuildsTheAddressWithSortedEscapedQuery) {
    using Query = APIClient::Query;
    // The path is a QString because segment() builds some of them. It escapes a single part, so a
    // "/" inside an identifier becomes %2F and does not split the path.
    struct Case {
        const char *base;
        QString path;
        Query query;
        const char *expected;
    } cases[] = {
        {"https://h.example/", "/folders", {}, "https://h.example/api/v1/folders"},
        {"https://h.example/drive/", "/folders", {}, "https://h.example/drive/api/v1/folders"},
        {"https://h.example/drive", "/folders", {}, "https://h.example/drive/api/v1/folders"},
        {"https://h.example:8443/",
         "/x",
         {{"b", "2"}, {"a", "1"}},
         "https://h.example:8443/api/v1/x?a=1&b=2"},
        {"https://h.example/", "/x", {{"a", std::nullopt}}, "https://h.example/api/v1/x"},
        {"https://h.example/", "/x", {{"a", std::nullopt}, {"b", "2"}}, "https://h.example/api/v1/x?b=2"},
        {"https://h.example/",
         "/x",
         {{"q", "a+b&c=d#e%f g"}},
         "https://h.example/api/v1/x?q=a%2Bb%26c%3Dd%23e%25f%20g"},
        {"https://h.example/", "/x", {{"q", ""}}, "https://h.example/api/v1/x?q="},
        {"https://h.example/",
         "/files/" + APIClient::segment("a/b?c"),
         {},
         "https://h.example/api/v1/files/a%2Fb%3Fc"},
        {"https://h.example/",
         "/files/" + APIClient::segment("f_12-x.y~"),
         {},
         "https://h.example/api/v1/files/f_12-x.y~"},
        {"https://h.example/",
         "/files/" + APIClient::segment("é %"),
         {},
         "https://h.example/api/v1/files/%C3%A9%20%25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        APIClient client(QUrl(QString::fromUtf8(c.base)), std::make_shared<MemoryTokenStore>(),
                         testUserAgent);
        // The last argument asks for no authentication; the store is empty here, and the request
        // could not be built otherwise.
        const HTTPRequest request =
            client.request("GET", c.path, c.query, std::nullopt, "application/json", {}, false);
        // Compared in encoded form, where %2F inside a segment and a real slash stay different.
        EXPECT_EQ(request.url.toEncoded(), QByteArray(c.expected));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, 60);
    }
    // Escaping does not help here: a dot is an unreserved character and stays as it is, as in
    // "x.y" above. URL handling would then take the segment as a step in the path, so segment()
    // refuses both.
    for (const char *dots : {".", ".."}) {
        try {
            APIClient::segment(QString::fromLatin1(dots));
            ADD_FAILURE() << dots << " was accepted";
        } catch (const DriveError &error) {
            EXPECT_EQ(localText(error), QStringLiteral("adresse invalide"));
        }
    }
}

TEST(APIClientRequest, SetsTheFixedHeadersInOrder) {
    auto tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("secret"));
    // The tab and the "é" may not go into the header: "Nubo\t-é/1 (x)" must come out as "Nubo-/1
    // (x)".
    APIClient withHeader(QUrl("https://h.example/"), tokens, QStringLiteral("Nubo\t-é/1 (x)"), std::nullopt,
                         QStringLiteral("macos/1 (12.0)"));
    HTTPRequest full = withHeader.request("POST", "/x", {}, QByteArray("{}"), "application/json",
                                          {{"Accept", "*/*"}, {"X-Extra", "1"}}, true);
    // The list is compared in order. The caller's Accept replaces the default in its usual place,
    // while X-Extra, which has no default, goes to the end.
    EXPECT_EQ(full.headers, HeaderList({{"User-Agent", "Nubo-/1 (x)"},
                                        {"Accept", "*/*"},
                                        {"X-NBO-Client", "macos/1 (12.0)"},
                                        {"X-NBO-CSRF", "1"},
                                        {"Authorization", "Bearer secret"},
                                        {"Content-Type", "application/json"},
                                        {"X-Extra", "1"}}));
    EXPECT_EQ(full.body, QByteArray("{}"));

    // A null QString is still a given value and yields an empty header. Only std::nullopt, the
    // default used for noHeader below, leaves the header out.
    APIClient emptyHeader(QUrl("https://h.example/"), tokens, testUserAgent, std::nullopt, QString());
    EXPECT_EQ(emptyHeader.request("GET", "/x", {}, std::nullopt, "application/json", {}, false).headers,
              HeaderList({{"User-Agent", testUserAgent.toLatin1()},
                          {"Accept", "application/json"},
                          {"X-NBO-Client", ""},
                          {"X-NBO-CSRF", "1"}}));

    APIClient noHeader(QUrl("https://h.example/"), tokens, testUserAgent);
    // Without a body there is no Content-Type either, although a type is passed.
    const HTTPRequest bare = noHeader.request("GET", "/x", {}, std::nullopt, "application/json", {}, false);
    EXPECT_FALSE(bare.hasHeader("X-NBO-Client"));
    EXPECT_FALSE(bare.hasHeader("Content-Type"));
    EXPECT_FALSE(bare.body.has_value());
}

TEST(APIClientRequest, ReadsTheTokenOnlyForAuthenticatedRequests) {
    APIClient broken(QUrl("https://h.example/"), std::make_shared<FailingTokenStore>(), testUserAgent);
    // The store would throw if it were read, so passing shows that an unauthenticated request
    // never touches it.
    EXPECT_NO_THROW(broken.request("GET", "/x", {}, std::nullopt, "application/json", {}, false));
    try {
        // The short form authenticates by default, and the store's error must come through
        // unchanged.
        broken.request("GET", "/x");
        ADD_FAILURE() << "the store's failure was not passed on";
    } catch (const DriveError &error) {
        EXPECT_EQ(localText(error), QStringLiteral("store broken"));
    }

    // A missing token and an empty one count the same: both end as unauthenticated instead of
    // sending an empty "Bearer".
    for (std::optional<QString> token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        APIClient client(QUrl("https://h.example/"), std::make_shared<MemoryTokenStore>(token),
                         testUserAgent);
        try {
            client.request("GET", "/x");
            ADD_FAILURE() << "a request without token was built";
        } catch (const DriveError &error) {
            EXPECT_EQ(error.kind(), DriveError::Kind::unauthenticated);
        }
    }
}

// The body decides more than the status. A 401 means unauthenticated only when its error says so;
// "expired" stays a server error. 502, 503 and 504 count as offline unless the body names an
// error, as "maintenance" does.
TEST(APIClientCheck, TurnsEveryStatusOutside2xxIntoADriveError) {
    struct Case {
        int status;
        QByteArray body;
        DriveError expected;
    };
    const JSONValue one = JSONValue::fromNumber(1);
    // An "error" that is not a string counts as absent. For {"error":5,"message":"m","x":1} with
    // status 400 the code becomes http_400, the message is ignored too, and x is still kept among
    // the details. Without a named error 404 gives not_found, other statuses http_ and the number.
    const Case cases[] = {
        {404, "", DriveError::server(404, "not_found", "HTTP 404")},
        {418, "<html>teapot</html>", DriveError::server(418, "http_418", "HTTP 418")},
        {401, R"({"error":"unauthenticated","message":"x","more":1})", DriveError::unauthenticated()},
        {401, R"({"error":"expired"})", DriveError::server(401, "expired", "HTTP 401")},
        {500, R"({"error":"boom","message":"Kaput","detail":1})",
         DriveError::server(500, "boom", "Kaput", {{"detail", one}})},
        {400, R"({"error":5,"message":"m","x":1})",
         DriveError::server(400, "http_400", "HTTP 400", {{"x", one}})},
        {503, "", DriveError::offline("passerelle 503")},
        {502, R"({"message":"down"})", DriveError::offline("passerelle 502")},
        {504, R"({"error":5})", DriveError::offline("passerelle 504")},
        {503, R"({"error":"maintenance"})", DriveError::server(503, "maintenance", "HTTP 503")},
        {409, R"({"error":"name_conflict","message":"taken"})",
         DriveError::server(409, "name_conflict", "taken")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        HTTPResponse response;
        response.statusCode = c.status;
        try {
            APIClient::check(c.body, response);
            ADD_FAILURE() << "accepted";
        } catch (const DriveError &error) {
            // Compares whole errors, including the extra fields, not just kind and status.
            EXPECT_EQ(error, c.expected) << error.code().toStdString() << " " << error.detail().toStdString();
        }
    }
    for (int status : {200, 204, 299}) {
        HTTPResponse response;
        response.statusCode = status;
        // On success check() returns the body as it came, even for 204, and does not try to parse
        // it.
        EXPECT_EQ(APIClient::check("body", response), "body");
    }
    try {
        // A response that never got a status is an invalid response, not a server error with some
        // number.
        APIClient::check("body", HTTPResponse());
        ADD_FAILURE() << "an answer without HTTP status was accepted";
    } catch (const DriveError &error) {
        EXPECT_EQ(error, DriveError::invalidResponse("pas de réponse HTTP"));
    }
}

TEST(APIClientDecode, CutsTheDescriptionToTwoHundredCharacters) {
    // A decomposed "é" is one character of two code units.
    const QString longType = QStringLiteral("e\u0301").repeated(300);
    const QByteArray body = R"({"id":"a","type":")" + longType.toUtf8() + R"(","name":"n"})";
    try {
        APIClient::decode<DriveItem>(body);
        ADD_FAILURE() << "decoded";
    } catch (const DriveError &error) {
        ASSERT_EQ(error.kind(), DriveError::Kind::invalidResponse);
        // The finder starts at 0 and each call moves to the end of one character, returning -1
        // after the last. The number of successful calls is therefore the number of characters.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, error.detail());
        int characters = 0;
        while (finder.toNextBoundary() >= 0)
            ++characters;
        EXPECT_EQ(characters, 200);
        EXPECT_TRUE(error.detail().startsWith(QStringLiteral("DriveItem: type: unknown value")));
    }
    try {
        // The refused value has to appear in the description, so that a log shows which date was
        // wrong.
        APIClient::decode<std::vector<DeviceSession>>(R"([{"id":"s","createdAt":"2024-05-01 12:34:56"}])");
        ADD_FAILURE() << "decoded";
    } catch (const DriveError &error) {
        EXPECT_TRUE(error.detail().contains(QStringLiteral("date: 2024-05-01 12:34:56")))
            << error.detail().toStdString();
    }
}

// ---- Against the scripted server ----

TEST_F(ScriptedClientTest, SendsExactlyWhatItBuilt) {
    // The reply is registered under the escaped path and without the query. If a%2Fb were decoded
    // on the way, the request would arrive under another path.
    reply("POST", "/api/v1/files/a%2Fb/versions/v%2B1/restore", 200, R"({"ok":true})");
    const HTTPRequest request = client->request(
        "POST", "/files/" + APIClient::segment("a/b") + "/versions/" + APIClient::segment("v+1") + "/restore",
        {{"z", "1"}, {"a", "x+y"}}, QByteArray(R"({"k":"é"})"));
    const APIClient::Answer answer = blockOn(client->data(request));
    EXPECT_EQ(answer.body, R"({"ok":true})");
    EXPECT_EQ(answer.response.statusCode, 200);
    EXPECT_EQ(answer.response.header("content-type"), "application/json");

    const RecordedRequest recorded = onlyRequest();
    // Sorting and escaping must reach the wire untouched: the parameters z=1, a=x+y arrive as
    // a=x%2By&z=1.
    EXPECT_EQ(recorded.requestLine, "POST /api/v1/files/a%2Fb/versions/v%2B1/restore?a=x%2By&z=1 HTTP/1.1");
    EXPECT_EQ(clientHeaders(recorded),
              QByteArrayList({"User-Agent: " + testUserAgent.toLatin1(), "Accept: application/json",
                              "X-NBO-Client: " + testClientHeader.toLatin1(), "X-NBO-CSRF: 1",
                              "Authorization: Bearer tok-1", "Content-Type: application/json"}));
    EXPECT_EQ(recorded.body, R"({"k":"é"})");
}

// The same rule as for the built request, checked on the wire: the header must arrive with an
// empty value, not disappear while being sent.
TEST_F(ScriptedClientTest, AnEmptyClientHeaderIsSentEmpty) {
    APIClient emptyHeader(server.baseUrl(), tokens, testUserAgent, std::nullopt, QString());
    reply("GET", "/api/v1/x", 200, "{}");
    blockOn(emptyHeader.data(emptyHeader.request("GET", "/x")));
    EXPECT_EQ(clientHeaders(onlyRequest()),
              QByteArrayList({"User-Agent: " + testUserAgent.toLatin1(), "Accept: application/json",
                              "X-NBO-Client: ", "X-NBO-CSRF: 1", "Authorization: Bearer tok-1"}));
}

TEST_F(ScriptedClientTest, AnEmptyTokenFailsBeforeAnythingIsSent) {
    // The client reads this same store for each authenticated request, so the change takes effect
    // at the next call.
    tokens->writeToken(QString());
    EXPECT_EQ(failureOf(client->authState()).kind(), DriveError::Kind::unauthenticated);
    tokens->deleteToken();
    EXPECT_EQ(failureOf(client->authState()).kind(), DriveError::Kind::unauthenticated);
    // The error alone would not show this: a refusal by the server could look the same to the
    // caller.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ScriptedClientTest, AcknowledgementMustBeAJsonObject) {
    // The empty body is not JSON at all; the other two are valid JSON but not objects. An object
    // without any fields is enough, as the last call shows.
    for (const char *body : {"", "[]", "null"}) {
        reply("POST", "/api/v1/auth/logout", 200, body);
        EXPECT_EQ(failureOf(client->logout()).kind(), DriveError::Kind::invalidResponse) << body;
    }
    reply("POST", "/api/v1/auth/logout", 200, "{}");
    EXPECT_NO_THROW(blockOn(client->logout()));
}

TEST_F(ScriptedClientTest, TransportFailuresAreOffline) {
    // A body cut off after its status line and part of its bytes.
    ScriptedReply cut = ScriptedReply::json(200, QByteArray(4000, 'x'));
    // 4000 bytes are promised and 100 are sent. The good status must not make this a success.
    cut.dropAfterBodyBytes = 100;
    server.enqueue("POST", "/api/v1/cut", cut);
    const DriveError cutError =
        failureOf(client->data(client->request("POST", "/cut", {}, QByteArray("{}"))));
    EXPECT_EQ(cutError.kind(), DriveError::Kind::offline);

    // Nobody listening.
    const HTTPRequest refused = client->request("POST", "/x", {}, QByteArray("{}"));
    server.stop();
    EXPECT_EQ(failureOf(client->data(refused)).kind(), DriveError::Kind::offline);
}

// What Qt's reply hands over when the connection ends halfway through a body
// without an error: the head's length tells the cut.
TEST(NetworkSessionCut, ABodyShorterThanItsAnnouncedLengthIsCutShort) {
    // A null length leaves the header out, which differs from a header whose value cannot be read.
    const auto head = [](int status, const char *length) {
        HTTPResponse response;
        response.statusCode = status;
        if (length) response.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray(length)));
        return response;
    };
    struct Case {
        const char *name;
        QByteArray method;
        HTTPResponse response;
        QByteArray body;
        bool cut;
    };
    // In "half" 10 bytes are announced and 6 arrive. Error statuses are checked like any other, as
    // the 500 shows. Answers to HEAD and those with 204 or 304 carry no body, so their length says
    // nothing about a cut; a missing or unreadable length gives nothing to compare with.
    const std::vector<Case> cases{
        {"whole", "GET", head(200, "5"), "hello", false},
        {"half", "POST", head(200, "10"), "{\"id\":", true},
        {"empty where bytes were announced", "GET", head(500, "3"), "", true},
        {"no length announced", "GET", head(200, nullptr), "{", false},
        {"a length that is not a number", "GET", head(200, "x"), "", false},
        {"HEAD announces the resource's length", "HEAD", head(200, "4096"), "", false},
        {"204", "DELETE", head(204, "12"), "", false},
        {"304", "GET", head(304, "12"), "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NetworkSession::isCutShort(c.method, c.response, c.body), c.cut) << c.name;
}

TEST_F(ScriptedClientTest, CancellingARunningRequestEndsItAsCancelled) {
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("GET", "/api/v1/auth/state", slow);
    CancellationToken token;
    auto outcome = std::make_shared<Outcome<AuthState>>();
    auto running = capture(client->authState(token), outcome);
    // The request must have reached the server first, or the test would only show that a request
    // not yet sent can be cancelled.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(driveErrorOf(*outcome).kind(), DriveError::Kind::cancelled);
    // Still one request: cancelling must not lead to another attempt.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ScriptedClientTest, TheWholeTransferTimesOutOnTheProgramsClock) {
    // Put in place before the request starts, so that the request's time-out waits on this clock
    // and not on real time.
    ManualTime time;
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("POST", "/api/v1/auth/logout", slow);
    auto outcome = std::make_shared<Outcome<bool>>();
    auto running = capture(loggedOut(client.get()), outcome);
    // Advancing before the time-out is waiting would lose those seconds.
    ASSERT_TRUE(time->waitForSleepers(1, 20000));
    // The client's default limit is 3600 seconds: at 3599 the call must still be running, and one
    // second more ends it as offline.
    time->advance(3599);
    EXPECT_FALSE(outcome->done);
    time->advance(1);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(driveErrorOf(*outcome).kind(), DriveError::Kind::offline);
}
