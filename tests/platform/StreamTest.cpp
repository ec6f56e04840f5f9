/*
 * Checks a stream that passes its values on in two ways: through a Subscription read with next(),
 * or through a callback tied to a QObject. Values wait in a subscription until they are read;
 * next() then gives an empty optional after finish() and throws after fail(). Callbacks are posted
 * to the receiver's thread, so they run when that thread handles its events. Several tests
 * therefore pump events before they look at results, and the rest cover how subscribers leave,
 * also while another thread yields.
 */
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace nubo;
using nubo::test::blockOn;

namespace {

// Takes the subscription by value, so the coroutine keeps it alive while it reads. The loop ends
// on the empty optional, so the stream must finish at some point or the wait does not end; a
// failure leaves through the exception and the values read so far are lost.
QCoro::Task<std::vector<int>> drain(Stream<int>::Subscription sub) {
    std::vector<int> seen;
    while (auto v = co_await sub.next())
        seen.push_back(*v);
    co_return seen;
}

} // namespace

TEST(Stream, EveryValueInOrderToEverySubscriber) {
    Stream<int> stream;
    auto a = stream.subscribe();
    auto b = stream.subscribe();
    EXPECT_EQ(stream.subscriberCount(), 2);
    for (int i = 0; i < 5; ++i)
        stream.yield(i);
    // Nothing has been read yet, so both subscriptions hold all five values and finish() must not
    // discard them.
    stream.finish();
    EXPECT_EQ(blockOn(drain(std::move(a))), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(blockOn(drain(std::move(b))), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Stream, CurrentValueFirstOnlyWhenAsked) {
    Stream<int> stream;
    stream.yield(7);
    stream.yield(8);
    // The current value is the latest one, 8; the 7 before it is not replayed.
    auto withCurrent = stream.subscribe(true);
    auto without = stream.subscribe(false);
    stream.yield(9);
    stream.finish();
    EXPECT_EQ(blockOn(drain(std::move(withCurrent))), (std::vector<int>{8, 9}));
    EXPECT_EQ(blockOn(drain(std::move(without))), (std::vector<int>{9}));
}

TEST(Stream, FailureReachesSubscribersAfterBufferedValues) {
    Stream<int> stream;
    auto sub = stream.subscribe();
    stream.yield(1);
    stream.fail(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(*blockOn(sub.next()), 1);
    // The failure comes after the buffered 1 and does not overtake it.
    EXPECT_THROW(blockOn(sub.next()), std::runtime_error);
    // Subscribing after the end gives a subscription that ends at once.
    auto late = stream.subscribe();
    EXPECT_THROW(blockOn(late.next()), std::runtime_error);
}

TEST(Stream, DroppedSubscriberIsRemoved) {
    Stream<int> stream;
    {
        auto sub = stream.subscribe();
        EXPECT_EQ(stream.subscriberCount(), 1);
    }
    EXPECT_EQ(stream.subscriberCount(), 0);
    {
        // Destroying the receiver is enough to remove its callback; no call to unsubscribe is
        // needed.
        QObject receiver;
        stream.subscribe(&receiver, [](const int &) {});
        EXPECT_EQ(stream.subscriberCount(), 1);
    }
    EXPECT_EQ(stream.subscriberCount(), 0);
    stream.yield(1); // nobody left: nothing to deliver, nothing to crash
}

TEST(Stream, ValuesYieldedOnAnotherThreadArriveOnTheSubscribersThread) {
    Stream<int> stream;
    auto sub = stream.subscribe();
    QObject receiver;
    std::vector<int> callbackSeen;
    // Atomic because the callback would write it from another thread in the very case it is meant
    // to detect.
    std::atomic<bool> wrongThread = false;
    QThread *main = QThread::currentThread();
    stream.subscribe(&receiver, [&](const int &v) {
        if (QThread::currentThread() != main)
            wrongThread = true;
        callbackSeen.push_back(v);
    });
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            stream.yield(i);
        stream.finish();
    });
    // Reading goes on while the producer still yields, so values pass between the threads during
    // the wait.
    const auto seen = blockOn(drain(std::move(sub)));
    producer.join();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
    // Callbacks are delivered apart from the subscription, so some may still be queued after drain
    // and join have ended.
    ASSERT_TRUE(nubo::test::waitUntil([&] { return callbackSeen.size() == 1000; }));
    EXPECT_FALSE(wrongThread.load());
    EXPECT_TRUE(std::is_sorted(callbackSeen.begin(), callbackSeen.end()));
}

TEST(Stream, LeavingEndsAReadThatIsStillWaiting) {
    // Whether the subscription is cancelled or destroyed, a read waiting on it
    // ends as at the stream's end instead of waiting forever.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        Stream<int> stream;
        // Held by pointer so that the test can destroy the subscription while the read is still
        // pending.
        auto sub = std::make_unique<Stream<int>::Subscription>(stream.subscribe());
        auto read = sub->next();
        ASSERT_FALSE(read.isReady());
        if (destroy)
            sub.reset();
        else
            sub->cancel();
        // Comes after the subscriber has left, so the read must end empty and not with this 1.
        stream.yield(1);
        ASSERT_TRUE(nubo::test::waitUntil([&] { return read.isReady(); }, 2000));
        EXPECT_EQ(blockOn(std::move(read)), std::nullopt);
        EXPECT_EQ(stream.subscriberCount(), 0);
    }
}

TEST(Stream, NoCallbackRunsAfterUnsubscribe) {
    Stream<int> stream;
    QObject receiver;
    std::vector<int> seen;
    const QUuid id = stream.subscribe(&receiver, [&seen](const int &v) { seen.push_back(v); });
    stream.yield(1);
    // Waits until the 1 has been delivered, so that the 2 below is the value whose fate is tested.
    nubo::test::waitUntil([&] { return !seen.empty(); }, 2000);
    // Yielded, on its way to the receiver's thread, then unsubscribed.
    stream.yield(2);
    stream.unsubscribe(id);
    stream.yield(3);
    // Everything yielded on this thread has been posted already: deliver it.
    QCoreApplication::sendPostedEvents();
    // The 2 was yielded before unsubscribe() and still must not arrive, so posting a callback does
    // not guarantee that it runs.
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(stream.subscriberCount(), 0);
}

TEST(Stream, ReceiverDestroyedWhileAnotherThreadYields) {
    // Callbacks posted to a receiver that its own thread is destroying must
    // be dropped with it, never delivered to the freed object.
    Stream<int> stream;
    std::atomic<bool> stop = false;
    std::thread producer([&] {
        while (!stop)
            stream.yield(1);
    });
    for (int i = 0; i < 2000; ++i) {
        auto *receiver = new QObject;
        // Writes to the receiver, so a callback delivered after the delete would touch freed
        // memory.
        const auto touch = [receiver](const int &) { receiver->setObjectName(QStringLiteral("seen")); };
        stream.subscribe(receiver, touch);
        // Lets callbacks already queued run, so that the delete comes in the middle of steady
        // traffic.
        QCoreApplication::processEvents();
        delete receiver;
    }
    stop = true;
    // The producer has to end before the stream goes out of scope, and after it no new callbacks
    // can be posted.
    producer.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(stream.subscriberCount(), 0);
}
