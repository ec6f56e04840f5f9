#pragma once

#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"
#include "platform/Stream.h"
#include "platform/TaskGroup.h"
#include "sync/ConcurrencyAdvisor.h"
#include "sync/ConflictResolver.h"
#include "sync/OperationJournal.h"
#include "sync/PowerState.h"
#include "sync/RetryPolicy.h"
#include "sync/Transfer.h"
#include "sync/TransferPolicy.h"
#include "sync/TransferPriority.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class DownloadEngine;
class MetadataStore;
class NetworkMonitor;
class Throttle;
class UploadEngine;
struct FileVersion;
struct TransferFileOps;

// The persistent, prioritised queue of uploads and downloads: every transfer is
// a row of the mirror's `transfers` table, survives a restart, and can be
// paused, resumed, retried, cancelled, reprioritised and removed. Its scheduler
// ticks every 2 s, starts the queued transfers that are due by priority and
// queue order within an adaptive concurrency limit shaped by the network and
// the power state, lets an important transfer pre-empt a less important one,
// keeps live progress and speed, and retries failures with back-off.
//
// An actor: the object lives on the sync thread and every operation must run
// there; other threads reach it with hop() (events() and subscribe() may be
// called from any thread). Owners stop it with shutdown() before deleting it
// on its thread. Store errors are swallowed by every operation except
// enqueueUpload, enqueueDownload and insert.
class TransferQueue : public QObject {
    Q_OBJECT
public:
    using Summary = TransferSummary;

    // What the scheduler allows now, as the application shows it.
    using Policy = TransferPolicy;

    static constexpr double tickInterval = 2.0;
    // From this priority up a queued transfer may pre-empt a running one, and
    // only these run while power is short.
    static constexpr int preemptingPriority = TransferPriority::userInitiated;
    static constexpr int noMinimumPriority = -1000000;
    // The attempt at which a transfer still being retried is reported as a lasting failure.
    static constexpr int persistentFailureAttempt = 6;

    TransferQueue(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store, QString workDirectory,
                  QString deviceName, std::shared_ptr<NetworkMonitor> network = nullptr,
                  std::shared_ptr<PowerSource> power = nullptr, QObject *parent = nullptr);
    ~TransferQueue() override;

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }
    const std::shared_ptr<Throttle> &uploadThrottle() const { return m_uploadThrottle; }
    const std::shared_ptr<Throttle> &downloadThrottle() const { return m_downloadThrottle; }
    const QString &workDirectory() const { return m_workDirectory; }
    const ConflictResolver &conflicts() const { return m_conflicts; }
    const ConcurrencyAdvisor &advisor() const { return m_advisor; }

    const RetryPolicy &retryPolicy() const { return m_retryPolicy; }
    void setRetryPolicy(const RetryPolicy &policy) { m_retryPolicy = policy; }
    // The source of the retry jitter, a number in [0, 1] (tests fix it).
    void setRandomUnit(std::function<double()> unit) { m_randomUnit = std::move(unit); }

    // ---- events and reads ----

    // A new subscription to every event from now on; it leaves when dropped.
    Stream<TransferEvent>::Subscription events();
    // The same, delivered to `onEvent` on `receiver`'s thread.
    QUuid subscribe(QObject *receiver, std::function<void(const TransferEvent &)> onEvent);
    // Running, queued, paused, failed, then done and cancelled; newest first in each group.
    std::vector<Transfer> list(int limit) const;
    std::optional<Transfer> get(const QString &id) const;
    Summary summary() const;
    bool isPaused() const { return m_paused; }
    bool isStarted() const { return m_started; }

    // ---- queueing ----

    // Copies `file` into the work folder (off this thread) and queues the copy,
    // as a new file in `parent` or, with `replacing`, as a new version of that
    // item (in its own folder, from `baseVersionID`). Throws the file system's,
    // the path check's or the store's error.
    QCoro::Task<Transfer> enqueueUpload(QString file, QString parent, std::optional<QString> name,
                                        std::optional<DriveItem> replacing,
                                        std::optional<QString> baseVersionID, int priority, QString source);
    // Queues the download of a file's current content, or of one version, to
    // `to`. A folder is refused with DriveError::local. The download never
    // replaces a file: when one is at `to` by the time it is placed, it takes
    // the next free name in that folder, and the row's name and path follow.
    Transfer enqueueDownload(const DriveItem &item, const std::optional<FileVersion> &version,
                             const QString &to, int priority, const QString &source);
    // Writes a new row (always with `done` 0) and announces the transfer as given.
    void insert(const Transfer &transfer);

    // ---- control ----

    void pause(const QString &id);
    void resume(const QString &id);
    void retry(const QString &id);
    void cancel(const QString &id);
    void remove(const QString &id);
    void setPriority(const QString &id, int priority);
    void pauseAll();
    void resumeAll();
    void clearFinished();

    // ---- scheduler ----

    void start();
    void stop();
    // Makes every queued transfer due now, retry delays included.
    void kick();
    int concurrencyLimit() const;
    Policy policy() const;
    void setPowerAware(bool powerAware);
    void setManualConcurrency(std::optional<int> manual);
    // Bytes per second; 0 (or negative) is unlimited.
    void setLimits(qint64 uploadBytesPerSecond, qint64 downloadBytesPerSecond);
    // Cancels everything and waits until every task of the queue has ended;
    // nothing starts afterwards. For owners about to destroy the queue.
    QCoro::Task<void> shutdown();

    // ---- running one transfer ----

    // How one run of a transfer ended: the server's file for an upload, and
    // the file it was meant to replace when it was stored as a conflict copy;
    // for a download, the path its file was placed at.
    struct RunOutcome {
        std::optional<DriveItem> item;
        std::optional<QString> conflictWith;
        std::optional<QString> placedAt;
    };
    // Bytes done so far.
    using Progress = std::function<void(qint64 done)>;
    // Moves one transfer's bytes; by default through the queue's upload and
    // download engines. Tests put a runner of their own in its place.
    using Runner = std::function<QCoro::Task<RunOutcome>(Transfer, Progress, CancellationToken)>;
    void setRunner(Runner runner) { m_runner = std::move(runner); }
    // The file-system calls of the queue's download engine (tests act out
    // failures and interruptions of the placement with them); before start().
    void setDownloadFileOps(TransferFileOps ops);

    // ---- internals the scheduler's tasks and the tests reach ----

    void tick();
    void pump();
    void recordProgress(const QString &id, qint64 done);
    void finish(const Transfer &transfer, const std::optional<DriveItem> &item);
    // A download placed under another name than its row's: the row's name
    // and path become the ones used.
    void placedAt(const Transfer &transfer, const QString &path);
    void fail(const Transfer &transfer, const DriveError &error);
    void update(const QString &id, TransferState state, const std::optional<QString> &error,
                std::optional<Date> retryAt, bool finished);
    void discardFiles(const Transfer &transfer) const;
    int runningCount() const { return int(m_tasks.size()); }
    bool isPreempted(const QString &id) const { return m_preempted.contains(id); }
    double liveSpeed(const QString &id) const;

    // The partial file of a download.
    QString partialPath(const QString &transferID) const;
    // The folder of an upload's staging copy.
    QString stagingFolder(const QString &transferID) const;

private:
    // In-memory progress of one running transfer.
    struct Live {
        qint64 done = 0;
        double speed = 0;
        qint64 lastBytes = 0;
        Date speedTime;
        Date saveTime;
    };

    // What a running transfer's task needs, copied so that it outlives the queue.
    struct Engines;

    // The partial file of a download in `workDirectory`.
    static QString partialPathIn(const QString &workDirectory, const QString &transferID);

    void publish(const TransferEvent &event);
    void emitChanged(const QString &id);
    Transfer overlayLive(Transfer transfer) const;
    // The UPDATE shared by update() and the start of a transfer.
    void writeState(const QString &id, TransferState state, const std::optional<QString> &error,
                    Date updatedAt, std::optional<Date> finishedAt);
    void cancelTask(const QString &id);
    NetworkStatus networkStatus() const;
    PowerState powerState() const;
    int minimumPriority() const;
    void pumpOnce();
    void startTransfer(const Transfer &transfer, Date now);
    // The end of one run of a transfer; `run` is its task's token.
    void failRun(const Transfer &transfer, const DriveError &error, std::optional<CancellationToken> run);
    void preemptFor(const Transfer &candidate);

    static QCoro::Task<void> runTicker(QPointer<TransferQueue> queue, CancellationToken token);
    static QCoro::Task<RunOutcome> runWithEngines(std::shared_ptr<Engines> engines, Transfer transfer,
                                                  Progress progress, CancellationToken token);
    static QCoro::Task<void> perform(QPointer<TransferQueue> queue, Runner runner, Transfer transfer,
                                     CancellationToken token);
    // Records what the server stored for an upload: the mirror row and, for a
    // conflict copy, the conflict.
    void uploaded(const Transfer &transfer, const DriveItem &item,
                  const std::optional<QString> &conflictWith);

    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;
    std::shared_ptr<Throttle> m_uploadThrottle;
    std::shared_ptr<Throttle> m_downloadThrottle;
    std::shared_ptr<Engines> m_engines;
    Runner m_runner;
    ConflictResolver m_conflicts;
    std::shared_ptr<NetworkMonitor> m_network;
    QString m_workDirectory;
    QHash<QString, CancellationToken> m_tasks; // the task of every running transfer
    QHash<QString, Live> m_live;
    Stream<TransferEvent> m_events;
    ConcurrencyAdvisor m_advisor;
    bool m_paused = false;
    bool m_started = false;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    std::optional<CancellationToken> m_ticker;
    qint64 m_windowBytes = 0;
    std::shared_ptr<PowerSource> m_power;
    bool m_powerAware = true;
    QHash<QString, int> m_runningPriority;
    QSet<QString> m_preempted;
    RetryPolicy m_retryPolicy = RetryPolicy::transfers();
    std::function<double()> m_randomUnit = RetryPolicy::randomUnit;
    TaskGroup m_group;
};

} // namespace nubo
