#pragma once

// The model's fields, for the model's own source files (AppModel*.cpp) only:
// views include AppModel.h, which names none of these types.

#include "app/model/AppModel.h"
#include "app/model/DriveDomain.h"
#include "core/api/SignIn.h"
#include "core/model/DriveError.h"
#include "core/model/Listing.h"
#include "core/model/NetworkMonitor.h"
#include "core/model/ShareLink.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/ServerMeta.h"
#include "platform/Actor.h"
#include "platform/Completion.h"
#include "platform/TaskGroup.h"
#include "sync/PowerState.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"
#include "sync/Transfer.h"
#include "sync/TransferPolicy.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <mutex>

namespace nubo {

// The journal's and the transfer queue's name for what the application asks.
inline const QString appSource = QStringLiteral("app");

class PasskeyPresenter;
class SpotlightIndexer;

// The server's answer about this device's sign-in, or why it gave none.
struct AuthAnswer {
    std::optional<AuthState> state;
    std::optional<DriveError> failure;
};
// Cancelling `token` ends the question with CancelledError.
QCoro::Task<AuthAnswer> askAuthState(std::shared_ptr<APIClient> api,
                                     CancellationToken token = CancellationToken::none());

// The message of a failed action: the error's French description, or
// "échec" when it has none.
QString failureText(const std::exception &error);

// How code on other threads (the engine's handlers) reaches the model: the
// model clears the pointer when it starts to go, under the lock, so a caller
// that holds the lock may still post to it.
struct ModelLink {
    std::mutex mutex;
    AppModel *model = nullptr;
};

// The fields in declaration order; the constant parts are made in this order too.
struct AppModel::State {
    AppEnvironment env;
    // Outlives every engine: the fields below it go first.
    std::unique_ptr<ActorThread> syncThread;
    Phase phase = Phase::launching;
    bool locked = false;
    std::optional<Account> account;
    std::optional<Quota> quota;
    SyncStatus status;
    std::vector<Transfer> transfers;
    std::vector<SyncConflict> conflicts;
    qint64 revision = 0;
    std::optional<Banner> banner;
    std::optional<DeviceLinkStart> link;
    bool signingIn = false;
    std::optional<QString> loginError;
    bool finderRegistered = false;
    bool finderEnabled = false;
    QSet<QString> sharedIDs;
    std::vector<ShareLink> shares;
    bool online = true;
    qint64 pendingInFinder = 0;
    AppSettings *settings = nullptr;
    Notifier *notifier = nullptr;
    Navigator *nav = nullptr;
    bool primaryNavigatorClaimed = false;
    QPointer<Navigator> activeNav;
    MenuBridge *menuBridge = nullptr;
    TransferPolicy policy;
    PowerState power = PowerState::unconstrained();
    ThumbnailStore *thumbnails = nullptr;
    std::shared_ptr<NextClient> next;
    ServerMeta meta = ServerMeta::v1();
    std::vector<SmartCollection> collections;
    std::vector<SharedGrant> grants;
    std::shared_ptr<PowerSource> powerSource;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<SyncEngine> engine;
    PasskeyPresenter *passkeys = nullptr;
    std::shared_ptr<NetworkMonitor> network;
    // The session's tasks: the four loops and the extension observer. Its
    // token is the session's: cancelled when the teardown begins.
    std::unique_ptr<TaskGroup> tasks;
    // The running device-code sign-in's token; kept until cancelled.
    std::optional<CancellationToken> linkTask;
    std::unique_ptr<DriveDomain> driveDomain;
    SpotlightIndexer *spotlight = nullptr;
    FinishedBatch finishedInBatch;
    Date lastDepositCheck = AppModel::distantPast();
    Date lastActive;
    bool bootstrapped = false;
    // The tokens of the unlocks under way, cancelled by cancelUnlock().
    std::vector<CancellationToken> unlocks;

    // Work started for callers that do not wait for it; ended with the model.
    TaskGroup background{QStringLiteral("application model")};
    std::shared_ptr<ModelLink> self = std::make_shared<ModelLink>();
    // The published focus: whether its sources are followed, whether a
    // recompute is queued, and the navigator followed now.
    bool focusFollowed = false;
    bool focusQueued = false;
    QPointer<Navigator> focusNavigator;
    std::vector<QMetaObject::Connection> focusNavigatorLinks;
    // The callers waiting for the local copy being written to a cache file, by its path.
    QHash<QString, std::vector<Completion<void>>> localCopies;
    // The latest fetch of pinned files: set when it has ended.
    std::shared_ptr<bool> pinTaskDone;
};

} // namespace nubo
