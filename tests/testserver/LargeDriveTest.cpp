/*
 * Seeds large generated drives into a server and checks them through the change feed, as a syncing
 * client would read them. The first test rebuilds the tree from the parent links of the feed to
 * check its order, folder sizes, depth and variety. The second checks that equal shapes give equal
 * drives, that another seed gives another drive, and that impossible shapes throw. Where the feed
 * is read, the drive is seeded before the server starts.
 */
#include "testserver/LargeDrive.h"

#include "core/model/NameRules.h"
#include "testserver/CoreRoutes.h"
#include "tests/support/TestSupport.h"
#include "tests/testserver/HttpFetch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

using nubo::test::fetch;
using nubo::testserver::CoreRoutes;
using nubo::testserver::DriveServer;
using nubo::testserver::LargeDrive;
using nubo::testserver::LargeDriveShape;
using nubo::testserver::seedLargeDrive;

namespace {

// The whole change feed of a seeded server, read page by page as a client would.
struct Feed {
    std::vector<QJsonObject> items;
    int pages = 0;
};

// Starts at cursor 0 and passes the cursor of each page as the next "since", until a page says
// there is no more. A failed request parses to an empty object, which also ends the loop, so
// callers notice it by the missing items.
Feed readFeed(DriveServer &server, int limit) {
    QNetworkAccessManager manager;
    Feed feed;
    qint64 since = 0;
    for (bool more = true; more; ++feed.pages) {
        QNetworkRequest request(
            server.baseUrl().resolved(QUrl(QStringLiteral("api/v1/sync/changes?since=%1&limit=%2").arg(since).arg(limit))));
        request.setRawHeader("Authorization", "Bearer " + server.devToken().toUtf8());
        const QJsonObject page = QJsonDocument::fromJson(fetch(manager, request).body).object();
        for (const QJsonValue &item : page.value("items").toArray())
            feed.items.push_back(item.toObject());
        more = page.value("more").toBool();
        since = page.value("cursor").toInteger();
        // Keeps a feed whose "more" never turns false from looping forever.
        if (feed.pages > 1000) break;
    }
    return feed;
}

// Folders and files name their parent in different fields. The root has none and gives an empty
// string, which the callers use to recognise it.
QString parentOf(const QJsonObject &item) {
    return item.value(item.value("type").toString() == QLatin1String("folder") ? "parentId" : "folderId").toString();
}

TEST(LargeDriveTest, HasTheShapeItWasAskedForInAFeedThatListsFoldersBeforeWhatTheyHold) {
    DriveServer server;
    CoreRoutes routes(server);
    LargeDriveShape shape;
    shape.items = 3000;
    const LargeDrive drive = seedLargeDrive(routes, shape);
    server.start();
    EXPECT_EQ(drive.items, 3000);
    EXPECT_EQ(drive.folders.size(), shape.folderCount());
    EXPECT_EQ(drive.large.size(), 4);

    const Feed feed = readFeed(server, 250);
    ASSERT_EQ(feed.items.size(), size_t(drive.items) + 1); // the root too
    // 3001 items in pages of 250: twelve full pages hold 3000, and the thirteenth holds the one
    // left over.
    EXPECT_EQ(feed.pages, 13);
    QHash<QString, QJsonObject> seen;
    QHash<QString, int> children;
    QSet<QString> names, extensions, sizes;
    int starred = 0, trashed = 0, longNames = 0, accented = 0;
    for (const QJsonObject &item : feed.items) {
        const QString id = item.value("id").toString();
        const QString parent = parentOf(item);
        // Every folder comes before what it holds.
        if (!parent.isEmpty()) {
            // "seen" holds only what came earlier in the feed, so this fails if a child precedes
            // its folder, even if the folder follows later.
            ASSERT_TRUE(seen.contains(parent)) << qPrintable(id);
            ++children[parent];
            // Names are compared by their NameRules key within one parent; the same name in two
            // folders is no clash.
            const QString key = parent + u'/' + nubo::NameRules::key(item.value("name").toString());
            EXPECT_FALSE(names.contains(key)) << "a name twice in one folder: " << qPrintable(key);
            names.insert(key);
        }
        seen.insert(id, item);
        const QString name = item.value("name").toString();
        if (item.value("type").toString() == QLatin1String("file")) {
            extensions.insert(name.section(u'.', -1));
            sizes.insert(QString::number(item.value("size").toInteger()));
        }
        // These flags count as 0 or 1, so the sums are numbers of items.
        starred += item.value("starred").toBool();
        trashed += item.contains("trashedAt");
        longNames += name.size() >= 160;
        accented += std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() > 0x7f; });
    }
    // A few very large folders, the largest first.
    EXPECT_EQ(children.value(drive.largest), shape.largestCount());
    EXPECT_EQ(children.value(drive.large[1]), shape.largestCount() / 4);
    // One path many folders deep.
    int depth = 1;
    // Climbs from the deepest folder to the root and counts both ends: a folder directly in the
    // root would give 2. An unknown id has no parent either, so the climb ends there too.
    for (QString at = drive.deepest; !parentOf(seen.value(at)).isEmpty(); at = parentOf(seen.value(at)))
        ++depth;
    EXPECT_EQ(depth, drive.depth);
    EXPECT_GE(depth, 20);
    // Names, kinds and sizes of every sort.
    EXPECT_GE(extensions.size(), 12);
    EXPECT_GE(sizes.size(), 20);
    EXPECT_GT(longNames, 0);
    EXPECT_GT(accented, 300);
    EXPECT_GT(starred, 0);
    EXPECT_GT(trashed, 0);
}

TEST(LargeDriveTest, TheSameShapeMakesTheSameDriveAndOneThatCannotHoldItsFoldersIsRefused) {
    // Each call builds and seeds a server of its own, so no state carries over. The list keeps the
    // feed's order, so a different order counts as a different drive.
    const auto namesOf = [](const LargeDriveShape &shape) {
        DriveServer server;
        CoreRoutes routes(server);
        seedLargeDrive(routes, shape);
        server.start();
        QStringList names;
        for (const QJsonObject &item : readFeed(server, 1000).items)
            names << item.value("name").toString() + u'/' + QString::number(item.value("size").toInteger());
        return names;
    };
    LargeDriveShape shape;
    shape.items = 500;
    const QStringList first = namesOf(shape);
    EXPECT_EQ(namesOf(shape), first);
    // Only the seed changes, so any difference comes from it and not from the size of the drive.
    shape.seed = 7;
    EXPECT_NE(namesOf(shape), first);

    DriveServer server;
    CoreRoutes routes(server);
    // Two ways to ask for too much: too few items for the default folders, then 990 folders among
    // 1000 items.
    shape.items = 99;
    EXPECT_THROW(seedLargeDrive(routes, shape), std::invalid_argument);
    shape.items = 1000;
    shape.folders = 990;
    EXPECT_THROW(seedLargeDrive(routes, shape), std::invalid_argument);
}

} // namespace
