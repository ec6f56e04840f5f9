/*
 * Keeps two tables keyed by item identifier: `pins`, the items pinned directly, and `local_state`,
 * which marks items as materialised and records their bytes. A pin covers everything below it but
 * is stored only on the item itself, so whether an item is pinned is worked out by walking up its
 * parents. Usage figures and the list of evictable items combine both tables. Changing a pin also
 * touches the subtree, while changes to `local_state` leave the items' sequence numbers alone.
 */
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"
#include "core/store/TextOrder.h"

#include <QHash>

#include <algorithm>

namespace nubo {

namespace {

// Walks from the item's own row up its parents (at most the second value of
// them: 256 for the pin test) and answers whether any of them has a pin.
constexpr const char *pinTest =
    "WITH RECURSIVE up(id, parent_id, depth) AS (SELECT id, parent_id, 0 FROM items WHERE id = ? UNION ALL "
    "SELECT i.id, i.parent_id, up.depth + 1 FROM items i JOIN up ON i.id = up.parent_id WHERE up.depth < "
    "?)\n"
    "SELECT 1 FROM up JOIN pins p ON p.id = up.id LIMIT 1";
// `pinnedMaterialized` has the same 256 written into its SQL. The two must change together, or
// `evictableIDs()` and `isPinned()` could disagree about deeply nested items.
constexpr int pinWalk = 256;

// The same walk from every materialised item at once: the materialised
// identifiers that the pin test answers true for.
constexpr const char *pinnedMaterialized =
    "WITH RECURSIVE up(start, id, parent_id, depth) AS (SELECT i.id, i.id, i.parent_id, 0 FROM local_state l "
    "JOIN items i ON i.id = l.id WHERE l.materialized = 1 UNION ALL SELECT up.start, i.id, i.parent_id, "
    "up.depth + 1 FROM items i JOIN up ON i.id = up.parent_id WHERE up.depth < 256)\n"
    "SELECT DISTINCT up.start FROM up JOIN pins p ON p.id = up.id";

// A second write for an identifier overwrites its row, `excluded` being the values just offered.
constexpr const char *upsertLocalState =
    "INSERT INTO local_state (id, materialized, bytes, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(id) DO "
    "UPDATE "
    "SET materialized = excluded.materialized, bytes = excluded.bytes, updated_at = excluded.updated_at";

// Expects the identifier in the first column; NULLs are dropped and duplicates collapse.
QSet<QString> idSet(const SQLRows &rows) {
    QSet<QString> ids;
    ids.reserve(qsizetype(rows.size()));
    for (const SQLRow &row : rows)
        if (auto id = row[0].text()) ids.insert(*id);
    return ids;
}

} // namespace

// The pin and the new sequence numbers are committed together. Pinning an item again keeps its
// first `pinned_at`, because of OR IGNORE.
void MetadataStore::setPinned(const QString &id, bool pinned) {
    m_db->transaction([&] {
        if (pinned)
            m_db->run("INSERT OR IGNORE INTO pins (id, pinned_at) VALUES (?, ?)", {id, Date::now()});
        else
            m_db->run("DELETE FROM pins WHERE id = ?", {id});
        // Followers of the change feed describe the subtree again.
        touch(subtreeIDs(id, false));
    });
}

// Looks only for a pin on this very item, whereas `isPinned()` also accepts one on an ancestor.
bool MetadataStore::isPinnedItself(const QString &id) const {
    return !reads().query("SELECT 1 FROM pins WHERE id = ?", {id}).empty();
}

bool MetadataStore::isPinned(const QString &id) const {
    return !reads().query(pinTest, {id, pinWalk}).empty();
}

QSet<QString> MetadataStore::pinnedAmong(const std::vector<DriveItem> &items) const {
    SQLiteDB &db = reads();
    return db.reading([&] {
        const QSet<QString> pins = pinnedIDs();
        QSet<QString> pinned;
        if (pins.isEmpty()) return pinned;
        // The pin test of each parent met, walking one ancestor less than
        // the item's own walk would.
        QHash<QString, bool> parents;
        // Siblings share the answer for their parent, so 200 items of one folder cost at most one
        // walk. That walk starts a level up, with the parent at depth 0, so 255 further steps
        // reach the same ancestor as 256 from the item.
        for (const DriveItem &item : items) {
            bool yes = pins.contains(item.id);
            if (!yes && item.parentID) {
                auto parent = parents.find(*item.parentID);
                if (parent == parents.end())
                    parent = parents.insert(*item.parentID,
                                            !db.query(pinTest, {*item.parentID, pinWalk - 1}).empty());
                yes = *parent;
            }
            if (yes) pinned.insert(item.id);
        }
        return pinned;
    });
}

std::vector<DriveItem> MetadataStore::pinnedItems() const {
    return itemrow::items(reads(), "SELECT i.* FROM items i JOIN pins p ON p.id = i.id "
                                   "WHERE i.trashed_at IS NULL ORDER BY i.kind DESC, i.name_key");
}

QSet<QString> MetadataStore::pinnedIDs() const {
    return idSet(reads().query("SELECT id FROM pins"));
}

// When the mark is taken away, `bytes` is ignored and 0 is stored.
void MetadataStore::setMaterialized(const QString &id, bool materialized, qint64 bytes) {
    m_db->run(upsertLocalState, {id, materialized, materialized ? bytes : 0, Date::now()});
}

// Makes `ids` the exact set of materialised items. Say A is marked with the right size, B with an
// outdated one and C is marked too, and `ids` holds A, B and D: C is unmarked, A is left alone, B
// gets its current size and D is newly marked.
void MetadataStore::replaceMaterialized(const QSet<QString> &ids) {
    m_db->transaction([&] {
        // The rows marked now, each with whether its bytes are still its
        // file's size: only what changes is written, so that a set that grows
        // by one file writes one row, not the whole set again.
        QHash<QString, bool> marked;
        // The test on `kind` belongs in the join: in WHERE it would drop marked rows whose item is
        // gone or is a folder, and these would then never be unmarked. Their expected size counts
        // as 0.
        m_db->forEachRow("SELECT l.id, l.bytes = coalesce(i.size, 0) FROM local_state l "
                         "LEFT JOIN items i ON i.id = l.id AND i.kind = 'file' WHERE l.materialized <> 0",
                         {}, [&](const SQLRowView &row) {
                             marked.insert(row[0].text().value_or(QString()), row[1].boolValue());
                         });
        for (auto it = marked.cbegin(); it != marked.cend(); ++it) {
            if (!ids.contains(it.key()))
                m_db->run("UPDATE local_state SET materialized = 0, bytes = 0 WHERE id = ?", {it.key()});
        }
        m_db->run("UPDATE local_state SET bytes = 0 WHERE materialized = 0 AND bytes <> 0");
        for (const QString &id : ids) {
            // An identifier that is not marked yet is missing from the map and yields false, so it
            // is written like one with an outdated size.
            if (marked.value(id, false)) continue;
            // Without a file row the size is 0, the same value that the comparison above expects,
            // so the next call does not write the row again.
            const qint64 size = m_db->scalar("SELECT size FROM items WHERE id = ? AND kind = 'file'", {id})
                                    .intValue()
                                    .value_or(0);
            m_db->run(upsertLocalState, {id, 1, size, Date::now()});
        }
    });
}

QSet<QString> MetadataStore::materializedIDs() const {
    return idSet(reads().query("SELECT id FROM local_state WHERE materialized = 1"));
}

bool MetadataStore::isMaterialized(const QString &id) const {
    return !reads().query("SELECT 1 FROM local_state WHERE id = ? AND materialized = 1", {id}).empty();
}

// Sizes come from `items`, not from the bytes recorded in `local_state`, and only files count.
// `pinnedBytes` is a part of `bytes`: files of 10 and 30 with the larger one pinned give 40 and
// 30.
MetadataStore::LocalUsage MetadataStore::localUsage() const {
    LocalUsage usage;
    const SQLRows rows =
        reads().query("SELECT l.id AS id, i.size AS size FROM local_state l JOIN items i ON i.id = l.id "
                      "WHERE l.materialized = 1 AND i.kind = 'file'");
    const QSet<QString> pinned = idSet(reads().query(pinnedMaterialized));
    usage.files = qint64(rows.size());
    for (const SQLRow &row : rows) {
        const qint64 size = row[u"size"].intValue().value_or(0);
        usage.bytes += size;
        const auto id = row[u"id"].text();
        if (id && pinned.contains(*id)) usage.pinnedBytes += size;
    }
    return usage;
}

QStringList MetadataStore::evictableIDs() const {
    const QSet<QString> materialized = materializedIDs();
    // A materialised identifier without a row in `items` cannot appear in this set, so it is
    // listed as evictable.
    const QSet<QString> pinned = idSet(reads().query(pinnedMaterialized));
    QStringList ids;
    for (const QString &id : materialized)
        if (!pinned.contains(id)) ids.append(id);
    // A QSet iterates in no fixed order; sorting makes the result repeatable.
    sortByScalars(ids);
    return ids;
}

} // namespace nubo
