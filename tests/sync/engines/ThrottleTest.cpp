/*
 * Exercises a token bucket that lets a consumer overdraw it and then makes that consumer sleep
 * until the debt is paid. Consumers are coroutines started by the fixture, and time moves when a
 * test advances the manual clock, so a wait can be checked to the millisecond. Each consumer
 * reports its end through a shared outcome that the test reads between two steps of the clock.
 */
#include "sync/Throttle.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using nubo::Throttle;

namespace {

struct Outcome {
    bool done = false;
    bool cancelled = false;
};

// The parameters are copied into the coroutine frame, so the token and the outcome stay valid
// across the sleep. The throttle is a plain pointer, and the caller must keep it alive until the
// consumer has ended.
QCoro::Task<void> consumeInto(Throttle *throttle, qint64 bytes, nubo::CancellationToken token,
                              std::shared_ptr<Outcome> out) {
    try {
        co_await throttle->consume(bytes, token);
        out->done = true;
    } catch (const nubo::CancelledError &) {
        out->cancelled = true;
    }
}

class ThrottleTest : public testing::Test {
protected:
    // The task runs at once up to its first real wait, so a consumer that needs no sleep is
    // already done when this returns.
    std::shared_ptr<Outcome> start(Throttle &throttle, qint64 bytes,
                                   nubo::CancellationToken token = nubo::CancellationToken::none()) {
        auto out = std::make_shared<Outcome>();
        m_tasks.push_back(consumeInto(&throttle, bytes, token, out));
        return out;
    }
    nubo::test::ManualTime time;

private:
    // Declared after the clock and therefore destroyed before it.
    std::vector<QCoro::Task<void>> m_tasks;
};

TEST_F(ThrottleTest, UnlimitedNeverWaits) {
    Throttle throttle(0);
    auto out = start(throttle, 1'000'000'000);
    EXPECT_TRUE(out->done);
    EXPECT_EQ(throttle.preferredBlock(1'048'576), 1'048'576);
    EXPECT_EQ(throttle.preferredBlock(100), 100);
}

TEST_F(ThrottleTest, PreferredBlocks) {
    struct Case {
        qint64 limit, wanted, block;
    };
    // With a limit, the wanted size is cut to one second's worth and then raised to at least
    // 16,384: at 8,000 B/s a megabyte becomes 8,000 and then 16,384. Zero or negative limits leave
    // the wanted size alone.
    const Case cases[] = {
        {100'000, 1'048'576, 100'000}, {100'000, 4'096, 16'384},
        {8'000, 1'048'576, 16'384},    {-1, 4'096, 4'096},
        {2'000'000, 65'536, 65'536},
    };
    for (const auto &c : cases) {
        Throttle throttle(c.limit);
        EXPECT_EQ(throttle.preferredBlock(c.wanted), c.block) << c.limit << " " << c.wanted;
    }
}

TEST_F(ThrottleTest, DebtIsPaidBySleeping) {
    // The bucket starts full with one second's worth. Taking 150,000 from 100,000 leaves a debt of
    // 50,000, which takes 0.5 s to refill.
    Throttle throttle(100'000);
    auto first = start(throttle, 150'000);
    EXPECT_DOUBLE_EQ(throttle.allowance(), -50'000);
    ASSERT_EQ(time->sleeperCount(), 1);
    time->advance(0.499);
    EXPECT_FALSE(first->done);
    time->advance(0.001);
    EXPECT_TRUE(first->done);

    // Right after its sleep the refill has brought the bucket back to zero.
    auto again = start(throttle, 100'000);
    EXPECT_NEAR(throttle.allowance(), -100'000, 1e-6);
    time->advance(0.999);
    EXPECT_FALSE(again->done);
    time->advance(0.001);
    EXPECT_TRUE(again->done);
}

TEST_F(ThrottleTest, ConcurrentConsumersShareTheDebt) {
    Throttle throttle(100'000);
    auto first = start(throttle, 150'000);
    // The second consumer adds to the debt of the first: 150,000 bytes at 100,000 B/s keep it
    // asleep for 1.5 s, 0.5 s of which pass before the first is done.
    auto second = start(throttle, 100'000);
    EXPECT_DOUBLE_EQ(throttle.allowance(), -150'000);
    time->advance(0.5);
    EXPECT_TRUE(first->done);
    EXPECT_FALSE(second->done);
    time->advance(0.999);
    EXPECT_FALSE(second->done);
    time->advance(0.001);
    EXPECT_TRUE(second->done);
}

TEST_F(ThrottleTest, PacesManyBlocksToTheLimit) {
    Throttle throttle(50'000);
    // 10 blocks of 25 KB: the first two come out of the full bucket, the rest
    // are paid for at 50 KB/s.
    const double startAt = time->monotonic();
    for (int i = 0; i < 10; ++i) {
        auto out = start(throttle, 25'000);
        // A consumer that is not done must have a sleeper to advance to; the assertion stops the
        // loop from spinning if there is none.
        while (!out->done)
            ASSERT_TRUE(time->advanceToNext());
    }
    EXPECT_NEAR(time->monotonic() - startAt, 4.0, 1e-6);
}

TEST_F(ThrottleTest, LimitChanges) {
    Throttle throttle(100'000);
    throttle.setLimit(-5);
    EXPECT_EQ(throttle.bytesPerSecond(), 0);
    EXPECT_EQ(throttle.allowance(), 0); // a full bucket is emptied by "unlimited"

    Throttle lowered(100'000);
    lowered.setLimit(30'000);
    EXPECT_EQ(lowered.allowance(), 30'000);
    lowered.setLimit(200'000); // raising keeps the allowance
    EXPECT_EQ(lowered.allowance(), 30'000);

    // A debt survives a pause of the limit and is owed again afterwards.
    Throttle debtor(10'000);
    auto out = start(debtor, 30'000);
    EXPECT_EQ(debtor.allowance(), -20'000);
    debtor.setLimit(0);
    EXPECT_EQ(debtor.allowance(), -20'000);
    auto free = start(debtor, 1'000'000);
    EXPECT_TRUE(free->done);
    time->advance(2);
    EXPECT_TRUE(out->done);
    debtor.setLimit(10'000);
    // Taking zero bytes adds no debt, so whether this call ends at once depends on the old debt
    // alone: -20,000 plus 2 × 10,000 is zero.
    auto later = start(debtor, 0);
    // Two seconds of refill at the new rate, capped at one second's worth, pay the debt back.
    EXPECT_TRUE(later->done);
}

TEST_F(ThrottleTest, CancellingASleeperEndsItAtOnce) {
    Throttle throttle(1'000);
    nubo::CancellationToken token;
    // The debt of 99,000 bytes would take 99 s, and the test leaves the clock alone, so the
    // cancellation is what ends the sleep.
    auto out = start(throttle, 100'000, token);
    ASSERT_FALSE(out->done);
    token.cancel();
    nubo::test::waitUntil([&] { return out->cancelled; });
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->done);
    EXPECT_EQ(time->sleeperCount(), 0);
}

} // namespace
