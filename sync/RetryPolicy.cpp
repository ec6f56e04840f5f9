/*
 * Computes retry delays that grow exponentially up to a cap, then spreads them at random so that
 * clients do not retry in step.
 */
#include "sync/RetryPolicy.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nubo {

RetryPolicy::RetryPolicy(double base, double factor, double cap, double jitter)
    : base(base)
    , factor(factor)
    , cap(cap)
    , jitter(jitter > 0 ? std::min(jitter, 1.0) : 0.0) {}

RetryPolicy RetryPolicy::transfers() {
    return RetryPolicy(2, 2, 600, 0.25);
}

RetryPolicy RetryPolicy::reconnect() {
    return RetryPolicy(1, 2, 60, 0.3);
}

double RetryPolicy::nominal(int attempt) const {
    // Attempts count from 1. With transfers() the delays run 2, 4, 8 up to 512 at attempt 9, then
    // stay at 600.
    const int n = std::clamp(attempt, 1, 40);
    return std::min(base * std::pow(factor, n - 1), cap);
}

double RetryPolicy::delay(int attempt, double unit) const {
    const double nominalDelay = nominal(attempt);
    const double spread = jitter * nominalDelay;
    const double u = unit > 0 ? std::min(unit, 1.0) : 0.0;
    // Maps 0..1 onto nominal ± spread: attempt 3 of transfers() gives 6 to 10.
    const double d = nominalDelay - spread + 2 * spread * u;
    return std::min(std::max(d, 0.0), cap);
}

double RetryPolicy::randomDelay(int attempt) const {
    return delay(attempt, randomUnit());
}

double RetryPolicy::randomUnit() {
    // A double holds 53 bits exactly, so both 0 and 1 can occur.
    constexpr std::uint64_t top = (std::uint64_t(1) << 53) - 1;
    return double(QRandomGenerator::global()->generate64() >> 11) / double(top);
}

} // namespace nubo
