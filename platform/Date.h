#pragma once

#include <QDateTime>
#include <compare>

namespace nubo {

// A point in time: seconds since 1970-01-01 00:00:00 UTC, as a double. This is
// the mirror's REAL form and keeps sub-millisecond precision, which QDateTime
// would lose on a round trip. QDateTime serves display and formatting only.
struct Date {
    double secondsSince1970 = 0;

    static Date fromSeconds(double seconds) { return Date{seconds}; }
    static Date fromQDateTime(const QDateTime &dt);
    QDateTime toQDateTime() const;

    // The clock's current time (Clock::shared()).
    static Date now();

    Date addingSeconds(double seconds) const { return Date{secondsSince1970 + seconds}; }
    double secondsSince(Date other) const { return secondsSince1970 - other.secondsSince1970; }

    auto operator<=>(const Date &) const = default;
    bool operator==(const Date &) const = default;
};

} // namespace nubo
