/*
 * Drives the test server over real HTTP and checks how its core routes answer and what state they
 * leave behind. Each test gets its own server, routes object and network manager, so no state
 * passes from one test to the next. Files are seeded directly through `routes`, then requests go
 * out through helpers that differ in the address, credentials and headers they use. Many tests
 * walk a table of cases in order against one server, so a row can depend on what the rows above it
 * changed. Where time matters, a manual clock is moved by hand between requests.
 */
#include "testserver/CoreRoutes.h"
#include "platform/IsoDate.h"
#include "tests/support/TestSupport.h"
#include "tests/testserver/HttpFetch.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

using nubo::Date;
using nubo::test::fetch;
using nubo::test::Fetched;
using nubo::test::ManualTime;
using nubo::testserver::CoreRoutes;
using nubo::testserver::DriveServer;

namespace {

// The stateful drive with the core family, reached over HTTP as a client would.
class CoreRoutesTest : public ::testing::Test {
protected:
    // The members already exist when this runs, so `routes` has been constructed on the server
    // before the server starts.
    void SetUp() override { server.start(); }

    // A call of the dev account: "/api/v1" + `path`.
    Fetched send(const QByteArray &method, const QString &path, const QJsonObject &body = {}) {
        return sendAs(server.devToken(), method, path, body);
    }
    // The same with `bearer` as the token (none when empty).
    Fetched sendAs(const QString &bearer, const QByteArray &method, const QString &path,
                   const QJsonObject &body = {}) {
        // The joined text is parsed as one URL, so `path` may carry a query, as in
        // "/files/<id>/content?v=<version>". It must begin with a slash, because the prefix ends
        // without one.
        QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("api/v1") + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // With an empty bearer the header is left out altogether instead of being sent with a
        // blank token. The device sign-in calls go out this way.
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        request.setRawHeader("X-NBO-CSRF", "1");
        // A GET goes out without a body. Other methods send JSON, which is an empty object when
        // the caller gave none, as for a restore or a logout.
        return fetch(manager, request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    }

    // A chunk of the upload `id` at `offset`, with its digest header when given.
    Fetched chunk(const QString &id, qint64 offset, const QByteArray &bytes, const QByteArray &digest) {
        // The place of the chunk travels in the query and the raw bytes are the body, so this
        // cannot go through `send`, which wraps its body in JSON.
        QNetworkRequest request(server.baseUrl().resolved(
            QUrl(QStringLiteral("api/v1/uploads/%1?offset=%2").arg(id).arg(offset))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        request.setRawHeader("Authorization", "Bearer " + server.devToken().toUtf8());
        request.setRawHeader("X-NBO-CSRF", "1");
        // An empty digest means no header, which is how a test sends a chunk that the server has
        // no digest to check against.
        if (!digest.isEmpty()) request.setRawHeader("X-Chunk-SHA256", digest);
        return fetch(manager, request, "PATCH", bytes);
    }

    // A GET of "/api/v1" + `path` with extra headers.
    Fetched get(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers) {
        // Unlike `send`, this sets neither a content type nor the CSRF header; what the caller
        // passes is added to the token alone.
        QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("api/v1") + path)));
        request.setRawHeader("Authorization", "Bearer " + server.devToken().toUtf8());
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return fetch(manager, request, "GET");
    }

    // An outsider at a link's public address: no token, no CSRF header.
    Fetched visit(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                  const QByteArray &password = {}) {
        // `url` is the full address handed out when the link was made, so it is used as it stands
        // and not joined to the API prefix.
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        // The access history records this text, and the share link test compares it word for word;
        // the two must change together.
        request.setHeader(QNetworkRequest::UserAgentHeader, "Navigateur de test");
        if (!password.isEmpty()) request.setRawHeader("X-NBO-Password", password);
        return fetch(manager, request, method, body);
    }

    // Both parsers give an empty object or array when the body is not JSON of that shape. Reading
    // a missing key or index then yields an empty value, so a bad answer shows up as a failed
    // comparison instead of a crash.
    static QJsonObject json(const Fetched &answer) { return QJsonDocument::fromJson(answer.body).object(); }
    static QJsonArray array(const Fetched &answer) { return QJsonDocument::fromJson(answer.body).array(); }

    // A new folder in the root; its id.
    QString folder(const QString &name) {
        // With "fail", a name already taken is refused and not altered. An answer without an id
        // makes this helper return an empty string, which callers do not check.
        const QJsonObject body{{"parentId", routes.rootId()}, {"name", name}, {"onConflict", "fail"}};
        return json(send("POST", "/folders", body)).value("id").toString();
    }

    // The order matters: `routes` is built on `server`, so the server must be declared first to be
    // constructed before it and destroyed after it.
    DriveServer server;
    CoreRoutes routes{server};
    QNetworkAccessManager manager;
};

// A name is taken by a sibling with the same name key: case and Unicode
// composition do not make two names, dropped accents do.
TEST_F(CoreRoutesTest, NamesThatDifferOnlyByCaseOrCompositionCollide) {
    // `taken` sits in the root and holds the name that the cases below collide with.
    const QString taken = routes.addFile(QStringLiteral("Rapport été.txt"), "x");
    const QString other = routes.addFile(QStringLiteral("notes.txt"), "y");
    // The twin has the same name key as `taken` but lives in another folder, so both can exist. It
    // is there to be moved into the root later.
    const QString twin = routes.addFile(QStringLiteral("RAPPORT ÉTÉ.txt"), "z", folder("Archives"));
    const QString capitals = QStringLiteral("RAPPORT ÉTÉ.txt");
    // Here each é is a plain e followed by the combining accent U+0301: it looks the same as the
    // single character but is a different sequence of code points.
    const QString decomposed = QStringLiteral("rapport e\u0301te\u0301.txt");

    const struct {
        const char *name;
        QByteArray method;
        QString path;
        QJsonObject body;
        int status;
        const char *field; // checked in the answer when set
        QString value;
    } cases[] = {
        {"folder in capitals",
         "POST",
         "/folders",
         {{"parentId", routes.rootId()}, {"name", capitals}, {"onConflict", "fail"}},
         409,
         "error",
         "name_conflict"},
        {"folder in decomposed form",
         "POST",
         "/folders",
         {{"parentId", routes.rootId()}, {"name", decomposed}, {"onConflict", "fail"}},
         409,
         "error",
         "name_conflict"},
        {"rename onto the sibling",
         "PATCH",
         "/files/" + other,
         {{"name", decomposed}},
         409,
         "error",
         "name_conflict"},
        {"move beside the sibling",
         "POST",
         "/move",
         {{"fileIds", QJsonArray{twin}},
          {"folderIds", QJsonArray()},
          {"destinationId", routes.rootId()},
          {"onConflict", "fail"}},
         409,
         "error",
         "name_conflict"},
        {"upload that must not collide",
         "POST",
         "/uploads",
         {{"folderId", routes.rootId()}, {"name", decomposed}, {"size", 1}, {"onConflict", "fail"}},
         409,
         "error",
         "name_conflict"},
        {"upload under a free name",
         "POST",
         "/uploads",
         {{"folderId", routes.rootId()}, {"name", capitals}, {"size", 1}, {"onConflict", "rename"}},
         200,
         "name",
         QStringLiteral("RAPPORT ÉTÉ (2).txt")},
        {"upload as a new version",
         "POST",
         "/uploads",
         {{"folderId", routes.rootId()}, {"name", decomposed}, {"size", 1}, {"onConflict", "version"}},
         200,
         "fileId",
         taken},
        {"folder without the accents",
         "POST",
         "/folders",
         {{"parentId", routes.rootId()}, {"name", "Rapport ete.txt"}, {"onConflict", "fail"}},
         200,
         "name",
         QStringLiteral("Rapport ete.txt")},
        {"rename of the file itself",
         "PATCH",
         "/files/" + taken,
         {{"name", capitals}},
         200,
         "name",
         capitals},
    };
    // The upload rows open uploads without completing them, so they add no file to the count at
    // the end. In the "rename" row the asked spelling is kept and the number goes before the
    // extension: "RAPPORT ÉTÉ.txt" becomes "RAPPORT ÉTÉ (2).txt". The last row shows that a file
    // does not collide with itself when only its case changes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched answer = send(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        // A refusal is told apart by its error code as well as its status, so a 409 for some other
        // reason would not pass.
        if (c.field) {
            EXPECT_EQ(json(answer).value(QLatin1String(c.field)).toString(), c.value);
        }
    }
    EXPECT_EQ(routes.filesNamed(capitals).size(), 2); // the renamed file and its twin in Archives
}

// Expiry is read on the shared clock: the manual clock starts years before
// the real date, so an expiry one hour ahead of it is accepted, and the links
// lapse when the clock, not the wall, passes it.
TEST_F(CoreRoutesTest, LinksExpireOnTheSharedClock) {
    ManualTime time;
    // Kept as a fixed base: every later moment and expiry is an offset from it, so the offsets do
    // not add up from one step to the next.
    const Date start = time->now();
    // Turns an offset in seconds into the text form used in requests and answers; at(3600) is one
    // hour after the start.
    const auto at = [&](double seconds) { return nubo::isoString(start.addingSeconds(seconds)); };
    const QJsonObject shareBody{{"fileId", routes.addFile(QStringLiteral("a.txt"), "a")},
                                {"expiresAt", at(3600)}};
    const QJsonObject portalBody{{"folderId", routes.rootId()}, {"title", "Dépôt"}, {"expiresAt", at(3600)}};
    const Fetched share = send("POST", "/shares", shareBody);
    const Fetched portal = send("POST", "/requests", portalBody);
    ASSERT_EQ(share.status, 200) << share.body.constData();
    ASSERT_EQ(portal.status, 200) << portal.body.constData();
    // Exact equality works because the manual clock has not been moved between reading `start` and
    // creating the share.
    EXPECT_EQ(json(share).value("share").toObject().value("createdAt").toString(), at(0));
    const QString shareId = json(share).value("share").toObject().value("id").toString();

    const struct {
        double seconds; // since the start
        const char *shareStatus;
        const char *portalState;
    } moments[] = {{0, "active", "open"}, {3599, "active", "open"}, {3600, "expired", "expired"}};
    // The two sides of the limit are one second apart: at 3599 both links still work, and at 3600,
    // the expiry itself, both have lapsed. The expiry moment is therefore already outside the
    // valid span.
    for (const auto &m : moments) {
        SCOPED_TRACE(m.seconds);
        time->setNow(start.addingSeconds(m.seconds));
        // The lists hold one link each, so index 0 is the one made above. A share reports its
        // condition under "status", a deposit link under "state".
        EXPECT_EQ(array(send("GET", "/shares")).at(0).toObject().value("status").toString(), m.shareStatus);
        EXPECT_EQ(array(send("GET", "/requests")).at(0).toObject().value("state").toString(), m.portalState);
    }

    // Past its expiry a link takes a new one only when it lies ahead of the clock.
    const struct {
        double expiry; // since the start
        int status;
        const char *shareStatus;
    } renewals[] = {{3000, 400, "expired"}, {3600, 400, "expired"}, {7200, 200, "active"}};
    // The clock still stands at 3600, where the loop above left it. An expiry of 3000 lies behind
    // it and 3600 equals it, so both are refused and the link stays expired; 7200 lies ahead and
    // makes it active again.
    for (const auto &r : renewals) {
        SCOPED_TRACE(r.expiry);
        EXPECT_EQ(send("PATCH", "/shares/" + shareId, {{"expiresAt", at(r.expiry)}}).status, r.status);
        EXPECT_EQ(array(send("GET", "/shares")).at(0).toObject().value("status").toString(), r.shareStatus);
    }
}

// Every attempt at a share link's public address is an access event in the
// owner's history, newest first; refused ones too, with the reason.
TEST_F(CoreRoutesTest, RecordsEachAccessOfAShareLink) {
    ManualTime time;
    const QString file = routes.addFile(QStringLiteral("plan.pdf"), "PDF");
    // A limit of two views is small enough for the table to use it up, and the password lets
    // refusals for two different reasons be told apart.
    const Fetched created =
        send("POST", "/shares",
             {{"fileId", file}, {"password", "s3cret"}, {"maxViews", 2}, {"canDownload", true}});
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const QString id = json(created).value("share").toObject().value("id").toString();
    const QUrl url(json(created).value("url").toString());
    // A download uses the same public address as a view; the query alone makes the difference.
    QUrl download = url;
    download.setQuery(QStringLiteral("download=1"));

    const struct {
        const char *name;
        QUrl url;
        QByteArray password;
        int status;
        const char *kind;
        bool ok;
        const char *detail;
    } accesses[] = {
        {"no password", url, {}, 401, "view", false, "password"},
        {"wrong password", url, "S3CRET", 401, "view", false, "password"},
        {"view", url, "s3cret", 200, "view", true, ""},
        {"download", download, "s3cret", 200, "download", true, ""},
        {"last view allowed", url, "s3cret", 200, "view", true, ""},
        {"view beyond the limit", url, "s3cret", 410, "view", false, "exhausted"},
    };
    // The row order spends the limit: refused passwords cost nothing, the first view makes one,
    // the download is counted apart, and the next view makes two. The view after that gets 410
    // although its password is right. "S3CRET" is refused because the password is compared with
    // its case.
    for (const auto &a : accesses) {
        SCOPED_TRACE(a.name);
        // Moving the clock before each visit gives each event in the table its own time, so the
        // check of "at" below shows that the first event listed belongs to this visit and not to
        // an earlier one.
        time->advance(60);
        const Fetched answer = visit("GET", a.url, {}, a.password);
        EXPECT_EQ(answer.status, a.status);
        if (a.url == download && a.ok) {
            EXPECT_EQ(answer.body, "PDF");
        }
        // The owner reads the history through the API, which adds no event of its own; the total
        // further down would otherwise be higher.
        const QJsonArray events = array(send("GET", "/shares/" + id + "/events"));
        const QJsonObject event = events.at(0).toObject();
        EXPECT_EQ(event.value("at").toString(), nubo::isoString(time->now()));
        EXPECT_EQ(event.value("kind").toString(), a.kind);
        EXPECT_EQ(event.value("ok").toBool(), a.ok);
        EXPECT_EQ(event.value("detail").toString(), a.detail);
        EXPECT_EQ(event.value("ip").toString(), "127.0.0.1");
        EXPECT_EQ(event.value("userAgent").toString(), "Navigateur de test");
    }
    EXPECT_EQ(visit("GET", download, {}, "s3cret").status, 410); // used up for downloads too
    EXPECT_EQ(visit("GET", server.baseUrl().resolved(QUrl("s/unknown"))).status, 404);

    const QJsonArray events = array(send("GET", "/shares/" + id + "/events"));
    // Six rows in the table and the refused download after them make seven events.
    EXPECT_EQ(events.size(), std::size(accesses) + 1); // an unknown address belongs to no link
    const QJsonObject link = array(send("GET", "/shares")).at(0).toObject();
    EXPECT_EQ(link.value("viewCount").toInteger(), 2);
    EXPECT_EQ(link.value("downloadCount").toInteger(), 1);
    // The clock was not moved after the last row, so the two final refusals share one time, 360
    // seconds in. The last successful view was at 300, so this shows that refused attempts also
    // update the last access.
    EXPECT_EQ(link.value("lastAccessAt").toString(), events.at(0).toObject().value("at").toString());
    EXPECT_EQ(link.value("status").toString(), "exhausted");
    // The owner's list must not give out a digest of the link's password.
    EXPECT_FALSE(link.contains("passwordSha256"));
}

// A deposit link on "root" lands on the account's root folder; the keys the
// deposit-link form sends beside the settings are kept and listed as sent,
// and a value of the wrong type is refused.
TEST_F(CoreRoutesTest, DepositLinksKeepTheFormsFurtherKeys) {
    // The values cover text, numbers, a boolean and a nested object, so the comparison below also
    // shows that types survive being stored and listed.
    const QJsonObject further{{"confirmationMessage", "Merci !"},
                              {"brandName", "Cabinet"},
                              {"retentionNote", "30 jours"},
                              {"submissionsPerHour", 5},
                              {"maxSubmissions", 40},
                              {"fields", QJsonObject{{"name", "required"},
                                                     {"email", "optional"},
                                                     {"reference", "off"},
                                                     {"custom", QJsonArray()}}},
                              {"requireConsent", true},
                              {"consentText", "J’accepte."}};
    QJsonObject body{{"folderId", "root"}, {"title", "Pièces"}};
    for (auto it = further.begin(); it != further.end(); ++it) body.insert(it.key(), it.value());
    const Fetched created = send("POST", "/requests", body);
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const QJsonObject listed = array(send("GET", "/requests")).at(0).toObject();
    EXPECT_EQ(listed.value("folderId").toString(), routes.rootId());
    // Comparing JSON values goes into nested objects, so "fields" has to come back with its empty
    // "custom" array still in place.
    for (auto it = further.begin(); it != further.end(); ++it) EXPECT_EQ(listed.value(it.key()), it.value()) << it.key().toStdString();

    // Null lifts the cap.
    const QString id = listed.value("id").toString();
    // Null in a PATCH removes the setting. The key must then be gone from the list: `contains`
    // would still be true for a key listed with a null value.
    ASSERT_EQ(send("PATCH", "/requests/" + id, {{"maxSubmissions", QJsonValue::Null}}).status, 200);
    EXPECT_FALSE(array(send("GET", "/requests")).at(0).toObject().contains("maxSubmissions"));

    const struct {
        const char *key;
        QJsonValue value;
    } refused[] = {
        {"confirmationMessage", 3},
        {"submissionsPerHour", "5"},
        {"submissionsPerHour", 1.5},
        {"maxSubmissions", -1},
        {"requireConsent", "oui"},
        {"consentText", QJsonValue::Null},
        {"fields", "name"},
        {"fields", QJsonObject{{"name", "always"}, {"email", "off"}, {"reference", "off"}}},
        {"fields", QJsonObject{{"name", "off"}, {"email", "off"}}},
        {"fields", QJsonObject{{"name", "off"}, {"email", "off"}, {"reference", "off"}, {"custom", "x"}}},
        {"allowedExtensions", "pdf"},
        {"allowedExtensions", QJsonArray{"pdf", 3}},
    };
    // Each row puts one bad value into a body that is otherwise valid, so the 400 can come only
    // from that key. Besides wrong types, the rows cover a fraction where a whole number is
    // needed, a negative cap, an unknown mode in "fields", a "fields" object without "reference",
    // and a list with one entry that is not text.
    for (const auto &r : refused) {
        QJsonObject bad{{"folderId", "root"}, {"title", "Refusé"}};
        bad.insert(QLatin1String(r.key), r.value);
        EXPECT_EQ(send("POST", "/requests", bad).status, 400) << r.key;
    }
    // Only the link made at the start is listed, so a refused request creates nothing.
    EXPECT_EQ(array(send("GET", "/requests")).size(), 1);
}

// A deposit through a link's public address is recorded, placed or refused;
// placed files land in a folder of their own and the owner is told.
TEST_F(CoreRoutesTest, RecordsEachDepositThroughADepositLink) {
    // The limit of 10 bytes per file lets a body of 11 bytes be too large. Deposits go under a
    // folder of their own, apart from the root.
    const Fetched created = send("POST", "/requests",
                                 {{"folderId", folder("Dépôts")},
                                  {"title", "Pièces du dossier"},
                                  {"maxFileBytes", 10},
                                  {"subfolderPerSubmission", true},
                                  {"notifyOwner", true}});
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const QString id = json(created).value("request").toObject().value("id").toString();
    // The list mixes "pdf" with ".TXT", and "notes.txt" is still accepted below: neither a leading
    // dot nor the case of an extension counts.
    ASSERT_EQ(send("PATCH", "/requests/" + id, {{"allowedExtensions", QJsonArray{"pdf", ".TXT"}}}).status,
              200);
    // Builds the public address with the deposit's details in its query; the file's bytes are the
    // request body.
    const auto at = [&](const QString &query) {
        QUrl url(json(created).value("url").toString());
        url.setQuery(query);
        return url;
    };

    const struct {
        const char *file;
        const char *depositor; // the rest of the query
        QByteArray bytes;
        int status;
        const char *state;  // of the deposit
        const char *folder; // where the file lands
    } deposits[] = {
        {"devis.pdf", "&name=Léa&email=lea@example.org&reference=A-12", "12345", 200, "completed",
         "DEP-0001 – Léa"},
        {"photo.jpg", "&name=Léa", "jpg", 422, "rejected", nullptr},
        {"gros.pdf", "", "01234567890", 422, "rejected", nullptr},
        {"notes.txt", "", "n", 200, "completed", "DEP-0004"},
    };
    // One deposit per row: "devis.pdf" has 5 bytes and fits, "photo.jpg" has an extension outside
    // the list, "gros.pdf" has 11 bytes against a limit of 10, and "notes.txt" fits. Refused
    // deposits use up a number too, so the second accepted one is DEP-0004. The depositor's name
    // is added to the folder name only when one was given.
    for (const auto &d : deposits) {
        SCOPED_TRACE(d.file);
        const QString query = QStringLiteral("filename=") + d.file + QString::fromUtf8(d.depositor);
        const Fetched answer = visit("POST", at(query), d.bytes);
        EXPECT_EQ(answer.status, d.status) << answer.body.constData();
        const QJsonObject submission =
            array(send("GET", "/requests/" + id + "/submissions")).at(0).toObject();
        // The newest deposit comes first in the owner's list, and it must be the same record the
        // depositor got in the answer, for refusals as well.
        EXPECT_EQ(submission, json(answer).value("submission").toObject());
        EXPECT_EQ(submission.value("status").toString(), d.state);
        // Each deposit carries a single file, so exactly one of the two counters is 1.
        EXPECT_EQ(submission.value("placed").toInteger(), d.folder ? 1 : 0);
        EXPECT_EQ(submission.value("rejected").toInteger(), d.folder ? 0 : 1);
        // A refused deposit names no folder, so the checks of the folder's content below apply to
        // accepted ones only.
        EXPECT_EQ(submission.contains("folderId"), d.folder != nullptr);
        if (!d.folder) continue;
        EXPECT_EQ(submission.value("bytes").toInteger(), d.bytes.size());
        const QJsonObject listing = json(send("GET", "/folders/" + submission.value("folderId").toString()));
        EXPECT_EQ(listing.value("folder").toObject().value("name").toString(), QString::fromUtf8(d.folder));
        EXPECT_EQ(listing.value("files").toArray().at(0).toObject().value("name").toString(), d.file);
    }
    // With four deposits listed newest first, index 3 is the very first one, the only row that
    // sent all three details.
    const QJsonObject first = array(send("GET", "/requests/" + id + "/submissions")).at(3).toObject();
    EXPECT_EQ(first.value("name").toString(), "Léa");
    EXPECT_EQ(first.value("email").toString(), "lea@example.org");
    EXPECT_EQ(first.value("reference").toString(), "A-12");

    const QJsonObject portal = array(send("GET", "/requests")).at(0).toObject();
    EXPECT_EQ(portal.value("submissions").toInteger(), 4);
    // Only placed files count here: 5 bytes from "devis.pdf" and 1 from "notes.txt". The number of
    // submissions above includes the two refusals.
    EXPECT_EQ(portal.value("bytesReceived").toInteger(), 6);
    int told = 0;
    // Each comparison adds 1 when the kind matches. Two notifications for four deposits means that
    // the owner hears of accepted ones only.
    for (const QJsonValue &note : array(send("GET", "/notifications")))
        told += note.toObject().value("kind").toString() == "request.submission";
    EXPECT_EQ(told, 2);

    // A deposit the link does not take at all leaves no record.
    ASSERT_EQ(send("PATCH", "/requests/" + id, {{"active", false}}).status, 200);
    // A link that is switched off answers 410 before any record is made, while a file that breaks
    // its rules gets 422 and is recorded.
    EXPECT_EQ(visit("POST", at("filename=late.pdf"), "x").status, 410);
    EXPECT_EQ(array(send("GET", "/requests/" + id + "/submissions")).size(), 4);
}

// Gives the digest as lowercase hexadecimal text, the form used here for the chunk header, the
// completion call and, between quotes, the content tag.
QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Bytes that differ from one position to the next, in a few blocks of the
// server's reading and writing.
QByteArray pattern(qint64 size) {
    // The memory starts with undefined values, so the loop has to write each byte before the array
    // is used.
    QByteArray bytes(size, Qt::Uninitialized);
    // Without the i / 4099 term the values would repeat every 251 bytes, and data shifted by a
    // multiple of 251 would still compare equal. The term moves the sequence on by one at each
    // block of 4099: byte 4099 is 80, where the first term alone would give 79. Results stay
    // between 0 and 250, so each fits in a byte.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 4099) % 251);
    return bytes;
}

// 1,048,576 bytes. The 64-bit type makes sizes computed from it 64-bit as well.
constexpr qint64 MiB = 1 << 20;

// A chunk's body goes to the upload as it arrives, but counts only once its
// digest, its place and its length hold: what a refused chunk brought is
// not kept, and the whole digest covers exactly the accepted bytes.
TEST_F(CoreRoutesTest, AChunkCountsOnlyOnceItsDigestOffsetAndLengthHold) {
    // The total is 2,097,162 bytes: a first chunk of exactly 1 MiB, then a rest of 1 MiB and 10
    // bytes.
    const QByteArray bytes = pattern(2 * MiB + 10);
    const QByteArray first = bytes.left(MiB);
    // The size announced here is what the chunks are later measured against.
    const QString id = json(send("POST", "/uploads",
                                 {{"folderId", routes.rootId()},
                                  {"name", "a.bin"},
                                  {"size", bytes.size()},
                                  {"onConflict", "fail"}}))
                           .value("id")
                           .toString();
    const struct {
        const char *name;
        qint64 offset;
        QByteArray body;
        QByteArray digest;
        int status;
        QString error;
        qint64 received; // afterwards
    } cases[] = {
        {"digest of other bytes", 0, first, sha256(bytes.mid(1, MiB)), 422, "chunk_corrupt", 0},
        {"more than announced", 0, bytes + "xyz", sha256(bytes + "xyz"), 400, "bad_request", 0},
        {"wrong offset", 5, first, sha256(first), 409, "offset_mismatch", 0},
        {"the first chunk", 0, first, sha256(first), 200, "", MiB},
        {"the first chunk again", 0, first, sha256(first), 409, "offset_mismatch", MiB},
        {"the rest, without digest", MiB, bytes.mid(MiB), {}, 200, "", bytes.size()},
    };
    // The rows share one upload, so "received" carries over. The first three are refused, each for
    // one reason: a digest taken one byte further on, three bytes too many under a correct digest,
    // and offset 5 while nothing has been received. After the first chunk is accepted, offset 0 is
    // wrong as well, since the next byte due is at 1 MiB.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched answer = chunk(id, c.offset, c.body, c.digest);
        EXPECT_EQ(answer.status, c.status);
        // An accepted chunk has no "error" key, which reads as an empty string and so matches the
        // empty text in the table.
        EXPECT_EQ(json(answer).value("error").toString(), c.error);
        // Asked in a separate request, so the number is what the server has kept and not just what
        // it said about the chunk.
        EXPECT_EQ(json(send("GET", "/uploads/" + id)).value("received").toInteger(), c.received);
    }

    // All bytes are in, but this digest covers only the first chunk. The refusal must leave the
    // upload usable, because the next call completes the same one with the right digest.
    EXPECT_EQ(json(send("POST", "/uploads/" + id + "/complete", {{"sha256", QString(sha256(first))}}))
                  .value("error")
                  .toString(),
              "checksum_mismatch");
    const Fetched completed =
        send("POST", "/uploads/" + id + "/complete", {{"sha256", QString(sha256(bytes))}});
    ASSERT_EQ(completed.status, 200);
    const QString file = json(completed).value("file").toObject().value("id").toString();
    EXPECT_EQ(routes.content(file), bytes);
    // The upload can still be queried after it has been completed, and its count is unchanged.
    EXPECT_EQ(json(send("GET", "/uploads/" + id)).value("received").toInteger(), bytes.size());
}

// A content answer is read from the stored file, a range from its first byte.
TEST_F(CoreRoutesTest, ContentIsAnsweredWholeOrByRange) {
    // 3,145,735 bytes, which is not a whole number of MiB, so the last piece read is a short one.
    const QByteArray bytes = pattern(3 * MiB + 7);
    const QString file = routes.addFile(QStringLiteral("a.bin"), bytes);
    const QString path = "/files/" + file + "/content";
    // The entity tag is the SHA-256 of the content between double quotes; the quotes are part of
    // the tag and must be sent in If-Range.
    const QByteArray tag = '"' + sha256(bytes) + '"';
    const struct {
        const char *name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
        QByteArray body;
    } cases[] = {
        {"whole", {}, 200, bytes},
        {"from an offset", {{"Range", "bytes=1048579-"}}, 206, bytes.mid(1048579)},
        {"a closed range", {{"Range", "bytes=5-9"}}, 206, bytes.mid(5, 5)},
        {"a range that holds", {{"Range", "bytes=3-"}, {"If-Range", tag}}, 206, bytes.mid(3)},
        {"a range of other content", {{"Range", "bytes=3-"}, {"If-Range", "\"other\""}}, 200, bytes},
        {"past the end", {{"Range", "bytes=" + QByteArray::number(bytes.size()) + "-"}}, 416, {}},
    };
    // Both ends of a closed range are included, so "bytes=5-9" gives 5 bytes. An If-Range tag that
    // does not match makes the server ignore the range and send everything with 200. A range
    // starting at the size itself is already past the end, since the last valid offset is one
    // less.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched answer = get(path, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 416) {
            // Compared as a plain condition, so a failure does not print megabytes of bytes.
            EXPECT_TRUE(answer.body == c.body);
        }
    }
    // Six requests give five starts: the one answered with 416 reads no content, and the one with
    // another tag starts again at 0. Starting at 1048579 shows that the bytes before a range are
    // not read and thrown away.
    EXPECT_EQ(routes.contentStarts(), (QList<qint64>{0, 1048579, 5, 3, 0}));
}

// A slowed server holds a content answer and an upload's chunk to its rate,
// and answers the same bytes; JSON answers keep their pace.
TEST_F(CoreRoutesTest, ATransferRateHoldsContentsAndChunksToIt) {
    const QByteArray bytes = pattern(384 * 1024);
    const QString file = routes.addFile(QStringLiteral("lent.bin"), bytes);
    // The upload is opened before the rate is set, so only the transfers themselves are slowed.
    const QString id = json(send("POST", "/uploads",
                                 {{"folderId", routes.rootId()},
                                  {"name", "envoi.bin"},
                                  {"size", bytes.size()},
                                  {"onConflict", "fail"}}))
                           .value("id")
                           .toString();
    server.setTransferRate(1024 * 1024); // about 0.37 s for these bytes
    const Fetched content = get("/files/" + file + "/content", {});
    EXPECT_TRUE(content.body == bytes);
    // 393,216 bytes at 1,048,576 a second take 375 ms; the bound of 300 leaves some room for
    // timing while staying far above an unslowed answer on the same machine.
    EXPECT_GE(content.elapsedMs, 300);
    EXPECT_GT(content.arrivals.size(), 2); // in pieces, not one block
    const Fetched sent = chunk(id, 0, bytes, sha256(bytes));
    EXPECT_EQ(sent.status, 200);
    EXPECT_GE(sent.elapsedMs, 300);
    // The server is still slowed here, yet a short JSON answer must come back well before a held
    // transfer would.
    EXPECT_LT(send("GET", "/uploads/" + id).elapsedMs, 300);

    // Zero lifts the limit, and the content that needed at least 300 ms before must now arrive
    // faster.
    server.setTransferRate(0);
    EXPECT_LT(get("/files/" + file + "/content", {}).elapsedMs, 300);
}

// Version ids have the server's form, a UUID: the file provider tells a server
// version from a content digest by it. Each way of making a version gives one.
TEST_F(CoreRoutesTest, VersionsCarryUuidIdentifiers) {
    const QString file = routes.addFile(QStringLiteral("a.txt"), "one");
    // Reads the id from the file's details, so it gives whichever version is current at the time
    // of the call.
    const auto currentVersion = [&](const QString &id) {
        return json(send("GET", "/files/" + id)).value("file").toObject().value("versionId").toString();
    };
    const QString seeded = currentVersion(file);
    // Restoring does not bring the old id back: the answer carries the id of a new version made
    // from the old content.
    const QString restored = json(send("POST", "/files/" + file + "/versions/" + seeded + "/restore"))
                                 .value("versionId")
                                 .toString();
    const QString folderId = folder("Copies");
    // The target folder is new and empty, so the only file it lists afterwards is the copy, whose
    // id is then looked up through the listing.
    send("POST", "/copy",
         {{"fileIds", QJsonArray{file}}, {"folderIds", QJsonArray()}, {"destinationId", folderId}});
    const QString copied = currentVersion(json(send("GET", "/folders/" + folderId))
                                              .value("files")
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value("id")
                                              .toString());

    const QStringList versions{seeded, restored, copied};
    for (const QString &version : versions) {
        SCOPED_TRACE(version.toStdString());
        // A UUID without braces has 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(version.size(), 36);
        // Parsing and printing must give the same text back. This rejects uppercase digits, since
        // QUuid prints lowercase, and malformed text, which parses to the null UUID.
        EXPECT_EQ(QUuid(version).toString(QUuid::WithoutBraces), version);
    }
    // A set drops duplicates, so equal sizes mean that the three ids differ from each other.
    EXPECT_EQ(QSet<QString>(versions.cbegin(), versions.cend()).size(), versions.size());
    // The restore made a newer version, and the seeded one can still be read by its id.
    const Fetched older = send("GET", "/files/" + file + "/content?v=" + seeded);
    EXPECT_EQ(older.status, 200);
    EXPECT_EQ(older.body, "one");
}

// Listings, name checks, copies, the space used and the feed follow an item
// wherever it goes: moved, trashed with what it holds, restored into the root
// when its folder is in the trash, copied, then purged.
TEST_F(CoreRoutesTest, ListingsFollowItemsAcrossMovesTrashRestoreAndPurge) {
    // Lists a folder's subfolders, then its files. When the answer is not 200, the status is the
    // only entry, so a purged folder gives "404" and cannot be mistaken for an empty one.
    const auto names = [&](const QString &folderId) {
        const Fetched answer = send("GET", "/folders/" + folderId);
        if (answer.status != 200) return QStringList{QString::number(answer.status)};
        QStringList result;
        for (const char *key : {"folders", "files"})
            for (const QJsonValue &item : json(answer).value(QLatin1String(key)).toArray())
                result << item.toObject().value("name").toString();
        return result;
    };
    // Both lists are sent, the one for files empty, since this test selects folders only.
    const auto select = [](const QStringList &folders) {
        return QJsonObject{{"folderIds", QJsonArray::fromStringList(folders)}, {"fileIds", QJsonArray()}};
    };
    // The body is taken by value, so the caller's object stays as it was and calls can be nested
    // to add several keys.
    const auto with = [](QJsonObject body, const QString &key, const QString &value) {
        body.insert(key, value);
        return body;
    };
    // The starting tree has A with Inner and photo.jpg, and B empty; Inner holds doc.txt.
    const QString root = routes.rootId();
    const QString a = folder("A");
    const QString b = folder("B");
    const QString inner =
        json(send("POST", "/folders", {{"parentId", a}, {"name", "Inner"}, {"onConflict", "fail"}}))
            .value("id")
            .toString();
    const QString doc = routes.addFile(QStringLiteral("doc.txt"), "d", inner);
    routes.addFile(QStringLiteral("photo.jpg"), "p", a);
    // The feed position after the setup. Changes are asked for from here at the end, so the
    // creation of A, B and the first files is left out.
    const qint64 start = routes.head();

    ASSERT_EQ(
        send("POST", "/move", with(with(select({inner}), "destinationId", b), "onConflict", "fail")).status,
        200);
    EXPECT_EQ(names(a), QStringList{"photo.jpg"});
    EXPECT_EQ(names(b), QStringList{"Inner"});
    EXPECT_EQ(names(inner), QStringList{"doc.txt"});
    // The moved folder blocks its name in B, also in another case, and the next call shows that it
    // has freed the name in A. The second Inner made there is what the later copy collides with.
    EXPECT_EQ(send("POST", "/folders", {{"parentId", b}, {"name", "inner"}, {"onConflict", "fail"}}).status,
              409);
    EXPECT_EQ(send("POST", "/folders", {{"parentId", a}, {"name", "Inner"}, {"onConflict", "fail"}}).status,
              200);

    // Only B is selected, but Inner and its file are inside it and go to the trash as well.
    ASSERT_EQ(send("POST", "/trash", select({b})).status, 200);
    EXPECT_EQ(names(root), (QStringList{"A"}));
    // Inner still answers with 200 while in the trash; an entry of "404" would mean it had been
    // removed for good.
    EXPECT_EQ(names(inner), QStringList{}); // its file went with it
    // Its folder in the trash, the restored folder lands in the root with what it holds.
    ASSERT_EQ(send("POST", "/restore", select({inner})).status, 200);
    EXPECT_EQ(names(root), (QStringList{"A", "Inner"}));
    EXPECT_EQ(names(inner), QStringList{"doc.txt"});
    // Inner was restored into the root and no longer belongs to B, so purging B must not take it
    // along.
    ASSERT_EQ(send("POST", "/purge", select({b})).status, 200);
    EXPECT_EQ(names(b), QStringList{"404"});
    EXPECT_EQ(names(inner), QStringList{"doc.txt"});

    const auto used = [&] {
        return json(send("GET", "/auth/state")).value("quota").toObject().value("used").toInteger();
    };
    EXPECT_EQ(used(), 2); // "d" and "p", saved again on each step
    // No conflict rule is sent here, and the copy takes a numbered name beside the Inner already
    // in A. It brings its own doc.txt, which adds one byte to the space used.
    ASSERT_EQ(send("POST", "/copy", with(select({inner}), "destinationId", a)).status, 200);
    EXPECT_EQ(names(a), (QStringList{"Inner", "Inner (2)", "photo.jpg"}));
    EXPECT_EQ(used(), 3);
    // Inner is purged straight from the root, without passing through the trash first, and takes
    // the original doc.txt with it.
    ASSERT_EQ(send("POST", "/purge", select({inner})).status, 200);
    EXPECT_EQ(names(root), QStringList{"A"});
    EXPECT_EQ(send("GET", "/files/" + doc).status, 404);
    // What remains is one byte for photo.jpg and one for the copied doc.txt.
    EXPECT_EQ(used(), 2);

    // The limit is far above the number of changes made here, so a single answer is meant to hold
    // them all.
    const QJsonObject feed =
        json(send("GET", QStringLiteral("/sync/changes?since=%1&limit=1000").arg(start)));
    QStringList deleted;
    for (const QJsonValue &gone : feed.value("deleted").toArray())
        deleted << gone.toObject().value("id").toString();
    // Ids have no order known in advance, so both lists are sorted before they are compared. Each
    // purged item must appear once, however many steps it went through.
    deleted.sort();
    QStringList expected{b, inner, doc};
    expected.sort();
    EXPECT_EQ(deleted, expected);
    QStringList live;
    for (const QJsonValue &item : feed.value("items").toArray())
        live << item.toObject().value("name").toString();
    live.sort();
    // Items that were moved or restored and later purged are not listed as live. A and photo.jpg
    // were not changed themselves since `start`, so they are missing too.
    EXPECT_EQ(live,
              (QStringList{"Inner", "Inner (2)", "doc.txt"})); // the folder made in A, the copy and its file
}

} // namespace

// With a sign-in token, that token is valid before any sign-in and every
// device-code sign-in hands it out, also after a sign-out ended it.
TEST_F(CoreRoutesTest, ASignInTokenOutlivesARestartOfTheServer) {
    const QString token = QStringLiteral("kept-sign-in-token");
    routes.setSignInToken(token);
    // Approving at once means that the first poll already gets the token, so no waiting or
    // repeated polling is needed.
    routes.setDeviceApproval([](const nubo::testserver::DeviceLinkInfo &) {
        return nubo::testserver::DeviceDecision::approve;
    });
    // Runs the whole device sign-in without a token: the start call gives a device code, and
    // polling with that code gives the token.
    auto signIn = [&] {
        const QString code =
            json(sendAs({}, "POST", "/auth/device/start", {{"name", "Poste"}})).value("deviceCode").toString();
        const QJsonObject answer = json(sendAs({}, "POST", "/auth/device/poll", {{"deviceCode", code}}));
        EXPECT_EQ(answer.value("status").toString(), "approved");
        return answer.value("token").toString();
    };

    EXPECT_EQ(sendAs(token, "GET", "/notifications").status, 200);
    EXPECT_EQ(signIn(), token);
    // Signing out ends the token, as the 401 after it shows. The next sign-in hands out the same
    // text and makes it valid again, so a client that kept it can go on using it.
    EXPECT_EQ(sendAs(token, "POST", "/auth/logout").status, 200);
    EXPECT_EQ(sendAs(token, "GET", "/notifications").status, 401);
    EXPECT_EQ(signIn(), token);
    EXPECT_EQ(sendAs(token, "GET", "/notifications").status, 200);
}
