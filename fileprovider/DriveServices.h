#pragma once

#include "core/api/ServerAddress.h"
#include "core/model/DriveItem.h"
#include "fileprovider/FileProviderItem.h"
#include "platform/Cancellation.h"
#include "platform/Date.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo {

class APIClient;
class ChangeDetector;
class ConflictResolver;
class DownloadEngine;
class MetadataStore;
class TokenStore;
class UploadEngine;

// Where the services come from: the configuration shared with the
// application (the signed-in account, its mirror, the secret store, the
// built-in server), or what a test host hands over instead.
struct ServiceSource {
    std::function<std::optional<QString>()> accountID;
    // The mirror of the account named now; null without an account.
    std::function<std::unique_ptr<MetadataStore>()> openStore;
    std::shared_ptr<TokenStore> tokens;
    ServerAddress serverURL;
    QString userAgent;
    std::optional<QString> clientHeader;
    QString deviceName;

    static ServiceSource shared();
};

// Everything a request needs, built once per signed-in account and shared by
// the requests that run at once: the mirror, the REST client and the engines.
class DriveServices {
public:
    // The identifiers of items with an active share link, reloaded from the
    // mirror at most every 2 seconds. `ids` and `at` only under `lock`.
    struct SharedCache {
        std::mutex lock;
        QSet<QString> ids;
        std::optional<Date> at; // absent: never read
    };

    // Fails with the provider error for an unauthenticated user when no
    // account is signed in or no session token is stored; with the store's or
    // the client's error when they cannot be made.
    explicit DriveServices(const ServiceSource &source);
    ~DriveServices();
    DriveServices(const DriveServices &) = delete;
    DriveServices &operator=(const DriveServices &) = delete;

    const QString &accountID() const { return m_accountID; }
    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }
    const std::shared_ptr<UploadEngine> &uploader() const { return m_uploader; }
    const std::shared_ptr<DownloadEngine> &downloader() const { return m_downloader; }
    const std::shared_ptr<ChangeDetector> &detector() const { return m_detector; }
    const std::shared_ptr<ConflictResolver> &conflicts() const { return m_conflicts; }
    SharedCache &sharedCache() const { return *m_sharedCache; }

    // The server identifier of the drive's root folder: the mirror's "root"
    // key, else asked from the server once and stored.
    QCoro::Task<QString> rootID(CancellationToken token) const;
    // The mirror's "root" key alone; absent while unknown or unreadable.
    std::optional<QString> knownRootID() const;
    // The caller holds sharedCache().lock.
    QSet<QString> sharedIDs() const;
    // The same, taking the lock itself.
    QSet<QString> lockedSharedIDs() const;
    // Marks the cache stale, so that the next read reloads it.
    void invalidateSharedIDs() const;
    // Adds `id` to the mirror's shared identifiers. The key is read from the
    // mirror (not from the cache) and written in one transaction, so that an
    // identifier the application added meanwhile is not lost.
    void addSharedID(const QString &id) const;
    // Brings the mirror up to the server's change feed; never fails. When it
    // brought changes, the change signal tells the application.
    QCoro::Task<void> pull(CancellationToken token) const;
    // The item as the server has it now, written into the mirror; an item the
    // server no longer has is removed from the mirror and fails as not found.
    // While the server is unreachable or busy, the mirror's row stands in.
    QCoro::Task<DriveItem> refresh(QString id, std::optional<ItemKind> kind, CancellationToken token) const;
    // The host's view of a mirror row; null while the root is unknown.
    std::shared_ptr<const FileProviderItem> makeItem(const DriveItem &item) const;
    // The same for many rows, in their order, with the root, the pins and
    // the shared identifiers read once for all of them; none while the root
    // is unknown.
    std::vector<std::shared_ptr<const FileProviderItem>> makeItems(const std::vector<DriveItem> &rows) const;

private:
    QString m_accountID;
    std::shared_ptr<MetadataStore> m_store;
    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<UploadEngine> m_uploader;
    std::shared_ptr<DownloadEngine> m_downloader;
    std::shared_ptr<ChangeDetector> m_detector;
    std::shared_ptr<ConflictResolver> m_conflicts;
    std::unique_ptr<SharedCache> m_sharedCache;
};

// True when the store holds a session token; an unreadable store holds none.
bool hasSessionToken(const TokenStore &tokens);

// Local junk that is never sent to the server (hidden files, office lock
// files, desktop and thumbnail databases, temporary and safe-save files).
bool isIgnoredLocalName(const QString &name);

} // namespace nubo
