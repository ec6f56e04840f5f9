#include "sync/ChangeDetector.h"

#include "core/api/APIClient.h"
#include "core/model/ChangePage.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"

#include <QHashFunctions>

namespace nubo {

QString rawValue(ChangeKind kind) {
    return json::enumText(kind, changeKindNames);
}

std::optional<ChangeKind> changeKindFromRawValue(QStringView text) {
    return json::enumFromText(text, changeKindNames);
}

size_t qHash(ChangeKind kind, size_t seed) {
    return ::qHash(static_cast<int>(kind), seed);
}

namespace {

// Canonically equivalent texts are the same; absent differs from present.
bool sameOptionalText(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || NameRules::sameText(*a, *b);
}

// The changes one page brings, read against the mirror before it is applied.
std::vector<DetectedChange> changesOf(MetadataStore &store, const ChangePage &page) {
    std::vector<DetectedChange> found;
    for (const DriveItem &item : page.items) {
        const std::optional<DriveItem> old = store.item(item.id);
        if (old && old->rev >= item.rev) continue;
        found.push_back({item.id, item.name, item.isFolder(), ChangeDetector::classify(old, item)});
    }
    for (const ChangePage::Deleted &entry : page.deleted) {
        // The mirror's row names and types the item; the entry's type is not
        // trusted.
        if (const std::optional<DriveItem> old = store.item(entry.id))
            found.push_back({entry.id, old->name, old->isFolder(), ChangeKind::deleted});
    }
    return found;
}

QCoro::Task<std::vector<DetectedChange>> pullPages(std::shared_ptr<APIClient> api,
                                                   std::shared_ptr<MetadataStore> store, int pageSize,
                                                   int maxPages, CancellationToken token) {
    std::vector<DetectedChange> result;
    for (int pages = 0; pages < maxPages;) {
        token.throwIfCancelled();
        const qint64 since = store->cursor();
        const ChangePage page = co_await api->changes(since, pageSize, token);
        if (page.head < since) {
            // The server's feed went backwards: start the mirror over from 0.
            store->resetMirror();
            ++pages;
            continue;
        }
        std::vector<DetectedChange> found = changesOf(*store, page);
        store->apply(page);
        result.insert(result.end(), std::make_move_iterator(found.begin()),
                      std::make_move_iterator(found.end()));
        if (!page.more) break;
        ++pages;
    }
    co_return result;
}

QCoro::Task<bool> headDiffers(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store) {
    const SyncCursor cursor = co_await api->syncCursor();
    co_return cursor.head != store->cursor();
}

} // namespace

ChangeDetector::ChangeDetector(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store)
    : m_api(std::move(api))
    , m_store(std::move(store)) {}

ChangeKind ChangeDetector::classify(const std::optional<DriveItem> &old, const DriveItem &item) {
    if (!old) return ChangeKind::created;
    if (!old->isTrashed() && item.isTrashed()) return ChangeKind::trashed;
    if (old->isTrashed() && !item.isTrashed()) return ChangeKind::restored;
    if (!item.isFolder() &&
        (!sameOptionalText(old->versionID, item.versionID) || !NameRules::sameText(old->sha256, item.sha256)))
        return ChangeKind::contentChanged;
    if (!sameOptionalText(old->parentID, item.parentID)) return ChangeKind::moved;
    if (!NameRules::sameText(old->name, item.name)) return ChangeKind::renamed;
    return ChangeKind::metadata;
}

QCoro::Task<bool> ChangeDetector::hasRemoteChanges() const {
    return headDiffers(m_api, m_store);
}

QCoro::Task<std::vector<DetectedChange>> ChangeDetector::pull(int pageSize, int maxPages,
                                                              CancellationToken token) const {
    return pullPages(m_api, m_store, pageSize, maxPages, std::move(token));
}

} // namespace nubo
