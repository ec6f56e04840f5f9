/*
 * Checks how the records exchanged as JSON are decoded, encoded, compared and hashed. Most tests
 * start from a sample text, decode it, then change one member and look at the failure text or at
 * equality. The helpers failureWith, checkPresence, checkCanonicalEquality and failureOfId carry
 * that pattern for any record type. The settings records go the other way: fields are filled in
 * and the written text is compared byte for byte. The last two tests cover the readers that pick a
 * few numbers out of a page's body without decoding it.
 */
#include "core/model/ChangePage.h"
#include "core/model/DepositPortal.h"
#include "core/model/DeviceSession.h"
#include "core/model/Listing.h"
#include "core/model/Requests.h"
#include "core/model/ShareLink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace nubo;

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object and no
// error. A broken sample therefore shows up later, as a key that is missing.
QJsonObject object(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}

QByteArray text(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Decodes `base` with `key` removed (Undefined), set to null, or set to `value`.
template <class T> QString failureWith(const QJsonObject &base, const QString &key, const QJsonValue &value) {
    // The change is made on a copy, so one sample can serve many calls.
    QJsonObject o = base;
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    // Only a DecodingError becomes text, and an empty result means that the record decoded. Any
    // other exception passes through and fails the test that called.
    try {
        json::decodeValue<T>(o);
    } catch (const json::DecodingError &error) {
        return error.message();
    }
    return QString();
}

// Every key in `required` must fail when missing, null or of the wrong type
// (`wrong` gives the mistyped value); every key in `optional` decodes when missing or null.
template <class T>
void checkPresence(const QByteArray &json, std::initializer_list<const char *> required,
                   std::initializer_list<const char *> optional) {
    const QJsonObject base = object(json);
    // The untouched sample must decode first, otherwise each failure below could come from the
    // sample and not from the changed key. A failed assertion here leaves only this helper; the
    // calling test goes on.
    ASSERT_NO_THROW(json::decodeValue<T>(base)) << json.constData();
    const QString record = QString::fromUtf8(T::typeName);
    for (const char *k : required) {
        const QString key = QString::fromUtf8(k);
        const QJsonValue current = base.value(key);
        // The wrong value has to differ in JSON type from the sample's own: a string becomes the
        // number 1, while a number, boolean, array, object or null becomes the string "x". Dates
        // are strings in JSON, so they get the number too.
        const QJsonValue wrong = current.isString() ? QJsonValue(1) : QJsonValue(QStringLiteral("x"));
        // The failure must name the record and then the key. For Account without its email, the
        // text has to start with "Account: email", which also proves that no other member was the
        // one to fail.
        for (const QJsonValue &bad : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null), wrong})
            EXPECT_TRUE(failureWith<T>(base, key, bad).startsWith(record + QStringLiteral(": ") + key))
                << k << " → " << failureWith<T>(base, key, bad).toStdString();
    }
    for (const char *k : optional) {
        const QString key = QString::fromUtf8(k);
        // Absent and null count as the same thing for an optional key. A mistyped optional value
        // is not tried here; the tests that care do so with failureWith.
        for (const QJsonValue &absent : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)})
            EXPECT_EQ(failureWith<T>(base, key, absent), QString()) << k;
    }
}

// Tests make variants of these samples by replacing pieces of text such as "name":"C" or
// "folderId":"d", with its comma. A replacement that finds nothing changes nothing and reports
// nothing, so a change of spelling or spacing here has to be followed in the tests.
const QByteArray fileJson = R"({"id":"f","type":"file","name":"C","folderId":"d",
    "createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";
const QByteArray folderJson = R"({"id":"d","type":"folder","name":"A","parentId":"r",
    "createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";

// This text is compared byte for byte with what encoding an Account gives, so both the order of
// its keys and the lack of spaces count.
const QByteArray accountJson =
    R"({"id":"u1","email":"a@b.c","display_name":"Ana","role":"admin","locale":"fr"})";

// Most optional members have a value here and revokedAt is null, so the plain sample already
// covers both forms. lastAccessAt must keep its value, because a test reads through it to build a
// later date.
const QByteArray shareLinkJson = R"({"id":"s1","type":"folder","targetId":"d","targetName":"Docs","label":"",
    "canDownload":true,"hasPassword":false,"expiresAt":"2025-01-01T00:00:00Z","maxViews":10,"viewCount":2,
    "maxDownloads":5,"downloadCount":1,"singleUse":false,"revokedAt":null,"createdAt":"2024-01-01T00:00:00Z",
    "lastAccessAt":"2024-06-01T12:00:00.5Z","status":"active"})";

const QByteArray portalJson = R"({"id":"p1","folderId":"d","folderName":"Dépôts","title":"T","description":"",
    "instructions":"","hasPassword":true,"expiresAt":null,"active":true,"revokedAt":null,"maxFileBytes":100,
    "maxTotalBytes":1000,"maxFilesPerSubmission":3,"maxSubmissions":9,"allowedExtensions":["pdf","jpg"],
    "subfolderPerSubmission":true,"notifyOwner":false,"bytesReceived":0,"submissions":0,
    "createdAt":"2024-01-01T00:00:00Z","state":"open"})";

const QByteArray submissionJson = R"({"id":"s","ref":"R-1","status":"completed","name":"","email":"",
    "reference":"","createdAt":"2024-01-01T00:00:00Z","completedAt":"2024-01-01T00:01:00Z","folderId":"d",
    "files":2,"placed":1,"rejected":1,"bytes":42})";

const QByteArray sessionJson =
    R"({"id":"s","createdAt":"2024-01-01T00:00:00Z","lastSeenAt":"2024-01-02T00:00:00Z",
    "ip":"10.0.0.1","userAgent":"ua","method":"passkey","kind":"device","deviceName":"Mac","current":true})";

// The data member mixes text, a number, a nested object, an array with a null in it and a null
// member, so that the decoding of free-form values is tried on each of them.
const QByteArray notificationJson = R"({"id":"n","kind":"request.submission",
    "data":{"name":"Zoé","placed":2,"title":"T","nested":{"a":[1,null,2.5]},"nothing":null},
    "read":false,"createdAt":"2024-01-01T00:00:00Z"})";

} // namespace

// ---- Listings, account, versions ----

TEST(Listing, FolderListingAndItemListKeepServerOrder) {
    // The constants are copied before replace(), which changes the array it is called on. The body
    // then holds folders A and B and files C and D; each pair shares one id, and only the names
    // tell its members apart.
    const QByteArray body = "{\"folder\":" + folderJson + ",\"breadcrumbs\":[{\"id\":\"r\",\"name\":\"\"}]," +
                            "\"folders\":[" + folderJson + "," +
                            QByteArray(folderJson).replace("\"A\"", "\"B\"") + "]," + "\"files\":[" +
                            fileJson + "," + QByteArray(fileJson).replace("\"C\"", "\"D\"") + "]}";
    const FolderListing listing = json::decode<FolderListing>(body);
    QStringList names;
    for (const DriveItem &item : listing.children())
        names << item.name;
    // The folders come before the files, each group in the order of the body.
    EXPECT_EQ(names, QStringList({"A", "B", "C", "D"}));
    ASSERT_EQ(listing.breadcrumbs.size(), 1u);

    // The same body serves as an item list: the keys for the folder itself and for the breadcrumbs
    // do not make it fail.
    const ItemList list = json::decode<ItemList>(body);
    names.clear();
    for (const DriveItem &item : list.all())
        names << item.name;
    EXPECT_EQ(names, QStringList({"A", "B", "C", "D"}));

    checkPresence<FolderListing>(body, {"folder", "breadcrumbs", "folders", "files"}, {});
    // An empty list of breadcrumbs is a valid value, unlike a list that is absent or null, which
    // the check above refuses.
    QJsonObject emptyCrumbs = object(body);
    emptyCrumbs.insert(QStringLiteral("breadcrumbs"), QJsonArray());
    EXPECT_TRUE(json::decodeValue<FolderListing>(emptyCrumbs).breadcrumbs.empty());

    // The replacement takes the folder's id out of both files while the folders stay whole. One
    // bad element is enough to fail the listing; it is not dropped from the list.
    const QByteArray badFile = QByteArray(body).replace("\"folderId\":\"d\",", "");
    EXPECT_THROW(json::decode<FolderListing>(badFile), json::DecodingError);
}

TEST(Listing, AccountUsesDisplayNameInSnakeCase) {
    const Account account = json::decode<Account>(accountJson);
    EXPECT_EQ(account.displayName, QStringLiteral("Ana"));
    EXPECT_EQ(json::encode(account), QByteArray(accountJson));
    EXPECT_EQ(json::decode<Account>(json::encode(account)), account);
    EXPECT_THROW(json::decode<Account>(QByteArray(accountJson).replace("display_name", "displayName")),
                 json::DecodingError);
    checkPresence<Account>(accountJson, {"id", "email", "display_name", "role", "locale"}, {});
}

TEST(Listing, QuotaFreeNeverNegativeNorOverflowing) {
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // The result is held between 0 and the largest qint64, also where a plain subtraction would
    // overflow. With limit 100 and used 130 the difference is -30, so free is 0. With limit 0 and
    // used min the true difference is 2^63, one more than max, so free is max. With limit min and
    // used max it lies far below min and gives 0.
    const struct {
        qint64 limit, used, free;
    } cases[] = {
        {100, 30, 70},   {100, 100, 0}, {100, 130, 0}, {max, -1, max},
        {max, min, max}, {min, max, 0}, {0, min, max},
    };
    for (const auto &c : cases)
        EXPECT_EQ((Quota{c.limit, c.used}.free()), c.free) << c.limit << " " << c.used;
    const Quota quota = json::decode<Quota>(R"({"limit":10,"used":3})");
    EXPECT_EQ(json::encode(quota), QByteArray(R"({"limit":10,"used":3})"));
    checkPresence<Quota>(R"({"limit":10,"used":3})", {"limit", "used"}, {});
}

TEST(Listing, AuthStateNeedsOnlyAuthenticated) {
    const AuthState bare = json::decode<AuthState>(R"({"authenticated":true})");
    EXPECT_TRUE(bare.authenticated);
    // A member that was not sent stays an empty optional, so "not told" can be told apart from a
    // false that was sent.
    EXPECT_FALSE(bare.user || bare.quota || bare.kind || bare.recovery || bare.freshAuth);
    const AuthState full = json::decode<AuthState>(
        "{\"authenticated\":false,\"recovery\":true,\"kind\":\"k\",\"user\":" + accountJson +
        ",\"quota\":{\"limit\":1,\"used\":0},\"freshAuth\":false}");
    ASSERT_TRUE(full.user);
    EXPECT_EQ(full.user->role, QStringLiteral("admin"));
    EXPECT_EQ(full.quota->limit, 1);
    // The sample leaves out user and quota on purpose. checkPresence can still try them, since it
    // only removes them or sets them to null.
    checkPresence<AuthState>(R"({"authenticated":true,"kind":"k","recovery":true,"freshAuth":true})",
                             {"authenticated"}, {"recovery", "kind", "user", "quota", "freshAuth"});
    // A nested account that fails fails the whole state.
    EXPECT_THROW(json::decode<AuthState>(R"({"authenticated":true,"user":{"id":"u"}})"), json::DecodingError);
}

TEST(Listing, FileDetailsAndVersions) {
    const QByteArray version =
        R"({"id":"v1","seq":1,"size":3,"sha256":"ab","createdAt":"2024-01-01T00:00:00Z","note":"","current":true})";
    const FileDetails details =
        json::decode<FileDetails>("{\"file\":" + fileJson +
                                  ",\"path\":[{\"id\":\"r\",\"name\":\"\"}],\"shares\":2,"
                                  "\"versions\":[" +
                                  version + "]}");
    ASSERT_EQ(details.versions.size(), 1u);
    // An empty QString and a null one compare equal in Qt, so this shows that the note has no
    // text, not which of the two it is.
    EXPECT_EQ(details.versions[0].note, QString());
    EXPECT_EQ(details.shares, 2);
    checkPresence<FileVersion>(version, {"id", "seq", "size", "sha256", "createdAt", "note", "current"}, {});

    // The current flag takes part in both equality and hash. Records that differ may share a hash
    // in principle, so the last check also relies on these two not colliding.
    FileVersion other = details.versions[0];
    other.current = false;
    EXPECT_NE(other, details.versions[0]);
    EXPECT_NE(qHash(other), qHash(details.versions[0]));
}

// ---- Request records ----

TEST(Requests, ConflictPolicyRawValues) {
    // Raw values are matched exactly, with case, and an unknown text gives an empty optional
    // instead of a default policy.
    EXPECT_EQ(conflictPolicyFromRawValue(u"rename"), ConflictPolicy::rename);
    EXPECT_FALSE(conflictPolicyFromRawValue(u"Rename"));
    EXPECT_FALSE(conflictPolicyFromRawValue(u""));
    EXPECT_EQ(json::encode(ConflictPolicy::rename), QByteArray("\"rename\""));
    EXPECT_EQ(rawValue(ConflictPolicy::version), QStringLiteral("version"));
}

TEST(Requests, SelectionSortsItemsByKindInInputOrder) {
    const DriveItem folder = json::decode<DriveItem>(folderJson);
    const DriveItem file = json::decode<DriveItem>(fileJson);
    DriveItem second = folder;
    second.id = QStringLiteral("d2");

    const Selection empty{std::vector<DriveItem>{}};
    EXPECT_TRUE(empty.isEmpty());
    // Both lists are written even when they are empty. Decoding asks for both in return, so a
    // selection without folderIds is refused further down.
    EXPECT_EQ(json::encode(empty), QByteArray(R"({"fileIds":[],"folderIds":[]})"));

    // Duplicates are kept: folder d, file f, folder d2 and file f again give the file ids f, f and
    // the folder ids d, d2.
    const Selection selection({folder, file, second, file});
    EXPECT_EQ(selection.fileIds, (std::vector<QString>{"f", "f"}));
    EXPECT_EQ(selection.folderIds, (std::vector<QString>{"d", "d2"}));
    EXPECT_FALSE(selection.isEmpty());
    EXPECT_EQ(json::decode<Selection>(json::encode(selection)), selection);
    EXPECT_THROW(json::decode<Selection>(R"({"fileIds":[]})"), json::DecodingError);
    // An id sent as a number is refused, not turned into text.
    EXPECT_THROW(json::decode<Selection>(R"({"fileIds":[1],"folderIds":[]})"), json::DecodingError);
}

TEST(Requests, UploadSessionAndResult) {
    const QByteArray session = R"({"id":"u","name":"n","size":10,"received":4,"status":"open","fileId":"f"})";
    EXPECT_EQ(json::decode<UploadSession>(session).received, 4);
    checkPresence<UploadSession>(session, {"id", "name", "size", "received", "status"}, {"fileId"});

    const QByteArray result = "{\"id\":\"u\",\"status\":\"done\",\"file\":" + fileJson + ",\"created\":true}";
    EXPECT_EQ(json::decode<UploadResult>(result).created, true);
    // Only created may be absent. The file is a whole nested record, and a string in its place
    // fails under the key file.
    checkPresence<UploadResult>(result, {"id", "status", "file"}, {"created"});
}

TEST(Requests, SearchQueryItems) {
    using Query = std::map<QString, std::optional<QString>>;
    // query() also lists names that have no value. Only those with one are kept, so the expected
    // maps below name just the parameters that are set.
    const auto present = [](const SearchQuery &query) {
        Query result;
        for (const auto &[name, value] : query.query())
            if (value) result.emplace(name, value);
        return result;
    };
    // A search with no text still gives q, with an empty value, and kind falls back to any.
    EXPECT_EQ(present(SearchQuery(QString())), (Query{{"q", QString("")}, {"kind", QString("any")}}));

    SearchQuery query(QStringLiteral("a+b"));
    query.starred = true;
    // What counts is whether a value is set, not what it is: a minimum size of 0 is still written
    // as "0".
    query.minSize = 0;
    query.from = Date::fromQDateTime(QDateTime(QDate(2024, 3, 2), QTime(10, 0), QTimeZone::utc()));
    // 00:30 in Paris is still the previous day in UTC.
    query.to = Date::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 30), QTimeZone("Europe/Paris")));
    // In March Paris is one hour ahead of UTC, so 5 March 00:30 there is 4 March 23:30 in UTC, and
    // the day written is 2024-03-04.
    EXPECT_EQ(present(query), (Query{{"q", QString("a+b")},
                                     {"kind", QString("any")},
                                     {"starred", QString("1")},
                                     {"minSize", QString("0")},
                                     {"from", QString("2024-03-02")},
                                     {"to", QString("2024-03-04")}}));

    // The day is the one the instant falls in, also a fraction of a millisecond before midnight.
    query.from = Date::fromQDateTime(QDateTime(QDate(2024, 3, 2), QTime(23, 59, 59, 999), QTimeZone::utc()))
                     .addingSeconds(0.0006);
    // The instant is 23:59:59.9996. Rounded to the nearest millisecond it would become midnight
    // and give 3 March, so the day has to be taken without rounding up.
    EXPECT_EQ(query.query().at(QStringLiteral("from")), QStringLiteral("2024-03-02"));
}

// ---- Share links ----

TEST(ShareLinks, DecodeWithOptionalFieldsAbsentOrNull) {
    const ShareLink link = json::decode<ShareLink>(shareLinkJson);
    EXPECT_EQ(link.type, ItemKind::folder);
    EXPECT_EQ(link.maxViews, 10);
    EXPECT_FALSE(link.revokedAt);
    EXPECT_TRUE(link.isActive());
    checkPresence<ShareLink>(
        shareLinkJson,
        {"id", "type", "targetName", "label", "canDownload", "hasPassword", "viewCount", "downloadCount",
         "singleUse", "createdAt", "status"},
        {"targetId", "expiresAt", "maxViews", "maxDownloads", "revokedAt", "lastAccessAt"});
    // A count must be a whole number: 1.5 is refused, not cut to 1. Likewise a kind of target that
    // is not known fails the record, although it is a string as expected.
    EXPECT_FALSE(failureWith<ShareLink>(object(shareLinkJson), "maxViews", 1.5).isEmpty());
    EXPECT_FALSE(failureWith<ShareLink>(object(shareLinkJson), "type", QStringLiteral("link")).isEmpty());

    ShareLink later = link;
    // One second on the last access makes another record, in equality and in hash.
    later.lastAccessAt = later.lastAccessAt->addingSeconds(1);
    EXPECT_NE(later, link);
    EXPECT_NE(qHash(later), qHash(link));
    // The answer follows the status text, matched exactly: "Active" with a capital is not active,
    // although revokedAt is still null and the rest of the record has not changed.
    for (const char *status : {"Active", "revoked", ""}) {
        later.status = QString::fromUtf8(status);
        EXPECT_FALSE(later.isActive()) << status;
    }
}

TEST(ShareLinks, AccessEvents) {
    const QByteArray event = R"({"id":"e","at":"2024-01-01T00:00:00Z","kind":"view","ok":true,"ip":"1.2.3.4",
        "userAgent":"ua","detail":""})";
    EXPECT_TRUE(json::decode<ShareAccessEvent>(event).ok);
    checkPresence<ShareAccessEvent>(event, {"id", "at", "kind", "ok", "ip", "userAgent", "detail"}, {});
    // checkPresence tries a boolean only with a string, so the number 1 is tried here: it does not
    // pass for true.
    EXPECT_FALSE(failureWith<ShareAccessEvent>(object(event), "ok", 1).isEmpty());
}

TEST(ShareLinks, SettingsWriteOnlyWhatIsGivenInOrder) {
    const Date date = Date::fromQDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()));
    const ShareSettings::Target folder{ItemKind::folder, QStringLiteral("d")};
    const ShareSettings::Target file{ItemKind::file, QStringLiteral("f")};
    // Each setting has three states. Left alone it is not written, set with cleared() it is
    // written as null, and given a value it is written with that value, including an empty text,
    // false or 0. A null would be a request to remove and an absent key no request at all, so the
    // states must not be merged.
    ShareSettings all;
    all.label = QString();
    all.canDownload = false;
    all.password = QStringLiteral("s3cret");
    all.expiresAt = date;
    all.maxViews = cleared<qint64>();
    all.maxDownloads = 0;
    // Set last here but written third. The order of the output is fixed by the record, not by the
    // order in which the fields were filled.
    all.singleUse = true;
    ShareSettings passwordCleared;
    passwordCleared.password = cleared<QString>();
    ShareSettings labelOnly;
    labelOnly.label = QStringLiteral("Pour Zoé");
    labelOnly.canDownload = false;
    ShareSettings maxViewsZero;
    maxViewsZero.maxViews = 0;

    // encode() has no way to name a target, so the writer is called directly. The last check of
    // this test ties the two together: encode() gives what write() gives without a target.
    const auto written = [](const ShareSettings &settings,
                            const std::optional<ShareSettings::Target> &target) {
        json::Writer writer;
        settings.write(writer, target);
        return writer.toJson();
    };
    // The target adds one key after the settings, folderId or fileId according to its kind, and
    // nothing when there is none. Dates are written in UTC with three decimals, hence the ".000Z".
    const struct {
        ShareSettings settings;
        std::optional<ShareSettings::Target> target;
        const char *json;
    } cases[] = {
        {ShareSettings(), std::nullopt, "{}"},
        {passwordCleared, std::nullopt, R"({"password":null})"},
        {labelOnly, std::nullopt, R"({"label":"Pour Zoé","canDownload":false})"},
        {maxViewsZero, std::nullopt, R"({"maxViews":0})"},
        {labelOnly, folder, R"({"label":"Pour Zoé","canDownload":false,"folderId":"d"})"},
        {labelOnly, file, R"({"label":"Pour Zoé","canDownload":false,"fileId":"f"})"},
        {all, std::nullopt,
         R"({"label":"","canDownload":false,"singleUse":true,"password":"s3cret",)"
         R"("expiresAt":"2025-01-01T00:00:00.000Z","maxViews":null,"maxDownloads":0})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(written(c.settings, c.target), QByteArray(c.json));
    EXPECT_EQ(json::encode(labelOnly), written(labelOnly, std::nullopt));
}

TEST(ShareLinks, SettingsKeys) {
    EXPECT_EQ(shareSettingsKeyFromRawValue(u"maxDownloads"), ShareSettings::K::maxDownloads);
    // folderId is a key of these settings too, although its value comes from the target passed to
    // write() and not from a field set above.
    EXPECT_EQ(shareSettingsKeyFromRawValue(u"folderId"), ShareSettings::K::folderId);
    EXPECT_FALSE(shareSettingsKeyFromRawValue(u"FolderId"));
    EXPECT_EQ(rawValue(ShareSettings::K::canDownload), QStringLiteral("canDownload"));
}

// ---- Deposit links ----

TEST(DepositLinks, PortalDecoding) {
    const DepositPortal portal = json::decode<DepositPortal>(portalJson);
    EXPECT_EQ(portal.allowedExtensions, (std::vector<QString>{"pdf", "jpg"}));
    EXPECT_EQ(portal.folderName, QStringLiteral("Dépôts"));
    checkPresence<DepositPortal>(portalJson,
                                 {"id", "folderId", "title", "description", "instructions", "hasPassword",
                                  "active", "maxFileBytes", "maxTotalBytes", "maxFilesPerSubmission",
                                  "allowedExtensions", "subfolderPerSubmission", "notifyOwner",
                                  "bytesReceived", "submissions", "createdAt", "state"},
                                 {"folderName", "expiresAt", "revokedAt", "maxSubmissions"});
    // Each element of the list is checked: a number among the extensions fails the portal.
    EXPECT_FALSE(
        failureWith<DepositPortal>(object(portalJson), "allowedExtensions", QJsonArray{1}).isEmpty());
    // An empty list decodes to an empty list, while an absent or null one is refused by the check
    // above.
    QJsonObject noExtensions = object(portalJson);
    noExtensions.insert(QStringLiteral("allowedExtensions"), QJsonArray());
    EXPECT_TRUE(json::decodeValue<DepositPortal>(noExtensions).allowedExtensions.empty());

    DepositPortal reordered = portal;
    // The order of the extensions counts: jpg, pdf is not equal to pdf, jpg.
    std::swap(reordered.allowedExtensions[0], reordered.allowedExtensions[1]);
    EXPECT_NE(reordered, portal);
}

TEST(DepositLinks, SubmissionDecoding) {
    EXPECT_EQ(json::decode<PortalSubmission>(submissionJson).bytes, 42);
    // Required means present and of the right type, not filled in: the sample's name, email and
    // reference are empty strings and decode.
    checkPresence<PortalSubmission>(submissionJson,
                                    {"id", "ref", "status", "name", "email", "reference", "createdAt",
                                     "files", "placed", "rejected", "bytes"},
                                    {"completedAt", "folderId"});
}

TEST(DepositLinks, SettingsWriteOnlyWhatIsGivenInOrder) {
    PortalSettings titled;
    titled.title = QStringLiteral("Dossiers");
    titled.active = false;
    PortalSettings expiryCleared;
    expiryCleared.expiresAt = cleared<Date>();
    // An empty password is a value and is written as "", unlike the expiry cleared on the line
    // before, which is written as null.
    expiryCleared.password = QString();
    PortalSettings noExtensions;
    // A list that is given but empty is written as []. Left unset, the key would not appear at
    // all.
    noExtensions.allowedExtensions = std::vector<QString>{};
    // Filled in a mixed order on purpose: notifyOwner is set first here and written next to last,
    // folderId is set near the end and written first.
    PortalSettings all;
    all.notifyOwner = true;
    all.password = QStringLiteral("p");
    all.allowedExtensions = std::vector<QString>{"pdf"};
    all.maxFileBytes = 5;
    all.folderId = QStringLiteral("d");
    all.subfolderPerSubmission = false;

    const std::pair<PortalSettings, const char *> cases[] = {
        {PortalSettings(), "{}"},
        {titled, R"({"title":"Dossiers","active":false})"},
        {expiryCleared, R"({"password":"","expiresAt":null})"},
        {noExtensions, R"({"allowedExtensions":[]})"},
        {all,
         R"({"folderId":"d","maxFileBytes":5,"allowedExtensions":["pdf"],"subfolderPerSubmission":false,)"
         R"("notifyOwner":true,"password":"p"})"},
    };
    for (const auto &[settings, expected] : cases)
        EXPECT_EQ(json::encode(settings), QByteArray(expected));
    EXPECT_EQ(portalSettingsKeyFromRawValue(u"maxFilesPerSubmission"),
              PortalSettings::K::maxFilesPerSubmission);
    // A portal can hold maxSubmissions when it is decoded, but the settings have no key of that
    // name.
    EXPECT_FALSE(portalSettingsKeyFromRawValue(u"maxSubmissions"));
}

// ---- Sessions and notifications ----

TEST(Account, DeviceSessions) {
    const DeviceSession session = json::decode<DeviceSession>(sessionJson);
    EXPECT_EQ(session.deviceName, QStringLiteral("Mac"));
    // A session may come without its kind or its device name; the other members tried here are
    // required.
    checkPresence<DeviceSession>(sessionJson,
                                 {"id", "createdAt", "lastSeenAt", "ip", "userAgent", "method", "current"},
                                 {"kind", "deviceName"});
    DeviceSession other = session;
    other.current = false;
    EXPECT_NE(other, session);
}

TEST(Account, NotificationsKeepEveryDataMember) {
    const ServerNotification notification = json::decode<ServerNotification>(notificationJson);
    // Members of the data keep their own JSON type. A null member stays in the map as a null, and
    // a null inside an array keeps its place, so 2.5 is still the third element at index 2.
    EXPECT_EQ(notification.data.at(QStringLiteral("placed")).intValue(), 2);
    EXPECT_TRUE(notification.data.at(QStringLiteral("nothing")).isNull());
    EXPECT_EQ(notification.data.at(QStringLiteral("nested")).object().at(QStringLiteral("a")).array()[2],
              JSONValue::fromNumber(2.5));
    checkPresence<ServerNotification>(notificationJson, {"id", "kind", "data", "read", "createdAt"}, {});
    // The data must be an object. An array is refused even when it is empty, while an empty
    // object, tried below, is accepted.
    EXPECT_FALSE(failureWith<ServerNotification>(object(notificationJson), "data", QJsonArray()).isEmpty());
    EXPECT_FALSE(failureWith<ServerNotification>(object(notificationJson), "read", 0).isEmpty());
    QJsonObject emptyData = object(notificationJson);
    emptyData.insert(QStringLiteral("data"), QJsonObject());
    EXPECT_TRUE(json::decodeValue<ServerNotification>(emptyData).data.empty());

    // Members in another order: equal, same hash.
    QJsonObject reordered = object(notificationJson);
    QJsonObject data;
    const QJsonObject original = reordered.value(QStringLiteral("data")).toObject();
    for (auto it = original.end(); it != original.begin();) {
        --it;
        data.insert(it.key(), it.value());
    }
    reordered.insert(QStringLiteral("data"), data);
    const ServerNotification again = json::decode<ServerNotification>(text(reordered));
    EXPECT_EQ(again, notification);
    EXPECT_EQ(qHash(again), qHash(notification));
}

// ---- Equality of texts ----

namespace {

// "\u00e9" is "é" in one code point; "e\u0301" the same letter with a combining accent.
const QByteArray composed = "\xc3\xa9";
// The plain letter e followed by the two UTF-8 bytes of U+0301. The samples are byte arrays, so
// the swap between the two forms is done on bytes, before any decoding.
const QByteArray decomposed = "e\xcc\x81";

// `json` holds "é" in some text: decoded with that letter decomposed, the
// record is equal and hashes alike; with a plain "e" it is another record.
template <class T> void checkCanonicalEquality(const QByteArray &json) {
    // Stops here when the caller's replacement found nothing to replace. Without the letter all
    // three texts below would be the same, and the comparison would say nothing about the record.
    ASSERT_TRUE(json.contains(composed)) << json.constData();
    const T original = json::decode<T>(json);
    const T same = json::decode<T>(QByteArray(json).replace(composed, decomposed));
    const T other = json::decode<T>(QByteArray(json).replace(composed, "e"));
    EXPECT_EQ(original, same) << T::typeName;
    EXPECT_NE(original, other) << T::typeName;
    // Types without a qHash are checked for equality only; the branch is left out when the
    // template is built for them.
    if constexpr (requires { qHash(original); }) {
        // Equal records must hash alike, because a QHash or QSet looks in the bucket of the hash
        // before it compares, and would otherwise miss an equal key.
        EXPECT_EQ(qHash(original), qHash(same)) << T::typeName;
    }
}

} // namespace

TEST(Records, TextsCompareAndHashUnderCanonicalEquivalence) {
    checkCanonicalEquality<DriveItem>(
        QByteArray(fileJson).replace(R"("name":"C")", "\"name\":\"Caf" + composed + "\""));
    // Identifiers are compared under the same rule as names: here the letter is the id of the
    // parent folder.
    checkCanonicalEquality<DriveItem>(
        QByteArray(folderJson).replace(R"("parentId":"r")", "\"parentId\":\"" + composed + "\""));
    checkCanonicalEquality<Crumb>("{\"id\":\"a\",\"name\":\"" + composed + "\"}");
    checkCanonicalEquality<ChangePage::Deleted>("{\"id\":\"" + composed + "\",\"type\":\"file\",\"rev\":1}");
    checkCanonicalEquality<Account>(QByteArray(accountJson).replace("Ana", "Zo" + composed));
    checkCanonicalEquality<Selection>("{\"fileIds\":[\"a\",\"" + composed + "\"],\"folderIds\":[]}");
    checkCanonicalEquality<ShareLink>(
        QByteArray(shareLinkJson).replace(R"("label":"")", "\"label\":\"" + composed + "\""));
    // The letter replaces one extension, so the comparison has to reach into the elements of a
    // list.
    checkCanonicalEquality<DepositPortal>(QByteArray(portalJson).replace("\"pdf\"", "\"" + composed + "\""));
    checkCanonicalEquality<PortalSubmission>(
        QByteArray(submissionJson).replace(R"("name":"")", "\"name\":\"" + composed + "\""));
    checkCanonicalEquality<DeviceSession>(QByteArray(sessionJson).replace("\"Mac\"", "\"" + composed + "\""));
    // Keys of the notification's data too, whatever order they sort in.
    checkCanonicalEquality<ServerNotification>(
        QByteArray(notificationJson).replace("\"name\"", "\"" + composed + "\""));

    // The settings are filled in by hand instead of being decoded, so the two spellings are set on
    // the fields directly. Passwords and the elements of the extension list follow the same rule
    // as other texts.
    ShareSettings share;
    share.password = QString::fromUtf8(composed);
    ShareSettings shareSame;
    shareSame.password = QString::fromUtf8(decomposed);
    EXPECT_EQ(share, shareSame);
    PortalSettings portal;
    portal.allowedExtensions = std::vector<QString>{QString::fromUtf8(composed)};
    PortalSettings portalSame;
    portalSame.allowedExtensions = std::vector<QString>{QString::fromUtf8(decomposed)};
    EXPECT_EQ(portal, portalSame);
    portalSame.allowedExtensions = std::vector<QString>{QStringLiteral("e")};
    EXPECT_NE(portal, portalSame);
}

// ---- Identifiers ----

namespace {

// Decodes `json` as T with `key` set to `value`, inside the member object
// `inside` when one is named; the failure text, or empty when it decodes.
template <class T>
QString failureOfId(const QByteArray &json, const QString &key, const QJsonValue &value,
                    const QString &inside = QString()) {
    // With no inner member named, the key belongs to the record itself.
    if (inside.isEmpty()) return failureWith<T>(object(json), key, value);
    // toObject() gives a copy, so the changed member has to be put back into the record. T is
    // still decoded as a whole, and its failure text then shows the full way down, as in
    // "FolderListing: folder: DriveItem: id".
    QJsonObject member = object(json).value(inside).toObject();
    member.insert(key, value);
    return failureWith<T>(object(json), inside, member);
}

} // namespace

TEST(Identifiers, ANulInsideAnyIdentifierFailsTheRecordNamingTheKey) {
    // The NUL sits in the middle on purpose. A QString knows its length and keeps all three
    // characters, whereas code that reads a C string would stop after the "r" and take it for a
    // shorter id.
    const QString nul = QStringLiteral("r") + QChar(0) + QStringLiteral("x");
    const QByteArray page = "{\"items\":[" + fileJson +
                            "],\"deleted\":[{\"id\":\"g\",\"type\":\"file\",\"rev\":1}]," +
                            "\"cursor\":1,\"more\":false,\"head\":1,\"rootId\":\"r\"}";
    const QByteArray listing = "{\"folder\":" + folderJson +
                               ",\"breadcrumbs\":[{\"id\":\"r\",\"name\":\"\"}],\"folders\":[],\"files\":[]}";
    const QByteArray session = R"({"id":"u","name":"n","size":10,"received":4,"status":"open","fileId":"f"})";
    const QByteArray version =
        R"({"id":"v1","seq":1,"size":3,"sha256":"ab","createdAt":"2024-01-01T00:00:00Z","note":"","current":true})";
    const QByteArray event = R"({"id":"e","at":"2024-01-01T00:00:00Z","kind":"view","ok":true,"ip":"1.2.3.4",
        "userAgent":"","detail":""})";
    using Failure = QString (*)(const QByteArray &, const QString &, const QJsonValue &, const QString &);
    // Each row holds failureOfId built for one record type. They share one signature, so a single
    // loop can call them all. Default arguments do not pass through a function pointer, which is
    // why the loop always gives the fourth one.
    const struct {
        Failure failure;
        QByteArray json;
        std::vector<QString> keys;
        QString prefix; // the failure text before the key
        QString inside = QString();
    } cases[] = {
        {failureOfId<DriveItem>, fileJson, {"id", "folderId", "versionId"}, "DriveItem: "},
        {failureOfId<DriveItem>, folderJson, {"id", "parentId"}, "DriveItem: "},
        {failureOfId<Crumb>, R"({"id":"a","name":"n"})", {"id"}, "Crumb: "},
        {failureOfId<ChangePage>, page, {"rootId"}, "ChangePage: "},
        {failureOfId<SyncCursor>, R"({"head":1,"rootId":"r"})", {"rootId"}, "SyncCursor: "},
        {failureOfId<FolderListing>,
         listing,
         {"id", "parentId"},
         "FolderListing: folder: DriveItem: ",
         "folder"},
        {failureOfId<Account>, accountJson, {"id"}, "Account: "},
        {failureOfId<FileVersion>, version, {"id"}, "FileVersion: "},
        {failureOfId<UploadSession>, session, {"id", "fileId"}, "UploadSession: "},
        {failureOfId<ShareLink>, shareLinkJson, {"id", "targetId"}, "ShareLink: "},
        {failureOfId<ShareAccessEvent>, event, {"id"}, "ShareAccessEvent: "},
        {failureOfId<DepositPortal>, portalJson, {"id", "folderId"}, "DepositPortal: "},
        {failureOfId<PortalSubmission>, submissionJson, {"id", "folderId"}, "PortalSubmission: "},
        {failureOfId<DeviceSession>, sessionJson, {"id"}, "DeviceSession: "},
        {failureOfId<ServerNotification>, notificationJson, {"id"}, "ServerNotification: "},
    };
    for (const auto &c : cases) {
        for (const QString &key : c.keys) {
            SCOPED_TRACE(c.prefix.toStdString() + key.toStdString());
            // A plain text is tried first under the same key. This shows that the failure below
            // comes from the NUL and not from the key or the sample, also for versionId, which the
            // file sample does not hold and which is added here.
            EXPECT_EQ(c.failure(c.json, key, QStringLiteral("plain"), c.inside),
                      QString()); // the sample decodes
            EXPECT_EQ(c.failure(c.json, key, nul, c.inside),
                      c.prefix + key + QStringLiteral(": contains a NUL character"));
        }
    }

    // Inside lists: a deleted entry of a page, an element of a selection.
    QJsonArray deleted = object(page).value("deleted").toArray();
    // Elements read from a QJsonArray are copies. The entry is changed apart and then put back at
    // index 0, otherwise the list would keep the old id.
    QJsonObject gone = deleted.first().toObject();
    gone.insert("id", nul);
    deleted.replace(0, gone);
    // The failure gives the index in the list, then the type of the nested record and its key. In
    // the selection below the elements are plain strings, so there is no inner record to name and
    // the message follows the index directly.
    EXPECT_EQ(failureWith<ChangePage>(object(page), "deleted", deleted),
              QStringLiteral("ChangePage: deleted[0]: Deleted: id: contains a NUL character"));
    EXPECT_EQ(
        failureWith<Selection>(object(R"({"fileIds":[],"folderIds":[]})"), "folderIds", QJsonArray{"a", nul}),
        QStringLiteral("Selection: folderIds[1]: contains a NUL character"));

    // A name is no identifier: it keeps its NUL, and sanitize cleans it where it meets a file system.
    QJsonObject named = object(fileJson);
    named.insert("name", nul);
    EXPECT_EQ(json::decodeValue<DriveItem>(named).name, nul);
}

// The start of a page read while its body arrives: whatever the pieces the
// body comes in, the answer is the one its text spells, given as soon as the
// digits of both are followed by more text, and never one read from a cut
// number or from inside a value. A long value before them is skipped only
// when it arrives whole in one piece.
TEST(PageStart, AnswersFromTheBodySoFarOnceBothAreWhole) {
    using Start = PageStartReader::Start;
    // 20002 bytes with the brackets, so in pieces of 4096 it spans several reads and arrives whole
    // only when the body is read in one go.
    const QByteArray items = "[" + QByteArray(20000, ' ') + "]";
    // A number is known to be whole only once something other than blank space follows it. In the
    // first row "4000" ends at byte 48 and the answer comes at 49, with the comma. In the second,
    // 35 ends at byte 47 and the blank at 48 is not enough: the answer waits for the comma at 49.
    // In the fourth the closing brace at 21 does the same work.
    const struct {
        QByteArray body;
        std::optional<Start> whole;  // read in one piece
        std::optional<Start> pieces; // read in pieces of at most 4 KiB
        qsizetype by = 0;            // read byte by byte: where the answer comes
    } cases[] = {
        {R"({"cursor":120,"deleted":[{"id":"a"}],"head":4000,"items":[],"more":true})", Start{120, 4000},
         Start{120, 4000}, 49},
        {R"({ "head" : -7 , "rootId":"r\"s" , "cursor" : 35 ,"items":[]})", Start{35, -7}, Start{35, -7}, 49},
        {R"({"nested":{"cursor":1,"head":2},"cursor":3,"head":4})", Start{3, 4}, Start{3, 4}, 52},
        {R"({"cursor":3,"head":4})", Start{3, 4}, Start{3, 4}, 21},
        {R"({"items":)" + items + R"(,"cursor":3,"head":4})", Start{3, 4}, std::nullopt},
        {R"({"cursor":3,"items":)" + items + R"(,"head":4})", Start{3, 4}, std::nullopt},
        {R"({"cur\u0073or":3,"head":4,"items":[]})", std::nullopt, std::nullopt},
        {R"({"cursor":3.5,"head":4,"items":[]})", std::nullopt, std::nullopt},
        {R"({"cursor":3})", std::nullopt, std::nullopt},
        {R"([{"cursor":3,"head":4}])", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // One byte and seven bytes cut numbers, keys and strings in many places. The last step is
        // the whole body at once, the only one that is compared with the whole column.
        for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(4096), c.body.size()}) {
            SCOPED_TRACE(c.body.left(60).toStdString() + " by " + std::to_string(step));
            const std::optional<Start> expected = step == c.body.size() ? c.whole : c.pieces;
            PageStartReader reader;
            std::optional<Start> start;
            qsizetype answeredAt = -1;
            // Each round hands over the body from its first byte, longer by one step, and not just
            // the new bytes. The length is cut at the end of the body, and the loop stops at the
            // first answer or once all of it has been read.
            for (qsizetype size = step; !start; size += step) {
                const qsizetype taken = std::min(size, c.body.size());
                start = reader.read(QByteArrayView(c.body).first(taken));
                if (start) answeredAt = taken;
                if (taken == c.body.size()) break;
            }
            EXPECT_EQ(start, expected);
            if (!start) continue;
            // Only a step of one byte shows exactly where the answer comes. With larger steps it
            // falls at the end of whichever piece completes it.
            if (step == 1) {
                EXPECT_EQ(answeredAt, c.by);
            }
            // It answers once; an empty body starts it over.
            EXPECT_FALSE(reader.read(QByteArrayView(c.body)));
            EXPECT_FALSE(reader.read({}));
            // After the restart the body comes in one piece, so the answer is the one from the
            // whole column, whatever step was used before.
            EXPECT_EQ(reader.read(QByteArrayView(c.body)), c.whole);
        }
    }
}

// The head read ahead of the decoding agrees with the decoding where it
// answers at all, whatever the order of the keys and whatever the values it
// skips hold; anything it cannot read plainly gives no answer.
TEST(PageHead, ReadsTheTopLevelOnlyAndAnswersOnlyWhenPlain) {
    // A quote closes a string when an even number of backslashes stands before it. "x\\" has two
    // and ends there; in "r\\\"" the first quote after the r has three before it and belongs to
    // the text, and the next one closes. Without that last quote the string runs to the end of the
    // body and there is no answer. Brackets and keys inside strings or nested values must not
    // count either.
    const struct {
        const char *body;
        std::optional<PageHead> head;
    } cases[] = {
        {R"({"cursor":12,"more":true,"head":40,"items":[],"deleted":[],"rootId":"r"})",
         PageHead{12, true, 40}},
        {R"({ "items" : [ {"cursor":1,"more":false,"head":2,"name":"a\"],}{"} ], "deleted":[[],{}],
            "rootId":"r}\"", "head" : 7 , "more" : false , "cursor" : -3 })",
         PageHead{-3, false, 7}},
        {R"({"nested":{"cursor":1,"more":true,"head":1},"cursor":5,"more":false,"head":5,"x":null})",
         PageHead{5, false, 5}},
        {R"({"cursor":5,"more":true})", std::nullopt},                             // no head
        {R"({"cursor":5.0,"more":true,"head":6})", std::nullopt},                  // not an integer
        {R"({"cursor":"5","more":true,"head":6})", std::nullopt},                  // a string
        {R"({"cursor":5,"more":1,"head":6})", std::nullopt},                       // not a boolean
        {R"({"cur\u0073or":5,"more":true,"head":6})", std::nullopt},               // an escaped key
        {R"({"cursor":99999999999999999999,"more":true,"head":6})", std::nullopt}, // too large
        // Escapes: a backslash escaped before a closing quote, a quote
        // escaped after an escaped backslash, escapes in a row.
        {R"({"items":[{"a":"x\\","b":"\\\"},\\"},{"c":"\\\\\"]"}],"cursor":8,"more":true,"head":9})",
         PageHead{8, true, 9}},
        {R"({"cursor":8,"rootId":"r\\\"","more":true,"head":9})", PageHead{8, true, 9}},
        {R"({"cursor":8,"rootId":"r\\\",\"more\":true,\"head\":9})", std::nullopt}, // never closed
        {R"({"rootId":"r\)", std::nullopt},
        {R"({"items":[{"a":"unterminated)", std::nullopt},
        {R"([{"cursor":5,"more":true,"head":6}])", std::nullopt},
        {R"({})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::optional<PageHead> head = peekPageHead(QByteArrayView(c.body));
        // Both must agree on whether there is an answer before either is read. The assertion
        // leaves the test on a mismatch, so the fields below are not taken from an empty optional.
        ASSERT_EQ(head.has_value(), c.head.has_value());
        if (!head) continue;
        EXPECT_EQ(head->cursor, c.head->cursor);
        EXPECT_EQ(head->more, c.head->more);
        EXPECT_EQ(head->head, c.head->head);
    }
}
