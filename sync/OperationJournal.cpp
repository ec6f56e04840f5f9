/*
 * Applies a change to the local items at once and records it in ops for later replay; copy() only
 * records. Elsewhere the change and its op share one transaction, so that neither is kept without
 * the other. append() numbers the ops, and the pending ones are read back in that order. When item
 * rows have been overwritten meanwhile, keepPendingChanges() walks the pending ops and writes
 * renames, favourites and moves over them again.
 */
#include "sync/OperationJournal.h"

#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace nubo {

namespace {

const QString pendingState = QStringLiteral("pending");

QString folderOrFile(const DriveItem &item) {
    return item.isFolder() ? QStringLiteral("folder") : QStringLiteral("file");
}

// The payload naming these items; the operation sets the field it needs.
OpPayload payloadFor(const std::vector<DriveItem> &items) {
    OpPayload payload;
    for (const DriveItem &item : items) {
        // The lists grow in step, so kinds[i] describes ids[i]; keepPendingChanges() relies on
        // that.
        payload.ids.push_back(item.id);
        payload.kinds.push_back(folderOrFile(item));
    }
    return payload;
}

template <class Keep> std::vector<DriveItem> keptItems(const std::vector<DriveItem> &items, Keep keep) {
    std::vector<DriveItem> kept;
    for (const DriveItem &item : items) {
        if (keep(item)) kept.push_back(item);
    }
    return kept;
}

// The folder and its descendants, or the file alone.
QStringList affectedIDs(MetadataStore &store, const DriveItem &item, bool includeTrashed) {
    return item.isFolder() ? store.subtreeIDs(item.id, includeTrashed) : QStringList{item.id};
}

// The row fields that a rename, a favourite change and a move set here.
void writeName(SQLiteDB &db, const QString &id, const QString &name, bool folder) {
    // A folder has no extension, so one named Notes.v2 gets an empty ext. The search key is
    // rewritten with the name to keep the two in agreement.
    const QString ext = folder ? QString() : NameRules::fileExtension(name);
    db.run("UPDATE items SET name = ?, name_key = ?, ext = ? WHERE id = ?",
           {name, NameRules::searchKey(name), ext, id});
}

void writeStarred(SQLiteDB &db, const QString &id, bool starred) {
    db.run("UPDATE items SET starred = ? WHERE id = ?", {starred ? 1 : 0, id});
}

void writeParent(SQLiteDB &db, const QString &id, const QString &parent) {
    db.run("UPDATE items SET parent_id = ? WHERE id = ?", {parent, id});
}

std::vector<JournalOp> readOps(const SQLRows &rows) {
    std::vector<JournalOp> ops;
    for (const SQLRow &row : rows) {
        if (std::optional<JournalOp> op = JournalOp::fromRow(row)) ops.push_back(std::move(*op));
    }
    return ops;
}

} // namespace

OperationJournal::OperationJournal(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store)
    : m_api(std::move(api))
    , m_store(std::move(store)) {}

SQLiteDB &OperationJournal::db() const {
    return *m_store->db();
}

QString OperationJournal::append(OpKind kind, const OpPayload &payload, const QString &source) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const double now = Date::now().secondsSince1970;
    // On an empty table MAX is NULL, so COALESCE gives 0 and the first op gets 1; after 4 comes 5.
    // A number may come back once pruning has removed the highest; only the order among the rows
    // present counts.
    const qint64 ord = db().scalar("SELECT COALESCE(MAX(ord), 0) + 1 FROM ops").intValue().value_or(1);
    db().run("INSERT INTO ops (id, kind, payload, state, source, created_at, updated_at, ord) "
             "VALUES (?,?,?,?,?,?,?,?)",
             {id, rawValue(kind), payload.toText(), pendingState, source, now, now, ord});
    return id;
}

DriveItem OperationJournal::createFolder(const QString &parent, const QString &name, const QString &source) {
    return db().transaction([&] {
        QSet<QString> taken;
        for (const DriveItem &child : m_store->children(parent, 100000, 0))
            taken.insert(NameRules::key(child.name));
        // Cleaning comes before the search for a free name, since cleaning afterwards could bring
        // a clash back.
        const QString clean = NameRules::sanitize(name, QStringLiteral("Nouveau dossier"));
        const QString chosen =
            NameRules::nextFree(clean, [&](const QString &key) { return taken.contains(key); });

        const Date now = Date::now();
        DriveItem folder;
        // This identifier serves until the server's own is known; the payload repeats it as
        // localID, so the op can be tied to this row.
        folder.id = localPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        folder.kind = ItemKind::folder;
        folder.name = chosen;
        folder.parentID = parent;
        folder.contentAt = now;
        folder.createdAt = now;
        folder.updatedAt = now;
        m_store->upsert({folder});

        OpPayload payload;
        payload.parent = parent;
        payload.name = chosen;
        payload.localID = folder.id;
        append(OpKind::createFolder, payload, source);
        return folder;
    });
}

void OperationJournal::rename(const DriveItem &item, const QString &name, const QString &source) {
    const QString clean = NameRules::sanitize(name, QStringLiteral("sans-nom"));
    // Compared after cleaning, so a name that differs only in what cleaning removes records no op.
    if (NameRules::sameText(clean, item.name)) return;
    db().transaction([&] {
        if (item.parentID) {
            const std::optional<DriveItem> sibling = m_store->child(*item.parentID, clean);
            // A match on the item itself is no conflict. The throw comes before the first write
            // and has the form of a server's 409 refusal.
            if (sibling && sibling->id != item.id)
                throw DriveError::server(409, QStringLiteral("name_conflict"), QString());
        }
        writeName(db(), item.id, clean, item.isFolder());
        m_store->touch({item.id});

        OpPayload payload = payloadFor({item});
        payload.name = clean;
        append(OpKind::rename, payload, source);
    });
}

void OperationJournal::move(const std::vector<DriveItem> &items, const QString &destination,
                            const QString &source) {
    const std::vector<DriveItem> kept = keptItems(
        items, [&](const DriveItem &item) { return !item.isRoot() && item.parentID != destination; });
    if (kept.empty()) return;
    db().transaction([&] {
        // Every folder is checked before the first write, so the checks see the tree as it was and
        // one refusal leaves the other items unmoved. The subtree includes the folder itself, so
        // moving it into itself is refused too.
        for (const DriveItem &item : kept) {
            if (item.isFolder() && m_store->subtreeIDs(item.id, false).contains(destination))
                throw DriveError::server(409, QStringLiteral("move_into_self"), QString());
        }
        for (const DriveItem &item : kept) {
            writeParent(db(), item.id, destination);
            m_store->touch({item.id});
        }
        OpPayload payload = payloadFor(kept);
        payload.parent = destination;
        append(OpKind::move, payload, source);
    });
}

void OperationJournal::trash(const std::vector<DriveItem> &items, const QString &source) {
    const std::vector<DriveItem> kept =
        keptItems(items, [](const DriveItem &item) { return !item.isRoot() && !item.isTrashed(); });
    if (kept.empty()) return;
    db().transaction([&] {
        const double now = Date::now().secondsSince1970;
        for (const DriveItem &item : kept) {
            // Only the chosen item is marked as a trash root. Take a folder F holding b, and a
            // that was trashed earlier: F gets mark 1, b gets 0, both with the same time, and a is
            // not touched.
            const QStringList ids = affectedIDs(*m_store, item, false);
            for (const QString &id : ids) {
                // Descendants trashed earlier keep their own date and mark.
                db().run(
                    "UPDATE items SET trashed_at = ?, trash_root = ? WHERE id = ? AND trashed_at IS NULL",
                    {now, id == item.id ? 1 : 0, id});
            }
            m_store->touch(ids);
        }
        append(OpKind::trash, payloadFor(kept), source);
    });
}

void OperationJournal::restore(const std::vector<DriveItem> &items, const QString &source) {
    // An item in the trash only through its folder comes back with that folder.
    const std::vector<DriveItem> kept =
        keptItems(items, [](const DriveItem &item) { return item.trashRoot; });
    if (kept.empty()) return;
    db().transaction([&] {
        for (const DriveItem &item : kept) {
            // Passing true takes in trashed rows; without it the search would pass over the very
            // descendants to bring back.
            const QStringList ids = affectedIDs(*m_store, item, true);
            for (const QString &id : ids)
                db().run("UPDATE items SET trashed_at = NULL, trash_root = 0 WHERE id = ?", {id});
            m_store->touch(ids);
        }
        append(OpKind::restore, payloadFor(kept), source);
    });
}

void OperationJournal::setStarred(const DriveItem &item, bool starred, const QString &source) {
    db().transaction([&] {
        writeStarred(db(), item.id, starred);
        m_store->touch({item.id});
        OpPayload payload = payloadFor({item});
        // Off is stored as false, not left absent: keepPendingChanges() re-applies a flag only
        // when it is present.
        payload.flag = starred;
        append(OpKind::star, payload, source);
    });
}

void OperationJournal::copy(const std::vector<DriveItem> &items, const QString &destination,
                            const QString &source) {
    if (items.empty()) return;
    OpPayload payload = payloadFor(items);
    payload.parent = destination;
    append(OpKind::copy, payload, source);
}

std::vector<JournalOp> OperationJournal::pending() const {
    return pendingOps(db());
}

std::vector<JournalOp> OperationJournal::pendingOps(SQLiteDB &db) {
    return readOps(db.query("SELECT * FROM ops WHERE state = 'pending' ORDER BY ord"));
}

// Puts pending local edits back onto the rows in written, oldest op first so that the latest wins:
// a rename to b, then to c, leaves c. Items outside written are not touched.
void OperationJournal::keepPendingChanges(MetadataStore &store, const QSet<QString> &written,
                                          const std::optional<QString> &after) {
    if (written.isEmpty()) return;
    SQLiteDB &db = *store.db();
    const std::vector<JournalOp> ops = pendingOps(db);
    auto op = ops.begin();
    if (after) {
        // With ops 1, 2 and 3 pending and after naming 2, only 3 is applied. The op named must
        // still be pending at this point: an id that is not in the list leaves nothing to apply.
        op = std::find_if(ops.begin(), ops.end(), [&after](const JournalOp &o) { return o.id == *after; });
        if (op != ops.end()) ++op;
    }
    // A local identifier names the server's folder once the folder has been adopted.
    auto resolved = [&store](const QString &id) {
        if (!isLocal(id)) return id;
        // Without a mapping the local identifier is kept as it is. A move's destination passes
        // through here too, since it can be a new folder.
        return store.meta(idMapPrefix + id).value_or(id);
    };
    for (; op != ops.end(); ++op) {
        const OpPayload &payload = op->payload;
        for (size_t i = 0; i < payload.ids.size(); ++i) {
            const QString id = resolved(payload.ids[i]);
            if (!written.contains(id)) continue;
            // A stored list of kinds may be shorter than ids; an entry without a kind is treated
            // as a file.
            const bool folder = i < payload.kinds.size() && payload.kinds[i] == QLatin1String("folder");
            // A rename and a favourite change name their first item only.
            if (op->kind == OpKind::rename && i == 0 && payload.name)
                writeName(db, id, *payload.name, folder);
            else if (op->kind == OpKind::star && i == 0 && payload.flag)
                writeStarred(db, id, *payload.flag);
            else if (op->kind == OpKind::move && payload.parent)
                writeParent(db, id, resolved(*payload.parent));
        }
    }
}

int OperationJournal::pendingCount() const {
    // Counts rows in SQL, so ops that pending() leaves out as unreadable are included.
    return int(db().scalar("SELECT COUNT(*) FROM ops WHERE state = 'pending'").intValue().value_or(0));
}

std::vector<JournalOp> OperationJournal::history(int limit) const {
    return readOps(db().query("SELECT * FROM ops ORDER BY ord DESC LIMIT ?", {limit}));
}

void OperationJournal::prune(double days) {
    // For 30 days the cutoff lies 2,592,000 seconds back. Age runs from the last update, and
    // pending ops stay however old they are.
    const double cutoff = Date::now().secondsSince1970 - days * 86400;
    db().run("DELETE FROM ops WHERE state <> 'pending' AND updated_at < ?", {cutoff});
}

} // namespace nubo
