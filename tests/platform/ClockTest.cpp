/*
 * Tests sleeping coroutines against a manual clock moved by advance(), the system clock, and one
 * that runs faster by a factor. Sleeps use the clock that is current when they start, which
 * ManualTime or ScopedClock replaces for its own lifetime, so those must be set up first. Two
 * helpers log the clock's reading on waking, which lets the tests check the deadline a sleeper
 * woke at and not just the order.
 */
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace nubo;
using nubo::test::blockOn;

namespace {

QCoro::Task<void> sleepThenRecord(double seconds, CancellationToken token, std::vector<double> *woken) {
    co_await nubo::sleep(seconds, token);
    woken->push_back(Clock::shared()->monotonic());
}

// Turns the outcome into a value: 1 for cancelled, 0 for slept to the end.
QCoro::Task<int> sleepCatching(double seconds, CancellationToken token) {
    try {
        co_await nubo::sleep(seconds, token);
        co_return 0;
    } catch (const CancelledError &) {
        co_return 1;
    }
}

// `delays` is taken by value because the coroutine reads it again after suspending, when a
// caller's temporary list is gone.
QCoro::Task<void> backoffLoop(std::vector<double> delays, std::vector<double> *log) {
    for (double d : delays) {
        co_await nubo::sleep(d);
        log->push_back(Clock::shared()->monotonic());
    }
}

} // namespace

TEST(ManualClock, WakesSleepersInDeadlineOrderWithoutRealWaiting) {
    nubo::test::ManualTime time;
    const double start = time->monotonic();
    std::vector<double> woken;
    QElapsedTimer real;
    real.start();
    auto a = sleepThenRecord(3600, CancellationToken::none(), &woken);
    auto b = sleepThenRecord(0.4, CancellationToken::none(), &woken);
    auto c = sleepThenRecord(120, CancellationToken::none(), &woken);
    auto d = sleepThenRecord(1.2, CancellationToken::none(), &woken);
    EXPECT_EQ(time->sleeperCount(), 4);

    // Passes two of the four deadlines. Each sleeper reads the clock at its own deadline, 0.4 or
    // 1.2, not at the 100 where the advance stops.
    time->advance(100);
    ASSERT_EQ(woken.size(), 2u);
    EXPECT_DOUBLE_EQ(woken[0] - start, 0.4);
    EXPECT_DOUBLE_EQ(woken[1] - start, 1.2);
    EXPECT_DOUBLE_EQ(time->monotonic() - start, 100);

    time->advance(4000);
    ASSERT_EQ(woken.size(), 4u);
    EXPECT_DOUBLE_EQ(woken[2] - start, 120);
    EXPECT_DOUBLE_EQ(woken[3] - start, 3600);
    EXPECT_TRUE(a.isReady() && b.isReady() && c.isReady() && d.isReady());
    EXPECT_LT(real.elapsed(), 60'000); // far below the hour slept, with room for a loaded machine
}

TEST(ManualClock, AdvanceLetsAWokenLoopSleepAgainInsideTheWindow) {
    nubo::test::ManualTime time;
    const double start = time->monotonic();
    std::vector<double> log;
    auto loop = backoffLoop({0.4, 1.2, 30, 120, 3600}, &log);
    time->advance(200);
    // The deadlines add up to 0.4, 1.6, 31.6 and 151.6, all within 200. The fifth, at 3751.6,
    // needs the next advance, to 3800.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_DOUBLE_EQ(log[3] - start, 0.4 + 1.2 + 30 + 120);
    time->advance(3600);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(loop.isReady());
}

TEST(ManualClock, WallAndMonotonicMoveTogether) {
    nubo::test::ManualTime time;
    const Date before = Date::now();
    time->advance(2.5);
    EXPECT_DOUBLE_EQ(Date::now().secondsSince(before), 2.5);
}

TEST(Sleep, CancelledSleepEndsAtOnceWithCancellation) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual clock" : "system clock");
        std::unique_ptr<nubo::test::ManualTime> time;
        if (manual)
            time = std::make_unique<nubo::test::ManualTime>();
        CancellationToken token;
        QElapsedTimer real;
        real.start();
        auto task = sleepCatching(3600, token);
        // QTimer runs in real time, so the cancellation also arrives under the manual clock, which
        // nobody advances here.
        QTimer::singleShot(20, [token] { token.cancel(); });
        EXPECT_EQ(blockOn(std::move(task)), 1);
        EXPECT_LT(real.elapsed(), 60'000); // far below the hour asked, with room for a loaded machine
        if (time) {
            EXPECT_EQ((*time)->sleeperCount(), 0);
        }
    }
}

TEST(Sleep, AlreadyCancelledTokenThrowsBeforeWaiting) {
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(blockOn(nubo::sleep(10, token)), CancelledError);
}

TEST(Sleep, SystemClockSleepsInRealTime) {
    QElapsedTimer real;
    real.start();
    blockOn(nubo::sleep(0.05));
    // Leaves 5 ms for a timer that fires slightly early; there is no upper limit, as a loaded
    // machine may be late.
    EXPECT_GE(real.elapsed(), 45);
}

TEST(ScaledClock, RunsFasterThanRealTime) {
    auto clock = std::make_shared<ScaledClock>(100.0);
    ScopedClock scope(clock);
    const double start = clock->monotonic();
    QElapsedTimer real;
    real.start();
    blockOn(nubo::sleep(60)); // 600 ms of real time
    EXPECT_GE(clock->monotonic() - start, 59.5);
    // Real time well under the minute slept, with room for a loaded machine.
    EXPECT_LT(real.elapsed(), 30'000);
}

TEST(ManualClock, SleepersLeftAtTheEndOfTheTestAreCancelled) {
    QCoro::Task<int> left = [] {
        nubo::test::ManualTime time;
        return sleepCatching(30, CancellationToken::none());
    }();
    // The end of the manual time does not resume the sleeper on the spot; that takes the event
    // loop, which waitUntil() runs.
    ASSERT_FALSE(left.isReady());
    // The sleep holds its clock; the end of the test's time still ends it.
    ASSERT_TRUE(nubo::test::waitUntil([&] { return left.isReady(); }, 2000));
    EXPECT_EQ(blockOn(std::move(left)), 1);
}
