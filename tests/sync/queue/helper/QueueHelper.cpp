// A transfer queue in a process of its own, on its sync thread, for the tests
// that kill a process in the middle of its transfers. It queues one upload and
// one download under a bandwidth limit, prints their identifiers and runs
// until it is killed.
//   test_sync_queue_helper <mirror> <work> <server> <upload file> <upload folder>
//                          <download id> <size> <sha256> <destination> <bytes per second>
// The bearer token comes on the first line of standard input, never on the
// command line, where every user of the machine could read it. With
// NUBO_HELPER_KILL_AT set the helper kills itself at that point:
//   before-placement  the verified download is about to be renamed into place
//   after-placement   it has just been renamed into place
//   mirror-write      the uploaded file is being written into the mirror
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"
#include "platform/Actor.h"
#include "platform/Blocking.h"
#include "sync/DownloadEngine.h"
#include "sync/TransferQueue.h"
#include "tests/support/SanitizerOptions.h"

#include <QCoreApplication>
#include <QFile>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace nubo;

namespace {

QCoro::Task<Transfer> enqueueBoth(TransferQueue *queue, QString file, QString folder, DriveItem item,
                                  QString destination, qint64 limit) {
    queue->setLimits(limit, limit);
    queue->start();
    Transfer upload = co_await queue->enqueueUpload(file, folder, std::nullopt, std::nullopt, std::nullopt,
                                                    10, QStringLiteral("app"));
    Transfer download = queue->enqueueDownload(item, std::nullopt, destination, 10, QStringLiteral("app"));
    std::printf("%s %s\n", qPrintable(upload.id), qPrintable(download.id));
    std::fflush(stdout);
    co_return upload;
}

[[noreturn]] void killNow() {
    std::raise(SIGKILL);
    std::abort();
}

// SQL function kill_point(): ends the process where a statement calls it.
void killPoint(sqlite3_context *, int, sqlite3_value **) {
    killNow();
}

int registerKillPoint(sqlite3 *db, char **, const sqlite3_api_routines *) {
    return sqlite3_create_function(db, "kill_point", 0, SQLITE_UTF8, nullptr, killPoint, nullptr, nullptr);
}

// The download engine's placement, with the process killed around the rename onto `destination`.
TransferFileOps placementKiller(const QString &destination, bool afterRename) {
    TransferFileOps ops = TransferFileOps::system();
    const QByteArray target = QFile::encodeName(destination);
    ops.renameNoReplace = [target, afterRename, place = ops.renameNoReplace](const char *from,
                                                                             const char *to) {
        const bool placing = std::strcmp(to, target.constData()) == 0;
        if (placing && !afterRename) killNow();
        const int result = place(from, to);
        if (placing && result == 0) killNow();
        return result;
    };
    return ops;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 11) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    std::string token;
    std::getline(std::cin, token);
    const QByteArray killAt = qgetenv("NUBO_HELPER_KILL_AT");
    if (killAt == "mirror-write") sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerKillPoint));

    auto store = std::make_shared<MetadataStore>(args[1]);
    auto api = std::make_shared<APIClient>(
        QUrl(args[3]), std::make_shared<MemoryTokenStore>(QString::fromStdString(token)),
        QStringLiteral("NuboQueueHelper"));
    DriveItem item;
    item.id = args[6];
    item.name = QStringLiteral("download");
    item.parentID = args[5];
    item.size = args[7].toLongLong();
    item.sha256 = args[8];
    const QString file = args[4], folder = args[5], destination = args[9];
    const qint64 limit = args[10].toLongLong();
    if (killAt == "mirror-write")
        store->db()->exec("CREATE TEMP TRIGGER kill_in_mirror_write AFTER INSERT ON items "
                          "BEGIN SELECT kill_point(); END");

    ActorThread sync(QStringLiteral("sync"));
    auto *queue = new TransferQueue(api, store, args[2], QStringLiteral("Poste"));
    if (killAt == "before-placement" || killAt == "after-placement")
        queue->setDownloadFileOps(placementKiller(destination, killAt == "after-placement"));
    sync.adopt(queue);
    blockOn(hop(queue, [=] { return enqueueBoth(queue, file, folder, item, destination, limit); }));
    return app.exec(); // until killed
}
