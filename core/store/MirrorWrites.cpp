#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"
#include "core/store/StoreKeys.h"

#include <QLocale>

namespace nubo {

using namespace storekeys;

namespace {
constexpr const char *insertTombstone = "INSERT OR REPLACE INTO tombstones (id, seq) VALUES (?, ?)";

// Whether the mirror's row of `item` is at the same or a newer revision, so
// that `item` is not written (itemrow::updateNewer's rule).
bool keepsStored(SQLiteDB &db, const DriveItem &item) {
    if (item.rev == 0) return false;
    const std::optional<qint64> rev = db.scalar("SELECT rev FROM items WHERE id = ?", {item.id}).intValue();
    return rev && *rev >= item.rev;
}
} // namespace

std::vector<DriveItem> MetadataStore::newerThanStored(std::vector<DriveItem> items) const {
    return m_db->reading([&] {
        // The revisions of whole folders where many items share one, the others one by one.
        QHash<QString, int> perFolder;
        for (const DriveItem &item : items)
            if (item.parentID) ++perFolder[*item.parentID];
        QHash<QString, std::optional<qint64>> stored;
        for (auto it = perFolder.cbegin(); it != perFolder.cend(); ++it) {
            if (it.value() < 64) continue;
            m_db->forEachRow("SELECT id, rev FROM items WHERE parent_id = ?", {it.key()},
                             [&](const SQLRowView &row) {
                                 if (const std::optional<QString> id = row[0].text())
                                     stored.insert(*id, row[1].intValue());
                             });
        }
        std::erase_if(items, [&](const DriveItem &item) {
            if (item.rev == 0) return false;
            const auto found = stored.constFind(item.id);
            if (found != stored.cend()) return found.value() && *found.value() >= item.rev;
            return keepsStored(*m_db, item);
        });
        return std::move(items);
    });
}

int MetadataStore::upsert(const std::vector<DriveItem> &items) {
    ChangeCounter counter(*m_db);
    return upsert(items, counter);
}

int MetadataStore::upsert(const std::vector<DriveItem> &items, ChangeCounter &counter) {
    if (items.empty()) return 0;
    return m_db->transaction([&] {
        return stamped(counter, [&] {
            // A first sync has no tombstones: one look spares a delete per row.
            const bool tombstones = m_db->scalar("SELECT EXISTS (SELECT 1 FROM tombstones)").boolValue();
            int written = 0;
            for (const DriveItem &item : items) {
                // A stored copy at the same or a newer revision wins, unless the
                // incoming revision is 0 (the server does not know it). The
                // statement keeps to that rule; until the counter is read, the
                // row is looked at first, so that a batch that writes nothing
                // does not read it.
                if (!counter.isRead() && keepsStored(*m_db, item)) continue;
                const qint64 stamp = counter.next();
                const SQLArgs values = itemrow::values(item, stamp);
                if (m_db->run(itemrow::insertNew, values) == 0 && itemrow::updateNewer(*m_db, values) == 0) {
                    counter.giveBack(stamp);
                    continue;
                }
                if (tombstones) m_db->run("DELETE FROM tombstones WHERE id = ?", {item.id});
                if (item.isRoot()) setMeta(QString::fromLatin1(keyRoot), item.id);
                ++written;
            }
            return written;
        });
    });
}

void MetadataStore::remove(const QStringList &ids) {
    ChangeCounter counter(*m_db);
    remove(ids, counter);
}

void MetadataStore::remove(const QStringList &ids, ChangeCounter &counter) {
    if (ids.isEmpty()) return;
    m_db->transaction([&] {
        stamped(counter, [&] {
            for (const QString &id : ids) {
                const qint64 stamp = counter.next();
                m_db->run("DELETE FROM items WHERE id = ?", {id});
                m_db->run(insertTombstone, {id, stamp});
                m_db->run("DELETE FROM pins WHERE id = ?", {id});
                m_db->run("DELETE FROM local_state WHERE id = ?", {id});
            }
        });
    });
}

void MetadataStore::apply(const ChangePage &page) {
    m_db->transaction([&] {
        ChangeCounter counter(*m_db);
        upsert(page.items, counter);
        QStringList removed;
        removed.reserve(qsizetype(page.deleted.size()));
        for (const ChangePage::Deleted &deleted : page.deleted)
            removed.append(deleted.id);
        remove(removed, counter);
        setCursor(page.cursor);
        setMeta(QString::fromLatin1(keyRoot), page.rootId);
        // The shortest text that reads back as the same double.
        const double now = Date::now().secondsSince1970;
        setMeta(QString::fromLatin1(keyLastSync), QString::number(now, 'g', QLocale::FloatingPointShortest));
    });
}

void MetadataStore::resetMirror() {
    m_db->transaction([&] {
        ChangeCounter counter(*m_db);
        stamped(counter, [&] {
            for (const SQLRow &row : m_db->query("SELECT id FROM items")) {
                const auto id = row[0].text();
                if (!id) continue;
                m_db->run(insertTombstone, {*id, counter.next()});
            }
        });
        m_db->run("DELETE FROM items");
        setCursor(0);
    });
}

void MetadataStore::touch(const QStringList &ids) {
    if (ids.isEmpty()) return;
    m_db->transaction([&] {
        ChangeCounter counter(*m_db);
        stamped(counter, [&] {
            for (const QString &id : ids)
                m_db->run("UPDATE items SET seq = ? WHERE id = ?", {counter.next(), id});
        });
    });
}

} // namespace nubo
