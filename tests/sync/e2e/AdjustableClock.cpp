/*
 * Derives a faster or slower time from one real elapsed timer: clock time is a base plus the real
 * time since that base, multiplied by the factor. Changing the factor moves the base to the
 * present, so earlier time keeps its old pace. Sleepers share the state and recompute what is left
 * after each short step.
 */
#include "tests/sync/e2e/AdjustableClock.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <mutex>

namespace nubo::test {

struct AdjustableClock::State {
    mutable std::mutex mutex;
    QElapsedTimer real;
    double startWall = 0;
    double factor = 1;
    double baseVirtual = 0; // the clock's monotonic time at `baseReal`
    double baseReal = 0;    // seconds of `real`

    double realSeconds() const { return double(real.nsecsElapsed()) / 1e9; }
    // The caller holds the mutex, which is not recursive. With both bases at 0 and a factor of
    // 200, 1.5 real seconds read as 300.
    double monotonicLocked() const { return baseVirtual + (realSeconds() - baseReal) * factor; }
    double monotonic() const {
        std::lock_guard lock(mutex);
        return monotonicLocked();
    }
    double currentFactor() const {
        std::lock_guard lock(mutex);
        return factor;
    }
};

namespace {

// Sleeps in real-time steps of at most 20 ms, so that a change of pace
// reaches a sleeper within one step.
QCoro::Task<void> sleepOn(std::shared_ptr<AdjustableClock::State> state, double seconds,
                          CancellationToken token) {
    token.throwIfCancelled();
    // The deadline is in clock time, so it holds when the pace changes.
    const double deadline = state->monotonic() + seconds;
    SystemClock real;
    for (double left = seconds; left > 0; left = deadline - state->monotonic())
        co_await real.sleep(std::min(left / state->currentFactor(), 0.02), token);
}

} // namespace

AdjustableClock::AdjustableClock(double factor)
    : m_state(std::make_shared<State>()) {
    m_state->real.start();
    m_state->startWall = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    m_state->factor = factor > 0 ? factor : 1.0;
}

Date AdjustableClock::now() const {
    return Date::fromSeconds(m_state->startWall + m_state->monotonic());
}

double AdjustableClock::monotonic() const {
    return m_state->monotonic();
}

QCoro::Task<void> AdjustableClock::sleep(double seconds, CancellationToken token) {
    return sleepOn(m_state, seconds, std::move(token));
}

void AdjustableClock::setFactor(double factor) {
    std::lock_guard lock(m_state->mutex);
    // Must come first: it still needs the old base and factor.
    m_state->baseVirtual = m_state->monotonicLocked();
    m_state->baseReal = m_state->realSeconds();
    m_state->factor = factor > 0 ? factor : 1.0;
}

} // namespace nubo::test
