/*
 * Tests a cancellation token whose copies share one state, and a registration object that ties a
 * callback to a scope. Cancelling runs the registered callbacks and reaches child tokens, and
 * callbacks run once even when several threads cancel. A registration that ends before its
 * callback starts keeps it from running, and one that ends while the callback runs on another
 * thread waits for it.
 */
#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace nubo;

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce) {
    CancellationToken token;
    int calls = 0;
    token.onCancel([&] { ++calls; });
    // Adds 100 so that a callback run in spite of its removal would show as 101 instead of 1.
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
    // 100 and not 800: eight threads cancel, but each callback runs for just one of them.
    EXPECT_EQ(calls.load(), 100);
}

TEST(Cancellation, RegistrationEndsWithItsScope) {
    CancellationToken token;
    int calls = 0;
    {
        CancelRegistration reg(token, [&] { ++calls; });
    }
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(Cancellation, RegistrationRemovedDuringCancellationDoesNotRun) {
    // The first callback tears down what owns the second registration.
    CancellationToken token;
    int calls = 0;
    std::unique_ptr<CancelRegistration> second;
    CancelRegistration first(token, [&] { second.reset(); });
    // Registered second, so the first callback has its turn before this one and can still remove
    // it.
    second = std::make_unique<CancelRegistration>(token, [&] { ++calls; });
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(Cancellation, RegistrationEndWaitsForItsCallbackRunningElsewhere) {
    CancellationToken token;
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    std::atomic<bool> finished = false;
    auto registration = std::make_unique<CancelRegistration>(token, [&] {
        entered = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    std::thread canceller([token] { token.cancel(); });
    while (!entered)
        std::this_thread::yield();
    // The test's own thread blocks in reset() below until the callback returns, so another one
    // must let the callback go on. The 20 ms give reset() time to start waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    registration.reset();
    EXPECT_TRUE(finished.load());
    canceller.join();
    releaser.join();
}
