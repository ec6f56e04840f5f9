/*
 * Drives an EventListener through connections the test feeds by hand and a poll function it
 * scripts, under a manual clock. make() wires both to the fixture: reported heads land in
 * `changes`, notices in `notices`, and channel switches in a subscription that drainChannels()
 * empties. The tests then trace how the listener moves between polling and the stream, when it
 * reconnects after a loss, and what a stop leaves behind. The helpers that send events or move
 * time also let the woken tasks run, so checks can follow directly.
 */
#include "sync/EventListener.h"

#include "core/model/DriveError.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace nubo::test {
namespace {

using Channel = EventListener::Channel;

// A source whose connections the test drives: each connect() hands the test a
// producer; `script` may feed or end the new connection at once.
struct FakeSource : RemoteEventSource {
    std::vector<RemoteEventStream::Producer> connections;
    std::function<void(RemoteEventStream::Producer &, int index)> script;

    RemoteEventStream connect() override {
        auto [events, producer] = RemoteEventStream::make();
        // Stored before `script` runs, so the script gets the kept producer and may end the
        // connection before the listener even holds the stream.
        connections.push_back(producer);
        if (script) script(connections.back(), int(connections.size()) - 1);
        // The move is needed: a structured binding is not moved implicitly on return.
        return std::move(events);
    }
    RemoteEventStream::Producer &last() { return connections.back(); }
    void send(const RemoteEvent &event) {
        last().stream->yield(event);
        settle();
    }
    void lose() {
        last().stream->fail(std::make_exception_ptr(DriveError::offline(QStringLiteral("gone"))));
        settle();
    }
};

void failAtOnce(RemoteEventStream::Producer &connection, int) {
    connection.stream->fail(std::make_exception_ptr(DriveError::offline(QStringLiteral("refused"))));
}

class EventListenerTest : public ::testing::Test {
protected:
    // The channel log is subscribed here, before the test calls start(), so it opens with `off`.
    // The callbacks hold the fixture's address, so the listener must not outlive the fixture.
    std::unique_ptr<EventListener> make(std::shared_ptr<RemoteEventSource> source, bool withNotify = true) {
        EventListener::OnNotify notify;
        if (withNotify) notify = [this](QString kind) { return record(&notices, std::move(kind)); };
        auto listener = std::make_unique<EventListener>(
            std::move(source), 30, RetryPolicy::reconnect(), [this] { return askHead(this); }, notify,
            [this](qint64 head) { return record(&changes, head); });
        listener->setRandomUnit([] { return 0.5; }); // the nominal delays
        channelLog = listener->channels();
        return listener;
    }

    static QCoro::Task<qint64> askHead(EventListenerTest *test) {
        // Counted before the failure, so headCalls includes the requests that fail.
        ++test->headCalls;
        if (test->headFails) throw DriveError::offline(QStringLiteral("down"));
        co_return test->serverHead;
    }
    template <class T> static QCoro::Task<void> record(std::vector<T> *log, T value) {
        log->push_back(std::move(value));
        co_return;
    }

    std::vector<Channel> drainChannels() {
        settle();
        std::vector<Channel> seen;
        while (auto channel = channelLog.tryNext())
            seen.push_back(*channel);
        return seen;
    }

    // Moves time forward by `seconds` and lets the woken tasks run.
    void advance(double seconds) {
        time->advance(seconds);
        settle();
    }

    ManualTime time;
    qint64 serverHead = 5;
    bool headFails = false;
    int headCalls = 0;
    std::vector<qint64> changes;
    std::vector<QString> notices;
    Stream<Channel>::Subscription channelLog;
};

TEST_F(EventListenerTest, WithoutSourceItPollsOneIntervalAfterStartAndReportsNewHeadsOnly) {
    auto listener = make(nullptr);
    listener->start();
    listener->start(); // running already: no second poll task
    EXPECT_EQ(listener->channel(), Channel::polling);

    // 29.9 and 0.1 make up the interval of 30 s. The first answer, 5, is reported because no head
    // was known before it.
    advance(29.9);
    EXPECT_EQ(listener->polls(), 0);
    advance(0.1);
    EXPECT_EQ(listener->polls(), 1);
    EXPECT_EQ(changes, std::vector<qint64>{5});

    advance(30); // same head: nothing to report
    EXPECT_EQ(listener->polls(), 2);
    serverHead = 9;
    advance(30);
    EXPECT_EQ(listener->polls(), 3);
    EXPECT_EQ(changes, (std::vector<qint64>{5, 9}));

    headFails = true; // silent, but counted
    advance(30);
    EXPECT_EQ(listener->polls(), 4);
    EXPECT_EQ(changes.size(), 2u);
    // The failed poll has not switched the channel: the log holds the state at subscription and
    // the one switch at start.
    EXPECT_EQ(drainChannels(), (std::vector<Channel>{Channel::off, Channel::polling}));
    listener->stop();
}

TEST_F(EventListenerTest, HelloSwitchesToTheStreamStopsPollingAndFiltersKnownHeads) {
    auto source = std::make_shared<FakeSource>();
    auto listener = make(source);
    // Makes 4 the known head, so the greeting with 4 reports nothing. Of the two changes to 6
    // below, the first is news and the second is already known.
    listener->noteHead(4);
    listener->start();
    ASSERT_EQ(source->connections.size(), 1u);
    EXPECT_EQ(listener->channel(), Channel::polling);

    source->send(RemoteEvent::hello(4)); // already known: stream, but no change
    EXPECT_EQ(listener->channel(), Channel::stream);
    EXPECT_TRUE(changes.empty());

    source->send(RemoteEvent::change(6));
    source->send(RemoteEvent::change(6));
    source->send(RemoteEvent::notify(QStringLiteral("shares")));
    EXPECT_EQ(changes, std::vector<qint64>{6});
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("shares")});

    advance(120); // polling has stopped
    EXPECT_EQ(listener->polls(), 0);
    EXPECT_EQ(headCalls, 0);
    EXPECT_EQ(drainChannels(), (std::vector<Channel>{Channel::off, Channel::polling, Channel::stream}));
    // The log was emptied just before, so the `off` read next comes from the stop alone.
    listener->stop();
    EXPECT_EQ(drainChannels(), std::vector<Channel>{Channel::off});
}

TEST_F(EventListenerTest, NoticeWithoutHandlerIsDropped) {
    auto source = std::make_shared<FakeSource>();
    auto listener = make(source, false);
    listener->start();
    // No greeting was sent on this connection: the change after the notice is passed on without
    // one.
    source->send(RemoteEvent::notify(QStringLiteral("shares")));
    source->send(RemoteEvent::change(8)); // the stream goes on
    EXPECT_EQ(changes, std::vector<qint64>{8});
    listener->stop();
}

TEST_F(EventListenerTest, LostStreamsReconnectWithDoublingWaitsThatHelloResets) {
    auto source = std::make_shared<FakeSource>();
    source->script = failAtOnce;
    auto listener = make(source);
    listener->start();
    EXPECT_EQ(source->connections.size(), 1u);
    // Counted when a connection is lost, not when the next one opens: one connection so far, and
    // one loss.
    EXPECT_EQ(listener->reconnects(), 1);

    // Waits of 1, 2, 4 and 8 s between attempts.
    std::size_t expected = 1;
    // The attempts fall 1, 3, 7 and 15 s after the start. Together with the first connection that
    // makes five, each lost at once, hence the count of 5 below.
    for (double wait : {1.0, 2.0, 4.0, 8.0}) {
        advance(wait - 0.01);
        EXPECT_EQ(source->connections.size(), expected) << "before the wait of " << wait << " s ran out";
        advance(0.01);
        EXPECT_EQ(source->connections.size(), ++expected) << "after the wait of " << wait << " s";
    }
    EXPECT_EQ(listener->reconnects(), 5);

    // The next connection greets: the attempts start over.
    source->script = nullptr;
    // The fifth loss doubled the wait of 8 s to 16 s. With the script cleared, the sixth
    // connection stays open until the test ends it.
    advance(16);
    ASSERT_EQ(source->connections.size(), 6u);
    source->send(RemoteEvent::hello(5));
    EXPECT_EQ(listener->channel(), Channel::stream);
    source->lose();
    EXPECT_EQ(listener->channel(), Channel::polling);
    // The wait is back at 1 s: the greeting on the sixth connection started the doubling anew,
    // while a connection that fails without greeting lengthens it.
    advance(0.99);
    EXPECT_EQ(source->connections.size(), 6u);
    advance(0.01);
    EXPECT_EQ(source->connections.size(), 7u);
    listener->stop();
}

TEST_F(EventListenerTest, AfterALossTheFirstPollComesOneIntervalLater) {
    auto source = std::make_shared<FakeSource>();
    auto listener = make(source);
    listener->start();
    source->send(RemoteEvent::hello(5));
    // A poll timer still running in the rhythm of the start would fire at 120 s, which is 20 s
    // after the loss and inside the 29.9 s checked below. No poll by then shows that the loss
    // begins a fresh interval.
    advance(100);
    source->script = [](RemoteEventStream::Producer &, int) {}; // later connections stay silent
    // The listener reconnects 1 s later, but without a greeting that connection does not take over
    // from polling.
    source->lose();
    EXPECT_EQ(listener->channel(), Channel::polling);
    serverHead = 7;
    advance(29.9);
    EXPECT_EQ(listener->polls(), 0);
    advance(0.1);
    EXPECT_EQ(listener->polls(), 1);
    EXPECT_EQ(changes, (std::vector<qint64>{5, 7}));
    listener->stop();
}

TEST_F(EventListenerTest, StopDuringBackOffEndsWithoutReconnecting) {
    auto source = std::make_shared<FakeSource>();
    source->script = failAtOnce;
    auto listener = make(source);
    listener->start();
    ASSERT_EQ(source->connections.size(), 1u);
    // The listener is waiting out its first back-off of 1 s here. stop() has to end that wait and
    // the poll timer too, which is why no sleeper is left.
    listener->stop();
    EXPECT_EQ(listener->channel(), Channel::off);
    advance(3600);
    EXPECT_EQ(source->connections.size(), 1u);
    EXPECT_EQ(listener->polls(), 0);
    EXPECT_EQ(time->sleeperCount(), 0);

    // A later start begins anew and keeps the counters.
    listener->start();
    // The second connection opens within start() and fails at once, so the loss count goes from 1
    // to 2.
    EXPECT_EQ(source->connections.size(), 2u);
    EXPECT_EQ(listener->reconnects(), 2);
    listener->stop();
}

TEST_F(EventListenerTest, StopClosesTheOpenConnection) {
    auto source = std::make_shared<FakeSource>();
    auto listener = make(source);
    listener->start();
    source->send(RemoteEvent::hello(1));
    listener->stop();
    settle();
    // A stop is not a loss: it cancels the connection's token but leaves the reconnect count at 0.
    EXPECT_TRUE(source->last().token.isCancelled());
    EXPECT_EQ(listener->reconnects(), 0);
}

TEST_F(EventListenerTest, ChannelSubscribersStartWithTheCurrentChannel) {
    auto source = std::make_shared<FakeSource>();
    auto listener = make(source);
    listener->start();
    source->send(RemoteEvent::hello(1));
    // Subscribed while the stream is up, so its first value is `stream`; the earlier `off` and
    // `polling` do not reach it.
    Stream<Channel>::Subscription late = listener->channels();
    source->send(RemoteEvent::hello(2)); // stream again: not repeated
    source->lose();
    listener->stop();
    settle();
    std::vector<Channel> seen;
    // The switches were queued for the subscriber: it reads nothing until after the stop and still
    // gets them in order.
    while (auto channel = late.tryNext())
        seen.push_back(*channel);
    EXPECT_EQ(seen, (std::vector<Channel>{Channel::stream, Channel::polling, Channel::off}));
}

TEST(EventListenerChannel, RawValues) {
    for (auto [channel, text] : {std::pair{Channel::off, "off"}, std::pair{Channel::polling, "polling"},
                                 std::pair{Channel::stream, "stream"}}) {
        EXPECT_EQ(rawValue(channel), QLatin1String(text));
        EXPECT_EQ(channelFromRawValue(QString::fromLatin1(text)), channel);
    }
    // Matching is exact: a capital letter or an empty text gives no channel.
    EXPECT_EQ(channelFromRawValue(u"Stream"), std::nullopt);
    EXPECT_EQ(channelFromRawValue(u""), std::nullopt);
}

} // namespace
} // namespace nubo::test
