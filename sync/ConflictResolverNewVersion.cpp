// Making the device's copy of a conflict the server item's new version.
#include "sync/ConflictResolver.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/PathSafety.h"
#include "core/store/MetadataStore.h"
#include "sync/DownloadEngine.h"
#include "sync/UploadEngine.h"

#include <QDir>

namespace nubo {

namespace {

// The conflict's work folder, removed whatever the outcome.
struct WorkFolder {
    QString path;
    ~WorkFolder() { QDir(path).removeRecursively(); }
};

} // namespace

QCoro::Task<DriveItem> ConflictResolver::resolveKeepingMineAsNewVersion(SyncConflict conflict,
                                                                        QString workDirectory,
                                                                        QString deviceName,
                                                                        CancellationToken token) const {
    const DriveItem copy = co_await liveCopy(conflict, token);
    std::optional<DriveItem> server = co_await m_api->item(conflict.itemID, ItemKind::file, token);
    if (!server || server->isTrashed()) {
        co_await resolve(conflict, ConflictChoice::keepMine, token);
        std::optional<DriveItem> moved = co_await m_api->item(copy.id, ItemKind::file, token);
        co_return moved.value_or(copy);
    }
    // Equal non-empty hashes: the server already has these bytes. Two empty
    // hashes say nothing about the content, so they go the long way.
    if (!copy.sha256.isEmpty() && copy.sha256 == server->sha256) {
        co_await trashFile(copy.id, token);
        upsertQuietly(*server);
        markSettled(conflict.id, QStringLiteral("keepMineVersion"));
        co_return *server;
    }
    co_return co_await sendAsNewVersion(conflict, copy, *server, workDirectory, deviceName, token);
}

QCoro::Task<DriveItem> ConflictResolver::sendAsNewVersion(const SyncConflict &conflict, const DriveItem &copy,
                                                          const DriveItem &server,
                                                          const QString &workDirectory,
                                                          const QString &deviceName,
                                                          CancellationToken token) const {
    WorkFolder work{QDir::cleanPath(workDirectory + QStringLiteral("/conflicts/") + conflict.id)};
    const QString content = PathSafety::child(work.path, QStringLiteral("content"));
    const QString partial = work.path + QStringLiteral("/content.part");
    {
        // Its own engines: no throttle, no store, and a session that ends with the download.
        DownloadEngine downloader(m_api, nullptr);
        // Arguments of a co_await are named locals: GCC mishandles temporaries there.
        const std::optional<qint64> size = copy.size;
        const DownloadEngine::Progress silent;
        co_await downloader.download(copy.id, copy.versionID, copy.sha256, size, content, partial, silent,
                                     token);
    }
    const UploadEngine uploader(m_api, nullptr, nullptr, deviceName);
    const UploadTarget target = UploadTarget::newVersion(
        server.id, server.parentID.value_or(QStringLiteral("root")), server.name, server.versionID);
    const UploadEngine::Progress silentUpload;
    const UploadOutcome outcome = co_await uploader.upload(content, target, silentUpload, token);
    if (outcome.kind == UploadOutcome::Kind::conflictCopy) {
        // The server item moved on again: this upload is one more copy.
        try {
            co_await trashFile(outcome.item.id, token);
        } catch (const std::exception &) {
        }
        throw DriveError::server(409, QStringLiteral("version_conflict"), QString());
    }
    co_await trashFile(copy.id, token);
    upsertQuietly(outcome.item);
    markSettled(conflict.id, QStringLiteral("keepMineVersion"));
    co_return outcome.item;
}

} // namespace nubo
