/*
 * Applies the host's modifications and deletions to the server within the request, then brings the
 * mirror in line and answers the host. modifyItem copies what it needs from the host's item into a
 * Modification, and modify works through it in a fixed order: parent, name, contents. deleteItem
 * leads to deleteOnServer, which trashes a live item and purges one that is already a trash root.
 * Errors that are not absorbed on the way reach the host through the request's failure handler.
 */
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/FileProviderExtension.h"
#include "fileprovider/FileProviderItem.h"
#include "fileprovider/ItemRules.h"
#include "platform/Log.h"
#include "sync/ConflictResolver.h"
#include "sync/UploadEngine.h"

namespace nubo {

namespace {

const QString conflictDetail =
    QStringLiteral("modifié dans le gestionnaire de fichiers pendant qu’un autre appareil modifiait le fichier");

// What a modification needs of the host's item, read before the request starts.
struct Modification {
    fp::ItemID identifier;
    QString name;
    fp::ItemID parent;
    bool folder = false;
    // Empty when the host's version names no server version; modify then uses the version on the
    // server's row.
    std::optional<QString> baseVersionID;
    int changedFields = 0;
    std::optional<QString> contents;
    qint64 unitCount = 1;

    ItemKind kind() const { return folder ? ItemKind::folder : ItemKind::file; }
    Selection selection() const { return folder ? Selection({}, {identifier}) : Selection({identifier}, {}); }
    bool changed(int field) const { return (changedFields & field) != 0; }
};

// A server version identifier has 36 characters with hyphens; other content
// versions (digests, "folder") name no base.
std::optional<QString> baseVersionOf(const fp::ItemVersion &version) {
    // FileProviderItem fills this with the version identifier, else the sha256, or with "folder",
    // whose 6 characters yield no base.
    const QString text = QString::fromUtf8(version.content);
    if (text.size() == 36 && text.contains(u'-')) return text;
    return std::nullopt;
}

// A rename the server refused for a taken name: the collision error naming
// the item in the way when the parent's listing shows it, else the refusal.
QCoro::Task<void> reportNameConflict(ServicesPtr services, Modification change, QString root, QString wanted,
                                     std::exception_ptr failure, CancellationToken token) {
    // Rethrowing is the way to look inside an exception_ptr; a failure other than name_conflict
    // leaves here unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const DriveError &error) {
        if (error.kind() != DriveError::Kind::server || error.code() != QLatin1String("name_conflict")) throw;
    }
    // The parent is read afresh because a move in the same request may have changed it.
    const DriveItem current = co_await services->refresh(change.identifier, change.kind(), token);
    FolderListing listing;
    bool listed = false;
    try {
        const QString parent = current.parentID.value_or(root);
        listing = co_await services->api()->listFolder(parent, token);
        listed = true;
    } catch (...) {
        // The refusal itself is reported.
    }
    if (listed) {
        for (const DriveItem &child : listing.children()) {
            if (sameFinderName(child.name, wanted))
                throw fp::ProviderError::collision(services->makeItem(child));
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> modify(ServicesPtr services, ProgressPtr progress, CancellationToken token, StatePtr state,
                         Modification change, fp::ChangeCompletion completion) {
    const QString root = co_await services->rootID(token);
    if (change.identifier == fp::containers::root)
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize);
    const QString id = change.identifier;
    DriveItem server = co_await services->refresh(id, change.kind(), token);
    const APIClient &api = *services->api();
    const Selection selection = change.selection();

    if (change.changed(fp::field::parent)) {
        if (change.parent == fp::containers::trash) {
            if (!server.isTrashed()) co_await api.trash(selection, token);
        } else {
            const QString destination = serverID(change.parent, root);
            // A trashed item is restored before it is moved. The row is then read again, because
            // the move below compares the parent the item returned to with the destination and is
            // skipped when they are equal.
            if (server.isTrashed()) {
                co_await api.restore(selection, token);
                server = co_await services->refresh(id, change.kind(), token);
            }
            if (server.parentID != destination)
                co_await api.move(selection, destination, ConflictPolicy::rename, token);
        }
    }

    bool renamed = false;
    if (change.changed(fp::field::filename)) {
        const QString wanted = NameRules::sanitize(change.name, fallbackName);
        // An item that was in the trash and stays there keeps its server name, so a differing name
        // from the host is ignored.
        const bool keptInTrash = server.isTrashed() && change.parent == fp::containers::trash;
        if (wanted != server.name && !keptInTrash) {
            std::exception_ptr failure;
            try {
                co_await api.update(server, change.name, std::nullopt, token);
                renamed = true;
            } catch (...) {
                // C++ forbids co_await inside a catch block, so the exception is kept and the
                // conflict is looked up after it.
                failure = std::current_exception();
            }
            if (failure) co_await reportNameConflict(services, change, root, wanted, failure, token);
        }
    }

    bool uploaded = false;
    bool fetchAgain = false;
    if (change.changed(fp::field::contents) && change.contents && !change.folder) {
        progress->setTotalUnitCount(unitsFor(change.unitCount));
        const UploadTarget target =
            UploadTarget::newVersion(id, server.parentID.value_or(root), server.name,
                                     change.baseVersionID ? change.baseVersionID : server.versionID);
        const UploadEngine::Progress report = bytesSent(progress);
        const UploadOutcome outcome =
            co_await services->uploader()->upload(*change.contents, target, report, token);
        uploaded = true;
        if (outcome.kind == UploadOutcome::Kind::conflictCopy) {
            // The copy enters the mirror before the working set is signalled below, so that the
            // enumeration the host then asks for can report it.
            services->store()->upsert({outcome.item});
            try {
                services->conflicts()->record(id, server.name, outcome.item, QStringLiteral("content"),
                                              conflictDetail);
            } catch (...) {
                // The copy is on the server and in the mirror; the register is advisory.
            }
            qCInfo(lcFileProvider, "conflict: local edit kept as a copy");
            co_await signalWorkingSet(state->manager);
            // The local edit now lives in the copy, not in the original; the flag tells the host
            // to fetch the original's contents again.
            fetchAgain = true;
        }
    }

    // These steps may leave the row outdated, and the host must be answered with the item as it
    // now stands, including its new version.
    if (change.changed(fp::field::parent) || renamed || uploaded)
        server = co_await services->refresh(id, change.kind(), token);
    postChangeSignal();
    completion(services->makeItem(server), 0, fetchAgain, std::nullopt);
}

// Asked as a file and as a folder: the host does not say which it is.
Selection eitherKind(const QString &id) {
    Selection selection;
    selection.fileIds = {id};
    selection.folderIds = {id};
    return selection;
}

QCoro::Task<void> deleteOnServer(ServicesPtr services, CancellationToken token, QString id,
                                 fp::ErrorCompletion completion) {
    const Selection asked = eitherKind(id);
    const nubo::ItemList answer = co_await services->api()->items(asked, token);
    const std::vector<DriveItem> found = answer.all();
    // Nothing found means the item is already gone from the server, so the deletion counts as done
    // and a repeated request succeeds.
    if (found.empty()) {
        try {
            services->store()->remove({id});
        } catch (...) {
            // Gone on the server is gone.
        }
        completion(std::nullopt);
        co_return;
    }
    const DriveItem &item = found.front();
    const Selection selection(std::vector<DriveItem>{item});
    // Deleting has two stages: a live item moves to the trash, and a trash root is purged. A
    // trashed item inside a trashed folder matches neither branch, so nothing changes on the
    // server and the host still gets a success.
    if (!item.isTrashed()) {
        co_await services->api()->trash(selection, token);
        try {
            co_await services->refresh(id, item.kind, token);
        } catch (...) {
            // The trash worked; the mirror catches up with the change feed.
        }
    } else if (item.trashRoot) {
        co_await services->api()->purge(selection, token);
        // The purge takes the contents of a folder with it, so the mirror drops the rows of the
        // whole subtree.
        services->store()->remove(services->store()->subtreeIDs(id, true));
    }
    postChangeSignal();
    completion(std::nullopt);
}

} // namespace

ProgressPtr FileProviderExtension::modifyItem(fp::ItemRef item, const fp::ItemVersion &baseVersion,
                                              int changedFields, const std::optional<QString> &contents, int,
                                              const fp::Request &, fp::ChangeCompletion completion) {
    // The values are copied now because the work starts in a later turn, after the host's call has
    // returned.
    Modification change;
    change.identifier = item->itemIdentifier();
    change.name = item->filename();
    change.parent = item->parentItemIdentifier();
    const std::optional<fp::ContentType> type = item->contentType();
    // An item without a content type is treated as a file.
    change.folder = type && isFolderType(*type);
    change.baseVersionID = baseVersionOf(baseVersion);
    change.changedFields = changedFields;
    change.contents = contents;
    change.unitCount = unitCountOf(contents);
    return performChange(m_state, change.unitCount, &modify, change, std::move(completion));
}

ProgressPtr FileProviderExtension::deleteItem(const fp::ItemID &identifier, const fp::ItemVersion &, int,
                                              const fp::Request &, fp::ErrorCompletion completion) {
    return perform(
        m_state, 1,
        [identifier, completion](ServicesPtr services, ProgressPtr, CancellationToken token) {
            return deleteOnServer(std::move(services), std::move(token), identifier, completion);
        },
        [completion](const fp::ProviderError &error) { completion(error); });
}

} // namespace nubo
