#include "sync/ChangeDetector.h"

#include "core/api/APIClient.h"
#include "core/model/ChangePage.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "sync/OperationJournal.h"

#include <QHashFunctions>
#include <QSet>

#include <exception>
#include <optional>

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

// Reads the page's rows against the mirror and applies it, in one
// transaction: one read of the file's state for the whole page instead of
// one per row, and no other writer between the reads and the apply. `since`
// is the cursor the page was asked for from.
std::vector<DetectedChange> readAndApply(MetadataStore &store, const ChangePage &page, qint64 since) {
    bool endsListing = false;
    std::vector<DetectedChange> found = store.db()->transaction([&] {
        std::vector<DetectedChange> read = changesOf(store, page);
        // Marked before the apply, which then runs without the sorting
        // indexes.
        if (page.more && since == 0) store.setListing(true);
        store.apply(page);
        // What the page says of an item predates the operations made here
        // that have not reached the server yet.
        QSet<QString> written;
        for (const DriveItem &item : page.items)
            written.insert(item.id);
        OperationJournal::keepPendingChanges(store, written);
        endsListing = !page.more && store.isListing();
        if (!page.more && !endsListing) store.setListing(false);
        return read;
    });
    if (endsListing) {
        // The page that ends the feed ends the listing. Its indexes are built
        // first, one transaction each, so that the views reading the mirror
        // meanwhile wait at most for one; then the mark goes. A process that
        // ends in between finds the mark at its next pull, whose last page
        // clears it.
        store.buildSortIndexes();
        store.setListing(false);
    }
    return found;
}

// The next page, asked for while the current one is applied.
struct Prefetch {
    qint64 since = 0;
    CancellationToken token;
    QCoro::Task<ChangePage> page;
};

// Ends a page asked for ahead that is no longer wanted, and waits until its
// request is over, whatever its outcome.
QCoro::Task<void> abandon(std::optional<Prefetch> ahead) {
    if (!ahead) co_return;
    ahead->token.cancel();
    try {
        co_await std::move(ahead->page);
    } catch (...) {
        // Nobody wants that page any more.
    }
}

QCoro::Task<std::vector<DetectedChange>> pullPages(std::shared_ptr<APIClient> api,
                                                   std::shared_ptr<MetadataStore> store, int pageSize,
                                                   int maxPages, CancellationToken token) {
    std::vector<DetectedChange> result;
    // Before a page is applied, the next one is asked for from the cursor
    // that the page brings the mirror to, so that the server prepares it and
    // this thread takes it in while this one is applied. It is taken only
    // when the mirror stands there indeed at the next turn (another process
    // may have pulled meanwhile); otherwise it is dropped and the next page
    // asked for anew.
    std::optional<Prefetch> ahead;
    std::exception_ptr failure;
    try {
        for (int pages = 0; pages < maxPages;) {
            token.throwIfCancelled();
            const qint64 since = store->cursor();
            std::optional<ChangePage> fetched;
            if (ahead && ahead->since == since) {
                Prefetch taken = std::move(*ahead);
                ahead.reset();
                fetched = co_await std::move(taken.page);
            } else {
                co_await abandon(std::move(ahead));
                ahead.reset();
                fetched = co_await api->changes(since, pageSize, token);
            }
            const ChangePage &page = *fetched;
            if (page.head < since) {
                // The server's feed went backwards: start the mirror over from 0.
                store->db()->transaction([&] {
                    store->resetMirror();
                    ChangeDetector::setListing(*store, true);
                });
                ++pages;
                continue;
            }
            if (page.more && pages + 1 < maxPages) {
                const CancellationToken next = token.child();
                ahead.emplace(Prefetch{page.cursor, next, api->changes(page.cursor, pageSize, next)});
            }
            // The page asked for ahead travels while this one is applied.
            const bool more = page.more;
            std::vector<DetectedChange> found = readAndApply(*store, page, since);
            result.insert(result.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
            if (!more) break;
            ++pages;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await abandon(std::move(ahead));
    if (failure) std::rethrow_exception(failure);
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

bool ChangeDetector::isListing(const MetadataStore &store) {
    return store.isListing();
}

void ChangeDetector::setListing(MetadataStore &store, bool listing) {
    store.setListing(listing);
}

QCoro::Task<std::vector<DetectedChange>> ChangeDetector::pull(int pageSize, int maxPages,
                                                              CancellationToken token) const {
    return pullPages(m_api, m_store, pageSize, maxPages, std::move(token));
}

} // namespace nubo
