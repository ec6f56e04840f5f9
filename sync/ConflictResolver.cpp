/*
 * Stores conflicts as table rows and settles them through calls to the server. A new row has no
 * resolved_at, and that absence is what the list and the count take as open. Resolving carries out
 * the choice on the server first and then fills in the time and the resolution; an exception on
 * the way skips that write. Copy and server item are looked up through the API each time, since
 * either may have been trashed after the conflict was recorded.
 */
#include "sync/ConflictResolver.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QUuid>

namespace nubo {

ConflictResolver::ConflictResolver(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store)
    : m_api(std::move(api))
    , m_store(std::move(store)) {}

QString ConflictResolver::copyGoneMessage() {
    return QStringLiteral("la copie de cet appareil n’existe plus");
}

SyncConflict ConflictResolver::record(const QString &itemID, const QString &itemName,
                                      const std::optional<DriveItem> &copy, const QString &kind,
                                      const QString &detail) const {
    SyncConflict c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    c.itemID = itemID;
    c.itemName = itemName;
    // Without a copy both fields stay absent; keepServer then has nothing to trash and keepMine
    // refuses.
    if (copy) {
        c.copyID = copy->id;
        c.copyName = copy->name;
    }
    c.kind = kind;
    c.detail = detail;
    c.detectedAt = Clock::shared()->now();
    m_store->db()->run("INSERT INTO conflicts (id, item_id, item_name, copy_id, copy_name, kind, detail, "
                       "detected_at) VALUES (?,?,?,?,?,?,?,?)",
                       {c.id, c.itemID, c.itemName, c.copyID, c.copyName, c.kind, c.detail, c.detectedAt});
    return c;
}

std::vector<SyncConflict> ConflictResolver::conflicts(bool openOnly) const {
    const char *sql =
        openOnly ? "SELECT * FROM conflicts WHERE resolved_at IS NULL ORDER BY detected_at DESC LIMIT 500"
                 : "SELECT * FROM conflicts ORDER BY detected_at DESC LIMIT 500";
    const SQLRows rows = m_store->db()->query(sql);
    std::vector<SyncConflict> result;
    result.reserve(rows.size());
    for (const SQLRow &row : rows)
        result.push_back(SyncConflict::fromRow(row));
    return result;
}

int ConflictResolver::openCount() const {
    // Not capped like the list: with 620 open conflicts this gives 620, while conflicts(true)
    // returns 500 rows.
    const SQLValue count = m_store->db()->scalar("SELECT COUNT(*) FROM conflicts WHERE resolved_at IS NULL");
    return int(count.intValue().value_or(0));
}

void ConflictResolver::markSettled(const QString &conflictID, const QString &resolution) const {
    // Matches on the id alone, so settling a conflict again overwrites its earlier time and
    // resolution.
    m_store->db()->run("UPDATE conflicts SET resolved_at = ?, resolution = ? WHERE id = ?",
                       {Clock::shared()->now(), resolution, conflictID});
}

// Called once the server has done its part: a mirror failure must not keep the conflict from being
// settled.
void ConflictResolver::upsertQuietly(const DriveItem &item) const {
    try {
        m_store->upsert({item});
    } catch (const std::exception &e) {
        // The change feed brings the item later.
        qCWarning(lcApp, "conflict: mirror upsert failed: %s", e.what());
    }
}

QCoro::Task<void> ConflictResolver::trashFile(const QString &fileID, CancellationToken token) const {
    Selection selection;
    selection.fileIds.push_back(fileID);
    co_await m_api->trash(selection, token);
}

QCoro::Task<DriveItem> ConflictResolver::liveCopy(const SyncConflict &conflict,
                                                  CancellationToken token) const {
    if (!conflict.copyID) throw DriveError::local(copyGoneMessage());
    std::optional<DriveItem> copy = co_await m_api->item(*conflict.copyID, ItemKind::file, token);
    if (!copy || copy->isTrashed()) throw DriveError::local(copyGoneMessage());
    co_return *copy;
}

// The conflict is taken by value and so lives in this coroutine's frame; the helpers only borrow
// it by reference while they are suspended.
QCoro::Task<void> ConflictResolver::resolve(SyncConflict conflict, ConflictChoice choice,
                                            CancellationToken token) const {
    switch (choice) {
    case ConflictChoice::keepBoth:
        break;
    case ConflictChoice::keepServer:
        co_await keepServer(conflict, token);
        break;
    case ConflictChoice::keepMine:
        co_await keepMine(conflict, token);
        break;
    }
    markSettled(conflict.id, rawValue(choice));
}

QCoro::Task<void> ConflictResolver::keepServer(const SyncConflict &conflict, CancellationToken token) const {
    if (!conflict.copyID) co_return;
    std::optional<DriveItem> copy = co_await m_api->item(*conflict.copyID, ItemKind::file, token);
    // A copy that is already gone counts as success, unlike in keepMine. If the trashing worked
    // but the settlement could not be written, a second attempt ends here and settles the
    // conflict.
    if (!copy || copy->isTrashed()) co_return;
    co_await trashFile(copy->id, token);
}

QCoro::Task<void> ConflictResolver::keepMine(const SyncConflict &conflict, CancellationToken token) const {
    // Must come before anything is trashed: if the copy is gone, this throws while the server item
    // is still in place, so the user does not lose both.
    const DriveItem copy = co_await liveCopy(conflict, token);
    std::optional<DriveItem> server = co_await m_api->item(conflict.itemID, ItemKind::file, token);
    if (server && !server->isTrashed()) {
        // The server item leaves first, so that its name is free for the copy.
        co_await trashFile(server->id, token);
        // The copy moves only when it lies in another folder than the server item did. If the
        // server item was already gone or trashed, the copy stays where it is and is only renamed.
        if (server->parentID && copy.parentID != server->parentID) {
            Selection selection;
            selection.fileIds.push_back(copy.id);
            co_await m_api->move(selection, *server->parentID, ConflictPolicy::rename, token);
        }
    }
    // Gives the copy the name recorded with the conflict, which is known even when the server item
    // no longer exists.
    co_await m_api->updateFile(copy.id, conflict.itemName, std::nullopt, token);
}

} // namespace nubo
