#pragma once

#include "core/model/NetworkMonitor.h"
#include "sync/PowerState.h"

#include <deque>
#include <optional>

namespace nubo {

// How many transfers may run at once. A manual setting wins; otherwise an
// automatic limit climbs and falls with the throughput the scheduler samples
// every tick, backs off after a run of failures, and is cut further by an
// expensive or constrained network and by the power state. Memory only: every
// session starts from the initial value.
struct ConcurrencyAdvisor {
    static constexpr int minLimit = 1;   // the automatic limit stays within
    static constexpr int maxLimit = 6;   // [minLimit, maxLimit]
    static constexpr int maxManual = 12; // a manual value is brought into [1, maxManual]
    static constexpr int errorWindow = 10;

    std::optional<int> manual; // fixed number of parallel transfers; absent: automatic
    int limit = 3;             // the automatic limit
    double best = 0;           // reference throughput, bytes per second
    int sinceChange = 0;       // saturated samples since the last change of `limit`
    int lastDirection = 0;     // +1 after a step up, -1 after a step down
    std::deque<bool> outcomes; // latest transfer outcomes, true for success

    ConcurrencyAdvisor() = default;
    explicit ConcurrencyAdvisor(std::optional<int> manual)
        : manual(manual) {}

    int allowed(const NetworkStatus &network, const PowerState &power) const;
    // Share of failures among the kept outcomes; 0 without any.
    double errorRate() const;
    void record(bool success);
    // One tick's throughput in bytes per second; `saturated` when every
    // allowed slot was in use.
    void observe(double throughput, bool saturated);

    bool operator==(const ConcurrencyAdvisor &) const = default;
};

} // namespace nubo
