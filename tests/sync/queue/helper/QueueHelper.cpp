// A transfer queue in a process of its own, on its sync thread, for the tests
// that kill a process in the middle of its transfers. It queues one upload and
// one download under a bandwidth limit, prints their identifiers and runs
// until it is killed.
//   test_sync_queue_helper <mirror> <work> <server> <token> <upload file> <upload folder>
//                          <download id> <size> <sha256> <destination> <bytes per second>
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/store/MetadataStore.h"
#include "platform/Actor.h"
#include "platform/Blocking.h"
#include "sync/TransferQueue.h"
#include "tests/support/SanitizerOptions.h"

#include <QCoreApplication>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 12) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    auto store = std::make_shared<MetadataStore>(args[1]);
    auto api = std::make_shared<APIClient>(QUrl(args[3]), std::make_shared<MemoryTokenStore>(args[4]),
                                           QStringLiteral("NuboQueueHelper"));
    DriveItem item;
    item.id = args[7];
    item.name = QStringLiteral("download");
    item.parentID = args[6];
    item.size = args[8].toLongLong();
    item.sha256 = args[9];

    ActorThread sync(QStringLiteral("sync"));
    auto *queue = new TransferQueue(api, store, args[2], QStringLiteral("Poste"));
    sync.adopt(queue);
    const QString file = args[5], folder = args[6], destination = args[10];
    const qint64 limit = args[11].toLongLong();
    blockOn(hop(queue, [=] { return enqueueBoth(queue, file, folder, item, destination, limit); }));
    return app.exec(); // until killed
}
