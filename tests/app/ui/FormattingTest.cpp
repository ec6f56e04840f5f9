/*
 * Pins the French text shown for byte counts, durations, speeds, file kinds and dates. Most tests
 * walk a table of inputs placed on both sides of a rounding or unit boundary, then try negative,
 * infinite or not-a-number values, which must still give a defined result. Speeds are compared
 * with the byte count text they build on, so a change to byte counts reaches them too. The
 * expected words depend on French being the default locale.
 */
#include "app/ui/Formatting.h"
#include "core/model/DriveItem.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;

namespace {

// The no-break space keeps a number and its unit on the same line.
const QString nb = QString(QChar(0x00A0));

// Lets the tables be typed with ordinary spaces: those inside the number become the narrow
// no-break space that groups thousands, and the wider no-break space goes before the unit.
QString sized(const char *number, const char *unit) {
    return QString::fromUtf8(number).replace(u' ', QChar(0x202F)) + nb + QString::fromUtf8(unit);
}

DriveItem named(const QString &name, ItemKind kind = ItemKind::file) {
    DriveItem item;
    item.id = QStringLiteral("x");
    item.name = name;
    item.kind = kind;
    return item;
}

} // namespace

TEST(Formatting, ByteCountsInFrenchFileStyle) {
    // Units step by 1000. Ko shows no decimals, Mo at most one, Go and To at most two, with
    // trailing zeros dropped: 2450000 reads 2,5 Mo and 1200000000 reads 1,2 Go. The singular
    // covers 0 and 1. Negative counts put a sign before the text of their magnitude; the smallest
    // qint64 is listed because its magnitude does not fit in a qint64.
    const struct {
        qint64 bytes;
        QString text;
    } cases[] = {
        {0, sized("0", "octet")},
        {1, sized("1", "octet")},
        {2, sized("2", "octets")},
        {999, sized("999", "octets")},
        {1000, sized("1", "Ko")},
        {1499, sized("1", "Ko")},
        {1500, sized("2", "Ko")},
        {999499, sized("999", "Ko")},
        {999500, sized("1", "Mo")}, // rounds up into the next unit
        {1500000, sized("1,5", "Mo")},
        {2000000, sized("2", "Mo")},
        {2450000, sized("2,5", "Mo")},
        {1234567890, sized("1,23", "Go")},
        {1200000000, sized("1,2", "Go")},
        {5000000000000, sized("5", "To")},
        {std::numeric_limits<qint64>::max(), sized("9 223 372,04", "To")},
        {-1500, QStringLiteral("-") + sized("2", "Ko")},
        {std::numeric_limits<qint64>::min(), QStringLiteral("-") + sized("9 223 372,04", "To")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(Formatting, Durations) {
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds and minutes round to the nearest, with a floor of 1 s: 59.5 becomes 1 min and 90
    // becomes 2 min. Rounding does not carry into hours, so 3599 reads 60 min. From an hour up the
    // remainder is cut: 86399 stays 23 h 59 and 172799 stays 1 j. Negative zero counts as zero,
    // while -0.4 gets the dash.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "1 s"},       {0.4, "1 s"},        {-0.0, "1 s"},       {59.4, "59 s"},   {59.5, "1 min"},
        {89, "1 min"},    {90, "2 min"},       {3599, "60 min"},    {3600, "1 h 00"}, {3660, "1 h 01"},
        {86399, "23 h 59"}, {86400, "1 j"},    {172799, "1 j"},     {172800, "2 j"},  {-5, "—"},
        {-0.4, "—"},      {inf, "—"},          {-inf, "—"},         {std::nan(""), "—"},
        // Beyond 2^63 s the count saturates instead of overflowing.
        {1e300, "106751991167300 j"},
        {9223372036854775808.0, "106751991167300 j"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDuration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(Formatting, Speeds) {
    // Anything below one byte per second gives an empty text, as do negative speeds and not a
    // number.
    EXPECT_EQ(formatSpeed(0), QString());
    EXPECT_EQ(formatSpeed(0.99), QString());
    EXPECT_EQ(formatSpeed(-3), QString());
    EXPECT_EQ(formatSpeed(std::nan("")), QString());
    EXPECT_EQ(formatSpeed(-std::numeric_limits<double>::infinity()), QString());
    EXPECT_EQ(formatSpeed(1), formatByteCount(1) + QStringLiteral("/s"));
    EXPECT_EQ(formatSpeed(1023.9), formatByteCount(1023) + QStringLiteral("/s"));
    // Spelled out in full, so that one case does not lean on formatByteCount.
    EXPECT_EQ(formatSpeed(2450000), sized("2,5", "Mo/s"));
    // Huge and infinite speeds saturate.
    EXPECT_EQ(formatSpeed(1e30), formatByteCount(std::numeric_limits<qint64>::max()) + QStringLiteral("/s"));
    EXPECT_EQ(formatSpeed(std::numeric_limits<double>::infinity()),
              formatByteCount(std::numeric_limits<qint64>::max()) + QStringLiteral("/s"));
}

TEST(Formatting, KindLabels) {
    // The widget test main makes French the default locale.
    ASSERT_EQ(QLocale().language(), QLocale::French);
    // The kind wins over the name: a folder called photos.jpg is still a folder.
    EXPECT_EQ(kindLabel(named(QStringLiteral("photos.jpg"), ItemKind::folder)), QStringLiteral("Dossier"));
    EXPECT_EQ(kindLabel(named(QStringLiteral("LISEZMOI"))), QStringLiteral("Document"));
    // An extension without a known description is shown in capitals.
    EXPECT_EQ(kindLabel(named(QStringLiteral("rapport.xyz"))), QStringLiteral("Fichier XYZ"));
    EXPECT_EQ(kindLabel(named(QStringLiteral("rapport.pdf"))), QStringLiteral("Document PDF"));
    // A description that starts in lower case gets its first letter raised.
    const QString video = kindLabel(named(QStringLiteral("film.mp4")));
    EXPECT_FALSE(video.isEmpty());
    EXPECT_TRUE(video.at(0).isUpper()) << video.toStdString();
    // The case of the extension makes no difference.
    EXPECT_EQ(kindLabel(named(QStringLiteral("a.PDF"))), QStringLiteral("Document PDF"));
}

TEST(Formatting, AbbreviatedDates) {
    // 2024-01-12 14:05:09 UTC; the tests run in UTC.
    const Date date = Date::fromSeconds(1705068309);
    // Only month names that are really shortened carry a dot, hence janv. here but août below.
    EXPECT_EQ(formatAbbreviatedDate(date), QStringLiteral("12 janv. 2024"));
    EXPECT_EQ(formatAbbreviatedDateTime(date), QStringLiteral("12 janv. 2024 à 14:05"));
    EXPECT_EQ(formatAbbreviatedDate(Date::fromSeconds(1692000000)), QStringLiteral("14 août 2023"));
    // Out of range and not a number: a date all the same, never a crash.
    EXPECT_FALSE(formatAbbreviatedDate(Date::fromSeconds(std::numeric_limits<double>::infinity())).isEmpty());
    // Only the absence of a crash and a non-empty text are required; which date appears is left
    // open.
    EXPECT_FALSE(formatAbbreviatedDate(Date::fromSeconds(std::nan(""))).isEmpty());
}

TEST(Formatting, RelativeDatesNameTheLargestUnit) {
    // Friday 2024-03-15 12:00:00 UTC.
    const Date now = Date::fromSeconds(1710504000);
    const double day = 86400;
    // Negative offsets lie in the past. The count is cut, not rounded: -303 s gives 5 minutes and
    // 15 days give 2 weeks. One or two days and a single week, month or year have their own
    // wording. 2024 is a leap year, so 366 days back is exactly 15 March 2023.
    const struct {
        double offset;
        const char *text;
    } cases[] = {
        {0, "maintenant"},
        {-1, "il y a 1 seconde"},
        {-45, "il y a 45 secondes"},
        {-60, "il y a 1 minute"},
        {-5 * 60 - 3, "il y a 5 minutes"},
        {-3 * 3600, "il y a 3 heures"},
        {2 * 3600, "dans 2 heures"},
        {-day, "hier"},
        {day, "demain"},
        {-2 * day, "avant-hier"},
        {2 * day, "après-demain"},
        {-3 * day, "il y a 3 jours"},
        {-7 * day, "la semaine dernière"},
        {-15 * day, "il y a 2 semaines"},
        {8 * day, "la semaine prochaine"},
        {-31 * day, "le mois dernier"},
        {-70 * day, "il y a 2 mois"},
        {-366 * day, "l’année dernière"},
        {-3 * 366 * day, "il y a 3 ans"},
        {400 * day, "l’année prochaine"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatRelativeDate(Date::fromSeconds(now.secondsSince1970 + c.offset), now), QString::fromUtf8(c.text))
            << c.offset;
    // Not a number reads as now; dates far beyond the calendar saturate.
    EXPECT_EQ(formatRelativeDate(Date::fromSeconds(std::nan("")), now), QStringLiteral("maintenant"));
    // Only the direction is checked, since the number depends on where the date saturates.
    EXPECT_TRUE(formatRelativeDate(Date::fromSeconds(-1e300), now).startsWith(QStringLiteral("il y a ")));
    EXPECT_TRUE(formatRelativeDate(Date::fromSeconds(std::numeric_limits<double>::infinity()), now)
                    .startsWith(QStringLiteral("dans ")));
}
