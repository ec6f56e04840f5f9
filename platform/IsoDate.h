#pragma once

#include "platform/Date.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace nubo {

namespace json {
// The ISO 8601 forms a server family sends its dates in.
//  Core: yyyy-MM-ddTHH:mm:ss[.f] then "Z" or an offset written +hhmm / -hhmm.
//  Next: yyyy-MM-ddTHH:mm:ss[.f] then "Z" or an offset written +hh:mm / -hh:mm,
//        or a bare yyyy-MM-dd read as midnight UTC.
// The fraction has 1 to 9 digits. Everything else is refused: a missing zone,
// a space or a lower-case "t" between date and time, a lower-case "z",
// fields out of range (month 13, hour 24, 31 April, 29 February of a common year).
enum class DateProfile { Core, Next };
} // namespace json

// Reads `text` in the given profile; absent when it is in none of its forms.
// The fraction is kept at full precision (not rounded to milliseconds).
std::optional<Date> parseIsoDate(QStringView text, json::DateProfile profile);

// The one writing form: UTC, rounded to the nearest millisecond, exactly three
// fractional digits and "Z", e.g. 2024-05-01T08:30:00.000Z. Empty for a date
// that has no such form (not finite, or outside years 0000 to 9999).
QString isoString(Date date);

} // namespace nubo
