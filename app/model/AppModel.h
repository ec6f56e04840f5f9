#pragma once

#include "app/model/AppEnvironment.h"
#include "platform/Cancellation.h"
#include "platform/Date.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace nubo {

class APIClient;
class AppSettings;
class DriveDomain;
class MenuBridge;
class MetadataStore;
class Navigator;
class NetworkMonitor;
class NextClient;
class Notifier;
class PasskeyPresenter;
class PowerSource;
class SpotlightIndexer;
class SyncEngine;
class ThumbnailStore;
struct Account;
struct DeviceLinkStart;
struct DriveItem;
struct FileVersion;
struct NextFile;
struct PowerState;
struct Quota;
struct ServerMeta;
struct ServerNotification;
struct ShareLink;
struct SharedGrant;
struct SheetKind;
struct SmartCollection;
struct SyncConflict;
struct SyncStatus;
struct Transfer;
struct TransferEvent;
struct TransferPolicy;
struct WindowFocus;

// The identifier of the application's file-provider domain.
inline QString driveDomainIdentifier() {
    return QStringLiteral("nubo");
}

// A transient message of the main window. Every banner made has a new id, so
// showing the same text twice is a change that observers see.
struct Banner {
    QUuid id;
    QString text;
    bool isError = false;

    static Banner make(QString text, bool isError);
    bool operator==(const Banner &other) const;
};

// The transfers finished since the last batch notification.
struct FinishedBatch {
    int uploads = 0;
    int downloads = 0;
    QString lastName;

    bool operator==(const FinishedBatch &other) const;
};

// The one object through which every window, sheet, panel and menu reaches
// the drive: the session (client, mirror, engine, second-family client), what
// the engine, the queue, the network and the extension report, the banners,
// and the application-wide parts (settings, notifier, navigators, menu
// bridge, thumbnails, power source, passkey presenter, network monitor,
// file-manager domain, search indexer). One per process, made
// on the GUI thread from an AppEnvironment; it lives until the process ends.
//
// Observation: every field has a getter, a setter and a `<field>Changed`
// signal emitted on a real change only (see Observation.h); `api`, `store`,
// `engine`, `next` and `activeNav` signal every write. The constant parts
// never change, so references to them stay valid. The constructor starts
// nothing but the network monitor: no request, no database, no file.
//
// Everything here runs on the GUI thread; the engine and the transfer queue
// live on the sync thread and are reached with hop().
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(bool signingIn READ signingIn WRITE setSigningIn NOTIFY signingInChanged)
    Q_PROPERTY(bool finderRegistered READ finderRegistered WRITE setFinderRegistered NOTIFY finderRegisteredChanged)
    Q_PROPERTY(bool finderEnabled READ finderEnabled WRITE setFinderEnabled NOTIFY finderEnabledChanged)
    Q_PROPERTY(bool online READ online WRITE setOnline NOTIFY onlineChanged)
    Q_PROPERTY(qint64 pendingInFinder READ pendingInFinder WRITE setPendingInFinder NOTIFY pendingInFinderChanged)

public:
    enum class Phase { launching, signedOut, signedIn };
    Q_ENUM(Phase)

    // Turns an item into the sheet that reveal() presents with it.
    using SheetBuilder = std::function<SheetKind(const DriveItem &)>;

    // Every empty part of `environment` is the real one.
    explicit AppModel(AppEnvironment environment = {}, QObject *parent = nullptr);
    // The earliest date: "never" for the dates below.
    static Date distantPast() { return Date::fromSeconds(-62135596800.0); }
    ~AppModel() override;

    const AppEnvironment &environment() const;

    // ---- observed state ----

    Phase phase() const;
    bool locked() const;
    const std::optional<Account> &account() const;
    const std::optional<Quota> &quota() const;
    const SyncStatus &status() const;
    const std::vector<Transfer> &transfers() const;
    const std::vector<SyncConflict> &conflicts() const;
    qint64 revision() const;
    const std::optional<Banner> &banner() const;
    const std::optional<DeviceLinkStart> &link() const;
    bool signingIn() const;
    const std::optional<QString> &loginError() const;
    bool finderRegistered() const;
    bool finderEnabled() const;
    const QSet<QString> &sharedIDs() const;
    const std::vector<ShareLink> &shares() const;
    bool online() const;
    qint64 pendingInFinder() const; // as the extension wrote it; may be negative
    bool primaryNavigatorClaimed() const;
    Navigator *activeNav() const;
    const TransferPolicy &policy() const;
    const PowerState &power() const;
    const std::shared_ptr<NextClient> &next() const;
    const ServerMeta &meta() const;
    const std::vector<SmartCollection> &collections() const;
    const std::vector<SharedGrant> &grants() const;
    const std::shared_ptr<APIClient> &api() const;
    const std::shared_ptr<MetadataStore> &store() const;
    const std::shared_ptr<SyncEngine> &engine() const;
    const FinishedBatch &finishedInBatch() const;
    Date lastDepositCheck() const;
    Date lastActive() const;
    bool bootstrapped() const;

    void setPhase(Phase phase);
    void setLocked(bool locked);
    void setAccount(const std::optional<Account> &account);
    void setQuota(const std::optional<Quota> &quota);
    void setStatus(const SyncStatus &status);
    void setTransfers(const std::vector<Transfer> &transfers);
    void setConflicts(const std::vector<SyncConflict> &conflicts);
    void setRevision(qint64 revision);
    // Adds 1 to `revision`, so that views re-read the mirror.
    void bumpRevision();
    void setBanner(const std::optional<Banner> &banner);
    void setLink(const std::optional<DeviceLinkStart> &link);
    void setSigningIn(bool signingIn);
    void setLoginError(const std::optional<QString> &loginError);
    void setFinderRegistered(bool registered);
    void setFinderEnabled(bool enabled);
    void setSharedIDs(const QSet<QString> &ids);
    void setShares(const std::vector<ShareLink> &shares);
    void setOnline(bool online);
    void setPendingInFinder(qint64 count);
    // Written by the window shell as window activation moves; signals every write.
    void setActiveNav(Navigator *navigator);
    void setPolicy(const TransferPolicy &policy);
    void setPower(const PowerState &power);
    void setNext(std::shared_ptr<NextClient> next);
    void setMeta(const ServerMeta &meta);
    void setCollections(const std::vector<SmartCollection> &collections);
    void setGrants(const std::vector<SharedGrant> &grants);
    void setApi(std::shared_ptr<APIClient> api);
    void setStore(std::shared_ptr<MetadataStore> store);
    void setEngine(std::shared_ptr<SyncEngine> engine);
    void setFinishedInBatch(const FinishedBatch &batch);
    void setLastDepositCheck(Date date);
    // Set when the application resigns active.
    void setLastActive(Date date);
    void setBootstrapped(bool bootstrapped);

    // ---- constant parts ----

    AppSettings *settings() const;
    Notifier *notifier() const;
    // The primary navigator: the first main window's, and the one reveal() drives.
    Navigator *nav() const;
    MenuBridge *menuBridge() const;
    ThumbnailStore *thumbnails() const;
    const std::shared_ptr<PowerSource> &powerSource() const;
    const std::shared_ptr<NetworkMonitor> &network() const;
    // The drive's domain in the file manager (one per model, stateless).
    const DriveDomain &driveDomain() const;
    // Keeps the desktop search index in step with the mirror.
    SpotlightIndexer *spotlight() const;
    // Runs the passkey request of a sign-in.
    PasskeyPresenter *passkeys() const;

    // ---- operations ----

    // The mirror's current row of an item; none without a mirror, for an
    // unknown id or when the read fails.
    std::optional<DriveItem> item(const QString &id) const;

    // Shows an item in the primary main window: a folder without a sheet is
    // opened; anything else is selected in its folder (the root when its
    // parent is the mirror's root), with the sheet `sheet` makes of it. Then a
    // main window comes forward. Nothing happens unless signed in, nor for an
    // unknown or trashed item.
    void reveal(const QString &id, const SheetBuilder &sheet = {});

    // The navigator for a main window that opens: the primary one while no
    // window holds it, otherwise a new one (a child of `window`, which owns
    // it) that starts in the primary navigator's folder.
    Navigator *claimNavigator(QObject *window = nullptr);
    // A closing window gives its navigator back: the primary one becomes free
    // again; the active navigator is cleared when it was this one.
    void releaseNavigator(Navigator *navigator);

    // The work that signing out would lose: pending operations, running,
    // queued and paused transfers, and the extension's pending uploads when
    // their count is positive. Failed transfers and conflicts do not count.
    qint64 pendingCount() const;

    // ---- local notifications and unlock (AppModelNotifications.cpp) ----

    // Sums up the transfers finished since the last call in one notification
    // ("batch") when `settings.notifyTransfers` is on; the count starts again
    // from zero whatever the setting says.
    void postBatchNotification();
    // A transfer that failed for good ("sync-error"); always posted.
    void notifySyncError(const Transfer &transfer);
    // A transfer refused because the drive is full ("quota"); always posted.
    void notifyQuota(const Transfer &transfer);
    // A conflict ("conflict-" + its id), when `settings.notifyConflicts` is on.
    void notifyConflict(const SyncConflict &conflict);
    // A new deposit notice ("deposit-" + its id), when `settings.notifyDeposits` is on.
    void notifyDeposit(const ServerNotification &notice);

    // Lifts the lock once the user has authenticated as the owner (polkit's
    // action "<application id>.unlock" on the system bus); `lastActive`
    // becomes now. When the owner cannot be checked at all (no polkit
    // authority, no authentication agent) the lock is lifted at once; when
    // polkit refuses, nothing changes. Throws when the user dismisses the
    // prompt or polkit fails: the lock stays.
    QCoro::Task<void> unlock(CancellationToken token = CancellationToken::none());
    // Withdraws the prompts of the unlocks under way (the lock screen went
    // away); they throw.
    void cancelUnlock();

    // ---- server features and shared lists (AppModelFeatures.cpp) ----

    // The shared defaults key of the deposit notices already handled.
    static QString seenNotificationsKey() { return QStringLiteral("seenNotifications"); }
    // The most deposit notice ids remembered.
    static constexpr int seenNotificationsLimit = 500;

    // The signed-in account's role is exactly "admin".
    bool isAdmin() const;
    // What the menu commands need to know about the key window (activeNav,
    // else the primary navigator); none unless signed in.
    std::optional<WindowFocus> windowFocus() const;
    // Writes windowFocus() to the menu bridge when it differs from the
    // published value. The first call also follows every value it reads
    // (phase, the navigator in use with its section, folder, selection and
    // history, store, locked, the Finder flags, syncPaused, revision): each
    // change queues one recompute, so the bridge stays current from then on.
    void publishFocus();
    // Reads the server's features; installs or removes the live event source
    // when "events" comes or goes, then reloads both lists. A failure leaves
    // everything as it was.
    QCoro::Task<void> refreshMeta();
    // The smart collections, when the server offers "collections".
    QCoro::Task<void> refreshCollections();
    // The folders shared with the user, when the server offers "collab".
    QCoro::Task<void> refreshSharedWithMe();
    // At most once a minute: announces each new unread deposit notice once
    // and remembers the ids seen (the first check on this machine only
    // remembers).
    QCoro::Task<void> checkDeposits();

    // ---- session runtime (AppModelRuntime.cpp) ----

    // What the model does with each status of the engine.
    void handleStatus(const SyncStatus &status);
    // What the model does with each event of the transfer queue.
    QCoro::Task<void> handleTransferEvent(TransferEvent event);
    // Follows the extension's change signal on the session bus for the
    // session: one signal at a time, each re-reading the mirror, the request
    // the extension left and the transfers, and poking the engine.
    void observeExtensionChanges();
    // The application became active: refreshes the Finder state, locks after
    // more than 120 s away when the lock is on, and pokes the engine.
    void didBecomeActive();
    // After a sync pass that changed the mirror.
    QCoro::Task<void> remoteChanged();
    // After every journal action: re-read, signal the file manager, poke the engine.
    void journalDidChange();
    QCoro::Task<void> refreshTransfers();
    QCoro::Task<void> refreshPolicy();
    QCoro::Task<void> refreshShares();
    QCoro::Task<void> refreshAccount();
    // Ends with CancelledError when `token` is cancelled while the host is asked.
    QCoro::Task<void> refreshFinderState(CancellationToken token = CancellationToken::none());
    // Honours the show-versions request the extension left in the mirror.
    void handleFinderRequest();
    QCoro::Task<void> applyBandwidthLimits();
    QCoro::Task<void> applyFinderIntegration();
    // Turns the file manager's location on from a view: the setting goes on
    // and the location is added (its folder mounted) as applyFinderIntegration
    // does. No system pane approves it here, so the banner and the offline
    // section's empty state offer this instead.
    QCoro::Task<void> enableFinderLocation();
    QCoro::Task<void> setPaused(bool paused);
    // Asks the file manager to enumerate the working set again.
    void signalWorkingSet() const;
    // How many session tasks run (the four loops and the extension observer).
    int sessionTaskCount() const;
    // How many of the tasks started through spawn() still run.
    int backgroundTaskCount() const;

    // "fp_pending" as the model reads it: an optional sign and decimal
    // digits that fit 64 bits; anything else is 0.
    static qint64 parsePendingCount(const QString &text);
    // A limit in KiB as bytes per second; 0 (none) when not positive or when
    // the product does not fit 64 bits.
    static qint64 limitBytes(qint64 kib);

    // ---- item actions (AppModelActions.cpp) ----
    //
    // Each reads the session when it runs and does nothing without one. A
    // failure is one error banner, reportFailure(label, error); a success
    // hands over to journalDidChange(). Every journal operation carries the
    // source "app".

    // A new folder under `parent` (the drive's root when none), under the
    // first free form of `name`; none when it failed or without a session.
    std::optional<DriveItem> createFolder(const std::optional<QString> &parent, const QString &name);
    void rename(const DriveItem &item, const QString &name);
    void move(const std::vector<DriveItem> &items, const QString &destination);
    void trash(const std::vector<DriveItem> &items);
    void restore(const std::vector<DriveItem> &items);
    // One item at a time; the first failure ends the loop, the items before it keep their star.
    void setStarred(const std::vector<DriveItem> &items, bool starred);
    // Copies each item into its own folder, one journal operation per
    // parent in ascending order of the parents' ids; the root folder is
    // never copied. The first failure ends it.
    void duplicate(const std::vector<DriveItem> &items);
    // Deletes trashed items for good on the server, then removes them and
    // everything below them from the mirror.
    QCoro::Task<void> purge(std::vector<DriveItem> items);
    // Empties the trash on the server; the change feed then removes the rows.
    QCoro::Task<void> emptyTrash();
    // Shows the banner of a failed action: `label`, " : " and the error's
    // French description ("échec" when it has none).
    void reportFailure(const QString &label, const std::exception &error);

    // ---- file actions and local copies (AppModelFiles.cpp) ----
    //
    // Transfers queued here carry the priority 10 and the source "app".

    // Queues files and whole folder trees (links, hidden names and special
    // files are skipped; folders are made through the journal, children in
    // name order). One banner counts the entries that could not be queued.
    QCoro::Task<void> upload(QStringList paths, QString parent);
    // Queues `path` as the next version of `item`.
    QCoro::Task<void> uploadNewVersion(DriveItem item, QString path);
    // Queues the items (one version of a file, or whole folders) into the
    // Downloads folder, each under a free name; one banner per item that fails.
    QCoro::Task<void> download(std::vector<DriveItem> items, std::optional<FileVersion> version);
    // A local file with the item's contents: the cached copy, the file
    // manager's own file (with `reuseExisting` clear) or a verified copy of
    // it, else a direct download into the cache. Throws DriveError::local
    // "pas de contenu à afficher" for a folder or without a client, the
    // PathSafety violation of a name that cannot be a cache file, and the
    // download's error.
    QCoro::Task<QString> localCopy(DriveItem item, bool reuseExisting);
    // The cache file of a file item (the folder named by its version key in
    // the container's "cache", and its cleaned name there); none for a
    // folder or a name that cannot be a cache file. Needs no session.
    std::optional<QString> cacheFile(const DriveItem &item) const;
    // cacheFile() when a file is there: one path check, never a download.
    std::optional<QString> cachedCopy(const DriveItem &item) const;
    // The verified local copy of a file seen through a grant: the cleaned
    // name in the container's "cache/shared/<grant>/<file id>-<the first 12
    // characters of its SHA-256, x without one>", folders of mode 0700. A
    // file already there is reused without a request; otherwise it is
    // downloaded, checked against the file's SHA-256 before it is placed
    // (a mismatch places nothing and throws NextError::invalidResponse
    // "contenu différent de son empreinte"), one caller at a time per file
    // (the others wait and take the copy it left). Throws
    // NextError::unauthenticated without a second-family client, and
    // PathSafety::Violation for a grant or file id that is not one safe
    // component, before anything is written.
    QCoro::Task<QString> sharedCopy(QString grant, NextFile file);
    // Where sharedCopy() keeps the file (no file-system change); throws
    // PathSafety::Violation like it.
    static QString sharedCopyFile(const QString &container, const QString &grant, const NextFile &file);
    // Opens the item with the desktop's default application: at its place in
    // the file manager's location when that is on, else a local copy.
    QCoro::Task<void> open(DriveItem item);
    // Selects the item in the file manager; advice when the location is off.
    QCoro::Task<void> revealInFinder(DriveItem item);
    // Removes the "cache" folder with everything in it; bumps `revision`.
    void clearCache();
    // The bytes of the files below the container's "cache" and "work",
    // links not followed.
    qint64 cacheDiskUsage() const;
    // The name of one version of a file: "rapport (version 3).pdf".
    static QString versionedName(const QString &name, qint64 seq);

    // ---- offline availability and conflict decisions (AppModelOffline.cpp) ----

    // What the conflict sheet decided.
    enum class ConflictDecision { keepBoth, mineAsVersion, server };
    Q_ENUM(ConflictDecision)
    struct EvictionCounts {
        int evicted = 0;
        int failed = 0;
        bool operator==(const EvictionCounts &) const = default;
    };

    // Pins (or unpins) items in the mirror and has the file manager fetch
    // the pinned files that are not on this computer yet, two at a time, in
    // a task of its own. Pinning needs the file manager's location.
    QCoro::Task<void> setKeepOffline(std::vector<DriveItem> items, bool keep);
    // Whether the latest fetch of pinned files still runs.
    bool pinTaskRunning() const;
    // Removes downloaded contents through the file manager's host.
    QCoro::Task<EvictionCounts> evict(QStringList ids);
    // The same for the ids whose local copy holds nothing unsent: an id with
    // a pending journal operation, an upload not done yet (queued, running
    // or paused) or an open conflict keeps its copy and counts as kept.
    QCoro::Task<EvictionCounts> evictUnchanged(QStringList ids);
    // Which of `ids` hold a change not sent to the server yet (see above).
    QSet<QString> unsentAmong(const QStringList &ids) const;
    // Applies a decision on a conflict; true when it was applied.
    QCoro::Task<bool> resolve(SyncConflict conflict, ConflictDecision decision);

    // ---- session lifecycle (AppModelSession.cpp) ----

    // Runs once: makes the core client and restores the last session when it
    // can; later calls return at once. Cancelling `token` ends the server's
    // question and starts no session.
    QCoro::Task<void> bootstrap(CancellationToken token = CancellationToken::none());
    // bootstrap() among the model's background work, which stop() cancels
    // and awaits: what the application runs as a window first shows.
    void startBootstrap();
    // Replaces any session by a new one for `account`.
    QCoro::Task<void> startSession(Account account, std::optional<Quota> quota);
    // Stops and drops the session's parts.
    QCoro::Task<void> teardown();
    // Ends all the model's work before the model is destroyed: no background
    // task starts any more, the session is torn down, then the background
    // tasks and the drive domain's signals are cancelled and awaited while
    // this thread's events and the sync thread still run, so that each
    // suspended task resumes and ends. A task parked on an await that ignores
    // its token (a reply that never comes) is given up on after
    // stopGraceSeconds of the clock, with a warning.
    QCoro::Task<void> stop();
    static constexpr double stopGraceSeconds = 10;
    // Counts a task its caller started and does not wait for (an action a
    // view asked for) among the model's background work, so that stop()
    // waits for it too; after stop() it runs on by itself.
    void adopt(const QString &name, QCoro::Task<void> started);
    // Starts `body` on the GUI thread among the model's background work, with
    // a token that stop() cancels; for work that its caller does not wait
    // for. After stop() nothing starts.
    void spawn(const QString &name, std::function<QCoro::Task<void>(CancellationToken)> body);
    // The same for a view's work: the token handed to `body` is cancelled by
    // stop() and by `own`, which the view keeps to end its work early. A view
    // starts every coroutine of its own this way (or through KeyedTask or
    // adopt()), so that none is left suspended when the application ends.
    void spawn(const QString &name, CancellationToken own, std::function<QCoro::Task<void>(CancellationToken)> body);
    // Ends the session here and on the server and deletes the account's
    // local data; always ends signed out.
    QCoro::Task<void> signOut();
    // The thread on which every session's engine lives, for the life of the model.
    QThread *syncThread() const;

    // ---- sign-in (AppModelSignIn.cpp) ----

    // A whole passkey sign-in: the server's challenge, the authenticator's
    // assertion through `passkeys`, the server's verification, then the
    // session. Reports through `loginError` (nothing when the user gave up);
    // nothing while one is under way.
    QCoro::Task<void> signInWithPasskey();
    // After the server accepted a sign-in: reads the sign-in state and starts the session.
    QCoro::Task<void> finishSignIn();
    // Starts a device-code sign-in in the background and returns at once;
    // nothing while a code is shown.
    void startDeviceLink();
    // Stops the device-code sign-in and hides the code.
    void cancelDeviceLink();
    // A device-code sign-in was started and not cancelled (it may have ended).
    bool hasLinkTask() const;

Q_SIGNALS:
    void phaseChanged();
    void lockedChanged();
    void accountChanged();
    void quotaChanged();
    void statusChanged();
    void transfersChanged();
    void conflictsChanged();
    void revisionChanged();
    void bannerChanged();
    void linkChanged();
    void signingInChanged();
    void loginErrorChanged();
    void finderRegisteredChanged();
    void finderEnabledChanged();
    void sharedIDsChanged();
    void sharesChanged();
    void onlineChanged();
    void pendingInFinderChanged();
    void primaryNavigatorClaimedChanged();
    void activeNavChanged();
    void policyChanged();
    void powerChanged();
    void nextChanged();
    void metaChanged();
    void collectionsChanged();
    void grantsChanged();
    void apiChanged();
    void storeChanged();
    void engineChanged();
    void finishedInBatchChanged();
    void lastDepositCheckChanged();
    void lastActiveChanged();
    void bootstrappedChanged();

private:
    struct State;
    // The operations' coroutines, one per area, in their source files.
    struct Actions;
    struct Features;
    struct Files;
    struct Offline;
    struct Runtime;
    struct Session;
    struct SignIn;

    // The session's loops (status, transfer events, network, policy), each
    // in the session's task group.
    void startSessionTasks();

    // Starts a run of the search indexer over the session's mirror.
    void runIndexer();

    // Queues one recompute of the published focus.
    void scheduleFocus();
    // Follows the navigator windowFocus() reads now.
    void followFocusNavigator();
    // The mirror's "root" key; none without a mirror or when it cannot be read.
    std::optional<QString> rootID() const;

    std::unique_ptr<State> d;
};

// Wakes the engine's loop on the sync thread; nothing without an engine or
// once the engine has gone.
QCoro::Task<void> pokeEngine(std::shared_ptr<SyncEngine> engine);

} // namespace nubo
