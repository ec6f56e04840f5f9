/*
 * Holds the screen's state and runs the work that changes it. Navigation sets the grant and
 * folder, then reload asks the server and loading publishes the answer; an upload batch sends its
 * files in turn and ends with a reload. Grant and folder must be set before reload, which copies
 * both so that loading can drop an answer for a place no longer shown. Setters compare before they
 * store, so a listener that writes the same value back causes no signal loop.
 */
#include "app/sharing/SharedWithMeState.h"

#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/sharing/SharedTexts.h"
#include "app/shell/FileChooser.h"
#include "app/ui/KeyedTask.h"
#include "core/model/DriveError.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextError.h"
#include "nextapi/NextGrantUploads.h"
#include "platform/SignalWait.h"

#include <QDir>
#include <QFileInfo>

namespace nubo {

namespace {

const QString withdrawnShare =
    QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé.");

} // namespace

// The constructor is private, so std::make_shared cannot reach it. A shared owner must exist
// before reload or upload runs: shared_from_this throws std::bad_weak_ptr without one.
std::shared_ptr<SharedWithMeState> SharedWithMeState::create(AppModel *model) {
    return std::shared_ptr<SharedWithMeState>(new SharedWithMeState(model));
}

// A single KeyedTask serves every listing load, so restarting it replaces the load before.
SharedWithMeState::SharedWithMeState(AppModel *model)
    : m_model(model)
    , m_loads(new KeyedTask(model, this)) {}

SharedWithMeState::~SharedWithMeState() = default;

// ---- Fields ----

void SharedWithMeState::setGrant(const std::optional<SharedGrant> &grant) {
    if (m_grant == grant) return;
    m_grant = grant;
    // Runs after m_grant is stored, because setDropTargeted reads it, and before grantChanged, so
    // listeners of that signal do not find a hover left on a grant that refuses uploads.
    if (m_dropTargeted && !(m_grant && canUpload(m_grant->role))) setDropTargeted(false);
    emit grantChanged();
}

void SharedWithMeState::setFolderID(const std::optional<QString> &folderID) {
    if (m_folderID == folderID) return;
    m_folderID = folderID;
    emit folderIDChanged();
}

void SharedWithMeState::setListing(const Loadable<SharedListing> &listing) {
    if (m_listing == listing) return;
    m_listing = listing;
    emit listingChanged();
}

void SharedWithMeState::setSelection(const QSet<QString> &selection) {
    if (m_selection == selection) return;
    m_selection = selection;
    emit selectionChanged();
}

void SharedWithMeState::setNote(const std::optional<QString> &note) {
    if (m_note == note) return;
    m_note = note;
    emit noteChanged();
}

void SharedWithMeState::setRenaming(const std::optional<Renaming> &renaming) {
    if (m_renaming == renaming) return;
    m_renaming = renaming;
    emit renamingChanged();
}

void SharedWithMeState::setNewFolder(bool newFolder) {
    if (m_newFolder == newFolder) return;
    m_newFolder = newFolder;
    emit newFolderChanged();
}

void SharedWithMeState::setNewName(const QString &newName) {
    if (m_newName == newName) return;
    m_newName = newName;
    emit newNameChanged();
}

void SharedWithMeState::setUpload(const QString &name, double fraction) {
    const auto found = m_uploads.constFind(name);
    // Exact comparison is enough here: it only silences a repeated value. A name not yet in the
    // map signals even at 0.
    if (found != m_uploads.constEnd() && *found == fraction) return;
    m_uploads.insert(name, fraction);
    emit uploadsChanged();
}

void SharedWithMeState::removeUpload(const QString &name) {
    if (m_uploads.remove(name) > 0) emit uploadsChanged();
}

void SharedWithMeState::setDropTargeted(bool targeted) {
    const bool stored = targeted && m_grant && canUpload(m_grant->role);
    if (m_dropTargeted == stored) return;
    m_dropTargeted = stored;
    emit dropTargetedChanged();
}

// ---- Navigation ----

void SharedWithMeState::refreshGrants() {
    if (!m_model) return;
    // The task captures the guarded model and not this state, so a refresh neither prolongs the
    // state's life nor needs a shared owner.
    const QPointer<AppModel> model = m_model;
    m_model->spawn(QStringLiteral("shared with me"),
                   [model](CancellationToken) { return refreshing(model); });
}

QCoro::Task<void> SharedWithMeState::refreshing(QPointer<AppModel> model) {
    if (!model) co_return;
    QCoro::Task<void> refreshed = model->refreshSharedWithMe();
    co_await std::move(refreshed);
}

void SharedWithMeState::open(const SharedGrant &grant) {
    setGrant(grant);
    setFolderID(std::nullopt);
    setSelection({});
    setNote(std::nullopt);
    // Replaces the previous grant's rows at once, whereas openCrumb leaves the old listing up
    // until the answer. For a grant that cannot list, reload returns early and the listing stays
    // loading.
    setListing(Loadable<SharedListing>::loading());
    reload();
}

void SharedWithMeState::reload() {
    // These early returns do not cancel a load already running; its answer is caught by the
    // comparison of grant and folder in loading.
    if (!m_grant || !m_model) return;
    const std::shared_ptr<NextClient> next = m_model->next();
    if (!next) return;
    if (!canList(m_grant->role)) return;
    const std::shared_ptr<SharedWithMeState> self = shared_from_this();
    const QString grantId = m_grant->grantId;
    const std::optional<QString> folderID = m_folderID;
    m_loads->restart(QStringLiteral("shared listing"),
                     [self, next, grantId, folderID](CancellationToken token, quint64 generation) {
                         return loading(self, next, grantId, folderID, token, generation);
                     });
}

QCoro::Task<void> SharedWithMeState::reloaded(std::shared_ptr<SharedWithMeState> self) {
    self->reload();
    // When reload started nothing and no load runs, finished would not be emitted for this call
    // and the await below would not end.
    if (!self->m_loads->isRunning()) co_return;
    QPointer<KeyedTask> loads = self->m_loads;
    co_await awaitSignal(loads.data(), &KeyedTask::finished);
}

QCoro::Task<void> SharedWithMeState::loading(std::shared_ptr<SharedWithMeState> self,
                                             std::shared_ptr<NextClient> next, QString grantId,
                                             std::optional<QString> folderID, CancellationToken token,
                                             quint64 generation) {
    std::optional<SharedListing> listing;
    std::exception_ptr failure;
    try {
        QCoro::Task<SharedListing> asked = next::sharedChildren(*next, grantId, folderID, token);
        listing = co_await std::move(asked);
    } catch (...) {
        // Kept rather than reported here, so that a failure passes the same staleness checks as a
        // listing.
        failure = std::current_exception();
    }
    // A newer restart outdates this generation: with folder A requested and then B, A's late
    // answer stops here and cannot overwrite B's.
    if (!self->m_loads->isCurrent(generation)) co_return;
    // A late answer for a folder no longer shown (another grant was opened
    // since, without a load of its own) is dropped.
    const std::optional<SharedGrant> &grant = self->m_grant;
    if (!grant || grant->grantId != grantId || !canList(grant->role) || self->m_folderID != folderID)
        co_return;
    if (listing) {
        self->setListing(Loadable<SharedListing>::ready(std::move(*listing)));
        // The selected ids may be absent from the new rows, so a fresh listing starts with none
        // selected; a failed load leaves the selection alone.
        self->setSelection({});
    } else {
        self->setListing(Loadable<SharedListing>::failed(listingFailure(failure)));
    }
}

QString SharedWithMeState::listingFailure(std::exception_ptr error) {
    const NextError wrapped = NextError::wrap(error);
    // Only a not-found answer from the server means the share is gone. Other failures keep their
    // own message, taken from the original error and not from the wrapped one.
    if (wrapped.kind() == NextError::Kind::server && wrapped.isNotFound()) return withdrawnShare;
    return userMessage(error);
}

void SharedWithMeState::openCrumb(const NextCrumb &crumb) {
    if (!m_grant) return;
    // The grant's own folder has one representation, none, the same as open sets. In a grant on
    // folder "a", crumb "a" stores none and crumb "b" stores "b". Storing "a" would make the same
    // folder compare as different in setFolderID and loading.
    setFolderID(crumb.id == m_grant->folder.id ? std::nullopt : std::optional<QString>(crumb.id));
    reload();
}

void SharedWithMeState::backToList() {
    // A load still running finds no grant when it answers and is dropped.
    setGrant(std::nullopt);
    refreshGrants();
}

// ---- Uploads ----

bool SharedWithMeState::acceptDrop(const QMimeData *data, bool fromThisProcess, const SharedGrant &grant) {
    if (!canUpload(grant.role)) return false;
    const DropContents contents = DropContents::read(data, fromThisProcess);
    if (contents.files.isEmpty()) return false;
    upload(contents.files, grant);
    return true;
}

void SharedWithMeState::chooseFiles(const SharedGrant &grant) {
    QStringList files;
    for (const QUrl &url : chooseUploadURLs()) {
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir()) continue;
        files.append(url.toLocalFile());
    }
    // A cancelled choice gives an empty list, which uploading ends on before it touches the note
    // or reloads.
    upload(files, grant);
}

void SharedWithMeState::upload(const QStringList &files, const SharedGrant &grant) {
    if (!m_model) return;
    const std::shared_ptr<SharedWithMeState> self = shared_from_this();
    m_model->spawn(QStringLiteral("upload into a shared folder"),
                   [self, files, grant, folder = m_folderID](CancellationToken token) {
                       return uploading(self, files, grant, folder, token);
                   });
}

QCoro::Task<void> SharedWithMeState::uploading(std::shared_ptr<SharedWithMeState> self, QStringList files,
                                               SharedGrant grant, std::optional<QString> folder,
                                               CancellationToken token) {
    const std::shared_ptr<NextClient> next = self->m_model ? self->m_model->next() : nullptr;
    if (!next || files.isEmpty()) co_return;
    // The progress callback runs on the uploading thread and takes this plain pointer, so it can
    // never release the last reference there. The coroutine's own self keeps the state alive while
    // the upload is awaited.
    SharedWithMeState *const state = self.get();
    // Each file goes to the folder on screen when it starts; while the screen
    // shows another grant, to the last folder it showed of this one.
    for (const QString &file : files) {
        if (token.isCancelled()) co_return;
        if (!self->m_grant || self->m_grant->grantId == grant.grantId) folder = self->m_folderID;
        // cleanPath removes a trailing slash, which would otherwise leave the name empty:
        // "/tmp/docs/" gives "docs".
        const QString name = QFileInfo(QDir::cleanPath(file)).fileName();
        // The row appears before the file is checked, so a refused file also passes through
        // removeUpload below.
        self->setUpload(name, 0);
        std::exception_ptr failure;
        if (!QFileInfo(file).isFile()) {
            // A folder, a device or a file gone since the drop: nothing is
            // announced to the server.
            failure = std::make_exception_ptr(DriveError::local(QStringLiteral("ce n’est pas un fichier")));
        } else {
            // The server's confirmations arrive on the uploading thread; they
            // reach the row in order, and none after the file ended.
            const auto live = std::make_shared<bool>(true);
            next::UploadProgress progress = [state, live, name](qint64 done, qint64 total) {
                QMetaObject::invokeMethod(
                    state,
                    [state, live, name, done, total] {
                        // A call queued before the upload ended can run after removeUpload;
                        // without the flag it would put the row back for good. A total of 0 counts
                        // as complete and avoids a division by zero; 1048576 of 4194304 gives
                        // 0.25.
                        if (*live) state->setUpload(name, total > 0 ? double(done) / double(total) : 1.0);
                    },
                    Qt::QueuedConnection);
            };
            try {
                QCoro::Task<NextUploadResult> sent =
                    next::uploadShared(*next, grant.grantId, file, folder, std::nullopt, std::nullopt,
                                       std::nullopt, uploadChunkSize, std::move(progress), token);
                co_await std::move(sent);
            } catch (...) {
                failure = std::current_exception();
            }
            *live = false;
        }
        if (failure)
            self->setNote(uploadFailureNote(name, failure));
        else
            self->setNote(std::nullopt);
        // Runs on success and failure alike, so no finished file keeps a progress row.
        self->removeUpload(name);
    }
    if (token.isCancelled()) co_return;
    // A role that cannot list sees no new rows after its upload, so the banner is its
    // confirmation.
    if (!canList(grant.role) && !self->m_note && self->m_model)
        self->m_model->setBanner(Banner::make(depositBanner(files.size(), grant.owner.displayName), false));
    // Awaited so that the batch remains running work until the listing has been refreshed. For a
    // drop box on screen, reload starts nothing and this returns at once.
    co_await reloaded(self);
}

} // namespace nubo
