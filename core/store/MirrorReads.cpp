/*
 * Answers queries about the mirrored drive items from the `items` table without writing to it.
 * Most lookups run one SQL statement on the connection from `reads()` and let `itemrow` turn rows
 * into `DriveItem` values. The tree exists only as `parent_id` links, so paths climb it one lookup
 * at a time and subtrees descend it with recursive SQL. The one state carried between calls is the
 * caller's `ChildrenCursor`, which is good only for one folder and one value of `seq()`.
 */
#include "core/model/NameRules.h"
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"

#include <algorithm>

namespace nubo {

namespace {
constexpr int maxPathLength = 256;
} // namespace

std::optional<DriveItem> MetadataStore::item(const QString &id) const {
    std::vector<DriveItem> found = itemrow::items(reads(), "SELECT * FROM items WHERE id = ?", {id});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// Empty in two cases: no root identifier is known, or one is known but `item()` finds no row for
// it.
std::optional<DriveItem> MetadataStore::root() const {
    const std::optional<QString> id = rootID();
    if (!id) return std::nullopt;
    return item(*id);
}

std::vector<DriveItem> MetadataStore::allItems(qint64 limit, qint64 offset) const {
    return itemrow::items(reads(), "SELECT * FROM items ORDER BY id LIMIT ? OFFSET ?", {limit, offset});
}

// Folders come before files, because 'folder' sorts after 'file' and `kind` is descending. The
// final `id` settles equal names, so that consecutive pages neither overlap nor skip a row. SQLite
// takes a negative limit as no limit.
std::vector<DriveItem> MetadataStore::children(const QString &folderID, qint64 limit, qint64 offset) const {
    return itemrow::items(reads(),
                          "SELECT * FROM items WHERE parent_id = ? AND trashed_at IS NULL "
                          "ORDER BY kind DESC, name_key, id LIMIT ? OFFSET ?",
                          {folderID, limit, offset});
}

// Pages through a folder without sorting it again for each page. The first call runs the plain
// `children()` query and, if the page came back full, stores the identifiers of the whole folder
// in order. Later calls cut their page out of that list and fetch just those rows by identifier.
std::vector<DriveItem> MetadataStore::children(const QString &folderID, qint64 limit, qint64 offset,
                                               ChildrenCursor &cursor) const {
    SQLiteDB &db = reads();
    return db.reading([&] {
        const qint64 now = seq();
        // A changed `seq()` means that the mirror was written since the order was stored, so the
        // list is dropped and built again. Negative bounds go to SQL, which gives them a meaning
        // that slicing a list does not.
        if (cursor.folderID != folderID || cursor.seq != now || offset < 0 || limit < 0) {
            cursor = {};
            std::vector<DriveItem> rows = children(folderID, limit, offset);
            // A full page: more may follow, read through the folder's order.
            if (limit > 0 && qint64(rows.size()) == limit) {
                cursor = {folderID, now, {}};
                // Filter and order must stay the same as in `children()`: an offset counts
                // positions in that query's result and in this list alike.
                db.forEachRow("SELECT id FROM items WHERE parent_id = ? AND trashed_at IS NULL "
                              "ORDER BY kind DESC, name_key, id",
                              {folderID}, [&](const SQLRowView &row) {
                                  cursor.order << row[0].text().value_or(QString());
                              });
            }
            return rows;
        }
        // Both bounds are clamped to the list's size, so an offset past the end gives an empty
        // page. With 1200 stored identifiers, offset 500 and limit 600 select positions 500 to
        // 1099, read below as batches of 500 and 100.
        const QStringList ids = cursor.order.mid(qsizetype(std::min<qint64>(offset, cursor.order.size())),
                                                 qsizetype(std::min<qint64>(limit, cursor.order.size())));
        QHash<QString, qsizetype> place;
        for (qsizetype i = 0; i < ids.size(); ++i)
            place.insert(ids[i], i);
        // Sized in advance because IN returns rows in no promised order; `place` tells each row
        // its slot in the page.
        std::vector<DriveItem> rows(size_t(ids.size()));
        for (qsizetype first = 0; first < ids.size(); first += 500) {
            // Batches keep the number of bound parameters within SQLite's limit per statement.
            // Three identifiers give the marks "?,?,?", the last comma being chopped off.
            const QStringList some = ids.mid(first, 500);
            SQLArgs args(some.cbegin(), some.cend());
            const QString marks = QString(QStringLiteral("?,")).repeated(some.size()).chopped(1);
            for (DriveItem &row :
                 itemrow::items(db, QStringLiteral("SELECT * FROM items WHERE id IN (%1)").arg(marks), args))
                rows[size_t(place.value(row.id))] = std::move(row);
        }
        return rows;
    });
}

// `ids` and `revs` grow together, one entry each per row, so the same index in both means the same
// child. The sequence number is read in the same `reading` block, to go with the rows it is
// returned with.
MetadataStore::ChildRevisions MetadataStore::childRevisions(const QString &folderID) const {
    SQLiteDB &db = reads();
    return db.reading([&] {
        ChildRevisions found;
        found.seq = seq();
        db.forEachRow("SELECT id, rev FROM items WHERE parent_id = ? AND trashed_at IS NULL "
                      "ORDER BY kind DESC, name_key, id",
                      {folderID}, [&](const SQLRowView &row) {
                          found.ids << row[0].text().value_or(QString());
                          found.revs.push_back(row[1].intValue());
                      });
        return found;
    });
}

// Without ORDER BY SQLite need not sort the folder, but which rows a limit leaves out is then
// unspecified.
std::vector<DriveItem> MetadataStore::unorderedChildren(const QString &folderID, qint64 limit) const {
    return itemrow::items(reads(), "SELECT * FROM items WHERE parent_id = ? AND trashed_at IS NULL LIMIT ?",
                          {folderID, limit});
}

std::vector<MetadataStore::KeyedItem> MetadataStore::unorderedKeyedChildren(const QString &folderID,
                                                                            qint64 limit) const {
    std::vector<KeyedItem> found;
    unorderedKeyedChildren(folderID, limit, [&](DriveItem &&item, QString &&nameKey) {
        found.push_back({std::move(item), std::move(nameKey)});
    });
    return found;
}

void MetadataStore::unorderedKeyedChildren(const QString &folderID, qint64 limit,
                                           const std::function<void(DriveItem &&, QString &&)> &each,
                                           const std::function<void(qint64)> &expect) const {
    // `expect` is told the number of rows before the first one arrives, capped by the limit: 350
    // children with a limit of 200 announce 200.
    if (expect && !isListing()) {
        const SQLValue count = reads().scalar(
            "SELECT count(*) FROM items WHERE parent_id = ? AND trashed_at IS NULL", {folderID});
        expect(std::min(limit, count.intValue().value_or(0)));
    }
    itemrow::Reader read;
    // The column is looked up at the first row and kept for the rest. By then `forEachRow` has
    // refreshed the column names after a possible schema change. If the name is not found, index
    // -1 reads as a null cell and the key is empty.
    int key = -1;
    reads().forEachRow("SELECT * FROM items WHERE parent_id = ? AND trashed_at IS NULL LIMIT ?",
                       {folderID, limit}, [&](const SQLRowView &row) {
                           if (key < 0) key = row.columns().indexOf(u"name_key");
                           each(read(row), row[key].text().value_or(QString()));
                       });
}

// Unlike the other listings of a folder, this one includes trashed children and has no limit.
std::vector<DriveItem> MetadataStore::allChildren(const QString &folderID) const {
    return itemrow::items(reads(), "SELECT * FROM items WHERE parent_id = ? ORDER BY kind DESC, name_key, id",
                          {folderID});
}

std::optional<DriveItem> MetadataStore::child(const QString &folderID, const QString &name) const {
    // Names that are the same name also share their folded search key, so the
    // index on name_key narrows the candidates before the exact comparison.
    const QString key = NameRules::key(name);
    for (DriveItem &candidate : itemrow::items(
             reads(), "SELECT * FROM items WHERE parent_id = ? AND trashed_at IS NULL AND name_key = ?",
             {folderID, NameRules::searchKey(name)}))
        if (NameRules::key(candidate.name) == key) return std::move(candidate);
    // Reached also when candidates share the search key but differ in their exact key.
    return std::nullopt;
}

std::vector<DriveItem> MetadataStore::trashRoots() const {
    return itemrow::items(reads(), "SELECT * FROM items WHERE trash_root = 1 ORDER BY trashed_at DESC");
}

std::vector<DriveItem> MetadataStore::recent(qint64 limit) const {
    return itemrow::items(
        reads(),
        "SELECT * FROM items WHERE kind = 'file' AND trashed_at IS NULL ORDER BY updated_at DESC LIMIT ?",
        {limit});
}

std::vector<DriveItem> MetadataStore::starred() const {
    return itemrow::items(
        reads(), "SELECT * FROM items WHERE starred = 1 AND trashed_at IS NULL ORDER BY kind DESC, name_key");
}

std::vector<DriveItem> MetadataStore::largestFiles(qint64 limit) const {
    return itemrow::items(
        reads(), "SELECT * FROM items WHERE kind = 'file' AND trashed_at IS NULL ORDER BY size DESC LIMIT ?",
        {limit});
}

// Climbs from the item to its ancestors, then reverses the list so that the topmost comes first.
// The root is left out: for C in B in A below the root, the walk collects C, B, A and returns A,
// B, C. The root itself, or an unknown identifier, gives an empty path, and a parent without a row
// ends the walk with what was collected.
std::vector<DriveItem> MetadataStore::path(const QString &id) const {
    std::optional<DriveItem> current = item(id);
    std::vector<DriveItem> reversed;
    // One statement per level: the walk sees the database as each level
    // reads it, and stops after 256 entries even on a cyclic chain.
    while (current && int(reversed.size()) < maxPathLength && !current->isRoot()) {
        reversed.push_back(*current);
        if (!current->parentID) break;
        current = item(*current->parentID);
    }
    return std::vector<DriveItem>(reversed.rbegin(), reversed.rend());
}

// The recursive statements use UNION rather than UNION ALL: on a tree the
// rows are the same, and a cycle of parent links in a damaged mirror ends
// instead of growing forever.
QStringList MetadataStore::subtreeIDs(const QString &id, bool includeTrashed) const {
    const char *sql = includeTrashed ? "WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT i.id FROM items i "
                                       "JOIN sub ON i.parent_id = sub.id )\nSELECT id FROM sub"
                                     : "WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT i.id FROM items i "
                                       "JOIN sub ON i.parent_id = sub.id WHERE i.trashed_at IS NULL)\n"
                                       "SELECT id FROM sub";
    QStringList ids;
    for (const SQLRow &row : reads().query(sql, {id}))
        if (auto text = row[0].text()) ids.append(*text);
    return ids;
}

// The recursion gathers folders only, beginning with the given one, and the outer query then picks
// the live files directly inside any of them.
std::vector<DriveItem> MetadataStore::subtreeFiles(const QString &folderID) const {
    return itemrow::items(
        reads(),
        "WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT i.id FROM items i JOIN sub ON i.parent_id = sub.id "
        "WHERE i.trashed_at IS NULL AND i.kind = 'folder')\n"
        "SELECT i.* FROM items i JOIN sub ON i.parent_id = sub.id WHERE i.kind = 'file' AND i.trashed_at IS "
        "NULL",
        {folderID});
}

MetadataStore::Counts MetadataStore::counts() const {
    // One statement, so the four figures describe the same state of the table. The folder count
    // leaves out rows without a parent, such as the root. SUM over no rows is NULL, hence the
    // COALESCE to 0.
    const SQLRows rows = reads().query(
        "SELECT (SELECT COUNT(*) FROM items WHERE kind='file' AND trashed_at IS NULL) AS files, "
        "(SELECT COUNT(*) FROM items WHERE kind='folder' AND trashed_at IS NULL AND parent_id IS NOT NULL) "
        "AS folders,\n"
        "       (SELECT COALESCE(SUM(size),0) FROM items WHERE kind='file' AND trashed_at IS NULL) AS bytes, "
        "(SELECT COUNT(*) FROM items WHERE trashed_at IS NOT NULL) AS trashed");
    Counts counts;
    if (rows.empty()) return counts;
    const SQLRow &row = rows.front();
    counts.files = row[u"files"].intValue().value_or(0);
    counts.folders = row[u"folders"].intValue().value_or(0);
    counts.bytes = row[u"bytes"].intValue().value_or(0);
    counts.trashed = row[u"trashed"].intValue().value_or(0);
    return counts;
}

} // namespace nubo
