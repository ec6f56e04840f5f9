#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace nubo {

// The one source of "now" and of waits for the system's own timing
// (back-offs, rests, retries, debounces, watchdogs, throughput). Tests swap in
// a ManualClock so that waits of an hour pass in microseconds; end-to-end runs
// use a ScaledClock. Network inactivity time-outs and SQLite's busy timeout
// are not the clock's business: they stay in real time.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time.
    virtual Date now() const = 0;
    // A monotonic instant in seconds, for measuring durations.
    virtual double monotonic() const = 0;
    // Waits `seconds` (nothing when not positive) on the calling thread's
    // event loop; ends at once with CancelledError when `token` is cancelled.
    virtual QCoro::Task<void> sleep(double seconds, CancellationToken token) = 0;

    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

// Sleeps on the shared clock.
QCoro::Task<void> sleep(double seconds, CancellationToken token = CancellationToken::none());

class SystemClock : public Clock {
public:
    Date now() const override;
    double monotonic() const override;
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override;
};

// Virtual time that runs `factor` times faster than real time.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double factor = 100.0);
    Date now() const override;
    double monotonic() const override;
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override;
    double factor() const { return m_factor; }

private:
    double m_factor;
    double m_startWall;
    double m_startMonotonic;
};

// Time that moves only when a test says so.
class ManualClock : public Clock {
public:
    explicit ManualClock(Date start = Date::fromSeconds(1'700'000'000.0));
    ~ManualClock() override;

    Date now() const override;
    double monotonic() const override;
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override;

    // Moves time forward by `seconds`, waking every sleeper whose deadline
    // falls inside, earliest first; between two wakes the calling thread's
    // events are processed, so a woken coroutine on this thread runs (and may
    // sleep again inside the window) before the next one wakes.
    void advance(double seconds);
    // Advances to the next sleeper's deadline and wakes it; false when none.
    bool advanceToNext();
    void setNow(Date date);

    // Ends every sleeper with CancelledError (a test's end: they would never wake).
    void cancelSleepers();

    int sleeperCount() const;
    // Processes events until at least `count` sleepers wait, for up to
    // `realTimeoutMs` of real time; true when they do.
    bool waitForSleepers(int count, int realTimeoutMs = 5000) const;

private:
    bool wakeFirst(std::optional<double> limit);

    struct State;
    std::shared_ptr<State> m_state;
};

// Installs a clock as the shared one for its lifetime (tests).
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    std::shared_ptr<Clock> m_previous;
};

} // namespace nubo
