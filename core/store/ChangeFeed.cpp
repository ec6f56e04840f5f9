/*
 * Builds one page of the local change feed: items and tombstones stamped after `since` are read
 * from their two tables, merged by stamp and cut to `limit`. The page carries the stamp of its
 * last entry and whether more entries follow.
 */
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"

#include <algorithm>
#include <limits>

namespace nubo {

MetadataStore::LocalChanges MetadataStore::changes(qint64 since, qint64 limit) {
    // A negative limit reads as 0; one above the largest still fits.
    limit = std::clamp<qint64>(limit, 0, std::numeric_limits<qint64>::max() - 1);
    // One transaction begun immediately: both tables are read in one state,
    // even while the other process writes.
    return m_db->transaction([&] {
        struct Entry {
            qint64 stamp;
            std::optional<DriveItem> item;
            std::optional<QString> deletedID;
        };
        itemrow::Reader readItem;
        // Either table alone may fill the page, so both are asked for the full limit, and the one
        // extra row reveals that more follow. With a limit of 2, items at 5, 8 and 9 and a
        // tombstone at 6 give a page of 5 and 6, seq 6, more true.
        std::vector<Entry> entries =
            m_db->query("SELECT * FROM items WHERE seq > ? ORDER BY seq LIMIT ?", {since, limit + 1},
                        [&](const SQLRowView &row) {
                            return Entry{row[u"seq"].intValue().value_or(0), readItem(row), std::nullopt};
                        });
        m_db->forEachRow(
            "SELECT id, seq FROM tombstones WHERE seq > ? ORDER BY seq LIMIT ?", {since, limit + 1},
            [&](const SQLRowView &row) {
                entries.push_back({row[u"seq"].intValue().value_or(0), std::nullopt, row[u"id"].text()});
            });
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.stamp < b.stamp; });

        LocalChanges page;
        // A page without entries keeps the caller's position.
        page.seq = since;
        page.more = qint64(entries.size()) > limit;
        const size_t count = std::min(entries.size(), size_t(limit));
        for (size_t i = 0; i < count; ++i) {
            Entry &entry = entries[i];
            if (entry.item)
                page.items.push_back(std::move(*entry.item));
            else if (entry.deletedID)
                page.deleted.append(*entry.deletedID);
            page.seq = entry.stamp;
        }
        return page;
    });
}

} // namespace nubo
