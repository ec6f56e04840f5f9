/*
 * Runs the loop that keeps a local mirror in step with the server: runLoop() makes a pass, turns
 * its outcome into a phase and an interval, then waits in rest() until the time is up or poke()
 * cuts it short. A returning network, a server event and resume() all reach the loop as pokes,
 * while transfer events only refresh the status. The loop and its rests are static coroutines
 * holding a QPointer, so they must check the engine again after a suspension before touching it.
 * stop() cancels the loop first, then wakes it, then awaits its end.
 */
#include "sync/SyncEngine.h"

#include "core/api/APIClient.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "sync/TransferQueue.h"

#include <algorithm>
#include <limits>

namespace nubo {

namespace {

QCoro::Task<qint64> serverHead(std::shared_ptr<APIClient> api) {
    const SyncCursor cursor = co_await api->syncCursor();
    co_return cursor.head;
}

QCoro::Task<void> pokeEngine(QPointer<SyncEngine> engine) {
    if (engine) engine->poke();
    co_return;
}

// The handler is a by-value parameter, so the coroutine owns it and replacing the engine's handler
// during the wait does not disturb this call.
QCoro::Task<void> tellNotice(SyncEngine::NotifyHandler handler, QString kind) {
    if (handler) co_await handler(std::move(kind));
}

// Ends `waiter` after `seconds`, or when `token` is cancelled.
QCoro::Task<void> restTimer(Completion<void> waiter, double seconds, CancellationToken token) {
    try {
        co_await sleep(seconds, token);
    } catch (const CancelledError &) {
    }
    waiter.resolve();
}

QString describe(const DriveError &error) {
    const QString description = error.errorDescription();
    return description.isEmpty() ? error.code() : description;
}

} // namespace

// The initialisers read m_api and m_store because the parameters are already moved from, and
// network is copied into the queue before m_network takes it. This relies on the order in which
// the class declares these members.
SyncEngine::SyncEngine(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store,
                       std::shared_ptr<NetworkMonitor> network, QString workDirectory, QString deviceName,
                       std::shared_ptr<PowerSource> power, double eventPollInterval, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_store(std::move(store))
    , m_journal(std::make_shared<OperationJournal>(m_api, m_store))
    , m_transfers(new TransferQueue(m_api, m_store, std::move(workDirectory), std::move(deviceName), network,
                                    std::move(power), this))
    , m_detector(m_api, m_store)
    , m_conflicts(m_api, m_store)
    , m_network(std::move(network))
    , m_eventPollInterval(eventPollInterval) {
    m_statusStream.yield(m_status); // the first value of every subscriber
}

SyncEngine::~SyncEngine() {
    // A destructor cannot await the loop, so a missed stop() can only be logged here.
    if (m_tasks) qCWarning(lcApp, "sync engine destroyed while started");
    if (m_listener) m_listener->stop();
}

// ---- event source and listener ----

void SyncEngine::setEventSource(std::shared_ptr<RemoteEventSource> source) {
    m_eventSource = std::move(source);
    // A listener gets its source at construction, so a new source needs a new listener.
    if (m_listener) {
        stopListener();
        startListener();
    }
}

void SyncEngine::startListener() {
    if (m_listener) return;
    QPointer<SyncEngine> self(this);
    std::shared_ptr<APIClient> api = m_api;
    auto *listener = new EventListener(
        m_eventSource, m_eventPollInterval, RetryPolicy::reconnect(), [api] { return serverHead(api); },
        [self](QString kind) {
            return tellNotice(self ? self->m_onNotify : NotifyHandler(), std::move(kind));
        },
        [self](qint64) { return pokeEngine(self); }, this);
    m_listener = listener;
    // Values still on their way from a listener that has been replaced are dropped.
    QPointer<EventListener> current(listener);
    listener->subscribeChannels(listener, [self, current](EventListener::Channel channel) {
        if (!self || !current || self->m_listener != current || self->m_status.events == channel) return;
        self->m_status.events = channel;
        self->publish();
    });
    // Started last, so that a channel change reported at once finds the subscription in place.
    listener->start();
}

void SyncEngine::stopListener() {
    if (m_listener) {
        m_listener->stop();
        // Deleted once its cancelled tasks have seen their cancellation.
        m_listener->deleteLater();
        // deleteLater() leaves the object alive for now; a pointer still set would make
        // startListener() return early and let late channel values through.
        m_listener = nullptr;
    }
    if (m_status.events != EventListener::Channel::off) {
        m_status.events = EventListener::Channel::off;
        publish();
    }
}

// ---- status ----

QUuid SyncEngine::subscribeStatus(QObject *receiver, std::function<void(const SyncStatus &)> onStatus) {
    return m_statusStream.subscribe(receiver, std::move(onStatus), {}, true);
}

void SyncEngine::publish() {
    m_statusStream.yield(m_status);
}

int SyncEngine::pendingCount() const {
    try {
        return m_journal->pendingCount();
    } catch (const std::exception &) {
        // A failed count reads as 0 so that a status refresh cannot fail on it; runLoop() then
        // sees no pending work either.
        return 0;
    }
}

void SyncEngine::refreshStatus(std::optional<SyncPhase> phase,
                               std::optional<std::optional<QString>> lastError) {
    // Computed and compared in one step on the engine's thread, so a refresh
    // without a phase or an error keeps the ones current now (a refresh made
    // for a transfer cannot bring back a phase that has since changed).
    SyncStatus next = m_status;
    if (phase) next.phase = *phase;
    if (lastError) next.lastError = *lastError;
    next.lastSync = m_store->lastSync();
    next.pendingOperations = pendingCount();
    try {
        next.openConflicts = m_conflicts.openCount();
    } catch (const std::exception &) {
        next.openConflicts = 0;
    }
    next.transfers = m_transfers->summary();
    if (next == m_status) return;
    m_status = next;
    publish();
}

// ---- lifecycle ----

void SyncEngine::start() {
    if (m_tasks) return;
    m_transfers->start();
    m_tasks = std::make_unique<TaskGroup>(QStringLiteral("sync engine"));
    // The receiver of both subscriptions below; destroying it in stop() ends them together.
    m_watches = std::make_unique<QObject>();
    QPointer<SyncEngine> self(this);
    if (m_network) {
        m_network->subscribe(m_watches.get(), [self](const NetworkStatus &status) {
            if (self) self->networkChanged(status.online);
        });
    }
    m_transfers->subscribe(m_watches.get(), [self](const TransferEvent &) {
        if (self) self->refreshStatus();
    });
    m_tasks->spawn(QStringLiteral("sync loop"),
                   [self](CancellationToken token) { return runLoop(self, token); });
    if (!m_paused) startListener();
}

QCoro::Task<void> SyncEngine::stop() {
    // Moved out first, so the engine counts as stopped during the wait and a resume() meanwhile
    // starts no listener. The token is cancelled before wake(), so a woken loop ends instead of
    // beginning another pass.
    std::unique_ptr<TaskGroup> tasks = std::move(m_tasks);
    m_watches.reset();
    if (tasks) tasks->cancelAll();
    m_transfers->stop();
    stopListener();
    wake();
    if (tasks) co_await tasks->stop();
}

void SyncEngine::pause() {
    m_paused = true;
    m_transfers->pauseAll();
    stopListener();
    refreshStatus(SyncPhase::paused());
}

void SyncEngine::resume() {
    m_paused = false;
    m_transfers->resumeAll();
    // Before start() there is no task group; the listener is then left to start(), which looks at
    // m_paused.
    if (m_tasks) startListener();
    poke();
}

void SyncEngine::networkChanged(bool online) {
    if (online) {
        m_transfers->kick();
        poke();
    } else {
        // Going offline changes only the phase: a pass in progress is not cancelled, and the loop
        // sees the network state at its next turn.
        refreshStatus(SyncPhase::offline());
    }
}

void SyncEngine::poke() {
    // Back-off starts over: a failure after a poke rests 20 s, even if the last rest was 120 s.
    // The flag keeps the request when the loop is in the middle of a pass and has no waiter to
    // resolve.
    m_interval = shortestRest;
    m_poked = true;
    wake();
}

void SyncEngine::wake() {
    if (!m_waiter) return;
    const Completion<void> waiter = *m_waiter;
    // Cleared before resolving, because the resumed loop may reach its next rest and store a new
    // waiter, which a later reset would lose.
    m_waiter.reset();
    waiter.resolve();
}

// ---- the loop ----

QCoro::Task<void> SyncEngine::rest(QPointer<SyncEngine> self, double seconds, CancellationToken token) {
    if (self->m_poked) {
        self->m_poked = false;
        co_return;
    }
    Completion<void> waiter;
    self->m_waiter = waiter;
    emit self->resting(seconds);
    // A child token lets this rest end its timer alone, while cancelling the loop's token still
    // reaches it. The timer is not awaited; it runs beside the wait below.
    CancellationToken timer = token.child();
    restTimer(waiter, seconds, timer);
    {
        // The timer, wake() and this registration can each resolve the waiter; the first one ends
        // the rest.
        CancelRegistration onStop(token, [waiter] { waiter.resolve(); });
        co_await waiter;
    }
    // Without this, a rest cut short by a poke would leave its timer sleeping, for up to an hour
    // when paused.
    timer.cancel();
    // The poke that ended this rest also set the flag; left set, it would make the next rest
    // return at once.
    if (self) self->m_poked = false;
}

QCoro::Task<PulledChanges> SyncEngine::syncOnce(CancellationToken token) {
    // The pass works on copies and shared pointers, so it touches no member while suspended. A
    // handler set meanwhile applies from the next pass.
    return pass(m_journal, m_api, m_detector, m_onRemoteChanges, std::move(token));
}

QCoro::Task<PulledChanges> SyncEngine::runPass(CancellationToken token) {
    if (m_pass) return m_pass(std::move(token));
    return syncOnce(std::move(token));
}

QCoro::Task<PulledChanges> SyncEngine::pass(std::shared_ptr<OperationJournal> journal,
                                            std::shared_ptr<APIClient> api, ChangeDetector detector,
                                            RemoteChangeHandler onRemoteChanges, CancellationToken token) {
    const OperationJournal::RunResult run = co_await journal->run(token);
    // A blocked replay pulls nothing unless the server answers.
    if (run.blocked) co_await api->syncCursor(token);
    PulledChanges changes = co_await detector.pull(pageSize, std::numeric_limits<int>::max(), token);
    // Replayed operations alone are enough to call the handler, even with empty changes. It is
    // awaited, so an error it throws fails the pass.
    if ((run.done > 0 || !changes.empty()) && onRemoteChanges) co_await onRemoteChanges(changes);
    co_return changes;
}

void SyncEngine::failed(const DriveError &error) {
    const QString description = describe(error);
    if (error.kind() == DriveError::Kind::unauthenticated) {
        // Leaves m_interval alone, since runLoop() uses refusedRest in this case.
        refreshStatus(SyncPhase::needsLogin(), description);
        return;
    }
    refreshStatus(error.isTransient() ? SyncPhase::offline() : SyncPhase::error(description), description);
    // Repeated failures from 10 s rest 20, 40, 80 and then 120 s.
    m_interval = std::min(std::max(m_interval * 2, shortestBackOff), longestRest);
}

QCoro::Task<void> SyncEngine::runLoop(QPointer<SyncEngine> self, CancellationToken token) {
    while (self && !token.isCancelled()) {
        if (self->m_paused) {
            self->refreshStatus(SyncPhase::paused());
            co_await rest(self, pausedRest, token);
            continue;
        }
        if (self->m_network && !self->m_network->status().online) {
            self->refreshStatus(SyncPhase::offline());
            co_await rest(self, offlineRest, token);
            continue;
        }
        self->refreshStatus(SyncPhase::syncing());
        // Counted before the pass, since the replay may bring the count down to 0 and hide that
        // there was work.
        const int pendingBefore = self->pendingCount();
        std::optional<PulledChanges> changes;
        std::exception_ptr failure;
        try {
            changes = co_await self->runPass(token);
        } catch (...) {
            // C++ forbids co_await inside a handler, so the exception is carried out and the rest
            // happens below.
            failure = std::current_exception();
        }
        // The engine may have been destroyed or stopped during the pass, so this comes before any
        // member is used.
        if (!self || token.isCancelled()) co_return;
        if (changes) {
            // The empty optional arrives as a present outer value with nothing inside, which
            // clears the last error; std::nullopt would keep it.
            self->refreshStatus(SyncPhase::idle(), std::optional<QString>());
            const bool foundWork = !changes->empty() || pendingBefore > 0;
            // Quiet passes after a 10 s rest wait 15, 22.5, 33.75 s and so on up to 120.
            self->m_interval = foundWork ? shortestRest : std::min(self->m_interval * growth, longestRest);
            co_await rest(self, self->m_interval, token);
            continue;
        }
        const DriveError error = DriveError::wrap(failure);
        if (error.kind() == DriveError::Kind::cancelled) co_return;
        qCInfo(lcApp, "sync pass failed: %s", qUtf8Printable(error.code()));
        self->failed(error);
        const bool refused = error.kind() == DriveError::Kind::unauthenticated;
        co_await rest(self, refused ? refusedRest : self->m_interval, token);
    }
}

} // namespace nubo
