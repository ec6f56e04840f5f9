/*
 * Tests calls into objects that live on another thread, groups of cancellable background tasks,
 * and waiting for a Qt signal in a coroutine. hop() runs a callable on the thread of its target
 * object and brings the result or exception back to the thread that awaited it; if the target or
 * its thread is gone, the call has to fail with ActorGoneError. The task groups are mostly driven
 * with endless loops that only cancellation ends. The tests run the event loop through blockOn()
 * or waitUntil(), which the sleeps and timers need to make headway.
 */
#include "platform/Actor.h"
#include "platform/SignalWait.h"
#include "platform/TaskGroup.h"
#include "tests/support/TestSupport.h"

#include <QIODevice>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace nubo;
using nubo::test::blockOn;

namespace {

class Counter : public QObject {
public:
    int value = 0;
    QThread *lastThread = nullptr;

    QCoro::Task<int> addLater(int n) {
        co_await nubo::sleep(0.001);
        // Taken after the sleep, so it also proves that the coroutine resumed on the actor's
        // thread and did not merely start there.
        lastThread = QThread::currentThread();
        value += n;
        co_return value;
    }
};

struct Observed {
    QThread *actorThread = nullptr;
    QThread *resumedOn = nullptr;
    int result = 0;
    bool threw = false;
};

QCoro::Task<void> callThroughHop(Counter *counter, Observed *out) {
    out->result = co_await hop(counter, [counter] { return counter->addLater(5); });
    out->actorThread = counter->lastThread;
    out->resumedOn = QThread::currentThread();
    try {
        co_await hop(counter, []() -> int { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error &) {
        // True only if the exception came back on the same thread as the earlier result.
        out->threw = QThread::currentThread() == out->resumedOn;
    }
}

// Has no exit of its own: it ends when the cancelled sleep throws. `iterations` has to outlive the
// task.
QCoro::Task<void> loopUntilCancelled(CancellationToken token, int *iterations) {
    for (;;) {
        co_await nubo::sleep(0.01, token);
        ++*iterations;
    }
}

QCoro::Task<void> failingTask(CancellationToken) {
    co_await nubo::sleep(0.001);
    throw std::runtime_error("detached failure");
}

} // namespace

TEST(Actor, HoppedCallRunsOnActorThreadAndResumesOnCaller) {
    ActorThread syncThread(QStringLiteral("sync"));
    auto *counter = new Counter;
    syncThread.adopt(counter);
    Observed out;
    blockOn(callThroughHop(counter, &out));
    EXPECT_EQ(out.result, 5);
    EXPECT_EQ(out.actorThread, syncThread.thread());
    EXPECT_EQ(out.resumedOn, QThread::currentThread());
    EXPECT_TRUE(out.threw);
    // The object belongs to the actor's thread, so its deletion is requested there, and blockOn()
    // sees to that before the thread goes away.
    blockOn(hop(counter, [counter] { counter->deleteLater(); }));
}

TEST(Actor, CallToADestroyedActorFailsInsteadOfHanging) {
    ActorThread syncThread(QStringLiteral("sync"));
    auto *counter = new Counter;
    syncThread.adopt(counter);
    // The deletion is queued before the call, so the call is dropped unrun.
    // The actor's thread waits meanwhile: it must not delete the actor
    // before the call is queued, however late this thread comes to it.
    QSemaphore callQueued;
    QMetaObject::invokeMethod(
        counter, [&callQueued] { callQueued.acquire(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        counter, [counter] { delete counter; }, Qt::QueuedConnection);
    auto call = hop(counter, [] { return 1; });
    // The actor's queue now holds the deletion and behind it the call; releasing the semaphore
    // lets the thread reach them in that order.
    callQueued.release();
    EXPECT_THROW(blockOn(std::move(call)), ActorGoneError);
}

TEST(Actor, CallToAnActorWhoseThreadEndedFailsInsteadOfHanging) {
    auto syncThread = std::make_unique<ActorThread>(QStringLiteral("sync"));
    auto counter = std::make_unique<Counter>();
    syncThread->adopt(counter.get());
    syncThread.reset();
    auto call = hop(counter.get(), [] { return 1; });
    // Waits with a limit first, so a call that never finishes fails the test instead of hanging in
    // blockOn().
    ASSERT_TRUE(nubo::test::waitUntil([&] { return call.isReady(); }));
    EXPECT_THROW(blockOn(std::move(call)), ActorGoneError);
}

TEST(TaskGroup, StopCancelsAndAwaitsEveryTask) {
    TaskGroup group(QStringLiteral("test owner"));
    int a = 0, b = 0;
    group.spawn(QStringLiteral("a"), [&a](CancellationToken t) { return loopUntilCancelled(t, &a); });
    group.spawn(QStringLiteral("b"), [&b](CancellationToken t) { return loopUntilCancelled(t, &b); });
    group.spawn(QStringLiteral("fails"), failingTask);
    // Two active tasks means the failing one has left the group while both loops carry on.
    ASSERT_TRUE(nubo::test::waitUntil([&] { return a > 2 && b > 2 && group.active() == 2; }));
    blockOn(group.stop());
    EXPECT_EQ(group.active(), 0);
    const int aAtStop = a;
    // Runs the event loop for 50 ms. The loops step about every 10 ms, so a survivor would show up
    // in the count.
    nubo::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(a, aAtStop);
    // A stopped group starts nothing.
    group.spawn(QStringLiteral("late"), [&a](CancellationToken t) { return loopUntilCancelled(t, &a); });
    EXPECT_EQ(group.active(), 0);
}

TEST(TaskGroup, OwnerBoundTaskEndsWhenItsOwnerGoesAway) {
    TaskGroup group(QStringLiteral("test owner"));
    int runs = 0;
    auto *owner = new QObject;
    group.spawn(owner, QStringLiteral("bound"), [&runs](CancellationToken t) { return loopUntilCancelled(t, &runs); });
    ASSERT_TRUE(nubo::test::waitUntil([&] { return runs > 1; }));
    delete owner;
    ASSERT_TRUE(nubo::test::waitUntil([&] { return group.active() == 0; }));
    EXPECT_FALSE(group.isStopped());
}

TEST(TaskGroup, OwnerKeepsNoLinkToItsFinishedTasks) {
    struct Owner : QObject {
        // receivers() is protected in QObject, hence the derived type.
        int links() const { return receivers(SIGNAL(destroyed(QObject *))); }
    };
    TaskGroup group(QStringLiteral("test owner"));
    Owner owner;
    const int before = owner.links();
    for (int i = 0; i < 3; ++i)
        group.spawn(&owner, QStringLiteral("short"), [](CancellationToken t) { return nubo::sleep(0, t); });
    // Checked without running the event loop: a sleep of 0 must finish inside spawn().
    EXPECT_EQ(group.active(), 0);
    EXPECT_EQ(owner.links(), before);
}

TEST(SignalWait, GivesArgumentsOrNothingWhenSenderDies) {
    QTimer timer;
    timer.setObjectName(QStringLiteral("x"));
    auto *sender = new QObject;
    QTimer::singleShot(10, sender, [sender] { sender->setObjectName(QStringLiteral("renamed")); });
    auto got = blockOn(awaitSignal(sender, &QObject::objectNameChanged));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<0>(*got), QStringLiteral("renamed"));

    // This time the sender dies without emitting, and the wait must end empty.
    QTimer::singleShot(10, [sender] { delete sender; });
    auto none = blockOn(awaitSignal(sender, &QObject::objectNameChanged));
    EXPECT_FALSE(none.has_value());
}

TEST(SignalWait, LeavesOutTheTagOfPrivateSignals) {
    using NameChange = decltype(awaitSignal(std::declval<QObject *>(), &QObject::objectNameChanged));
    // objectNameChanged ends in Qt's private signal parameter, which must not appear in the tuple;
    // bytesWritten has no such parameter and keeps its one argument.
    static_assert(std::is_same_v<NameChange, QCoro::Task<std::optional<std::tuple<QString>>>>);
    using Written = decltype(awaitSignal(std::declval<QIODevice *>(), &QIODevice::bytesWritten));
    static_assert(std::is_same_v<Written, QCoro::Task<std::optional<std::tuple<qint64>>>>);

    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    const std::optional<std::tuple<>> fired = blockOn(awaitSignal(&timer, &QTimer::timeout));
    EXPECT_TRUE(fired.has_value());
}
