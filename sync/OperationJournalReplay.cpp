// The journal's replay: pending operations go to the server in order, and a
// folder made offline is adopted under its server identifier.

#include "sync/OperationJournal.h"

#include "core/api/APIClient.h"
#include "core/model/Listing.h"
#include "core/model/Requests.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"
#include "platform/Log.h"

#include <QScopeGuard>
#include <QSet>

namespace nubo {

namespace {

// Failures that a later run may get past: the run stops and waits for it.
bool isTemporary(const DriveError &error) {
    // Cancellation and a refused session say nothing about the operation itself, so they hold it
    // back like a transient error instead of marking it failed.
    return error.isTransient() || error.kind() == DriveError::Kind::cancelled ||
           error.kind() == DriveError::Kind::unauthenticated;
}

// A trash or a favourite change of an item the server no longer knows has
// nothing left to do.
bool isAlreadyApplied(const JournalOp &op, const DriveError &error) {
    // A rename or move that meets "not_found" is not covered here and counts as failed.
    return error.code() == QLatin1String("not_found") &&
           (op.kind == OpKind::trash || op.kind == OpKind::star);
}

} // namespace

// Waits in arrival order for the right to replay. The waiter is queued under the same lock that
// reads m_running, so leaveRun() cannot slip between the check and the queueing and leave it
// waiting for good.
QCoro::Task<void> OperationJournal::enterRun() {
    Completion<void> turn;
    {
        std::lock_guard lock(m_runMutex);
        if (!m_running) {
            m_running = true;
            co_return;
        }
        m_runWaiters.push_back(turn);
    }
    co_await turn;
}

void OperationJournal::leaveRun() {
    std::lock_guard lock(m_runMutex);
    if (m_runWaiters.empty()) {
        m_running = false;
        return;
    }
    // The turn passes straight to the next waiting run.
    m_runWaiters.front().resolve();
    m_runWaiters.pop_front();
}

QCoro::Task<OperationJournal::RunResult> OperationJournal::run(CancellationToken token) {
    co_await enterRun();
    // Created only once the turn is held. It then gives the turn back on each way out, including
    // the early returns below.
    const auto turn = qScopeGuard([this] { leaveRun(); });

    RunResult result;
    std::vector<JournalOp> ops;
    try {
        // The list is read once, so operations recorded while this run is under way wait for a
        // later one. If the read fails, the result is all zeros with `blocked` false.
        ops = pending();
    } catch (const std::exception &e) {
        qCWarning(lcApp, "journal read failed: %s", e.what());
        co_return result;
    }

    for (const JournalOp &op : ops) {
        // C++ forbids co_await inside a catch handler. The exception is therefore kept here and
        // handled after the block, where refresh() can be awaited.
        std::exception_ptr failure;
        try {
            token.throwIfCancelled();
            co_await apply(op, token);
            mark(op, QStringLiteral("done"), std::nullopt);
            ++result.done;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        const DriveError error = DriveError::wrap(failure);
        // The state column is left alone, so the operation stays pending, and returning here keeps
        // later ones from being sent ahead of it. With A, B and C pending and the network lost at
        // B, the result is done 1, failed 0, blocked true, and C is not tried.
        if (isTemporary(error)) {
            try {
                db().run("UPDATE ops SET attempts = attempts + 1, error = ?, "
                         "updated_at = ? WHERE id = ?",
                         {error.errorDescription(), Date::now(), op.id});
            } catch (const std::exception &e) {
                qCWarning(lcApp, "journal record failed: %s", e.what());
            }
            result.blocked = true;
            co_return result;
        }
        const bool applied = isAlreadyApplied(op, error);
        try {
            if (applied)
                mark(op, QStringLiteral("done"), std::nullopt);
            else
                mark(op, QStringLiteral("failed"), error.errorDescription());
        } catch (const std::exception &e) {
            qCWarning(lcApp, "journal mark failed: %s", e.what());
        }
        // The count reflects the outcome of the replay even when the row could not be marked.
        ++(applied ? result.done : result.failed);
        // An operation that did not go through has already changed the mirror, so the server's
        // state is fetched to replace that change. This also runs for the "already applied" case,
        // where it drops the vanished item from the mirror.
        co_await refresh(op, token);
    }
    co_return result;
}

QString OperationJournal::resolve(const QString &id) const {
    if (!isLocal(id)) return id;
    try {
        if (std::optional<QString> serverID = m_store->meta(idMapPrefix + id)) return *serverID;
    } catch (const std::exception &) {
        // An unreadable map counts as no mapping yet.
    }
    return id;
}

// Successful tries count in `attempts` too. Passing no error with "done" replaces the text left by
// an earlier temporary failure.
void OperationJournal::mark(const JournalOp &op, const QString &state, const std::optional<QString> &error) {
    db().run("UPDATE ops SET state = ?, error = ?, attempts = attempts + 1, "
             "updated_at = ? WHERE id = ?",
             {state, error, Date::now(), op.id});
}

// Splits the payload's identifiers into files and folders, translating local ones through
// resolve(). `kinds` runs parallel to `ids`, and an entry without a kind counts as a file. With
// ids {a, local-1}, kinds {file, folder} and local-1 mapped to f9, the result is files {a} and
// folders {f9}. An unmapped local identifier throws, unless `skipUnresolved` leaves it out.
Selection OperationJournal::selection(const OpPayload &payload, bool skipUnresolved) const {
    Selection selection;
    for (size_t i = 0; i < payload.ids.size(); ++i) {
        const QString id = resolve(payload.ids[i]);
        if (isLocal(id)) {
            if (skipUnresolved) continue;
            throw DriveError::local(
                QStringLiteral("l’élément créé hors ligne n’a pas pu être créé sur le serveur"));
        }
        const bool folder = i < payload.kinds.size() && payload.kinds[i] == QLatin1String("folder");
        (folder ? selection.folderIds : selection.fileIds).push_back(id);
    }
    return selection;
}

QString OperationJournal::destination(const OpPayload &payload) const {
    // A payload without a parent means the root folder.
    const QString id = resolve(payload.parent.value_or(QStringLiteral("root")));
    if (isLocal(id))
        throw DriveError::local(
            QStringLiteral("le dossier de destination n’a pas pu être créé sur le serveur"));
    return id;
}

// Sends one operation and returns normally only if it went through; run() sorts out what is
// thrown. Identifiers are resolved here, at sending time, and not when the operation was recorded,
// so a rename of local-1 finds the server folder that a createFolder earlier in the same run has
// just mapped.
QCoro::Task<void> OperationJournal::apply(const JournalOp &op, CancellationToken token) {
    const OpPayload &payload = op.payload;
    switch (op.kind) {
    case OpKind::createFolder: {
        const QString parent = destination(payload);
        const DriveItem created = co_await m_api->createFolder(
            parent, payload.name.value_or(QStringLiteral("Nouveau dossier")), ConflictPolicy::rename, token);
        if (payload.localID)
            adoptCreated(*payload.localID, created);
        else
            m_store->upsert({created});
        break;
    }
    case OpKind::rename:
    case OpKind::star: {
        // These name one item: only the first counts.
        const Selection target = selection(payload);
        // Only the field this operation changes is passed; the other stays absent.
        const std::optional<QString> name = op.kind == OpKind::rename ? payload.name : std::nullopt;
        const std::optional<bool> starred = op.kind == OpKind::star ? payload.flag : std::nullopt;
        DriveItem updated;
        if (!target.folderIds.empty())
            updated = co_await m_api->updateFolder(target.folderIds.front(), name, starred, token);
        else if (!target.fileIds.empty())
            updated = co_await m_api->updateFile(target.fileIds.front(), name, starred, token);
        else
            throw DriveError::local(QStringLiteral("l’opération ne désigne aucun élément"));
        // The answer predates the operations made here since this one.
        db().transaction([&] {
            m_store->upsert({updated});
            keepPendingChanges(*m_store, {updated.id}, op.id);
        });
        break;
    }
    case OpKind::move: {
        const Selection items = selection(payload);
        co_await m_api->move(items, destination(payload), ConflictPolicy::rename, token);
        break;
    }
    case OpKind::trash:
        co_await m_api->trash(selection(payload), token);
        break;
    case OpKind::restore:
        co_await m_api->restore(selection(payload), token);
        break;
    case OpKind::copy: {
        const Selection items = selection(payload);
        co_await m_api->copy(items, destination(payload), token);
        break;
    }
    }
}

// The map entry is also written inside adopt(), but a failed transaction takes it back, hence the
// separate write in the handler. The original exception is rethrown so that run() still sees the
// failure.
void OperationJournal::adoptCreated(const QString &localID, const DriveItem &created) {
    try {
        db().transaction([&] { adopt(localID, created); });
    } catch (...) {
        // The folder exists on the server all the same: keep its identifier so
        // that what still names the local one (queued uploads, later
        // operations) finds its way there.
        try {
            m_store->setMeta(idMapPrefix + localID, created.id);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "idmap write failed: %s", e.what());
        }
        throw;
    }
}

// Moves everything that hangs on the local folder over to the server's row, then removes the local
// row. If local-7 holds x and y and was created as f3, both end up with parent f3, queued
// transfers into local-7 now target f3, and the pin follows.
void OperationJournal::adopt(const QString &localID, const DriveItem &created) {
    m_store->setMeta(idMapPrefix + localID, created.id);
    m_store->upsert({created});
    // Renames and moves of the folder made here since its creation stay.
    keepPendingChanges(*m_store, {created.id});
    // Collected before the update below, after which no row names the local parent any more.
    QStringList children;
    for (const SQLRow &row : db().query("SELECT id FROM items WHERE parent_id = ?", {localID})) {
        if (std::optional<QString> id = row["id"].text()) children.append(*id);
    }
    db().run("UPDATE items SET parent_id = ? WHERE parent_id = ?", {created.id, localID});
    db().run("UPDATE transfers SET parent_id = ? WHERE parent_id = ?", {created.id, localID});
    // The pin has to be read while the local row still exists.
    if (m_store->isPinnedItself(localID)) m_store->setPinned(created.id, true);
    m_store->touch(children);
    m_store->remove({localID});
}

QCoro::Task<void> OperationJournal::refresh(JournalOp op, CancellationToken token) {
    // Unresolved identifiers are skipped because a throw here would escape run(), which promises
    // never to fail.
    const Selection requested = selection(op.payload, true);
    if (op.payload.localID) {
        try {
            // A folder whose creation did not go through must not linger in the mirror under its
            // local identifier.
            m_store->remove({*op.payload.localID});
        } catch (const std::exception &e) {
            qCWarning(lcApp, "journal refresh failed: %s", e.what());
        }
    }
    if (requested.isEmpty()) co_return;
    ItemList returned;
    try {
        returned = co_await m_api->items(requested, token);
    } catch (const std::exception &e) {
        qCWarning(lcApp, "journal refresh failed: %s", e.what());
        // Without an answer the mirror keeps the local change as it is.
        co_return;
    }
    try {
        db().transaction([&] {
            const std::vector<DriveItem> items = returned.all();
            reload(items, requested);
            QSet<QString> reloaded;
            for (const DriveItem &item : items)
                reloaded.insert(item.id);
            // Operations made after this one are still waiting to be sent, so their effects are
            // laid over the reloaded rows in the same transaction.
            keepPendingChanges(*m_store, reloaded, op.id);
        });
    } catch (const std::exception &e) {
        qCWarning(lcApp, "journal refresh failed: %s", e.what());
    }
}

// Makes the mirror match the server's answer for the requested items; the caller provides the
// transaction. An item requested but not returned is taken as gone: for files {a, b} and folder
// {c} with only a and c returned, b is removed.
void OperationJournal::reload(const std::vector<DriveItem> &returned, const Selection &requested) {
    QSet<QString> found;
    for (const DriveItem &item : returned)
        found.insert(item.id);
    QStringList gone;
    for (const auto *ids : {&requested.fileIds, &requested.folderIds}) {
        for (const QString &id : *ids) {
            if (!found.contains(id)) gone.append(id);
        }
    }
    if (!gone.isEmpty()) m_store->remove(gone);
    // rev -1 lets the server's version replace the local change even at the same
    // rev.
    for (const DriveItem &item : returned)
        db().run("UPDATE items SET rev = -1 WHERE id = ?", {item.id});
    m_store->upsert(returned);
}

} // namespace nubo
