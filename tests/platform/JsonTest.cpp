/*
 * Checks the JSON layer in both directions with two sample records: Item, with required, optional
 * and defaulted keys, and Page, which holds Items in an array beside a map of counts. Decoding
 * hands a Reader to the record's static decode, and a bad value surfaces as a DecodingError made
 * of record, key path and reason. Encoding passes a Writer to the record's encode, and the order
 * of its calls becomes the order of the keys. Other tests pin down integer ranges, nulls, date
 * profiles, escapes, number text and enum tables.
 */
#include "platform/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;

namespace {

enum class Kind { file, folder };
// The text must match exactly, letter case included: "File" is refused where "file" is expected.
inline constexpr json::EnumName<Kind> kindNames[] = {{Kind::file, "file"}, {Kind::folder, "folder"}};

} // namespace

// Reading and writing come from EnumCodec, bound to the table above; only the name is added, for
// use in texts such as Array<Kind>. A specialization must be declared in a namespace that encloses
// the template, so the unnamed namespace is closed before it and opened again after.
template <> struct nubo::json::Codec<Kind> : json::EnumCodec<Kind, kindNames> {
    static QString typeName() { return QStringLiteral("Kind"); }
};

namespace {

// A record shaped like the drive's items: required, optional and defaulted keys.
struct Item {
    // Starts the error messages of this record and supplies the inner part of Array<Item>.
    static constexpr const char *typeName = "Item";

    QString id;
    Kind kind = Kind::file;
    qint64 size = 0;
    bool starred = false;
    Date createdAt;
    std::optional<Date> trashedAt;

    // Keys are read one after another and the first failure throws, so an object with several
    // faults is reported by the earliest of these calls. For example {"id":"b"} fails on type,
    // although createdAt is missing too.
    static Item decode(const json::Reader &r) {
        Item item;
        item.id = r.required<QString>("id");
        // The key is "type" while the field is kind; error paths show the key.
        item.kind = r.required<Kind>("type");
        // The default stands in for a missing or null key, but a value of the wrong type, such as
        // "12", still throws.
        item.size = r.value<qint64>("size", 0);
        item.starred = r.value<bool>("starred", false);
        item.createdAt = r.required<Date>("createdAt");
        item.trashedAt = r.optional<Date>("trashedAt");
        return item;
    }
    // The round-trip test compares the text byte for byte, so reordering these calls changes its
    // result.
    void encode(json::Writer &w) const {
        w.add("id", id)
            .add("type", kind)
            .add("size", size)
            .add("starred", starred)
            .add("createdAt", createdAt);
        // Writes no key at all when the date is empty, which decode reads back as an empty
        // optional.
        w.addOptional("trashedAt", trashedAt);
    }
    // Compares every field, so a round trip that drops or alters one is noticed.
    bool operator==(const Item &) const = default;
};

struct Page {
    static constexpr const char *typeName = "Page";

    std::vector<Item> items;
    // QMap keeps its keys sorted, so the counts are written in key order and not in the order of
    // insertion.
    QMap<QString, int> counts;

    static Page decode(const json::Reader &r) {
        // Elements of a braced list are evaluated from left to right, so items is read before
        // counts and its failure is the one reported.
        return {r.required<std::vector<Item>>("items"), r.value<QMap<QString, int>>("counts", {})};
    }
    void encode(json::Writer &w) const { w.add("items", items).add("counts", counts); }
    bool operator==(const Page &) const = default;
};

constexpr double sampleDate = 1714552200; // 2024-05-01T08:30:00Z

// Runs the call and returns the text of its DecodingError. A call that succeeds gives "(decoded)",
// so a body accepted by mistake shows up as a differing message. Exceptions of other types pass
// through and fail the test.
std::string decodeFailure(auto decodeCall) {
    try {
        decodeCall();
    } catch (const json::DecodingError &error) {
        return error.what();
    }
    return "(decoded)";
}

} // namespace

TEST(JsonDecode, FailuresNameTheRecordAndTheKeyPath) {
    // Supplies a valid createdAt to bodies that test another key, so that key is the one that
    // fails.
    const QByteArray created = R"("createdAt":"2024-05-01T08:30:00Z")";
    struct Case {
        QByteArray body;
        std::string message;
    };
    // A required key that is null counts as missing. The number 1.5 is not an integer at all,
    // whereas 1e300 is whole but too large, so the two have different messages.
    const Case items[] = {
        {R"({"type":"file",)" + created + "}", "Item: id: missing"},
        {R"({"id":null,"type":"file",)" + created + "}", "Item: id: missing"},
        {R"({"id":5,"type":"file",)" + created + "}", "Item: id: expected a string"},
        {R"({"id":"a","type":"File",)" + created + "}", "Item: type: unknown value \"File\""},
        {R"({"id":"a","type":"file","size":"12",)" + created + "}", "Item: size: expected an integer"},
        {R"({"id":"a","type":"file","size":1.5,)" + created + "}", "Item: size: expected an integer"},
        {R"({"id":"a","type":"file","size":1e300,)" + created + "}", "Item: size: integer out of range"},
        {R"({"id":"a","type":"file","starred":1,)" + created + "}", "Item: starred: expected a boolean"},
        {R"({"id":"a","type":"file","createdAt":1714552200})", "Item: createdAt: expected a string"},
        {R"({"id":"a","type":"file","createdAt":"2024-05-01 08:30:00Z"})",
         "Item: createdAt: date: 2024-05-01 08:30:00Z"},
        {R"({"id":"a","type":"file","trashedAt":"yesterday",)" + created + "}",
         "Item: trashedAt: date: yesterday"},
        {R"([])", "Item: expected an object"},
    };
    for (const Case &c : items) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(decodeFailure([&] { json::decode<Item>(c.body); }), c.message);
    }

    const QByteArray good = R"({"id":"a","type":"file",)" + created + "}";
    // The message of a nested record follows the path of the outer one. Array positions count from
    // zero and stand in brackets, as in items[1] for the second item, while a map key follows a
    // dot, as in counts.b.
    const Case pages[] = {
        {R"({"items":[)" + good + R"(,{"id":"b","type":"File",)" + created + "}]}",
         "Page: items[1]: Item: type: unknown value \"File\""},
        {R"({"items":[)" + good + R"(,7]})", "Page: items[1]: Item: expected an object"},
        {R"({"items":{}})", "Page: items: expected an array"},
        {R"({"items":[],"counts":{"a":1,"b":"2"}})", "Page: counts.b: expected an integer"},
        {R"({"counts":{}})", "Page: items: missing"},
    };
    for (const Case &c : pages) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(decodeFailure([&] { json::decode<Page>(c.body); }), c.message);
    }

    // With no outer record the container's own type name leads the message, and the path starts at
    // the index.
    EXPECT_EQ(decodeFailure([&] { json::decode<std::vector<Item>>("[" + good + R"(,{"id":"b"}])"); }),
              "Array<Item>: [1]: Item: type: missing");
}

// The inner record's whole message becomes the reason. The path therefore stops at items[0] and
// does not go on to id, which appears in the reason instead.
TEST(JsonDecode, ErrorKeepsItsParts) {
    try {
        json::decode<Page>(R"({"items":[{"id":1}]})");
        FAIL() << "decoded";
    } catch (const json::DecodingError &error) {
        EXPECT_EQ(error.record(), "Page");
        EXPECT_EQ(error.path(), "items[0]");
        EXPECT_EQ(error.reason(), "Item: id: expected a string");
    }
}

TEST(JsonDecode, UnreadableTextFailsWithTheTypeName) {
    // Empty text, an object that is never closed, a key without a value, and extra text after a
    // complete object.
    for (const QByteArray &body :
         {QByteArray(), QByteArray("{"), QByteArray("{\"id\":}"), QByteArray("{} x")}) {
        SCOPED_TRACE(body.toStdString());
        const std::string message = decodeFailure([&] { json::decode<Page>(body); });
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and leaves the rest of the wording open.
        EXPECT_EQ(message.rfind("Page: ", 0), 0u) << message;
        EXPECT_NE(message, "(decoded)");
    }
}

// Spaces around a lone value are skipped, but it must be complete and stand alone: a second value,
// a cut-off word or a trailing comma makes decoding throw.
TEST(JsonDecode, BareTopLevelValuesDecode) {
    EXPECT_EQ(json::decode<bool>("true"), true);
    EXPECT_EQ(json::decode<qint64>(" 12 "), 12);
    EXPECT_EQ(json::decode<QString>("\"x\""), QStringLiteral("x"));
    EXPECT_TRUE(json::decode<QJsonValue>("null").isNull());
    for (const QByteArray &body : {QByteArray("1 2"), QByteArray("tru"), QByteArray("1,2")}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_THROW(json::decode<qint64>(body), json::DecodingError);
    }
}

TEST(JsonDecode, IntegersMustBeWholeAndInRange) {
    struct Case {
        QByteArray text;
        std::optional<qint64> value;
    };
    // The value counts and not its spelling, so 3.0 and 1e3 pass as integers. The 64-bit limits
    // are accepted, and one more than the maximum is refused instead of wrapping or being clamped.
    const Case cases[] = {
        {"3", 3},
        {"3.0", 3},
        {"-0", 0},
        {"1e3", 1000},
        {"9007199254740993", 9007199254740993LL}, // not representable as a double
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"-0.5", std::nullopt},
        {"1e300", std::nullopt},
        {"true", std::nullopt},
        {"\"1\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            // The array around the number gives a failure a path, which the handler below expects
            // to be [0].
            const auto values = json::decode<std::vector<qint64>>("[" + c.text + "]");
            ASSERT_TRUE(c.value.has_value()) << "accepted as " << values.at(0);
            EXPECT_EQ(values.at(0), *c.value);
        } catch (const json::DecodingError &error) {
            EXPECT_FALSE(c.value.has_value()) << error.what();
            EXPECT_EQ(error.path(), "[0]");
        }
    }

    // The narrower type has its own limits: 2147483647 fits an int, and 2147483648 must throw even
    // though it fits 64 bits.
    EXPECT_EQ(json::decode<std::vector<int>>("[2147483647,-2147483648]"),
              (std::vector<int>{INT_MAX, INT_MIN}));
    EXPECT_THROW(json::decode<std::vector<int>>("[2147483648]"), json::DecodingError);
    // Text is not converted to a number, whereas a whole number such as 2 is accepted as a double.
    EXPECT_THROW(json::decode<std::vector<double>>("[\"1\"]"), json::DecodingError);
    EXPECT_EQ(json::decode<std::vector<double>>("[1.5,2]"), (std::vector<double>{1.5, 2}));
}

TEST(JsonReader, AbsenceAndNullAreAlikeButAWrongTypeStillFails) {
    const QJsonObject object = QJsonDocument::fromJson(R"({"null":null,"text":"x","number":5})").object();
    const json::Reader r(object, "Probe");

    // has() asks for a value and contains() for the key, so a null member fails the first and
    // passes the second. raw() keeps the two cases apart as null and undefined.
    EXPECT_FALSE(r.has("null"));
    EXPECT_TRUE(r.contains("null"));
    EXPECT_TRUE(r.raw("null").isNull());
    EXPECT_FALSE(r.contains("missing"));
    EXPECT_TRUE(r.raw("missing").isUndefined());

    EXPECT_EQ(r.optional<QString>("null"), std::nullopt);
    EXPECT_EQ(r.optional<QString>("missing"), std::nullopt);
    EXPECT_EQ(r.optional<QString>("text"), "x");
    EXPECT_THROW(r.optional<QString>("number"), json::DecodingError);

    EXPECT_EQ(r.value<qint64>("null", 7), 7);
    EXPECT_EQ(r.value<qint64>("missing", 7), 7);
    EXPECT_EQ(r.value<qint64>("number", 7), 5);
    // The default 7 covers absence and null only; text in place of a number must not be hidden by
    // it.
    EXPECT_THROW(r.value<qint64>("text", 7), json::DecodingError);

    EXPECT_THROW(r.required<QString>("null"), json::DecodingError);
    // The constructor itself refuses a value that is not an object, before a key is asked for.
    EXPECT_THROW(json::Reader(QJsonValue(3), "Probe"), json::DecodingError);
}

TEST(JsonReader, DatesFollowTheReadersProfile) {
    const QByteArray body = R"({"id":"a","type":"folder","createdAt":"2024-05-01T10:30:00+02:00"})";
    // 10:30 at two hours ahead of UTC is 08:30 UTC, the sample date; Core refuses the colon in the
    // offset.
    EXPECT_EQ(json::decode<Item>(body, json::DateProfile::Next).createdAt, Date{sampleDate});
    EXPECT_THROW(json::decode<Item>(body, json::DateProfile::Core), json::DecodingError);

    // The profile reaches records nested in arrays.
    const QByteArray page = R"({"items":[{"id":"a","type":"file","createdAt":"2024-05-01"}]})";
    // A bare date means midnight UTC, which is 8.5 hours, or 30600 seconds, before the sample
    // date.
    EXPECT_EQ(json::decode<Page>(page, json::DateProfile::Next).items.at(0).createdAt,
              Date{sampleDate - 8.5 * 3600});
    EXPECT_THROW(json::decode<Page>(page, json::DateProfile::Core), json::DecodingError);
}

TEST(JsonReader, UnknownKeysAreIgnored) {
    const Item item = json::decode<Item>(
        R"({"id":"a","type":"folder","extra":{"x":[1]},"createdAt":"2024-05-01T08:30:00Z"})");
    // Size 0 and starred false are the defaults for keys the body leaves out; the nested "extra"
    // value has no effect.
    EXPECT_EQ(item, (Item{"a", Kind::folder, 0, false, Date{sampleDate}, std::nullopt}));
}

TEST(JsonWriter, KeepsKeyOrderAndOmitsAbsentOptionals) {
    json::Writer w;
    w.add("zeta", 1).add("alpha", "x").addNull("mid").addOptional("absent", std::optional<int>());
    w.addOptional("present", std::optional<int>(2));
    w.add("cleared", std::optional<QString>()); // an optional added as such writes null
    w.add("nested", json::Writer().add("b", true).add("a", false));
    w.add("list", json::ArrayWriter().append(1).appendNull().append(QStringLiteral("s")));
    // "zeta" stays ahead of "alpha", so the keys follow the calls and are not sorted. The name
    // "absent" does not appear, while "mid" and "cleared" are present with null.
    EXPECT_EQ(w.toJson(), R"({"zeta":1,"alpha":"x","mid":null,"present":2,"cleared":null,)"
                          R"("nested":{"b":true,"a":false},"list":[1,null,"s"]})");
    EXPECT_EQ(json::Writer().toJson(), "{}");
    EXPECT_EQ(json::ArrayWriter().toJson(), "[]");
}

TEST(JsonWriter, EscapesStringsAsJsonRequires) {
    struct Case {
        QString text;
        QByteArray json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab", R"("line\u000afeed\u0009tab")"},
        {QString(QChar(0)) + QChar(0x1f), R"("\u0000\u001f")"},
        {"/ and \x7f", "\"/ and \x7f\""},
        {QStringLiteral("été ✓ 😀"), QStringLiteral("\"été ✓ 😀\"").toUtf8()},
        // A surrogate without its pair is written as the escape it was read
        // from, and so is U+FEFF, which a reader may take for a byte-order mark.
        {QString(QChar(0xde00)) + u'a' + QChar(0xd83d), R"("\ude00a\ud83d")"},
        {QString(QChar(0xfeff)) + u'x', R"("\ufeffx")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(json::encode(c.text), c.json);
    }

    // Every ASCII character survives a trip through a standard parser.
    QString all;
    for (char16_t c = 0; c < 128; ++c)
        all += QChar(c);
    // QJsonDocument expects an array or an object at the top, so the string is wrapped in an
    // array.
    const QByteArray array = json::ArrayWriter().append(all).toJson();
    EXPECT_EQ(QJsonDocument::fromJson(array).array().at(0).toString(), all);
    // So does a lone surrogate, which has no UTF-8 form.
    const QString lone = QString(QChar(0xdc00)) + QStringLiteral("x") + QChar(0xd800);
    const QString marked = QString(QChar(0xfeff)) + QStringLiteral("x");
    EXPECT_EQ(QJsonDocument::fromJson(json::ArrayWriter().append(marked).toJson()).array().at(0).toString(), marked);
    // The low half comes first and an x stands between the two, so they cannot be taken for a
    // pair.
    EXPECT_EQ(QJsonDocument::fromJson(json::ArrayWriter().append(lone).toJson()).array().at(0).toString(), lone);
}

TEST(JsonWriter, WritesNumbersExactlyAndShortest) {
    struct Case {
        double number;
        QByteArray json;
    };
    // The text is the shortest that still identifies the double: 0.1 is not spelled out to 17
    // digits, and 3.0 loses its point. Exponents have at least two digits.
    const Case doubles[] = {{0.1, "0.1"}, {1.5, "1.5"}, {3.0, "3"}, {-2.5e-8, "-2.5e-08"}, {1e21, "1e+21"}};
    for (const Case &c : doubles)
        EXPECT_EQ(json::encode(c.number), c.json);
    // Compared for exact equality, down to 5e-324, the smallest positive double.
    for (const double d : {1.0 / 3.0, 2.0 / 3.0 * 1e300, 5e-324, -1234567.891})
        EXPECT_EQ(json::decode<std::vector<double>>("[" + json::encode(d) + "]").at(0), d);

    EXPECT_EQ(json::encode(std::numeric_limits<qint64>::min()), "-9223372036854775808");
    // A 64-bit integer read as a raw JSON value is written back unchanged.
    const QByteArray raw = R"({"big":9007199254740993,"list":[1,2.5,true,null]})";
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The keys are
    // already in sorted order, so the sorting done by QJsonObject does not change the text.
    EXPECT_EQ(json::encode(json::decode<QJsonObject>(raw)), raw);
}

TEST(JsonWriter, RefusesNonFiniteNumbersWithoutLeavingHalfAMember) {
    for (const double d :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        json::Writer w;
        w.add("ok", 1);
        EXPECT_THROW(w.add("bad", d), json::EncodingError);
        // Neither a comma nor the key "bad" may remain after the throw, so the writer still gives
        // valid JSON.
        EXPECT_EQ(w.toJson(), R"({"ok":1})");
        json::ArrayWriter a;
        EXPECT_THROW(a.append(d), json::EncodingError);
        EXPECT_EQ(a.toJson(), "[]");
        // Such a date has no ISO text, as isoString gives an empty string for it; encoding must
        // throw and not write "".
        EXPECT_THROW(json::encode(Date{d}), json::EncodingError);
    }
}

TEST(JsonRoundTrip, RecordsEncodeInOrderAndDecodeBack) {
    // The items cover both cases of trashedAt, a quote that needs escaping, and the epoch. The
    // fraction 0.25 is exact in binary, so the decoded dates can be compared with plain equality
    // at the end.
    const Page page{{Item{"a", Kind::file, 12, true, Date{sampleDate + 0.25}, Date{sampleDate + 60}},
                     Item{"b\"", Kind::folder, 0, false, Date{0}, std::nullopt}},
                    {{"z", 1}, {"a", 2}}};
    const QByteArray text = json::encode(page);
    EXPECT_EQ(
        text,
        R"({"items":[{"id":"a","type":"file","size":12,"starred":true,)"
        R"("createdAt":"2024-05-01T08:30:00.250Z","trashedAt":"2024-05-01T08:31:00.000Z"},)"
        R"({"id":"b\"","type":"folder","size":0,"starred":false,"createdAt":"1970-01-01T00:00:00.000Z"}],)"
        R"("counts":{"a":2,"z":1}})");
    EXPECT_EQ(json::decode<Page>(text), page);
}

TEST(JsonTypeNames, DescribeContainers) {
    EXPECT_EQ(json::typeNameOf<Item>(), "Item");
    EXPECT_EQ(json::typeNameOf<std::vector<Item>>(), "Array<Item>");
    // QMap and std::map share the name Dictionary. The extra parentheses keep the comma between
    // the template arguments from splitting the macro's arguments.
    EXPECT_EQ((json::typeNameOf<QMap<QString, QJsonValue>>()), "Dictionary<String, JSONValue>");
    EXPECT_EQ((json::typeNameOf<std::map<QString, std::vector<Kind>>>()), "Dictionary<String, Array<Kind>>");
}

TEST(JsonEnums, TableLookupBothWays) {
    EXPECT_EQ(json::enumFromText(u"folder", kindNames), Kind::folder);
    EXPECT_EQ(json::enumFromText(u"Folder", kindNames), std::nullopt);
    EXPECT_EQ(json::enumText(Kind::file, kindNames), "file");
    // The number 3 is refused for not being a string, before the name table matters.
    EXPECT_EQ(decodeFailure([] { json::decode<std::vector<Kind>>(R"(["file",3])"); }),
              "Array<Kind>: [1]: expected a string");
}
