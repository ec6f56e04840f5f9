// The session's life: restoring it at launch, starting one for an account,
// tearing it down, and signing out.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/AppSettings.h"
#include "app/model/Notifier.h"
#include "app/model/SpotlightIndexer.h"
#include "app/model/ThumbnailStore.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextClient.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "sync/APIClientTransport.h"
#include "sync/SyncEngine.h"
#include "sync/TransferQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace nubo {

namespace {

// The first two entries belong together: `startSession` writes both, and `savedAccount` accepts
// them only as a matching pair. The third is written by `reconcileFinder` alone and names the
// account whose files the file manager's location shows. `signOut` removes all three.
const QString accountIDKey = QStringLiteral("accountID");
const QString accountKey = QStringLiteral("account");
const QString finderDomainAccountKey = QStringLiteral("finderDomainAccount");

// The seconds of silence after which the engine's event poll runs.
constexpr double eventPollInterval = 30;

// Removes the folder `path` with all it holds. The store of a session just
// torn down may still be closing on the sync thread, and a database that
// closes deletes its log files: a file that vanishes under a pass fails it,
// and the folder is then kept. Another pass removes what is left.
void removeFolder(const QString &path) {
    for (int pass = 0; pass < 3; ++pass) {
        QDir folder(path);
        // A folder that is already gone counts as removed, so only a folder that outlasts three
        // passes is logged. If a log file vanishes during pass one, pass two normally finds just
        // the remainder and ends the loop.
        if (folder.removeRecursively() || !folder.exists()) return;
    }
    qCWarning(lcApp, "sign-out: %s could not be removed", qUtf8Printable(path));
}

QString folderOf(const QString &file) {
    return QFileInfo(file).absolutePath();
}

// The saved account, when it decodes and names `accountID`.
std::optional<Account> savedAccount(QSettings &defaults) {
    const QVariant data = defaults.value(accountKey);
    const QVariant id = defaults.value(accountIDKey);
    // Both entries must be present. A missing one reads as an invalid QVariant, which fails one of
    // these tests.
    if (!data.isValid() || id.typeId() != QMetaType::QString) return std::nullopt;
    try {
        Account account = json::decode<Account>(data.toByteArray());
        // A record that belongs to another ID is refused: with "a" under the ID key and an encoded
        // account "b", the result is empty. A record that does not decode ends the same way, as if
        // nothing had been saved.
        if (account.id == id.toString()) return account;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// Stops an engine and its queue on the sync thread, waiting for their tasks.
QCoro::Task<void> stopEngine(std::shared_ptr<SyncEngine> engine) {
    // The `engine` parameter lives in the coroutine's frame, so the engine and its queue exist
    // until both waits are over. The engine stops before its transfers are shut down.
    co_await engine->stop();
    co_await engine->transfers().shutdown();
}

} // namespace

// Turns a failed request into a value, so that `bootstrap` can tell "the server said no" (a state)
// from "the server could not be asked" (a failure). Cancellation is rethrown instead, or a
// cancelled launch would look like being offline.
QCoro::Task<AuthAnswer> askAuthState(std::shared_ptr<APIClient> api, CancellationToken token) {
    AuthAnswer answer;
    try {
        answer.state = co_await api->authState(token);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        answer.failure = DriveError::wrap(error);
    }
    co_return answer;
}

// Holds the session's coroutines as static functions that take a QPointer, because the model can
// be destroyed while one of them is suspended. After a wait, `self` has to be tested again before
// it is used. `bootstrap` leads to `startSession`, which first runs `teardown` and then builds
// store, engine and task group; `stop` and `signOut` begin with `teardown` as well. The AppModel
// methods at the end only forward to these.
struct AppModel::Session {
    // The token comes from the task group made in `startSession`, so each session has its own.
    // Testing `self` alone would let work of an ended session act on the one that replaced it.
    static bool alive(const QPointer<AppModel> &self, const CancellationToken &session) {
        return self && !session.isCancelled();
    }

    // ---- the engine's handlers: called on the sync thread ----

    // Runs `onModel` on the model's thread, when the model still exists.
    static QCoro::Task<void> onModelThread(std::shared_ptr<ModelLink> link,
                                           std::function<QCoro::Task<void>(AppModel *)> onModel) {
        std::optional<QCoro::Task<void>> call;
        {
            // The lock keeps `link->model` valid while the call is being built. It is released
            // before the wait: a coroutine that suspends with a mutex held would block its other
            // users and might resume on another thread.
            std::lock_guard lock(link->mutex);
            if (!link->model) co_return;
            AppModel *model = link->model;
            call.emplace(hop(model, [model, onModel] { return onModel(model); }));
        }
        try {
            co_await std::move(*call);
        } catch (const ActorGoneError &) {
            // the model went away before the call ran
        }
    }

    static QCoro::Task<void> remoteChanged(QPointer<AppModel> self, CancellationToken session) {
        // An event can be queued before a teardown and arrive after it; it is then dropped.
        if (!alive(self, session)) co_return;
        co_await self->remoteChanged();
    }

    static QCoro::Task<void> notified(QPointer<AppModel> self, CancellationToken session, QString kind) {
        if (!alive(self, session)) co_return;
        // Only kinds with this prefix touch the list of items shared with the user. The deposit
        // check below runs for every kind.
        if (kind.startsWith(QLatin1String("collab."))) {
            co_await self->refreshSharedWithMe();
            if (!alive(self, session)) co_return;
        }
        // Set before the call, so that `checkDeposits` finds no recent check on record.
        self->setLastDepositCheck(AppModel::distantPast());
        co_await self->checkDeposits();
    }

    static SyncEngine::RemoteChangeHandler remoteChangeHandler(std::shared_ptr<ModelLink> link,
                                                               CancellationToken session) {
        // The pulled changes themselves are not passed on, only the fact that something changed.
        // The handler keeps the link rather than a model pointer, and the QPointer is created
        // inside the inner function, which runs on the model's thread.
        return [link, session](PulledChanges) {
            return onModelThread(link, [session](AppModel *model) {
                return remoteChanged(QPointer<AppModel>(model), session);
            });
        };
    }

    static SyncEngine::NotifyHandler notifyHandler(std::shared_ptr<ModelLink> link,
                                                   CancellationToken session) {
        return [link, session](QString kind) {
            return onModelThread(link, [session, kind](AppModel *model) {
                return notified(QPointer<AppModel>(model), session, kind);
            });
        };
    }

    // ---- lifecycle ----

    static QCoro::Task<void> bootstrap(QPointer<AppModel> self, CancellationToken cancel) {
        if (!self || self->d->bootstrapped) co_return;
        // Set before the first wait, so that a second call made while this one is suspended
        // returns at once.
        self->setBootstrapped(true);
        self->publishFocus();
        const AppEnvironment &env = self->d->env;
        std::shared_ptr<APIClient> api;
        try {
            api = std::make_shared<APIClient>(env.serverURL, env.tokens, SharedConfig::userAgent(),
                                              std::nullopt, SharedConfig::clientHeader());
        } catch (const std::exception &error) {
            self->setLoginError(DriveError::wrap(error).errorDescription());
            self->setPhase(Phase::signedOut);
            co_return;
        }
        self->setApi(api);
        std::optional<QString> token;
        try {
            // A token store that cannot be read is treated like one without a token: the user gets
            // the sign-in phase with no error text.
            token = api->tokens().readToken();
        } catch (const std::exception &) {
            token.reset();
        }
        if (!token) {
            self->setPhase(Phase::signedOut);
            co_return;
        }
        // Three outcomes follow. A confirmed user starts a session with fresh account and quota;
        // an answer without a user deletes the token and asks for a new sign-in; no answer at all
        // falls back to the saved account, and the token stays.
        const AuthAnswer answer = co_await askAuthState(api, cancel);
        if (!self || cancel.isCancelled()) co_return;
        if (const std::optional<AuthState> &state = answer.state) {
            if (state->authenticated && state->user) {
                auto start = self->startSession(*state->user, state->quota);
                co_await std::move(start);
                co_return;
            }
            try {
                api->tokens().deleteToken();
            } catch (const std::exception &) {
            }
            self->setLoginError(QStringLiteral("La session de cet appareil a été fermée. Reconnectez-vous."));
            self->setPhase(Phase::signedOut);
            co_return;
        }
        // The server could not be asked: the saved account opens the session offline.
        const std::unique_ptr<QSettings> defaults = env.defaults();
        if (const std::optional<Account> saved = savedAccount(*defaults)) {
            // No quota is passed, since only the server's answer carries one.
            auto start = self->startSession(*saved, std::nullopt);
            co_await std::move(start);
            co_return;
        }
        // Reached only without a state, which is when `askAuthState` has filled in `failure`; that
        // makes the dereference valid.
        self->setLoginError(answer.failure->errorDescription());
        self->setPhase(Phase::signedOut);
    }

    static QCoro::Task<void> startSession(QPointer<AppModel> self, Account account,
                                          std::optional<Quota> quota) {
        // The client comes from `bootstrap`; before that has set it, a start does nothing.
        if (!self || !self->d->api) co_return;
        // A start that ran meanwhile is torn down too: there is never more than one session.
        do {
            co_await self->teardown();
            if (!self) co_return;
        } while (self->d->engine || self->d->tasks);
        // A model that is stopping starts no session: its stop has torn
        // down the last one already.
        if (self->d->background.isStopped()) co_return;
        // Nothing is awaited between the loop's last test and the creation of `d.tasks`, so no
        // other suspended start can resume in between and build a second session. `d` is used only
        // up to the first wait below; after it the code goes through `self` again, which may have
        // become null.
        State &d = *self->d;
        const std::shared_ptr<APIClient> api = d.api;

        {
            const std::unique_ptr<QSettings> defaults = d.env.defaults();
            defaults->setValue(accountIDKey, account.id);
            try {
                defaults->setValue(accountKey, json::encode(account));
            } catch (const std::exception &) {
                // Removes the record of an earlier start, so that a later offline launch does not
                // open with outdated account data.
                defaults->remove(accountKey);
            }
            defaults->sync();
        }

        std::shared_ptr<MetadataStore> store;
        try {
            // The path depends on the server's URL and the account's ID, so accounts do not share
            // a database. On failure no engine or task group exists yet, and there is nothing to
            // undo before returning to the sign-in phase.
            store = std::make_shared<MetadataStore>(
                SharedConfig::databasePath(d.env.container, d.env.serverURL.url, account.id));
        } catch (const std::exception &error) {
            self->setLoginError(QStringLiteral("Impossible d’ouvrir la base locale : ") +
                                DriveError::wrap(error).errorDescription());
            self->setPhase(Phase::signedOut);
            co_return;
        }

        const QString work = d.env.container + QStringLiteral("/work");
        const QString cache = d.env.container + QStringLiteral("/cache");
        for (const QString &folder : {work, cache}) {
            try {
                DriveDomain::makeFolders(folder);
            } catch (const std::exception &error) {
                qCWarning(lcApp, "session: %s", error.what()); // the engine reports what it cannot write
            }
        }
        auto *made = new SyncEngine(api, store, d.network, work, SharedConfig::deviceName(), d.powerSource,
                                    eventPollInterval);
        // Adoption comes before the shared pointer is made, because `deleteLater` deletes an
        // object on the thread it lives on. A default deleter would run on whichever thread drops
        // the last reference.
        d.syncThread->adopt(made);
        // Deleted on its own thread, after whoever holds it last lets go.
        const std::shared_ptr<SyncEngine> engine(made, [](SyncEngine *e) { e->deleteLater(); });

        self->setStore(store);
        // Published before the engine is started, so that a teardown that begins during one of the
        // waits below finds it and stops it.
        self->setEngine(engine);
        self->setAccount(account);
        self->setQuota(quota);
        self->setNext(std::make_shared<NextClient>(
            std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession())));
        d.tasks = std::make_unique<TaskGroup>(QStringLiteral("session"));
        const CancellationToken session = d.tasks->token();
        SyncEngine *e = engine.get();

        const SyncEngine::NotifyHandler onNotice = notifyHandler(d.self, session);
        // The raw pointer `e` only names the target of the hop; the captured `engine` keeps the
        // object alive until the call has run. Both handlers and the bandwidth limits are in place
        // before the engine starts, so its first events already reach the model.
        auto setNotify = hop(e, [engine, onNotice] { engine->setNotifyHandler(onNotice); });

        co_await std::move(setNotify);
        if (!alive(self, session)) co_return;
        self->d->thumbnails->configure(api, cache + QStringLiteral("/thumbnails"));
        const SyncEngine::RemoteChangeHandler onChanges = remoteChangeHandler(self->d->self, session);
        auto setRemote = hop(e, [engine, onChanges] { engine->setRemoteChangeHandler(onChanges); });
        co_await std::move(setRemote);
        if (!alive(self, session)) co_return;
        co_await self->applyBandwidthLimits();
        if (!alive(self, session)) co_return;
        const bool paused = self->d->settings->syncPaused();
        auto startEngine = hop(e, [engine, paused] {
            // Pausing comes before starting, so that a session the user left paused does not begin
            // to sync for a moment.
            if (paused) engine->pause();
            engine->start();
        });
        co_await std::move(startEngine);
        if (!alive(self, session)) co_return;

        self->startSessionTasks();
        self->observeExtensionChanges();
        self->setPhase(Phase::signedIn);
        self->setLoginError(std::nullopt);
        if (self->d->settings->biometricLock()) self->setLocked(true);

        // Must come before `applyFinderIntegration`: a location left by another account has to be
        // gone before the integration is applied for this one.
        co_await reconcileFinder(self, account.id);
        if (!alive(self, session)) co_return;
        co_await self->applyFinderIntegration();
        if (!alive(self, session)) co_return;
        self->driveDomain().signalResolved(fp::errorCode::notAuthenticated);
        if (!self->d->notifier->asked()) self->d->notifier->requestPermission();
        co_await self->refreshTransfers();
        if (!alive(self, session)) co_return;
        // Runs as a task of its own, so the steps below do not wait for the shares to load.
        self->spawn(QStringLiteral("shares"),
                    [self](CancellationToken token) { return refreshShares(self, token); });
        self->handleFinderRequest();
        co_await self->refreshMeta();
        if (!alive(self, session)) co_return;
        if (self->d->env.windows->updateDropZone) self->d->env.windows->updateDropZone(*self);
        self->runIndexer();
    }

    static QCoro::Task<void> refreshShares(QPointer<AppModel> self, CancellationToken) {
        if (self) co_await self->refreshShares();
    }

    // Removes the file manager's location; gives the folder the host kept
    // unsent changes in. A failure counts as nothing kept.
    static QCoro::Task<std::optional<QUrl>> removeDomain(QPointer<AppModel> self) {
        try {
            co_return co_await self->driveDomain().removeDomain();
        } catch (const std::exception &) {
            co_return std::nullopt;
        }
    }

    // The file manager's location still shows another account's files: it goes first.
    static QCoro::Task<void> reconcileFinder(QPointer<AppModel> self, QString accountID) {
        const QString previous = self->d->env.defaults()->value(finderDomainAccountKey).toString();
        // With "a" recorded and "b" starting, the location is removed. With "b" recorded again, or
        // nothing recorded, it stays as it is.
        if (!previous.isEmpty() && previous != accountID) {
            const std::optional<QUrl> kept = co_await removeDomain(self);
            if (!self) co_return;
            if (kept)
                self->setBanner(Banner::make(
                    QStringLiteral(
                        "L’emplacement du gestionnaire de fichiers appartenait à un autre compte : il a été recréé. Les "
                        "modifications non envoyées sont conservées dans ") +
                        kept->toLocalFile() + u'.',
                    false));
        }
        const std::unique_ptr<QSettings> defaults = self->d->env.defaults();
        // Written after the removal has been tried. If the application ends in the middle of it,
        // the old ID is still recorded and the next start tries again.
        defaults->setValue(finderDomainAccountKey, accountID);
        defaults->sync();
    }

    static QCoro::Task<void> teardown(QPointer<AppModel> self) {
        if (!self) co_return;
        // The group is moved out of the model before the wait, so an overlapping teardown finds
        // none and does not stop it twice. Session tasks end before the engine does, so they do
        // not work against a stopped engine.
        if (std::unique_ptr<TaskGroup> tasks = std::move(self->d->tasks)) co_await tasks->stop();
        if (!self) co_return;
        if (const std::shared_ptr<SyncEngine> engine = self->d->engine) {
            SyncEngine *e = engine.get();
            auto call = hop(e, [engine] { return stopEngine(engine); });
            co_await std::move(call);
            if (!self) co_return;
        }
        // The references go only after the engine has stopped. With no session running, the steps
        // above are skipped and these resets do no harm. Account, quota and phase are left
        // untouched; `signOut` clears them itself.
        self->setEngine(nullptr);
        self->setStore(nullptr);
        self->setNext(nullptr);
        self->setMeta(ServerMeta::v1());
        self->setCollections({});
        self->setGrants({});
        self->d->thumbnails->clear();
        if (self->d->env.windows->hideDropZone) self->d->env.windows->hideDropZone();
    }

    // Resolves `ended` once `background` (the group's stop) has ended and
    // then the drive domain's signals under way have.
    static QCoro::Task<void> resolveAfter(QCoro::Task<void> background, DriveDomain domain, Completion<void> ended) {
        co_await background;
        co_await domain.stop();
        ended.resolve();
    }

    // Resolves `expired` after `seconds` of the clock, `ended` once the wait
    // is over (also when `token` cut it short).
    static QCoro::Task<void> graceTimer(double seconds, CancellationToken token, Completion<void> expired,
                                        Completion<void> ended) {
        try {
            co_await sleep(seconds, token);
            expired.resolve();
        } catch (const CancelledError &) {
        }
        // Resolved on both paths, while `expired` is left alone when the wait was cancelled.
        // `stop` can therefore wait for the timer's end whichever side won.
        ended.resolve();
    }

    static QCoro::Task<void> stop(QPointer<AppModel> self) {
        if (!self) co_return;
        // What the teardown's changes set off starts nothing more.
        self->d->background.cancelAll();
        co_await self->teardown();
        if (!self) co_return;
        // The group's wait and the grace period race; the timer is always
        // awaited to its end, so that no frame of this stop stays queued.
        Completion<void> settled;
        Completion<void> timerEnded;
        // A token of its own, outside the background group: the `cancelAll` above does not shorten
        // the grace period.
        const CancellationToken grace;
        // Both coroutines resolve `settled`, and the first to do so lets `stop` go on. If the
        // tasks end early, cancelling `grace` ends the timer at once; if `stopGraceSeconds` pass
        // first, `stop` returns with tasks still active and logs how many.
        resolveAfter(self->d->background.stop(), self->driveDomain(), settled);
        graceTimer(stopGraceSeconds, grace, settled, timerEnded);
        co_await settled;
        grace.cancel();
        co_await timerEnded;
        if (!self) co_return;
        if (const int left = self->d->background.active(); left > 0)
            qCWarning(lcApp, "application model stopped with %d task(s) still running after %g s", left,
                      stopGraceSeconds);
    }

    static QCoro::Task<void> signOut(QPointer<AppModel> self) {
        if (!self) co_return;
        // Copied before the first wait, because the database folder is removed much later and the
        // model's account could have changed by then.
        const std::optional<QString> accountID =
            self->d->account ? std::optional<QString>(self->d->account->id) : std::nullopt;
        co_await self->teardown();
        if (!self) co_return;

        // Stays true when there is no client, so no warning about a leftover token is shown. A
        // false result does not stop the sign-out; the local data is removed all the same.
        bool tokenDeleted = true;
        if (const std::shared_ptr<APIClient> api = self->d->api) {
            tokenDeleted = co_await api->signOut();
            if (!self) co_return;
        }
        const std::optional<QUrl> kept = co_await removeDomain(self);
        if (!self) co_return;
        const QString keptText =
            kept ? QStringLiteral("Des modifications non envoyées ont été conservées dans ") +
                       kept->toLocalFile() + u'.'
                 : QString();
        if (!tokenDeleted) {
            // Both texts in one error banner, so that neither hides the other.
            const QString tokenText =
                QStringLiteral("Déconnexion : le jeton n’a pas pu être effacé du trousseau ; "
                               "cet appareil est peut-être encore connecté.");
            // The second argument marks an error. Kept changes alone give a plain banner, a failed
            // deletion gives an error banner with or without the kept text, and neither gives no
            // banner.
            self->setBanner(Banner::make(kept ? keptText + u' ' + tokenText : tokenText, true));
        } else if (kept) {
            self->setBanner(Banner::make(keptText, false));
        }
        self->setFinderRegistered(false);
        self->setFinderEnabled(false);
        co_await self->d->spotlight->reset();
        if (!self) co_return;

        const State &d = *self->d;
        if (accountID)
            removeFolder(
                folderOf(SharedConfig::databasePath(d.env.container, d.env.serverURL.url, *accountID)));
        // These two folders carry no account ID in their path, so the next account would otherwise
        // find this one's files there.
        removeFolder(d.env.container + QStringLiteral("/work"));
        removeFolder(d.env.container + QStringLiteral("/cache"));
        {
            const std::unique_ptr<QSettings> defaults = d.env.defaults();
            // Without these entries a later launch cannot open the account offline through
            // `savedAccount`.
            defaults->remove(accountIDKey);
            defaults->remove(accountKey);
            defaults->remove(finderDomainAccountKey);
            defaults->sync();
        }

        self->setAccount(std::nullopt);
        self->setQuota(std::nullopt);
        self->setTransfers({});
        self->setConflicts({});
        self->setShares({});
        self->setSharedIDs({});
        self->setStatus(SyncStatus());
        // Comes last, after the fields are emptied, so that whatever reacts to the phase finds
        // nothing left of the old account.
        self->setPhase(Phase::signedOut);
    }
};

QCoro::Task<void> AppModel::bootstrap(CancellationToken token) {
    return Session::bootstrap(QPointer<AppModel>(this), std::move(token));
}

void AppModel::startBootstrap() {
    // Captures a QPointer, since the model may be gone when the task runs. The token comes from
    // `spawn`, so the launch can be cancelled like other spawned work.
    spawn(QStringLiteral("bootstrap"), [self = QPointer<AppModel>(this)](CancellationToken token) {
        return Session::bootstrap(self, std::move(token));
    });
}

QCoro::Task<void> AppModel::startSession(Account account, std::optional<Quota> quota) {
    return Session::startSession(QPointer<AppModel>(this), std::move(account), std::move(quota));
}

QCoro::Task<void> AppModel::teardown() {
    return Session::teardown(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::stop() {
    return Session::stop(QPointer<AppModel>(this));
}

int AppModel::backgroundTaskCount() const {
    // Counts the group that `stop` waits for; tasks in the session's own group `tasks` are not
    // included.
    return d->background.active();
}

QCoro::Task<void> AppModel::signOut() {
    return Session::signOut(QPointer<AppModel>(this));
}

} // namespace nubo
