/*
 * Turns measured throughput and transfer outcomes into a parallel limit. The samples in observe
 * move the limit up or down, while failures in record can lower it and clear the reference, so
 * that the climb starts afresh. Network and power only cap the result in allowed and leave the
 * stored limit alone.
 */
#include "sync/ConcurrencyAdvisor.h"

#include <algorithm>

namespace nubo {

int ConcurrencyAdvisor::allowed(const NetworkStatus &network, const PowerState &power) const {
    if (manual) return std::clamp(*manual, 1, maxManual);
    if (network.constrained) return 1;
    const int l = network.expensive && limit > 1 ? 2 : limit;
    return std::max(std::min(l, power.concurrencyCap()), 1);
}

double ConcurrencyAdvisor::errorRate() const {
    if (outcomes.empty()) return 0;
    const auto failures = std::count(outcomes.begin(), outcomes.end(), false);
    return double(failures) / double(outcomes.size());
}

void ConcurrencyAdvisor::record(bool success) {
    outcomes.push_back(success);
    while (outcomes.size() > size_t(errorWindow))
        outcomes.pop_front();
    if (manual || success) return;
    const auto failures = std::count(outcomes.begin(), outcomes.end(), false);
    // Three failures suffice among up to nine outcomes (3/9), but a full window of ten needs four,
    // since 3/10 is below a third.
    if (failures < 3 || errorRate() < 1.0 / 3.0) return;
    if (limit >= 2) --limit;
    outcomes.clear();
    best = 0;
    lastDirection = -1;
    // Acts again only on the fifth saturated sample from here.
    sinceChange = -3;
}

void ConcurrencyAdvisor::observe(double throughput, bool saturated) {
    if (manual || !saturated) return;
    if (++sinceChange < 2) return;
    // With best at 100, more than 112 steps up; less than 85 steps down, but only right after a
    // step up; less than 50 otherwise just lowers the reference.
    if (throughput > 1.12 * best) {
        best = throughput;
        if (limit <= maxLimit - 1) {
            ++limit;
            lastDirection = +1;
            sinceChange = 0;
        }
    } else if (lastDirection == +1 && throughput < 0.85 * best) {
        if (limit >= 3) --limit;
        lastDirection = -1;
        sinceChange = 0;
        best = throughput;
    } else if (throughput < 0.5 * best) {
        best = throughput;
    }
}

} // namespace nubo
