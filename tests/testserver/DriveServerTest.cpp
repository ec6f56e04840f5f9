/*
 * Checks the test drive server from the client side: routing, the token, CSRF and JSON checks,
 * streamed bodies, injected faults, and starting and stopping. The fixture adds two note routes
 * and starts a server before each of its tests, which then send requests with fetch() and compare
 * status and JSON. Some tests add routes or a fault plan while the server is already running. The
 * token and lifetime tests need no requests, so they build servers of their own.
 */
#include "testserver/DriveServer.h"
#include "tests/testserver/HttpFetch.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using nubo::test::fetch;
using nubo::test::Fetched;
using nubo::testserver::Call;
using nubo::testserver::DriveServer;

namespace {

// A drive with two routes that use the checks the way the core family does.
class DriveServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("POST", "/api/v1/notes", [](Call &call) {
            // The order decides the answer when several things are wrong: a request with neither
            // token nor CSRF header fails on the token, so it gets 401 and not 403. After a failed
            // check the handler returns without sending an answer of its own.
            if (!call.requireToken() || !call.requireCsrf() || !call.requireJsonObject()) return;
            call.send(201, {{"account", call.accountId}, {"title", call.json.value("title")}});
        });
        server.route("GET", "/api/v1/notes/{id}/text", [](Call &call) {
            if (!call.requireToken() || !call.requireCsrf()) return;
            call.send(200, {{"id", call.param("id")}, {"q", call.query("q")}});
        });
        server.start();
    }

    // The defaults make a request that passes the checks, so a test switches off just the part it
    // is about.
    QNetworkRequest request(const QByteArray &encodedPath, bool token = true, bool csrf = true) const {
        // The escapes must survive until the server sees them: %2F stays %2F here. The path starts
        // with a slash, so it replaces the whole path of the base URL.
        QNetworkRequest req(server.baseUrl().resolved(QUrl::fromEncoded(encodedPath, QUrl::StrictMode)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (token) req.setRawHeader("Authorization", "Bearer " + server.devToken().toUtf8());
        if (csrf) req.setRawHeader("X-NBO-CSRF", "1");
        return req;
    }

    // A body that is not a JSON object gives an empty object, so the comparisons on it fail
    // instead of crashing.
    static QJsonObject json(const Fetched &answer) { return QJsonDocument::fromJson(answer.body).object(); }

    // Declared before the manager, hence destroyed after it: the client side is gone before the
    // server is.
    DriveServer server{QStringLiteral("test-token")};
    QNetworkAccessManager manager;
};

TEST_F(DriveServerTest, AnswersHealthWithoutToken) {
    const Fetched answer = fetch(manager, request("/api/v1/health", false, false));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
}

TEST_F(DriveServerTest, RefusesWhatAStrictServerRefuses) {
    QNetworkRequest wrongToken = request("/api/v1/notes");
    // Replaces the valid header that request() has set; it does not add a second one.
    wrongToken.setRawHeader("Authorization", "Bearer nope");
    QNetworkRequest wrongScheme = request("/api/v1/notes");
    wrongScheme.setRawHeader("Authorization", "test-token");
    const struct {
        const char *name;
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        int status;
        QString error;
    } cases[] = {
        {"no token", request("/api/v1/notes", false), "POST", R"({"title":"t"})", 401, "unauthenticated"},
        {"unknown token", wrongToken, "POST", R"({"title":"t"})", 401, "unauthenticated"},
        {"token without scheme", wrongScheme, "POST", R"({"title":"t"})", 401, "unauthenticated"},
        {"no csrf header", request("/api/v1/notes", true, false), "POST", R"({"title":"t"})", 403, "csrf"},
        {"array body", request("/api/v1/notes"), "POST", "[1]", 400, "bad_request"},
        {"malformed body", request("/api/v1/notes"), "POST", R"({"title":)", 400, "bad_request"},
        {"empty body", request("/api/v1/notes"), "POST", "", 400, "bad_request"},
        {"wrong method", request("/api/v1/notes"), "PUT", "{}", 405, "method_not_allowed"},
        {"unknown path", request("/api/v1/nothing"), "GET", "", 404, "not_found"},
        {"empty parameter", request("/api/v1/notes//text"), "GET", "", 404, "not_found"},
    };
    // Each row breaks one thing in a request that is otherwise in order. PUT on a known path gives
    // 405 while an unknown path gives 404, and "/notes//text" is a 404 because {id} does not match
    // an empty segment.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched answer = fetch(manager, c.request, c.method, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(json(answer).value("error").toString(), c.error);
        // The wording of the message is left free, but there must be one.
        EXPECT_FALSE(json(answer).value("message").toString().isEmpty());
    }
}

TEST_F(DriveServerTest, AcceptsAWellFormedRequest) {
    const Fetched answer = fetch(manager, request("/api/v1/notes"), "POST", R"({"title":"été"})");
    EXPECT_EQ(answer.status, 201);
    // Compares the whole object, so an extra field would fail too. The accented title also checks
    // that UTF-8 passes through both ways.
    EXPECT_EQ(json(answer), QJsonObject({{"account", server.devAccountId()}, {"title", "été"}}));
}

TEST_F(DriveServerTest, KeepsAnEncodedSlashInsideItsSegment) {
    // Sent without the CSRF header, which a GET does not need.
    const Fetched answer = fetch(manager, request("/api/v1/notes/a%2Fb%20c/text?q=x%2By", true, false));
    EXPECT_EQ(answer.status, 200);
    // The path is split into segments before it is decoded: "a%2Fb%20c" is one segment and becomes
    // "a/b c". In the query, %2B becomes a plus sign and not a space.
    EXPECT_EQ(json(answer), QJsonObject({{"id", "a/b c"}, {"q", "x+y"}}));
    // Unencoded, the same characters make two segments and match no route.
    EXPECT_EQ(fetch(manager, request("/api/v1/notes/a/b/text")).status, 404);
}

TEST_F(DriveServerTest, AcceptsAnIssuedToken) {
    QString token;
    {
        // The lock covers just the issuing of the token. The block ends before fetch(), so this
        // thread does not hold the mutex while it waits for the server's answer.
        std::lock_guard lock(server.state().mutex);
        token = server.state().issueToken(QStringLiteral("acct-other"));
    }
    QNetworkRequest req = request("/api/v1/notes");
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const Fetched answer = fetch(manager, req, "POST", "{}");
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(json(answer).value("account").toString(), "acct-other");
}

// A route may take its body as a stream, in pieces, without the server holding
// it whole; a body that nobody reads (the route does not want it, or a fault
// answers first) is still consumed, so that the connection's next request is
// read from its own start.
TEST_F(DriveServerTest, StreamsBodiesAndSkipsTheUnreadOnes) {
    const auto streamed = [](Call &call) {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        qint64 length = 0;
        // The digest and the length grow piece by piece, so the handler never needs the whole body
        // in memory. The return value says whether the body came in full, and the answer passes it
        // on to the test.
        const bool whole = call.receiveBody([&](const char *data, size_t size) {
            digest.addData(QByteArrayView(data, qsizetype(size)));
            length += qint64(size);
        });
        call.send(
            200,
            {{"whole", whole}, {"length", length}, {"sha256", QString::fromLatin1(digest.result().toHex())}});
    };
    server.route("PUT", "/api/v1/blobs", streamed, DriveServer::Family::any, DriveServer::Body::stream);
    server.route(
        "PUT", "/api/v1/ignored", [](Call &call) { call.send(201, {}); }, DriveServer::Family::any,
        DriveServer::Body::stream);
    // 3 MiB and 11 bytes, 3145739 in all, so the body does not end on a round buffer size. The
    // pattern repeats every 241 bytes, which divides no power of two: a lost, repeated or swapped
    // piece of such a size would change the digest.
    QByteArray body(3 * 1024 * 1024 + 11, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i % 241);
    // Hashed here in one go, independently of the pieces that the route sees.
    const QJsonObject expected{
        {"whole", true},
        {"length", body.size()},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())}};
    const auto blobs = [&] {
        const Fetched answer = fetch(manager, request("/api/v1/blobs"), "PUT", body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(json(answer), expected);
    };

    // The order matters. Each upload that nobody reads sits between two streamed ones, and the
    // manager can reuse its connection. Bytes left over from the ignored body would then be taken
    // for the start of the next request, and the next blobs() would fail.
    blobs();
    EXPECT_EQ(fetch(manager, request("/api/v1/ignored"), "PUT", body).status, 201);
    blobs();
    // Replaces the answer for one path only. A default Fault leaves the request alone, which is
    // why blobs() still expects its 200 afterwards.
    server.setFaultPlan([](const httplib::Request &request) {
        using Fault = DriveServer::Fault;
        return request.path == "/api/v1/ignored" ? Fault{Fault::Kind::status, 503, {{"error", "busy"}}}
                                                 : Fault{};
    });
    EXPECT_EQ(fetch(manager, request("/api/v1/ignored"), "PUT", body).status, 503);
    blobs();
    // A small body comes in one piece.
    const Fetched small = fetch(manager, request("/api/v1/blobs"), "PUT", "abc");
    EXPECT_EQ(json(small).value("length").toInteger(), 3);
}

TEST(DriveServerToken, GeneratesADevTokenWhenNoneIsGiven) {
    // Neither server is started: the token exists from construction on.
    const DriveServer first;
    const DriveServer second;
    EXPECT_GE(first.devToken().size(), 40);
    EXPECT_NE(first.devToken(), second.devToken());
}

TEST(DriveServerLifetime, StopsRightAfterStartWithoutHanging) {
    // stop() may come before the serving thread has begun to listen; it must
    // still end that thread instead of leaving it blocked in accept().
    for (int i = 0; i < 200; ++i) {
        // A fresh server each turn gives the race between the two calls 200 chances. A failure
        // shows as a test that never ends, not as a failed expectation.
        DriveServer server;
        server.start();
        server.stop();
    }
}

} // namespace

// A second server on a port that one already listens on fails to start,
// rather than sharing the port and answering a part of its connections.
TEST_F(DriveServerTest, ASecondServerOnABusyPortFailsToStart) {
    DriveServer second;
    EXPECT_THROW(second.start(quint16(server.baseUrl().port())), std::runtime_error);
    // The failed start must leave the first server untouched and answering.
    EXPECT_EQ(fetch(manager, request("/api/v1/health", false), "GET").status, 200);
}
