#include "testserver/CoreRoutes.h"
#include "platform/IsoDate.h"
#include "tests/support/TestSupport.h"
#include "tests/testserver/HttpFetch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    void SetUp() override { server.start(); }

    // A call of the dev account ("/api/v1" + `path`), or an outsider's call of a
    // public address (`path` as it is, no token).
    Fetched send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                 bool account = true) {
        const QString target = account ? QStringLiteral("api/v1") + path : path.mid(1);
        QNetworkRequest request(server.baseUrl().resolved(QUrl(target)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (account) {
            request.setRawHeader("Authorization", "Bearer " + server.devToken().toUtf8());
            request.setRawHeader("X-NBO-CSRF", "1");
        }
        return fetch(manager, request, method, body);
    }

    static QJsonObject json(const Fetched &answer) { return QJsonDocument::fromJson(answer.body).object(); }
    static QJsonArray array(const Fetched &answer) { return QJsonDocument::fromJson(answer.body).array(); }

    // A new folder in the root; its id.
    QString folder(const QString &name) {
        const QJsonObject body{{"parentId", routes.rootId()}, {"name", name}, {"onConflict", "fail"}};
        return json(send("POST", "/folders", QJsonDocument(body).toJson())).value("id").toString();
    }

    DriveServer server;
    CoreRoutes routes{server};
    QNetworkAccessManager manager;
};

// A name is taken by a sibling with the same name key: case and Unicode
// composition do not make two names, dropped accents do.
TEST_F(CoreRoutesTest, NamesThatDifferOnlyByCaseOrCompositionCollide) {
    const QString taken = routes.addFile(QStringLiteral("Rapport été.txt"), "x");
    const QString other = routes.addFile(QStringLiteral("notes.txt"), "y");
    const QString twin = routes.addFile(QStringLiteral("RAPPORT ÉTÉ.txt"), "z", folder("Archives"));
    const QString capitals = QStringLiteral("RAPPORT ÉTÉ.txt");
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched answer = send(c.method, c.path, QJsonDocument(c.body).toJson());
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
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
    const Date start = time->now();
    const auto at = [&](double seconds) { return nubo::isoString(start.addingSeconds(seconds)); };
    const QJsonObject shareBody{{"fileId", routes.addFile(QStringLiteral("a.txt"), "a")},
                                {"expiresAt", at(3600)}};
    const QJsonObject portalBody{{"folderId", routes.rootId()}, {"title", "Dépôt"}, {"expiresAt", at(3600)}};
    const Fetched share = send("POST", "/shares", QJsonDocument(shareBody).toJson());
    const Fetched portal = send("POST", "/requests", QJsonDocument(portalBody).toJson());
    ASSERT_EQ(share.status, 200) << share.body.constData();
    ASSERT_EQ(portal.status, 200) << portal.body.constData();
    EXPECT_EQ(json(share).value("share").toObject().value("createdAt").toString(), at(0));
    const QString shareId = json(share).value("share").toObject().value("id").toString();

    const struct {
        double seconds; // since the start
        const char *shareStatus;
        const char *portalState;
    } moments[] = {{0, "active", "open"}, {3599, "active", "open"}, {3600, "expired", "expired"}};
    for (const auto &m : moments) {
        SCOPED_TRACE(m.seconds);
        time->setNow(start.addingSeconds(m.seconds));
        EXPECT_EQ(array(send("GET", "/shares")).at(0).toObject().value("status").toString(), m.shareStatus);
        EXPECT_EQ(array(send("GET", "/requests")).at(0).toObject().value("state").toString(), m.portalState);
    }

    // Past its expiry a link takes a new one only when it lies ahead of the clock.
    const struct {
        double expiry; // since the start
        int status;
        const char *shareStatus;
    } renewals[] = {{3000, 400, "expired"}, {3600, 400, "expired"}, {7200, 200, "active"}};
    for (const auto &r : renewals) {
        SCOPED_TRACE(r.expiry);
        const QJsonObject body{{"expiresAt", at(r.expiry)}};
        EXPECT_EQ(send("PATCH", "/shares/" + shareId, QJsonDocument(body).toJson()).status, r.status);
        EXPECT_EQ(array(send("GET", "/shares")).at(0).toObject().value("status").toString(), r.shareStatus);
    }
}

} // namespace
