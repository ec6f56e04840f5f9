/*
 * Turns sizes, durations, speeds, dates and item kinds into French text. Byte counts are rounded
 * in integer arithmetic, and speeds reuse that path after being truncated to whole bytes. Dates go
 * through a clamped conversion to local time; relative ones are then split into calendar units, of
 * which the largest non-zero one is worded. Input that is not a number, infinite or out of range
 * is caught before a conversion to an integer, where it would be undefined behaviour.
 */
#include "app/ui/Formatting.h"

#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "platform/Clock.h"
#include "platform/fileprovider/ContentType.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nubo {

namespace {

const QChar noBreakSpace(0x00A0);
const QChar narrowNoBreakSpace(0x202F);

// A whole number with its thousands grouped the French way.
QString grouped(quint64 value) {
    const QString digits = QString::number(value);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when a multiple of three digits remains: in 12345 that
        // is before the 3. The test on i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += narrowNoBreakSpace;
        out += digits.at(i);
    }
    return out;
}

// `scaled` counts units of 10^-decimals (hundredths, tenths or wholes);
// written with its decimals, trailing zeros dropped. No value here comes near
// the 64-bit limit: a count of bytes is at most 2^63.
QString decimal(quint64 scaled, int decimals) {
    quint64 divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    const quint64 whole = quint64(scaled / divisor);
    quint64 fraction = quint64(scaled % divisor);
    int digits = decimals;
    // With two decimals, 150 leaves the fraction 50, cut to 5 with one digit, hence "1,5".
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    QString text = grouped(whole);
    // The padding restores leading zeros lost in the number: 105 with two decimals has the
    // fraction 5 and two digits, hence "1,05" and not "1,5".
    if (digits > 0) text += u',' + QString::number(fraction).rightJustified(digits, u'0');
    return text;
}

struct Unit {
    const char16_t *name;
    int decimals;
};

// Each unit is 1000 times the one before; the order and the count must match the loop in
// magnitudeText().
constexpr Unit units[] = {{u"Ko", 0}, {u"Mo", 1}, {u"Go", 2}, {u"To", 2}};

// Tries the units from the smallest up and keeps the first in which the rounded value stays below
// 1000.
QString magnitudeText(quint64 bytes) {
    if (bytes < 1000)
        return QString::number(bytes) + noBreakSpace + (bytes <= 1 ? QStringLiteral("octet") : QStringLiteral("octets"));
    quint64 power = 1000; // bytes in one of the unit
    for (int index = 0; index < 4; ++index, power *= 1000) {
        const Unit &unit = units[index];
        quint64 step = power; // bytes per last shown digit
        for (int i = 0; i < unit.decimals; ++i)
            step /= 10;
        // Rounded half up to the unit's precision.
        const quint64 scaled = (bytes + step / 2) / step;
        // The unit's 1000, counted in its last shown digit. Testing after rounding avoids "1000
        // Ko": 999 950 bytes round to 1000 there, so the loop moves on to "Mo", where they give 10
        // tenths, "1 Mo".
        quint64 limit = 1000;
        for (int i = 0; i < unit.decimals; ++i)
            limit *= 10;
        // The last unit takes whatever is left, however large, which is why only its whole part
        // can need grouping.
        if (scaled < limit || index == 3) return decimal(scaled, unit.decimals) + noBreakSpace + QString::fromUtf16(unit.name);
    }
    return {};
}

// Seconds since 1970 that the calendar arithmetic below handles: about
// 300 000 years either side.
constexpr double dateLimit = 1e13;

// The clamp also handles infinities, and keeps the later multiplication by 1000 within 64 bits.
// Not a number needs its own test, since a clamp lets it through.
double calendarSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    return std::clamp(seconds, -dateLimit, dateLimit);
}

QDateTime localDateTime(double seconds) {
    // Rounded down, so that a fraction of a millisecond before 1970 belongs to the earlier
    // millisecond, as it does after 1970.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(calendarSeconds(seconds) * 1000)));
}

const char16_t *const monthAbbreviations[12] = {u"janv.", u"févr.", u"mars", u"avr.", u"mai",  u"juin",
                                                 u"juil.", u"août",  u"sept.", u"oct.", u"nov.", u"déc."};

// The calendar units between two instants, largest first.
struct CalendarSpan {
    qint64 years = 0, months = 0, weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

// Needs `from` no later than `to`; the caller swaps them for past dates. For each calendar unit
// the difference of the date fields is a first guess, lowered by one when it overshoots `to`, and
// the cursor then advances by it. From 20 December to 10 January the guess of one month
// overshoots, leaving 21 days, or three weeks.
CalendarSpan spanBetween(const QDateTime &from, const QDateTime &to) {
    CalendarSpan span;
    int years = to.date().year() - from.date().year();
    if (years > 0 && from.addYears(years) > to) --years;
    QDateTime cursor = from.addYears(years);
    // Counted from the cursor, not from `from`, so the years already taken are not counted twice.
    int months = (to.date().year() - cursor.date().year()) * 12 + to.date().month() - cursor.date().month();
    if (months > 0 && cursor.addMonths(months) > to) --months;
    cursor = cursor.addMonths(std::max(months, 0));
    qint64 days = cursor.date().daysTo(to.date());
    if (days > 0 && cursor.addDays(days) > to) --days;
    cursor = cursor.addDays(std::max<qint64>(days, 0));
    const qint64 rest = std::max<qint64>(cursor.secsTo(to), 0);
    span.years = std::max(years, 0);
    span.months = std::max(months, 0);
    // Weeks and days share one count: 10 days are one week and 3 days.
    span.weeks = std::max<qint64>(days, 0) / 7;
    span.days = std::max<qint64>(days, 0) % 7;
    span.hours = rest / 3600;
    span.minutes = rest % 3600 / 60;
    span.seconds = rest % 60;
    return span;
}

// One unit's wording: its singular and plural, and its named forms one and
// two steps away (null where French has none).
struct UnitWords {
    const char16_t *singular;
    const char16_t *plural;
    const char16_t *lastOne;
    const char16_t *nextOne;
    const char16_t *lastTwo;
    const char16_t *nextTwo;
};

// Named forms win over counted ones, so two days ahead is "après-demain", while two weeks ahead,
// having no named form, is "dans 2 semaines".
QString relativeText(qint64 count, bool future, const UnitWords &words) {
    if (count == 1 && (future ? words.nextOne : words.lastOne))
        return QString::fromUtf16(future ? words.nextOne : words.lastOne);
    if (count == 2 && (future ? words.nextTwo : words.lastTwo))
        return QString::fromUtf16(future ? words.nextTwo : words.lastTwo);
    // French takes the singular for 0 and 1.
    const QString amount = QString::number(count) + u' ' + QString::fromUtf16(count <= 1 ? words.singular : words.plural);
    return future ? QStringLiteral("dans ") + amount : QStringLiteral("il y a ") + amount;
}

} // namespace

// The month names come from the table above, so the result does not depend on the system's locale
// data.
QString formatAbbreviatedDate(Date date) {
    const QDate day = localDateTime(date.secondsSince1970).date();
    return QString::number(day.day()) + u' ' + QString::fromUtf16(monthAbbreviations[day.month() - 1]) + u' ' +
           QString::number(day.year());
}

QString formatAbbreviatedDateTime(Date date) {
    const QDateTime moment = localDateTime(date.secondsSince1970);
    return formatAbbreviatedDate(date) + QStringLiteral(" à ") + moment.time().toString(QStringLiteral("HH:mm"));
}

QString formatCompleteDate(Date date) {
    // Named explicitly, so the text stays French whatever the default locale is.
    const QLocale french(QLocale::French, QLocale::France);
    return french.toString(localDateTime(date.secondsSince1970).date(), QStringLiteral("dddd d MMMM yyyy"));
}

QString formatRelativeDate(Date date) {
    return formatRelativeDate(date, Clock::shared()->now());
}

// A day counts only once it has fully passed: from 23:00 to 01:00 the next morning is "il y a 2
// heures", not "hier".
QString formatRelativeDate(Date date, Date now) {
    const double base = calendarSeconds(now.secondsSince1970);
    // Handled before calendarSeconds(), which would turn an undefined date into 1970 instead of
    // now.
    const double target = std::isnan(date.secondsSince1970) ? base : calendarSeconds(date.secondsSince1970);
    const bool future = target > base;
    const CalendarSpan span = future ? spanBetween(localDateTime(base), localDateTime(target))
                                     : spanBetween(localDateTime(target), localDateTime(base));
    static const UnitWords years{u"an", u"ans", u"l’année dernière", u"l’année prochaine", nullptr, nullptr};
    static const UnitWords months{u"mois", u"mois", u"le mois dernier", u"le mois prochain", nullptr, nullptr};
    static const UnitWords weeks{u"semaine", u"semaines", u"la semaine dernière", u"la semaine prochaine",
                                 nullptr, nullptr};
    static const UnitWords days{u"jour", u"jours", u"hier", u"demain", u"avant-hier", u"après-demain"};
    static const UnitWords hours{u"heure", u"heures", nullptr, nullptr, nullptr, nullptr};
    static const UnitWords minutes{u"minute", u"minutes", nullptr, nullptr, nullptr, nullptr};
    static const UnitWords seconds{u"seconde", u"secondes", nullptr, nullptr, nullptr, nullptr};
    // The first non-zero unit is worded and the smaller ones are dropped: one month and three
    // weeks ago is "le mois dernier". Differences under a second fall through to "maintenant".
    if (span.years > 0) return relativeText(span.years, future, years);
    if (span.months > 0) return relativeText(span.months, future, months);
    if (span.weeks > 0) return relativeText(span.weeks, future, weeks);
    if (span.days > 0) return relativeText(span.days, future, days);
    if (span.hours > 0) return relativeText(span.hours, future, hours);
    if (span.minutes > 0) return relativeText(span.minutes, future, minutes);
    if (span.seconds > 0) return relativeText(span.seconds, future, seconds);
    return QStringLiteral("maintenant");
}

QString formatByteCount(qint64 bytes) {
    // Negated as unsigned, because the magnitude of the lowest 64-bit value, 2^63, does not fit
    // the signed type.
    if (bytes < 0) return u'-' + magnitudeText(quint64(0) - quint64(bytes));
    return magnitudeText(quint64(bytes));
}

qint64 saturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<qint64>::max();
    if (value <= -limit) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

QString formatDuration(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) return QStringLiteral("—");
    // Halves away from zero; saturating at the 64-bit range.
    const qint64 s = saturatingTruncate(std::round(seconds));
    // Zero is raised to one, so a very short time never reads "0 s".
    if (s <= 59) return QString::number(std::max<qint64>(s, 1)) + QStringLiteral(" s");
    // Minutes are rounded, so 90 s give "2 min"; the hours and days below are cut to whole units
    // instead.
    if (s <= 3599) return QString::number(qint64(std::round(double(s) / 60))) + QStringLiteral(" min");
    if (s <= 86399)
        return QString::number(s / 3600) + QStringLiteral(" h ") +
               QStringLiteral("%1").arg((s % 3600) / 60, 2, 10, QChar(u'0'));
    return QString::number(s / 86400) + QStringLiteral(" j");
}

QString formatSpeed(double bytesPerSecond) {
    // Written so that an undefined speed fails the test too.
    if (!(bytesPerSecond >= 1)) return {};
    // Truncated first, so 999.9 bytes per second stay "999 octets/s" and do not reach "1 Ko/s". An
    // infinite speed saturates here.
    return formatByteCount(saturatingTruncate(bytesPerSecond)) + QStringLiteral("/s");
}

QString itemsLabel(const std::vector<DriveItem> &items) {
    if (items.size() == 1) return quotedName(items.front().name);
    return QString::number(items.size()) + QStringLiteral(" éléments");
}

// Goes from the most specific wording to the least; a type without a description falls back to the
// extension.
QString kindLabel(const DriveItem &item) {
    if (item.isFolder()) return QStringLiteral("Dossier");
    const QString extension = item.fileExtension();
    if (const auto type = fp::ContentType::forFilenameExtension(extension, fp::ContentType::data())) {
        const QString description = QMimeDatabase().mimeTypeForName(type->name()).comment();
        if (!description.isEmpty()) return description.left(1).toUpper() + description.mid(1);
    }
    if (extension.isEmpty()) return QStringLiteral("Document");
    return QStringLiteral("Fichier ") + extension.toUpper();
}

} // namespace nubo
