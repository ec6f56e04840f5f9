/*
 * Carries out the commands that menus, palette and toolbar share. Mirror reads take the model's
 * store and turn a missing store or an exception into an empty or false answer. Work that takes
 * time is a coroutine handed to model.adopt() under a short name, so the calling function returns
 * without waiting. The transfer coroutines reach the queue through hop() on the engine, then
 * reload the model's transfers. Since the model can go away while they are suspended, they hold it
 * by QPointer and test it again after waiting.
 */
#include "app/shell/CommandActions.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/DriveDomain.h"
#include "app/model/Navigator.h"
#include "app/shell/FileChooser.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Bridges.h"
#include "core/model/Listing.h"
#include "core/store/MetadataStore.h"
#include "platform/Actor.h"
#include "sync/SyncEngine.h"
#include "sync/Transfer.h"
#include "sync/TransferPriority.h"
#include "sync/TransferQueue.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace nubo::commands {

namespace {

// The pointer is taken by value so that it lives in the coroutine's frame; a reference to the
// caller's temporary would dangle after the first suspension.
QCoro::Task<void> flipPause(QPointer<AppModel> model) {
    if (!model) co_return;
    co_await model->setPaused(!model->settings()->syncPaused());
}

// Resumes the failed transfers one after another, then reloads the list once at the end.
QCoro::Task<void> retryFailed(QPointer<AppModel> model) {
    if (!model) co_return;
    // A copy, so the loop stays valid if the model's own list changes during a wait.
    const std::vector<Transfer> transfers = model->transfers();
    for (const Transfer &transfer : transfers) {
        if (!model) co_return;
        if (transfer.state != TransferState::failed) continue;
        // Fetched anew in each round because the engine may be replaced or gone after a wait. The
        // lambda captures the shared pointer, which keeps the engine alive until the call has run;
        // the raw pointer `e` alone would not.
        std::shared_ptr<SyncEngine> engine = model->engine();
        if (!engine) continue;
        SyncEngine *e = engine.get();
        const QString id = transfer.id;
        auto call = hop(e, [engine, id] { engine->transfers().resume(id); });
        co_await std::move(call);
    }
    if (model) co_await model->refreshTransfers();
}

QCoro::Task<void> clearFinished(QPointer<AppModel> model) {
    if (!model) co_return;
    if (std::shared_ptr<SyncEngine> engine = model->engine()) {
        SyncEngine *e = engine.get();
        auto call = hop(e, [engine] { engine->transfers().clearFinished(); });
        co_await std::move(call);
    }
    if (model) co_await model->refreshTransfers();
}

// `id` is taken by value for the same reason as the model pointer: changeTransfer() receives it by
// reference and returns before the task is done. A new TransferOperation needs its own case below,
// or it would do nothing but reload the transfers.
QCoro::Task<void> changeOne(QPointer<AppModel> model, QString id, TransferOperation operation) {
    if (!model) co_return;
    if (std::shared_ptr<SyncEngine> engine = model->engine()) {
        SyncEngine *e = engine.get();
        auto call = hop(e, [engine, id, operation] {
            TransferQueue &queue = engine->transfers();
            switch (operation) {
            case TransferOperation::raisePriority:
                queue.setPriority(id, TransferPriority::urgent);
                break;
            case TransferOperation::pause:
                queue.pause(id);
                break;
            case TransferOperation::resume:
                queue.resume(id);
                break;
            case TransferOperation::cancel:
                queue.cancel(id);
                break;
            case TransferOperation::remove:
                queue.remove(id);
                break;
            }
        });
        co_await std::move(call);
    }
    if (model) co_await model->refreshTransfers();
}

} // namespace

Navigator *commandNavigator(const AppModel &model) {
    return model.activeNav() ? model.activeNav() : model.nav();
}

std::vector<DriveItem> selectedItems(const AppModel &model, const Navigator &nav) {
    QStringList ids(nav.selection().begin(), nav.selection().end());
    // Makes the result independent of how the selection is iterated. The order is that of text, so
    // "10" comes before "9".
    std::sort(ids.begin(), ids.end());
    std::vector<DriveItem> items;
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return items;
    for (const QString &id : ids) {
        // The try sits inside the loop so that one failed read costs one item and not the rest.
        try {
            if (std::optional<DriveItem> found = store->item(id)) items.push_back(std::move(*found));
        } catch (const std::exception &) {
            // an unreadable row is left out
        }
    }
    return items;
}

std::optional<QString> mirrorRoot(const AppModel &model) {
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return std::nullopt;
    try {
        return store->meta(QStringLiteral("root"));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A failed read looks like an empty trash, which keeps the toolbar's "Vider la corbeille"
// disabled.
bool trashHoldsItems(const AppModel &model) {
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return false;
    try {
        return !store->trashRoots().empty();
    } catch (const std::exception &) {
        return false;
    }
}

// Stops at the first item without its own pin. An empty list gives true when there is a store, so
// a caller to whom "nothing selected" matters must test for it first.
bool allPinnedItself(const AppModel &model, const std::vector<DriveItem> &items) {
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return false;
    try {
        return std::all_of(items.begin(), items.end(),
                           [&store](const DriveItem &item) { return store->isPinnedItself(item.id); });
    } catch (const std::exception &) {
        return false;
    }
}

// With root "r", a folder whose parent is "r" gives none and one whose parent is "f1" gives "f1".
// If the root cannot be read, the parent's id is returned even when it is the root.
std::optional<QString> parentTarget(const AppModel &model, const DriveItem &folder) {
    if (!folder.parentID) return std::nullopt;
    const std::optional<QString> root = mirrorRoot(model);
    if (root && *folder.parentID == *root) return std::nullopt;
    return folder.parentID;
}

void openItem(AppModel &model, Navigator &nav, const DriveItem &item) {
    if (item.kind == ItemKind::folder) {
        nav.navigate(item.id, Navigator::Direction::deeper);
        return;
    }
    model.adopt(QStringLiteral("open"), model.open(item));
}

void uploadInto(AppModel &model, const QString &folder) {
    // The model is checked again after the chooser returns, because it may have been destroyed
    // while the user was choosing.
    QPointer<AppModel> guard(&model);
    const QList<QUrl> urls = chooseUploadURLs();
    if (urls.isEmpty() || !guard) return;
    QStringList paths;
    for (const QUrl &url : urls) paths.append(url.toLocalFile());
    model.adopt(QStringLiteral("upload"), model.upload(paths, folder));
}

void activateApplication() {
    if (QWidget *window = targetWindow()) {
        // raise() only changes the stacking order; activateWindow() asks for the keyboard focus.
        window->raise();
        window->activateWindow();
    }
}

void askDrive() {
    activateApplication();
    // The hook may be unset; then the window has come forward and nothing more happens.
    if (AppDelegate::openAskWindow) AppDelegate::openAskWindow();
}

void download(AppModel &model, const std::vector<DriveItem> &items) {
    model.adopt(QStringLiteral("download"), model.download(items, std::nullopt));
}

void revealInFinder(AppModel &model, const DriveItem &item) {
    model.adopt(QStringLiteral("reveal"), model.revealInFinder(item));
}

void keepOffline(AppModel &model, const std::vector<DriveItem> &items, bool keep) {
    model.adopt(QStringLiteral("keep offline"), model.setKeepOffline(items, keep));
}

void syncNow(AppModel &model) {
    model.adopt(QStringLiteral("sync now"), pokeEngine(model.engine()));
}

void togglePause(AppModel &model) {
    model.adopt(QStringLiteral("pause"), flipPause(QPointer<AppModel>(&model)));
}

void retryFailedTransfers(AppModel &model) {
    model.adopt(QStringLiteral("retry transfers"), retryFailed(QPointer<AppModel>(&model)));
}

void clearFinishedTransfers(AppModel &model) {
    model.adopt(QStringLiteral("clear transfers"), clearFinished(QPointer<AppModel>(&model)));
}

void changeTransfer(AppModel &model, const QString &id, TransferOperation operation) {
    model.adopt(QStringLiteral("transfer"), changeOne(QPointer<AppModel>(&model), id, operation));
}

void openRootInFinder(AppModel &model) {
    model.driveDomain().openRootInFinder();
}

void openNewWindow(const WindowActions &actions) {
    if (actions.openWindow)
        actions.openWindow();
    else if (AppDelegate::openMainWindow)
        AppDelegate::openMainWindow();
}

void openSettings(const WindowActions &actions) {
    // Tested before activating, so that no window jumps forward when there are no settings to
    // open.
    if (!actions.openSettings) return;
    activateApplication();
    actions.openSettings();
}

} // namespace nubo::commands
