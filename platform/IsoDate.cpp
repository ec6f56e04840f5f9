/*
 * Turns ISO 8601 text into seconds since 1970 and back, using integer calendar arithmetic. Parsing
 * reads the text once from left to right, checks the ranges, converts the date to a day count,
 * then adds the time and subtracts the zone offset. Writing goes the other way: it rounds to
 * milliseconds, splits them into a day and a time of day, and turns the day back into year, month
 * and day. Both calendar conversions count from 1 March of year 0 and shift by 719468 days to
 * reach 1970.
 */
#include "platform/IsoDate.h"

#include <cmath>

namespace nubo {

namespace {

constexpr qint64 secondsPerDay = 86400;
constexpr qint64 msPerDay = secondsPerDay * 1000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, int month, int day) {
    // The year starts in March here, so a leap day falls at its end, and January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so 399 is taken off first to round down: year -1 gives era
    // -1, not 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // Days before the month, counted from March: April is month 1 and gives 155 / 5 = 31.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

CivilDate civilFromDays(qint64 days) {
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365; the last term keeps day 146096, the era's
    // last, in year 399 instead of 400.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, which parseIsoDate checks first.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Reads a text from left to right; every step fails on anything unexpected.
class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    // Moves on only when the character matches, so readZone can try Z, + and - in turn.
    bool literal(char16_t c) {
        if (atEnd() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }

    // Exactly `count` ASCII digits.
    bool number(int count, int &value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (!isDigit()) return false;
            value = value * 10 + (m_text[m_pos++].unicode() - u'0');
        }
        return true;
    }

    // One to nine ASCII digits read as a decimal fraction.
    bool fraction(double &value) {
        qint64 digits = 0;
        qint64 scale = 1;
        while (isDigit()) {
            // A tenth digit ends up here.
            if (scale == 1'000'000'000) return false;
            digits = digits * 10 + (m_text[m_pos++].unicode() - u'0');
            scale *= 10;
        }
        // The digits 25 give 25 / 100 = 0.25; no digit at all leaves scale at 1 and fails.
        value = static_cast<double>(digits) / static_cast<double>(scale);
        return scale > 1;
    }

private:
    bool isDigit() const { return !atEnd() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9'; }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// The zone after the time: "Z", or an offset whose hours and minutes are separated
// by ":" in the Next profile and joined in the Core profile. Gives the offset in seconds.
std::optional<int> readZone(Scanner &scan, json::DateProfile profile) {
    if (scan.literal(u'Z')) return 0;
    int sign = 0;
    if (scan.literal(u'+'))
        sign = 1;
    else if (scan.literal(u'-'))
        sign = -1;
    else
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    if (!scan.number(2, hours)) return std::nullopt;
    if (profile == json::DateProfile::Next && !scan.literal(u':')) return std::nullopt;
    if (!scan.number(2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

} // namespace

std::optional<Date> parseIsoDate(QStringView text, json::DateProfile profile) {
    Scanner scan(text);
    int year = 0;
    int month = 0;
    int day = 0;
    if (!scan.number(4, year) || !scan.literal(u'-') || !scan.number(2, month) || !scan.literal(u'-') ||
        !scan.number(2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    const qint64 days = daysFromCivil(year, month, day);
    if (scan.atEnd()) {
        if (profile != json::DateProfile::Next) return std::nullopt;
        return Date{static_cast<double>(days * secondsPerDay)};
    }

    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!scan.literal(u'T') || !scan.number(2, hours) || !scan.literal(u':') || !scan.number(2, minutes) ||
        !scan.literal(u':') || !scan.number(2, seconds))
        return std::nullopt;
    if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    double fraction = 0;
    if (scan.literal(u'.') && !scan.fraction(fraction)) return std::nullopt;
    const std::optional<int> offset = readZone(scan, profile);
    if (!offset || !scan.atEnd()) return std::nullopt;

    // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00Z.
    const qint64 whole = days * secondsPerDay + hours * 3600 + minutes * 60 + seconds - *offset;
    // The fraction counts forward even before 1970: 1969-12-31T23:59:59.5Z is -1 + 0.5 = -0.5.
    return Date{static_cast<double>(whole) + fraction};
}

QString isoString(Date date) {
    static const double firstMs = static_cast<double>(daysFromCivil(0, 1, 1) * msPerDay);
    static const double endMs = static_cast<double>(daysFromCivil(10000, 1, 1) * msPerDay);
    const double roundedMs = std::round(date.secondsSince1970 * 1000.0);
    // Checked after rounding, since the last instants of year 9999 may round up into year 10000,
    // and before the cast, which is undefined for values out of range.
    if (!std::isfinite(roundedMs) || roundedMs < firstMs || roundedMs >= endMs) return {};

    const auto ms = static_cast<qint64>(roundedMs);
    // Rounds down so that the time of day is not negative: -1 ms gives day -1 and 86399999 ms,
    // which is 1969-12-31T23:59:59.999Z.
    const qint64 days = ms >= 0 ? ms / msPerDay : -((-ms + msPerDay - 1) / msPerDay);
    const qint64 msOfDay = ms - days * msPerDay;
    const CivilDate civil = civilFromDays(days);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(civil.year), civil.month,
                             civil.day, static_cast<int>(msOfDay / 3'600'000),
                             static_cast<int>(msOfDay / 60'000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                             static_cast<int>(msOfDay % 1000));
}

} // namespace nubo
