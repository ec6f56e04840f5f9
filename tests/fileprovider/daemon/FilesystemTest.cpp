// The drive seen through the daemon's FUSE folder with plain file calls.
#include "tests/fileprovider/daemon/DaemonFixture.h"

#include "core/model/Hashing.h"
#include "testserver/CoreState.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace nubo::test {
namespace {

using Fault = testserver::DriveServer::Fault;

class FilesystemTest : public DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        if (IsSkipped()) return;
        notes = serverFile(QStringLiteral("notes.md"), QByteArray("# notes\n"));
        seedAndStart();
        addDomain();
    }

    // The mirror's names under a folder (a server id, or the root).
    QStringList mirrorNames(const QString &folder) {
        QStringList names;
        for (const DriveItem &item : mirror->children(folder, 1000, 0))
            names.append(item.name);
        names.sort();
        return names;
    }

    // Asks the daemon to look at the server's changes, then waits for `done`.
    bool afterSignal(const std::function<bool()> &done) {
        blockOn(client->signalEnumerator(domain, fp::containers::workingSet, CancellationToken()));
        return waitUntil(done);
    }

    QString notes;
};

TEST_F(FilesystemTest, ListingsAndAttributesMatchTheMirror) {
    EXPECT_EQ(namesIn(mountPoint()), mirrorNames(routes->rootId()));
    EXPECT_EQ(namesIn(path(QStringLiteral("Docs"))), mirrorNames(docs));
    EXPECT_EQ(namesIn(path(QStringLiteral("Docs"))), QStringList{QStringLiteral("report.txt")});

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("Docs"))).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    const DriveItem file = *mirror->item(report);
    struct stat attributes {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("Docs/report.txt"))).constData(), &attributes), 0);
    EXPECT_TRUE(S_ISREG(attributes.st_mode));
    EXPECT_EQ(attributes.st_size, file.size);
    EXPECT_EQ(attributes.st_mtim.tv_sec, qint64(file.contentAt.secondsSince1970));
    EXPECT_EQ(attributes.st_uid, getuid());
    // Listing says nothing of contents: nothing was downloaded.
    EXPECT_EQ(downloadsOf(report), 0);
}

TEST_F(FilesystemTest, ReadsGiveTheServersBytes) {
    const QByteArray big = QByteArray(3 * 1024 * 1024 + 17, 'x') + QByteArray("end");
    const QString bigId = serverFile(QStringLiteral("big.bin"), big, docs);
    const std::optional<QByteArray> read = readFile(path(QStringLiteral("Docs/report.txt")));
    ASSERT_TRUE(read);
    EXPECT_EQ(Hashing::sha256Hex(*read), Hashing::sha256Hex(routes->content(report)));
    // A file the daemon did not list yet is found by its name.
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/big.bin"))); }));
    const std::optional<QByteArray> large = readFile(path(QStringLiteral("Docs/big.bin")));
    ASSERT_TRUE(large);
    EXPECT_EQ(Hashing::sha256Hex(*large), Hashing::sha256Hex(big));
    // Read again: the fetched copy serves.
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/big.bin"))), big);
    EXPECT_EQ(downloadsOf(bigId), 1);
}

TEST_F(FilesystemTest, AFileWrittenWithPosixCallsIsUploadedOnClose) {
    const QByteArray bytes = QByteArray("written through the folder\n").repeated(1000);
    ASSERT_EQ(writeFile(path(QStringLiteral("Docs/new.txt")), bytes), 0);
    // close() returned: the server has it.
    const QStringList named = routes->filesNamed(QStringLiteral("new.txt"));
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(Hashing::sha256Hex(routes->content(named.first())), Hashing::sha256Hex(bytes));
    EXPECT_EQ(serverItem(named.first(), ItemKind::file)->parentID, docs);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("Docs/new.txt"))).size(), bytes.size());
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/new.txt"))), bytes);

    // Rewritten in place: a new version of the same file.
    ASSERT_EQ(writeFile(path(QStringLiteral("Docs/new.txt")), QByteArray("shorter"), O_TRUNC), 0);
    EXPECT_EQ(routes->content(named.first()), QByteArray("shorter"));
    EXPECT_EQ(routes->filesNamed(QStringLiteral("new.txt")).size(), 1);
    // An empty file made with touch exists on the server too.
    ASSERT_EQ(writeFile(path(QStringLiteral("empty")), QByteArray()), 0);
    ASSERT_EQ(routes->filesNamed(QStringLiteral("empty")).size(), 1);
    EXPECT_TRUE(routes->content(routes->filesNamed(QStringLiteral("empty")).first()).isEmpty());
}

// The daemon killed while a file is being copied into the folder: its next
// start keeps the bytes written so far under the file's own name, in a copy of
// its folder's path, and sends nothing.
TEST_F(FilesystemTest, AFileBeingWrittenWhenTheDaemonDiesIsKeptUnderItsNameInItsFolder) {
    const QByteArray bytes = QByteArray("copied before the crash\n").repeated(500);
    const QString written = path(QStringLiteral("Docs/rapport d’été.txt"));
    const int fd = ::open(QFile::encodeName(written).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    daemon.kill();
    daemon.waitForFinished();
    ::close(fd);
    ::umount2(QFile::encodeName(mountPoint()).constData(), MNT_FORCE | MNT_DETACH);
    startDaemon();

    const QString dirty = containerPath() + QStringLiteral("/fileprovider/dirty/") + domain;
    const QStringList kept = QDir(dirty).entryList({QStringLiteral("recovered-*")}, QDir::Dirs);
    ASSERT_EQ(kept.size(), 1) << qPrintable(daemonLog());
    EXPECT_EQ(readFile(dirty + u'/' + kept.first() + QStringLiteral("/Docs/rapport d’été.txt")), bytes);
    EXPECT_EQ(namesIn(dirty + u'/' + kept.first()), QStringList{QStringLiteral("Docs")});
    EXPECT_TRUE(routes->filesNamed(QStringLiteral("rapport d’été.txt")).isEmpty());
    EXPECT_TRUE(daemonLog().contains(QStringLiteral("unsent file(s) of an earlier run kept in")));
}

// Killed while it hands a closed file over: the next start keeps the file as
// above, and gives up the upload session the dead run had opened, on the
// server and in the mirror.
TEST_F(FilesystemTest, AnUploadCutByTheDaemonsDeathIsGivenUp) {
    const QByteArray bytes = QByteArray("0123456789abcdef").repeated(300'000); // several chunks
    std::atomic<bool> held = false;
    std::atomic<bool> release = false;
    setFault([&](const httplib::Request &request) {
        if (request.method == "PATCH" && request.path.find("/uploads/") != std::string::npos) {
            held = true;
            for (int i = 0; i < 4000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Fault{};
    });
    std::thread writer([&] { writeFile(path(QStringLiteral("Docs/gros.bin")), bytes); });
    const auto sessions = [&] {
        return mirror->db()->scalar("SELECT COUNT(*) FROM upload_sessions").intValue().value_or(-1);
    };
    const bool cut = waitUntil([&] { return held && sessions() == 1; }, 30000);
    const QString uploadID = mirror->db()->scalar("SELECT upload_id FROM upload_sessions").text().value_or(QString());
    daemon.kill();
    daemon.waitForFinished();
    release = true;
    writer.join();
    setFault(nullptr);
    ASSERT_TRUE(cut) << qPrintable(daemonLog());
    ::umount2(QFile::encodeName(mountPoint()).constData(), MNT_FORCE | MNT_DETACH);
    startDaemon();

    EXPECT_TRUE(waitUntil([&] { return sessions() == 0; }, 30000)) << qPrintable(daemonLog());
    EXPECT_EQ(blockOn(api->uploadStatus(uploadID, CancellationToken())).status, QStringLiteral("aborted"));
    const QString dirty = containerPath() + QStringLiteral("/fileprovider/dirty/") + domain;
    const QStringList kept = QDir(dirty).entryList({QStringLiteral("recovered-*")}, QDir::Dirs);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(dirty + u'/' + kept.first() + QStringLiteral("/Docs/gros.bin")), bytes);
    EXPECT_TRUE(routes->filesNamed(QStringLiteral("gros.bin")).isEmpty());
}

TEST_F(FilesystemTest, FoldersRenamesAndRemovalsReachTheServer) {
    ASSERT_EQ(QDir().mkdir(path(QStringLiteral("Archive"))) ? 0 : errno, 0);
    const std::optional<DriveItem> archive = [&]() -> std::optional<DriveItem> {
        for (const DriveItem &child : blockOn(api->listFolder(routes->rootId())).children())
            if (child.name == QLatin1String("Archive")) return child;
        return std::nullopt;
    }();
    ASSERT_TRUE(archive && archive->isFolder());

    // Across folders, with a new name.
    ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("Docs/report.txt"))).constData(),
                       QFile::encodeName(path(QStringLiteral("Archive/report-2023.txt"))).constData()),
              0);
    const DriveItem moved = *serverItem(report, ItemKind::file);
    EXPECT_EQ(moved.parentID, archive->id);
    EXPECT_EQ(moved.name, QStringLiteral("report-2023.txt"));
    EXPECT_EQ(namesIn(path(QStringLiteral("Archive"))), QStringList{QStringLiteral("report-2023.txt")});
    EXPECT_TRUE(namesIn(path(QStringLiteral("Docs"))).isEmpty());

    EXPECT_EQ(::unlink(QFile::encodeName(path(QStringLiteral("notes.md"))).constData()), 0);
    EXPECT_TRUE(serverItem(notes, ItemKind::file)->isTrashed());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("notes.md"))));

    // A folder that still holds something stays; an empty one goes.
    EXPECT_NE(::rmdir(QFile::encodeName(path(QStringLiteral("Archive"))).constData()), 0);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(::rmdir(QFile::encodeName(path(QStringLiteral("Docs"))).constData()), 0);
    EXPECT_TRUE(serverItem(docs, ItemKind::folder)->isTrashed());
}

TEST_F(FilesystemTest, AServerChangeShowsAfterASignalWithoutRemounting) {
    EXPECT_EQ(namesIn(path(QStringLiteral("Docs"))), QStringList{QStringLiteral("report.txt")});
    const QString added = serverFile(QStringLiteral("from-elsewhere.txt"), QByteArray("hello"), docs);
    blockOn(api->update(*serverItem(report, ItemKind::file), QStringLiteral("renamed.txt"), std::nullopt));
    EXPECT_TRUE(afterSignal([&] {
        return namesIn(path(QStringLiteral("Docs"))) ==
               QStringList{QStringLiteral("from-elsewhere.txt"), QStringLiteral("renamed.txt")};
    })) << namesIn(path(QStringLiteral("Docs"))).join(u',').toStdString();
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/from-elsewhere.txt"))), QByteArray("hello"));
    EXPECT_EQ(downloadsOf(added), 1);
}

TEST_F(FilesystemTest, CollisionsAndMissingItemsGiveTheirErrors) {
    struct stat attributes {};
    EXPECT_NE(::stat(QFile::encodeName(path(QStringLiteral("Docs/nothing.txt"))).constData(), &attributes), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(readFile(path(QStringLiteral("missing/file"))));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(::mkdir(QFile::encodeName(path(QStringLiteral("Docs"))).constData(), 0755), 0);
    EXPECT_EQ(errno, EEXIST);
    // A name the server has but the folder has not shown yet: the server refuses.
    serverFile(QStringLiteral("taken.txt"), QByteArray("other"), docs);
    EXPECT_NE(::rename(QFile::encodeName(path(QStringLiteral("Docs/report.txt"))).constData(),
                       QFile::encodeName(path(QStringLiteral("Docs/taken.txt"))).constData()),
              0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(serverItem(report, ItemKind::file)->name, QStringLiteral("report.txt"));
}

TEST_F(FilesystemTest, EvictionDropsTheCopyAndTheNextReadFetchesAgain) {
    ASSERT_TRUE(readFile(path(QStringLiteral("Docs/report.txt"))));
    EXPECT_EQ(downloadsOf(report), 1);
    blockOn(client->evict(domain, report, CancellationToken()));
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/report.txt"))), routes->content(report));
    EXPECT_EQ(downloadsOf(report), 2);

    // A file open for writing keeps its contents.
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("Docs/report.txt"))).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_THROW(blockOn(client->evict(domain, report, CancellationToken())), fp::ProviderError);
    ::close(fd);
}

TEST_F(FilesystemTest, TwoProcessesReadingOneFileShareOneFetch) {
    const QByteArray bytes = QByteArray(2 * 1024 * 1024, 'b');
    const QString shared = serverFile(QStringLiteral("shared.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/shared.bin"))); }));
    // The download waits until both readers have asked for the file.
    std::atomic<bool> release = false;
    setFault([&release](const httplib::Request &request) {
        if (request.path.find("/content") != std::string::npos) {
            for (int i = 0; i < 2000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Fault{};
    });
    QProcess first;
    QProcess second;
    for (QProcess *reader : {&first, &second})
        reader->start(QStringLiteral("/usr/bin/sha256sum"), {path(QStringLiteral("Docs/shared.bin"))});
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());
    waitUntil([] { return false; }, 700);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning; }));
    for (QProcess *reader : {&first, &second})
        EXPECT_TRUE(reader->readAllStandardOutput().startsWith(Hashing::sha256Hex(bytes).toLatin1()));
    EXPECT_EQ(downloadsOf(shared), 1);
    setFault(nullptr);
}

// Bytes that no other file of a test holds.
QByteArray uniqueBytes(qint64 size, quint64 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = char(seed >> 56);
    }
    return bytes;
}

// A file read while its contents still travel: each read gets its bytes as
// they land and the whole file reads as the server's, whether the reads come
// in order, jump ahead to the end or go back; the fetch is not repeated.
TEST_F(FilesystemTest, ReadsWhileTheContentsLandGiveTheServersBytes) {
    constexpr qint64 size = 16 * 1024 * 1024;
    const QByteArray bytes = uniqueBytes(size, 52);
    const QString id = serverFile(QStringLiteral("landing.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/landing.bin"))); }));
    drive->setTransferRate(4 * 1024 * 1024);
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("Docs/landing.bin"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto readAt = [fd](qint64 offset, qint64 count) {
        QByteArray got(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, got.data() + done, size_t(count - done), off_t(offset + done));
            if (n <= 0) break;
            done += n;
        }
        got.truncate(done);
        return got;
    };
    struct Read {
        qint64 offset;
        qint64 count;
    };
    const Read reads[] = {
        {0, 4096},                    // the first bytes, as soon as they are in
        {4096, 1000000},              // on, across pages
        {size - 10, 10},              // the last bytes: once the file is checked
        {size - 5, 100},              // past the end: what there is
        {2 * 1024 * 1024 + 3, 77777}, // back into the middle
    };
    int second = -1;
    for (const Read &read : reads) {
        if (read.offset == size - 10)
            second =
                ::open(QFile::encodeName(path(QStringLiteral("Docs/landing.bin"))).constData(), O_RDONLY);
        const qint64 count = std::min(read.count, size - read.offset);
        EXPECT_EQ(readAt(read.offset, read.count), bytes.mid(read.offset, count)) << read.offset;
    }
    EXPECT_EQ(Hashing::sha256Hex(readAt(0, size + 1)), Hashing::sha256Hex(bytes));
    ::close(fd);
    drive->setTransferRate(0);
    // A second reader that opened while the contents landed shared the fetch.
    ASSERT_GE(second, 0);
    QByteArray tail(4096, Qt::Uninitialized);
    EXPECT_EQ(::pread(second, tail.data(), size_t(tail.size()), size - tail.size()), tail.size());
    EXPECT_EQ(tail, bytes.right(tail.size()));
    ::close(second);
    // The fetched copy serves the next reader.
    const std::optional<QByteArray> again = readFile(path(QStringLiteral("Docs/landing.bin")));
    ASSERT_TRUE(again);
    EXPECT_EQ(Hashing::sha256Hex(*again), Hashing::sha256Hex(bytes));
    EXPECT_EQ(downloadsOf(id), 1);
}

// Contents that fail their check: bytes read while they landed were given,
// but the read that reaches the end fails, as does the next open's.
TEST_F(FilesystemTest, ContentsThatFailTheirCheckFailTheReadThatReachesTheEnd) {
    constexpr qint64 size = 16 * 1024 * 1024;
    const QByteArray bytes = uniqueBytes(size, 53);
    const QString id = serverFile(QStringLiteral("damaged.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/damaged.bin"))); }));
    // The server's stored bytes change behind its record: its last byte.
    QString stored;
    routes->apply(
        [&](testserver::CoreRoutes::State &state) { stored = state.versions[id].last().content->path(); });
    {
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(size - 1));
        ASSERT_TRUE(file.putChar(char(~bytes.back())));
    }
    drive->setTransferRate(4 * 1024 * 1024);
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("Docs/damaged.bin"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QByteArray first(4096, Qt::Uninitialized);
    // Given while the rest still travels: after the check, this read would fail.
    ASSERT_EQ(::pread(fd, first.data(), size_t(first.size()), 0), first.size());
    EXPECT_EQ(first, bytes.left(first.size()));
    QByteArray rest(size, Qt::Uninitialized);
    qint64 done = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, rest.data() + done, size_t(size - done), off_t(done))) > 0)
        done += n;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_LT(done, size);
    ::close(fd);
    drive->setTransferRate(0);
    EXPECT_FALSE(readFile(path(QStringLiteral("Docs/damaged.bin"))));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(downloadsOf(id), 2);
}

// Contents that pass their check but cannot be kept (the cache's folder for
// them is gone): the reader still gets every byte, since they were checked
// before they were placed, and nothing is kept, so the next reader fetches again.
TEST_F(FilesystemTest, CheckedContentsReachTheReaderEvenWhenTheyCannotBeKept) {
    constexpr qint64 size = 8 * 1024 * 1024;
    const QByteArray bytes = uniqueBytes(size, 56);
    const QString id = serverFile(QStringLiteral("unkept.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/unkept.bin"))); }));
    QString contents;
    for (QDirIterator it(dir.file(QStringLiteral("cache")), QDir::Dirs | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString folder = it.next();
        if (it.fileName() == QStringLiteral("contents")) contents = folder;
    }
    ASSERT_FALSE(contents.isEmpty());
    ASSERT_TRUE(QDir().rename(contents, contents + QStringLiteral(".away")));
    {
        QFile blocker(contents);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Slow enough that the reader opens the file while it lands.
    drive->setTransferRate(16 * 1024 * 1024);
    const std::optional<QByteArray> read = readFile(path(QStringLiteral("Docs/unkept.bin")));
    drive->setTransferRate(0);
    ASSERT_TRUE(read);
    EXPECT_EQ(Hashing::sha256Hex(*read), Hashing::sha256Hex(bytes));
    // The fetch ends after the read: once it gave up the contents, nothing is left in its folder.
    const QDir temporary(QFileInfo(contents).dir().filePath(QStringLiteral("tmp")));
    ASSERT_TRUE(temporary.exists());
    EXPECT_TRUE(waitUntil([&] { return temporary.entryList(QDir::Files | QDir::Hidden).isEmpty(); }));
    ASSERT_TRUE(QFile::remove(contents));
    ASSERT_TRUE(QDir().rename(contents + QStringLiteral(".away"), contents));
    const std::optional<QByteArray> again = readFile(path(QStringLiteral("Docs/unkept.bin")));
    ASSERT_TRUE(again);
    EXPECT_EQ(Hashing::sha256Hex(*again), Hashing::sha256Hex(bytes));
    EXPECT_EQ(downloadsOf(id), 2);
}

// An eviction asked while the contents are still being fetched takes the
// copy that fetch places too: the next reader fetches again.
TEST_F(FilesystemTest, AnEvictionDuringAFetchDropsTheCopyItPlaces) {
    constexpr qint64 size = 8 * 1024 * 1024;
    const QByteArray bytes = uniqueBytes(size, 57);
    const QString id = serverFile(QStringLiteral("evicted.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/evicted.bin"))); }));
    // Two seconds for the whole file.
    drive->setTransferRate(4 * 1024 * 1024);
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("Docs/evicted.bin"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QByteArray first(4096, Qt::Uninitialized);
    ASSERT_EQ(::pread(fd, first.data(), size_t(first.size()), 0), first.size());
    blockOn(client->evict(domain, id, CancellationToken()));
    drive->setTransferRate(0);
    QByteArray last(4096, Qt::Uninitialized);
    EXPECT_EQ(::pread(fd, last.data(), size_t(last.size()), size - last.size()), last.size());
    EXPECT_EQ(last, bytes.right(last.size()));
    ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return !mirror->isMaterialized(id); }));
    const std::optional<QByteArray> again = readFile(path(QStringLiteral("Docs/evicted.bin")));
    ASSERT_TRUE(again);
    EXPECT_EQ(Hashing::sha256Hex(*again), Hashing::sha256Hex(bytes));
    EXPECT_EQ(downloadsOf(id), 2);
}

// A stop does not wait for a fetch that a reader waits on: the read fails
// and the daemon ends cleanly, long before the download would have.
TEST_F(FilesystemTest, AStopFailsAReadWaitingForContentsStillLanding) {
    constexpr qint64 size = 16 * 1024 * 1024;
    const QByteArray bytes = uniqueBytes(size, 54);
    serverFile(QStringLiteral("slow.bin"), bytes, docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/slow.bin"))); }));
    // 64 s for the whole file.
    drive->setTransferRate(256 * 1024);
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("Docs/slow.bin"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QByteArray first(4096, Qt::Uninitialized);
    ASSERT_EQ(::pread(fd, first.data(), size_t(first.size()), 0), first.size());
    EXPECT_EQ(first, bytes.left(first.size()));
    std::atomic<ssize_t> last = 0;
    std::atomic<int> lastError = 0;
    std::atomic<bool> answered = false;
    std::thread reader([&] {
        char end[16];
        last = ::pread(fd, end, sizeof end, size - off_t(sizeof end));
        lastError = errno;
        answered = true;
        ::close(fd);
    });
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_TRUE(waitUntil([&] { return answered.load(); }));
    reader.join();
    EXPECT_EQ(last, -1);
    EXPECT_NE(lastError, 0);
    drive->setTransferRate(0);
}

// The set of fetched files the daemon reports follows fetches and evictions,
// for small files and for files read as they land.
TEST_F(FilesystemTest, TheFetchedSetFollowsReadsAndEvictions) {
    const QString big = serverFile(QStringLiteral("big.bin"), uniqueBytes(8 * 1024 * 1024, 55), docs);
    ASSERT_TRUE(afterSignal([&] { return QFileInfo::exists(path(QStringLiteral("Docs/big.bin"))); }));
    EXPECT_FALSE(mirror->isMaterialized(report));
    for (const auto &[id, name] : {std::pair(report, QStringLiteral("Docs/report.txt")),
                                   std::pair(big, QStringLiteral("Docs/big.bin"))}) {
        ASSERT_TRUE(readFile(path(name)));
        EXPECT_TRUE(waitUntil([&, id = id] { return mirror->isMaterialized(id); })) << qPrintable(name);
    }
    blockOn(client->evict(domain, report, CancellationToken()));
    EXPECT_TRUE(waitUntil([&] { return !mirror->isMaterialized(report); }));
    EXPECT_TRUE(mirror->isMaterialized(big));
}

TEST_F(FilesystemTest, FreeSpaceComesFromTheAccountsQuota) {
    struct statvfs stats {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint()).constData(), &stats), 0);
    EXPECT_EQ(qint64(stats.f_blocks) * qint64(stats.f_frsize), qint64(10) << 30);
    EXPECT_LT(stats.f_bavail, stats.f_blocks);
    EXPECT_EQ(stats.f_namemax, 255u);
}

TEST_F(FilesystemTest, NamesLinuxCannotShowAreLeftOut) {
    // Names the server may hold but a Linux folder cannot.
    const QString unshowable[] = {QStringLiteral("a/b"), QStringLiteral(".."),
                                  QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("inside"),
                                  QString(128, QChar(u'é'))}; // 256 bytes
    QStringList skipped;
    for (const QString &name : unshowable) {
        const QString id = serverFile(QStringLiteral("placeholder-%1").arg(skipped.size()), QByteArray("x"), docs);
        std::lock_guard lock(drive->state().mutex);
        drive->state().items[id][QStringLiteral("name")] = name;
        skipped.append(QStringLiteral("item %1 skipped: its name cannot be shown").arg(id));
    }
    EXPECT_TRUE(afterSignal([&] {
        const bool listed = namesIn(path(QStringLiteral("Docs"))) == QStringList{QStringLiteral("report.txt")};
        const QString log = daemonLog();
        return listed &&
               std::all_of(skipped.cbegin(), skipped.cend(), [&](const QString &line) { return log.contains(line); });
    })) << namesIn(path(QStringLiteral("Docs"))).join(u',').toStdString();
}

TEST_F(FilesystemTest, EditorSavesKeepTheFileAndLocalJunkStaysHere) {
    const auto native = [&](const char *relative) { return QFile::encodeName(path(QString::fromUtf8(relative))); };
    // A lock file and a swap file: names the extension keeps off the drive.
    ASSERT_EQ(writeFile(path(QStringLiteral("Docs/.~lock.report.txt#")), QByteArray("lock")), 0);
    ASSERT_EQ(writeFile(path(QStringLiteral("Docs/.report.txt.swp")), QByteArray("the new report")), 0);
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/.~lock.report.txt#"))), QByteArray("lock"));
    EXPECT_TRUE(routes->filesNamed(QStringLiteral(".~lock.report.txt#")).isEmpty());
    EXPECT_TRUE(routes->filesNamed(QStringLiteral(".report.txt.swp")).isEmpty());

    // Put in the file's place, it becomes the file's new version: same item.
    ASSERT_EQ(::rename(native("Docs/.report.txt.swp").constData(), native("Docs/report.txt").constData()), 0);
    EXPECT_TRUE(waitUntil([&] { return routes->content(report) == QByteArray("the new report"); }));
    EXPECT_EQ(routes->filesNamed(QStringLiteral("report.txt")), QStringList{report});
    EXPECT_EQ(readFile(path(QStringLiteral("Docs/report.txt"))), QByteArray("the new report"));
    EXPECT_EQ(namesIn(path(QStringLiteral("Docs"))),
              (QStringList{QStringLiteral(".~lock.report.txt#"), QStringLiteral("report.txt")}));
    EXPECT_EQ(::unlink(native("Docs/.~lock.report.txt#").constData()), 0);
    EXPECT_EQ(namesIn(path(QStringLiteral("Docs"))), QStringList{QStringLiteral("report.txt")});
}

} // namespace
} // namespace nubo::test
