/*
 * Checks that whatever goes wrong in a call reaches the caller as a NextError of the right kind.
 * Most tests queue a reply on a scripted server, or break the connection, and use failureOf() to
 * take the error out of the failing call; the last two build errors directly and check the
 * wrapping and the derived texts. The kinds are told apart by what happened: a refusal by the
 * server, an answer that cannot be used, a connection that failed, or a cancellation by the
 * caller.
 */
#include "tests/nextapi/NextTestSupport.h"

#include <QDir>
#include <QFile>

using namespace nubo;
using nubo::test::failureOf;
using nubo::test::TestTransport;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

using OK = NextClient::OK;

// Replies are queued under "/api/v1", which the client puts before the paths the tests ask for.
class NextErrorTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    NextClient client() const { return transport.client(server.baseUrl()); }

    ScriptedServer server;
    TestTransport transport;
};

// A missing or non-string "error" gives the code "http_" and the status, as in "http_409", and a
// non-string message becomes empty. Other fields, such as "received", are kept with the error. The
// retry time counts only as a number: 12 is used, "12" is kept but gives none. A 401 ignores its
// body altogether.
TEST_F(NextErrorTest, AnswersOutside2xxBecomeErrorsBuiltFromTheBody) {
    const struct {
        const char *name;
        int status;
        QByteArray body;
        NextError expected;
        QString description;
        std::optional<double> retryAfter;
    } cases[] = {
        {"not found", 404, R"({"error":"not_found","message":"No such file"})",
         NextError::server(404, "not_found", "No such file"), "No such file", std::nullopt},
        {"HTML body", 500, "<html>oops</html>", NextError::server(500, "http_500", ""), "http_500",
         std::nullopt},
        {"rate limited with a number", 429, R"({"error":"rate_limited","retryAfterS":12})",
         NextError::server(429, "rate_limited", "", {{"retryAfterS", 12}}), "rate_limited", 12},
        {"rate limited with a string", 429, R"({"error":"rate_limited","retryAfterS":"12"})",
         NextError::server(429, "rate_limited", "", {{"retryAfterS", "12"}}), "rate_limited", std::nullopt},
        {"non-string error and message", 409, R"({"error":{},"message":5,"received":100})",
         NextError::server(409, "http_409", "", {{"received", 100}}), "http_409", std::nullopt},
        {"401 whatever its body", 401, R"({"error":"expired","message":"Session expired"})",
         NextError::unauthenticated(), "unauthenticated", std::nullopt},
        {"bare 503", 503, "", NextError::server(503, "http_503", ""), "http_503", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue("GET", "/api/v1/thing", ScriptedReply::json(c.status, c.body));
        const NextError error = failureOf(client().get<OK>("/thing"));
        EXPECT_EQ(error, c.expected);
        // The description is the message, or the code when the message is empty.
        EXPECT_EQ(error.errorDescription(), c.description);
        EXPECT_EQ(error.retryAfterSeconds(), c.retryAfter);
        EXPECT_EQ(error.isNotFound(), c.status == 404);
        EXPECT_EQ(error.isBusy(), c.status == 429 || c.status == 503);
    }
}

// A success status is not enough: the body must decode as the record asked for, and an empty 204
// does not.
TEST_F(NextErrorTest, DecodingFailuresNameTheRecord) {
    server.enqueue("POST", "/api/v1/empty", ScriptedReply::json(204, ""));
    const NextError empty = failureOf(client().send<OK>("POST", "/empty"));
    EXPECT_EQ(empty.kind(), NextError::Kind::invalidResponse);
    EXPECT_TRUE(empty.text().startsWith("OK: ")) << empty.text().toStdString();

    server.enqueue("GET", "/api/v1/list", ScriptedReply::json(200, R"([{"ok":true},{"ok":1}])"));
    const NextError list = failureOf(client().get<std::vector<OK>>("/list"));
    // The text leads to the bad spot from the outside in: the list, the element counted from 0,
    // the record, the field. The second element has the number 1 where a boolean belongs.
    EXPECT_EQ(list.text(), QStringLiteral("Array<OK>: [1]: OK: ok: expected a boolean"));

    server.enqueue("GET", "/api/v1/map", ScriptedReply::json(200, R"([])"));
    const NextError map = failureOf(client().get<QMap<QString, NextJSON>>("/map"));
    EXPECT_TRUE(map.text().startsWith("Dictionary<String, NextJSON>: ")) << map.text().toStdString();
}

TEST_F(NextErrorTest, TransportFailuresAreOffline) {
    // A body cut off mid-way carries status 200 but is no answer.
    ScriptedReply cut = ScriptedReply::json(200, R"({"ok":true,"padding":"xxxxxxxxxxxxxxxx"})");
    // Eight bytes leave {"ok":tr of the body. The lost connection decides the kind, so this is
    // offline and not an invalid response.
    cut.dropAfterBodyBytes = 8;
    server.enqueue("GET", "/api/v1/cut", cut);
    EXPECT_EQ(failureOf(client().get<OK>("/cut")).kind(), NextError::Kind::offline);

    // Qt reports its own transfer time-out as a cancellation; it is no cancellation of ours.
    ScriptedReply slow = ScriptedReply::json(200, R"({})");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("GET", "/api/v1/slow", slow);
    // The request is built first and sent by data(), which leaves room to shorten its time-out to
    // 200 ms in between.
    NextRequest request = blockOn(client().request("GET", "/slow"));
    request.timeoutMs = 200;
    const NextError timedOut = failureOf(client().data(request));
    EXPECT_EQ(timedOut.kind(), NextError::Kind::offline);
    EXPECT_FALSE(timedOut.text().isEmpty());

    // Started only to get an address that was just in use; it is read before stop(), after which
    // nothing listens there and the connection fails.
    ScriptedServer closed;
    closed.start();
    const QUrl unreachable = closed.baseUrl();
    closed.stop();
    EXPECT_EQ(failureOf(transport.client(unreachable).get<OK>("/meta", {}, false)).kind(),
              NextError::Kind::offline);
}

TEST_F(NextErrorTest, OnlyOurOwnCancellationIsACancellation) {
    ScriptedReply slow = ScriptedReply::json(200, R"({})");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("GET", "/api/v1/slow", slow);
    CancellationToken token;
    QCoro::Task<OK> call = client().get<OK>("/slow", {}, true, token);
    // Makes sure that the request has reached the server, so that the cancellation meets a running
    // call and not one still to be sent.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    token.cancel();
    EXPECT_EQ(failureOf(std::move(call)), NextError::cancelled());

    // The token stays cancelled, so a new call with it fails at once.
    EXPECT_EQ(failureOf(client().get<OK>("/slow", {}, true, token)), NextError::cancelled());
    EXPECT_EQ(server.requests().size(), 1); // nothing sent for an already cancelled call
}

// A base URL pointing to a folder makes the client read a local file, placed where the path of the
// call leads. Its content looks like proper metadata, so the refusal must come from the absent
// HTTP status and not from the body.
TEST_F(NextErrorTest, AnAnswerThatIsNotHttpIsInvalid) {
    test::TempDir dir;
    QDir().mkpath(dir.path() + "/api/v1");
    QFile file(dir.path() + "/api/v1/meta");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"api":1,"version":"1","features":[]})");
    file.close();
    const NextError error = failureOf(transport.client(QUrl::fromLocalFile(dir.path() + "/")).meta());
    EXPECT_EQ(error, NextError::invalidResponse(QStringLiteral("no HTTP response")));
}

// A NextError passes through unchanged and a CancelledError becomes a cancellation. Another
// standard exception keeps its text as an invalid response, and even a thrown int, which has no
// text, gets that kind.
TEST(NextErrorWrapTest, MapsEveryFailure) {
    const NextError server = NextError::server(418, "teapot", "short and stout");
    EXPECT_EQ(NextError::wrap(std::make_exception_ptr(server)), server);
    EXPECT_EQ(NextError::wrap(std::make_exception_ptr(CancelledError())), NextError::cancelled());
    EXPECT_EQ(NextError::wrap(std::make_exception_ptr(std::runtime_error("disk full"))),
              NextError::invalidResponse("disk full"));
    EXPECT_EQ(NextError::wrap(std::make_exception_ptr(42)).kind(), NextError::Kind::invalidResponse);
}

// An error without a message is described by its code, and what() gives the same text as UTF-8.
// Only errors of the server kind carry a status.
TEST(NextErrorWrapTest, DerivedMembersOfEachCase) {
    const struct {
        NextError error;
        QString code;
        QString description;
    } cases[] = {
        {NextError::offline("The network is down."), "offline", "The network is down."},
        {NextError::invalidResponse("bad URL"), "invalid_response", "bad URL"},
        {NextError::unauthenticated(), "unauthenticated", "unauthenticated"},
        {NextError::cancelled(), "cancelled", "cancelled"},
        {NextError::server(403, "forbidden", ""), "forbidden", "forbidden"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
        EXPECT_EQ(c.error.status().has_value(), c.error.kind() == NextError::Kind::server);
    }
    // Picks the 403 row by its position, so it must stay the fifth when rows are added.
    EXPECT_TRUE(cases[4].error.isForbidden());
}

} // namespace
