#include "sync/ChangeDetector.h"

#include "core/api/APIClient.h"
#include "core/model/ChangePage.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "sync/OperationJournal.h"

#include <QHashFunctions>
#include <QSet>

#include <exception>
#include <future>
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

// What became of a page.
struct Applied {
    std::vector<DetectedChange> found;
    // False when the mirror no longer stood where the page was asked from
    // (another process pulled meanwhile): the page was left alone.
    bool taken = true;
    // The feed went backwards: the mirror started over from 0.
    bool reset = false;
    bool more = false; // the page's own
};

// Reads the page's rows against the mirror and applies it, in one
// transaction: one read of the file's state for the whole page instead of
// one per row, and no other writer between the reads and the apply. `since`
// is the cursor the page was asked for from.
Applied readAndApply(MetadataStore &store, const ChangePage &page, qint64 since) {
    Applied applied;
    applied.more = page.more;
    bool endsListing = false;
    store.db()->transaction([&] {
        if (store.cursor() != since) {
            applied.taken = false;
            return;
        }
        if (page.head < since) {
            // The server's feed went backwards: start the mirror over from 0.
            store.resetMirror();
            ChangeDetector::setListing(store, true);
            applied.reset = true;
            return;
        }
        applied.found = changesOf(store, page);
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
    return applied;
}

// The next page's request, sent before the page before it is decoded.
struct Prefetch {
    qint64 since = 0;
    CancellationToken token;
    QCoro::Task<QByteArray> body;
};

// Ends a page asked for ahead that is no longer wanted, and waits until its
// request is over, whatever its outcome.
QCoro::Task<void> abandon(std::optional<Prefetch> ahead) {
    if (!ahead) co_return;
    ahead->token.cancel();
    try {
        co_await std::move(ahead->body);
    } catch (...) {
        // Nobody wants that page any more.
    }
}

// Joins the page being applied, if any: its changes go to `into`.
Applied join(std::future<Applied> &applying, std::vector<DetectedChange> &into) {
    Applied applied = applying.get();
    into.insert(into.end(), std::make_move_iterator(applied.found.begin()),
                std::make_move_iterator(applied.found.end()));
    applied.found.clear();
    return applied;
}

// A page goes through three hands at once. This thread takes its body in,
// reads from it where the feed stands (peekPageHead) and asks for the next
// page right away; a thread of the page's own decodes it while the page
// before is applied, and another applies it once that one is done, in one
// transaction that first checks that the mirror still stands where the page
// was asked from. The pull waits for those threads only by joining them,
// never suspended: a pull suspended on other threads' work when its process
// ends would never resume nor free what it holds (std::async's futures join
// in their destructors too, on every way out). When a page was not taken or
// started the mirror over, the pages asked for after it are dropped and the
// pull goes on from the mirror's cursor.
QCoro::Task<std::vector<DetectedChange>> pullPages(std::shared_ptr<APIClient> api,
                                                   std::shared_ptr<MetadataStore> store, int pageSize,
                                                   int maxPages, CancellationToken token) {
    std::vector<DetectedChange> result;
    std::optional<Prefetch> ahead;
    std::future<Applied> applying; // the page before, when it is under way
    std::exception_ptr failure;
    try {
        for (int pages = 0; pages < maxPages;) {
            token.throwIfCancelled();
            qint64 since = 0;
            QByteArray body;
            if (ahead) {
                Prefetch taken = std::move(*ahead);
                ahead.reset();
                since = taken.since;
                body = co_await std::move(taken.body);
            } else {
                since = store->cursor();
                body = co_await api->changesBody(since, pageSize, token);
            }
            ++pages;
            const std::optional<PageHead> peeked = peekPageHead(body);
            if (peeked && peeked->more && peeked->head >= since && pages < maxPages) {
                const CancellationToken next = token.child();
                ahead.emplace(
                    Prefetch{peeked->cursor, next, api->changesBody(peeked->cursor, pageSize, next)});
            }
            std::future<ChangePage> decoding = std::async(
                std::launch::async, [body = std::move(body)] { return APIClient::decode<ChangePage>(body); });
            bool broken = false;
            if (applying.valid()) {
                const Applied before = join(applying, result);
                broken = !before.taken || before.reset;
            }
            applying =
                std::async(std::launch::async, [store, decoding = std::move(decoding), since]() mutable {
                    return readAndApply(*store, decoding.get(), since);
                });
            if (!ahead || broken) {
                co_await abandon(std::move(ahead));
                ahead.reset();
                const Applied last = join(applying, result);
                if (last.taken && !last.reset && !last.more) break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A page under way ends first; its own failure says more than a later one.
    if (applying.valid()) {
        try {
            join(applying, result);
        } catch (...) {
            failure = std::current_exception();
        }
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
