/*
 * Checks the client's event streams over real loopback connections: cutting bytes into messages,
 * how a stream ends, and the watchdog that ends a silent one. The scripted server controls the
 * exact pieces and delays of a body, while the drive server also counts open streams and those
 * closed by the client. Idle times run on a manual clock, so seconds pass only when a test
 * advances them; real waiting just gives sockets and tasks time to react. A stream must be open,
 * and where lines matter the line received, before the clock is moved.
 */
#include "tests/nextapi/NextTestSupport.h"
#include "testserver/NextRoutes.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>

using namespace nubo;
using nubo::test::drain;
using nubo::test::Drained;
using nubo::test::TestTransport;
using nubo::testserver::BodyChunk;
using nubo::testserver::DriveServer;
using nubo::testserver::NextRoutes;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;
using nubo::testserver::StreamScript;
using nubo::testserver::StreamStep;

namespace {

// Each chunk is a delay in milliseconds and the bytes sent after it, so a test decides where the
// body is cut.
ScriptedReply eventStreamReply(QList<BodyChunk> chunks) {
    ScriptedReply reply;
    reply.header("Content-Type", "text/event-stream");
    reply.chunks = std::move(chunks);
    return reply;
}

// Processes events for a while, for things that must not happen.
void settle(int ms = 150) {
    // The condition is never true, so the wait lasts its full time while events are handled; its
    // result says nothing and is ignored.
    test::waitUntil([] { return false; }, ms);
}

// Manual time that counts its readings. A stream stamps every complete line
// it receives with the clock's time, and nothing else reads the clock between
// two moves of it: a new reading then shows that a line has arrived.
class ReadCountingClock : public ManualClock {
public:
    // Counts the reading and then answers as the manual clock does, so the stream sees no
    // difference.
    double monotonic() const override {
        ++m_readings;
        return ManualClock::monotonic();
    }
    int readings() const { return m_readings; }

private:
    // Mutable because monotonic() is const and still has to count.
    mutable std::atomic<int> m_readings{0};
};

// Makes the counting clock the current one through its scope. The clock has to be declared before
// the scope that is built from it, and tests declare this object before their stream, so that the
// stream is destroyed first.
struct CountedTime {
    std::shared_ptr<ReadCountingClock> clock = std::make_shared<ReadCountingClock>();
    ScopedClock scope{clock};
    ReadCountingClock *operator->() const { return clock.get(); }
};

// For tests that need control over the bytes of a response; replies are queued per method and
// path, before the stream is opened.
class ScriptedStreamTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // The client adds "/api/v1" to the path, which is why replies are queued under the longer one.
    // The client object is gone when this returns, so the stream has to live without it. No idle
    // time means no watchdog.
    NextStream<SSEMessage> open(const QString &path, std::optional<double> idle = std::nullopt) {
        const NextClient client = transport.client(server.baseUrl());
        return client.events(blockOn(client.request("GET", path)), idle);
    }

    ScriptedServer server;
    TestTransport transport;
};

// The cuts fall inside the word "data" and between the two bytes of "é", so bytes must be joined
// into a line before they are decoded. The body also mixes both line endings, a comment, a field
// without a space after its colon, two data lines joined by a line feed, and an event without
// data. The last line is complete, but no blank line closes its message, so it is not delivered.
TEST_F(ScriptedStreamTest, ReadsLinesAcrossPiecesAndDropsAnUnfinishedTail) {
    server.enqueue("GET", "/api/v1/stream",
                   eventStreamReply({{0, "event: change\r\ndata: 5\r\n\r\n: keep-alive\n"},
                                     {20, "data: a\nda"},
                                     {20, "ta:b\n\ndata: caf\xc3"},
                                     {20, "\xa9\n\nevent: x\n\n"},
                                     {20, "data: never closed\n"}}));
    NextStream<SSEMessage> stream = open("/stream");
    // The request goes out before anything reads.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    const auto request = server.requests().first();
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    // Asks for an uncompressed body; without this header Qt offers compression on its own.
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");

    const Drained<SSEMessage> drained = drain(stream);
    const QList<SSEMessage> expected = {
        {"change", "5"}, {"message", "a\nb"}, {"message", QStringLiteral("café")}, {"x", ""}};
    EXPECT_EQ(drained.values, expected);
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.error, nullptr); // a normal end
}

// Opening fails without an exception from events(): the refusal is kept as the stream's error and
// shows when the stream is read.
TEST_F(ScriptedStreamTest, AStreamThatDoesNotOpenEndsWithTheErrorBeforeAnyMessage) {
    const struct {
        int status;
        QByteArray body;
        NextError expected;
    } cases[] = {
        {401, R"({"error":"unauthenticated"})", NextError::unauthenticated()},
        {503, R"({"error":"maintenance","message":"Back soon"})",
         NextError::server(503, "maintenance", "Back soon")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        server.enqueue("GET", "/api/v1/stream", ScriptedReply::json(c.status, c.body));
        NextStream<SSEMessage> stream = open("/stream");
        const Drained<SSEMessage> drained = drain(stream);
        EXPECT_TRUE(drained.values.isEmpty());
        EXPECT_EQ(drained.nextError(), c.expected);
    }
}

TEST_F(ScriptedStreamTest, ACutBodyEndsWithOffline) {
    ScriptedReply reply = eventStreamReply({{0, "data: 1\n\n"}, {20, "data: 2\n\n"}});
    // The first message takes 9 bytes, so the cut at 14 leaves only "data:" of the second: message
    // 1 is delivered and the rest is lost.
    reply.dropAfterBodyBytes = 14;
    server.enqueue("GET", "/api/v1/stream", reply);
    NextStream<SSEMessage> stream = open("/stream");
    const Drained<SSEMessage> drained = drain(stream);
    EXPECT_EQ(drained.values, QList<SSEMessage>({{"message", "1"}}));
    // Stops the test when there is no error, since the next line dereferences it.
    ASSERT_TRUE(drained.nextError());
    EXPECT_EQ(drained.nextError()->kind(), NextError::Kind::offline);
}

TEST_F(ScriptedStreamTest, ALineLongerThanOneMebibyteEndsTheStreamAsBroken) {
    // Two mebibytes without a line feed, and the rest a minute later.
    const QByteArray endless = "data: " + QByteArray(2 << 20, 'x');
    server.enqueue("GET", "/api/v1/stream",
                   eventStreamReply({{0, "data: 1\n\n"}, {0, endless}, {60000, "\n\n"}}));
    QElapsedTimer timer;
    timer.start();
    NextStream<SSEMessage> stream = open("/stream");
    const Drained<SSEMessage> drained = drain(stream);
    // The line feed would come only after 60 s. Ending within 30 s shows that the length ended the
    // stream, and not the end of the line.
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(drained.values, QList<SSEMessage>({{"message", "1"}}));
    EXPECT_EQ(drained.nextError(), NextError::offline(QStringLiteral("event line too long")));

    // A line of exactly one mebibyte is still read.
    const QByteArray longest = "data: " + QByteArray((1 << 20) - 6, 'y');
    server.enqueue("GET", "/api/v1/stream", eventStreamReply({{0, longest + "\n\n"}}));
    NextStream<SSEMessage> second = open("/stream");
    const Drained<SSEMessage> read = drain(second);
    ASSERT_EQ(read.values.size(), 1);
    EXPECT_EQ(read.values.front().data.size(), (1 << 20) - 6);
    EXPECT_EQ(read.error, nullptr);
}

TEST_F(ScriptedStreamTest, MessagesWaitForAConsumerThatReadsLate) {
    server.enqueue("GET", "/api/v1/stream", eventStreamReply({{0, "data: 1\n\ndata: 2\n\n"}}));
    NextStream<SSEMessage> stream = open("/stream");
    // isEnded() speaks of the connection, not of the reader: it is already true while both
    // messages still wait to be read.
    ASSERT_TRUE(test::waitUntil([&] { return stream.isEnded(); }));
    EXPECT_EQ(drain(stream).values.size(), 2);
}

// The drive server's streams, where the test also sees the connection close.
class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        transport.token = server.devToken();
    }
    NextClient client() const { return transport.client(server.baseUrl()); }

    // Opens the sync stream; unless a test scripts it otherwise, the server greets with a "hello"
    // event.
    NextStream<SSEMessage> openSync(std::optional<double> idle) {
        return client().events(blockOn(client().request("GET", "/sync/events")), idle);
    }

    // Sends `bytes` to the open stream and waits until it has received a
    // complete line, however long the loopback takes.
    void sendLine(const CountedTime &time, const QByteArray &bytes) {
        // Taken before the bytes go out, as the line could otherwise arrive before the count is
        // noted and the wait would never see it rise.
        const int before = time->readings();
        routes.broadcast(bytes);
        // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(test::waitUntil([&] { return time->readings() > before; })) << "no line arrived";
    }

    DriveServer server;
    NextRoutes routes{server};
    TestTransport transport;
};

TEST_F(LiveStreamTest, DroppingTheStreamClosesTheConnection) {
    {
        NextStream<SSEMessage> stream = openSync(std::nullopt);
        const std::optional<SSEMessage> hello = blockOn(stream.next());
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->event, QStringLiteral("hello"));
        EXPECT_EQ(routes.openStreams(), 1);
    }
    // The stream went out of scope with the block above, and nothing else closes the connection.
    EXPECT_TRUE(test::waitUntil([&] { return routes.closedByClient() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return routes.openStreams() == 0; }));
}

TEST_F(LiveStreamTest, CancellingTheReaderEndsTheStreamAndClosesTheConnection) {
    NextStream<SSEMessage> stream = openSync(std::nullopt);
    ASSERT_TRUE(blockOn(stream.next()));
    CancellationToken token;
    // The greeting has been read and nothing follows it, so this call is left waiting until the
    // token is cancelled.
    QCoro::Task<std::optional<SSEMessage>> waiting = stream.next(token);
    token.cancel();
    EXPECT_THROW(blockOn(std::move(waiting)), CancelledError);
    EXPECT_TRUE(stream.isEnded());
    // The cancellation is thrown once, to the call that was waiting; later reads just find the
    // end. The stream object still exists here, so the closing below comes from the cancellation
    // and not from its destructor.
    EXPECT_EQ(blockOn(stream.next()), std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return routes.closedByClient() == 1; }));
}

TEST_F(LiveStreamTest, AServerThatEndsTheResponseEndsTheStreamNormally) {
    StreamScript ended;
    ended.steps = {StreamStep::event("hello", R"({"head":1})"), StreamStep::end(20)};
    routes.scriptSyncEvents(ended);
    NextStream<SSEMessage> stream = openSync(std::nullopt);
    const Drained<SSEMessage> drained = drain(stream);
    EXPECT_EQ(drained.values.size(), 1);
    // A normal end is both: ended, and without an error.
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.error, nullptr);
}

TEST_F(LiveStreamTest, ADroppedConnectionEndsTheStreamAfterWhatArrived) {
    // The drop falls between two chunks, which Qt may report as a cut body or
    // as the end of it; a cut inside a chunk is always offline (see above).
    StreamScript dropped;
    dropped.steps = {StreamStep::event("hello", R"({"head":1})"), StreamStep::drop(20)};
    routes.scriptSyncEvents(dropped);
    NextStream<SSEMessage> stream = openSync(std::nullopt);
    const Drained<SSEMessage> drained = drain(stream);
    EXPECT_EQ(drained.values.size(), 1);
    EXPECT_TRUE(drained.ended);
    if (drained.error) {
        EXPECT_EQ(drained.nextError()->kind(), NextError::Kind::offline);
    }
}

// The watchdog checks every min(T/4, 5) s of the kit's clock: a silent stream
// ends at the first check more than T after the last complete line.
TEST_F(LiveStreamTest, TheWatchdogEndsASilentStreamWithinOnePeriodAfterTheIdleTime) {
    test::ManualTime time;
    routes.scriptSyncEvents(StreamScript{}); // headers, then silence
    NextStream<SSEMessage> stream = openSync(8.0);
    ASSERT_TRUE(test::waitUntil([&] { return routes.openStreams() == 1; }));
    ASSERT_TRUE(time->waitForSleepers(1));
    // With T = 8 the checks come every min(8/4, 5) = 2 s, so each step reaches one check. At 8 s
    // the silence equals T but is not more than T, so the stream must still be open.
    for (int elapsed = 2; elapsed <= 8; elapsed += 2) {
        time->advance(2);
        settle(30);
        EXPECT_FALSE(stream.isEnded()) << "ended after " << elapsed << " s";
    }
    // The check at 10 s is the first to find more than 8 s of silence.
    time->advance(2);
    ASSERT_TRUE(test::waitUntil([&] { return stream.isEnded(); }));
    EXPECT_EQ(drain(stream).nextError(), NextError::offline("event stream silent"));
    EXPECT_TRUE(test::waitUntil([&] { return routes.closedByClient() == 1; }));
}

TEST_F(LiveStreamTest, KeepAliveCommentsHoldTheStreamOpen) {
    CountedTime time;
    routes.scriptSyncEvents(StreamScript{});
    NextStream<SSEMessage> stream = openSync(8.0);
    ASSERT_TRUE(test::waitUntil([&] { return routes.openStreams() == 1; }));
    ASSERT_TRUE(time->waitForSleepers(1));
    // Each round brings a line and then 4 s of silence, half the idle time. Waiting for the line
    // before moving the clock matters: a line still on its way would be stamped with the later
    // time.
    for (int round = 0; round < 5; ++round) {
        ASSERT_NO_FATAL_FAILURE(sendLine(time, ":keep-alive\n")) << "round " << round;
        time->advance(4);
        settle(30);
        ASSERT_FALSE(stream.isEnded()) << "ended in round " << round;
    }
    // 20 s have passed, far beyond the idle time; now the comments stop.
    time->advance(10);
    // The last comment came at 16 s and the clock now stands at 30 s: 14 s of silence, more than
    // the 8 allowed.
    ASSERT_TRUE(test::waitUntil([&] { return stream.isEnded(); }));
    EXPECT_EQ(drain(stream).nextError(), NextError::offline("event stream silent"));
}

// A complete line counts as activity even when it is blank; bytes of a line
// that never ends do not.
TEST_F(LiveStreamTest, OnlyCompleteLinesCountAsActivity) {
    const struct {
        const char *name;
        QByteArray bytes;
        bool holdsOpen;
    } cases[] = {
        {"blank lines", "\n", true},
        {"pieces of an unfinished line", "data: x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CountedTime time;
        routes.scriptSyncEvents(StreamScript{});
        {
            NextStream<SSEMessage> stream = openSync(8.0);
            ASSERT_TRUE(test::waitUntil([&] { return routes.openStreams() == 1; }));
            ASSERT_TRUE(time->waitForSleepers(1));
            // The pieces join into one line that never ends, so the silence is counted from the
            // opening: 4 s, 8 s, then 12 s in the third round, where the stream ends and the loop
            // stops early.
            for (int round = 0; round < 5 && !stream.isEnded(); ++round) {
                if (c.holdsOpen) {
                    ASSERT_NO_FATAL_FAILURE(sendLine(time, c.bytes)) << "round " << round;
                } else {
                    // sendLine() cannot be used here: without a complete line the clock is not
                    // read, and its wait would fail.
                    routes.broadcast(c.bytes);
                    settle(); // the bytes arrive, and must not count
                }
                time->advance(4);
                settle(30);
            }
            if (c.holdsOpen) {
                EXPECT_FALSE(stream.isEnded()) << "ended although lines kept coming";
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return stream.isEnded(); }));
                EXPECT_EQ(drain(stream).nextError(), NextError::offline("event stream silent"));
            }
        }
        // The next case waits for exactly one open stream, so this one must be gone from the
        // server's count first.
        ASSERT_TRUE(test::waitUntil([&] { return routes.openStreams() == 0; }));
    }
}

TEST_F(LiveStreamTest, WithoutAnIdleTimeNoWatchdogRuns) {
    test::ManualTime time;
    routes.scriptSyncEvents(StreamScript{});
    NextStream<SSEMessage> stream = openSync(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return routes.openStreams() == 1; }));
    ASSERT_TRUE(time->waitForSleepers(1, 20000));
    settle(50);
    EXPECT_EQ(time->sleeperCount(), 1); // only the day-long limit on the whole transfer
    // An hour of silence would be too much for a watchdog, yet stays well below the day-long
    // limit.
    time->advance(3600);
    settle(30);
    EXPECT_FALSE(stream.isEnded());
}

} // namespace
