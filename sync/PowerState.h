#pragma once

#include <mutex>
#include <optional>

namespace nubo {

// What the machine's power allows the transfer scheduler to do.
struct PowerState {
    bool onBattery = false;      // running on the internal battery
    bool lowPowerMode = false;   // the system's power saver is on
    std::optional<double> level; // battery charge in [0, 1]; absent when unknown

    static PowerState unconstrained() { return {}; }

    // On battery with a known level at or below 10 %.
    bool isCritical() const;
    // On battery with a known level at or below 20 %.
    bool isLow() const;
    // Background transfers wait: power saver on, or the battery is critical.
    bool defersBackground() const;
    // How many transfers may run at once: 1 with the power saver or a critical
    // battery, 2 with a low one, otherwise no cap (the largest int).
    int concurrencyCap() const;

    bool operator==(const PowerState &) const = default;
};

// Where the scheduler reads the power state from; any thread may read it.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual PowerState state() const = 0;
};

// A power state set by its owner (tests, the conflict resolver's engines).
class FixedPowerSource : public PowerSource {
public:
    explicit FixedPowerSource(PowerState initial = PowerState::unconstrained())
        : m_value(initial) {}

    PowerState state() const override;
    void setState(PowerState state);

private:
    mutable std::mutex m_lock;
    PowerState m_value;
};

} // namespace nubo
