// Offline availability (pins in the mirror, pinned files fetched through the
// file manager's location, eviction) and the decisions on conflicts.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "core/model/DriveError.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "platform/Log.h"
#include "platform/fileprovider/ProviderDomains.h"
#include "sync/ConflictResolver.h"
#include "sync/SyncEngine.h"

namespace nubo {

namespace {

// At most this many pinned files are fetched at once.
constexpr int pinnedFetches = 2;

// The files of one fetch, handed out to its workers in order.
struct PinnedFetch {
    std::vector<QString> ids;
    // Index of the next file to hand out; it moves forward even when the fetch of that file then
    // fails, so a failed file is not tried again in this run.
    size_t next = 0;
    int failed = 0;
};

} // namespace

// The coroutines are static and take a QPointer by value, so their frames hold no bare this. After
// a co_await the model may be gone, and self has to be tested again before it is used.
struct AppModel::Offline {
    // Fetches the fetch's files one after the other until none is left.
    static QCoro::Task<void> fetchWorker(std::shared_ptr<PinnedFetch> fetch, DriveDomain domain,
                                         CancellationToken token) {
        // The workers share the fetch without a lock. This relies on there being no co_await
        // between the test and the increment below, so that workers taking turns on one thread
        // cannot pick the same file.
        while (fetch->next < fetch->ids.size() && !token.isCancelled()) {
            const QString id = fetch->ids[fetch->next++];
            try {
                auto reading = domain.materialize(id, token);
                co_await std::move(reading);
            } catch (const std::exception &error) {
                qCWarning(lcApp, "pinned item not fetched yet: %s", qUtf8Printable(failureText(error)));
                // A failure is counted and the worker goes on, so one unreachable file does not
                // hold back the rest.
                ++fetch->failed;
            }
        }
    }

    static QCoro::Task<void> fetchPinned(QPointer<AppModel> self, std::vector<QString> ids, DriveDomain domain,
                                         std::shared_ptr<bool> done, CancellationToken token) {
        auto fetch = std::make_shared<PinnedFetch>();
        fetch->ids = std::move(ids);
        std::vector<QCoro::Task<void>> workers;
        // QCoro tasks start when they are created, so the workers already overlap before the loop
        // below awaits them in turn. Five files give two workers, one file gives one, and an empty
        // list gives none and completes straight away.
        for (int i = 0; i < pinnedFetches && size_t(i) < fetch->ids.size(); ++i)
            workers.push_back(fetchWorker(fetch, domain, token));
        for (QCoro::Task<void> &worker : workers)
            co_await std::move(worker);
        *done = true;
        // The done flag is set before this test, so pinTaskRunning turns false even after a
        // cancellation. A cancelled fetch shows no banner, since its failure count covers part of
        // the list at most.
        if (!self || token.isCancelled()) co_return;
        self->bumpRevision();
        if (fetch->failed > 0)
            self->setBanner(Banner::make(
                QString::number(fetch->failed) +
                    QStringLiteral(" élément(s) épinglé(s) n’ont pas encore pu être téléchargés ; ils le seront à leur "
                                   "ouverture."),
                false));
    }

    static QCoro::Task<void> setKeepOffline(QPointer<AppModel> self, std::vector<DriveItem> items, bool keep) {
        if (!self) co_return;
        const std::shared_ptr<MetadataStore> store = self->d->store;
        if (!store) co_return;
        // Pinning needs the file manager location, because the files are fetched through its
        // domain. Unpinning skips this test and stays possible while the location is off.
        if (keep && !(self->d->finderRegistered && self->d->finderEnabled)) {
            self->setBanner(Banner::make(QStringLiteral("La disponibilité hors ligne utilise l’emplacement Nubo du "
                                                        "gestionnaire de fichiers : activez-le dans les réglages."),
                                         false));
            co_return;
        }
        for (const DriveItem &item : items) {
            // A pin that cannot be written is logged and the remaining items are still handled;
            // the caller gets no error.
            try {
                store->setPinned(item.id, keep);
            } catch (const std::exception &error) {
                qCInfo(lcApp, "pin not written: %s", error.what());
            }
        }
        self->bumpRevision();
        self->signalWorkingSet();
        if (!keep) co_return;

        std::vector<QString> missing;
        const auto keepMissing = [&](const DriveItem &file) {
            bool present = false;
            // When the store cannot say whether a file is present, it counts as missing. The cost
            // is a fetch that may not have been needed, rather than a pinned file left out.
            try {
                present = store->isMaterialized(file.id);
            } catch (const std::exception &) {
                present = false;
            }
            if (!present) missing.push_back(file.id);
        };
        for (const DriveItem &item : items) {
            if (!item.isFolder()) {
                keepMissing(item);
                continue;
            }
            // A folder is replaced by the files of its subtree, since those are what gets fetched.
            // If the subtree cannot be read, the folder adds nothing to the list, though its pin
            // may already be written.
            std::vector<DriveItem> files;
            try {
                files = store->subtreeFiles(item.id);
            } catch (const std::exception &) {
                files.clear();
            }
            for (const DriveItem &file : files)
                keepMissing(file);
        }
        // The flag is shared between the model and the fetch, so the fetch can set it even after
        // the model is gone. A later call puts a new flag in its place, and pinTaskRunning then
        // speaks for the latest fetch alone.
        const auto done = std::make_shared<bool>(false);
        self->d->pinTaskDone = done;
        const DriveDomain domain = self->driveDomain();
        self->spawn(QStringLiteral("pinned files"), [self, missing, domain, done](CancellationToken token) {
            return fetchPinned(self, missing, domain, done, token);
        });
    }

    static QCoro::Task<EvictionCounts> evict(QPointer<AppModel> self, QStringList ids) {
        EvictionCounts counts;
        if (!self) co_return counts;
        // The provider is held by its own shared pointer, so the loop can finish the list even if
        // the model is destroyed between two files.
        const std::shared_ptr<fp::ProviderDomains> provider = self->driveDomain().provider();
        for (const QString &id : ids) {
            try {
                // Evictions run one after the other and with no cancellation, so the counts
                // returned cover the whole list.
                auto evicting = provider->evict(driveDomainIdentifier(), id, CancellationToken::none());
                co_await std::move(evicting);
                ++counts.evicted;
            } catch (const fp::ProviderError &error) {
                // A domain the host does not have: nothing of it is on this computer.
                if (error.is(fp::errorDomain::provider, fp::errorCode::providerNotFound))
                    ++counts.evicted;
                else
                    ++counts.failed;
            } catch (const std::exception &) {
                ++counts.failed;
            }
        }
        // The revision is bumped once after the loop rather than per file, and also when some
        // evictions failed.
        if (self) self->bumpRevision();
        co_return counts;
    }

    // Returns true only when the decision was carried out and the model lived through the
    // follow-up. False therefore covers a missing engine, a failed resolution and a model
    // destroyed on the way.
    static QCoro::Task<bool> resolve(QPointer<AppModel> self, SyncConflict conflict, ConflictDecision decision) {
        if (!self) co_return false;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return false;
        const QString work = self->d->env.container + QStringLiteral("/work");
        // The error is kept here because C++ forbids co_await inside a catch handler, and the poke
        // and the refresh below must run after a failure too.
        std::optional<DriveError> failure;
        try {
            SyncEngine *e = engine.get();
            if (decision == ConflictDecision::mineAsVersion) {
                const QString device = SharedConfig::deviceName();
                auto call = hop(e, [engine, conflict, work, device] {
                    return engine->conflicts().resolveKeepingMineAsNewVersion(conflict, work, device);
                });
                co_await std::move(call);
            } else {
                // mineAsVersion was handled above, so whatever is not keepBoth means keepServer
                // here.
                const ConflictChoice choice =
                    decision == ConflictDecision::keepBoth ? ConflictChoice::keepBoth : ConflictChoice::keepServer;
                auto call = hop(e, [engine, conflict, choice] { return engine->conflicts().resolve(conflict, choice); });
                co_await std::move(call);
            }
        } catch (const std::exception &error) {
            failure = DriveError::wrap(error);
        }
        if (!self) co_return false;
        if (failure) {
            const QString text =
                failure->code() == QLatin1String("version_conflict")
                    ? QStringLiteral("Le fichier a encore changé sur le serveur : rien n’a été remplacé. Regardez "
                                     "de nouveau les deux versions.")
                    : QStringLiteral("Conflit : ") + failureText(*failure);
            self->setBanner(Banner::make(text, true));
        }
        // Runs after a failure as well: a version_conflict means the server copy moved again, and
        // the lists on screen should be read afresh.
        auto poke = pokeEngine(engine);
        co_await std::move(poke);
        if (!self) co_return false;
        co_await self->refreshTransfers();
        if (!self || failure) co_return false;
        self->bumpRevision();
        self->signalWorkingSet();
        co_return true;
    }
};

QCoro::Task<void> AppModel::setKeepOffline(std::vector<DriveItem> items, bool keep) {
    return Offline::setKeepOffline(QPointer<AppModel>(this), std::move(items), keep);
}

// Before the first pin fetch there is no flag at all, which counts as not running.
bool AppModel::pinTaskRunning() const {
    return d->pinTaskDone && !*d->pinTaskDone;
}

QCoro::Task<AppModel::EvictionCounts> AppModel::evict(QStringList ids) {
    return Offline::evict(QPointer<AppModel>(this), std::move(ids));
}

// Returns those of the given ids whose local copy may still hold work the server lacks. It gathers
// busy ids from the pending journal, the waiting uploads and the conflicts, then intersects them
// with ids. evictUnchanged relies on it to keep such copies.
QSet<QString> AppModel::unsentAmong(const QStringList &ids) const {
    QSet<QString> busy;
    if (const std::shared_ptr<SyncEngine> &running = engine()) {
        try {
            for (const JournalOp &op : running->journal().pending())
                for (const QString &id : op.payload.ids)
                    busy.insert(id);
        } catch (const std::exception &) {
            // A journal that cannot be read: keep every copy.
            return QSet<QString>(ids.begin(), ids.end());
        }
    }
    for (const Transfer &transfer : transfers()) {
        // A paused upload counts too, since its content has not been fully sent. Uploads in other
        // states do not mark their item here.
        const bool waiting = transfer.state == TransferState::queued || transfer.state == TransferState::running ||
                             transfer.state == TransferState::paused;
        if (transfer.direction == TransferDirection::upload && waiting && transfer.itemID)
            busy.insert(*transfer.itemID);
    }
    for (const SyncConflict &conflict : conflicts()) {
        // Both sides of a conflict are kept: the item itself and, where there is one, the separate
        // copy.
        busy.insert(conflict.itemID);
        if (conflict.copyID) busy.insert(*conflict.copyID);
    }
    QSet<QString> out;
    for (const QString &id : ids)
        if (busy.contains(id)) out.insert(id);
    return out;
}

// Evicts what has no unsent work and reports the rest as failed. With five distinct ids of which
// two are unsent, three go to Offline::evict; if all three succeed the result is 3 evicted and 2
// failed.
QCoro::Task<AppModel::EvictionCounts> AppModel::evictUnchanged(QStringList ids) {
    const QSet<QString> unsent = unsentAmong(ids);
    QStringList clean;
    for (const QString &id : ids)
        if (!unsent.contains(id)) clean.append(id);
    const QPointer<AppModel> self(this);
    // Past this await only locals are used, so the model may be destroyed meanwhile without harm
    // to the result.
    EvictionCounts counts = co_await Offline::evict(self, std::move(clean));
    counts.failed += int(unsent.size());
    co_return counts;
}

QCoro::Task<bool> AppModel::resolve(SyncConflict conflict, ConflictDecision decision) {
    return Offline::resolve(QPointer<AppModel>(this), std::move(conflict), decision);
}

} // namespace nubo
