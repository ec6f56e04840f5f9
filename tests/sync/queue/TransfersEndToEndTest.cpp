// The queue with its real engines against the stateful drive server, in this
// process and across a process killed in the middle of its transfers.
#include "QueueFixture.h"

#include "core/model/Hashing.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace nubo::test {
namespace {

// Bytes that differ from one position to the next, so that misplaced ranges show.
QByteArray pattern(qint64 size, int seed) {
    // The buffer starts uninitialized, so the loop must write every position.
    QByteArray bytes(size, Qt::Uninitialized);
    // 131 is odd, so the first term repeats only after 256 bytes, and i >> 10 moves the sequence
    // by one in each further KiB. With seed 1, byte 0 is 7 and byte 1024 is 8, so neighbouring
    // blocks differ. The seed keeps an upload and a download from sharing content.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 10)) & 0xff);
    return bytes;
}

// Comparing digests instead of contents keeps a failed expectation to two short strings rather
// than megabytes of bytes.
QString digestOf(const QByteArray &bytes) {
    return Hashing::sha256Hex(QByteArrayView(bytes));
}

// Holds one server, one mirror path and one work folder, which a helper process and then a queue
// of the test process can use in turn. The kill tests start the helper, wait for its death, and
// only then call makeQueue() and finishAfterRestart() over the same files.
class TransfersEndToEndTest : public ::testing::Test {
protected:
    // The paths are only named here and no queue is built, so a test can let the helper use them
    // first. The server has to run before baseUrl() is handed to a client or to the helper.
    TransfersEndToEndTest()
        : mirror(dir.file(QStringLiteral("metadata.sqlite")))
        , work(dir.file(QStringLiteral("work"))) {
        server.start();
    }

    // A queue of this process over the shared mirror and work folder.
    std::unique_ptr<TransferQueue> makeQueue() {
        // The fixture keeps the store as well, so tests can look at the rows behind the queue. The
        // queue is returned unstarted: callers can read the states left in the mirror before
        // start() changes them.
        store = std::make_shared<MetadataStore>(mirror);
        auto api = std::make_shared<APIClient>(server.baseUrl(),
                                               std::make_shared<MemoryTokenStore>(server.devToken()),
                                               QStringLiteral("NuboTests"));
        return std::make_unique<TransferQueue>(api, store, work, QStringLiteral("Poste"));
    }

    // Size and digest are taken from `bytes`, so they match what the server sends as long as the
    // same bytes went to addFile(). The name "download" is not the server's; the local name the
    // tests check comes from the destination path.
    DriveItem driveFile(const QString &id, const QByteArray &bytes) const {
        return fileItem(id, QStringLiteral("download"), routes.rootId(), bytes.size(), digestOf(bytes));
    }

    // An identifier the queue does not know counts as unfinished, so a wait on it goes on until
    // its timeout.
    bool finished(TransferQueue &queue, const QString &id) const {
        auto t = queue.get(id);
        return t && t->state == TransferState::done;
    }

    // The queue helper in a process of its own, with its upload and download queued.
    struct Helper {
        // A QProcess can be neither copied nor moved; holding it by pointer lets startHelper()
        // return a Helper by value.
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QString uploadID;
        QString downloadID;
        QString source;
        QString destination;
        // The identifiers are filled in last, so every early return of startHelper() leaves them
        // empty and this false.
        bool started() const { return !uploadID.isEmpty(); }
        // The user-declared destructor suppresses the implicit move constructor, and declaring
        // that one suppresses the default constructor, so both are requested explicitly.
        Helper() = default;
        Helper(Helper &&) = default;
        ~Helper() {
            // The helper runs until it is killed, so a test that leaves early on a failed
            // assertion has to end it here. Waiting for its end also keeps it from using the
            // server and the folder while the fixture is torn down.
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(20000);
            }
        }
    };

    // Failures are recorded with ADD_FAILURE because a fatal assertion cannot be used in a
    // function that returns a value. Callers must therefore check started() before relying on the
    // result.
    Helper startHelper(const QByteArray &up, const QByteArray &down, qint64 limit, const QByteArray &killAt = {}) {
        Helper helper;
        helper.source = dir.file(QStringLiteral("archive.bin"));
        helper.destination = dir.file(QStringLiteral("downloads/film.bin"));
        writeFile(helper.source, up);
        const QString fileID = routes.addFile(QStringLiteral("film.bin"), down);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without a kill point nothing is added, and the helper, which compares the variable with
        // its known names, then runs until something else kills it.
        if (!killAt.isEmpty()) environment.insert(QStringLiteral("NUBO_HELPER_KILL_AT"), QString::fromLatin1(killAt));
        helper.process->setProcessEnvironment(environment);
        helper.process->setProgram(QStringLiteral(NUBO_QUEUE_HELPER));
        // The helper reads these by position, args[1] to args[10], and exits with code 2 unless it
        // gets exactly ten. A change of order here must be made in its main() too.
        helper.process->setArguments({mirror, work, server.baseUrl().toString(), helper.source, routes.rootId(),
                                      fileID, QString::number(down.size()), digestOf(down), helper.destination,
                                      QString::number(limit)});
        helper.process->start();
        if (!helper.process->waitForStarted(20000)) {
            ADD_FAILURE() << "the helper did not start";
            return helper;
        }
        // The token goes through standard input, never the command line.
        helper.process->write(server.devToken().toUtf8() + '\n');
        // The channel closes only after the pending token has been written; the newline ends the
        // helper's getline().
        helper.process->closeWriteChannel();
        // The helper prints its single line after both transfers are queued, and flushes it, since
        // output to a pipe would otherwise stay in its buffer. Once the line is readable, both
        // rows exist.
        if (!waitUntil([&] { return helper.process->canReadLine(); }, 15000)) {
            ADD_FAILURE() << helper.process->readAllStandardError().toStdString();
            return helper;
        }
        const QStringList ids = QString::fromLatin1(helper.process->readLine().trimmed()).split(u' ');
        if (ids.size() == 2) {
            helper.uploadID = ids[0];
            helper.downloadID = ids[1];
        }
        return helper;
    }

    // Runs the restarted queue until both transfers of `helper` are done, and
    // checks that each ended once: one file on the server with the right
    // content, one mirror row for it, the download in place, nothing left in
    // the work folder.
    void finishAfterRestart(TransferQueue &queue, const Helper &helper, const QByteArray &up,
                            const QByteArray &down) {
        // A fatal assertion in here leaves only this function, so the caller still goes on to its
        // own checks and its shutdown.
        queue.start();
        ASSERT_TRUE(waitUntil(
            [&] { return finished(queue, helper.uploadID) && finished(queue, helper.downloadID); }, 60000))
            << queue.get(helper.uploadID)->error.value_or("").toStdString() << " / "
            << queue.get(helper.downloadID)->error.value_or("").toStdString();
        QStringList uploaded;
        {
            // The server's threads work on the same items, hence the lock; the inner block
            // releases it before the routes are asked below.
            testserver::DriveState &drive = server.state();
            std::lock_guard lock(drive.mutex);
            for (const QJsonObject &item : std::as_const(drive.items))
                if (item.value("name").toString().startsWith(QStringLiteral("archive")))
                    uploaded << item.value("name").toString();
        }
        // Searching by prefix also finds a second copy stored under a changed name, such as
        // "archive (2).bin".
        EXPECT_EQ(uploaded, QStringList{QStringLiteral("archive.bin")});
        const QStringList stored = routes.filesNamed(QStringLiteral("archive.bin"));
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(digestOf(routes.content(stored.front())), digestOf(up));
        // A single row overall, and a row under the server's identifier on the next line, together
        // show that the mirror holds the stored file and no leftover duplicate.
        EXPECT_EQ(store->db()->scalar("SELECT COUNT(*) FROM items WHERE name LIKE 'archive%'"), SQLValue(1));
        EXPECT_TRUE(store->item(stored.front()));
        EXPECT_EQ(digestOf(readAll(helper.destination)), digestOf(down));
        // No staging copy, partial file, marker or placement copy is left.
        QStringList left;
        for (QDirIterator it(work, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            left << it.next();
        EXPECT_EQ(left, QStringList());
        // Hidden files are listed too, so a temporary file beside the destination would fail this
        // as well as a second, renamed download.
        EXPECT_EQ(QDir(QFileInfo(helper.destination).path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("film.bin")});
    }

    // Members are built in this order and destroyed in reverse: `routes` needs the server, the two
    // paths need `dir`, and the store is released before the folder goes.
    TempDir dir;
    testserver::DriveServer server;
    testserver::CoreRoutes routes{server};
    QString mirror;
    QString work;
    std::shared_ptr<MetadataStore> store;
};

TEST_F(TransfersEndToEndTest, AnUploadAndADownloadArriveWhole) {
    // 3 * 1048576 + 17 is 3145745, an odd number, so chunks of any even size leave a shorter last
    // one. The download's size is odd for the same effect.
    const QByteArray up = pattern(3 * 1048576 + 17, 1);
    const QByteArray down = pattern(2 * 1048576 + 5, 2);
    const QString source = dir.file(QStringLiteral("rapport.bin"));
    writeFile(source, up);
    const QString fileID = routes.addFile(QStringLiteral("film.bin"), down);
    const QString destination = dir.file(QStringLiteral("downloads/film.bin"));

    auto queue = makeQueue();
    // Taken before start(), so that the upload's finished event cannot come before there is anyone
    // to receive it.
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
    // Drains what is already waiting without blocking; this is enough because both transfers have
    // been seen as done.
    while (auto e = events.tryNext())
        if (e->kind == TransferEvent::Kind::finished && e->transfer.id == upload.id) uploadedItem = e->item;
    ASSERT_TRUE(uploadedItem);
    EXPECT_EQ(uploadedItem->id, stored.front());
    EXPECT_EQ(queue->get(upload.id)->done, up.size());
    blockOn(queue->shutdown());
}

// A download never replaces a file that is at its name when it is placed: it
// takes the next free name, and the row and its events say which. A file
// already holding exactly its content counts as the download in place.
TEST_F(TransfersEndToEndTest, ADownloadKeepsAFileFoundAtItsNameAndTakesTheNextFreeOne) {
    const QByteArray down = pattern(300 * 1024 + 1, 7);
    const QString fileID = routes.addFile(QStringLiteral("film.bin"), down);
    const QString folder = dir.file(QStringLiteral("downloads"));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/film.bin"), "theirs");
    // The capital F matters: "film (2).bin" counts as taken although only the case differs, so the
    // download has to go on to "film (3).bin".
    writeFile(folder + QStringLiteral("/Film (2).bin"), "theirs too");
    writeFile(folder + QStringLiteral("/same.bin"), down);

    auto queue = makeQueue();
    auto events = queue->events();
    queue->start();
    const Transfer renamed =
        queue->enqueueDownload(driveFile(fileID, down), std::nullopt, folder + "/film.bin", 10, "app");
    const Transfer inPlace =
        queue->enqueueDownload(driveFile(fileID, down), std::nullopt, folder + "/same.bin", 10, "app");
    ASSERT_TRUE(
        waitUntil([&] { return finished(*queue, renamed.id) && finished(*queue, inPlace.id); }, 30000))
        << queue->get(renamed.id)->error.value_or("").toStdString();

    const QString placed = folder + QStringLiteral("/film (3).bin");
    EXPECT_EQ(readAll(placed), down);
    EXPECT_EQ(readAll(folder + QStringLiteral("/film.bin")), "theirs");
    EXPECT_EQ(readAll(folder + QStringLiteral("/Film (2).bin")), "theirs too");
    EXPECT_EQ(readAll(folder + QStringLiteral("/same.bin")), down);
    // The three files written above plus "film (3).bin". A fifth would mean that same.bin was
    // downloaded beside itself or that a temporary file stayed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_EQ(queue->get(renamed.id)->name, QStringLiteral("film (3).bin"));
    EXPECT_EQ(queue->get(renamed.id)->localPath, placed);
    EXPECT_EQ(queue->get(inPlace.id)->localPath, folder + QStringLiteral("/same.bin"));
    EXPECT_FALSE(QFileInfo::exists(queue->partialPath(renamed.id)));
    EXPECT_FALSE(QFileInfo::exists(queue->partialPath(inPlace.id)));
    std::optional<Transfer> announced;
    while (auto e = events.tryNext())
        if (e->kind == TransferEvent::Kind::finished && e->transfer.id == renamed.id) announced = e->transfer;
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->name, QStringLiteral("film (3).bin"));
    EXPECT_EQ(announced->localPath, placed);
    blockOn(queue->shutdown());
}

TEST_F(TransfersEndToEndTest, ADownloadLongerThanItsSizeFailsForGoodInsteadOfRetrying) {
    const QByteArray down = pattern(64 * 1024, 5);
    const QString fileID = routes.addFile(QStringLiteral("plus-long.bin"), down);
    DriveItem item = driveFile(fileID, down);
    item.size = down.size() - 1; // the mirror's size, older than the content
    // With no digest to compare, only the size can reveal the mismatch: 65536 bytes arrive where
    // 65535 are expected.
    item.sha256.clear();
    const QString destination = dir.file(QStringLiteral("downloads/plus-long.bin"));

    auto queue = makeQueue();
    queue->start();
    const Transfer download = queue->enqueueDownload(item, std::nullopt, destination, 10, "app");
    ASSERT_TRUE(waitUntil([&] { return queue->get(download.id)->state == TransferState::failed; }, 20000))
        << rawValue(queue->get(download.id)->state).toStdString() << ' '
        << queue->get(download.id)->error.value_or("").toStdString();
    const Transfer failed = *queue->get(download.id);
    // One attempt shows that the error was taken as final; a retry would have raised the count.
    EXPECT_EQ(failed.attempts, 1);
    EXPECT_TRUE(failed.error.value_or("").contains(QStringLiteral("taille 65536 au lieu de 65535")))
        << failed.error.value_or("").toStdString();
    EXPECT_FALSE(QFileInfo::exists(queue->partialPath(download.id)));
    EXPECT_FALSE(QFileInfo::exists(destination));
    blockOn(queue->shutdown());
}

TEST_F(TransfersEndToEndTest, KilledInTheMiddleAndRestartedBothFinishWithoutResending) {
    const QByteArray up = pattern(3 * 1048576, 3);
    const QByteArray down = pattern(4 * 1048576, 4);
    // At this rate 3 MiB take about 12 seconds and 4 MiB about 16, which leaves time to kill the
    // helper between the first chunks and the end.
    const qint64 limit = 256 * 1024;
    Helper helper = startHelper(up, down, limit);
    ASSERT_TRUE(helper.started());
    // No other user of the machine can read the token from the process list.
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(helper.process->processId()));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
    EXPECT_FALSE(commandLine.readAll().contains(server.devToken().toUtf8()));
    // Spelled out by hand because this process has no queue yet whose partialPath() could be
    // asked.
    const QString partial = work + QStringLiteral("/partials/") + helper.downloadID + QStringLiteral(".part");

    // Kill it once both transfers are well under way (at 256 KiB/s each needs seconds more).
    ASSERT_TRUE(waitUntil([&] { return routes.chunks().size() >= 2 && QFileInfo(partial).size() >= 300'000; },
                          30000));
    helper.process->kill();
    ASSERT_TRUE(helper.process->waitForFinished(20000));
    EXPECT_EQ(helper.process->exitStatus(), QProcess::CrashExit);

    qint64 sentBefore = 0;
    for (const testserver::CoreRoutes::Chunk &c : routes.chunks())
        sentBefore += c.length;
    const qint64 partialBefore = QFileInfo(partial).size();
    // These two guard the test itself: if either transfer had already been complete, the restart
    // would prove nothing about resuming.
    ASSERT_LT(sentBefore, up.size());
    ASSERT_LT(partialBefore, down.size());

    auto queue = makeQueue();
    EXPECT_EQ(queue->get(helper.uploadID)->state, TransferState::running); // as the killed process left them
    EXPECT_EQ(queue->get(helper.downloadID)->state, TransferState::running);
    finishAfterRestart(*queue, helper, up, down);

    // The upload: one session, every byte sent once, in order.
    EXPECT_EQ(routes.uploadsCreated(), 1);
    // Each chunk must begin where the previous one ended, across both processes. A gap, a repeat
    // or a restart from 0 breaks the chain, and the final value must be the whole size.
    qint64 next = 0;
    for (const testserver::CoreRoutes::Chunk &c : routes.chunks()) {
        EXPECT_EQ(c.offset, next) << "a chunk was sent again";
        next = c.offset + c.length;
    }
    EXPECT_EQ(next, up.size());

    // The download: resumed from the partial file.
    const QList<qint64> starts = routes.contentStarts();
    // At least one request from each process. The first starts at 0, the last no earlier than the
    // length the killed process left on disk.
    ASSERT_GE(starts.size(), 2);
    EXPECT_EQ(starts.front(), 0);
    EXPECT_GE(starts.back(), partialBefore);
    blockOn(queue->shutdown());
}

// Where the process dies: at the server (completing the upload, before or
// after the server applied it), or by itself (placing the download, writing
// the uploaded file into the mirror).
struct KillPoint {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters and
    // digits.
    const char *name;
    QByteArray killAt; // the helper's own kill point; empty: the server kills it
    testserver::DriveServer::Fault::Kind completion = testserver::DriveServer::Fault::Kind::none;
};

class KilledWhileFinishing : public TransfersEndToEndTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledWhileFinishing, TheRestartEndsEachTransferOnce) {
    const KillPoint point = GetParam();
    const QByteArray up = pattern(1536 * 1024 + 7, 5);
    const QByteArray down = pattern(1024 * 1024 + 3, 6);
    // Shared with the server's threads, which may outlive a failed test's locals.
    const auto helperPid = std::make_shared<std::atomic<qint64>>(0);
    if (point.completion != testserver::DriveServer::Fault::Kind::none) {
        server.setFaultPlan([helperPid, kind = point.completion](const httplib::Request &request) {
            testserver::DriveServer::Fault fault;
            if (request.method != "POST" || !request.path.ends_with("/complete")) return fault;
            // The helper may complete its upload before the test has its process id.
            for (int waited = 0; *helperPid == 0 && waited < 20000; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The exchange lets only the first completion kill the helper. Later ones, including
            // that of the restarted queue, find -1 and pass unharmed; if the wait above ran out,
            // the value is 0 and nothing is killed.
            if (const qint64 pid = helperPid->exchange(-1); pid > 0) {
                ::kill(pid_t(pid), SIGKILL);
                fault.kind = kind;
            }
            return fault;
        });
    }
    Helper helper = startHelper(up, down, 0, point.killAt);
    *helperPid = helper.process->processId();
    // Checked only after the process id is stored, so a server thread waiting for it is released
    // even when this fails.
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.process->waitForFinished(60000)) << "the kill point was never reached";
    EXPECT_EQ(helper.process->exitStatus(), QProcess::CrashExit);
    // From here on the restarted queue talks to a server without faults.
    server.setFaultPlan({});

    auto queue = makeQueue();
    finishAfterRestart(*queue, helper, up, down);
    blockOn(queue->shutdown());
}

// In the first case the server never applied the completion, so the restart must still get it
// done; in the second the file already exists there and must not be created twice. The last three
// leave `completion` at none and die inside the helper: just before the rename, just after it
// succeeded, or in a trigger fired by the insert into the mirror, whose unfinished statement
// SQLite rolls back.
INSTANTIATE_TEST_SUITE_P(
    TransfersEndToEnd, KilledWhileFinishing,
    ::testing::Values(KillPoint{"CompletionSentNotApplied", {}, testserver::DriveServer::Fault::Kind::dropBeforeApply},
                      KillPoint{"CompletionAppliedNotAnswered", {}, testserver::DriveServer::Fault::Kind::dropAfterApply},
                      KillPoint{"DownloadVerifiedBeforeItsRename", "before-placement"},
                      KillPoint{"DownloadRenamedIntoPlace", "after-placement"},
                      KillPoint{"UploadedFileBeingWrittenIntoTheMirror", "mirror-write"}),
    [](const ::testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

} // namespace
} // namespace nubo::test
