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

// The listed children in the order the mirror's pages give them, when the
// mirror holds each of them in the folder at the listed revision and holds
// no other child there: then writing the listing changes nothing, and the
// listed rows are the mirror's (a row at the same revision is the same
// row, as upsert has it). Absent otherwise; the listing is left as it was.
std::optional<std::vector<std::vector<DriveItem>>>
inStoredOrder(FolderListing &listing, const QString &folder, const MetadataStore::ChildRevisions &stored) {
    const size_t count = listing.folders.size() + listing.files.size();
    if (size_t(stored.ids.size()) != count) return std::nullopt;
    QHash<QString, qsizetype> place;
    place.reserve(stored.ids.size());
    for (qsizetype i = 0; i < stored.ids.size(); ++i)
        place.insert(stored.ids[i], i);
    std::vector<qsizetype> at;
    at.reserve(count);
    std::vector<bool> taken(count, false);
    for (const std::vector<DriveItem> *part : {&listing.folders, &listing.files}) {
        for (const DriveItem &item : *part) {
            const auto found = place.constFind(item.id);
            // A revision of 0 is always written; a listed item twice leaves a place twice.
            if (found == place.cend() || item.rev == 0 || stored.revs[size_t(found.value())] != item.rev ||
                item.parentID != folder || item.trashedAt || taken[size_t(found.value())])
                return std::nullopt;
            taken[size_t(found.value())] = true;
            at.push_back(found.value());
        }
    }
    // In pages, so that each page handed out frees its share.
    constexpr size_t pageSize = size_t(FileProviderEnumerator::pageSize);
    std::vector<std::vector<DriveItem>> pages((count + pageSize - 1) / pageSize);
    for (size_t page = 0; page < pages.size(); ++page)
        pages[page].resize(std::min(pageSize, count - page * pageSize));
    size_t next = 0;
    for (std::vector<DriveItem> *part : {&listing.folders, &listing.files}) {
        for (DriveItem &item : *part) {
            const size_t place = size_t(at[next++]);
            pages[place / pageSize][place % pageSize] = std::move(item);
        }
        *part = {};
    }
    return pages;
}

// Lists the folder on the server and writes it and its children into the
// mirror; gives the folder whose children the page reads (the server's
// identifier), or the error that ends the enumeration. While the server
// answers, the mirror's order of the folder's children is read on another
// thread; when the listing is what the mirror holds already, `listed` keeps
// its rows for the pages.
QCoro::Task<QString> refreshFolder(std::shared_ptr<DriveServices> services, QString folder,
                                   std::shared_ptr<Listed> listed) {
    *listed = {};
    std::exception_ptr failure;
    try {
        QCoro::Task<FolderListing> asked = services->api()->listFolder(folder);
        std::optional<Completion<MetadataStore::ChildRevisions>> stored;
        if (folder != FileProviderEnumerator::rootPlaceholder) {
            const std::shared_ptr<MetadataStore> store = services->store();
            stored = startInBackground<MetadataStore::ChildRevisions>(
                [store, folder] { return store->childRevisions(folder); });
        }
        FolderListing listing = co_await std::move(asked);
        std::optional<MetadataStore::ChildRevisions> order;
        if (stored) {
            try {
                order = co_await *stored;
            } catch (...) {
                // Unreadable: the listing is written as usual.
            }
        }
        MetadataStore &store = *services->store();
        if (order && listing.folder.id == folder) {
            std::optional<std::vector<std::vector<DriveItem>>> pages = inStoredOrder(listing, folder, *order);
            if (pages && store.newerThanStored({listing.folder}).empty() && store.seq() == order->seq) {
                *listed = {folder, order->seq, std::move(*pages), 0};
                co_return folder;
            }
            if (pages) {
                // The mirror changed meanwhile: the rows go back to be written as usual.
                for (std::vector<DriveItem> &page : *pages)
                    std::move(page.begin(), page.end(), std::back_inserter(listing.files));
            }
        }
        // The folder, then its children as FolderListing::children() gives them.
        std::vector<DriveItem> rows;
        rows.reserve(1 + listing.folders.size() + listing.files.size());
        rows.push_back(listing.folder);
        std::move(listing.folders.begin(), listing.folders.end(), std::back_inserter(rows));
        std::move(listing.files.begin(), listing.files.end(), std::back_inserter(rows));
        // Rows the mirror holds already are left out first: listing a folder
        // again writes nothing, and takes no write lock.
        store.upsert(store.newerThanStored(std::move(rows)));
        co_return listing.folder.id;
    } catch (...) {
        failure = std::current_exception();
    }
    const DriveError converted = DriveError::wrap(failure);
    bool known = false;
    if (converted.isTransient()) {
        try {
            known = services->store()->item(folder).has_value();
        } catch (...) {
            // An unreadable row counts as none.
        }
    }
    if (!known) throw converted;
    co_return folder;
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
            if (offset == 0) folder = co_await refreshFolder(services, folder, listed);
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
