// What the model does while a session runs: the session's loops over the
// engine's status, the queue's events, the network and the transfer policy;
// the extension's change signal; the refreshes and the settings applied to
// the running session.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/model/SpotlightIndexer.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/NetworkMonitor.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/fileprovider/ChangeSignal.h"
#include "sync/SyncEngine.h"
#include "sync/TransferQueue.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nubo {

namespace {

const QString signedOutByServer = QStringLiteral(
    "La session de cet appareil a été fermée. Reconnectez-vous : vos modifications en attente sont "
    "conservées.");

// Prefers the provider's own description when the error carries one; other errors go through
// DriveError to get a text that can be shown.
QString describe(const std::exception &error) {
    if (const auto *provider = dynamic_cast<const fp::ProviderError *>(&error);
        provider && provider->description())
        return *provider->description();
    return DriveError::wrap(error).errorDescription();
}

// Counts conflicts that are still open. extensionChanged compares this number before and after a
// refresh to detect a new one.
int openConflicts(const std::vector<SyncConflict> &conflicts) {
    return int(std::count_if(conflicts.cbegin(), conflicts.cend(),
                             [](const SyncConflict &c) { return c.isOpen(); }));
}

// Reads a stream until its token is cancelled: the registration leaves the
// stream, which ends the read that waits.
template <class T> struct TiedSubscription {
    // Declared before the registration on purpose: the callback uses the subscription, which must
    // be built first and destroyed last.
    typename Stream<T>::Subscription subscription;
    CancelRegistration registration;

    // The callback captures this, so the object has to stay where it was built. The loops keep it
    // as a local in their coroutine frame.
    TiedSubscription(typename Stream<T>::Subscription sub, const CancellationToken &token)
        : subscription(std::move(sub))
        , registration(token, [this] { subscription.cancel(); }) {}
};

} // namespace

// Accepts a null engine and swallows ActorGoneError, so callers can poke during a shutdown without
// checks of their own. The lambda holds the shared pointer, which keeps the engine alive for the
// call.
QCoro::Task<void> pokeEngine(std::shared_ptr<SyncEngine> engine) {
    if (!engine) co_return;
    SyncEngine *e = engine.get();
    try {
        auto call = hop(e, [engine] { engine->poke(); });
        co_await std::move(call);
    } catch (const ActorGoneError &) {
    }
}

// The members are static coroutines that take their arguments by value. The frame owns its copies,
// so the small lambdas that start them may be destroyed while the coroutine is suspended, and a
// destroyed model shows as a null self.
struct AppModel::Runtime {
    static bool alive(const QPointer<AppModel> &self, const CancellationToken &token) {
        return self && !token.isCancelled();
    }

    // ---- the session's loops ----

    static QCoro::Task<void> statusLoop(QPointer<AppModel> self, std::shared_ptr<SyncEngine> engine,
                                        CancellationToken token) {
        TiedSubscription<SyncStatus> statuses(engine->statusStream(), token);
        // Once subscribed, the coroutine drops its reference, so waiting for the next status does
        // not by itself keep the engine alive.
        engine.reset();
        while (std::optional<SyncStatus> status = co_await statuses.subscription.next()) {
            // A value can arrive just as the session ends, so this is tested after each wait and
            // before the model is touched.
            if (!alive(self, token)) co_return;
            self->handleStatus(*status);
        }
    }

    static QCoro::Task<void> transferLoop(QPointer<AppModel> self, std::shared_ptr<SyncEngine> engine,
                                          CancellationToken token) {
        TiedSubscription<TransferEvent> events(engine->transfers().events(), token);
        engine.reset();
        while (std::optional<TransferEvent> event = co_await events.subscription.next()) {
            if (!alive(self, token)) co_return;
            // The next event is read only after this one has been handled completely. That keeps
            // the batch counts in step, since the handler reads and writes them around several
            // awaits.
            auto handled = self->handleTransferEvent(*event);
            co_await std::move(handled);
        }
    }

    static QCoro::Task<void> networkLoop(QPointer<AppModel> self, std::shared_ptr<NetworkMonitor> network,
                                         CancellationToken token) {
        TiedSubscription<NetworkStatus> changes(network->changes(), token);
        network.reset();
        while (std::optional<NetworkStatus> status = co_await changes.subscription.next()) {
            if (!alive(self, token)) co_return;
            self->setOnline(status->online);
            // Sent for each online report, including one that follows another online report, so
            // the file manager may retry what failed for lack of a server.
            if (status->online) self->driveDomain().signalResolved(fp::errorCode::serverUnreachable);
        }
    }

    static QCoro::Task<void> policyLoop(QPointer<AppModel> self, CancellationToken token) {
        for (;;) {
            // The model may have been destroyed or the task cancelled during the sleep, so this
            // test has to open each round.
            if (!alive(self, token)) co_return;
            co_await self->refreshPolicy();
            co_await sleep(5, token);
        }
    }

    // ---- the extension's change signal ----

    static QCoro::Task<void> extensionLoop(QPointer<AppModel> self, CancellationToken token) {
        // Declared before the watcher, whose signal handler refers to it. Locals are destroyed in
        // reverse order, so the watcher and its connection go first and cannot reach a dead
        // stream.
        Stream<bool> heard;
        fp::ChangeSignalWatcher watcher(self->d->env.extensionSender);
        QObject::connect(&watcher, &fp::ChangeSignalWatcher::changed, [&heard] { heard.yield(true); });
        // Without a session bus the loop still starts and simply waits until its token is
        // cancelled.
        if (!watcher.isListening()) qCInfo(lcApp, "extension changes: no session bus");
        TiedSubscription<bool> signals_(heard.subscribe(), token);
        while (co_await signals_.subscription.next()) {
            if (!alive(self, token)) co_return;
            co_await extensionChanged(self, token);
        }
    }

    static QCoro::Task<void> extensionChanged(QPointer<AppModel> self, CancellationToken token) {
        // Counted before refreshTransfers, which replaces the list; afterwards there would be
        // nothing left to compare with.
        const int before = openConflicts(self->d->conflicts);
        self->bumpRevision();
        self->handleFinderRequest();
        co_await self->refreshTransfers();
        if (!alive(self, token)) co_return;
        const std::vector<SyncConflict> &conflicts = self->d->conflicts;
        if (openConflicts(conflicts) > before) {
            // Posts at most one notification per change, for the first open conflict in list
            // order. Going from one open conflict to three gives a single notification. If one
            // closes while another opens, the count stays equal and nothing is posted.
            const auto newest = std::find_if(conflicts.cbegin(), conflicts.cend(),
                                             [](const SyncConflict &c) { return c.isOpen(); });
            if (newest != conflicts.cend()) self->notifyConflict(*newest);
        }
        // The poke comes last and lets the engine look at what the extension changed.
        co_await pokeEngine(self->d->engine);
    }

    // ---- reactions ----

    static QCoro::Task<void> handleTransferEvent(QPointer<AppModel> self, TransferEvent event) {
        if (!self) co_return;
        // The transfer list is read again, up to 500 entries, before the event is treated, so
        // banners and notifications follow an updated list.
        if (std::shared_ptr<SyncEngine> engine = self->d->engine) {
            SyncEngine *e = engine.get();
            auto call = hop(e, [engine] { return engine->transfers().list(500); });
            std::vector<Transfer> list = co_await std::move(call);
            if (!self) co_return;
            self->setTransfers(list);
        }
        co_await self->refreshPolicy();
        if (!self) co_return;
        switch (event.kind) {
        case TransferEvent::Kind::finished: {
            // Read here rather than at the top, after the awaits above, so the counts are the
            // current ones.
            FinishedBatch batch = self->d->finishedInBatch;
            if (event.transfer.direction == TransferDirection::download) {
                ++batch.downloads;
            } else {
                ++batch.uploads;
                // Only an upload bumps the revision and signals the working set; a finished
                // download just adds to the batch.
                self->bumpRevision();
                self->signalWorkingSet();
            }
            batch.lastName = event.transfer.name;
            self->setFinishedInBatch(batch);
            if (std::shared_ptr<SyncEngine> engine = self->d->engine) {
                SyncEngine *e = engine.get();
                auto call = hop(e, [engine] { return engine->transfers().summary(); });
                const TransferSummary summary = co_await std::move(call);
                if (!self) co_return;
                // The batch is announced when nothing runs or waits any more. With three uploads,
                // the first two endings find 2 and then 1 left and stay silent; the third finds 0
                // and posts one notification for all three. Paused transfers are not part of this
                // sum.
                if (summary.running + summary.queued == 0) self->postBatchNotification();
            }
            break;
        }
        case TransferEvent::Kind::conflict:
            // The conflict list is refreshed first, so the conflict can already be found in the
            // model when its notification appears.
            co_await self->refreshTransfers();
            if (!self) co_return;
            self->notifyConflict(event.conflict);
            break;
        case TransferEvent::Kind::failed: {
            const std::optional<QString> &error = event.transfer.error;
            // Quota failures are recognised by this French word in the error text, so changing
            // that wording moves them to the branches below. The test comes before the persistent
            // one, so a persistent quota failure is still reported as quota.
            if (error && error->contains(QLatin1String("insuffisant"))) {
                self->notifyQuota(event.transfer);
            } else if (event.persistent) {
                self->notifySyncError(event.transfer);
            } else {
                // A failure that is not persistent gets a banner inside the app rather than a
                // notification. Without an error text the banner falls back to a plain word for
                // failure.
                self->setBanner(Banner::make(quotedName(event.transfer.name) +
                                                 QStringLiteral(" : ") +
                                                 (error ? *error : QStringLiteral("échec")),
                                             true));
            }
            break;
        }
        case TransferEvent::Kind::changed:
        case TransferEvent::Kind::removed:
            break;
        }
    }

    // The revision and the file manager signal go out first, before the slower refreshes. The
    // steps then run in sequence, and each await may outlive the model, hence the repeated tests.
    static QCoro::Task<void> remoteChanged(QPointer<AppModel> self) {
        if (!self) co_return;
        self->bumpRevision();
        self->signalWorkingSet();
        co_await self->refreshTransfers();
        if (!self) co_return;
        co_await self->refreshAccount();
        if (!self) co_return;
        co_await self->checkDeposits();
        if (!self) co_return;
        co_await indexRun(self, self->d->spotlight);
    }

    static QCoro::Task<void> indexRun(QPointer<AppModel> self, QPointer<SpotlightIndexer> indexer) {
        if (self && indexer) co_await indexer->run(self.data());
    }

    // indexRun takes no token, so cancelling the task does not stop a run through it; this wrapper
    // only gives it the signature that spawn expects.
    static QCoro::Task<void> indexTask(QPointer<AppModel> self, QPointer<SpotlightIndexer> indexer,
                                       CancellationToken) {
        co_await indexRun(std::move(self), std::move(indexer));
    }

    static QCoro::Task<void> afterJournal(QPointer<AppModel> self, CancellationToken) {
        if (!self) co_return;
        // The poke precedes the refresh, so the engine has been told about the new journal entries
        // before the lists are read.
        co_await pokeEngine(self->d->engine);
        if (!self) co_return;
        co_await self->refreshTransfers();
    }

    // ---- refreshes ----

    struct TransferLists {
        std::vector<Transfer> transfers;
        std::vector<SyncConflict> conflicts;
    };

    static QCoro::Task<void> refreshTransfers(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        const std::shared_ptr<MetadataStore> store = self->d->store;
        if (!engine || !store) co_return;
        SyncEngine *e = engine.get();
        TransferLists lists;
        try {
            // Both lists are read in one hop, which saves a second trip to the engine. If the
            // conflicts cannot be read, the transfers are still delivered with an empty conflict
            // list.
            auto call = hop(e, [engine] {
                TransferLists read;
                read.transfers = engine->transfers().list(500);
                try {
                    read.conflicts = engine->conflicts().conflicts(false);
                } catch (const std::exception &) {
                    read.conflicts.clear();
                }
                return read;
            });
            lists = co_await std::move(call);
        } catch (const ActorGoneError &) {
            co_return;
        }
        // The session may have been replaced during the hop. Lists from the former engine must not
        // overwrite those of the new one.
        if (!self || self->d->engine != engine) co_return;
        self->setTransfers(lists.transfers);
        self->setConflicts(lists.conflicts);
        QString pending = QStringLiteral("0");
        // The count comes from the store as text. A missing entry or a failed read counts as zero.
        try {
            pending = store->meta(QStringLiteral("fp_pending")).value_or(pending);
        } catch (const std::exception &) {
            pending = QStringLiteral("0");
        }
        self->setPendingInFinder(parsePendingCount(pending));
    }

    static QCoro::Task<void> refreshPolicy(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return;
        SyncEngine *e = engine.get();
        TransferPolicy policy;
        try {
            auto call = hop(e, [engine] { return engine->transfers().policy(); });
            policy = co_await std::move(call);
        } catch (const ActorGoneError &) {
            co_return;
        }
        if (!self) co_return;
        self->setPolicy(policy);
        // With no power source to ask, the state is taken as unconstrained.
        self->setPower(self->d->powerSource ? self->d->powerSource->state() : PowerState::unconstrained());
    }

    static QCoro::Task<void> refreshShares(QPointer<AppModel> self, CancellationToken token) {
        if (!self) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        std::optional<std::vector<ShareLink>> shares;
        try {
            shares = co_await api->shares(std::nullopt, std::move(token));
        } catch (const std::exception &) {
            shares.reset();
        }
        // A failed request leaves the previous shares in place instead of showing an empty list.
        if (!shares || !self) co_return;
        self->setShares(*shares);
        QSet<QString> ids;
        // Revoked or otherwise inactive links and links without a target do not mark an item as
        // shared.
        for (const ShareLink &link : *shares)
            if (link.isActive() && link.targetId) ids.insert(*link.targetId);
        self->setSharedIDs(ids);

        const std::shared_ptr<MetadataStore> store = self->d->store;
        if (!store) co_return;
        // A QSet has no stable order. Sorting makes equal sets give equal text, so the comparison
        // with the stored value below is reliable.
        QStringList sorted(ids.cbegin(), ids.cend());
        sorted.sort();
        const QString text = sorted.join(u',');
        const auto stored = [&store]() -> QString {
            try {
                return store->meta(QStringLiteral("shared_ids")).value_or(QString());
            } catch (const std::exception &) {
                return QString();
            }
        };
        if (stored() == text) co_return;
        // Read before the new value is written, because the difference is taken against the old
        // set. An unreadable value counts as empty, which makes each current id a change.
        const QStringList old = stored().split(u',', Qt::SkipEmptyParts);
        const QSet<QString> before(old.cbegin(), old.cend());
        try {
            store->setMeta(QStringLiteral("shared_ids"), text);
        } catch (const std::exception &) {
        }
        // Collects the ids that left or joined the set. With a and b stored and b and c current, a
        // and c are touched and b is left alone.
        QStringList changed;
        for (const QString &id : before)
            if (!ids.contains(id)) changed.append(id);
        for (const QString &id : std::as_const(ids))
            if (!before.contains(id)) changed.append(id);
        try {
            store->touch(changed);
        } catch (const std::exception &) {
        }
        self->signalWorkingSet();
    }

    static QCoro::Task<void> refreshAccount(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        std::optional<AuthState> state;
        try {
            state = co_await api->authState();
        } catch (const std::exception &) {
            state.reset();
        }
        // An answer that says not authenticated is ignored here; the signed-out state is set by
        // handleStatus.
        if (!state || !self || !state->authenticated) co_return;
        self->setQuota(state->quota);
        if (state->user) self->setAccount(*state->user);
    }

    static QCoro::Task<void> refreshFinderState(QPointer<AppModel> self, CancellationToken token) {
        if (!self) co_return;
        // Taken before the await, since the setters below overwrite both values and the change
        // from unusable to usable is what matters.
        const bool wasUsable = self->d->finderRegistered && self->d->finderEnabled;
        const DriveDomain::State state = co_await self->driveDomain().isDomainEnabled(std::move(token));
        if (!self) co_return;
        self->setFinderRegistered(state.registered);
        self->setFinderEnabled(state.enabled);
        // Runs on the transition only. While the location stays usable, repeated refreshes do not
        // signal the file manager again.
        if (state.registered && state.enabled && !wasUsable) {
            self->driveDomain().signalResolved(fp::errorCode::notAuthenticated);
            self->driveDomain().signalResolved(fp::errorCode::serverUnreachable);
            self->signalWorkingSet();
            self->bumpRevision();
        }
    }

    static QCoro::Task<void> applyBandwidthLimits(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return;
        const AppSettings *settings = self->d->settings;
        // The settings are read here and captured by value, so the lambda run on the engine does
        // not touch the settings object.
        const qint64 up = limitBytes(settings->uploadLimitKB());
        const qint64 down = limitBytes(settings->downloadLimitKB());
        // Values below 1 mean no manual choice and are passed on as nullopt.
        const std::optional<int> manual = settings->parallelTransfers() >= 1
                                              ? std::optional<int>(settings->parallelTransfers())
                                              : std::nullopt;
        const bool respectPower = settings->respectPower();
        SyncEngine *e = engine.get();
        try {
            auto call = hop(e, [engine, up, down, manual, respectPower] {
                TransferQueue &queue = engine->transfers();
                queue.setLimits(up, down);
                queue.setManualConcurrency(manual);
                queue.setPowerAware(respectPower);
            });
            co_await std::move(call);
        } catch (const ActorGoneError &) {
            co_return;
        }
        if (!self) co_return;
        // Reads the policy back at once instead of leaving the model with the old one until
        // policyLoop comes round.
        co_await self->refreshPolicy();
    }

    static QCoro::Task<void> applyFinderIntegration(QPointer<AppModel> self) {
        if (!self) co_return;
        std::optional<QString> failure;
        try {
            if (self->d->settings->finderIntegration())
                co_await self->driveDomain().addDomain();
            else
                co_await self->driveDomain().removeDomain();
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self) co_return;
        if (failure)
            self->setBanner(Banner::make(QStringLiteral("Intégration au gestionnaire de fichiers : ") + *failure, true));
        // Runs after a failure too, so the model shows the state the domain is really in and not
        // the one the setting asked for.
        co_await self->refreshFinderState();
    }

    static QCoro::Task<void> setPaused(QPointer<AppModel> self, bool paused) {
        if (!self) co_return;
        // The choice is saved before the engine is looked up, so it is recorded even when no
        // session is running.
        self->d->settings->setSyncPaused(paused);
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return;
        SyncEngine *e = engine.get();
        try {
            auto call = hop(e, [engine, paused] {
                if (paused)
                    engine->pause();
                else
                    engine->resume();
            });
            co_await std::move(call);
        } catch (const ActorGoneError &) {
        }
    }

    static QCoro::Task<void> refreshFinderTask(QPointer<AppModel> self, CancellationToken token) {
        if (self) co_await self->refreshFinderState(std::move(token));
    }

    static QCoro::Task<void> pokeTask(QPointer<AppModel> self, CancellationToken) {
        if (self) co_await pokeEngine(self->d->engine);
    }

    static QCoro::Task<void> sharesTask(QPointer<AppModel> self, CancellationToken) {
        if (self) co_await self->refreshShares();
    }
};

// ---- the session's loops ----

void AppModel::startSessionTasks() {
    // Needs an existing task group, unlike observeExtensionChanges, which returns quietly when
    // there is none. The engine and the network monitor are captured as they are now, so a new
    // session needs new tasks.
    TaskGroup &tasks = *d->tasks;
    const QPointer<AppModel> self(this);
    const std::shared_ptr<SyncEngine> engine = d->engine;
    const std::shared_ptr<NetworkMonitor> network = d->network;
    tasks.spawn(this, QStringLiteral("status"),
                [self, engine](CancellationToken token) { return Runtime::statusLoop(self, engine, token); });
    tasks.spawn(this, QStringLiteral("transfer events"), [self, engine](CancellationToken token) {
        return Runtime::transferLoop(self, engine, token);
    });
    tasks.spawn(this, QStringLiteral("network"), [self, network](CancellationToken token) {
        return Runtime::networkLoop(self, network, token);
    });
    tasks.spawn(this, QStringLiteral("policy"),
                [self](CancellationToken token) { return Runtime::policyLoop(self, token); });
}

void AppModel::observeExtensionChanges() {
    if (!d->tasks) return;
    const QPointer<AppModel> self(this);
    d->tasks->spawn(this, QStringLiteral("extension changes"),
                    [self](CancellationToken token) { return Runtime::extensionLoop(self, token); });
}

int AppModel::sessionTaskCount() const {
    return d->tasks ? d->tasks->active() : 0;
}

// ---- reactions ----

void AppModel::handleStatus(const SyncStatus &status) {
    // Copied before setStatus overwrites it; the reactions below depend on the change between the
    // two and not on the new status alone.
    const SyncStatus old = d->status;
    setStatus(status);
    using Kind = SyncPhase::Kind;
    const Kind was = old.phase.kind;
    const Kind now = status.phase.kind;
    if (was == Kind::offline && (now == Kind::idle || now == Kind::syncing)) {
        driveDomain().signalResolved(fp::errorCode::serverUnreachable);
        signalWorkingSet();
    }
    // The same message repeated in consecutive error states shows one banner. A different message,
    // or the same one after a spell of idle or syncing, shows a new banner.
    if (now == Kind::error &&
        !(was == Kind::error && text::sameText(old.phase.message, status.phase.message)))
        setBanner(Banner::make(status.phase.message, true));
    if (now == Kind::needsLogin && was != Kind::needsLogin) {
        // The reason is set before the phase changes, so the text is already there when the
        // signed-out phase takes effect.
        setLoginError(signedOutByServer);
        if (d->phase != Phase::signedOut) setPhase(Phase::signedOut);
    }
}

QCoro::Task<void> AppModel::handleTransferEvent(TransferEvent event) {
    return Runtime::handleTransferEvent(QPointer<AppModel>(this), std::move(event));
}

QCoro::Task<void> AppModel::remoteChanged() {
    return Runtime::remoteChanged(QPointer<AppModel>(this));
}

// The revision and the signal happen before this returns; the engine poke and the transfer refresh
// follow in a background task, so callers do not wait for them.
void AppModel::journalDidChange() {
    bumpRevision();
    signalWorkingSet();
    const QPointer<AppModel> self(this);
    spawn(QStringLiteral("journal follow-up"),
          [self](CancellationToken token) { return Runtime::afterJournal(self, token); });
}

void AppModel::didBecomeActive() {
    const QPointer<AppModel> self(this);
    spawn(QStringLiteral("finder state"),
          [self](CancellationToken token) { return Runtime::refreshFinderTask(self, token); });
    // Locks a signed-in session when more than 120 seconds have passed since lastActive: exactly
    // 120 leaves it open, 121 locks it.
    if (d->settings->biometricLock() && d->phase == Phase::signedIn &&
        Clock::shared()->now().secondsSince(d->lastActive) > 120.0)
        setLocked(true);
    spawn(QStringLiteral("poke"), [self](CancellationToken token) { return Runtime::pokeTask(self, token); });
}

void AppModel::handleFinderRequest() {
    if (!d->store) return;
    std::optional<QString> request;
    try {
        request = d->store->meta(QStringLiteral("ui_request"));
    } catch (const std::exception &) {
        return;
    }
    if (!request) return;
    // The request is removed before it is examined, so a malformed or outdated one is not looked
    // at again. If the removal fails it is still carried out now, and the age test below limits
    // how long it can be repeated.
    try {
        d->store->setMeta(QStringLiteral("ui_request"), std::nullopt);
    } catch (const std::exception &) {
    }
    // Expects three parts: a kind, an item id and a time in seconds since 1970. Empty parts are
    // dropped, so a request with a blank id comes out with two pieces and is refused.
    const QStringList pieces = request->split(u'|', Qt::SkipEmptyParts);
    if (pieces.size() != 3) return;
    bool number = false;
    const double at = pieces.at(2).toDouble(&number);
    // NaN and the infinities are no time; neither is a number with blanks around it.
    if (!number || !std::isfinite(at) || pieces.at(2).trimmed() != pieces.at(2)) return;
    // Requests of 120 seconds or older are dropped: with the clock at 1000, a time of 900 passes
    // and 880 does not.
    if (!(Clock::shared()->now().secondsSince1970 - at < 120)) return;
    if (pieces.at(0) == QLatin1String("versions"))
        reveal(pieces.at(1), [](const DriveItem &item) { return SheetKind::versions(item); });
    // A fresh request of any kind refreshes the shares; only "versions" also opens a sheet.
    const QPointer<AppModel> self(this);
    spawn(QStringLiteral("shares"),
          [self](CancellationToken token) { return Runtime::sharesTask(self, token); });
}

// ---- refreshes ----

QCoro::Task<void> AppModel::refreshTransfers() {
    return Runtime::refreshTransfers(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::refreshPolicy() {
    return Runtime::refreshPolicy(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::refreshShares() {
    // The request and its retries end with the model's background work (stop()).
    return Runtime::refreshShares(QPointer<AppModel>(this), d->background.token());
}

QCoro::Task<void> AppModel::refreshAccount() {
    return Runtime::refreshAccount(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::refreshFinderState(CancellationToken token) {
    return Runtime::refreshFinderState(QPointer<AppModel>(this), std::move(token));
}

QCoro::Task<void> AppModel::applyBandwidthLimits() {
    return Runtime::applyBandwidthLimits(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::enableFinderLocation() {
    // The setting is written first because applyFinderIntegration reads it to decide between
    // adding and removing the domain.
    d->settings->setFinderIntegration(true);
    return applyFinderIntegration();
}

QCoro::Task<void> AppModel::applyFinderIntegration() {
    return Runtime::applyFinderIntegration(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::setPaused(bool paused) {
    return Runtime::setPaused(QPointer<AppModel>(this), paused);
}

void AppModel::runIndexer() {
    const QPointer<AppModel> self(this);
    // The indexer is held weakly as well, so a task that starts after it was destroyed does
    // nothing.
    const QPointer<SpotlightIndexer> indexer(d->spotlight);
    spawn(QStringLiteral("search index"),
          [self, indexer](CancellationToken token) { return Runtime::indexTask(self, indexer, token); });
}

void AppModel::signalWorkingSet() const {
    driveDomain().signal(fp::containers::workingSet);
}

// ---- readings ----

qint64 AppModel::parsePendingCount(const QString &text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) return 0;
    bool fits = false;
    const qint64 value = text.toLongLong(&fits, 10);
    return fits ? value : 0;
}

// Converts KiB to bytes, so 500 becomes 512000. Zero, negative values and products that do not fit
// in qint64 yield 0; the largest accepted input is 9007199254740991.
qint64 AppModel::limitBytes(qint64 kib) {
    qint64 bytes = 0;
    if (kib <= 0 || __builtin_mul_overflow(kib, qint64(1024), &bytes)) return 0;
    return bytes;
}

} // namespace nubo
