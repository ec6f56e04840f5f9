/*
 * Runs client calls against a scripted server and compares the recorded request with what the call
 * should have produced. The fixture starts the server with one catch-all reply, and its transport
 * builds a client from the token, header and failure settings it holds at that moment, so a test
 * changes those first. Tests that expect an early failure also check that the server recorded
 * nothing. Recordings add up, so a test clears them before it counts anew.
 */
#include "tests/nextapi/NextTestSupport.h"

#include <functional>

using namespace nubo;
using nubo::test::failureOf;
using nubo::test::TestTransport;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

struct Note {
    QString text;
    static constexpr const char *typeName = "Note";
    void encode(json::Writer &writer) const { writer.add(QStringLiteral("text"), text); }
};

// A body without JSON form.
struct Bad {
    // JSON has no NaN, so encoding this body fails before anything is sent.
    void encode(json::Writer &writer) const {
        writer.add(QStringLiteral("x"), std::numeric_limits<double>::quiet_NaN());
    }
};

class NextRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        // The -1 keeps this reply in force for any number of requests; the first table alone makes
        // eleven.
        server.enqueue("*", "*", ScriptedReply::json(200, R"({"ok":true})"), -1);
    }

    // Uses EXPECT because gtest's ASSERT macros return void and don't compile in a function with a
    // result. With nothing recorded it gives a blank request, so the caller's comparisons can
    // still run, where last() on an empty list would be undefined.
    RecordedRequest onlyRequest() {
        const QList<RecordedRequest> requests = server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? RecordedRequest() : requests.last();
    }

    ScriptedServer server;
    TestTransport transport;
};

using OK = NextClient::OK;

// Exactly what reaches the server for each kind of call.
TEST_F(NextRequestTest, RequestsReachTheServerAsBuilt) {
    // A send without a body value goes out as {}, except for DELETE. Method names are matched by
    // case, so delete gets the {} too.
    const struct {
        const char *name;
        std::function<void(const NextClient &)> call;
        QByteArray requestLine;
        QByteArray body;
        QByteArray contentType;   // empty: none sent
        QByteArray authorization; // empty: none sent
    } cases[] = {
        {"unauthenticated get", [](const NextClient &c) { blockOn(c.get<OK>("/ping", {}, false)); },
         "GET /api/v1/ping HTTP/1.1", "", "", ""},
        {"absent entries dropped, sorted, + as %2B",
         [](const NextClient &c) {
             // before is absent and dropped, and limit sorts ahead of q. The + must be escaped
             // because form decoders read a bare one as a space.
             blockOn(c.get<OK>("/search", {{"q", "a+b c"}, {"limit", "10"}, {"before", std::nullopt}}));
         },
         "GET /api/v1/search?limit=10&q=a%2Bb%20c HTTP/1.1", "", "", "Bearer tok-1"},
        {"delimiters in names and values stay escaped",
         [](const NextClient &c) {
             // The % of the value is itself escaped, so %25 travels as %2525 and decodes back to
             // %25. An empty value counts as present and gives A=, unlike an absent one.
             blockOn(c.get<OK>("/search", {{"a&b=c", "x=y&z#w%25+é"}, {"A", ""}}));
         },
         "GET /api/v1/search?A=&a%26b%3Dc=x%3Dy%26z%23w%2525%2B%C3%A9 HTTP/1.1", "", "", "Bearer tok-1"},
        {"all entries absent: no question mark",
         [](const NextClient &c) {
             blockOn(c.get<OK>("/recent", {{"before", std::nullopt}}));
         },
         "GET /api/v1/recent HTTP/1.1", "", "", "Bearer tok-1"},
        {"DELETE sends no body",
         [](const NextClient &c) { blockOn(c.send<OK>("DELETE", "/collections/c1")); },
         "DELETE /api/v1/collections/c1 HTTP/1.1", "", "", "Bearer tok-1"},
        {"POST sends {}", [](const NextClient &c) { blockOn(c.send<OK>("POST", "/index/rebuild")); },
         "POST /api/v1/index/rebuild HTTP/1.1", "{}", "application/json", "Bearer tok-1"},
        {"lower-case delete is another method",
         [](const NextClient &c) { blockOn(c.send<OK>("delete", "/x")); }, "delete /api/v1/x HTTP/1.1", "{}",
         "application/json", "Bearer tok-1"},
        {"a body value is encoded",
         [](const NextClient &c) { blockOn(c.send<OK>("PATCH", "/notes/n1", {}, Note{"é"})); },
         "PATCH /api/v1/notes/n1 HTTP/1.1", R"({"text":"é"})", "application/json", "Bearer tok-1"},
        {"identifiers stay one segment",
         [](const NextClient &c) {
             // segment() escapes the ?, / and %, and get() must not escape the result again, or
             // %2F would become %252F. The next row passes raw characters, which get() escapes
             // itself.
             blockOn(c.get<OK>("/files/" + NextClient::segment("a b?c/d%é") + "/text"));
         },
         "GET /api/v1/files/a%20b%3Fc%2Fd%25%C3%A9/text HTTP/1.1", "", "", "Bearer tok-1"},
        {"raw path characters are encoded", [](const NextClient &c) { blockOn(c.get<OK>("/files/a b?c")); },
         "GET /api/v1/files/a%20b%3Fc HTTP/1.1", "", "", "Bearer tok-1"},
        {"the empty identifier stays",
         [](const NextClient &c) { blockOn(c.get<OK>("/storage/folder/" + NextClient::segment(QString()))); },
         "GET /api/v1/storage/folder/ HTTP/1.1", "", "", "Bearer tok-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.call(transport.client(server.baseUrl()));
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.requestLine, c.requestLine);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("Content-Type"), c.contentType);
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("X-NBO-Client"), "macos/2.1 (14.5)");
        EXPECT_EQ(request.header("Cookie"), "");
    }
}

// A trailing slash makes no difference: /drive and /drive/ both give /drive/api/v1/meta, and an
// empty path acts like /.
TEST_F(NextRequestTest, JoinsTheBaseAddressOwnPathWithOneSlash) {
    for (const char *basePath : {"", "/", "/drive", "/drive/"}) {
        SCOPED_TRACE(basePath);
        server.clearRequests();
        QUrl base = server.baseUrl();
        base.setPath(QString::fromLatin1(basePath));
        blockOn(transport.client(base).get<OK>("/meta", {}, false));
        const QByteArray expected =
            QByteArray(basePath).startsWith("/drive") ? "/drive/api/v1/meta" : "/api/v1/meta";
        EXPECT_EQ(onlyRequest().target, expected);
    }
}

TEST_F(NextRequestTest, CallerHeadersReplaceTheBuilderOnesAndNoClientHeaderIsSentWithoutOne) {
    transport.clientHeader.reset();
    const NextClient client = transport.client(server.baseUrl());
    NextRequest request =
        blockOn(client.request("POST", "/upload", {}, QByteArray("raw"), "application/octet-stream",
                               {{"accept", "text/event-stream"}, {"X-Extra", "1"}}));
    blockOn(client.data(request));
    const RecordedRequest recorded = onlyRequest();
    EXPECT_EQ(recorded.header("Accept"), "text/event-stream");
    EXPECT_EQ(recorded.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(recorded.header("X-Extra"), "1");
    EXPECT_EQ(recorded.header("X-NBO-Client"), "");
    EXPECT_EQ(recorded.body, "raw");
    // A lookup by name could hide a default Accept left beside the caller's, so the fields are
    // counted, ignoring case because the caller wrote accept.
    int acceptFields = 0;
    for (const auto &[name, value] : recorded.headers)
        acceptFields += name.compare("Accept", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(acceptFields, 1);
    EXPECT_EQ(request.timeoutMs, 60'000);
}

TEST_F(NextRequestTest, NothingIsSentWithoutAUsableToken) {
    const struct {
        const char *name;
        std::optional<QString> token;
        bool failing;
    } cases[] = {{"absent", std::nullopt, false}, {"empty", QString(), false}, {"failing source", "t", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // client() copies the token and the failing flag into its token source, so both must be
        // set before it is called. The last row's token would do, so its failure comes from the
        // flag alone.
        transport.token = c.token;
        transport.failing = c.failing;
        const NextClient client = transport.client(server.baseUrl());
        if (c.failing) {
            // The token source's own error passes unchanged.
            EXPECT_THROW(blockOn(client.get<OK>("/account")), test::TokenStoreError);
        } else {
            EXPECT_EQ(failureOf(client.get<OK>("/account")), NextError::unauthenticated());
            EXPECT_EQ(failureOf(client.send<OK>("POST", "/x", {}, Note{"n"})), NextError::unauthenticated());
        }
    }
    EXPECT_EQ(server.requests().size(), 0);

    // An unauthenticated request never asks for the token.
    *transport.tokenCalls = 0;
    server.enqueue("GET", "/api/v1/meta",
                   ScriptedReply::json(200, R"({"api":1,"version":"1","features":[]})"));
    // The last row left the source failing, and the counter is shared with the new client, so a
    // request for the token would show both as an exception and as a count. The catch-all reply
    // lacks the fields meta() needs, hence the separate one above.
    blockOn(transport.client(server.baseUrl()).meta());
    EXPECT_EQ(transport.tokenCalls->load(), 0);
}

// Dot segments are removed when a URL is resolved, so /files/../text would quietly become /text.
// Escaping is no way out, since %2E means the same, so . and .. are refused both through segment()
// and raw. A base without scheme and host gives the same error.
TEST_F(NextRequestTest, PathsThatCannotFormAUsableUrlFailBeforeSending) {
    const NextError badUrl = NextError::invalidResponse(QStringLiteral("bad URL"));
    const NextClient client = transport.client(server.baseUrl());
    for (const QString &id : {QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_EQ(failureOf(client.get<OK>("/files/" + NextClient::segment(id) + "/text")), badUrl);
        EXPECT_EQ(failureOf(client.get<OK>("/files/" + id)), badUrl);
    }
    EXPECT_EQ(failureOf(transport.client(QUrl(QStringLiteral("relative/path"))).get<OK>("/meta")), badUrl);
    EXPECT_EQ(server.requests().size(), 0);
    // A dot inside a name is an ordinary character.
    blockOn(client.get<OK>("/files/" + NextClient::segment("..a.b")));
    EXPECT_EQ(onlyRequest().target, "/api/v1/files/..a.b");
}

TEST_F(NextRequestTest, EncodingFailurePassesUnchangedAndSendsNothing) {
    // The token is usable, so the throw comes from the body; it arrives as EncodingError, not
    // wrapped in a NextError.
    EXPECT_THROW(blockOn(transport.client(server.baseUrl()).send<OK>("POST", "/x", {}, Bad{})),
                 json::EncodingError);
    EXPECT_EQ(server.requests().size(), 0);
}

TEST(NextClientHeaderTest, JoinsPlatformVersionAndSystem) {
    EXPECT_EQ(BasicNextTransport::clientHeader("macos", "2.1", "14.5"), QStringLiteral("macos/2.1 (14.5)"));
}

} // namespace
