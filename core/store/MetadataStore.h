#pragma once

#include "core/model/ChangePage.h"
#include "core/model/DriveItem.h"
#include "core/store/LocalSearch.h"
#include "core/store/SQLiteDB.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nubo {

namespace storekeys {
class ChangeCounter;
} // namespace storekeys

// The per-account mirror of the drive in one SQLite file, shared by the
// application and the Finder extension. Every write stamps what it writes
// with the next value of one change counter (meta key "seq"); readers follow
// the stamps with changes(). Writes go through db(), whose lock and
// transactions serialise the threads of a process; SQLite's file locking
// arbitrates between processes. The reads below go through a second,
// read-only connection to the same file, so that a reader (the views on the
// GUI thread) never waits for another thread's write transaction: each read
// sees every write committed before it. A read made by a thread inside a
// transaction of db() goes through db() and sees that transaction's writes.
// The store fails with SQLiteError, or with std::filesystem::filesystem_error
// when its folder cannot be made.
class MetadataStore {
public:
    static constexpr int schemaVersion = 2;

    // Opens the store at `path` (an absolute file path), creating its folder
    // and its schema when needed.
    explicit MetadataStore(const QString &path);
    MetadataStore(const MetadataStore &) = delete;
    MetadataStore &operator=(const MetadataStore &) = delete;

    // The connection; the sync library runs its own statements through it.
    const std::shared_ptr<SQLiteDB> &db() const { return m_db; }

    // ---- meta keys ----

    // Absent when the key has no row or its value is not text.
    std::optional<QString> meta(const QString &key) const;
    // Stores the value, or deletes the key when the value is absent.
    void setMeta(const QString &key, const std::optional<QString> &value);
    // These accessors never fail: a failed read gives the default.
    QString generation() const;
    qint64 cursor() const;
    void setCursor(qint64 cursor);
    std::optional<QString> rootID() const;
    std::optional<Date> lastSync() const;
    qint64 seq() const;

    // True while the mirror is being listed from the beginning and that
    // listing is not complete (meta key "listing"). Meanwhile the folder
    // index and the indexes that serve only sorted views and searches are
    // left out (schema::sortIndex says which, and which stay in step): their
    // queries answer the same, more slowly.
    // False when the mirror cannot be read.
    bool isListing() const;
    // Sets or clears that mark, inside the caller's transaction if one is
    // open. Setting it drops those indexes; clearing it creates any that are
    // missing, in the same transaction.
    void setListing(bool listing);
    // Creates the missing indexes of schema::sortIndex one transaction each
    // (outside a transaction of the caller's), so that the connection's
    // other users (the views) wait at most for one of them; the listing's
    // mark stays as it is. A listing that ends calls it before clearing the
    // mark, which then has nothing left to create.
    void buildSortIndexes();

    // ---- writes (each one transaction; inside an open one, part of it) ----

    // Stores the items newer than the mirror's rows (see the rev rule in the
    // implementation); returns how many rows were written.
    int upsert(const std::vector<DriveItem> &items);
    // The items that upsert would write as the mirror stands now: those the
    // mirror holds at the same or a newer revision are left out, read in one
    // go (by folder for the many children of one folder). Writing only these
    // writes the same rows, and nothing at all, without a write lock, when
    // nothing is newer.
    std::vector<DriveItem> newerThanStored(std::vector<DriveItem> items) const;
    // Removes the rows with these identifiers, leaving a tombstone for each.
    void remove(const QStringList &ids);
    // Applies one page of the server's change feed.
    void apply(const ChangePage &page);
    // Removes every item (tombstones for all) and sets the cursor back to 0.
    void resetMirror();
    // Gives the items new stamps without changing them.
    void touch(const QStringList &ids);

    // ---- reads ----

    struct Counts {
        qint64 files = 0;
        qint64 folders = 0; // the root folder excluded
        qint64 bytes = 0;
        qint64 trashed = 0;
        bool operator==(const Counts &) const = default;
    };

    std::optional<DriveItem> item(const QString &id) const;
    std::optional<DriveItem> root() const;
    std::vector<DriveItem> allItems(qint64 limit, qint64 offset) const;
    // Children not in the trash, folders first, then by folded name and id.
    std::vector<DriveItem> children(const QString &folderID, qint64 limit, qint64 offset) const;
    // The order of a folder's children as pages read them, kept between
    // pages: the next page reads its rows by identifier instead of counting
    // its offset again and sorting the whole folder for each page, which on
    // a large folder read page after page costs the square of its size.
    // Valid for that folder while the mirror stays at the same change (`seq`).
    struct ChildrenCursor {
        QString folderID;
        qint64 seq = -1;
        QStringList order; // every child's identifier, in the pages' order
    };
    // The same rows as children(folderID, limit, offset), read through
    // `cursor` when it holds the folder's order as the mirror now stands;
    // after a full page read otherwise, the cursor takes that order.
    std::vector<DriveItem> children(const QString &folderID, qint64 limit, qint64 offset,
                                    ChildrenCursor &cursor) const;
    // The identifiers and revisions of a folder's children in the order of
    // children()'s pages, with the change the mirror stood at, read as one
    // state: what a reader compares a listing of the folder with, to know
    // whether the mirror's rows are that listing's.
    struct ChildRevisions {
        qint64 seq = -1;
        QStringList ids;
        std::vector<std::optional<qint64>> revs; // absent where the row has none
    };
    ChildRevisions childRevisions(const QString &folderID) const;
    // The same children in no particular order, for a reader that orders
    // them itself: on a large folder far cheaper than children(), whose
    // order SQLite makes by sorting whole rows. At most `limit` of them, an
    // arbitrary choice when the folder has more.
    std::vector<DriveItem> unorderedChildren(const QString &folderID, qint64 limit) const;
    // An item with its name key as the mirror stores it (NameRules::searchKey
    // of its name, the key names sort and are searched by).
    struct KeyedItem {
        DriveItem item;
        QString nameKey;
    };
    // The rows of unorderedChildren() with their stored name keys: a reader
    // that sorts them by name need not fold every name again.
    std::vector<KeyedItem> unorderedKeyedChildren(const QString &folderID, qint64 limit) const;
    // The same rows handed one by one to `each`, for a reader that keeps
    // them in a list of its own; `expect` hears first how many there will
    // be (at most), when the folder index can count them without reading
    // them: not while a listing from the beginning leaves it out.
    void unorderedKeyedChildren(const QString &folderID, qint64 limit,
                                const std::function<void(DriveItem &&item, QString &&nameKey)> &each,
                                const std::function<void(qint64 count)> &expect = {}) const;
    std::vector<DriveItem> allChildren(const QString &folderID) const;
    // The child not in the trash whose name is the same name as `name`.
    std::optional<DriveItem> child(const QString &folderID, const QString &name) const;
    std::vector<DriveItem> trashRoots() const;
    std::vector<DriveItem> recent(qint64 limit) const;
    std::vector<DriveItem> starred() const;
    std::vector<DriveItem> largestFiles(qint64 limit) const;
    // The item and its ancestors below the root, outermost first; at most 256.
    std::vector<DriveItem> path(const QString &id) const;
    // `id` first, then every descendant.
    QStringList subtreeIDs(const QString &id, bool includeTrashed) const;
    std::vector<DriveItem> subtreeFiles(const QString &folderID) const;
    Counts counts() const;

    // ---- local change feed ----

    struct LocalChanges {
        std::vector<DriveItem> items; // in stamp order
        QStringList deleted;          // in stamp order
        qint64 seq = 0;               // stamp of the page's last entry; `since` when empty
        bool more = false;
    };

    // One page of at most `limit` entries stamped after `since`.
    LocalChanges changes(qint64 since, qint64 limit);

    // ---- pins and local state ----

    struct LocalUsage {
        qint64 files = 0;
        qint64 bytes = 0;
        qint64 pinnedBytes = 0;
        bool operator==(const LocalUsage &) const = default;
    };

    void setPinned(const QString &id, bool pinned);
    bool isPinnedItself(const QString &id) const;
    // The item or one of its ancestors (up to 256 levels) has a pin.
    bool isPinned(const QString &id) const;
    // The identifiers of `items` (rows of the mirror) that isPinned answers
    // true for, read in one go: an item's own pin, else the pin test of its
    // parent, which each parent takes once.
    QSet<QString> pinnedAmong(const std::vector<DriveItem> &items) const;
    std::vector<DriveItem> pinnedItems() const;
    QSet<QString> pinnedIDs() const;
    void setMaterialized(const QString &id, bool materialized, qint64 bytes);
    void replaceMaterialized(const QSet<QString> &ids);
    QSet<QString> materializedIDs() const;
    bool isMaterialized(const QString &id) const;
    LocalUsage localUsage() const;
    // Materialised identifiers that are not pinned, sorted.
    QStringList evictableIDs() const;

    // ---- local search ----

    // On a large mirror, a search that walks the names (see searchStatement)
    // is cut into ranges of name keys, each read by a reader of its own, side
    // by side (searchInRanges), with bounds from a sample of the names;
    // unless the sample shows the one walk filling the page early, as for a
    // frequent word without other filters.
    std::vector<DriveItem> search(const LocalSearch &search) const;
    // The rows of search(), read by side-by-side readers: the folders and
    // each range of name keys that `bounds` cut (see splitSearchStatements).
    // The readers each take their view of the mirror in turn, and
    // `afterView(k)` runs once the k-th has taken it (for tests). Absent when
    // a write landed between the first view and the last, when a reader
    // failed, when another thread's search holds the readers, or for a
    // search that does not walk the names: search() then runs it as one
    // statement. Once the ranges before one fill the page, that one stops.
    std::optional<std::vector<DriveItem>>
    searchInRanges(const LocalSearch &search, const QStringList &bounds,
                   const std::function<void(int)> &afterView = {}) const;

private:
    void migrate();
    void recomputeNameKeys();
    // upsert and remove, drawing their stamps from the counter of the write
    // that encloses them.
    int upsert(const std::vector<DriveItem> &items, storekeys::ChangeCounter &counter);
    void remove(const QStringList &ids, storekeys::ChangeCounter &counter);

    // The connection for a read: db() inside a transaction of the calling
    // thread's, the read-only one otherwise.
    SQLiteDB &reads() const;
    // search() as one statement, with or without the name indexes.
    std::vector<DriveItem> searchAsOne(const LocalSearch &search, bool nameIndexes) const;
    bool hasNameIndexes() const;

    std::shared_ptr<SQLiteDB> m_db;
    // Closed before m_db, so that the last connection to close is one that
    // may copy the log back into the file. Absent when it cannot be opened:
    // the reads then go through db().
    std::unique_ptr<SQLiteDB> m_reader;
    // The readers of searchInRanges, opened at its first use (closed before
    // m_reader and m_db).
    class SearchReaders;
    mutable std::once_flag m_searchReadersMade;
    mutable std::shared_ptr<SearchReaders> m_searchReaders;
};

} // namespace nubo
