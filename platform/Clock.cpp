/*
 * Provides the time and cancellable waits behind a replaceable shared clock. The free sleep() uses
 * the clock installed when it starts. System and scaled clocks wait on a real QTimer, while the
 * manual clock parks a Completion for each sleeper and resolves it when time is moved forward by
 * hand. A wait ends normally or with CancelledError.
 */
#include "platform/Clock.h"

#include "platform/Completion.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace nubo {

namespace {

std::mutex g_sharedMutex;
// Callers must hold g_sharedMutex while they use the returned reference. The default clock is
// created on first use.
std::shared_ptr<Clock> &sharedSlot() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A real-time wait on the calling thread's event loop.
QCoro::Task<void> realSleep(double seconds, CancellationToken token) {
    token.throwIfCancelled();
    // Written as a negation so that NaN returns at once too, along with zero and negative times.
    if (!(seconds > 0)) co_return;
    Completion<void> done;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [done] { done.resolve(); });
    // QTimer takes an int of milliseconds, which caps one wait at about 24.8 days. Rounding up
    // keeps short waits from becoming zero: 0.0004 s gives 0.4 ms and starts a 1 ms timer.
    const double ms = std::min(seconds * 1000.0, static_cast<double>(std::numeric_limits<int>::max()));
    timer.start(static_cast<int>(std::ceil(ms)));
    // If the token was cancelled since the check above, this runs the callback at once, so the
    // wait still ends.
    CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
    co_await done;
}

} // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(g_sharedMutex);
    return sharedSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(g_sharedMutex);
    sharedSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

QCoro::Task<void> sleep(double seconds, CancellationToken token) {
    // Hold the clock for the whole wait, even if another is installed meanwhile.
    std::shared_ptr<Clock> clock = Clock::shared();
    co_await clock->sleep(seconds, std::move(token));
}

Date SystemClock::now() const {
    return Date::fromSeconds(wallSeconds());
}
double SystemClock::monotonic() const {
    return steadySeconds();
}
QCoro::Task<void> SystemClock::sleep(double seconds, CancellationToken token) {
    return realSleep(seconds, std::move(token));
}

// A factor that is zero, negative or NaN becomes 1.0, which keeps the division in sleep() valid.
ScaledClock::ScaledClock(double factor)
    : m_factor(factor > 0 ? factor : 1.0)
    , m_startWall(wallSeconds())
    , m_startMonotonic(steadySeconds()) {}

Date ScaledClock::now() const {
    // Wall time is derived from the steady clock, so system clock changes after construction do
    // not show. With factor 60, 2 real seconds move it by 120.
    return Date::fromSeconds(m_startWall + (steadySeconds() - m_startMonotonic) * m_factor);
}
double ScaledClock::monotonic() const {
    return (steadySeconds() - m_startMonotonic) * m_factor;
}
QCoro::Task<void> ScaledClock::sleep(double seconds, CancellationToken token) {
    // The inverse of the scaling above: with factor 60, sleep(120) waits 2 real seconds.
    return realSleep(seconds / m_factor, std::move(token));
}

// ---- ManualClock

struct ManualClock::State {
    mutable std::mutex mutex;
    double wall = 0;
    double mono = 0;
    // Keeps keys unique when two sleepers share a deadline.
    quint64 nextSeq = 0;
    // Ordered by deadline, then by arrival.
    std::map<std::pair<double, quint64>, Completion<void>> sleepers;
};

ManualClock::ManualClock(Date start)
    : m_state(std::make_shared<State>()) {
    m_state->wall = start.secondsSince1970;
}

ManualClock::~ManualClock() {
    cancelSleepers();
}

void ManualClock::cancelSleepers() {
    // Sleepers left behind are cancelled rather than left hanging forever.
    std::map<std::pair<double, quint64>, Completion<void>> left;
    {
        std::lock_guard lock(m_state->mutex);
        // The sleepers are taken out under the lock but failed after it is released, so whatever
        // that sets off can lock the mutex again.
        left.swap(m_state->sleepers);
    }
    for (auto &[key, done] : left)
        done.fail(CancelledError());
}

Date ManualClock::now() const {
    std::lock_guard lock(m_state->mutex);
    return Date::fromSeconds(m_state->wall);
}

double ManualClock::monotonic() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->mono;
}

QCoro::Task<void> ManualClock::sleep(double seconds, CancellationToken token) {
    token.throwIfCancelled();
    if (!(seconds > 0)) co_return;
    Completion<void> done;
    std::pair<double, quint64> key;
    {
        std::lock_guard lock(m_state->mutex);
        // The deadline is on the monotonic scale: sleep(5) at 10 is due at 15, whatever setNow()
        // does to the wall time.
        key = {m_state->mono + seconds, m_state->nextSeq++};
        m_state->sleepers.emplace(key, done);
    }
    // A weak reference keeps the cancel callback from extending the life of the state.
    std::weak_ptr<State> weak = m_state;
    CancelRegistration onCancel(token, [weak, key, done] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            // Does nothing if wakeFirst() has already taken this sleeper out.
            s->sleepers.erase(key);
        }
        done.fail(CancelledError());
    });
    co_await done;
}

namespace {

// Lets the coroutines that a wake resumed on this thread run.
void runWokenCoroutines() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Wakes the earliest sleeper whose deadline is not after `limit` (no limit when
// absent), moving time to its deadline; false when there is none.
bool ManualClock::wakeFirst(std::optional<double> limit) {
    Completion<void> done;
    {
        std::lock_guard lock(m_state->mutex);
        auto first = m_state->sleepers.begin();
        if (first == m_state->sleepers.end() || (limit && first->first.first > *limit)) return false;
        // Never negative, so waking an overdue sleeper cannot turn time back.
        const double delta = std::max(0.0, first->first.first - m_state->mono);
        m_state->mono += delta;
        m_state->wall += delta;
        done = first->second;
        m_state->sleepers.erase(first);
    }
    done.resolve();
    // Lets the woken code run, and perhaps sleep again, before the next sleeper is chosen.
    runWokenCoroutines();
    return true;
}

bool ManualClock::advanceToNext() {
    return wakeFirst(std::nullopt);
}

void ManualClock::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(m_state->mutex);
        target = m_state->mono + std::max(0.0, seconds);
    }
    // Time stops at each deadline on the way. From 10, advance(5) aims at 15: a sleeper due at 12
    // wakes at 12, and if it then sleeps 2 more it wakes at 14 in this same loop.
    while (wakeFirst(target)) {
    }
    {
        std::lock_guard lock(m_state->mutex);
        // Covers the rest of the way after the last wake. The wall time goes first because it
        // needs the old monotonic value; the maximum allows for woken code having moved time past
        // the target itself.
        m_state->wall += std::max(0.0, target - m_state->mono);
        m_state->mono = std::max(m_state->mono, target);
    }
    runWokenCoroutines();
}

void ManualClock::setNow(Date date) {
    std::lock_guard lock(m_state->mutex);
    // Only the wall time jumps; monotonic time and pending deadlines stay put.
    m_state->wall = date.secondsSince1970;
}

int ManualClock::sleeperCount() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->sleepers.size());
}

bool ManualClock::waitForSleepers(int count, int realTimeoutMs) const {
    QDeadlineTimer deadline(realTimeoutMs);
    while (sleeperCount() < count) {
        if (deadline.hasExpired()) return false;
        // Runs this thread's events so that coroutines here can reach their sleep; the short pause
        // below gives other threads a chance to do so. The timeout counts real time, as this clock
        // stands still.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (sleeperCount() < count) QThread::msleep(1);
    }
    return true;
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock)
    : m_previous(Clock::shared()) {
    Clock::setShared(std::move(clock));
}

ScopedClock::~ScopedClock() {
    // Puts back the clock found at construction, so nested scopes must end in reverse order.
    Clock::setShared(std::move(m_previous));
}

} // namespace nubo
