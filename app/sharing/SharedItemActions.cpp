/*
 * Turns each user action on a shared item into a coroutine and hands it to the model. The three
 * changes build a Body that captures its ids by value and pass it to perform(), which awaits the
 * request, writes the outcome into the note and reloads the listing. Preview and save instead get
 * a local copy through the model, then show it or copy it on, and put a failure in the same note
 * without a reload. The state is held by shared pointer throughout, while the model may go during
 * an await, hence the QPointer tested again before later use.
 */
#include "app/sharing/SharedItemActions.h"

#include "app/model/AppModel.h"
#include "app/sharing/SharedItemTexts.h"
#include "app/sharing/SharedWithMeState.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/SecondFamily.h"
#include "core/model/DriveError.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "core/model/ShownText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace nubo::sharedActions {

namespace {

// Awaits a request and drops its value, because a Body has to return Task<void>. The task is moved
// into this coroutine's frame and so lives until it has finished.
template <class T> QCoro::Task<void> dropResult(QCoro::Task<T> task) {
    co_await std::move(task);
}

// QCoro tasks start eagerly, so `task` has already run to its first suspension when it arrives
// here; adopt() takes over what is left of it.
void start(const std::shared_ptr<SharedWithMeState> &state, const QString &name, QCoro::Task<void> task) {
    if (AppModel *model = state->model()) model->adopt(name, std::move(task));
}

void change(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant, Body body) {
    start(state, QStringLiteral("shared change"), perform(state, grant, std::move(body)));
}

// A folder named as the state's new name, in the folder on screen when it runs.
QCoro::Task<void> creating(std::shared_ptr<SharedWithMeState> state, QString grantId, NextClient client) {
    co_await next::sharedCreateFolder(std::move(client), std::move(grantId), state->folderID(),
                                      state->newName(), QStringLiteral("rename"));
}

} // namespace

QCoro::Task<void> perform(std::shared_ptr<SharedWithMeState> state, SharedGrant grant, Body body) {
    const QPointer<AppModel> model(state->model());
    // This copy of the pointer keeps the client alive over the awaits, even when the model goes
    // meanwhile.
    const std::shared_ptr<NextClient> next = model ? model->next() : nullptr;
    if (!next) co_return;
    std::exception_ptr failure;
    try {
        co_await body(*next);
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the exception is kept and handled after
        // it, where the refresh and the reload can be awaited.
        failure = std::current_exception();
    }
    if (!failure) {
        state->setNote(std::nullopt);
        co_await SharedWithMeState::reloaded(state);
        co_return;
    }
    state->setNote(userMessage(failure));
    const NextError error = NextError::wrap(failure);
    if (error.kind() == NextError::Kind::server && error.status() == 403 && model) {
        co_await model->refreshSharedWithMe();
        // Both may have changed during the refresh: the model can be gone, and the user can have
        // opened another grant, which must not be overwritten. When the refreshed list no longer
        // has this grant, the state keeps the one it had.
        if (model && state->grant() && state->grant()->grantId == grant.grantId)
            for (const SharedGrant &fresh : model->grants())
                if (fresh.grantId == grant.grantId) state->setGrant(fresh);
    }
    co_await SharedWithMeState::reloaded(state);
}

void openFolder(const std::shared_ptr<SharedWithMeState> &state, const QString &folderId) {
    state->setFolderID(folderId);
    state->reload();
}

void openSelection(const std::shared_ptr<SharedWithMeState> &state, const QSet<QString> &ids,
                   const SharedListing &listing, const SharedGrant &grant) {
    if (ids.isEmpty()) return;
    // A set has no order, so with several ids the one opened is arbitrary. An id found in neither
    // list below opens nothing.
    const QString id = *ids.constBegin();
    for (const NextFolder &folder : listing.folders)
        if (folder.id == id) return openFolder(state, id);
    for (const NextFile &file : listing.files)
        if (file.id == id) return preview(state, file, grant.grantId);
}

void beginRename(const std::shared_ptr<SharedWithMeState> &state, const QString &id, const QString &name) {
    state->setRenaming(SharedWithMeState::Renaming{id, name});
}

void createFolder(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant,
                  const QString &name) {
    // Stored before the change starts, because creating() takes the name from the state and not
    // from an argument.
    state->setNewName(name);
    const QString grantId = grant.grantId;
    change(state, grant,
           [state, grantId](NextClient client) { return creating(state, grantId, std::move(client)); });
}

void rename(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant, const QString &name) {
    if (!state->renaming()) return;
    // Copied out now, since closing the rename sheet clears renaming() and the request may still
    // be under way.
    const QString id = state->renaming()->id;
    const QString grantId = grant.grantId;
    change(state, grant, [grantId, id, name](NextClient client) {
        return dropResult(
            next::sharedUpdateItem(std::move(client), grantId, id, name, std::nullopt, std::nullopt));
    });
}

void trash(const std::shared_ptr<SharedWithMeState> &state, const SharedGrant &grant, const QString &id,
           bool folder) {
    // The request takes files and folders as two lists; the single id goes into one and the other
    // stays empty.
    std::vector<QString> files;
    std::vector<QString> folders;
    (folder ? folders : files).push_back(id);
    const QString grantId = grant.grantId;
    change(state, grant, [grantId, files, folders](NextClient client) {
        return next::sharedTrash(std::move(client), grantId, files, folders);
    });
}

QCoro::Task<void> previewing(std::shared_ptr<SharedWithMeState> state, NextFile file, QString grantId) {
    const QPointer<AppModel> model(state->model());
    if (!model) co_return;
    try {
        const QString copy = co_await model->sharedCopy(grantId, file);
        QuickLookCoordinator *panel = QuickLookCoordinator::shared();
        // The panel is shared, so a key handler set for another list is removed before this file
        // shows.
        panel->onKey = nullptr;
        panel->show(QUrl::fromLocalFile(copy), sharedPreviewID(file.id));
    } catch (...) {
        state->setNote(userMessage(std::current_exception()));
    }
}

QCoro::Task<void> saving(std::shared_ptr<SharedWithMeState> state, NextFile file, QString grantId) {
    const QPointer<AppModel> model(state->model());
    if (!model) co_return;
    try {
        const QString copy = co_await model->sharedCopy(grantId, file);
        // The model may have gone while the copy was fetched. Nothing is written to Downloads
        // then, as both the folder's path and the banner come from the model.
        if (!model) co_return;
        // A throw here lands in the catch below, so the banner appears only once the file is in
        // place.
        copyIntoDownloads(copy, model->environment().downloads, file.name);
        model->setBanner(Banner::make(
            quotedName(file.name) + QStringLiteral(" est dans Téléchargements (vérifié par son empreinte)."),
            false));
    } catch (...) {
        state->setNote(userMessage(std::current_exception()));
    }
}

void preview(const std::shared_ptr<SharedWithMeState> &state, const NextFile &file, const QString &grantId) {
    start(state, QStringLiteral("shared preview"), previewing(state, file, grantId));
}

void saveToDownloads(const std::shared_ptr<SharedWithMeState> &state, const NextFile &file,
                     const QString &grantId) {
    start(state, QStringLiteral("shared download"), saving(state, file, grantId));
}

QString copyIntoDownloads(const QString &source, const QString &downloads, const QString &name) {
    if (!QDir().mkpath(downloads))
        throw DriveError::local(QStringLiteral("impossible de créer le dossier ") + quotedName(downloads));
    // A name taken between the choice and the copy is passed over.
    QSet<QString> taken;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString target = PathSafety::freeChild(downloads, name, taken);
        QFile file(source);
        // QFile::copy() refuses an existing target, so a file created since freeChild() looked
        // makes the copy fail rather than being replaced.
        if (file.copy(target)) return target;
        // With nothing at the target, the failure is not a name clash (a full disk, an unreadable
        // source) and another name would not help. The link test is needed because exists()
        // follows links and is false for a broken one, which still occupies the name.
        if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink())
            throw DriveError::local(QStringLiteral("copie impossible dans ") + quotedName(target) +
                                    QStringLiteral(" : ") + file.errorString());
        // Stored as a key, the form in which names are compared, so that the next freeChild() call
        // passes over this one. After eight clashes the loop gives up and the last throw reports
        // it.
        taken.insert(NameRules::key(QFileInfo(target).fileName()));
    }
    throw DriveError::local(QStringLiteral("aucun nom libre dans ") + quotedName(downloads));
}

} // namespace nubo::sharedActions
