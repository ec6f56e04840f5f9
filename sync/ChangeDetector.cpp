#include "sync/ChangeDetector.h"

#include "core/api/APIClient.h"
#include "core/model/ChangePage.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Memory.h"
#include "sync/OperationJournal.h"

#include <QHashFunctions>
#include <QSet>
#include <QThreadPool>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
    PulledChanges found;
    // False when the mirror no longer stood where the page was asked from
    // (another process pulled meanwhile): the page was left alone.
    bool taken = true;
    // The feed went backwards: the mirror started over from 0.
    bool reset = false;
    bool more = false; // the page's own
    // The page ended the listing from the beginning: once its transaction
    // is committed, the indexes the listing left out are built.
    bool endsListing = false;
};

// Reads the page's rows against the mirror and applies it, in one
// transaction (or inside the caller's): one read of the file's state for the
// whole page instead of one per row, and no other writer between the reads
// and the apply. `since` is the cursor the page was asked for from.
Applied readAndApply(MetadataStore &store, const ChangePage &page, qint64 since) {
    Applied applied;
    applied.more = page.more;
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
        // A listing's page is counted, not read against the mirror.
        if (since == 0 || store.isListing())
            applied.found.listed = qint64(page.items.size() + page.deleted.size());
        else
            applied.found.changes = changesOf(store, page);
        // Marked before the apply, which then runs without the indexes a
        // listing leaves out.
        if (page.more && since == 0) store.setListing(true);
        store.apply(page);
        // What the page says of an item predates the operations made here
        // that have not reached the server yet.
        QSet<QString> written;
        for (const DriveItem &item : page.items)
            written.insert(item.id);
        OperationJournal::keepPendingChanges(store, written);
        applied.endsListing = !page.more && store.isListing();
        if (!page.more && !applied.endsListing) store.setListing(false);
    });
    return applied;
}

// Ends the listing that the page whose transaction was just committed
// ended. Its indexes are built first, one transaction each, so that the
// views reading the mirror meanwhile wait at most for one; then the mark
// goes. A process that ends in between finds the mark at its next pull,
// whose last page clears it.
void endListing(MetadataStore &store) {
    store.buildSortIndexes();
    store.setListing(false);
}

// What the start of a page's body told while it arrived, and who wants to know.
struct EarlyStart {
    PageStartReader reader;
    std::optional<PageStartReader::Start> seen;
    std::function<void(PageStartReader::Start)> onSeen;
};

// A page's request, and its body as it arrives.
struct Prefetch {
    qint64 since = 0;
    CancellationToken token;
    std::shared_ptr<EarlyStart> early;
    QCoro::Task<QByteArray> body;
};

Prefetch askForPage(const std::shared_ptr<APIClient> &api, qint64 since, int pageSize,
                    CancellationToken token) {
    auto early = std::make_shared<EarlyStart>();
    const auto arrived = [early](QByteArrayView soFar) {
        if (soFar.isEmpty()) early->reader = {};
        if (early->seen) return;
        early->seen = early->reader.read(soFar);
        if (early->seen && early->onSeen) early->onSeen(*early->seen);
    };
    return Prefetch{since, token, early, api->changesBody(since, pageSize, token, arrived)};
}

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

// Pages decoded and waiting for their apply, at most: what a pull holds in
// memory beyond the page being applied.
constexpr size_t pagesWaiting = 7;
// How long one write transaction may go on taking the pages already decoded
// after its first one. Every commit writes to the log each page of the
// mirror that its rows dirtied, and the rows of consecutive pages share
// most of them (the id index's newest leaves); meanwhile other writers of
// the mirror (the file-manager daemon, this process's own) wait.
constexpr double groupSeconds = 0.1;

// The pages under way, oldest first, applied in order on a thread of the
// chain's own while the ones after them are fetched and decoded. One thread
// for all the pages, rather than one each, keeps the mirror's hot pages in
// the caches of one core. A page that finds the pages after it already
// decoded takes them into its transaction, up to `groupSeconds`; each page
// still moves the mirror's cursor with its rows, inside a savepoint of its
// own, so that whatever is committed resumes where it stands and a page that
// fails leaves the pages before it applied.
class ApplyChain {
public:
    explicit ApplyChain(std::shared_ptr<MetadataStore> store)
        : m_store(std::move(store)) {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ApplyChain(const ApplyChain &) = delete;
    ApplyChain &operator=(const ApplyChain &) = delete;
    // Every way out joins what is still under way.
    ~ApplyChain() { joinAll(); }

    size_t size() const { return m_pages.size(); }
    // Applies the page being decoded, asked for from `since`, after the pages
    // before it.
    void push(std::future<ChangePage> decoding, qint64 since) {
        auto queued = std::make_shared<Queued>();
        queued->decoding = std::move(decoding);
        queued->since = since;
        m_pages.push_back(queued->applied.get_future().share());
        {
            const std::lock_guard lock(m_queueMutex);
            m_queue.push_back(std::move(queued));
        }
        // One run per page; a run finds nothing left when the one before
        // took its page into its transaction.
        m_pool.start([this] { applyGroup(); });
    }
    // Joins the oldest page under way.
    void joinOldest() {
        const std::shared_future<Applied> page = std::move(m_pages.front());
        m_pages.pop_front();
        try {
            const Applied &applied = page.get();
            m_found.changes.insert(m_found.changes.end(), applied.found.changes.begin(),
                                   applied.found.changes.end());
            m_found.listed += applied.found.listed;
            m_reachedEnd = applied.taken && !applied.reset && !applied.more;
            if (!applied.taken || applied.reset) m_broken = true;
        } catch (...) {
            // The pages after it find the mirror where it was and leave it alone.
            if (!m_failure) m_failure = std::current_exception();
            m_reachedEnd = false;
            m_broken = true;
        }
    }
    // Joins the oldest pages that are done, without waiting.
    void joinDone() {
        while (!m_pages.empty() &&
               m_pages.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            joinOldest();
    }
    void joinAll() {
        while (!m_pages.empty())
            joinOldest();
    }

    // Whether a page joined since the last restart() was not taken, started
    // the mirror over or failed: the pages asked for after it are not wanted.
    bool broken() const { return m_broken; }
    void restart() { m_broken = false; }
    // Whether the last page joined ended the feed where the mirror stands.
    bool reachedEnd() const { return m_reachedEnd; }
    // The failure of the earliest page that failed.
    const std::exception_ptr &failure() const { return m_failure; }
    PulledChanges takeFound() { return std::move(m_found); }

private:
    struct Queued {
        std::future<ChangePage> decoding;
        qint64 since = 0;
        std::promise<Applied> applied;
    };

    // The oldest page not yet taken; after the first page of a transaction
    // only one already decoded.
    std::shared_ptr<Queued> takeNext(bool decodedOnly) {
        const std::lock_guard lock(m_queueMutex);
        if (m_queue.empty()) return nullptr;
        if (decodedOnly &&
            m_queue.front()->decoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return nullptr;
        std::shared_ptr<Queued> next = std::move(m_queue.front());
        m_queue.pop_front();
        return next;
    }

    // Applies the page inside a savepoint of the caller's transaction, which
    // its failure rolls back to. `transactionLost` tells that the failure
    // rolled the whole transaction back (SQLite does for some errors).
    Applied applyInSavepoint(SQLiteDB &db, const ChangePage &page, qint64 since, bool &transactionLost) {
        db.exec("SAVEPOINT page");
        try {
            Applied applied = readAndApply(*m_store, page, since);
            db.exec("RELEASE page");
            return applied;
        } catch (...) {
            try {
                db.exec("ROLLBACK TO page; RELEASE page");
            } catch (...) {
                transactionLost = true;
            }
            throw;
        }
    }

    // On the chain's thread: applies the oldest page waiting and the decoded
    // ones after it in one transaction, then hands each its outcome.
    void applyGroup() {
        std::shared_ptr<Queued> first = takeNext(false);
        if (!first) return;
        // Decoded before the transaction begins, which no wait holds open.
        std::optional<ChangePage> firstPage;
        try {
            firstPage.emplace(first->decoding.get());
        } catch (...) {
            first->applied.set_exception(std::current_exception());
            return;
        }
        SQLiteDB &db = *m_store->db();
        const std::shared_ptr<Clock> clock = Clock::shared();
        std::vector<std::pair<std::shared_ptr<Queued>, Applied>> done;
        std::shared_ptr<Queued> failed;
        std::exception_ptr failure;
        try {
            db.transaction([&] {
                const double began = clock->monotonic();
                std::shared_ptr<Queued> next = std::move(first);
                std::optional<ChangePage> page = std::move(firstPage);
                for (;;) {
                    bool transactionLost = false;
                    try {
                        if (!page) page.emplace(next->decoding.get());
                        done.emplace_back(next, applyInSavepoint(db, *page, next->since, transactionLost));
                    } catch (...) {
                        failed = next;
                        failure = std::current_exception();
                        // The pages before it are committed, unless the
                        // failure ended the transaction itself.
                        if (transactionLost) throw;
                        return;
                    }
                    const Applied &applied = done.back().second;
                    if (!applied.taken || applied.reset || !applied.more) return;
                    if (clock->monotonic() - began >= groupSeconds) return;
                    next = takeNext(true);
                    if (!next) return;
                    page.reset();
                }
            });
        } catch (...) {
            // Nothing of the group was committed.
            for (auto &entry : done)
                entry.first->applied.set_exception(std::current_exception());
            if (failed) failed->applied.set_exception(failure);
            return;
        }
        for (auto &[queued, applied] : done) {
            if (applied.endsListing) {
                try {
                    endListing(*m_store);
                } catch (...) {
                    queued->applied.set_exception(std::current_exception());
                    continue;
                }
            }
            queued->applied.set_value(std::move(applied));
        }
        if (failed) failed->applied.set_exception(failure);
    }

    std::shared_ptr<MetadataStore> m_store;
    std::mutex m_queueMutex;
    std::deque<std::shared_ptr<Queued>> m_queue; // pushed, not yet taken by a transaction
    std::deque<std::shared_future<Applied>> m_pages;
    PulledChanges m_found;
    std::exception_ptr m_failure;
    bool m_broken = false;
    bool m_reachedEnd = false;
    // One thread, kept for the whole pull; its end waits for the page under way.
    QThreadPool m_pool;
};

// A page goes through three hands. This thread takes its body in as it
// arrives and asks for the next page as soon as the body's start says where
// the page ends and that the feed goes on past it; the whole body's top
// level (peekPageHead) then confirms that request or drops it, and asks for
// the next page itself when the start did not tell. One page at most is
// asked for ahead of the one arriving. A thread of the page's own decodes it, and the chain's thread
// applies it after the page before, in one transaction that first checks
// that the mirror still stands where the page was asked from. Decoding thus runs
// ahead of the apply by up to `pagesWaiting` pages. The pull waits for those
// threads only by joining them, never suspended: a pull suspended on other
// threads' work when its process ends would never resume nor free what it
// holds. When a page was not taken or started the mirror over, the pages
// asked for after it are dropped and the pull goes on from the mirror's
// cursor.
QCoro::Task<PulledChanges> pullPages(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store,
                                     int pageSize, int maxPages, CancellationToken token) {
    // Past the listing, each change moves a row's entries in several indexes
    // at places spread over the whole mirror. Made before the chain, the
    // burst ends after the chain has joined its thread.
    std::optional<SQLiteDB::WriteBurst> burst;
    if (store->cursor() != 0 && !store->isListing()) burst.emplace(*store->db());
    ApplyChain chain(store);
    // The page asked for ahead: at most one beyond the page arriving. Shared
    // with the page arriving, whose start asks for it.
    const auto ahead = std::make_shared<std::optional<Prefetch>>();
    std::exception_ptr failure;
    try {
        for (int pages = 0; pages < maxPages;) {
            token.throwIfCancelled();
            Prefetch current =
                *ahead ? std::move(**ahead) : askForPage(api, store->cursor(), pageSize, token.child());
            ahead->reset();
            const qint64 since = current.since;
            ++pages;
            if (pages < maxPages) {
                // The page after it is asked for as soon as its start says
                // where it ends and that the feed goes on past it; its end
                // confirms that request or drops it.
                current.early->onSeen = [ahead, api, since, pageSize, token](PageStartReader::Start start) {
                    if (*ahead || start.head < since || start.cursor >= start.head) return;
                    ahead->emplace(askForPage(api, start.cursor, pageSize, token.child()));
                };
                if (current.early->seen) current.early->onSeen(*current.early->seen);
            }
            const std::shared_ptr<EarlyStart> early = current.early;
            QByteArray body;
            try {
                body = co_await std::move(current.body);
            } catch (...) {
                early->onSeen = nullptr;
                throw;
            }
            early->onSeen = nullptr;
            const std::optional<PageHead> peeked = peekPageHead(body);
            const bool goesOn = peeked && peeked->more && peeked->head >= since && pages < maxPages;
            if (*ahead && (!goesOn || (**ahead).since != peeked->cursor)) {
                co_await abandon(std::move(*ahead));
                ahead->reset();
            }
            if (goesOn && !*ahead) ahead->emplace(askForPage(api, peeked->cursor, pageSize, token.child()));
            chain.push(std::async(std::launch::async,
                                  [body = std::move(body)] { return APIClient::decode<ChangePage>(body); }),
                       since);
            chain.joinDone();
            while (chain.size() > pagesWaiting + 1)
                chain.joinOldest();
            if (!*ahead || chain.broken()) {
                co_await abandon(std::move(*ahead));
                ahead->reset();
                chain.joinAll();
                if (chain.failure() || chain.reachedEnd()) break;
                chain.restart();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    chain.joinAll();
    co_await abandon(std::move(*ahead));
    ahead->reset();
    PulledChanges found = chain.takeFound();
    // The listing's pages went through the heaps of the threads that
    // decoded and applied them, which keep what was freed.
    if (found.listed > 0) memory::releaseFreedMemory();
    // A page's own failure says more than a later one.
    if (chain.failure()) std::rethrow_exception(chain.failure());
    if (failure) std::rethrow_exception(failure);
    co_return found;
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

QCoro::Task<PulledChanges> ChangeDetector::pull(int pageSize, int maxPages, CancellationToken token) const {
    return pullPages(m_api, m_store, pageSize, maxPages, std::move(token));
}

} // namespace nubo
