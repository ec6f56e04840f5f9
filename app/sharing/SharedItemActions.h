#pragma once

#include "nextapi/NextGrants.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace nubo {

class SharedWithMeState;

// What the user does to the items of a folder seen through a grant: open a
// folder, preview or save a file, create a folder, rename and trash items.
// Each action runs in a task of the model's (AppModel::adopt) that holds the
// state by value, so that it still ends on the screen's state when the
// screen has gone; several may run at once.
//
// The changes (new folder, rename, trash) go through perform(): on success
// the note is cleared, on failure it shows the error's text, and when the
// server refused the action for the grant (403) the grants are refreshed and
// the open grant takes its refreshed role; either way the listing is loaded
// again. Without a second-family client a change does nothing at all.
namespace sharedActions {

using Body = std::function<QCoro::Task<void>(NextClient client)>;

// Runs one change for `grant` as said above; ends after the reload.
QCoro::Task<void> perform(std::shared_ptr<SharedWithMeState> state, SharedGrant grant, Body body);

// Shows the folder (selection and note stay) and loads it.
void openFolder(const std::shared_ptr<SharedWithMeState> &state, const QString &folderId);
// A double click or Return: one of `ids` (none: nothing); a folder opens, a
// file is previewed.
void openSelection(const std::shared_ptr<SharedWithMeState> &state, const QSet<QString> &ids,
                   const SharedListing &listing, const SharedGrant &grant);
// Asks for the new name of the item, starting from its current one.
void beginRename(const std::shared_ptr<SharedWithMeState> &state, const QString &id, const QString &name);

// "Créer": a folder named `name` as typed (the server picks a free name when
// it is taken) in the folder on screen when the change runs.
void createFolder(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant,
                  const QString &name);
// "Renommer": the item being renamed takes `name` as typed; nothing when no
// rename is under way.
void rename(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant, const QString &name);
// "Mettre à la corbeille du propriétaire": into the owner's trash, without asking.
void trash(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant, const QString &id,
           bool folder);

// "Coup d’œil": the verified local copy in the preview panel (no arrow keys).
void preview(const std::shared_ptr<SharedWithMeState> &state, const NextFile &file, const QString &grantId);
// "Télécharger": the verified local copy copied into the Downloads folder
// under a free name, then a banner that names the file as the server does.
void saveToDownloads(const std::shared_ptr<SharedWithMeState> &state, const NextFile &file,
                     const QString &grantId);
// The two as tasks, ended when the panel shows or the copy is made.
QCoro::Task<void> previewing(std::shared_ptr<SharedWithMeState> state, NextFile file, QString grantId);
QCoro::Task<void> saving(std::shared_ptr<SharedWithMeState> state, NextFile file, QString grantId);

// Copies `source` into `downloads` (made when missing) under the cleaned
// `name` or its first free numbered form, names compared without case and
// composition; an existing file is never replaced. Gives the new file; throws
// DriveError::local or PathSafety::Violation.
QString copyIntoDownloads(const QString &source, const QString &downloads, const QString &name);

} // namespace sharedActions

} // namespace nubo
