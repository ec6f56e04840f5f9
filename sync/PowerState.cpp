/*
 * Turns the battery and power saver facts into limits for transfers; an unknown level counts as
 * neither low nor critical, so only the power saver can then restrict anything.
 */
#include "sync/PowerState.h"

#include <limits>

namespace nubo {

namespace {
constexpr double criticalLevel = 0.10;
constexpr double lowLevel = 0.20;
} // namespace

bool PowerState::isCritical() const {
    return onBattery && level && *level <= criticalLevel;
}

bool PowerState::isLow() const {
    return onBattery && level && *level <= lowLevel;
}

bool PowerState::defersBackground() const {
    return lowPowerMode || isCritical();
}

int PowerState::concurrencyCap() const {
    // Tested before isLow(), since a critical battery is also low: 8 % gives 1, 15 % gives 2.
    if (lowPowerMode || isCritical()) return 1;
    if (isLow()) return 2;
    return std::numeric_limits<int>::max();
}

PowerState FixedPowerSource::state() const {
    std::lock_guard lock(m_lock);
    return m_value;
}

void FixedPowerSource::setState(PowerState state) {
    std::lock_guard lock(m_lock);
    m_value = state;
}

} // namespace nubo
