#pragma once

#include "core/model/DriveError.h"
#include "platform/Cancellation.h"
#include "platform/Completion.h"
#include "platform/Stream.h"
#include "platform/TaskGroup.h"
#include "sync/ChangeDetector.h"
#include "sync/ConflictResolver.h"
#include "sync/EventListener.h"
#include "sync/OperationJournal.h"
#include "sync/PowerState.h"
#include "sync/RemoteEvent.h"
#include "sync/SyncStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class MetadataStore;
class NetworkMonitor;
class TransferQueue;

// Keeps the account's mirror in step with the server: one loop replays the
// journal, pulls the change feed, then rests until the next pass is due or
// poke() asks for one. It owns the session's journal, transfer queue, change
// detector and conflict register, follows the network, the transfers and the
// live-event listener, and publishes what it does as a SyncStatus.
//
// Rests: 10 s after a pass that found changes or began with pending
// operations, otherwise the last rest × 1.5 up to 120 s; after a failed pass
// the last rest doubled, within 15 and 120 s; 3600 s when the session was
// refused or while paused; 300 s while the network is down.
//
// An actor: the object lives on the sync thread and every operation must run
// there; other threads reach it with hop(). Its owner awaits stop() before
// destroying it.
class SyncEngine : public QObject {
    Q_OBJECT
public:
    static constexpr double shortestRest = 10;
    static constexpr double longestRest = 120;
    static constexpr double growth = 1.5;
    static constexpr double shortestBackOff = 15;
    static constexpr double pausedRest = 3600;
    static constexpr double offlineRest = 300;
    static constexpr double refusedRest = 3600;
    static constexpr int pageSize = 1000;

    // Told what the pull of a pass that replayed operations or found changes brought.
    using RemoteChangeHandler = std::function<QCoro::Task<void>(PulledChanges)>;
    // Told the kind of a server notice.
    using NotifyHandler = std::function<QCoro::Task<void>(QString)>;
    // One pass; by default syncOnce(). Tests put a pass of their own in its place.
    using Pass = std::function<QCoro::Task<PulledChanges>(CancellationToken)>;

    SyncEngine(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store,
               std::shared_ptr<NetworkMonitor> network, QString workDirectory, QString deviceName,
               std::shared_ptr<PowerSource> power, double eventPollInterval, QObject *parent = nullptr);
    ~SyncEngine() override;

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }
    OperationJournal &journal() const { return *m_journal; }
    TransferQueue &transfers() const { return *m_transfers; }
    const ChangeDetector &detector() const { return m_detector; }
    const ConflictResolver &conflicts() const { return m_conflicts; }
    const std::shared_ptr<NetworkMonitor> &network() const { return m_network; }
    double eventPollInterval() const { return m_eventPollInterval; }

    // ---- handlers and the event source ----

    void setRemoteChangeHandler(RemoteChangeHandler handler) { m_onRemoteChanges = std::move(handler); }
    void setNotifyHandler(NotifyHandler handler) { m_onNotify = std::move(handler); }
    // A running listener restarts at once with the new source; otherwise the
    // source waits for the next start.
    void setEventSource(std::shared_ptr<RemoteEventSource> source);
    const std::shared_ptr<RemoteEventSource> &eventSource() const { return m_eventSource; }
    // The running listener, or null.
    EventListener *listener() const { return m_listener; }
    void startListener();
    void stopListener();

    // ---- status ----

    // The current status first, then every status the engine publishes.
    Stream<SyncStatus>::Subscription statusStream() { return m_statusStream.subscribe(true); }
    // The same, delivered to `onStatus` on `receiver`'s thread until it is destroyed.
    QUuid subscribeStatus(QObject *receiver, std::function<void(const SyncStatus &)> onStatus);
    SyncStatus currentStatus() const { return m_status; }
    // Recomputes the counts; a given phase or last error replaces the current
    // one (an inner absent value clears the error). Publishes only a status
    // that differs from the current one.
    void refreshStatus(std::optional<SyncPhase> phase = std::nullopt,
                       std::optional<std::optional<QString>> lastError = std::nullopt);

    // ---- lifecycle ----

    // Starts the transfer queue, the watches, the loop (its first pass runs at
    // once) and, unless paused, the listener. Starting twice does nothing.
    void start();
    // Ends the loop, the watches, the queue's scheduler and the listener, and
    // waits until the loop has ended. The engine may be started again.
    QCoro::Task<void> stop();
    // Pauses the transfers and the listener; the loop rests an hour at a time
    // from its next turn on.
    void pause();
    // Resumes the transfers and the listener and asks for a pass at once.
    void resume();
    bool isPaused() const { return m_paused; }
    bool isStarted() const { return bool(m_tasks); }

    // Asks for a pass now: ends a rest at once, or makes the next rest return
    // at once when no rest is waiting.
    void poke();
    // Ends the rest in progress, if any.
    void wake();
    // The length of the next rest after a pass, within [10, 120].
    double interval() const { return m_interval; }

    // One pass: replays the journal, checks the server when the replay was
    // blocked, pulls the change feed, and tells the remote-change handler.
    // Returns what the pull brought; fails with the failing step's error.
    QCoro::Task<PulledChanges> syncOnce(CancellationToken token = CancellationToken::none());

    void setPass(Pass pass) { m_pass = std::move(pass); }

signals:
    // The loop begins to wait `seconds` (a rest cut short by an earlier poke is not announced).
    void resting(double seconds);

private:
    void publish();
    int pendingCount() const;
    void networkChanged(bool online);
    // What the loop does after a failed pass.
    void failed(const DriveError &error);
    QCoro::Task<PulledChanges> runPass(CancellationToken token);

    static QCoro::Task<void> runLoop(QPointer<SyncEngine> self, CancellationToken token);
    static QCoro::Task<void> rest(QPointer<SyncEngine> self, double seconds, CancellationToken token);
    static QCoro::Task<PulledChanges> pass(std::shared_ptr<OperationJournal> journal,
                                           std::shared_ptr<APIClient> api, ChangeDetector detector,
                                           RemoteChangeHandler onRemoteChanges, CancellationToken token);

    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;
    std::shared_ptr<OperationJournal> m_journal;
    TransferQueue *m_transfers; // a child
    ChangeDetector m_detector;
    ConflictResolver m_conflicts;
    std::shared_ptr<NetworkMonitor> m_network;
    double m_eventPollInterval;

    std::unique_ptr<TaskGroup> m_tasks; // the loop; present while started
    std::unique_ptr<QObject> m_watches; // receives the network and transfer callbacks while started
    std::optional<Completion<void>> m_waiter;
    bool m_poked = false;
    bool m_paused = false;
    SyncStatus m_status;
    Stream<SyncStatus> m_statusStream;
    RemoteChangeHandler m_onRemoteChanges;
    double m_interval = shortestRest;
    std::shared_ptr<RemoteEventSource> m_eventSource;
    NotifyHandler m_onNotify;
    QPointer<EventListener> m_listener;
    Pass m_pass;
};

} // namespace nubo
