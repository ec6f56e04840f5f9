#include "app/insight/VersionCache.h"

#include "core/model/PathSafety.h"
#include "nextapi/NextError.h"
#include "platform/Completion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>
#include <vector>

namespace nubo::versioncache {

namespace {

constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes `folder` (and its missing parents below `base`) with owner-only access.
bool makePrivate(const QString &base, const QString &folder) {
    if (!QDir().mkpath(folder)) return false;
    for (QString at = folder; at.size() > base.size() && at.startsWith(base); at = QFileInfo(at).path())
        QFile::setPermissions(at, privateFolder);
    return true;
}

// The fetches under way, by cache file, with the callers waiting for each.
struct Fetches {
    std::mutex mutex;
    QHash<QString, std::vector<Completion<void>>> waiting;
};

Fetches &fetches() {
    static Fetches running;
    return running;
}

// Waits while another caller fetches `target`; true when it left the file
// there. On false this caller fetches: it is marked as the one before it
// returns and holds a Turn until it is done.
QCoro::Task<bool> awaitTurn(QString target) {
    for (;;) {
        Completion<void> turn;
        {
            Fetches &running = fetches();
            std::lock_guard lock(running.mutex);
            if (!running.waiting.contains(target)) {
                running.waiting.insert(target, {});
                co_return false;
            }
            running.waiting[target].push_back(turn);
        }
        co_await turn;
        if (QFileInfo(target).isFile()) co_return true;
    }
}

// Lets the callers waiting for `target` go on when its fetch ends, however it ends.
struct Turn {
    QString target;
    ~Turn() {
        std::vector<Completion<void>> waiters;
        {
            Fetches &running = fetches();
            std::lock_guard lock(running.mutex);
            waiters = running.waiting.take(target);
        }
        for (const Completion<void> &waiter : waiters)
            waiter.resolve();
    }
};

} // namespace

QString path(const QString &container, const QString &fileId, const QString &versionId,
             const QString &extension) {
    const QString name = extension.isEmpty() ? versionId : versionId + u'.' + extension;
    // A version id with a dot or an extension with a slash must not reach
    // another name: the id and the extension are each checked on their own.
    if (!PathSafety::isSafeComponent(fileId) || !PathSafety::isSafeComponent(versionId) ||
        versionId.contains(u'.') || extension.contains(u'/') || !PathSafety::isSafeComponent(name))
        throw NextError::invalidResponse(QStringLiteral("unsafe version cache name"));
    try {
        const QString folder = PathSafety::child(container + QStringLiteral("/cache/versions"), fileId);
        return PathSafety::child(folder, name);
    } catch (const PathSafety::Violation &) {
        throw NextError::invalidResponse(QStringLiteral("unsafe version cache name"));
    }
}

QCoro::Task<QString> fetch(NextClient client, QString container, QString fileId, VersionInfo version,
                           QString extension, CancellationToken token) {
    const QString target = path(container, fileId, version.id, extension);
    if (QFileInfo(target).isFile()) co_return target;
    // One download per version at a time: other callers wait for it and take its file.
    if (co_await awaitTurn(target)) co_return target;
    const Turn turn{target};
    if (QFileInfo(target).isFile()) co_return target;

    const QString folder = QFileInfo(target).path();
    if (!makePrivate(container + QStringLiteral("/cache"), folder))
        throw NextError::invalidResponse(QStringLiteral("cannot create the version cache"));
    const QString staging =
        folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".part");
    const QString digest = co_await next::downloadVersion(std::move(client), fileId, version.id, staging,
                                                          std::nullopt, std::move(token));
    if (version.sha256.isEmpty() || digest.compare(version.sha256, Qt::CaseInsensitive) != 0) {
        QFile::remove(staging);
        throw NextError::invalidResponse(QStringLiteral("empreinte différente"));
    }
    QFile::setPermissions(staging, privateFile);
    QFile::remove(target);
    if (!QFile::rename(staging, target)) {
        QFile::remove(staging);
        throw NextError::invalidResponse(QStringLiteral("cannot place the version in the cache"));
    }
    co_return target;
}

} // namespace nubo::versioncache
