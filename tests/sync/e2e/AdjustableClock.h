#pragma once

#include "platform/Clock.h"

#include <memory>

namespace nubo::test {

// A clock that runs `factor` times faster than real time, like ScaledClock,
// whose factor the test may change at any moment: time stays continuous, and
// sleepers already waiting follow the new pace.
class AdjustableClock : public Clock {
public:
    explicit AdjustableClock(double factor);

    Date now() const override;
    double monotonic() const override;
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override;

    void setFactor(double factor);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace nubo::test
