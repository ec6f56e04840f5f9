#pragma once

#include <QDateTime>
#include <compare>

namespace nubo {

// A point in time: seconds since 1970-01-01 00:00:00 UTC, with sub-second precision.
struct Date {
    double secondsSince1970 = 0;

    static Date fromSeconds(double s);
    QDateTime toQDateTime() const;
    static Date fromQDateTime(const QDateTime &dateTime);

    auto operator<=>(const Date &) const = default;
    bool operator==(const Date &) const = default;
};

} // namespace nubo
