#pragma once

#include "core/model/DriveItem.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace nubo {

class AppModel;
class Navigator;

// The window actions that commands reach through the application: a new
// main window, the settings window. An empty one falls back to the
// delegate's main-window hook (a new window) or does nothing (settings).
struct WindowActions {
    std::function<void()> openWindow;
    std::function<void()> openSettings;
};

// What the menu-bar commands and the palette's commands share. Mirror reads
// never fail here: a failed read counts as an absent value. GUI thread only.
namespace commands {

// The navigator commands act on: the key main window's, else the primary one.
Navigator *commandNavigator(const AppModel &model);
// The navigator's selected items found in the mirror, in the order of their
// ids; ids the mirror lacks, failed reads and a missing mirror drop out.
std::vector<DriveItem> selectedItems(const AppModel &model, const Navigator &nav);
// The mirror's "root" meta value.
std::optional<QString> mirrorRoot(const AppModel &model);
// The folder above `folder`: none (the top of the drive) when it has no
// parent or its parent is the mirror's root.
std::optional<QString> parentTarget(const AppModel &model, const DriveItem &folder);
// True when the trash holds anything.
bool trashHoldsItems(const AppModel &model);
// True when every item is kept offline by a pin of its own.
bool allPinnedItself(const AppModel &model, const std::vector<DriveItem> &items);

// What a transfer's buttons and menu entries ask of the transfer queue.
enum class TransferOperation { raisePriority, pause, resume, cancel, remove };

// A folder opens in the window (deeper); a file opens with its application.
void openItem(AppModel &model, Navigator &nav, const DriveItem &item);
// Asks for files and folders to upload into `folder`; a cancelled chooser
// does nothing.
void uploadInto(AppModel &model, const QString &folder);
// Brings the application forward, then opens the question window.
void askDrive();
// Raises and activates the window commands act on.
void activateApplication();
// Tasks on the GUI thread that the caller does not wait for.
void download(AppModel &model, const std::vector<DriveItem> &items);
void revealInFinder(AppModel &model, const DriveItem &item);
void keepOffline(AppModel &model, const std::vector<DriveItem> &items, bool keep);
void syncNow(AppModel &model);
// Pauses or resumes, from the setting as it is when the task runs.
void togglePause(AppModel &model);
void retryFailedTransfers(AppModel &model);
void clearFinishedTransfers(AppModel &model);
// Runs `operation` on the transfer `id` in the engine's queue (when there is
// an engine as the task runs; raising the priority makes it urgent), then
// reloads the model's transfers, also without an engine.
void changeTransfer(AppModel &model, const QString &id, TransferOperation operation);
void openRootInFinder(AppModel &model);
void openNewWindow(const WindowActions &actions);
// Brings the application forward and opens its settings window.
void openSettings(const WindowActions &actions);

} // namespace commands
} // namespace nubo
