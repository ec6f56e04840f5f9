/*
 * Turns transfer, conflict and deposit events into local notifications, and runs the
 * authentication that lifts the app lock. The notify methods build a LocalNotification and hand it
 * to the notifier through post; some ask the settings first. An unlock asks OwnerCheck about an
 * action named after the app id, keeps its cancellation token in d->unlocks while it runs, and
 * touches the model only if it still exists once the answer arrives. cancelUnlock works from that
 * same list of tokens.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/AppSettings.h"
#include "app/model/LocalNotifications.h"
#include "app/model/Notifier.h"
#include "app/model/OwnerCheck.h"
#include "core/model/DeviceSession.h"
#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <algorithm>

namespace nubo {

namespace {

void post(Notifier *notifier, const LocalNotification &notification) {
    notifier->postNotification(notification.id, notification.title, notification.body);
}

QCoro::Task<void> unlockFor(QPointer<AppModel> self, QDBusConnection bus, CancellationToken token) {
    const QString action = QString::fromUtf8(build::appId) + QStringLiteral(".unlock");
    const OwnerCheck::Outcome outcome = co_await OwnerCheck::check(bus, action, token);
    if (!self) co_return;
    switch (outcome) {
    case OwnerCheck::Outcome::authorized:
        self->setLocked(false);
        // didBecomeActive measures idle time from lastActive, so a successful authentication
        // restarts that count.
        self->setLastActive(Clock::shared()->now());
        break;
    case OwnerCheck::Outcome::refused:
        break;
    case OwnerCheck::Outcome::noSystemBus:
        qCInfo(lcApp, "unlocked without authentication: no system bus");
        self->setLocked(false);
        break;
    case OwnerCheck::Outcome::noAuthority:
        qCInfo(lcApp, "unlocked without authentication: no polkit authority on the system bus");
        self->setLocked(false);
        break;
    case OwnerCheck::Outcome::noAgent:
        qCInfo(lcApp, "unlocked without authentication: no polkit authentication agent");
        self->setLocked(false);
        break;
    }
}

// Forgets the token of an unlock when it ends, however it ends.
struct RunningUnlock {
    // The vector referenced below lives in the model's private data, so this pointer must be
    // tested before the reference is used.
    QPointer<AppModel> model;
    std::vector<CancellationToken> &unlocks;
    CancellationToken token;
    ~RunningUnlock() {
        if (model) std::erase(unlocks, token);
    }
};

} // namespace

void AppModel::postBatchNotification() {
    // The counts are copied and cleared before the setting is read. With notifications switched
    // off they would otherwise pile up and appear in a later batch.
    const FinishedBatch finished = d->finishedInBatch;
    setFinishedInBatch(FinishedBatch());
    if (!d->settings->notifyTransfers()) return;
    if (const std::optional<LocalNotification> notification = localNotification::batch(finished))
        post(d->notifier, *notification);
}

// Unlike conflicts and deposits, sync errors and quota failures are posted without asking a
// setting.
void AppModel::notifySyncError(const Transfer &transfer) {
    post(d->notifier, localNotification::syncError(transfer.name, transfer.error));
}

void AppModel::notifyQuota(const Transfer &transfer) {
    post(d->notifier, localNotification::quota(transfer.name));
}

void AppModel::notifyConflict(const SyncConflict &conflict) {
    if (d->settings->notifyConflicts()) post(d->notifier, localNotification::conflict(conflict.id, conflict.itemName));
}

void AppModel::notifyDeposit(const ServerNotification &notice) {
    if (d->settings->notifyDeposits()) post(d->notifier, localNotification::deposit(notice.id, notice.data));
}

QCoro::Task<void> AppModel::unlock(CancellationToken token) {
    const CancellationToken running = token.child();
    d->unlocks.push_back(running);
    const RunningUnlock forget{QPointer<AppModel>(this), d->unlocks, running};
    co_await unlockFor(QPointer<AppModel>(this), *d->env.systemBus, running);
}

void AppModel::cancelUnlock() {
    // Iterates over a copy, because a cancelled unlock may finish at once and erase its token from
    // d->unlocks during the loop.
    for (const CancellationToken &token : std::vector<CancellationToken>(d->unlocks))
        token.cancel();
}

} // namespace nubo
