#include "platform/Date.h"

#include <cmath>

namespace nubo {

Date Date::fromSeconds(double s) { return Date{s}; }

QDateTime Date::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(secondsSince1970 * 1000.0), Qt::UTC);
}

Date Date::fromQDateTime(const QDateTime &dateTime)
{
    return Date{static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0};
}

} // namespace nubo
