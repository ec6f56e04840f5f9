/*
 * Checks how a retry delay is worked out from a base, a factor, a cap and a jitter. Tests that
 * pass a fixed unit pin the exact results, including attempts and units outside the usual range.
 * The random test then checks that drawn delays stay inside the band those formulas give.
 */
#include "sync/RetryPolicy.h"

#include <gtest/gtest.h>

#include <climits>

using nubo::RetryPolicy;

namespace {

struct DelayCase {
    const char *policy;
    int attempt;
    double unit;
    double expected;
};

RetryPolicy named(const char *name) {
    return std::string(name) == "transfers" ? RetryPolicy::transfers() : RetryPolicy::reconnect();
}

// Unit 0 gives the low end of the jitter, 0.5 the nominal delay and 1 the high end; units outside
// are clamped, and attempts below 1 count as the first. For transfers, attempt 9 is nominally 512:
// unit 0 gives 512 × 0.75 = 384, while unit 1 would give 640 and is cut to 600.
TEST(RetryPolicy, DelayTable) {
    const DelayCase cases[] = {
        {"transfers", 1, 0.5, 2},         {"transfers", 1, 0.0, 1.5},  {"transfers", 1, 1.0, 2.5},
        {"transfers", 0, 0.5, 2},         {"transfers", -3, 0.0, 1.5}, {"transfers", 1, -0.7, 1.5},
        {"transfers", 1, 3.0, 2.5},       {"transfers", 9, 0.0, 384},  {"transfers", 9, 1.0, 600},
        {"transfers", 10, 0.0, 450},      {"transfers", 10, 1.0, 600}, {"transfers", 1000, 0.0, 450},
        {"transfers", INT_MAX, 0.5, 600}, {"reconnect", 1, 0.5, 1},    {"reconnect", 6, 0.0, 22.4},
        {"reconnect", 7, 0.0, 42},        {"reconnect", 7, 1.0, 60},   {"reconnect", 1000, 0.5, 60},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(named(c.policy).delay(c.attempt, c.unit), c.expected)
            << c.policy << " attempt " << c.attempt << " unit " << c.unit;
}

TEST(RetryPolicy, NominalSequences) {
    const double transfers[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600};
    for (int i = 0; i < 11; ++i)
        EXPECT_DOUBLE_EQ(RetryPolicy::transfers().nominal(i + 1), transfers[i]) << i + 1;
    const double reconnect[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(RetryPolicy::reconnect().nominal(i + 1), reconnect[i]) << i + 1;
}

TEST(RetryPolicy, ConstructorClampsJitterOnly) {
    EXPECT_EQ(RetryPolicy(1, 2, 10, 1.5).jitter, 1);
    const RetryPolicy none(3, 2, 10, -0.2);
    EXPECT_EQ(none.jitter, 0);
    for (double unit : {0.0, 0.3, 1.0})
        EXPECT_DOUBLE_EQ(none.delay(2, unit), 6);
    EXPECT_EQ(RetryPolicy(-1, 0.5, -2, 0.5), RetryPolicy(-1, 0.5, -2, 0.5));
    EXPECT_EQ(RetryPolicy::transfers(), RetryPolicy(2, 2, 600, 0.25));
    EXPECT_FALSE(RetryPolicy::transfers() == RetryPolicy::reconnect());
}

// The cap applies before the jitter and again after it: 10 becomes 4, unit 0 gives 4 × 0.5 = 2,
// and unit 1 would give 6 but ends at 4.
TEST(RetryPolicy, CapBelowBase) {
    const RetryPolicy policy(10, 2, 4, 0.5);
    for (int attempt : {1, 2, 5}) {
        EXPECT_DOUBLE_EQ(policy.nominal(attempt), 4);
        EXPECT_DOUBLE_EQ(policy.delay(attempt, 0), 2);
        EXPECT_DOUBLE_EQ(policy.delay(attempt, 1), 4);
    }
}

TEST(RetryPolicy, RandomDelaysStayInTheirBand) {
    for (int i = 0; i < 2000; ++i) {
        const double unit = RetryPolicy::randomUnit();
        ASSERT_GE(unit, 0.0);
        ASSERT_LE(unit, 1.0);
        // Attempt 3 is nominally 8, and a jitter of a quarter makes that 6 to 10.
        const double d = RetryPolicy::transfers().randomDelay(3);
        ASSERT_GE(d, 6.0);
        ASSERT_LE(d, 10.0);
    }
}

} // namespace
