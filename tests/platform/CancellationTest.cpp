#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace nubo;

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce) {
    CancellationToken token;
    int calls = 0;
    token.onCancel([&] { ++calls; });
    const auto removed = token.onCancel([&] { calls += 100; });
    token.removeCallback(removed);
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
    token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Cancellation, ChildFollowsParentButNotTheOtherWay) {
    CancellationToken parent;
    CancellationToken child = parent.child();
    CancellationToken sibling = parent.child();
    child.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());
    parent.cancel();
    EXPECT_TRUE(sibling.isCancelled());
}

TEST(Cancellation, NoneIsNeverCancelled) {
    CancellationToken none = CancellationToken::none();
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
}

TEST(Cancellation, ConcurrentCancelRunsEachCallbackOnce) {
    CancellationToken token;
    std::atomic<int> calls = 0;
    for (int i = 0; i < 100; ++i)
        token.onCancel([&] { ++calls; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([token] { token.cancel(); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 100);
}

TEST(Cancellation, RegistrationEndsWithItsScope) {
    CancellationToken token;
    int calls = 0;
    { CancelRegistration reg(token, [&] { ++calls; }); }
    token.cancel();
    EXPECT_EQ(calls, 0);
}
