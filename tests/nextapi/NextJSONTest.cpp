/*
 * Checks JSON values and dates by passing short literal texts through the decoder and encoder and
 * comparing what comes back. Values enter through the parse helper and are then probed by
 * accessor, equality, hash and encoded text. Dates go through NextClient's own parse and format
 * functions, then through a small record that carries one. The tests share no state and need no
 * server.
 */
#include "nextapi/NextJSON.h"
#include "nextapi/NextClient.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using nubo::Date;
using nubo::NextClient;
using nubo::NextError;
using nubo::NextJSON;

namespace {

NextJSON parse(const QByteArray &json) {
    return nubo::json::decode<NextJSON>(json);
}

// An accessor such as intValue() answers only for its own kind and is absent for another, with no
// conversion and no exception.
TEST(NextJSONTest, DecodesEachKindAndReadsItThroughItsAccessorOnly) {
    const NextJSON value = parse(R"({"n":1,"f":-2.9,"t":true,"s":"1","z":null,"a":[1,"x"],"o":{"k":false}})");
    ASSERT_EQ(value.kind(), NextJSON::Kind::object);

    const NextJSON one = *value["n"];
    EXPECT_EQ(one.kind(), NextJSON::Kind::number); // a number is never a boolean
    EXPECT_EQ(one.boolValue(), std::nullopt);
    EXPECT_EQ(one.intValue(), 1);
    EXPECT_EQ(value["f"]->intValue(), -2); // toward zero
    EXPECT_EQ(value["t"]->boolValue(), true);
    EXPECT_EQ(value["s"]->intValue(), std::nullopt); // the string "1" is no number
    EXPECT_EQ(value["s"]->string(), QStringLiteral("1"));
    // A key that holds null is present, so the lookup succeeds; the missing key below gives no
    // value at all.
    EXPECT_TRUE(value["z"]->isNull());
    EXPECT_EQ(value["a"]->array()->size(), 2);
    EXPECT_EQ((*value["o"])["k"]->boolValue(), false);
    EXPECT_EQ(value["missing"], std::nullopt);

    // Indexing anything but an object gives absent rather than failing.
    EXPECT_EQ((*value["a"])["k"], std::nullopt);
    EXPECT_EQ(one["k"], std::nullopt);
}

// The upper bound is the delicate one. The largest qint64, 2^63 - 1, has no exact double and
// rounds up to 2^63, so a check of the form number <= max would let 2^63 through to an overflowing
// cast. -2^63 is exact and a valid result, so the range is closed below and open above.
TEST(NextJSONTest, IntIsAbsentOutsideTheSigned64BitRange) {
    const struct {
        double number;
        std::optional<qint64> expected;
    } cases[] = {
        {9.2e18, qint64(9'200'000'000'000'000'000)},
        {9223372036854775808.0, std::nullopt}, // 2^63
        {-9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {-1e19, std::nullopt},
        {1e300, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NextJSON(c.number).intValue(), c.expected) << c.number;
}

// Equal values must share a hash, or a hashed container would miss them. 0.0 and -0.0 compare
// equal but differ in their bits, so a hash over the raw bits would part a from b.
TEST(NextJSONTest, EqualValuesHashAlikeWhateverTheKeyOrderOrNumberSpelling) {
    const NextJSON a = parse(R"({"x":1,"y":[0,{"z":"t"}]})");
    const NextJSON b = parse(R"({"y":[-0.0,{"z":"t"}],"x":1.0})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(std::hash<NextJSON>()(NextJSON(0.0)), std::hash<NextJSON>()(NextJSON(-0.0)));

    EXPECT_NE(parse(R"({"x":1})"), parse(R"({"x":true})"));
    EXPECT_NE(parse(R"([1,2])"), parse(R"([2,1])"));
    EXPECT_NE(NextJSON(QStringLiteral("1")), NextJSON(1));
    EXPECT_NE(NextJSON(), NextJSON(false));
}

TEST(NextJSONTest, TextsCompareAndHashUnderCanonicalEquivalence) {
    const QString composed = QStringLiteral("\u00e9");    // "é" in one code point
    const QString decomposed = QStringLiteral("e\u0301"); // "e" and a combining acute accent
    const QString grave = QStringLiteral("\u00e8");
    // By code unit f (0x66) lies between e (0x65) and é (0xE9), so the two spellings of the key
    // fall on opposite sides of it. Comparing members pairwise in that order would set f against
    // the accented key.
    const QString f = QStringLiteral("f"); // sorts after "é" but before "e\u0301"
    // The last two rows mark the limits: equivalent keys still need equal values, and an object
    // with both spellings differs from one with a single spelling.
    const struct {
        NextJSON a;
        NextJSON b;
        bool equal;
    } cases[] = {
        {composed, decomposed, true},
        {NextJSON::Array{1, composed}, NextJSON::Array{1, decomposed}, true},
        {NextJSON::Object{{decomposed, 1}, {f, 2}}, NextJSON::Object{{f, 2}, {composed, 1}}, true},
        {NextJSON::Object{{QStringLiteral("o"), NextJSON::Object{{composed, NextJSON::Array{decomposed}}}}},
         NextJSON::Object{{QStringLiteral("o"), NextJSON::Object{{decomposed, NextJSON::Array{composed}}}}},
         true},
        {composed, QStringLiteral("e"), false},
        {composed, grave, false},
        {NextJSON::Object{{composed, 1}}, NextJSON::Object{{decomposed, 2}}, false},
        {NextJSON::Object{{composed, 1}, {decomposed, 1}}, NextJSON::Object{{composed, 1}}, false},
    };
    for (const auto &c : cases) {
        const QByteArray shown = nubo::json::encode(c.a) + " " + nubo::json::encode(c.b);
        // Both directions are compared because a one-sided search for the members of a in b would
        // accept the last row.
        EXPECT_EQ(c.a == c.b, c.equal) << shown.constData();
        EXPECT_EQ(c.b == c.a, c.equal) << shown.constData();
        if (c.equal) {
            EXPECT_EQ(qHash(c.a), qHash(c.b)) << shown.constData();
        }
    }
    // Decoding keeps both spellings of a key as two members.
    EXPECT_EQ(parse(R"({"\u00e9":1,"e\u0301":2})").object()->size(), 2);
}

TEST(NextJSONTest, EncodesBackToTheSameValue) {
    const NextJSON value = parse(R"({"a":[true,null,2.5,"é\"q"],"b":{"c":-3}})");
    EXPECT_EQ(nubo::json::encode(value), R"({"a":[true,null,2.5,"é\"q"],"b":{"c":-3}})");
    EXPECT_EQ(parse(nubo::json::encode(value)), value);
    EXPECT_THROW(nubo::json::encode(NextJSON(std::numeric_limits<double>::infinity())),
                 nubo::json::EncodingError);
}

// A bare date means midnight UTC: 1714521600 plus 8.5 hours (30600 s) is morning. 10:30 at +02:00
// is 08:30 UTC, the same moment. A time without a zone is refused, not read as local time.
TEST(NextDatesTest, ReadsTheThreeFormsAndNothingElse) {
    const double morning = 1714552200.0; // 2024-05-01T08:30:00Z
    const struct {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {
        {"2024-05-01T08:30:00.123Z", morning + 0.123},
        {"2024-05-01T08:30:00Z", morning},
        {"2024-05-01T10:30:00+02:00", morning},
        {"2024-05-01", 1714521600.0},
        {"2024-05-01 08:30:00Z", std::nullopt},
        {"2024-05-01T08:30:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<Date> date = NextClient::parseDate(QString::fromUtf8(c.text));
        ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
        if (date) {
            // Doubles near 1.7e9 lie about 2.4e-7 apart, so the fraction .123 can't be met
            // exactly.
            EXPECT_NEAR(date->secondsSince1970, *c.seconds, 1e-6) << c.text;
        }
    }
}

TEST(NextDatesTest, WritesUtcWithMillisecondsAndReadsItBack) {
    const Date moment = *NextClient::parseDate(QStringLiteral("2024-05-01T08:30:00Z"));
    EXPECT_EQ(NextClient::isoString(moment), QStringLiteral("2024-05-01T08:30:00.000Z"));
    EXPECT_EQ(NextClient::parseDate(NextClient::isoString(moment)), moment);
}

// typeName and the field name form the path in an error text. How the Date is written isn't
// decided here: NextClient::decode and encode supply that rule.
struct Stamped {
    Date at;
    static constexpr const char *typeName = "Stamped";
    static Stamped decode(const nubo::json::Reader &reader) {
        return {reader.required<Date>(QStringLiteral("at"))};
    }
    void encode(nubo::json::Writer &writer) const { writer.add(QStringLiteral("at"), at); }
};

TEST(NextDatesTest, ACodedRecordUsesTheFamilyRules) {
    EXPECT_EQ(NextClient::decode<Stamped>(R"({"at":"2024-05-01"})").at.secondsSince1970, 1714521600.0);
    EXPECT_EQ(NextClient::encode(Stamped{Date{1714552200.5}}), R"({"at":"2024-05-01T08:30:00.500Z"})");
    // EXPECT_THROW would not do, because the error's kind and text are checked too. The text runs
    // from the outside in: record, field, expected form, rejected input.
    try {
        NextClient::decode<Stamped>(R"({"at":"2024-05-01 08:30:00Z"})");
        FAIL() << "a date without T decoded";
    } catch (const NextError &error) {
        EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
        EXPECT_EQ(error.text(), QStringLiteral("Stamped: at: date: 2024-05-01 08:30:00Z"));
    }
}

} // namespace
