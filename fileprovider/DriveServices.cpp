/*
 * Builds the mirror, the API client and the sync engines for one account, and turns mirror rows
 * into provider items. The constructor reads the account, opens the store, checks for a session
 * token and only then creates the client and the engines, which share that client and, apart from
 * the downloader, that store. Items can only be built once the root id is stored; rootID asks the
 * server for it and saves it when the mirror has none. When items are built, unreadable pins or
 * shared ids count as none instead of failing.
 */
#include "fileprovider/DriveServices.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/FileProviderItem.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/fileprovider/ChangeSignal.h"
#include "platform/fileprovider/ProviderTypes.h"
#include "sync/ChangeDetector.h"
#include "sync/ConflictResolver.h"
#include "sync/DownloadEngine.h"
#include "sync/UploadEngine.h"

#include <algorithm>
#include <limits>

namespace nubo {

namespace {

constexpr int pullPageSize = 1000;
constexpr double sharedCacheSeconds = 2.0;
const QString rootKey = QStringLiteral("root");
const QString sharedIDsKey = QStringLiteral("shared_ids");

fp::ProviderError notSignedIn() {
    return fp::ProviderError::provider(fp::errorCode::notAuthenticated);
}

// Skipping empty parts makes an empty text give an empty set, and turns "a,,b" into a and b.
QSet<QString> parseIDs(const QString &joined) {
    const QStringList pieces = joined.split(u',', Qt::SkipEmptyParts);
    return QSet<QString>(pieces.begin(), pieces.end());
}

} // namespace

// A token store that cannot be read counts as no session, so the constructor answers with
// notAuthenticated instead of the storage error.
bool hasSessionToken(const TokenStore &tokens) {
    try {
        return tokens.readToken().has_value();
    } catch (...) {
        return false;
    }
}

ServiceSource ServiceSource::shared() {
    ServiceSource source;
    // Account and store are callables, evaluated when services are constructed, while the
    // remaining values are fixed when the source is made.
    source.accountID = [] { return SharedConfig::accountID(); };
    source.openStore = [] { return SharedConfig::openStore(); };
    source.tokens = SharedConfig::tokenStore();
    source.serverURL = SharedConfig::defaultServerAddress();
    source.userAgent = SharedConfig::userAgent();
    source.clientHeader = SharedConfig::clientHeader();
    source.deviceName = SharedConfig::deviceName();
    return source;
}

DriveServices::DriveServices(const ServiceSource &source)
    : m_sharedCache(std::make_unique<SharedCache>()) {
    // The account is read before the mirror is opened: services whose
    // account no longer matches the shared one are rebuilt.
    m_accountID = source.accountID().value_or(QString());
    std::unique_ptr<MetadataStore> opened = source.openStore();
    // No store is reported the same way as no token: the host sees notAuthenticated.
    if (!opened) throw notSignedIn();
    m_store = std::move(opened);
    // The token only proves that a session exists; the client reads the store itself.
    if (!hasSessionToken(*source.tokens)) throw notSignedIn();
    m_api = std::make_shared<APIClient>(source.serverURL, source.tokens, source.userAgent, std::nullopt,
                                        source.clientHeader);
    m_uploader = std::make_shared<UploadEngine>(m_api, m_store, nullptr, source.deviceName);
    m_downloader = std::make_shared<DownloadEngine>(m_api, nullptr);
    m_detector = std::make_shared<ChangeDetector>(m_api, m_store);
    m_conflicts = std::make_shared<ConflictResolver>(m_api, m_store);
}

DriveServices::~DriveServices() = default;

std::optional<QString> DriveServices::knownRootID() const {
    try {
        return m_store->meta(rootKey);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<QString> DriveServices::rootID(CancellationToken token) const {
    // An unreadable key counts as none: the server is asked.
    if (const std::optional<QString> stored = knownRootID()) co_return *stored;
    const SyncCursor cursor = co_await m_api->syncCursor(token);
    // Saved so that later calls need no request and knownRootID can serve item building. A failure
    // to save propagates to the caller.
    m_store->setMeta(rootKey, cursor.rootId);
    co_return cursor.rootId;
}

// Takes no lock although it may replace the cached set and its time; lockedSharedIDs takes it
// around the call. An answer can be up to two seconds old: at exactly 2.0 seconds the cache is
// still used, and past that the key is read again.
QSet<QString> DriveServices::sharedIDs() const {
    SharedCache &cache = *m_sharedCache;
    const Date now = Clock::shared()->now();
    if (!cache.at || now.secondsSince(*cache.at) > sharedCacheSeconds) {
        QString joined;
        try {
            joined = m_store->meta(sharedIDsKey).value_or(QString());
        } catch (...) {
            // Unreadable counts as empty.
        }
        cache.ids = parseIDs(joined);
        // Set after a failed read too, so an unreadable key counts as empty until the cache
        // expires or is invalidated.
        cache.at = now;
    }
    return cache.ids;
}

QSet<QString> DriveServices::lockedSharedIDs() const {
    std::lock_guard lock(m_sharedCache->lock);
    return sharedIDs();
}

// Clearing the time alone is enough: the next sharedIDs call sees no time and replaces the old
// ids.
void DriveServices::invalidateSharedIDs() const {
    std::lock_guard lock(m_sharedCache->lock);
    m_sharedCache->at.reset();
}

void DriveServices::addSharedID(const QString &id) const {
    MetadataStore &store = *m_store;
    // Reading, adding and writing share one transaction, so the new list replaces the very one it
    // was built from. The cache is left alone; the caller invalidates it, as copyLink does.
    store.db()->transaction([&] {
        QSet<QString> ids = parseIDs(store.meta(sharedIDsKey).value_or(QString()));
        ids.insert(id);
        // A set has no fixed order, so sorting gives the same text for the same ids: adding "b" to
        // "a,c" stores "a,b,c", and adding "a" again changes nothing.
        QStringList sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        store.setMeta(sharedIDsKey, sorted.join(u','));
    });
}

// Whatever the detector throws is kept, logged and not passed on, so callers go on with the mirror
// as it stands.
QCoro::Task<void> DriveServices::pull(CancellationToken token) const {
    std::exception_ptr failure;
    bool found = false;
    try {
        found = !(co_await m_detector->pull(pullPageSize, std::numeric_limits<int>::max(), token)).empty();
    } catch (...) {
        failure = std::current_exception();
    }
    // The application shows the mirror too: what this pull brought into it,
    // which the application's own pull will no longer find, is told like any
    // other change the extension makes there.
    if (found) fp::changeSignal::post();
    if (failure) qCInfo(lcFileProvider, "pull skipped: %s", qUtf8Printable(DriveError::wrap(failure).code()));
}

// Fetches one item from the server and brings the mirror in line: a found item is stored, a
// missing one is removed and reported as not_found. When the server cannot be reached for a
// transient reason, the mirror's row is returned if there is one, so the result may be out of
// date.
QCoro::Task<DriveItem> DriveServices::refresh(QString id, std::optional<ItemKind> kind,
                                              CancellationToken token) const {
    std::exception_ptr failure;
    try {
        Selection selection;
        // An empty kind differs from both values, so an item of unknown kind is asked for as a
        // file and as a folder; a known kind fills one list only.
        if (kind != ItemKind::folder) selection.fileIds = {id};
        if (kind != ItemKind::file) selection.folderIds = {id};
        const ItemList answer = co_await m_api->items(selection, token);
        const std::vector<DriveItem> found = answer.all();
        if (!found.empty()) {
            m_store->upsert({found.front()});
            co_return found.front();
        }
        try {
            m_store->remove({id});
        } catch (...) {
            // The item is gone either way.
        }
        // Thrown inside the outer try, so it passes through the same conversion below as a failed
        // request or a failed upsert.
        throw DriveError::server(404, QStringLiteral("not_found"), QString());
    } catch (...) {
        failure = std::current_exception();
    }
    const DriveError converted = DriveError::wrap(failure);
    if (converted.isTransient()) {
        if (std::optional<DriveItem> row = m_store->item(id)) co_return *row;
    }
    // Reached for a lasting error, or for a transient one when the mirror has no such row.
    throw converted;
}

std::shared_ptr<const FileProviderItem> DriveServices::makeItem(const DriveItem &item) const {
    const std::optional<QString> root = knownRootID();
    // Without the root id no item can be built, so callers may get null here and an empty list
    // from makeItems.
    if (!root) return nullptr;
    bool pinned = false;
    try {
        pinned = m_store->isPinned(item.id);
    } catch (...) {
        // Counts as not pinned.
    }
    const bool hasLink = lockedSharedIDs().contains(item.id);
    return std::make_shared<FileProviderItem>(item, *root, pinned, hasLink);
}

std::vector<std::shared_ptr<const FileProviderItem>> DriveServices::makeItems(const std::vector<DriveItem> &rows) const {
    std::vector<std::shared_ptr<const FileProviderItem>> items;
    const std::optional<QString> root = knownRootID();
    if (!root || rows.empty()) return items;
    QSet<QString> pinned;
    try {
        // Pins and shared ids are looked up once for the whole batch, not once per row as repeated
        // makeItem calls would do.
        pinned = m_store->pinnedAmong(rows);
    } catch (...) {
        // Counts as none pinned.
    }
    const QSet<QString> shared = lockedSharedIDs();
    items.reserve(rows.size());
    for (const DriveItem &row : rows)
        items.push_back(std::make_shared<FileProviderItem>(row, *root, pinned.contains(row.id), shared.contains(row.id)));
    return items;
}

// Names that stay on this device: hidden files, Office lock files and system or temporary files.
// Most comparisons use the lowercased name, so "Thumbs.db" and "DRAFT.TMP" are both caught; ".sb-"
// counts anywhere in the name, as in "a.docx.sb-12".
bool isIgnoredLocalName(const QString &name) {
    if (name.startsWith(u'.') || name.startsWith(QStringLiteral("~$"))) return true;
    const QString lower = name.toLower();
    return lower == QStringLiteral("icon\r") || lower == QStringLiteral("thumbs.db") ||
           lower == QStringLiteral("desktop.ini") || lower.endsWith(QStringLiteral(".tmp")) ||
           lower.endsWith(QStringLiteral(".sb-")) || name.contains(QStringLiteral(".sb-"));
}

} // namespace nubo
