/*
 * Tests the event source over HTTP against a test server, first alone and then inside an
 * EventListener. readAll() turns a connection into its events plus the error that ended it, and
 * errorOf() unpacks that error as the expected type. The tests of the source cover which events
 * come through, how a connection ends and which token a request carries; those of the listener
 * cover what such an ending does to its channel. The server answers asynchronously, so the
 * listener tests wait for conditions instead of checking at once.
 */
#include "sync/NextEventSource.h"

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "nextapi/NextError.h"
#include "sync/APIClientTransport.h"
#include "sync/EventListener.h"
#include "tests/support/TestSupport.h"
#include "testserver/DriveServer.h"
#include "testserver/NextRoutes.h"
#include "testserver/ScriptedServer.h"

#include <gtest/gtest.h>

#include <vector>

namespace nubo::test {
namespace {

using testserver::StreamScript;
using testserver::StreamStep;

// The events of one connection and the error that ended it.
struct Connection {
    std::vector<RemoteEvent> events;
    std::exception_ptr error;
};

// `stream` is taken by value, so the coroutine frame owns the connection for as long as it is
// read. An end without an exception leaves `error` null, which errorOf() treats as a failure.
QCoro::Task<Connection> readAll(RemoteEventStream stream) {
    Connection connection;
    try {
        while (auto event = co_await stream.next())
            connection.events.push_back(*event);
    } catch (...) {
        connection.error = std::current_exception();
    }
    co_return connection;
}

// A null pointer skips the rethrow and reaches the failure at the bottom; another type derived
// from std::exception is named and rethrown. Either way the test fails here and does not go on
// with an invented value.
template <class E> E errorOf(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "the connection ended without an error";
    throw std::runtime_error("no error");
}

// Passing std::nullopt gives a client that has no token to send.
std::shared_ptr<APIClient> clientOf(const QUrl &base, std::optional<QString> token) {
    return std::make_shared<APIClient>(base, std::make_shared<MemoryTokenStore>(std::move(token)),
                                       QStringLiteral("NuboTests"));
}

class NextEventSourceTest : public ::testing::Test {
protected:
    // `routes` is built on `server`, so `server` must be declared first. The routes exist before
    // the server starts.
    NextEventSourceTest()
        : routes(server) {
        server.start();
    }

    testserver::DriveServer server;
    testserver::NextRoutes routes;
};

TEST_F(NextEventSourceTest, EventsPassInOrderAndACleanCloseBecomesALoss) {
    StreamScript script;
    script.steps = {
        StreamStep::event("hello", R"({"head":7})"),
        StreamStep::event("ping", R"({"head":8})"), // not a sync event
        StreamStep::comment(),
        StreamStep::event("change", R"({"head":9,"by":"web"})"),
        StreamStep::event("notify", R"({"kind":"shares"})"),
        StreamStep::end(),
    };
    routes.scriptSyncEvents(script);
    NextEventSource source(clientOf(server.baseUrl(), server.devToken()), 60);

    // Five steps come before the end and three of them give events: the ping's head 8 and the
    // comment leave no trace.
    const Connection connection = blockOn(readAll(source.connect()));
    EXPECT_EQ(connection.events, (std::vector<RemoteEvent>{RemoteEvent::hello(7), RemoteEvent::change(9),
                                                           RemoteEvent::notify(QStringLiteral("shares"))}));
    // The server closes without any error of its own. The source turns that into `offline`, so a
    // reader can tell a lost stream from one that is simply finished.
    const auto error = errorOf<DriveError>(connection.error);
    EXPECT_EQ(error.kind(), DriveError::Kind::offline);
    EXPECT_EQ(error.detail(), QStringLiteral("event stream closed"));
}

TEST_F(NextEventSourceTest, ServerErrorsPassUnchanged) {
    StreamScript script;
    script.status = 503;
    script.errorBody = R"({"error":"busy","message":"later"})";
    routes.scriptSyncEvents(script);
    NextEventSource source(clientOf(server.baseUrl(), server.devToken()), 60);

    const Connection connection = blockOn(readAll(source.connect()));
    // The refusal keeps its own type and code: a 503 arrives as a NextError and is not folded into
    // `offline` as the clean close is.
    EXPECT_TRUE(connection.events.empty());
    const auto error = errorOf<NextError>(connection.error);
    EXPECT_EQ(error.kind(), NextError::Kind::server);
    EXPECT_EQ(error.code(), QStringLiteral("busy"));
}

// Takes a pointer, unlike readAll(), so the stream outlives the task and the test decides when to
// drop it.
QCoro::Task<std::optional<RemoteEvent>> firstEvent(RemoteEventStream *stream) {
    co_return co_await stream->next();
}

TEST_F(NextEventSourceTest, DroppingTheStreamClosesTheRequest) {
    NextEventSource source(clientOf(server.baseUrl(), server.devToken()), 60);
    {
        // Reading the greeting first makes sure the request is open on the server. The end of this
        // scope then destroys the stream, and nothing else asks for the close.
        RemoteEventStream stream = source.connect();
        EXPECT_EQ(blockOn(firstEvent(&stream)), RemoteEvent::hello(0));
        EXPECT_EQ(routes.openStreams(), 1);
    }
    // The server notices the closed connection some time later, so both counters are awaited.
    EXPECT_TRUE(waitUntil([&] { return routes.closedByClient() == 1 && routes.openStreams() == 0; }));
}

TEST(APIClientTransportTest, ReadsTheStoreForEveryRequest) {
    testserver::ScriptedServer server;
    server.start();
    testserver::ScriptedReply hello;
    hello.headers = {{"Content-Type", "text/event-stream"}};
    hello.body = "event: hello\ndata: {\"head\":3}\n\n";
    server.enqueue("GET", "/api/v1/sync/events", hello, -1);

    // Still empty while the client, the transport and the source are built on it. The same source
    // is used throughout, so a token written or deleted later can count only if the store is read
    // anew for each connection.
    auto tokens = std::make_shared<MemoryTokenStore>();
    auto api = std::make_shared<APIClient>(server.baseUrl(), tokens, QStringLiteral("NuboTests"),
                                           std::nullopt, QStringLiteral("linux/1.0 (6.1)"));
    auto transport = std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession());
    EXPECT_EQ(transport->baseURL(), server.baseUrl());
    EXPECT_EQ(transport->clientHeader(), QStringLiteral("linux/1.0 (6.1)"));
    NextEventSource source(NextClient(transport), 60);

    // No token yet: refused before anything is sent.
    Connection refused = blockOn(readAll(source.connect()));
    EXPECT_EQ(errorOf<NextError>(refused.error).kind(), NextError::Kind::unauthenticated);
    EXPECT_EQ(server.requests().size(), 0);

    tokens->writeToken(QStringLiteral("tok-2"));
    Connection greeted = blockOn(readAll(source.connect()));
    EXPECT_EQ(greeted.events, std::vector<RemoteEvent>{RemoteEvent::hello(3)});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(server.requests()[0].header("X-NBO-Client"), "linux/1.0 (6.1)");
    EXPECT_EQ(server.requests()[0].header("Accept"), "text/event-stream");

    tokens->deleteToken();
    // Deleting takes effect just as directly: the connection is refused locally and the server's
    // request count stays at 1.
    refused = blockOn(readAll(source.connect()));
    EXPECT_EQ(errorOf<NextError>(refused.error).kind(), NextError::Kind::unauthenticated);
    EXPECT_EQ(server.requests().size(), 1);
}

// The poll answer for tests that watch the channel, the loss count or streamed heads rather than
// polling.
QCoro::Task<qint64> noHead() {
    co_return 0;
}
QCoro::Task<void> ignoreHead(qint64) {
    co_return;
}

TEST_F(NextEventSourceTest, TheListenerCountsARefusedConnectionAsALoss) {
    // Declared before the listener so that it outlives it. Two losses need a back-off between
    // them, which the scaled clock shortens.
    ScopedClock fast(std::make_shared<ScaledClock>(100));
    auto source = std::make_shared<NextEventSource>(clientOf(server.baseUrl(), std::nullopt), 60);
    EventListener listener(source, 30, RetryPolicy::reconnect(), noHead, {}, ignoreHead);
    listener.start();
    EXPECT_TRUE(waitUntil([&] { return listener.reconnects() >= 2; }));
    EXPECT_EQ(listener.channel(), EventListener::Channel::polling);
    // Without a token the request is not sent, so the losses counted above never opened a stream
    // on the server.
    EXPECT_EQ(routes.openStreams(), 0);
    listener.stop();
}

TEST(NextEventSourceLimits, TheListenerFallsBackFromAStreamWhoseLineNeverEnds) {
    // A greeting, then two mebibytes without a line feed on a connection held open.
    testserver::ScriptedServer server;
    server.start();
    testserver::ScriptedReply endless;
    endless.headers = {{"Content-Type", "text/event-stream"}};
    // The greeting is a chunk of its own, so the listener can be seen on the stream before the
    // long line arrives. `2 << 20` is 2,097,152 bytes. The line feeds sit in the last chunk, so
    // the fallback has to come while the line is still unfinished.
    endless.chunks = {{0, "event: hello\ndata: {\"head\":3}\n\n"},
                      {500, "data: " + QByteArray(2 << 20, 'x')},
                      {120000, "\n\n"}};
    server.enqueue("GET", "/api/v1/sync/events", endless);
    auto source = std::make_shared<NextEventSource>(clientOf(server.baseUrl(), QStringLiteral("tok")), 60);
    EventListener listener(source, 30, RetryPolicy::reconnect(), noHead, {}, ignoreHead);
    listener.start();
    ASSERT_TRUE(waitUntil([&] { return listener.channel() == EventListener::Channel::stream; }));
    EXPECT_TRUE(waitUntil([&] { return listener.reconnects() >= 1; }, 30000));
    EXPECT_EQ(listener.channel(), EventListener::Channel::polling);
    listener.stop();
}

TEST_F(NextEventSourceTest, TheListenerFollowsTheServersStream) {
    auto source = std::make_shared<NextEventSource>(clientOf(server.baseUrl(), server.devToken()), 60);
    std::vector<qint64> heads;
    // Not a coroutine itself: it records the head at once and returns the task of ignoreHead(), so
    // no frame depends on its captures. `heads` is declared before the listener and outlives it.
    EventListener listener(source, 30, RetryPolicy::reconnect(), noHead, {}, [&heads](qint64 head) {
        heads.push_back(head);
        return ignoreHead(head);
    });
    listener.start();
    ASSERT_TRUE(waitUntil([&] { return listener.channel() == EventListener::Channel::stream; }));
    // Published once the stream is up, so it arrives as an event after the greeting. The
    // greeting's head 0 is reported too, since no head was known before, hence 0 and then 4.
    routes.publishChange(4);
    EXPECT_TRUE(waitUntil([&] { return heads == std::vector<qint64>{0, 4}; }));
    listener.stop();
    EXPECT_TRUE(waitUntil([&] { return routes.openStreams() == 0; }));
}

} // namespace
} // namespace nubo::test
