/*
 * Converts between Date's double seconds and QDateTime's whole milliseconds, and reads the current
 * time from the shared clock.
 */
#include "platform/Date.h"

#include "platform/Clock.h"

#include <QTimeZone>

#include <cmath>

namespace nubo {

Date Date::fromQDateTime(const QDateTime &dt) {
    return Date{static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0};
}

QDateTime Date::toQDateTime() const {
    // Rounds, because truncation could lose a millisecond.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(secondsSince1970 * 1000.0)),
                                          QTimeZone::utc());
}

Date Date::now() { return Clock::shared()->now(); }

} // namespace nubo
