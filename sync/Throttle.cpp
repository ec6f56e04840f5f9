/*
 * Paces callers through one shared allowance: consume() refills it for the time passed, takes the
 * bytes at once and sleeps off any debt after releasing the lock.
 */
#include "sync/Throttle.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace nubo {

Throttle::Throttle(qint64 bytesPerSecond)
    : m_limit(bytesPerSecond)
    , m_allowance(double(bytesPerSecond))
    , m_last(Clock::shared()->monotonic()) {}

void Throttle::setLimit(qint64 bytesPerSecond) {
    std::lock_guard lock(m_lock);
    m_limit = std::max<qint64>(bytesPerSecond, 0);
    m_allowance = std::min(double(m_limit), m_allowance);
}

qint64 Throttle::bytesPerSecond() const {
    std::lock_guard lock(m_lock);
    return m_limit;
}

qint64 Throttle::preferredBlock(qint64 wanted) const {
    std::lock_guard lock(m_lock);
    if (m_limit <= 0) return wanted;
    // The floor is applied last, so it can exceed the request: 4096 wanted gives 16384 under any
    // limit.
    return std::max(std::min(wanted, m_limit), minimumBlock);
}

double Throttle::allowance() const {
    std::lock_guard lock(m_lock);
    return m_allowance;
}

QCoro::Task<void> Throttle::consume(qint64 bytes, CancellationToken token) {
    double wait = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_limit <= 0) co_return;
        const double now = Clock::shared()->monotonic();
        const double elapsed = std::max(0.0, now - m_last);
        m_last = now;
        const double limit = double(m_limit);
        // With limit and allowance at 1000, taking 1500 leaves -500 and waits 0.5 s; another 1500
        // at the same instant leaves -2000 and waits 2 s.
        m_allowance = std::min(m_allowance + elapsed * limit, limit) - double(bytes);
        if (m_allowance >= 0) co_return;
        // Whole nanoseconds, truncated.
        wait = std::trunc(-m_allowance / limit * 1e9) / 1e9;
    }
    co_await nubo::sleep(wait, std::move(token));
}

} // namespace nubo
