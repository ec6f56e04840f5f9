/*
 * Checks the scripted HTTP server: what it records of a request, which queued reply it picks, and
 * how the answer travels on the wire. Tests queue replies on the running server, send requests,
 * and then look at the answers, the recorded requests or the number of connections. Requests go
 * through Qt with fetch(), or through rawExchange() where the exact bytes or several requests in
 * one write matter. A request without a matching reply gets a default 404, which several tests
 * rely on.
 */
#include "testserver/ScriptedServer.h"
#include "tests/testserver/HttpFetch.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using nubo::test::fetch;
using nubo::test::Fetched;
using nubo::testserver::BodyChunk;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

class ScriptedServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    QNetworkRequest request(const QByteArray &encodedPath) const {
        return QNetworkRequest(server.baseUrl().resolved(QUrl::fromEncoded(encodedPath, QUrl::StrictMode)));
    }

    // Outlives the manager below, since members are destroyed in reverse order.
    ScriptedServer server;
    QNetworkAccessManager manager;
};

// Writes `wire` on a fresh connection and reads until the server closes it.
QByteArray rawExchange(quint16 port, const QByteArray &wire) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    QByteArray answer;
    // If the connection fails or not all of the bytes are sent, the answer stays empty and the
    // caller's checks on it fail.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::send(fd, wire.constData(), wire.size(), 0) == wire.size()) {
        // Limits each recv() to five seconds. If the server keeps the connection open, the loop
        // ends with what has arrived instead of hanging, so the last request in "wire" should ask
        // for "Connection: close" to avoid that wait.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

TEST_F(ScriptedServerTest, RecordsTheRequestAsSent) {
    // The method is matched and recorded in the case it was sent in, and the route is written with
    // its escape: "a%2Fb" is not "a/b" here.
    server.enqueue("delete", "/api/v1/files/a%2Fb", ScriptedReply::json(200, R"({"done":true})"));
    QNetworkRequest req = request("/api/v1/files/a%2Fb?z=1&a=%2B");
    req.setRawHeader("X-Zeta", "last-set-first");
    req.setRawHeader("x-lower", "kept");
    req.setRawHeader("X-NBO-CSRF", "1");
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");

    const Fetched answer = fetch(manager, req, "delete", R"({"id":"a/b"})");

    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"done":true})");
    ASSERT_EQ(server.requests().size(), 1);
    const auto recorded = server.requests().first();
    EXPECT_EQ(recorded.requestLine, "delete /api/v1/files/a%2Fb?z=1&a=%2B HTTP/1.1");
    EXPECT_EQ(recorded.method, "delete");
    EXPECT_EQ(recorded.target, "/api/v1/files/a%2Fb?z=1&a=%2B");
    // path() drops the query but keeps the escapes.
    EXPECT_EQ(recorded.path(), "/api/v1/files/a%2Fb");
    EXPECT_EQ(recorded.body, R"({"id":"a/b"})");
    // The body {"id":"a/b"} is 12 bytes long.
    EXPECT_EQ(recorded.header("content-length"), "12");

    // Qt adds headers of its own, so only the X- ones are compared. Their order and the case of
    // their names must be as they were set.
    QByteArrayList ours;
    for (const auto &[name, value] : recorded.headers) {
        if (name.startsWith("X-") || name.startsWith("x-")) ours.append(name + ": " + value);
    }
    EXPECT_EQ(ours, QByteArrayList({"X-Zeta: last-set-first", "x-lower: kept", "X-NBO-CSRF: 1"}));
}

TEST_F(ScriptedServerTest, ReadsChunkedBodiesAndClosesWhenAsked) {
    server.enqueue("POST", "/upload", ScriptedReply::json(201, "{}"));
    server.enqueue("GET", "/last", ScriptedReply::json(200, "[]"));
    // Both requests go out in one write. The body is 5 bytes, "hello", and 6 bytes, " world"; the
    // chunk extension and the trailer are not part of it. The server has to read past the trailer
    // and its blank line, or it would misread the start of the GET.
    const QByteArray answer = rawExchange(server.port(), "POST /upload HTTP/1.1\r\n"
                                                         "Host: x\r\n"
                                                         "transfer-encoding: chunked\r\n\r\n"
                                                         "5;name=value\r\nhello\r\n"
                                                         "6\r\n world\r\n"
                                                         "0\r\nTrailer: t\r\n\r\n"
                                                         "GET /last HTTP/1.1\r\nConnection: close\r\n\r\n");

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].body, "hello world");
    // Index 1 because Host was sent first; the name keeps its lower case.
    EXPECT_EQ(server.requests()[0].headers.at(1),
              qMakePair(QByteArray("transfer-encoding"), QByteArray("chunked")));
    // The second request was read from the same connection, not from a new one.
    EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201 Created\r\n")) << answer.constData();
    const qsizetype second = answer.indexOf("HTTP/1.1 200 OK\r\n");
    ASSERT_GT(second, 0) << answer.constData();
    EXPECT_TRUE(answer.mid(second).contains("Connection: close\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\n[]")); // and then the server closed the connection
}

TEST_F(ScriptedServerTest, AnswersHeadWithoutABody) {
    // The answer to a HEAD has no body, whatever its length says: bytes sent
    // after its head would be read as the start of the next answer.
    server.enqueue("HEAD", "/file", ScriptedReply::json(200, R"({"size":3})"));
    // The first HEAD has a scripted reply, the second gets the default 404, and the final GET
    // shows what that 404 looks like with its body.
    const QByteArray answer = rawExchange(server.port(), "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n"
                                                         "HEAD /none HTTP/1.1\r\nHost: x\r\n\r\n"
                                                         "GET /none HTTP/1.1\r\nConnection: close\r\n\r\n");
    const qsizetype firstEnd = answer.indexOf("\r\n\r\n");
    ASSERT_GT(firstEnd, 0) << answer.constData();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    // The length is that of the body a GET would get: {"size":3} is 10 bytes.
    EXPECT_TRUE(answer.left(firstEnd).contains("Content-Length: 10")) << answer.constData();
    // Skips the 4 bytes of the blank line. With no body sent, the next status line follows at
    // once.
    const QByteArray rest = answer.mid(firstEnd + 4);
    EXPECT_TRUE(rest.startsWith("HTTP/1.1 404 Not Found\r\n")) << answer.constData();
    const qsizetype secondEnd = rest.indexOf("\r\n\r\n");
    ASSERT_GT(secondEnd, 0) << answer.constData();
    EXPECT_TRUE(rest.mid(secondEnd + 4).startsWith("HTTP/1.1 404 Not Found\r\n")) << answer.constData();
    const QByteArray notFound = R"({"error":"not_found","message":"no scripted reply"})";
    EXPECT_TRUE(answer.endsWith("\r\n\r\n" + notFound)) << answer.constData();
}

TEST_F(ScriptedServerTest, WaitForRequestsWakesWhenOneArrives) {
    // No request has come yet, so the wait runs out after 20 ms and returns false.
    EXPECT_FALSE(server.waitForRequests(1, 20));
    // rawExchange() blocks, so it needs a thread of its own. The port is copied into the lambda,
    // and the thread does not touch the server object.
    std::thread client(
        [port = server.port()] { rawExchange(port, "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"); });
    // Must not become an ASSERT: returning before join() would destroy a running thread, which
    // ends the whole program.
    EXPECT_TRUE(server.waitForRequests(1, 5000));
    client.join();
    EXPECT_EQ(server.requests().first().target, "/x");
}

TEST_F(ScriptedServerTest, ServesSeveralRequestsOnOneKeepAliveConnection) {
    // The last argument lets this one reply serve three requests.
    server.enqueue("GET", "/ping", ScriptedReply::json(200, R"({"pong":1})"), 3);
    for (int i = 0; i < 3; ++i) {
        const Fetched answer = fetch(manager, request("/ping"));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"pong":1})");
    }
    EXPECT_EQ(server.connectionCount(), 1);
    // The queue for the route is used up: the fourth answer is the default 404.
    const Fetched fourth = fetch(manager, request("/ping"));
    EXPECT_EQ(fourth.status, 404);
    EXPECT_EQ(fourth.body, R"({"error":"not_found","message":"no scripted reply"})");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(ScriptedServerTest, PicksExactRouteThenLongestPrefix) {
    // With -1 a reply is not used up: the "exact" one answers two of the cases below.
    server.enqueue("*", "/api/*", ScriptedReply::json(200, "short"), -1);
    server.enqueue("GET", "/api/v1/*", ScriptedReply::json(200, "long"), -1);
    server.enqueue("GET", "/api/v1/exact", ScriptedReply::json(200, "exact"), -1);
    const struct {
        QByteArray method;
        QByteArray path;
        QByteArray body;
    } cases[] = {
        {"GET", "/api/v1/exact", "exact"}, {"GET", "/api/v1/exact?q=1", "exact"},
        {"GET", "/api/v1/other", "long"},  {"POST", "/api/v1/other", "short"},
        {"GET", "/api/v2", "short"},
    };
    // An exact path wins over a prefix, and the query plays no part in the match. POST
    // /api/v1/other falls back to "short", since the longer prefix is for GET only.
    for (const auto &c : cases) {
        const Fetched answer = fetch(manager, request(c.path), c.method);
        EXPECT_EQ(answer.body, c.body) << c.method.constData() << ' ' << c.path.constData();
    }
    EXPECT_EQ(fetch(manager, request("/other")).status, 404);
}

TEST_F(ScriptedServerTest, StreamsTheBodyInTimedPieces) {
    // The same pieces are sent in both framings, once as HTTP chunks and once as a body that ends
    // when the connection closes. The client must put together the same body from either.
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "closed at the end");
        ScriptedReply reply;
        reply.header("Content-Type", "text/event-stream");
        reply.body = "event: hello\ndata: {}\n\n";
        // The last piece is held long enough that even a stalled client reads
        // what came before it first.
        reply.chunks = {{200, "event: change\ndata: 1\n\n"}, {3000, "event: change\ndata: 2\n\n"}};
        reply.chunkedEncoding = chunked;
        server.enqueue("GET", "/events", reply);

        const Fetched answer = fetch(manager, request("/events"));

        EXPECT_EQ(answer.error, QNetworkReply::NoError);
        EXPECT_EQ(answer.body,
                  "event: hello\ndata: {}\n\nevent: change\ndata: 1\n\nevent: change\ndata: 2\n\n");
        // Two and not three: the client may read the first two pieces together, as they are only
        // 200 ms apart.
        EXPECT_GE(answer.arrivals.size(), 2); // in pieces
        // The delays add up, 200 + 3000 ms, because each one starts after the piece before it.
        EXPECT_GE(answer.elapsedMs, 3200);    // after both delays
    }
}

TEST_F(ScriptedServerTest, DelaysTheAnswer) {
    ScriptedReply reply = ScriptedReply::json(200, "{}");
    reply.delayMs = 300;
    server.enqueue("GET", "/slow", reply);
    const Fetched answer = fetch(manager, request("/slow"));
    EXPECT_EQ(answer.status, 200);
    // fetch() starts its clock before it sends, so the whole delay is counted.
    EXPECT_GE(answer.elapsedMs, 300);
}

TEST_F(ScriptedServerTest, DroppedConnectionMidBodyIsATransportError) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "with length");
        ScriptedReply reply;
        reply.body = QByteArray(1000, 'x');
        if (streamed) reply.chunks = {{50, QByteArray(1000, 'y')}};
        // Counted over the whole body. With a length, the cut comes 100 bytes into 1000; streamed,
        // it comes after the first 1000 and 100 bytes into the second piece.
        reply.dropAfterBodyBytes = streamed ? 1100 : 100;
        // Both turns use the same server, and the count below must cover this turn's request only.
        server.clearRequests();
        server.enqueue("POST", "/drop", reply);

        const Fetched answer = fetch(manager, request("/drop"), "POST", "payload");

        // The cut must reach the client as an error, not as a shorter but complete answer.
        EXPECT_NE(answer.error, QNetworkReply::NoError);
        EXPECT_LT(answer.body.size(), 2000);
        EXPECT_EQ(server.requests().size(), 1); // part of the answer arrived, so no retry
    }
}

} // namespace
