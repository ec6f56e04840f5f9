// The queue's rows and its control operations; the scheduler is in TransferScheduler.cpp.
#include "sync/TransferQueue.h"

#include "core/model/Listing.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "core/store/MetadataStore.h"
#include "platform/Actor.h"
#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "sync/DownloadEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace nubo {

namespace {

// The same text is the row's key and names the staging folder or partial file, so each transfer's
// files can be found from its ID alone.
QString newTransferID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The staging copy of an upload: its path and size.
struct StagedFile {
    QString path;
    qint64 size = 0;
};

// Makes `folder`, copies `source` into it as "content" and reads the copy's size.
StagedFile stageCopy(const QString &source, const QString &folder) {
    // An already existing folder is no error; ec is set only when the folder could not be made.
    // The later calls throw by themselves, and either kind of failure reaches whoever awaits the
    // copy.
    std::error_code ec;
    std::filesystem::create_directories(folder.toStdString(), ec);
    if (ec)
        throw std::filesystem::filesystem_error("cannot create the staging folder", folder.toStdString(), ec);
    StagedFile staged;
    staged.path = PathSafety::child(folder, QStringLiteral("content"));
    // Without overwrite_existing, a "content" file already in the folder would make the copy
    // throw.
    std::filesystem::copy_file(source.toStdString(), staged.path.toStdString(),
                               std::filesystem::copy_options::overwrite_existing);
    // Measured on the copy, not the source, so the recorded size matches the bytes to be sent even
    // if the user edits the source meanwhile.
    staged.size = qint64(std::filesystem::file_size(staged.path.toStdString()));
    return staged;
}

// Runs `stageCopy` on the thread pool, so that a large copy never stalls the
// queue's thread.
QCoro::Task<StagedFile> stageCopyOffThread(QString source, QString folder) {
    std::function<StagedFile()> work = [source, folder] { return stageCopy(source, folder); };
    co_return co_await inBackground<StagedFile>(std::move(work));
}

} // namespace

// ---- events and reads ----

Stream<TransferEvent>::Subscription TransferQueue::events() {
    return m_events.subscribe();
}

QUuid TransferQueue::subscribe(QObject *receiver, std::function<void(const TransferEvent &)> onEvent) {
    return m_events.subscribe(receiver, std::move(onEvent));
}

void TransferQueue::publish(const TransferEvent &event) {
    m_events.yield(event);
}

// Reads the row back instead of taking a transfer from the caller, so followers see what is
// stored, with live progress laid over it. A missing or unreadable row produces no event.
void TransferQueue::emitChanged(const QString &id) {
    if (auto transfer = get(id)) publish(TransferEvent::changed(*transfer));
}

// The larger byte count wins, so progress shown never falls behind the row: 300 stored and 500
// live gives 500. Without a live entry the transfer passes through unchanged, with speed 0.
Transfer TransferQueue::overlayLive(Transfer transfer) const {
    auto live = m_live.constFind(transfer.id);
    if (live != m_live.constEnd()) {
        transfer.done = std::max(transfer.done, live->done);
        transfer.speed = live->speed;
    }
    return transfer;
}

double TransferQueue::liveSpeed(const QString &id) const {
    auto live = m_live.constFind(id);
    return live == m_live.constEnd() ? 0.0 : live->speed;
}

// The state groups are sorted before the limit applies, so a short list loses finished transfers
// first. A store error gives an empty list, never a partial one.
std::vector<Transfer> TransferQueue::list(int limit) const {
    std::vector<Transfer> result;
    try {
        const SQLRows rows = m_store->db()->query("SELECT * FROM transfers ORDER BY CASE state WHEN "
                                                  "'running' THEN 0 WHEN 'queued' THEN 1 WHEN 'paused' "
                                                  "THEN 2 WHEN 'failed' THEN 3 ELSE 4 END, ord DESC LIMIT ?",
                                                  {limit});
        result.reserve(rows.size());
        for (const SQLRow &row : rows)
            result.push_back(overlayLive(Transfer::fromRow(row)));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: list failed: %s", e.what());
        result.clear();
    }
    return result;
}

// Nullopt stands for a missing row and for a failed read alike; the control operations below treat
// both as nothing to do.
std::optional<Transfer> TransferQueue::get(const QString &id) const {
    try {
        const SQLRows rows = m_store->db()->query("SELECT * FROM transfers WHERE id = ?", {id});
        if (!rows.empty()) return overlayLive(Transfer::fromRow(rows.front()));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: read failed: %s", e.what());
    }
    return std::nullopt;
}

TransferQueue::Summary TransferQueue::summary() const {
    SQLRows rows;
    try {
        rows = m_store->db()->query("SELECT id, state, size, done FROM transfers WHERE state IN "
                                    "('running','queued','paused','failed')");
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: summary failed: %s", e.what());
        return {};
    }
    Summary s;
    for (const SQLRow &row : rows) {
        const QString id = row["id"].text().value_or(QString());
        const QString state = row["state"].text().value_or(QString());
        auto live = m_live.constFind(id);
        const bool hasLive = live != m_live.constEnd();
        // The same rule as overlayLive, applied to the bare columns because this query does not
        // load whole transfers.
        const qint64 done = std::max(row["done"].intValue().value_or(0), hasLive ? live->done : 0);
        if (state == QLatin1String("running")) {
            ++s.running;
            s.speed += hasLive ? live->speed : 0.0;
        } else if (state == QLatin1String("queued")) {
            ++s.queued;
        } else if (state == QLatin1String("paused")) {
            ++s.paused;
        } else {
            // Failed transfers are counted, but the continue keeps their remaining bytes out of
            // bytesLeft.
            ++s.failed;
            continue;
        }
        // With size 0 and 500 bytes done this is -500; such a row is skipped so that it cannot
        // cancel out bytes other transfers still have to move.
        const qint64 left = row["size"].intValue().value_or(0) - done;
        if (left > 0) s.bytesLeft += left;
    }
    return s;
}

// ---- queueing ----

void TransferQueue::insert(const Transfer &t) {
    // The queue order is taken in the same statement, so two inserts never share it.
    m_store->db()->run("INSERT INTO transfers (id, direction, state, item_id, parent_id, name, local_path, "
                       "size, done, sha256, "
                       "base_version_id, version_id, priority, source, created_at, updated_at, ord) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
                       "(SELECT COALESCE(MAX(ord), 0) + 1 FROM transfers))",
                       {t.id, rawValue(t.direction), rawValue(t.state), t.itemID, t.parentID, t.name,
                        t.localPath, t.size, 0, t.sha256, t.baseVersionID, t.versionID, t.priority, t.source,
                        t.createdAt, t.createdAt});
    // Reached only once the row is stored: a store error leaves through the caller with no event
    // sent and no scheduling. The pump may start the transfer at once, so the row can already be
    // ahead of the caller's copy.
    publish(TransferEvent::changed(t));
    pump();
}

QCoro::Task<Transfer> TransferQueue::enqueueUpload(QString file, QString parent, std::optional<QString> name,
                                                   std::optional<DriveItem> replacing,
                                                   std::optional<QString> baseVersionID, int priority,
                                                   QString source) {
    // The queue can be deleted while the copy runs on the pool. The guard outlives the suspension
    // and tells the resumed coroutine whether its members may still be touched.
    QPointer<TransferQueue> self(this);
    Transfer t;
    t.id = newTransferID();
    t.direction = TransferDirection::upload;
    t.state = TransferState::queued;
    // A new version keeps the name of the item it replaces and ignores `name`. Otherwise the given
    // name, or the file's own, is sanitized, with "sans-nom" as the fallback.
    if (replacing)
        t.name = replacing->name;
    else
        t.name = NameRules::sanitize(name.value_or(QFileInfo(file).fileName()), QStringLiteral("sans-nom"));
    // The row is inserted only after this copy is complete, so the scheduler cannot pick up an
    // upload whose content is still being written. The fresh ID gives each upload its own folder,
    // even for the same source file.
    const StagedFile staged = co_await stageCopyOffThread(file, stagingFolder(t.id));
    if (!self) throw ActorGoneError();
    if (replacing) {
        t.itemID = replacing->id;
        // The item's own folder takes precedence; `parent` serves only when the item has none.
        t.parentID = replacing->parentID.value_or(parent);
        t.baseVersionID = baseVersionID;
    } else {
        t.parentID = parent;
    }
    t.localPath = staged.path;
    t.size = staged.size;
    t.priority = priority;
    t.source = source;
    t.createdAt = Clock::shared()->now();
    insert(t);
    co_return t;
}

Transfer TransferQueue::enqueueDownload(const DriveItem &item, const std::optional<FileVersion> &version,
                                        const QString &to, int priority, const QString &source) {
    if (item.isFolder())
        throw DriveError::local(QStringLiteral("un dossier se télécharge fichier par fichier"));
    Transfer t;
    t.id = newTransferID();
    t.direction = TransferDirection::download;
    t.state = TransferState::queued;
    t.itemID = item.id;
    t.name = QFileInfo(to).fileName();
    t.localPath = to;
    // Size and expected hash must come from the same content: the chosen version's when there is
    // one, otherwise the item's current ones.
    t.size = version ? version->size : item.size;
    t.sha256 = version ? version->sha256 : item.sha256;
    if (version) t.versionID = version->id;
    t.priority = priority;
    t.source = source;
    t.createdAt = Clock::shared()->now();
    insert(t);
    return t;
}

// ---- state changes ----

void TransferQueue::writeState(const QString &id, TransferState state, const std::optional<QString> &error,
                               Date updatedAt, std::optional<Date> finishedAt) {
    // Saves live progress along with the state. MAX means the stored count cannot drop: row 300
    // and live 500 stores 500, while no live entry binds 0 and keeps 300. An absent error or
    // finish time clears the old value. A store error is only logged, so callers carry on.
    auto live = m_live.constFind(id);
    const qint64 done = live == m_live.constEnd() ? 0 : live->done;
    try {
        m_store->db()->run(
            "UPDATE transfers SET state = ?, error = ?, updated_at = ?, finished_at = ?, done = "
            "MAX(done, ?) WHERE id = ?",
            {rawValue(state), error, updatedAt, finishedAt, done, id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: state write failed: %s", e.what());
    }
}

void TransferQueue::update(const QString &id, TransferState state, const std::optional<QString> &error,
                           std::optional<Date> retryAt, bool finished) {
    const Date now = Clock::shared()->now();
    // For a retry, updated_at holds the future time at which it falls due rather than the present.
    // This must run before the live entry is removed, because writeState takes the byte count from
    // it.
    writeState(id, state, error, retryAt.value_or(now), finished ? std::optional<Date>(now) : std::nullopt);
    // Dropped before the event goes out, so a transfer that has stopped is announced with speed 0.
    if (state != TransferState::running) m_live.remove(id);
    emitChanged(id);
}

// Cancelling only signals the token; the task may still be winding down when this returns. Its
// entries go at once, so runningCount() no longer includes it. An ID without a task is harmless,
// which lets callers use this for queued transfers too.
void TransferQueue::cancelTask(const QString &id) {
    auto task = m_tasks.constFind(id);
    if (task != m_tasks.constEnd()) task->cancel();
    m_tasks.remove(id);
    m_runningPriority.remove(id);
}

// Accepts queued and running transfers only. Their files are kept, and update() saves the bytes
// done so far. The final pump offers the freed slot to another transfer.
void TransferQueue::pause(const QString &id) {
    auto t = get(id);
    if (!t || !t->isActive()) return;
    cancelTask(id);
    update(id, TransferState::paused, std::nullopt, std::nullopt, false);
    pump();
}

// Takes paused and failed transfers; any other state is left alone. The old error is cleared and,
// with no retry time, the transfer is due immediately. The attempts column is not reset here.
void TransferQueue::resume(const QString &id) {
    auto t = get(id);
    if (!t || (t->state != TransferState::paused && t->state != TransferState::failed)) return;
    update(id, TransferState::queued, std::nullopt, std::nullopt, false);
    pump();
}

void TransferQueue::retry(const QString &id) {
    resume(id);
}

// The row stays, marked cancelled with a finish time, until remove() or clearFinished() deletes
// it. The task is told to stop before its files are discarded.
void TransferQueue::cancel(const QString &id) {
    auto t = get(id);
    if (!t || t->state == TransferState::done || t->state == TransferState::cancelled) return;
    cancelTask(id);
    update(id, TransferState::cancelled, std::nullopt, std::nullopt, true);
    discardFiles(*t);
    pump();
}

// Queued and running transfers are refused and must be paused or cancelled first. The transfer is
// read before the delete because its direction and path decide which files go.
void TransferQueue::remove(const QString &id) {
    auto t = get(id);
    if (!t || t->isActive()) return;
    discardFiles(*t);
    try {
        m_store->db()->run("DELETE FROM transfers WHERE id = ?", {id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: delete failed: %s", e.what());
    }
    publish(TransferEvent::removed(id));
}

void TransferQueue::setPriority(const QString &id, int priority) {
    try {
        m_store->db()->run("UPDATE transfers SET priority = ? WHERE id = ? AND state IN "
                           "('queued','running','paused','failed')",
                           {priority, id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: priority write failed: %s", e.what());
    }
    // The contains check matters: operator[] alone would add an entry for a transfer that is not
    // running.
    if (m_runningPriority.contains(id)) m_runningPriority[id] = priority;
    emitChanged(id);
    pump();
}

void TransferQueue::pauseAll() {
    // Set before any task is stopped, and no pump follows: the requeued rows are meant to wait.
    // Because they become queued rather than paused, resumeAll() leaves transfers the user paused
    // one by one as they are.
    m_paused = true;
    // The running transfers wait as queued rows for resumeAll().
    const QStringList running = m_tasks.keys();
    // Walks a copy of the keys, since cancelTask() removes entries from m_tasks during the loop.
    for (const QString &id : running) {
        cancelTask(id);
        update(id, TransferState::queued, std::nullopt, std::nullopt, false);
    }
}

void TransferQueue::resumeAll() {
    m_paused = false;
    pump();
}

void TransferQueue::clearFinished() {
    // The IDs are announced before the delete, as they could not be read from the table
    // afterwards.
    try {
        for (const SQLRow &row :
             m_store->db()->query("SELECT id FROM transfers WHERE state IN ('done','cancelled')"))
            if (auto id = row["id"].text()) publish(TransferEvent::removed(*id));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: finished rows unreadable: %s", e.what());
    }
    try {
        m_store->db()->run("DELETE FROM transfers WHERE state IN ('done','cancelled')");
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: clearing failed: %s", e.what());
    }
}

// ---- files ----

QString TransferQueue::partialPathIn(const QString &workDirectory, const QString &transferID) {
    // Static and given the work folder explicitly, so the path can be built without a queue
    // object.
    return workDirectory + QStringLiteral("/partials/") + transferID + QStringLiteral(".part");
}

QString TransferQueue::partialPath(const QString &transferID) const {
    return partialPathIn(m_workDirectory, transferID);
}

QString TransferQueue::stagingFolder(const QString &transferID) const {
    return m_workDirectory + QStringLiteral("/staging/") + transferID;
}

void TransferQueue::discardFiles(const Transfer &t) const {
    // Only the partial file goes; a file already placed at the destination is not touched.
    if (t.direction == TransferDirection::download) {
        DownloadEngine::discardPartial(partialPath(t.id));
        return;
    }
    // absolutePath() is already normalised, so the expected folder is cleaned before comparing: a
    // work folder "/w/" gives "/w//staging/ID", which becomes "/w/staging/ID". An upload whose
    // path lies elsewhere deletes nothing, which protects folders from the recursive removal.
    const QString folder = QFileInfo(t.localPath).absolutePath();
    // Only ever the transfer's own staging folder.
    if (!t.localPath.isEmpty() && folder == QDir::cleanPath(stagingFolder(t.id)))
        QDir(folder).removeRecursively();
}

} // namespace nubo
