/*
 * Checks reading and writing of ISO 8601 dates against fixed tables of text and seconds since
 * 1970, then joins the two directions with random dates. Reading takes a profile, Core or Next,
 * and text outside that profile's forms gives an empty optional instead of an exception. Writing
 * takes no profile: it gives UTC with three fraction digits, which both profiles read back. A date
 * that has no such form is written as empty text.
 */
#include "platform/IsoDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace nubo;
using json::DateProfile;

namespace {

constexpr double may1 = 1714552200; // 2024-05-01T08:30:00Z
// Lies 30600 seconds before may1, which is the 8 hours 30 minutes of its time of day.
constexpr double may1Midnight = 1714521600;

struct ReadCase {
    const char16_t *text;
    std::optional<double> core; // seconds read in the Core profile, or refused
    std::optional<double> next; // seconds read in the Next profile, or refused
};

// Stays empty, so a table row can say by name that a profile must return no date.
const std::optional<double> refused;

// An offset is taken off the local time: 10:30 at +0200 and 07:00 at -0130 both give 08:30 UTC,
// hence may1. Times before 1970 count backwards, so 23:59:59.250 on the last day of 1969 is -0.75.
// The year 2000 has a 29 February but 1900 has none, since a century must divide by 400 to be a
// leap year.
const ReadCase readCases[] = {
    // Accepted by both.
    {u"2024-05-01T08:30:00Z", may1, may1},
    {u"2024-05-01T08:30:00.123Z", may1 + 0.123, may1 + 0.123},
    {u"2024-05-01T08:30:00.5Z", may1 + 0.5, may1 + 0.5},
    {u"2024-02-29T00:00:00Z", 1709164800, 1709164800},
    {u"1969-12-31T23:59:59.250Z", -0.75, -0.75},
    {u"2000-02-29T12:00:00Z", 951825600, 951825600},
    // Offsets: joined for Core, with a colon for Next.
    {u"2024-05-01T10:30:00+0200", may1, refused},
    {u"2024-05-01T07:00:00.000-0130", may1, refused},
    {u"2024-05-01T10:30:00+02:00", refused, may1},
    {u"2024-05-01T07:00:00.000-01:30", refused, may1},
    {u"2024-05-01T08:30:00-00:00", refused, may1},
    // A bare calendar date: Next only, as midnight UTC.
    {u"2024-05-01", refused, may1Midnight},
    {u"1960-01-01", refused, -315619200},
    // Refused by both.
    {u"", refused, refused},
    {u"2024-05-01T08:30:00", refused, refused},
    {u"2024-05-01 08:30:00Z", refused, refused},
    {u"2024-05-01t08:30:00Z", refused, refused},
    {u"2024-05-01T08:30:00z", refused, refused},
    {u"2024-05-01T08:30Z", refused, refused},
    {u"2024-05-01T08:30:00.Z", refused, refused},
    {u"2024-05-01T08:30:00.1234567890Z", refused, refused},
    {u"2024-05-01T08:30:00Z ", refused, refused},
    {u" 2024-05-01T08:30:00Z", refused, refused},
    {u"2024-05-01T08:30:00+02", refused, refused},
    {u"2024-05-01T08:30:00+2400", refused, refused},
    {u"2024-05-01T08:30:00+24:00", refused, refused},
    {u"2024-5-01T08:30:00Z", refused, refused},
    {u"24-05-01T08:30:00Z", refused, refused},
    {u"2024-13-01T08:30:00Z", refused, refused},
    {u"2024-00-01T08:30:00Z", refused, refused},
    {u"2024-04-31T08:30:00Z", refused, refused},
    {u"2023-02-29T08:30:00Z", refused, refused},
    {u"1900-02-29", refused, refused},
    {u"2024-05-00", refused, refused},
    {u"2024-05-01T24:00:00Z", refused, refused},
    {u"2024-05-01T08:60:00Z", refused, refused},
    {u"2024-05-01T08:30:60Z", refused, refused},
    {u"２０２４-05-01T08:30:00Z", refused, refused}, // full-width digits
    {u"2024-05-01T", refused, refused},
    {u"2024-05-01Z", refused, refused},
};

} // namespace

TEST(IsoDate, EachProfileReadsExactlyItsForms) {
    for (const ReadCase &c : readCases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        for (const auto &[profile, expected] :
             {std::pair{DateProfile::Core, c.core}, {DateProfile::Next, c.next}}) {
            SCOPED_TRACE(profile == DateProfile::Core ? "Core" : "Next");
            const std::optional<Date> date = parseIsoDate(c.text, profile);
            // Stops the test on a mismatch, because the check below dereferences date whenever a
            // value is expected.
            ASSERT_EQ(date.has_value(), expected.has_value())
                << (date ? std::to_string(date->secondsSince1970) : std::string("refused"));
            if (expected) {
                // Doubles near 1.7e9 lie about 2.4e-7 apart, so a fraction such as 0.123 cannot be
                // held exactly.
                EXPECT_NEAR(date->secondsSince1970, *expected, 1e-6);
            }
        }
    }
}

TEST(IsoDate, KeepsTheFullFraction) {
    for (const DateProfile profile : {DateProfile::Core, DateProfile::Next}) {
        // Nine fraction digits are accepted here, while the table above has ten refused.
        const std::optional<Date> fine = parseIsoDate(u"2024-05-01T08:30:00.123456789Z", profile);
        ASSERT_TRUE(fine);
        EXPECT_NEAR(fine->secondsSince1970 - may1, 0.123456789, 1e-6);
        EXPECT_GT(fine->secondsSince1970, may1 + 0.1234); // not cut to milliseconds
    }
}

TEST(IsoDate, WritesUtcWithMillisecondsRounded) {
    struct Case {
        double seconds;
        const char *text;
    };
    // Rounding may carry into the minute: 08:30:59.9996 becomes 08:31:00.000. The last four rows
    // lie just past year 9999, one millisecond before year 0000, or are not finite.
    const Case cases[] = {
        {may1, "2024-05-01T08:30:00.000Z"},
        {may1 + 0.1234, "2024-05-01T08:30:00.123Z"},
        {may1 + 0.1236, "2024-05-01T08:30:00.124Z"},
        {may1 + 59.9996, "2024-05-01T08:31:00.000Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-0.5, "1969-12-31T23:59:59.500Z"},
        {951825600, "2000-02-29T12:00:00.000Z"},
        {-62167219200, "0000-01-01T00:00:00.000Z"},
        {253402300799.999, "9999-12-31T23:59:59.999Z"},
        // No ISO 8601 form.
        {253402300800, ""},
        {-62167219200.001, ""},
        {std::nan(""), ""},
        {INFINITY, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isoString(Date{c.seconds}), QString::fromLatin1(c.text));
    }
}

TEST(IsoDate, WrittenTextReadsBackInBothProfiles) {
    std::mt19937_64 random(7);
    // Both ends are included, and in milliseconds they are the first and last instants that the
    // table above can write.
    std::uniform_int_distribution<qint64> ms(-62167219200000, 253402300799999);
    for (int i = 0; i < 2000; ++i) {
        const Date date{static_cast<double>(ms(random)) / 1000.0};
        const QString text = isoString(date);
        for (const DateProfile profile : {DateProfile::Core, DateProfile::Next}) {
            const std::optional<Date> back = parseIsoDate(text, profile);
            ASSERT_TRUE(back) << text.toStdString();
            // Near year 9999 doubles are about 3e-5 apart, so the tolerance is wider than in the
            // tests above.
            EXPECT_NEAR(back->secondsSince1970, date.secondsSince1970, 1e-4) << text.toStdString();
            // Writing the date again must give the same text, so what reading loses has to stay
            // below the rounding to milliseconds.
            EXPECT_EQ(isoString(*back), text);
        }
    }
    // Whole seconds come back exactly.
    EXPECT_EQ(parseIsoDate(isoString(Date{may1}), DateProfile::Core), Date{may1});
}
