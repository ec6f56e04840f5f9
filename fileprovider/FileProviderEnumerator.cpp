#include "fileprovider/FileProviderEnumerator.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/ErrorMapping.h"
#include "fileprovider/FileProviderExtension.h"
#include "fileprovider/FileProviderItem.h"
#include "platform/Background.h"
#include "sync/OperationJournal.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <utility>

namespace nubo {

namespace {

using Scope = FileProviderEnumerator::Scope;
using ObserverPtr = std::shared_ptr<fp::EnumerationObserver>;
using ChangeObserverPtr = std::shared_ptr<fp::ChangeObserver>;

const QString generationKey = QStringLiteral("generation");

// A decimal integer with an optional "+" (or "-" when allowed) and nothing
// else, not even blanks.
std::optional<qint64> parseDecimal(QStringView text, bool allowMinus) {
    const bool negative = allowMinus && text.startsWith(u'-');
    const QStringView digits = (negative || text.startsWith(u'+')) ? text.mid(1) : text;
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return negative ? -value : value;
}

QString metaOrEmpty(const MetadataStore &store, const QString &key) {
    try {
        return store.meta(key).value_or(QString());
    } catch (...) {
        return QString();
    }
}

// The folder's text with the root placeholder replaced once the root is known.
QString resolvedFolder(const DriveServices &services, const QString &folder) {
    if (folder != FileProviderEnumerator::rootPlaceholder) return folder;
    const QString root = services.knownRootID().value_or(QString());
    return root.isEmpty() ? folder : root;
}

using Listed = FileProviderEnumerator::Listed;
using Stream = FileProviderEnumerator::Stream;
using Part = FolderListingReader::Part;

constexpr size_t pageRows = size_t(FileProviderEnumerator::pageSize);

} // namespace

// A folder's listing as it arrives, compared with the mirror's children page
// by page. While each child is the mirror's row at a place of the mirror's
// order (the same identifier at the listed revision, not 0, in the folder,
// not in the trash, each place once), it goes to that place, and a full page
// is known to be the mirror's before the listing ends: writing the listing
// would change none of its rows. A child that is not, or a listing read
// without the mirror's order, ends the comparison: the rows are then gathered
// and written at the end, as a listing read whole is. The last page (not a
// full one, or the empty one after the last full one) waits for the end.
struct FileProviderEnumerator::Stream {
    QString folder;
    bool ordered = false; // the mirror's order was read, or could not be
    std::optional<MetadataStore::ChildRevisions> order;
    QHash<QString, qsizetype> place;
    std::vector<std::vector<DriveItem>> pages; // the rows at their places
    std::vector<size_t> filled;                // rows placed, per page
    std::vector<bool> taken;                   // per place
    size_t placed = 0;
    size_t handedPages = 0; // full pages handed out before the end
    bool differs = false;
    std::vector<std::pair<Part, DriveItem>> early; // come before the order
    std::vector<DriveItem> folders, files;         // gathered once it differs
    std::exception_ptr failure;
    FolderListing head; // the folder and its breadcrumbs, at the end
    // Once the listing has ended and was written: the folder whose mirror
    // rows the pages after read, or the rows they take, or their error.
    bool settled = false;
    QString readFolder;
    std::optional<Listed> rest;
    std::exception_ptr error;
    std::vector<Completion<void>> wakes;

    size_t pageLength(size_t index) const {
        return std::min(pageRows, size_t(order->ids.size()) - index * pageRows);
    }
    // The page at `index` may be handed out now.
    bool full(size_t index) const {
        return !differs && order && index == handedPages && index < pages.size() &&
               pageLength(index) == pageRows && filled[index] == pageRows;
    }
    void signal() {
        for (const Completion<void> &wake : std::exchange(wakes, {}))
            wake.resolve();
    }

    void setOrder(std::optional<MetadataStore::ChildRevisions> read) {
        ordered = true;
        order = std::move(read);
        if (!order) {
            differs = true;
        } else {
            const size_t count = size_t(order->ids.size());
            place.reserve(order->ids.size());
            for (qsizetype i = 0; i < order->ids.size(); ++i)
                place.insert(order->ids[i], i);
            pages.resize((count + pageRows - 1) / pageRows);
            for (size_t index = 0; index < pages.size(); ++index)
                pages[index].resize(pageLength(index));
            filled.assign(pages.size(), 0);
            taken.assign(count, false);
        }
        for (auto &[part, item] : std::exchange(early, {}))
            child(part, std::move(item));
        signal();
    }

    void child(Part part, DriveItem item) {
        if (!ordered) {
            early.emplace_back(part, std::move(item));
            return;
        }
        if (!differs) {
            const auto found = place.constFind(item.id);
            if (found != place.cend() && item.rev != 0 && order->revs[size_t(found.value())] == item.rev &&
                item.parentID == folder && !item.trashedAt && !taken[size_t(found.value())]) {
                const size_t at = size_t(found.value());
                taken[at] = true;
                const size_t index = at / pageRows;
                pages[index][at % pageRows] = std::move(item);
                ++placed;
                if (++filled[index] == pageLength(index)) signal();
                return;
            }
            differ();
        }
        (part == Part::files ? files : folders).push_back(std::move(item));
    }

    // The rows placed and not handed out join the gathered ones.
    void differ() {
        differs = true;
        for (size_t index = handedPages; index < pages.size(); ++index) {
            for (size_t i = 0; i < pages[index].size(); ++i) {
                DriveItem &row = pages[index][i];
                if (taken[index * pageRows + i]) (row.isFolder() ? folders : files).push_back(std::move(row));
            }
        }
        pages = {};
        filled = {};
    }

    // The folder's rows in the mirror, page by page after the pages handed
    // out, without those of them still at the revision handed out.
    Listed remainder(const MetadataStore &store) const {
        QHash<QString, std::optional<qint64>> handed;
        for (size_t i = 0; i < handedPages * pageRows; ++i)
            handed.insert(order->ids[qsizetype(i)], order->revs[i]);
        Listed left{folder, store.seq(), std::vector<std::vector<DriveItem>>(handedPages),
                    qint64(handedPages * pageRows), nullptr};
        for (DriveItem &row : store.children(folder, -1, 0)) {
            const auto found = handed.constFind(row.id);
            if (found != handed.cend() && found.value() == row.rev) continue;
            if (left.pages.size() == handedPages || left.pages.back().size() == pageRows)
                left.pages.emplace_back();
            left.pages.back().push_back(std::move(row));
        }
        return left;
    }

    // At the end: writes what the listing changes, and says what the pages
    // after read.
    void settle(DriveServices &services) {
        settled = true;
        try {
            if (failure) std::rethrow_exception(failure);
            MetadataStore &store = *services.store();
            if (!differs && order && placed == size_t(order->ids.size()) && head.folder.id == folder &&
                store.seq() == order->seq) {
                // Only the folder's own row may be newer.
                const std::vector<DriveItem> newer = store.newerThanStored({head.folder});
                if (!newer.empty()) store.upsert(newer);
                rest = Listed{folder, store.seq(), std::move(pages), qint64(handedPages * pageRows), nullptr};
                readFolder = folder;
                return;
            }
            if (!differs) differ();
            // The folder, then its children as FolderListing::children() gives them.
            std::vector<DriveItem> rows;
            rows.reserve(1 + folders.size() + files.size());
            rows.push_back(head.folder);
            std::move(folders.begin(), folders.end(), std::back_inserter(rows));
            std::move(files.begin(), files.end(), std::back_inserter(rows));
            folders = {};
            files = {};
            // Rows the mirror holds already are left out first: listing a folder
            // again writes nothing, and takes no write lock.
            store.upsert(store.newerThanStored(std::move(rows)));
            readFolder = head.folder.id;
            if (handedPages > 0) {
                rest = remainder(store);
                readFolder = folder;
            }
            return;
        } catch (...) {
            failure = std::current_exception();
        }
        // A listing that fails leaves the mirror's rows of a folder it holds.
        const DriveError converted = DriveError::wrap(failure);
        bool known = false;
        if (converted.isTransient()) {
            try {
                known = services.store()->item(folder).has_value();
            } catch (...) {
                // An unreadable row counts as none.
            }
        }
        if (!known) {
            error = std::make_exception_ptr(converted);
            return;
        }
        readFolder = folder;
        try {
            if (handedPages > 0) rest = remainder(*services.store());
        } catch (...) {
            error = std::current_exception();
        }
    }
};

namespace {

// Lists the folder on the server as the listing arrives, comparing it with
// the mirror's order of the folder's children, read meanwhile on another
// thread; at the end, writes it into the mirror. Keeps `stream` until then.
QCoro::Task<void> streamListing(std::shared_ptr<DriveServices> services, std::shared_ptr<Stream> stream) {
    std::optional<Completion<MetadataStore::ChildRevisions>> stored;
    if (stream->folder != FileProviderEnumerator::rootPlaceholder) {
        const std::shared_ptr<MetadataStore> store = services->store();
        stored = startInBackground<MetadataStore::ChildRevisions>(
            [store, folder = stream->folder] { return store->childRevisions(folder); });
    }
    std::optional<QCoro::Task<FolderListing>> asked;
    try {
        asked.emplace(services->api()->streamFolder(
            stream->folder, [stream](Part part, DriveItem item) { stream->child(part, std::move(item)); }));
    } catch (...) {
        stream->failure = std::current_exception();
    }
    std::optional<MetadataStore::ChildRevisions> order;
    if (stored) {
        try {
            order = co_await *stored;
        } catch (...) {
            // Unreadable: the listing is written as usual.
        }
    }
    stream->setOrder(std::move(order));
    if (asked) {
        try {
            stream->head = co_await std::move(*asked);
        } catch (...) {
            stream->failure = std::current_exception();
        }
    }
    stream->settle(*services);
    stream->signal();
}

// The page at `offset` from the rows the listing left, while pages are read
// in turn and the mirror has not changed since; absent otherwise, and then
// the rows are dropped.
std::optional<std::vector<DriveItem>> takeListed(const MetadataStore &store, Listed &listed,
                                                 const QString &folder, qint64 offset, qint64 limit) {
    if (listed.seq < 0) return std::nullopt;
    if (listed.folderID != folder || offset != listed.handed || limit != FileProviderEnumerator::pageSize ||
        offset % limit != 0 || store.seq() != listed.seq) {
        listed = {};
        return std::nullopt;
    }
    const size_t index = size_t(offset / limit);
    std::vector<DriveItem> page;
    if (index < listed.pages.size()) page = std::exchange(listed.pages[index], {});
    listed.handed = offset + qint64(page.size());
    return page;
}

QCoro::Task<void> listPage(std::shared_ptr<DriveServices> services, Scope scope, qint64 offset,
                           std::shared_ptr<MetadataStore::ChildrenCursor> cursor,
                           std::shared_ptr<Listed> listed, ObserverPtr observer) {
    const int limit = FileProviderEnumerator::pageSize;
    const CancellationToken never = CancellationToken::none();
    std::vector<DriveItem> rows;
    try {
        const MetadataStore &store = *services->store();
        switch (scope.kind) {
        case Scope::Kind::folder: {
            QString folder = resolvedFolder(*services, scope.folder);
            if (offset == 0) {
                *listed = {};
                listed->stream = std::make_shared<Stream>();
                listed->stream->folder = folder;
                streamListing(services, listed->stream);
            }
            if (const std::shared_ptr<Stream> stream = listed->stream) {
                const size_t index = size_t(offset / limit);
                const bool inTurn = offset % limit == 0 && size_t(offset) == stream->handedPages * pageRows;
                while (!stream->settled && !(inTurn && stream->full(index))) {
                    Completion<void> wake;
                    stream->wakes.push_back(wake);
                    co_await wake;
                }
                if (!stream->settled) {
                    rows = std::exchange(stream->pages[index], {});
                    ++stream->handedPages;
                    break;
                }
                listed->stream.reset();
                if (stream->error) std::rethrow_exception(stream->error);
                if (offset == 0) folder = stream->readFolder;
                *listed = stream->rest ? std::move(*stream->rest) : Listed{};
            }
            if (std::optional<std::vector<DriveItem>> taken =
                    takeListed(store, *listed, folder, offset, limit))
                rows = std::move(*taken);
            else
                rows = store.children(folder, limit, offset, *cursor);
            break;
        }
        case Scope::Kind::workingSet:
            if (offset == 0) co_await services->pull(never);
            rows = store.allItems(limit, offset);
            break;
        case Scope::Kind::trash: {
            if (offset == 0) co_await services->pull(never);
            const std::vector<DriveItem> roots = store.trashRoots();
            for (size_t i = size_t(offset); i < roots.size() && rows.size() < size_t(limit); ++i)
                rows.push_back(roots[i]);
            break;
        }
        }
    } catch (...) {
        observer->finishEnumeratingWithError(fileProviderError(std::current_exception()));
        co_return;
    }
    observer->didEnumerate(FileProviderEnumerator::makeItems(*services, rows));
    if (rows.size() == size_t(limit))
        observer->finishEnumerating(QByteArray::number(offset + limit));
    else
        observer->finishEnumerating(std::nullopt);
}

bool inScope(const Scope &scope, const QString &folder, const DriveItem &item) {
    switch (scope.kind) {
    case Scope::Kind::folder:
        return item.parentID == folder;
    case Scope::Kind::trash:
        return item.trashRoot;
    case Scope::Kind::workingSet:
        return true;
    }
    return false;
}

QCoro::Task<void> listChanges(std::shared_ptr<DriveServices> services,
                              std::shared_ptr<FileProviderEnumerator> self, std::optional<qint64> since,
                              ChangeObserverPtr observer) {
    if (!since) {
        observer->finishEnumeratingWithError(fp::ProviderError::provider(fp::errorCode::syncAnchorExpired));
        co_return;
    }
    const CancellationToken never = CancellationToken::none();
    co_await services->pull(never);
    MetadataStore::LocalChanges changes;
    try {
        changes = services->store()->changes(*since, FileProviderEnumerator::pageSize);
    } catch (...) {
        observer->finishEnumeratingWithError(fileProviderError(std::current_exception()));
        co_return;
    }
    const Scope &scope = self->scope();
    const QString folder =
        scope.kind == Scope::Kind::folder ? resolvedFolder(*services, scope.folder) : QString();
    std::vector<DriveItem> kept;
    for (const DriveItem &item : changes.items) {
        if (inScope(scope, folder, item)) kept.push_back(item);
    }
    const fp::ItemList updated = FileProviderEnumerator::makeItems(*services, kept);
    if (!updated.empty()) observer->didUpdate(updated);
    QStringList deleted;
    for (const QString &id : changes.deleted) {
        if (!OperationJournal::isLocal(id)) deleted.append(id);
    }
    if (!deleted.isEmpty()) observer->didDeleteItems(deleted);
    observer->finishEnumeratingChanges(self->makeAnchor(changes.seq), changes.more);
}

} // namespace

FileProviderEnumerator::FileProviderEnumerator(Scope scope, std::shared_ptr<DriveServices> services)
    : m_scope(std::move(scope))
    , m_services(std::move(services)) {}

qint64 FileProviderEnumerator::pageOffset(const fp::Page &page) {
    const std::optional<qint64> offset = parseDecimal(QString::fromUtf8(page), false);
    return offset.value_or(0);
}

void FileProviderEnumerator::enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer,
                                            const fp::Page &page) {
    listPage(m_services, m_scope, pageOffset(page), m_cursor, m_listed, std::move(observer));
}

void FileProviderEnumerator::enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer,
                                              const fp::SyncAnchor &anchor) {
    // The enumerator is kept alive by the request: the host may drop it meanwhile.
    auto self = std::make_shared<FileProviderEnumerator>(m_scope, m_services);
    listChanges(m_services, self, parseAnchor(anchor), std::move(observer));
}

void FileProviderEnumerator::currentSyncAnchor(
    const std::function<void(std::optional<fp::SyncAnchor>)> &completion) {
    completion(makeAnchor(m_services->store()->seq()));
}

fp::SyncAnchor FileProviderEnumerator::makeAnchor(qint64 seq) const {
    return (metaOrEmpty(*m_services->store(), generationKey) + u':' + QString::number(seq)).toUtf8();
}

std::optional<qint64> FileProviderEnumerator::parseAnchor(const fp::SyncAnchor &anchor) const {
    const QStringList pieces = QString::fromUtf8(anchor).split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2) return std::nullopt;
    if (pieces[0] != metaOrEmpty(*m_services->store(), generationKey)) return std::nullopt;
    return parseDecimal(pieces[1], true);
}

fp::ItemList FileProviderEnumerator::makeItems(const DriveServices &services,
                                               const std::vector<DriveItem> &rows) {
    std::vector<DriveItem> kept;
    kept.reserve(rows.size());
    for (const DriveItem &row : rows) {
        if (OperationJournal::isLocal(row.id) || (row.parentID && OperationJournal::isLocal(*row.parentID)))
            continue;
        if (row.isRoot()) continue;
        kept.push_back(row);
    }
    fp::ItemList items;
    for (auto &item : services.makeItems(kept))
        items.push_back(std::move(item));
    return items;
}

// ---- the host's item sets ----

Collector::Collector(std::shared_ptr<fp::ItemEnumerator> enumerator, std::function<void(QStringList)> finish)
    : m_enumerator(std::move(enumerator))
    , m_finish(std::move(finish)) {}

void Collector::collect(std::shared_ptr<fp::ItemEnumerator> enumerator,
                        std::function<void(QStringList)> finish) {
    std::shared_ptr<Collector> collector(new Collector(enumerator, std::move(finish)));
    collector->m_keep = collector;
    enumerator->enumerateItems(collector, fp::page::initialSortedByName);
}

void Collector::didEnumerate(const fp::ItemList &items) {
    for (const auto &item : items)
        m_ids.append(item->itemIdentifier());
}

void Collector::finishEnumerating(const std::optional<fp::Page> &next) {
    if (next)
        m_enumerator->enumerateItems(shared_from_this(), *next);
    else
        end();
}

void Collector::finishEnumeratingWithError(const fp::ProviderError &) {
    end();
}

void Collector::end() {
    if (m_finish) std::exchange(m_finish, {})(m_ids);
    m_enumerator->invalidate();
    m_keep.reset();
}

// ---- the extension's entry points ----

std::shared_ptr<fp::ItemEnumerator> FileProviderExtension::enumerator(const fp::ItemID &container,
                                                                      const fp::Request &) {
    ServicesPtr services;
    try {
        services = m_state->lockedServices();
    } catch (...) {
        throw bridgedError(std::current_exception());
    }
    Scope scope;
    if (container == fp::containers::workingSet) {
        scope.kind = Scope::Kind::workingSet;
    } else if (container == fp::containers::trash) {
        scope.kind = Scope::Kind::trash;
    } else if (container == fp::containers::root) {
        scope = Scope::forFolder(services->knownRootID().value_or(QString()));
        if (scope.folder.isEmpty()) scope.folder = FileProviderEnumerator::rootPlaceholder;
    } else {
        scope = Scope::forFolder(container);
    }
    return std::make_shared<FileProviderEnumerator>(scope, services);
}

namespace {

// Reads one of the host's sets and hands the identifiers to `write`; then the
// change signal goes out and the host hears that the notification is done.
void collectHostSet(const StatePtr &state, bool materialized,
                    std::function<void(const ServicesPtr &, QStringList)> write,
                    std::function<void()> completion) {
    ServicesPtr services;
    try {
        services = state->lockedServices();
    } catch (...) {
        completion();
        return;
    }
    std::shared_ptr<fp::ItemEnumerator> set;
    if (state->manager)
        set = materialized ? state->manager->enumeratorForMaterializedItems()
                           : state->manager->enumeratorForPendingItems();
    if (!set) {
        completion();
        return;
    }
    Collector::collect(set, [services, write, completion](QStringList ids) {
        write(services, std::move(ids));
        postChangeSignal();
        completion();
    });
}

} // namespace

void FileProviderExtension::materializedItemsDidChange(std::function<void()> completion) {
    collectHostSet(
        m_state, true,
        [](const ServicesPtr &services, QStringList ids) {
            try {
                services->store()->replaceMaterialized(QSet<QString>(ids.begin(), ids.end()));
            } catch (...) {
                // The application's view of local contents stays as it was.
            }
        },
        std::move(completion));
}

void FileProviderExtension::pendingItemsDidChange(std::function<void()> completion) {
    collectHostSet(
        m_state, false,
        [](const ServicesPtr &services, QStringList ids) {
            try {
                services->store()->setMeta(QStringLiteral("fp_pending"), QString::number(ids.size()));
            } catch (...) {
                // The count is advisory.
            }
        },
        std::move(completion));
}

} // namespace nubo
