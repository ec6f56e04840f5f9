/*
 * Pins the JSON contract of the model types: a text or a QJsonObject goes through json::decode or
 * json::decodeValue into a value, and the tests look at its fields, its re-encoded bytes, its
 * equality and its hash. The item tests start from the two fixture objects below and alter a key
 * or two, so that a failure points at that key. Refusals arrive as json::DecodingError, in places
 * checked down to the start of the message, which names the type and the key. The tests share only
 * constant texts and build their own values, so they can run in any order.
 */
#include "core/model/DriveItem.h"
#include "core/model/ChangePage.h"
#include "core/model/JSONValue.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;

namespace {

// Malformed text is not reported here: QJsonDocument gives a null document and this an empty
// object, so a typo in a fixture shows up later as a missing key.
QJsonObject object(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Starts from an object that is already parsed, so that callers can insert or remove keys before
// decoding.
DriveItem decodeItem(const QJsonObject &o) {
    return json::decodeValue<DriveItem>(o);
}

// Gives the refusal's message, or a null string when the item decodes. A caller looking for a
// non-empty prefix therefore also fails on input that was wrongly accepted. Other exception types
// are not caught and fail the test.
QString decodeFailure(const QJsonObject &o) {
    try {
        decodeItem(o);
    } catch (const json::DecodingError &error) {
        return error.message();
    }
    return QString();
}

// The two times differ by one day and a quarter of a second, so that a mix-up of createdAt and
// updatedAt, or a lost fraction, becomes visible.
const char *minimalFile = R"({"id":"f1","type":"file","name":"a.txt","folderId":"root",
    "createdAt":"2024-03-01T10:00:00Z","updatedAt":"2024-03-02T10:00:00.250Z"})";
// Holds neither "parentId" nor "folderId"; the tests add the one they study.
const char *rootFolder = R"({"id":"root","type":"folder","name":"",
    "createdAt":"2024-03-01T10:00:00Z","updatedAt":"2024-03-01T10:00:00Z"})";

} // namespace

TEST(DriveItem, MinimalFileTakesTheDefaults) {
    const DriveItem item = decodeItem(object(minimalFile));
    EXPECT_EQ(item.kind, ItemKind::file);
    EXPECT_EQ(item.parentID, QStringLiteral("root"));
    EXPECT_EQ(item.size, 0);
    EXPECT_EQ(item.sha256, QString());
    // An absent version stays an empty optional instead of turning into an empty string, and the
    // encoded text below has no "versionId" for it. "trashedAt" is left out in the same way.
    EXPECT_FALSE(item.versionID);
    EXPECT_EQ(item.versionSeq, 1);
    EXPECT_EQ(item.versionCount, 1);
    // The input has no "contentAt". It falls back to the update time, not the creation time, and
    // the fixture's times are a day apart, so the two cannot be confused.
    EXPECT_EQ(item.contentAt, item.updatedAt);
    // 86400 seconds for the day plus the .250 of updatedAt. A quarter is exact in binary, so no
    // rounding hides in the sum.
    EXPECT_DOUBLE_EQ(item.updatedAt.secondsSince1970 - item.createdAt.secondsSince1970, 86400.25);
    EXPECT_FALSE(item.starred);
    EXPECT_FALSE(item.isTrashed());
    EXPECT_FALSE(item.trashRoot);
    EXPECT_EQ(item.rev, 0);
    EXPECT_EQ(item.scan, QStringLiteral("clean"));
    EXPECT_FALSE(item.hasThumbnail);
    EXPECT_EQ(item.previewKind, QStringLiteral("none"));

    // Every key is written back, the supplied values included, in the fixed order.
    EXPECT_EQ(
        json::encode(item),
        QByteArray(
            R"({"id":"f1","type":"file","name":"a.txt","folderId":"root","size":0,"sha256":"",)"
            R"("versionSeq":1,"versions":1,"contentAt":"2024-03-02T10:00:00.250Z",)"
            R"("createdAt":"2024-03-01T10:00:00.000Z","updatedAt":"2024-03-02T10:00:00.250Z",)"
            R"("starred":false,"trashRoot":false,"rev":0,"scan":"clean","thumb":false,"kind":"none"})"));
}

TEST(DriveItem, FullItemRoundTrips) {
    const DriveItem item = decodeItem(object(R"({"id":"f2","type":"file","name":"Photo.JPG","folderId":"d1",
        "size":123456789012,"sha256":"ab","versionId":"v9","versionSeq":3,"versions":4,
        "contentAt":"2024-01-01T00:00:00Z","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2024-02-01T00:00:00Z",
        "starred":true,"trashedAt":"2024-02-02T00:00:00Z","trashRoot":true,"rev":77,"scan":"infected",
        "thumb":true,"kind":"image","extra":"ignored"})"));
    // The JSON key "type" fills kind, while the JSON key "kind" fills previewKind. The two are
    // easily crossed when a field is added.
    EXPECT_EQ(item.kind, ItemKind::file);
    EXPECT_EQ(item.previewKind, QStringLiteral("image"));
    // Larger than 32 bits can hold (4294967295 at most), so narrowing to int anywhere on the way
    // would show.
    EXPECT_EQ(item.size, 123456789012);
    EXPECT_TRUE(item.isTrashed());
    // The extension comes out in lower case although the name keeps its "JPG".
    EXPECT_EQ(item.fileExtension(), QStringLiteral("jpg"));
    // Compared as values and not as text, because the encoder writes times with milliseconds and
    // the input above has none.
    const DriveItem again = json::decode<DriveItem>(json::encode(item));
    EXPECT_EQ(again, item);
    // Equal items must hash alike, or a QHash or QSet would miss them.
    EXPECT_EQ(qHash(again), qHash(item));
}

TEST(DriveItem, ParentKeyDependsOnTheKind) {
    const DriveItem root = decodeItem(object(rootFolder));
    EXPECT_FALSE(root.parentID);
    EXPECT_TRUE(root.isRoot());

    QJsonObject nullParent = object(rootFolder);
    // An explicit null counts as no parent, just like the absent key above.
    nullParent.insert(QStringLiteral("parentId"), QJsonValue::Null);
    EXPECT_TRUE(decodeItem(nullParent).isRoot());

    QJsonObject folderWithFolderId = object(rootFolder);
    folderWithFolderId.insert(QStringLiteral("folderId"), QStringLiteral("x"));
    EXPECT_FALSE(decodeItem(folderWithFolderId).parentID); // "folderId" is not read for folders

    QJsonObject child = object(rootFolder);
    // The id of this folder is still "root", so the checks below show that isRoot goes by the
    // missing parent and not by the id.
    child.insert(QStringLiteral("parentId"), QStringLiteral("root"));
    const DriveItem folder = decodeItem(child);
    EXPECT_EQ(folder.parentID, QStringLiteral("root"));
    EXPECT_FALSE(folder.isRoot());
    // Writing follows the same split as reading: a folder's parent goes out as "parentId", a
    // file's as "folderId".
    EXPECT_TRUE(json::encode(folder).contains(R"("parentId":"root")"));
    EXPECT_EQ(folder.fileExtension(), QString());

    // A file without a parent writes no "folderId", and that object does not decode.
    DriveItem orphan = decodeItem(object(minimalFile));
    // In memory a file may lose its parent, and encoding it does not throw. The refusal comes when
    // the text is read again.
    orphan.parentID.reset();
    EXPECT_FALSE(json::encode(orphan).contains("folderId"));
    EXPECT_THROW(json::decode<DriveItem>(json::encode(orphan)), json::DecodingError);
}

TEST(DriveItem, RefusesBadInputNamingTheKey) {
    struct Case {
        // Each case changes this one key of minimalFile. The failure is a prefix of the message:
        // entries ending in a colon leave the wording after the key open, the others fix it.
        const char *key;
        QJsonValue value; // Undefined removes the key
        const char *failure;
    };
    // Values are not converted between JSON types: the text "12" is no size, true is no revision
    // and 1 is no flag. Null for a required key reads as missing, and "File" fails because the
    // type is matched with its case. An integer must also be whole and in range: 1.5 has a
    // fraction, and 1e30 is far past 2^63, about 9.2e18.
    const Case cases[] = {
        {"id", QJsonValue::Undefined, "DriveItem: id: missing"},
        {"id", QJsonValue::Null, "DriveItem: id: missing"},
        {"type", QStringLiteral("File"), "DriveItem: type: unknown value \"File\""},
        {"type", QStringLiteral("link"), "DriveItem: type: unknown value \"link\""},
        {"name", 5, "DriveItem: name:"},
        {"folderId", QJsonValue::Undefined, "DriveItem: folderId: missing"},
        {"size", QStringLiteral("12"), "DriveItem: size:"},
        {"size", 1.5, "DriveItem: size:"},
        {"size", 1e30, "DriveItem: size:"},
        {"rev", true, "DriveItem: rev:"},
        {"createdAt", QStringLiteral("yesterday"), "DriveItem: createdAt:"},
        {"updatedAt", QJsonValue::Undefined, "DriveItem: updatedAt: missing"},
        {"starred", 1, "DriveItem: starred:"},
        {"kind", QJsonArray(), "DriveItem: kind:"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that one case's damage does not carry over into the next.
        QJsonObject o = object(minimalFile);
        if (c.value.isUndefined())
            o.remove(QLatin1String(c.key));
        else
            o.insert(QLatin1String(c.key), c.value);
        // If the item decoded, the message is a null string, which starts with none of these
        // prefixes, so a wrongly accepted case fails here too.
        EXPECT_TRUE(decodeFailure(o).startsWith(QLatin1String(c.failure)))
            << c.key << ": " << decodeFailure(o).toStdString();
    }
    // A file with only "parentId" has no parent key of its own.
    QJsonObject parentOnly = object(minimalFile);
    // Both steps are needed: the file's own key has to go, and the folder's key takes its place to
    // show that it is not used as a substitute.
    parentOnly.remove(QStringLiteral("folderId"));
    parentOnly.insert(QStringLiteral("parentId"), QStringLiteral("root"));
    EXPECT_FALSE(decodeFailure(parentOnly).isEmpty());
}

TEST(DriveItem, EqualityCoversEveryFieldToTheFraction) {
    const DriveItem item = decodeItem(object(minimalFile));
    DriveItem later = item;
    // From 10:00:00.250 to 10:00:00.251. One millisecond is enough to make the items differ, so
    // times are compared without a tolerance.
    later.updatedAt = later.updatedAt.addingSeconds(0.001);
    EXPECT_NE(item, later);
    DriveItem trashed = item;
    // Zero seconds is a real time. A present zero must not be taken for an absent one, or an item
    // trashed at that moment would equal one that is not trashed.
    trashed.trashedAt = Date{0};
    EXPECT_NE(item, trashed);
    // Unequal values may share a hash in general; for this pair the check shows that trashedAt
    // takes part in it.
    EXPECT_NE(qHash(item), qHash(trashed));
}

TEST(DriveItem, FileExtension) {
    // The extension is what follows the last dot, in lower case, so "archive.tar.gz" gives "gz". A
    // dot that begins the name does not count, and the eleven letters after the dot in the last
    // name are too many to pass as an extension.
    const std::pair<const char *, const char *> cases[] = {
        {"Photo.JPG", "jpg"}, {"archive.tar.gz", "gz"},  {"README", ""},
        {".profile", ""},     {"notes.abcdefghijk", ""},
    };
    DriveItem item = decodeItem(object(minimalFile));
    for (const auto &[name, ext] : cases) {
        // The item is reused with new names, which works because the extension is worked out from
        // the name at the call and not stored on decoding.
        item.name = QString::fromUtf8(name);
        EXPECT_EQ(item.fileExtension(), QString::fromUtf8(ext)) << name;
    }
    DriveItem folder = decodeItem(object(rootFolder));
    // The dot would give "2024" for a file. For a folder the kind decides first and there is no
    // extension.
    folder.name = QStringLiteral("Clips.2024");
    EXPECT_EQ(folder.fileExtension(), QString());
}

TEST(ItemKind, RawValues) {
    EXPECT_EQ(itemKindFromRawValue(u"file"), ItemKind::file);
    EXPECT_EQ(itemKindFromRawValue(u"folder"), ItemKind::folder);
    // An unknown text gives an empty optional, not an exception. The match is exact, so the
    // capital letter is enough to fail it.
    EXPECT_FALSE(itemKindFromRawValue(u"Folder"));
    EXPECT_FALSE(itemKindFromRawValue(u""));
    EXPECT_EQ(rawValue(ItemKind::folder), QStringLiteral("folder"));
    EXPECT_EQ(json::encode(ItemKind::file), QByteArray("\"file\""));
}

TEST(Crumb, DecodesAndRefuses) {
    // The extra parentheses around the expected Crumb keep the preprocessor from splitting the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(json::decode<Crumb>(R"({"id":"a","name":"Docs"})"),
              (Crumb{QStringLiteral("a"), QStringLiteral("Docs")}));
    // Neither field has a default: a missing name, a null name and a numeric id are refused alike.
    EXPECT_THROW(json::decode<Crumb>(R"({"id":"a"})"), json::DecodingError);
    EXPECT_THROW(json::decode<Crumb>(R"({"id":"a","name":null})"), json::DecodingError);
    EXPECT_THROW(json::decode<Crumb>(R"({"id":1,"name":"x"})"), json::DecodingError);
    EXPECT_EQ(json::encode(Crumb{QStringLiteral("a"), QStringLiteral("b")}),
              QByteArray(R"({"id":"a","name":"b"})"));
}

TEST(JSONValue, DecodesEveryKind) {
    const JSONValue value = json::decode<JSONValue>(
        R"({"t":true,"n":1,"s":"1","a":[null,2.5,{"x":[]}],"big":9007199254740993,"z":null})");
    // Stops the test if the kind is wrong, since everything below reads the value as an object.
    ASSERT_EQ(value.kind(), JSONValue::Kind::object);
    const JSONValue::Object &o = value.object();
    EXPECT_EQ(o.at(QStringLiteral("t")).kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(o.at(QStringLiteral("n")), JSONValue::fromNumber(1.0));
    EXPECT_EQ(o.at(QStringLiteral("s")).string(), QStringLiteral("1"));
    // Digits in a string stay a string; intValue does not parse them.
    EXPECT_FALSE(o.at(QStringLiteral("s")).intValue());
    // The text says 2^53 + 1, which no double can hold, so it lands on 2^53. Integers beyond that
    // size lose their last digits in a JSONValue.
    EXPECT_EQ(o.at(QStringLiteral("big")).numberValue(), 9007199254740992.0);
    // A null member is kept with a null value instead of being dropped from the object.
    EXPECT_TRUE(o.at(QStringLiteral("z")).isNull());
    const JSONValue::Array &a = o.at(QStringLiteral("a")).array();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[0].isNull());
    EXPECT_EQ(a[2].object().at(QStringLiteral("x")).kind(), JSONValue::Kind::array);
    EXPECT_EQ(json::decodeValue<JSONValue>(QJsonValue(true)), JSONValue::fromBool(true));
}

TEST(JSONValue, IntDropsTheFractionInsideTheSignedRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut towards zero: -2.9 gives -2, where rounding down would give -3. The
    // range is half open: -2^63 fits, 2^63 does not. Doubles just below 2^63 lie 1024 apart, hence
    // the ...4784. The range has to be checked before the cast, because converting a double that
    // does not fit, or a NaN, to an integer is undefined in C++.
    const struct {
        double number;
        std::optional<qint64> expected;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.0, 0},
        {-9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {9223372036854774784.0, 9223372036854774784}, // largest double below 2^63
        {9223372036854775808.0, std::nullopt},        // 2^63
        {1e30, std::nullopt},
        {-1e30, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JSONValue::fromNumber(c.number).intValue(), c.expected) << c.number;
    // The other kinds give an empty optional as well; true in particular does not become 1.
    EXPECT_FALSE(JSONValue().intValue());
    EXPECT_FALSE(JSONValue().string());
    EXPECT_FALSE(JSONValue::fromBool(true).intValue());
}

TEST(JSONValue, EqualityAndHashIgnoreKeyOrderAndZeroSign) {
    const JSONValue a = json::decode<JSONValue>(R"({"x":1,"y":[true,"s"],"z":{"k":null}})");
    // The same members in another order, with 1.0 for 1, so both the order and the spelling of a
    // number must be without effect.
    const JSONValue b = json::decode<JSONValue>(R"({"z":{"k":null},"y":[true,"s"],"x":1.0})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(JSONValue::fromNumber(0.0), JSONValue::fromNumber(-0.0));
    // The two zeros compare equal but differ in their sign bit, so a hash over the raw bits would
    // break the rule that equal values hash alike.
    EXPECT_EQ(qHash(JSONValue::fromNumber(0.0)), qHash(JSONValue::fromNumber(-0.0)));

    // Near misses: the empty or zero value of each kind, then arrays that differ only in order and
    // objects where one holds the other's members and one more.
    const JSONValue differents[] = {
        JSONValue(),
        JSONValue::fromBool(false),
        JSONValue::fromNumber(0),
        JSONValue::fromString(QString()),
        JSONValue::fromArray({}),
        JSONValue::fromObject({}),
        json::decode<JSONValue>("[1,2]"),
        json::decode<JSONValue>("[2,1]"),
        json::decode<JSONValue>(R"({"x":1})"),
        json::decode<JSONValue>(R"({"x":1,"y":1})"),
    };
    // Every pair is tried in both orders. On the diagonal the same loop checks that a value equals
    // itself.
    for (size_t i = 0; i < std::size(differents); ++i)
        for (size_t j = 0; j < std::size(differents); ++j)
            EXPECT_EQ(differents[i] == differents[j], i == j) << i << " " << j;
}

TEST(JSONValue, TextsCompareAndHashUnderCanonicalEquivalence) {
    // \u00e9 is "é" in one code point, e\u0301 the same letter with a combining accent.
    const struct {
        const char *a;
        const char *b;
        bool equal;
    } cases[] = {
        {R"("\u00e9t\u00e9")", R"("e\u0301te\u0301")", true},
        {R"([1,"\u00e9"])", R"([1,"e\u0301"])", true},
        // "é" sorts after "f" but "e\u0301" before it: members are matched by their NFC keys.
        {R"({"e\u0301":1,"f":2})", R"({"f":2,"\u00e9":1})", true},
        {R"({"o":{"\u00e9":["e\u0301"]}})", R"({"o":{"e\u0301":["\u00e9"]}})", true},
        {R"("\u00e9")", R"("e")", false},
        {R"("\u00e9")", R"("\u00e8")", false},
        {R"({"\u00e9":1})", R"({"e":1})", false},
        {R"({"\u00e9":1})", R"({"e\u0301":2})", false},
        // Decoding keeps both members; they do not merge into one.
        {R"({"\u00e9":1,"e\u0301":1})", R"({"\u00e9":1})", false},
    };
    for (const auto &c : cases) {
        const JSONValue a = json::decode<JSONValue>(QByteArray(c.a));
        const JSONValue b = json::decode<JSONValue>(QByteArray(c.b));
        EXPECT_EQ(a == b, c.equal) << c.a << " " << c.b;
        // Asked both ways round, since a comparison that only looks up one side's members in the
        // other could answer differently for objects of different sizes.
        EXPECT_EQ(b == a, c.equal) << c.a << " " << c.b;
        // Hashes are compared for equal pairs only, because unequal values are allowed to collide.
        if (c.equal) {
            EXPECT_EQ(qHash(a), qHash(b)) << c.a << " " << c.b;
        }
    }
}

TEST(JSONValue, EncodesBack) {
    // The text is already in the encoder's form, without blanks and with é written as itself, so
    // it has to come back byte for byte.
    const QByteArray text = R"({"a":[null,true,2.5,"é"],"b":{}})";
    EXPECT_EQ(json::encode(json::decode<JSONValue>(text)), text);
}

TEST(ChangePage, DecodesAnEmptyPage) {
    // Empty arrays and zeros are accepted as real values and not mistaken for missing ones.
    const ChangePage page = json::decode<ChangePage>(
        R"({"items":[],"deleted":[],"cursor":0,"more":false,"head":0,"rootId":"r"})");
    EXPECT_TRUE(page.items.empty());
    EXPECT_TRUE(page.deleted.empty());
    EXPECT_EQ(page.cursor, 0);
    EXPECT_FALSE(page.more);
    EXPECT_EQ(page.rootId, QStringLiteral("r"));
}

TEST(ChangePage, DecodesItemsAndRemovals) {
    // The first piece is made a QByteArray because two plain character pointers cannot be added.
    // The removal carries an unknown key, "other", which must not stop it from decoding.
    const QByteArray body = QByteArray(R"({"items":[)") + minimalFile +
                            R"(],"deleted":[{"id":"x","type":"folder","rev":9,"other":1}],)"
                            R"("cursor":12,"more":true,"head":40,"rootId":"root"})";
    const ChangePage page = json::decode<ChangePage>(body);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, QStringLiteral("f1"));
    ASSERT_EQ(page.deleted.size(), 1u);
    EXPECT_EQ(page.deleted[0], (ChangePage::Deleted{QStringLiteral("x"), ItemKind::folder, 9}));
    EXPECT_EQ(page.cursor, 12);
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.head, 40);
}

TEST(ChangePage, OneBadPartFailsThePage) {
    // Each text spoils one thing in an otherwise valid page; a page is refused whole and not
    // returned in part. The removal of type "link" is looked up below by its index 6, so new cases
    // belong after it.
    const char *cases[] = {
        R"({"items":[],"deleted":[],"cursor":0,"more":false,"head":0})",
        R"({"items":[],"deleted":[],"cursor":0,"more":false,"head":0,"rootId":null})",
        R"({"items":[],"deleted":[],"cursor":0,"more":1,"head":0,"rootId":"r"})",
        R"({"items":[],"deleted":[],"cursor":0,"more":"false","head":0,"rootId":"r"})",
        R"({"items":[],"deleted":[],"cursor":1.5,"more":false,"head":0,"rootId":"r"})",
        R"({"items":{},"deleted":[],"cursor":0,"more":false,"head":0,"rootId":"r"})",
        R"({"items":[],"deleted":[{"id":"x","type":"link","rev":1}],"cursor":0,"more":false,"head":0,"rootId":"r"})",
        R"({"items":[{"id":"x","type":"file","name":"n"}],"deleted":[],"cursor":0,"more":false,"head":0,"rootId":"r"})",
    };
    for (const char *body : cases)
        EXPECT_THROW(json::decode<ChangePage>(body), json::DecodingError) << body;
    try {
        json::decode<ChangePage>(cases[6]);
    } catch (const json::DecodingError &error) {
        // The path in the message includes the position in the array, which tells which of many
        // removals was bad.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("ChangePage: deleted[0]"))) << error.what();
    }
}

TEST(ChangePage, RemovalsCompareOnEveryField) {
    // The two removals differ in the revision alone, so equality and hash both have to include it.
    const ChangePage::Deleted a{QStringLiteral("x"), ItemKind::file, 1};
    const ChangePage::Deleted b{QStringLiteral("x"), ItemKind::file, 2};
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(SyncCursor, DecodesAndRefusesTextDigits) {
    const SyncCursor cursor = json::decode<SyncCursor>(R"({"head":42,"rootId":"r"})");
    EXPECT_EQ(cursor.head, 42);
    EXPECT_EQ(cursor.rootId, QStringLiteral("r"));
    // The head must be a JSON number; the same digits as text are refused.
    EXPECT_THROW(json::decode<SyncCursor>(R"({"head":"42","rootId":"r"})"), json::DecodingError);
}
