/*
 * Drives thumbnail widgets against a scripted HTTP server and checks when they show the icon, the
 * server's picture or a rendering of the local copy. The fixture points an AppModel's thumbnail
 * store at that server and lets the tests advance the clock by hand. A test queues replies, shows
 * a widget, waits for it to stop loading, then compares what it shows with how many requests
 * arrived. A reply has to be queued before the request it answers, whether that comes from
 * showing, a retry or a changed item.
 */
#include "app/model/AppModel.h"
#include "app/model/ThumbnailStore.h"
#include "app/ui/ItemThumbnail.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

namespace {

QByteArray jpeg() {
    return encodedImage(64, 48, "JPEG");
}

// The id and version given here form the key the views report: "good" with the default version
// gives "good-v1".
DriveItem file(const QString &id, bool hasThumbnail, const QString &previewKind, const QString &version = "v1") {
    DriveItem item;
    item.id = id;
    item.name = QStringLiteral("photo.jpg");
    item.parentID = QStringLiteral("root");
    item.versionID = version;
    item.hasThumbnail = hasThumbnail;
    item.previewKind = previewKind;
    return item;
}

class ThumbnailView : public ::testing::Test {
protected:
    void SetUp() override {
        // Started first, since the client below is built from the server's base URL.
        server.start();
        model = std::make_unique<AppModel>(env.environment);
        auto api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(QStringLiteral("t")),
                                               QStringLiteral("Nubo-test"));
        model->thumbnails()->configure(api, env.container.file(QStringLiteral("cache/thumbnails")));
        localImage = env.container.file(QStringLiteral("copy.png"));
        QImage picture(80, 60, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        picture.save(localImage);
    }
    // Gives the item a local copy in the cache: the picture.
    void cache(const DriveItem &item) {
        // The result is dereferenced unchecked, so the model must have a cache path for the item.
        // Pass an item built like the one the view will show, or the view may look elsewhere.
        const QString copy = *model->cacheFile(item);
        // QFile::copy neither creates missing directories nor replaces an existing file, so the
        // parent directory is made first.
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::copy(localImage, copy);
    }
    void TearDown() override { server.stop(); }

    // Queues a single reply for one item's thumbnail. A test that expects a second request calls
    // it again; any status but 200 is labelled as JSON.
    void serve(const QString &id, const QByteArray &body, int status = 200) {
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        reply.header("Content-Type", status == 200 ? "image/jpeg" : "application/json");
        server.enqueue("GET", "/api/v1/files/" + id.toUtf8() + "/preview/thumb", reply);
    }
    // Counts requests for all items since the server started, so the expected numbers add up
    // through a test.
    int requests() const { return int(server.requests().size()); }
    // The view keeps using the fixture's model; as a local of the test body it is destroyed before
    // the fixture is.
    std::unique_ptr<ItemThumbnail> shown(const DriveItem &item, qreal side) {
        auto view = std::make_unique<ItemThumbnail>(model.get(), item, side);
        view->show();
        return view;
    }
    // A view waiting to retry still counts as loading, so this succeeds only once that wait has
    // ended too.
    bool settled(ItemThumbnail &view) {
        return waitUntil([&] { return !view.isLoading(); });
    }

    // Members are built in this order and destroyed in reverse: the clock exists before the
    // environment and outlives the model.
    ManualTime time;
    TestEnvironment env;
    ScriptedServer server;
    std::unique_ptr<AppModel> model;
    QString localImage;
};

} // namespace

TEST_F(ThumbnailView, OnlyFilesThatMayHaveOneAreAskedFor) {
    // The folder claims a thumbnail and an image preview, so only its kind can be what prevents
    // the request.
    DriveItem folder = file(QStringLiteral("dir"), true, QStringLiteral("image"));
    folder.kind = ItemKind::folder;
    auto folderView = shown(folder, 96);
    auto plain = shown(file(QStringLiteral("plain"), false, QStringLiteral("none")), 96);
    ASSERT_TRUE(settled(*folderView));
    ASSERT_TRUE(settled(*plain));
    EXPECT_EQ(requests(), 0);
    EXPECT_FALSE(folderView->showsImage());
    EXPECT_FALSE(plain->showsImage());
    // With no picture the icon takes 74% of the side, here 71.04.
    EXPECT_DOUBLE_EQ(plain->iconSide(), 96 * 0.74);
    // With a local copy, a file that has no server thumbnail gets a rendering.
    cache(file(QStringLiteral("plain2"), false, QStringLiteral("none")));
    auto rendered = shown(file(QStringLiteral("plain2"), false, QStringLiteral("none")), 96);
    ASSERT_TRUE(settled(*rendered));
    EXPECT_TRUE(rendered->showsImage());
    EXPECT_EQ(requests(), 0);
}

TEST_F(ThumbnailView, ServerThumbnailAndABrokenOne) {
    serve(QStringLiteral("good"), jpeg());
    auto good = shown(file(QStringLiteral("good"), true, QStringLiteral("image")), 96);
    ASSERT_TRUE(settled(*good));
    EXPECT_TRUE(good->showsImage());
    EXPECT_EQ(good->loadedKey(), QStringLiteral("good-v1"));
    // A body that is no image keeps the icon.
    serve(QStringLiteral("broken"), "\xFF\xD8 not really a jpeg");
    auto broken = shown(file(QStringLiteral("broken"), true, QStringLiteral("image")), 96);
    ASSERT_TRUE(settled(*broken));
    EXPECT_FALSE(broken->showsImage());
    // Shown again from memory at once, with no request.
    auto again = shown(file(QStringLiteral("good"), true, QStringLiteral("image")), 24);
    // Checked without waiting first: the picture must be there as soon as the view is shown, even
    // at another size than the one first loaded.
    EXPECT_TRUE(again->showsImage());
    // One request for "good" and one for "broken"; the third view adds none.
    EXPECT_EQ(requests(), 2);
}

// Forty is the last size with the small behaviour; the next test uses 41 to land on the other side
// of the limit.
TEST_F(ThumbnailView, FortyPointsNeverWaitNorRender) {
    cache(file(QStringLiteral("small"), false, QStringLiteral("image")));
    serve(QStringLiteral("small"), "{}", 404);
    auto small = shown(file(QStringLiteral("small"), false, QStringLiteral("image")), 40);
    ASSERT_TRUE(settled(*small));
    // No sleeper on the clock means the 404 did not start a retry wait.
    EXPECT_EQ(time->sleeperCount(), 0);
    EXPECT_FALSE(small->showsImage()); // the local copy is never rendered at this size
    // At this size the icon fills the whole side instead of 74% of it.
    EXPECT_DOUBLE_EQ(small->iconSide(), 40);
    EXPECT_EQ(requests(), 1);
}

TEST_F(ThumbnailView, RetriesOnceAfterTwentyOneSeconds) {
    serve(QStringLiteral("late"), "{}", 404);
    auto view = shown(file(QStringLiteral("late"), false, QStringLiteral("image")), 41);
    ASSERT_TRUE(waitUntil([&] { return view->isWaitingToRetry(); }));
    EXPECT_EQ(requests(), 1);
    EXPECT_TRUE(view->isLoading());
    // Queued during the wait, so that the retry finds a picture where the first request got a 404.
    serve(QStringLiteral("late"), jpeg());
    time->advance(20.9);
    // Gives a retry that came too early the chance to be sent before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 1);
    // 20.9 + 0.2 = 21.1 seconds, just past the limit.
    time->advance(0.2);
    ASSERT_TRUE(settled(*view));
    EXPECT_EQ(requests(), 2);
    EXPECT_TRUE(view->showsImage());
}

TEST_F(ThumbnailView, HidingSkipsTheRetryButStillRenders) {
    cache(file(QStringLiteral("hidden"), false, QStringLiteral("image")));
    serve(QStringLiteral("hidden"), "{}", 404);
    auto view = shown(file(QStringLiteral("hidden"), false, QStringLiteral("image")), 96);
    ASSERT_TRUE(waitUntil([&] { return view->isWaitingToRetry(); }));
    // The clock is not advanced here, so it is hiding that ends the wait; the picture then comes
    // from the local copy.
    view->hide();
    ASSERT_TRUE(settled(*view));
    EXPECT_EQ(requests(), 1);
    EXPECT_TRUE(view->showsImage());
    // Destroying a view during its wait stops its load: nothing more happens.
    serve(QStringLiteral("gone"), "{}", 404);
    auto gone = shown(file(QStringLiteral("gone"), false, QStringLiteral("image")), 96);
    ASSERT_TRUE(waitUntil([&] { return gone->isWaitingToRetry(); }));
    gone.reset();
    // Well past the 21 seconds at which a living view would have asked again.
    time->advance(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 2);
}

TEST_F(ThumbnailView, ANewVersionShowsTheIconAtOnce) {
    serve(QStringLiteral("doc"), jpeg());
    auto view = shown(file(QStringLiteral("doc"), true, QStringLiteral("image")), 96);
    ASSERT_TRUE(settled(*view));
    ASSERT_TRUE(view->showsImage());
    ScriptedReply slow;
    slow.body = jpeg();
    // Keeps the second load running long enough for the checks made right after setItem.
    slow.delayMs = 300;
    slow.header("Content-Type", "image/jpeg");
    server.enqueue("GET", "/api/v1/files/doc/preview/thumb", slow);
    view->setItem(file(QStringLiteral("doc"), true, QStringLiteral("image"), QStringLiteral("v2")));
    EXPECT_FALSE(view->showsImage()); // the old picture is not shown for the new version
    // The key follows the item at once, while the loaded key changes only when the new picture is
    // in.
    EXPECT_EQ(view->key(), QStringLiteral("doc-v2"));
    ASSERT_TRUE(settled(*view));
    EXPECT_TRUE(view->showsImage());
    EXPECT_EQ(view->loadedKey(), QStringLiteral("doc-v2"));
    EXPECT_EQ(requests(), 2);
}
