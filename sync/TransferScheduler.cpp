// The queue's scheduler: start and stop, the tick, pump with its limits and
// pre-emption, running one transfer through its engine, and the outcome of a
// run (finish, or failure with back-off).
#include "sync/TransferQueue.h"

#include "core/api/APIClient.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "sync/DownloadEngine.h"
#include "sync/Throttle.h"
#include "sync/TransferHashing.h"
#include "sync/UploadEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace nubo {

// Runs the transfers whose rows sit in the store's transfers table, which is the lasting state,
// while m_tasks, m_runningPriority and m_live describe just the runs of this process. A pump picks
// due queued rows and startTransfer marks each one running and spawns perform, which awaits the
// runner and hands its result to finish or failRun. Both of these free the slot and pump again, so
// one ending leads to the next start. The ticker pumps too, which is how rows whose back-off has
// run out get noticed. Nothing starts before start() has been called, and runs hold a QPointer to
// the queue because they may outlive it.
struct TransferQueue::Engines {
    Engines(const std::shared_ptr<APIClient> &api, const std::shared_ptr<MetadataStore> &store,
            const std::shared_ptr<Throttle> &uploadThrottle,
            const std::shared_ptr<Throttle> &downloadThrottle, const QString &deviceName,
            QString workDirectory)
        : uploader(api, store, uploadThrottle, deviceName)
        , downloader(api, downloadThrottle, APIClient::defaultConfiguration())
        , journal(api, store)
        , store(store)
        , workDirectory(std::move(workDirectory)) {}

    UploadEngine uploader;
    DownloadEngine downloader;
    OperationJournal journal; // only maps journal-local parent folders
    std::shared_ptr<MetadataStore> store;
    QString workDirectory;
};

namespace {

// Thrown as an offline error while the journal still has the folder to create; the text below goes
// with a local error, for a folder that no pending operation will create.
const QString destinationPending =
    QStringLiteral("le dossier de destination n’est pas encore créé sur le serveur");
const QString destinationFailed =
    QStringLiteral("le dossier de destination n’a pas pu être créé sur le serveur");

// Whether a pending createFolder operation will give `localID` its server
// identifier. A journal that cannot be read counts as pending (the upload
// waits rather than failing for good).
bool creationPending(const OperationJournal &journal, const QString &localID) {
    try {
        for (const JournalOp &op : journal.pending())
            if (op.kind == OpKind::createFolder && op.payload.localID == localID) return true;
        return false;
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: journal unreadable: %s", e.what());
        return true;
    }
}

// The server folder an upload goes to. A folder made on this device waits for
// the journal to create it; one whose creation failed for good never will.
QString uploadDestination(const OperationJournal &journal, const std::optional<QString> &parentID) {
    // An upload without a parent goes to "root". An identifier that is still local after resolve
    // has no server folder mapped to it yet.
    const QString parent = journal.resolve(parentID.value_or(QStringLiteral("root")));
    if (!OperationJournal::isLocal(parent)) return parent;
    if (creationPending(journal, parent)) throw DriveError::offline(destinationPending);
    // The replay may have mapped it between the two reads.
    const QString mapped = journal.resolve(parent);
    if (OperationJournal::isLocal(mapped)) throw DriveError::local(destinationFailed);
    return mapped;
}

} // namespace

TransferQueue::TransferQueue(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store,
                             QString workDirectory, QString deviceName,
                             std::shared_ptr<NetworkMonitor> network, std::shared_ptr<PowerSource> power,
                             QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_store(std::move(store))
    , m_uploadThrottle(std::make_shared<Throttle>(0))
    , m_downloadThrottle(std::make_shared<Throttle>(0))
    , m_conflicts(m_api, m_store)
    , m_network(std::move(network))
    , m_workDirectory(QDir::cleanPath(QFileInfo(workDirectory).absoluteFilePath()))
    , m_power(std::move(power))
    , m_group(QStringLiteral("TransferQueue")) {
    // The throttles given to the engines are the queue's own objects, which is why setLimits can
    // act on them later.
    m_engines = std::make_shared<Engines>(m_api, m_store, m_uploadThrottle, m_downloadThrottle, deviceName,
                                          m_workDirectory);
    // The runner captures the engines and not the queue, so a run that is still unwinding after
    // the queue is destroyed keeps its uploader, downloader and store alive.
    m_runner = [engines = m_engines](Transfer t, Progress progress, CancellationToken token) {
        return runWithEngines(engines, std::move(t), std::move(progress), std::move(token));
    };
}

// Acts on the downloader inside the Engines object that the default runner shares, so the runner
// need not be rebuilt.
void TransferQueue::setDownloadFileOps(TransferFileOps ops) {
    m_engines->downloader.setFileOps(std::move(ops));
}

// Cancels without waiting for the runs to end. A run that resumes later finds its QPointer null
// and touches nothing; shutdown() is the way to wait.
TransferQueue::~TransferQueue() {
    stop();
    m_group.cancelAll();
}

// ---- policy ----

NetworkStatus TransferQueue::networkStatus() const {
    return m_network ? m_network->status() : NetworkStatus::unknown();
}

// The priority floor and the concurrency limit both read the power state through here, so with
// power awareness off, or no power source, both work from the unconstrained state.
PowerState TransferQueue::powerState() const {
    return m_powerAware && m_power ? m_power->state() : PowerState::unconstrained();
}

// The lowest priority pumpOnce may select. While background work is deferred, rows below
// preemptingPriority stay queued, but runs already going are not cancelled by this floor.
int TransferQueue::minimumPriority() const {
    return powerState().defersBackground() ? preemptingPriority : noMinimumPriority;
}

// Computed afresh at each use from the network and power of the moment. When it falls below the
// number of running transfers, no new ones start until enough have ended.
int TransferQueue::concurrencyLimit() const {
    return m_advisor.allowed(networkStatus(), powerState());
}

TransferQueue::Policy TransferQueue::policy() const {
    Policy p;
    p.concurrency = concurrencyLimit();
    // The advisor's own figure, which can differ from the concurrency above, where network and
    // power are taken into account.
    p.measuredLimit = m_advisor.limit;
    p.manual = m_advisor.manual;
    p.errorRate = m_advisor.errorRate();
    p.power = powerState();
    p.deferringBackground = minimumPriority() == preemptingPriority;
    p.paused = m_paused;
    p.uploadLimit = m_uploadThrottle->bytesPerSecond();
    p.downloadLimit = m_downloadThrottle->bytesPerSecond();
    return p;
}

void TransferQueue::setPowerAware(bool powerAware) {
    m_powerAware = powerAware;
    // Rows held back by the power floor can start now instead of at the next tick.
    pump();
}

void TransferQueue::setManualConcurrency(std::optional<int> manual) {
    m_advisor.manual = manual;
    pump();
}

// No pump is needed: the engines hold these same throttles, so running transfers come under the
// new limits without being restarted.
void TransferQueue::setLimits(qint64 uploadBytesPerSecond, qint64 downloadBytesPerSecond) {
    m_uploadThrottle->setLimit(uploadBytesPerSecond);
    m_downloadThrottle->setLimit(downloadBytesPerSecond);
}

// ---- start, stop, tick ----

void TransferQueue::start() {
    // A second call would spawn a second ticker next to the first; stop() resets the flag so that
    // the queue can be started again.
    if (m_started) return;
    m_started = true;
    try {
        // Rows left running by an earlier process, or by stop(), are due again at once.
        m_store->db()->run("UPDATE transfers SET state = 'queued' WHERE state = 'running'");
    } catch (const std::exception &e) {
        // The queue starts all the same. Rows still marked running are not selected by pumpOnce,
        // so they wait for a later start.
        qCWarning(lcApp, "transfers: re-queueing failed: %s", e.what());
    }
    // An upload recorded as done by a process that ended before it removed its
    // staging copy leaves that copy behind.
    const QDir staging(QDir(m_workDirectory).filePath(QStringLiteral("staging")));
    for (const QString &id : staging.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A staging folder is named after its transfer. A folder without a row is left alone, and
        // so is that of a queued, paused or failed transfer, which may still need its copy.
        const std::optional<Transfer> t = get(id);
        if (t && (t->state == TransferState::done || t->state == TransferState::cancelled)) discardFiles(*t);
    }
    // A child token lets stop() end the ticker alone, leaving the group usable for a later start.
    // The spawned task therefore ignores the token the group passes in and uses this one.
    CancellationToken ticker = m_group.token().child();
    m_ticker = ticker;
    QPointer<TransferQueue> self(this);
    m_group.spawn(QStringLiteral("ticker"),
                  [self, ticker](CancellationToken) { return runTicker(self, ticker); });
    pump();
}

// The rows keep the state running here. Each cancelled run puts its own row back to queued in
// failRun as it unwinds, and start() does so for those that never got that far.
void TransferQueue::stop() {
    if (m_ticker) m_ticker->cancel();
    m_ticker.reset();
    m_started = false;
    for (const CancellationToken &task : std::as_const(m_tasks))
        task.cancel();
    // Emptied before the runs have really ended, so that a start() right after can launch the same
    // transfers again. failRun tells the old run from the new one by its token.
    m_tasks.clear();
    m_runningPriority.clear();
}

// Unlike stop() alone, returns once the group has finished stopping its tasks.
QCoro::Task<void> TransferQueue::shutdown() {
    stop();
    co_await m_group.stop();
}

void TransferQueue::kick() {
    try {
        // For a queued row updated_at is the time it falls due, so zero ends every back-off at
        // once. The attempt count is kept, so a further failure goes on from the same step.
        m_store->db()->run("UPDATE transfers SET updated_at = 0 WHERE state = 'queued'");
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: kick failed: %s", e.what());
    }
    pump();
}

QCoro::Task<void> TransferQueue::runTicker(QPointer<TransferQueue> queue, CancellationToken token) {
    while (!token.isCancelled()) {
        co_await nubo::sleep(tickInterval, token);
        // The queue can be destroyed during the sleep, so the pointer is tested after each one and
        // before any use.
        if (!queue) co_return;
        queue->tick();
    }
}

void TransferQueue::tick() {
    // An idle interval is not reported, since its zero speed would say nothing about the link.
    if (!m_tasks.isEmpty()) {
        const int limit = concurrencyLimit();
        // Bytes gained since the last tick, as bytes per second. The flag tells whether the slots
        // were full: with a limit of 3 it is true for 3 running transfers and false for 2.
        m_advisor.observe(double(m_windowBytes) / tickInterval, m_tasks.size() >= limit);
    }
    m_windowBytes = 0;
    const Date now = Clock::shared()->now();
    QStringList due;
    for (auto it = m_live.begin(); it != m_live.end(); ++it) {
        // At most one progress write per transfer and interval, however often the engine reports.
        if (now.secondsSince(it->saveTime) < tickInterval) continue;
        try {
            m_store->db()->run("UPDATE transfers SET done = ? WHERE id = ?", {it->done, it.key()});
        } catch (const std::exception &e) {
            qCWarning(lcApp, "transfers: progress write failed: %s", e.what());
        }
        // Moved on even when the write failed, so a store in trouble is tried once per interval
        // and not more.
        it->saveTime = now;
        due.append(it.key());
    }
    // Announced after the walk over m_live: a listener that led to an insertion or removal there
    // could invalidate the iterator.
    for (const QString &id : std::as_const(due))
        emitChanged(id);
    // Nothing signals that a back-off has run out or that power has changed; this regular pump
    // picks up both.
    pump();
}

// ---- pump ----

void TransferQueue::pump() {
    if (m_pumping) {
        // A transfer that ended at once, inside a start of this pump, asks again.
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        // Cleared before the pass and not after it, otherwise a request made during the pass would
        // be lost.
        m_pumpAgain = false;
        pumpOnce();
    } while (m_pumpAgain);
    m_pumping = false;
}

// One pass: choose due rows by priority and then by ord, make room for an urgent one if the slots
// are full, then fill what is free. When stopped, paused or offline the rows simply stay queued;
// without a network monitor the online test is skipped.
void TransferQueue::pumpOnce() {
    if (!m_started || m_paused) return;
    if (m_network && !m_network->status().online) return;
    const int limit = concurrencyLimit();
    const int minimum = minimumPriority();
    const Date now = Clock::shared()->now();
    std::vector<Transfer> candidates;
    try {
        // The limit leaves room for rows that the loop below skips. With 2 running and a limit of
        // 3 it reads 6 rows, so even if 2 are skipped, 4 remain for at most 3 slots.
        const SQLRows rows = m_store->db()->query(
            "SELECT * FROM transfers WHERE state = 'queued' AND updated_at <= ? AND priority >= ? ORDER BY "
            "priority DESC, ord LIMIT ?",
            {now, minimum, m_tasks.size() + limit + 1});
        for (const SQLRow &row : rows) {
            Transfer t = Transfer::fromRow(row);
            // A row can say queued while its run is still registered; starting it again would run
            // the same transfer twice.
            if (!m_tasks.contains(t.id)) candidates.push_back(std::move(t));
        }
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: selection failed: %s", e.what());
        return;
    }
    if (candidates.empty()) return;
    // The rows are sorted, so the front one has the highest priority. At most one run is
    // pre-empted per pass, for that candidate alone.
    if (m_tasks.size() >= limit && candidates.front().priority >= preemptingPriority)
        preemptFor(candidates.front());
    // The size is read again for each candidate because every start takes a slot.
    for (const Transfer &t : candidates)
        if (!m_tasks.contains(t.id) && m_tasks.size() < limit) startTransfer(t, now);
}

// Stops the running transfer of lowest priority, provided it is strictly below the candidate's.
// For a candidate of 9 and runs at 9, 4 and 2, the one at 2 goes; if all run at 9, none does, so
// equals never push each other out.
void TransferQueue::preemptFor(const Transfer &candidate) {
    std::optional<QString> victim;
    int lowest = candidate.priority;
    for (auto it = m_runningPriority.constBegin(); it != m_runningPriority.constEnd(); ++it) {
        if (it.value() < lowest) {
            lowest = it.value();
            victim = it.key();
        }
    }
    if (!victim) return;
    // Marked before the cancellation, so that failRun recognises the end of this run however soon
    // it comes and counts no failed attempt.
    m_preempted.insert(*victim);
    cancelTask(*victim);
    update(*victim, TransferState::queued, std::nullopt, std::nullopt, false);
}

void TransferQueue::startTransfer(const Transfer &t, Date now) {
    // The row must say running before the task is spawned: failRun ignores the failure of a row in
    // another state.
    writeState(t.id, TransferState::running, std::nullopt, now, std::nullopt);
    emitChanged(t.id);
    // Counting begins at the bytes already done, so a resumed transfer does not add them to the
    // measured speed. With 4 MB done, a first report of 5 MB counts as 1 MB.
    m_live.insert(t.id, Live{t.done, 0, t.done, now, now});
    m_runningPriority.insert(t.id, t.priority);
    CancellationToken token = m_group.token().child();
    // Registered before the spawn, since a run may end inside it; finish would then find nothing
    // to remove, and an entry added afterwards would hold its slot for good.
    m_tasks.insert(t.id, token);
    QPointer<TransferQueue> self(this);
    Runner runner = m_runner;
    // The run gets copies of the runner and the transfer, and its own child token, so it can be
    // cancelled without touching the others.
    m_group.spawn(QStringLiteral("transfer"),
                  [self, runner, t, token](CancellationToken) { return perform(self, runner, t, token); });
}

// ---- one transfer ----

namespace {

// Whether `path` is a file with exactly the content of this SHA-256 and size.
// An unknown hash proves nothing.
QCoro::Task<bool> holdsContent(QString path, QString sha256, qint64 size, CancellationToken token) {
    if (sha256.isEmpty()) co_return false;
    const QFileInfo info(path);
    // The cheap tests come first, so a file of another size is never hashed. A symbolic link does
    // not count, even when its target has the right content.
    if (info.isSymLink() || !info.isFile() || info.size() != size) co_return false;
    try {
        const Hashing::FileDigest digest = co_await hashFileInBackground(path, token);
        // The size is compared again because the file may have changed since it was looked up; the
        // expected hash is lowered in case it was given in capitals.
        co_return digest.size == size && digest.sha256 == sha256.toLower();
    } catch (const CancelledError &) {
        // A cancellation must not read as "not there", or the cancelled run would go on to
        // download.
        throw;
    } catch (const std::exception &) {
        co_return false;
    }
}

// Hands a run's progress report to the queue on its own thread.
TransferQueue::Progress progressTo(QPointer<TransferQueue> queue, QString id) {
    return [queue, id](qint64 done) {
        QMetaObject::invokeMethod(
            queue.data(),
            [queue, id, done] {
                // Tested again here, because the queue may have been destroyed between the posting
                // of the call and its delivery.
                if (queue) queue->recordProgress(id, done);
            },
            Qt::AutoConnection);
    };
}

} // namespace

QCoro::Task<TransferQueue::RunOutcome> TransferQueue::runWithEngines(std::shared_ptr<Engines> engines,
                                                                     Transfer t, Progress progress,
                                                                     CancellationToken token) {
    RunOutcome result;
    if (t.direction == TransferDirection::upload) {
        // Resolved before the engine is called, so an upload whose folder does not exist yet fails
        // without opening a session.
        const QString parent = uploadDestination(engines->journal, t.parentID);
        // With an item the upload adds a version on top of baseVersionID, which lets the server
        // detect that the file has moved on; without one it creates a file, renamed if the name is
        // taken.
        const UploadTarget target = t.itemID
                                        ? UploadTarget::newVersion(*t.itemID, parent, t.name, t.baseVersionID)
                                        : UploadTarget::newFile(parent, t.name, ConflictPolicy::rename);
        // Arguments of a co_await are named locals: GCC mishandles temporaries there.
        const UploadEngine::Progress report = [progress](qint64 received, qint64) { progress(received); };
        // The stored file reaches the mirror and the transfer is done in the
        // transaction that forgets the session: a process that dies on the way
        // completes the same session after its restart, and never sends the
        // file a second time.
        const UploadEngine::Settle settle = [store = engines->store, id = t.id](const UploadOutcome &stored) {
            // UploadEngine::settled calls this inside its transaction. An exception here leaves
            // the session recorded and reaches failRun through perform.
            store->upsert({stored.item});
            const Date now = Clock::shared()->now();
            store->db()->run("UPDATE transfers SET state = 'done', done = size, updated_at = ?, finished_at = ? "
                             "WHERE id = ?",
                             {now, now, id});
        };
        const UploadOutcome outcome =
            co_await engines->uploader.upload(t.localPath, target, report, token, settle);
        result.item = outcome.item;
        // Tells perform that the bytes were stored as a separate copy, so that the conflict is
        // recorded against the original.
        if (outcome.kind == UploadOutcome::Kind::conflictCopy) result.conflictWith = outcome.originalID;
        co_return result;
    }
    if (!t.itemID) throw DriveError::local(QStringLiteral("transfert sans fichier"));
    const QString partial = partialPathIn(engines->workDirectory, t.id);
    const QString sha256 = t.sha256.value_or(QString());
    // A size below 1 is passed on as unknown: 0 gives no value, 1 gives 1.
    const std::optional<qint64> size = t.size >= 1 ? std::optional<qint64>(t.size) : std::nullopt;
    // A run that ended after its placement (the process died before the row
    // said so) finds its content in place: placing it again would add a copy.
    if (co_await holdsContent(t.localPath, sha256, t.size, token)) {
        // The partial file has no further use. placedAt stays empty, so the row keeps its name and
        // path.
        DownloadEngine::discardPartial(partial);
        co_return result;
    }
    const DownloadEngine::Progress report = [progress](qint64 written, qint64) { progress(written); };
    auto download = engines->downloader.fetch(*t.itemID, t.versionID, sha256, size, t.localPath, partial,
                                              Placement::keepExisting, report, token);
    const DownloadEngine::Placed placed = co_await std::move(download);
    // With keepExisting the file may land beside one already there, so the path actually used is
    // reported back.
    result.placedAt = placed.path;
    co_return result;
}

QCoro::Task<void> TransferQueue::perform(QPointer<TransferQueue> queue, Runner runner, Transfer t,
                                         CancellationToken token) {
    RunOutcome outcome;
    std::exception_ptr failure;
    try {
        const Progress progress = progressTo(queue, t.id);
        outcome = co_await runner(t, progress, token);
    } catch (...) {
        // Cancellation arrives here as well; failRun tells it apart by the kind of error.
        failure = std::current_exception();
    }
    // With the queue gone nothing is recorded: the row stays as it is and start() in a later
    // process queues it again if it says running.
    if (!queue) co_return;
    if (failure) {
        queue->failRun(t, DriveError::wrap(failure), token);
        co_return;
    }
    if (outcome.item) queue->uploaded(t, *outcome.item, outcome.conflictWith);
    // Must come before finish, which reads the row again for its event and would otherwise
    // announce the old name and path.
    if (outcome.placedAt && *outcome.placedAt != t.localPath) queue->placedAt(t, *outcome.placedAt);
    queue->finish(t, outcome.item);
}

void TransferQueue::uploaded(const Transfer &t, const DriveItem &item,
                             const std::optional<QString> &conflictWith) {
    try {
        // Usually repeats what the settle step stored. It matters when the server already held the
        // same bytes as the current version: the engine then returns the item without completing a
        // session, and settle is not called.
        m_store->upsert({item});
    } catch (const std::exception &e) {
        // The server holds the file: sending it again would leave a second
        // copy there. The next change pull brings the item into the mirror.
        qCWarning(lcApp, "transfers: mirror upsert after upload failed: %s", e.what());
    }
    if (!conflictWith) return;
    try {
        publish(TransferEvent::conflictRecorded(
            m_conflicts.record(*conflictWith, t.name, item, QStringLiteral("content"), QString())));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: conflict not recorded: %s", e.what());
    }
}

void TransferQueue::recordProgress(const QString &id, qint64 done) {
    auto live = m_live.find(id);
    if (live == m_live.end()) return;
    // A step back, as when the server asks for an earlier offset, subtracts nothing. Going from 8
    // to 6 and back to 8 MB adds 2 MB, since those bytes did travel again.
    if (done > live->done) m_windowBytes += done - live->done;
    live->done = done;
    const Date now = Clock::shared()->now();
    const double dt = now.secondsSince(live->speedTime);
    if (dt >= 1) {
        // A moving average over samples of at least one second, weighted towards the newest. From
        // 1000 B/s, 3000 bytes in 1.5 s are 2000 B/s and give 300 + 1400 = 1700.
        live->speed = 0.3 * live->speed + 0.7 * double(done - live->lastBytes) / dt;
        live->lastBytes = done;
        live->speedTime = now;
    }
}

// ---- outcomes ----

void TransferQueue::finish(const Transfer &t, const std::optional<DriveItem> &item) {
    // The slot is freed first, so that the pump at the end can fill it.
    m_tasks.remove(t.id);
    m_runningPriority.remove(t.id);
    // A run can complete although it was chosen for pre-emption. A mark left behind would make
    // failRun swallow a later, real failure of the same transfer.
    m_preempted.remove(t.id);
    m_advisor.record(true);
    auto live = m_live.find(t.id);
    if (live != m_live.end()) live->done = t.size;
    update(t.id, TransferState::done, std::nullopt, std::nullopt, true);
    try {
        // Progress is written only at intervals, and a download found in place reports none, so
        // the row may still hold an older count.
        m_store->db()->run("UPDATE transfers SET done = size WHERE id = ?", {t.id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: final size write failed: %s", e.what());
    }
    // Only after the row says done: if the process ends in between, start() finds the leftover
    // copy and removes it.
    if (t.direction == TransferDirection::upload) discardFiles(t);
    // Read again so that the event carries the stored name, path and state; a row that has been
    // deleted produces no event.
    if (auto stored = get(t.id)) publish(TransferEvent::finished(*stored, item));
    pump();
}

void TransferQueue::placedAt(const Transfer &t, const QString &path) {
    try {
        m_store->db()->run("UPDATE transfers SET name = ?, local_path = ? WHERE id = ?",
                           {QFileInfo(path).fileName(), path, t.id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: placed name write failed: %s", e.what());
    }
}

void TransferQueue::fail(const Transfer &t, const DriveError &error) {
    // Without a token the test for a later run is skipped, and the failure applies to whichever
    // run is registered.
    failRun(t, error, std::nullopt);
}

void TransferQueue::failRun(const Transfer &t, const DriveError &error,
                            std::optional<CancellationToken> run) {
    // preemptFor has already queued the row. Returning before the removals below also protects the
    // entries of a new run that may have started since.
    if (m_preempted.remove(t.id)) {
        pump();
        return;
    }
    auto current = m_tasks.constFind(t.id);
    if (run && current != m_tasks.constEnd() && !(*current == *run)) {
        // A later run of the same transfer owns it now (paused and resumed
        // while this one was ending).
        pump();
        return;
    }
    m_tasks.remove(t.id);
    m_runningPriority.remove(t.id);
    auto row = get(t.id);
    // Paused, cancelled or deleted while the run was ending: that decision stands and the error is
    // dropped.
    if (!row || row->state != TransferState::running) {
        pump();
        return;
    }
    // A cancelled run whose row still says running, as after stop(), goes back to the queue
    // without an attempt being counted.
    if (error.kind() == DriveError::Kind::cancelled) {
        update(t.id, TransferState::queued, std::nullopt, std::nullopt, false);
        pump();
        return;
    }
    // Counted from the copy taken at the start of the run. If the write below fails, this back-off
    // still uses the new number, but the next run reads the old one.
    const int attempts = t.attempts + 1;
    try {
        m_store->db()->run("UPDATE transfers SET attempts = ? WHERE id = ?", {attempts, t.id});
    } catch (const std::exception &e) {
        qCWarning(lcApp, "transfers: attempt count write failed: %s", e.what());
    }
    const QString description = error.errorDescription();
    const bool transient = error.isTransient();
    // Only transient failures weigh on the advisor's error rate; a refusal or a local error says
    // nothing about how many transfers the link can bear.
    if (transient) m_advisor.record(false);
    // A changed file and a missing sign-in are tried again whether or not they count as transient,
    // because a later run may meet different conditions.
    const bool retried = transient || error.code() == QLatin1String("content_changed") ||
                         error.kind() == DriveError::Kind::unauthenticated;
    if (!retried) {
        // A final failure always says something: the code when there is no description.
        update(t.id, TransferState::failed, description.isEmpty() ? error.code() : description, std::nullopt,
               true);
        if (auto failed = get(t.id)) publish(TransferEvent::failed(*failed, false));
        pump();
        return;
    }
    // Grows out of the attempt number, with a random part so that transfers which failed together
    // need not all return together. The row becomes due at now plus this delay.
    const double delay = m_retryPolicy.delay(attempts, m_randomUnit());
    // A row waiting for its next try shows the description, or nothing.
    update(t.id, TransferState::queued, description.isEmpty() ? std::nullopt : std::optional(description),
           Clock::shared()->now().addingSeconds(delay), false);
    // Equality and not "at least": the event goes out when the count reaches this number and is
    // not repeated at each later try. The true flag marks a transfer that is still being retried,
    // unlike the final failure above.
    if (attempts == persistentFailureAttempt)
        if (auto lasting = get(t.id)) publish(TransferEvent::failed(*lasting, true));
    pump();
}

} // namespace nubo
