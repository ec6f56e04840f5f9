/*
 * Holds the application's observed state: a setter writes one member of State through the observe
 * helpers, together with its signal, and a getter reads it back. The constructor completes the
 * environment and builds the long-lived parts from it; the destructor takes them down in a fixed
 * order that ends with draining the sync thread. On top of the state sit operations that reveal an
 * item, share out navigators among windows, run background coroutines and count pending work.
 * Store lookups give nothing both when there is no store and when the read fails.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/Navigator.h"
#include "app/model/Notifier.h"
#include "app/model/Observation.h"
#include "app/model/PasskeyPresenter.h"
#include "app/model/SheetKind.h"
#include "app/model/SpotlightIndexer.h"
#include "app/model/ThumbnailStore.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>

namespace nubo {

// The fresh id makes two banners with the same text unequal, so a message repeated later counts as
// a new banner.
Banner Banner::make(QString text, bool isError) {
    return Banner{QUuid::createUuid(), std::move(text), isError};
}

bool Banner::operator==(const Banner &other) const {
    return id == other.id && isError == other.isError && text::sameText(text, other.text);
}

bool FinishedBatch::operator==(const FinishedBatch &other) const {
    return uploads == other.uploads && downloads == other.downloads && text::sameText(lastName, other.lastName);
}

AppModel::AppModel(AppEnvironment environment, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<State>()) {
    // Comes first because the parts below are built from d->env; completed() fills in the
    // factories, so they can be called without a check.
    d->env = environment.completed();
    d->syncThread = std::make_unique<ActorThread>(QStringLiteral("sync"));
    // The engine's handlers reach the model through this pointer; the destructor sets it to null
    // under the mutex beside it.
    d->self->model = this;
    d->settings = new AppSettings(d->env.defaults(), this);
    d->notifier = new Notifier(d->env.notifications, this);
    d->nav = new Navigator(this);
    d->menuBridge = new MenuBridge(this);
    d->thumbnails = new ThumbnailStore(this);
    d->powerSource = d->env.powerSource;
    d->passkeys = new PasskeyPresenter(d->env.passkeys, this);
    d->network = std::make_shared<NetworkMonitor>(d->env.networkSource());
    d->driveDomain = std::make_unique<DriveDomain>(d->env.providerDomains, d->env.windows);
    // Takes the factory itself, not an opened QSettings as the settings above do, so it can open
    // its own view of the defaults.
    d->spotlight = new SpotlightIndexer(d->env.searchIndex, d->env.defaults, this);
    d->lastActive = Clock::shared()->now();
}

// Cuts the handlers off first, then cancels the tasks, releases the engine and last drains the
// sync thread, so that what the earlier steps queue there still runs. It must not run on the sync
// thread itself: the blocking calls below would then wait for their own thread.
AppModel::~AppModel() {
    {
        // The engine's handlers no longer reach the model.
        std::lock_guard lock(d->self->mutex);
        // The enclosing block frees the mutex right after this, so the teardown below does not run
        // with it held.
        d->self->model = nullptr;
    }
    // main() awaits NuboApp::stop() before the model goes. An engine still set here is logged and
    // then released below all the same.
    if (d->engine) qCWarning(lcApp, "application model destroyed with its session open");
    if (d->tasks) d->tasks->cancelAll();
    d->background.cancelAll();
    if (d->linkTask) d->linkTask->cancel();
    // Drops the model's share directly, without setEngine() and so without a signal from a
    // half-destroyed model. It comes before the drain so that deletions it defers to the sync
    // thread are still handled.
    d->engine.reset();
    // The sync thread runs what it still has queued (the ends of the
    // coroutines a stopped session cancelled, deferred deletions) before it
    // goes: a frame left waiting in its queue would never be freed.
    auto *anchor = new QObject;
    // Gives the calls below a receiver on the sync thread, which is where they then run. It has no
    // parent, as moveToThread() requires.
    anchor->moveToThread(d->syncThread->thread());
    // One pass may post further events, such as a resumed coroutine that queues its own end, so
    // later rounds pick those up. The fixed count keeps events that go on posting from holding up
    // the destructor forever.
    for (int round = 0; round < 5; ++round) {
        QMetaObject::invokeMethod(
            anchor,
            [] {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            },
            Qt::BlockingQueuedConnection);
    }
    // The anchor belongs to the sync thread by now, so its deletion is queued there instead of
    // being done from this one.
    anchor->deleteLater();
}

// The environment is const but its window hooks sit behind a shared pointer, so main() can still
// fill in the drop zone hooks after the model is built.
const AppEnvironment &AppModel::environment() const { return d->env; }

// ---- observed state ----

AppModel::Phase AppModel::phase() const { return d->phase; }
bool AppModel::locked() const { return d->locked; }
// Like the other getters that return a reference, this points into the live state: the next setter
// changes what it shows. Take a copy to keep a value across a suspension or a signal.
const std::optional<Account> &AppModel::account() const { return d->account; }
const std::optional<Quota> &AppModel::quota() const { return d->quota; }
const SyncStatus &AppModel::status() const { return d->status; }
const std::vector<Transfer> &AppModel::transfers() const { return d->transfers; }
const std::vector<SyncConflict> &AppModel::conflicts() const { return d->conflicts; }
qint64 AppModel::revision() const { return d->revision; }
const std::optional<Banner> &AppModel::banner() const { return d->banner; }
const std::optional<DeviceLinkStart> &AppModel::link() const { return d->link; }
bool AppModel::signingIn() const { return d->signingIn; }
const std::optional<QString> &AppModel::loginError() const { return d->loginError; }
bool AppModel::finderRegistered() const { return d->finderRegistered; }
bool AppModel::finderEnabled() const { return d->finderEnabled; }
const QSet<QString> &AppModel::sharedIDs() const { return d->sharedIDs; }
const std::vector<ShareLink> &AppModel::shares() const { return d->shares; }
bool AppModel::online() const { return d->online; }
qint64 AppModel::pendingInFinder() const { return d->pendingInFinder; }
bool AppModel::primaryNavigatorClaimed() const { return d->primaryNavigatorClaimed; }
Navigator *AppModel::activeNav() const { return d->activeNav; }
const TransferPolicy &AppModel::policy() const { return d->policy; }
const PowerState &AppModel::power() const { return d->power; }
const std::shared_ptr<NextClient> &AppModel::next() const { return d->next; }
const ServerMeta &AppModel::meta() const { return d->meta; }
const std::vector<SmartCollection> &AppModel::collections() const { return d->collections; }
const std::vector<SharedGrant> &AppModel::grants() const { return d->grants; }
const std::shared_ptr<APIClient> &AppModel::api() const { return d->api; }
const std::shared_ptr<MetadataStore> &AppModel::store() const { return d->store; }
// Copy the pointer to keep the engine alive; the reference follows the member, which turns null or
// changes when the session does.
const std::shared_ptr<SyncEngine> &AppModel::engine() const { return d->engine; }
const FinishedBatch &AppModel::finishedInBatch() const { return d->finishedInBatch; }
Date AppModel::lastDepositCheck() const { return d->lastDepositCheck; }
Date AppModel::lastActive() const { return d->lastActive; }
bool AppModel::bootstrapped() const { return d->bootstrapped; }

// State changes go through these setters so that the member and its signal stay together; writing
// to d directly would leave the observers with the old value.
void AppModel::setPhase(Phase phase) { observe::assign(this, d->phase, phase, &AppModel::phaseChanged); }
void AppModel::setLocked(bool locked) { observe::assign(this, d->locked, locked, &AppModel::lockedChanged); }
void AppModel::setAccount(const std::optional<Account> &account) {
    observe::assign(this, d->account, account, &AppModel::accountChanged);
}
void AppModel::setQuota(const std::optional<Quota> &quota) {
    observe::assign(this, d->quota, quota, &AppModel::quotaChanged);
}
void AppModel::setStatus(const SyncStatus &status) {
    observe::assign(this, d->status, status, &AppModel::statusChanged);
}
void AppModel::setTransfers(const std::vector<Transfer> &transfers) {
    observe::assign(this, d->transfers, transfers, &AppModel::transfersChanged);
}
void AppModel::setConflicts(const std::vector<SyncConflict> &conflicts) {
    observe::assign(this, d->conflicts, conflicts, &AppModel::conflictsChanged);
}
void AppModel::setRevision(qint64 revision) {
    observe::assign(this, d->revision, revision, &AppModel::revisionChanged);
}
// Moves the counter on by one, say from 4 to 5, so the value differs from the last even if nothing
// else tells the two states apart.
void AppModel::bumpRevision() { setRevision(d->revision + 1); }
void AppModel::setBanner(const std::optional<Banner> &banner) {
    observe::assign(this, d->banner, banner, &AppModel::bannerChanged);
}
void AppModel::setLink(const std::optional<DeviceLinkStart> &link) {
    observe::assign(this, d->link, link, &AppModel::linkChanged);
}
void AppModel::setSigningIn(bool signingIn) {
    observe::assign(this, d->signingIn, signingIn, &AppModel::signingInChanged);
}
void AppModel::setLoginError(const std::optional<QString> &loginError) {
    observe::assign(this, d->loginError, loginError, &AppModel::loginErrorChanged);
}
void AppModel::setFinderRegistered(bool registered) {
    observe::assign(this, d->finderRegistered, registered, &AppModel::finderRegisteredChanged);
}
void AppModel::setFinderEnabled(bool enabled) {
    observe::assign(this, d->finderEnabled, enabled, &AppModel::finderEnabledChanged);
}
void AppModel::setSharedIDs(const QSet<QString> &ids) {
    observe::assign(this, d->sharedIDs, ids, &AppModel::sharedIDsChanged);
}
void AppModel::setShares(const std::vector<ShareLink> &shares) {
    observe::assign(this, d->shares, shares, &AppModel::sharesChanged);
}
void AppModel::setOnline(bool online) { observe::assign(this, d->online, online, &AppModel::onlineChanged); }
void AppModel::setPendingInFinder(qint64 count) {
    observe::assign(this, d->pendingInFinder, count, &AppModel::pendingInFinderChanged);
}
// Pointer members such as this one, the clients, the store and the engine go through assignAlways,
// plain values through assign. The navigator is wrapped in a QPointer, which turns null when its
// window takes it down.
void AppModel::setActiveNav(Navigator *navigator) {
    observe::assignAlways(this, d->activeNav, QPointer<Navigator>(navigator), &AppModel::activeNavChanged);
}
void AppModel::setPolicy(const TransferPolicy &policy) {
    observe::assign(this, d->policy, policy, &AppModel::policyChanged);
}
void AppModel::setPower(const PowerState &power) {
    observe::assign(this, d->power, power, &AppModel::powerChanged);
}
void AppModel::setNext(std::shared_ptr<NextClient> next) {
    observe::assignAlways(this, d->next, std::move(next), &AppModel::nextChanged);
}
void AppModel::setMeta(const ServerMeta &meta) { observe::assign(this, d->meta, meta, &AppModel::metaChanged); }
void AppModel::setCollections(const std::vector<SmartCollection> &collections) {
    observe::assign(this, d->collections, collections, &AppModel::collectionsChanged);
}
void AppModel::setGrants(const std::vector<SharedGrant> &grants) {
    observe::assign(this, d->grants, grants, &AppModel::grantsChanged);
}
void AppModel::setApi(std::shared_ptr<APIClient> api) {
    observe::assignAlways(this, d->api, std::move(api), &AppModel::apiChanged);
}
void AppModel::setStore(std::shared_ptr<MetadataStore> store) {
    observe::assignAlways(this, d->store, std::move(store), &AppModel::storeChanged);
}
void AppModel::setEngine(std::shared_ptr<SyncEngine> engine) {
    observe::assignAlways(this, d->engine, std::move(engine), &AppModel::engineChanged);
}
void AppModel::setFinishedInBatch(const FinishedBatch &batch) {
    observe::assign(this, d->finishedInBatch, batch, &AppModel::finishedInBatchChanged);
}
void AppModel::setLastDepositCheck(Date date) {
    observe::assign(this, d->lastDepositCheck, date, &AppModel::lastDepositCheckChanged);
}
void AppModel::setLastActive(Date date) {
    observe::assign(this, d->lastActive, date, &AppModel::lastActiveChanged);
}
void AppModel::setBootstrapped(bool bootstrapped) {
    observe::assign(this, d->bootstrapped, bootstrapped, &AppModel::bootstrappedChanged);
}

// ---- constant parts ----

AppSettings *AppModel::settings() const { return d->settings; }
Notifier *AppModel::notifier() const { return d->notifier; }
Navigator *AppModel::nav() const { return d->nav; }
MenuBridge *AppModel::menuBridge() const { return d->menuBridge; }
ThumbnailStore *AppModel::thumbnails() const { return d->thumbnails; }
const std::shared_ptr<PowerSource> &AppModel::powerSource() const { return d->powerSource; }
const std::shared_ptr<NetworkMonitor> &AppModel::network() const { return d->network; }
const DriveDomain &AppModel::driveDomain() const { return *d->driveDomain; }
SpotlightIndexer *AppModel::spotlight() const { return d->spotlight; }
PasskeyPresenter *AppModel::passkeys() const { return d->passkeys; }
QThread *AppModel::syncThread() const { return d->syncThread->thread(); }

// ---- operations ----

std::optional<DriveItem> AppModel::item(const QString &id) const {
    // There is no store to ask without an open session, which is an ordinary state here and not an
    // error.
    if (!d->store) return std::nullopt;
    try {
        return d->store->item(id);
    } catch (const std::exception &) {
        // A failed read looks the same to the caller as an unknown id, so nothing should be
        // concluded about the item's existence from an empty result.
        return std::nullopt;
    }
}

// Opens a folder itself when no sheet is asked for; otherwise opens the parent folder, selects the
// item and puts up the sheet if there is one. It works on the primary navigator, not on the active
// one. When signed out, or for an unknown or trashed item, it returns early and the window is not
// brought forward.
void AppModel::reveal(const QString &id, const SheetBuilder &sheet) {
    if (d->phase != Phase::signedIn) return;
    const std::optional<DriveItem> found = item(id);
    if (!found || found->isTrashed()) return;
    if (found->isFolder() && !sheet) {
        // A folder without a parent is the root, which the navigator knows as no folder id.
        d->nav->navigate(found->parentID ? std::optional(found->id) : std::nullopt, Navigator::Direction::deeper);
    } else {
        const std::optional<QString> root = rootID();
        std::optional<QString> target = found->parentID;
        // The root is shown as no id here too. With root "r", a file whose parent is "r" navigates
        // to nullopt, and one whose parent is "p" to "p". If the root id cannot be read, the
        // parent's id is used as it stands.
        if (target && root && text::sameText(*target, *root)) target.reset();
        d->nav->navigate(target, Navigator::Direction::deeper);
        // Selection and sheet are set after navigating, so they apply to the folder just opened.
        d->nav->setSelection({found->id});
        if (sheet) d->nav->setSheet(sheet(*found));
    }
    // The hook may still be unset, and calling an empty std::function throws.
    if (d->env.windows->showMainWindow) d->env.windows->showMainWindow();
}

// The first window gets the model's own navigator, the one reveal() drives. Later windows get a
// separate one, parented to the window and starting in the folder the primary one shows, after
// which the two move independently.
Navigator *AppModel::claimNavigator(QObject *window) {
    if (!d->primaryNavigatorClaimed) {
        observe::assign(this, d->primaryNavigatorClaimed, true, &AppModel::primaryNavigatorClaimedChanged);
        return d->nav;
    }
    auto *navigator = new Navigator(window);
    navigator->setFolderID(d->nav->folderID());
    return navigator;
}

// Giving back the primary navigator lets the next window claim it, with its folder as it was left.
// Other navigators are not deleted here, as they belong to their windows. Null is harmless: it
// matches neither test.
void AppModel::releaseNavigator(Navigator *navigator) {
    if (navigator == d->nav)
        observe::assign(this, d->primaryNavigatorClaimed, false, &AppModel::primaryNavigatorClaimedChanged);
    if (navigator && d->activeNav == navigator) setActiveNav(nullptr);
}

// The coroutine joins the background group, which the destructor cancels, so the body has to heed
// its token.
void AppModel::spawn(const QString &name, std::function<QCoro::Task<void>(CancellationToken)> body) {
    d->background.spawn(this, name, std::move(body));
}

void AppModel::spawn(const QString &name, CancellationToken own,
                     std::function<QCoro::Task<void>(CancellationToken)> body) {
    d->background.spawn(this, name, std::move(own), std::move(body));
}

void AppModel::adopt(const QString &name, QCoro::Task<void> started) {
    // The body hands the running task over to be awaited; a stopped group
    // never calls it, and the task then runs on by itself as before.
    auto held = std::make_shared<QCoro::Task<void>>(std::move(started));
    // std::function needs a copyable closure and a QCoro task can only be moved, hence the shared
    // pointer. The task can be moved out once, so the body must not be called twice. The group's
    // token is ignored: cancelling it does not reach a task that is already running.
    d->background.spawn(this, name, [held](CancellationToken) { return std::move(*held); });
}

std::optional<QString> AppModel::rootID() const {
    // An empty result also covers a failed read below; reveal() copes with it by keeping the
    // parent's id.
    if (!d->store) return std::nullopt;
    try {
        return d->store->meta(QStringLiteral("root"));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Adds up queued operations, unfinished transfers and pendingInFinder, where a negative value
// counts as zero instead of lowering the sum. With 2 operations, 1 running, 3 queued, 0 paused and
// -1 in pendingInFinder the result is 6.
qint64 AppModel::pendingCount() const {
    const TransferSummary &transfers = d->status.transfers;
    // Converting the first term makes the whole sum run in 64 bits.
    return qint64(d->status.pendingOperations) + transfers.running + transfers.queued + transfers.paused +
           std::max<qint64>(d->pendingInFinder, 0);
}

} // namespace nubo
