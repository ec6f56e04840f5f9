// The queue with its real engines against the stateful drive server, in this
// process and across a process killed in the middle of its transfers.
#include "QueueFixture.h"

#include "core/model/Hashing.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace nubo::test {
namespace {

// Bytes that differ from one position to the next, so that misplaced ranges show.
QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 10)) & 0xff);
    return bytes;
}

QString digestOf(const QByteArray &bytes) {
    return Hashing::sha256Hex(QByteArrayView(bytes));
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TransfersEndToEndTest : public ::testing::Test {
protected:
    TransfersEndToEndTest()
        : mirror(dir.file(QStringLiteral("metadata.sqlite")))
        , work(dir.file(QStringLiteral("work"))) {
        server.start();
    }

    // A queue of this process over the shared mirror and work folder.
    std::unique_ptr<TransferQueue> makeQueue() {
        store = std::make_shared<MetadataStore>(mirror);
        auto api = std::make_shared<APIClient>(server.baseUrl(),
                                               std::make_shared<MemoryTokenStore>(server.devToken()),
                                               QStringLiteral("NuboTests"));
        return std::make_unique<TransferQueue>(api, store, work, QStringLiteral("Poste"));
    }

    DriveItem driveFile(const QString &id, const QByteArray &bytes) const {
        return fileItem(id, QStringLiteral("download"), routes.rootId(), bytes.size(), digestOf(bytes));
    }

    bool finished(TransferQueue &queue, const QString &id) const {
        auto t = queue.get(id);
        return t && t->state == TransferState::done;
    }

    TempDir dir;
    testserver::DriveServer server;
    testserver::CoreRoutes routes{server};
    QString mirror;
    QString work;
    std::shared_ptr<MetadataStore> store;
};

TEST_F(TransfersEndToEndTest, AnUploadAndADownloadArriveWhole) {
    const QByteArray up = pattern(3 * 1048576 + 17, 1);
    const QByteArray down = pattern(2 * 1048576 + 5, 2);
    const QString source = dir.file(QStringLiteral("rapport.bin"));
    writeFile(source, up);
    const QString fileID = routes.addFile(QStringLiteral("film.bin"), down);
    const QString destination = dir.file(QStringLiteral("downloads/film.bin"));

    auto queue = makeQueue();
    auto events = queue->events();
    queue->start();
    Transfer upload = blockOn(queue->enqueueUpload(source, routes.rootId(), std::nullopt, std::nullopt,
                                                   std::nullopt, 10, QStringLiteral("app")));
    Transfer download = queue->enqueueDownload(driveFile(fileID, down), std::nullopt, destination, 10, "app");
    ASSERT_TRUE(
        waitUntil([&] { return finished(*queue, upload.id) && finished(*queue, download.id); }, 30000))
        << queue->get(upload.id)->error.value_or("").toStdString() << " / "
        << queue->get(download.id)->error.value_or("").toStdString();

    const QStringList stored = routes.filesNamed(QStringLiteral("rapport.bin"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(routes.content(stored.front()), up);
    EXPECT_EQ(readAll(destination), down);
    EXPECT_FALSE(QFileInfo::exists(queue->stagingFolder(upload.id)));
    EXPECT_FALSE(QFileInfo::exists(queue->partialPath(download.id)));
    EXPECT_TRUE(store->item(stored.front()));

    std::optional<DriveItem> uploadedItem;
    while (auto e = events.tryNext())
        if (e->kind == TransferEvent::Kind::finished && e->transfer.id == upload.id) uploadedItem = e->item;
    ASSERT_TRUE(uploadedItem);
    EXPECT_EQ(uploadedItem->id, stored.front());
    EXPECT_EQ(queue->get(upload.id)->done, up.size());
    blockOn(queue->shutdown());
}

TEST_F(TransfersEndToEndTest, KilledInTheMiddleAndRestartedBothFinishWithoutResending) {
    const QByteArray up = pattern(3 * 1048576, 3);
    const QByteArray down = pattern(4 * 1048576, 4);
    const QString source = dir.file(QStringLiteral("archive.bin"));
    writeFile(source, up);
    const QString fileID = routes.addFile(QStringLiteral("film.bin"), down);
    const QString destination = dir.file(QStringLiteral("downloads/film.bin"));
    const qint64 limit = 256 * 1024;

    QProcess helper;
    helper.setProgram(QStringLiteral(NUBO_QUEUE_HELPER));
    helper.setArguments({mirror, work, server.baseUrl().toString(), server.devToken(), source,
                         routes.rootId(), fileID, QString::number(down.size()), digestOf(down), destination,
                         QString::number(limit)});
    helper.start();
    ASSERT_TRUE(helper.waitForStarted(20000));
    ASSERT_TRUE(waitUntil([&] { return helper.canReadLine(); }, 15000))
        << helper.readAllStandardError().toStdString();
    const QStringList ids = QString::fromLatin1(helper.readLine().trimmed()).split(u' ');
    ASSERT_EQ(ids.size(), 2);
    const QString uploadID = ids[0], downloadID = ids[1];
    const QString partial = work + QStringLiteral("/partials/") + downloadID + QStringLiteral(".part");

    // Kill it once both transfers are well under way (at 256 KiB/s each needs seconds more).
    ASSERT_TRUE(waitUntil([&] { return routes.chunks().size() >= 2 && QFileInfo(partial).size() >= 300'000; },
                          30000));
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

    qint64 sentBefore = 0;
    for (const testserver::CoreRoutes::Chunk &c : routes.chunks())
        sentBefore += c.length;
    const qint64 partialBefore = QFileInfo(partial).size();
    ASSERT_LT(sentBefore, up.size());
    ASSERT_LT(partialBefore, down.size());

    auto queue = makeQueue();
    EXPECT_EQ(queue->get(uploadID)->state, TransferState::running); // as the killed process left them
    EXPECT_EQ(queue->get(downloadID)->state, TransferState::running);
    queue->start();
    ASSERT_TRUE(waitUntil([&] { return finished(*queue, uploadID) && finished(*queue, downloadID); }, 60000))
        << queue->get(uploadID)->error.value_or("").toStdString() << " / "
        << queue->get(downloadID)->error.value_or("").toStdString();

    // The upload: one session, every byte sent once, in order, one file on the server.
    EXPECT_EQ(routes.uploadsCreated(), 1);
    qint64 next = 0;
    for (const testserver::CoreRoutes::Chunk &c : routes.chunks()) {
        EXPECT_EQ(c.offset, next) << "a chunk was sent again";
        next = c.offset + c.length;
    }
    EXPECT_EQ(next, up.size());
    const QStringList stored = routes.filesNamed(QStringLiteral("archive.bin"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(digestOf(routes.content(stored.front())), digestOf(up));

    // The download: resumed from the partial file, placed whole.
    const QList<qint64> starts = routes.contentStarts();
    ASSERT_GE(starts.size(), 2);
    EXPECT_EQ(starts.front(), 0);
    EXPECT_GE(starts.back(), partialBefore);
    EXPECT_EQ(digestOf(readAll(destination)), digestOf(down));
    EXPECT_FALSE(QFileInfo::exists(partial));
    blockOn(queue->shutdown());
}

} // namespace
} // namespace nubo::test
