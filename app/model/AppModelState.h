#pragma once

// The model's fields, for the model's own source files (AppModel*.cpp) only:
// views include AppModel.h, which names none of these types.

#include "app/model/AppModel.h"
#include "app/model/DriveDomain.h"
#include "core/api/SignIn.h"
#include "core/model/Listing.h"
#include "core/model/NetworkMonitor.h"
#include "core/model/ShareLink.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/ServerMeta.h"
#include "sync/PowerState.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"
#include "sync/Transfer.h"
#include "sync/TransferPolicy.h"

#include <QPointer>

namespace nubo {

class PasskeyPresenter;
class SpotlightIndexer;

// The fields in declaration order; the constant parts are made in this order too.
struct AppModel::State {
    AppEnvironment env;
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
    std::unique_ptr<DriveDomain> driveDomain;
    SpotlightIndexer *spotlight = nullptr;
    FinishedBatch finishedInBatch;
    Date lastDepositCheck = AppModel::distantPast();
    Date lastActive;
    bool bootstrapped = false;
    // The tokens of the unlocks under way, cancelled by cancelUnlock().
    std::vector<CancellationToken> unlocks;
};

} // namespace nubo
