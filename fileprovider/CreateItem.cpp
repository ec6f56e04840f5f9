/*
 * Creates folders and files on the server from the host's templates, and gives up uploads left
 * unfinished for contents that will not be sent. The template is first reduced to plain values,
 * and ignored names and links are refused before any request. The coroutine then resolves the
 * parent, reuses a matching server item if the host says one may exist, or else creates or
 * uploads. The result is written to the mirror before the change is signalled and the host gets
 * its item. A temporary empty file stands in for a document without contents and is removed when
 * the upload coroutine ends.
 */
#include "core/api/APIClient.h"
#include "core/model/Hashing.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/FileProviderExtension.h"
#include "fileprovider/ItemRules.h"
#include "platform/Log.h"
#include "sync/UploadEngine.h"

#include <QFile>
#include <QUuid>

namespace nubo {

namespace {

// What a creation needs of the host's template, read before the request starts.
struct Creation {
    QString name;
    fp::ItemID parent;
    bool folder = false;
    // Path of the host's file; none for a folder or a document without contents.
    std::optional<QString> contents;
    // Set from the host's option. Only then do the create steps list the parent to look for a
    // match, so an ordinary creation costs no listing.
    bool mayAlreadyExist = false;
    qint64 unitCount = 1;
};

// Removes the empty file made for a document without contents.
class EmptySource {
public:
    explicit EmptySource(QString path)
        : m_path(std::move(path)) {}
    // Runs on return and on exception alike. An empty path means there is nothing to remove.
    ~EmptySource() {
        if (!m_path.isEmpty()) QFile::remove(m_path);
    }
    // Not copyable, since two owners of one path would remove the file while the other still needs
    // it.
    EmptySource(const EmptySource &) = delete;
    EmptySource &operator=(const EmptySource &) = delete;

private:
    QString m_path;
};

QString makeEmptySource(const StatePtr &state) {
    const QString directory = temporaryDirectory(state);
    // The random UUID keeps creations running side by side from sharing one file.
    const QString path =
        directory + QStringLiteral("/empty-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.close();
    return path;
}

// The first same-named folder or file of the parent on the server; none when
// there is none or the parent cannot be listed.
QCoro::Task<std::optional<DriveItem>> findExisting(ServicesPtr services, QString parent, QString name,
                                                   bool folder, CancellationToken token) {
    FolderListing listing;
    try {
        listing = co_await services->api()->listFolder(parent, token);
    } catch (...) {
        co_return std::nullopt;
    }
    // Names are compared with the sanitized form of the wanted name, not with the host's raw one.
    const QString wanted = NameRules::sanitize(name, fallbackName);
    // Only the list of the requested kind is searched, so a folder never matches a file of the
    // same name.
    for (const DriveItem &item : folder ? listing.folders : listing.files) {
        if (sameFinderName(item.name, wanted)) co_return item;
    }
    co_return std::nullopt;
}

QCoro::Task<DriveItem> createFolder(ServicesPtr services, QString parent, Creation creation,
                                    CancellationToken token) {
    if (creation.mayAlreadyExist) {
        const std::optional<DriveItem> existing =
            co_await findExisting(services, parent, creation.name, true, token);
        // For a folder the name alone is enough to reuse it; createFile also compares contents.
        if (existing) co_return *existing;
    }
    const DriveItem created =
        co_await services->api()->createFolder(parent, creation.name, ConflictPolicy::rename, token);
    co_return created;
}

QCoro::Task<DriveItem> createFile(ServicesPtr services, ProgressPtr progress, StatePtr state, QString parent,
                                  Creation creation, CancellationToken token) {
    const QString source = creation.contents ? *creation.contents : makeEmptySource(state);
    // Gets an empty path when the host supplied the contents, so the host's own file is never
    // deleted. Being a local of the coroutine, it keeps the temporary file in place until the
    // awaited upload has ended.
    const EmptySource cleanup(creation.contents ? QString() : source);
    if (creation.mayAlreadyExist) {
        const std::optional<DriveItem> existing =
            co_await findExisting(services, parent, creation.name, false, token);
        // The source is hashed only when a file of that name exists. Equal contents return that
        // item without an upload; different contents go on to upload with the rename policy.
        if (existing && Hashing::sha256HexOfFile(source, token).sha256 == existing->sha256)
            co_return *existing;
    }
    progress->setTotalUnitCount(unitsFor(creation.unitCount));
    // The arguments are named: a temporary inside a co_await expression is not safe with every compiler.
    const UploadTarget target = UploadTarget::newFile(parent, creation.name, ConflictPolicy::rename);
    const UploadEngine::Progress report = bytesSent(progress);
    const UploadOutcome outcome = co_await services->uploader()->upload(source, target, report, token);
    co_return outcome.item;
}

QCoro::Task<void> create(ServicesPtr services, ProgressPtr progress, CancellationToken token, StatePtr state,
                         Creation creation, fp::ChangeCompletion completion) {
    const QString root = co_await services->rootID(token);
    // The trash is refused as a parent before anything is created on the server.
    if (creation.parent == fp::containers::trash)
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize);
    const QString parent = serverID(creation.parent, root);
    DriveItem result;
    if (creation.folder)
        result = co_await createFolder(services, parent, creation, token);
    else
        result = co_await createFile(services, progress, state, parent, creation, token);
    // The row goes into the mirror before the signal, so whoever reads the mirror in response
    // finds it. makeItem returns null without a stored root id, but rootID above has found or
    // saved one.
    services->store()->upsert({result});
    postChangeSignal();
    completion(services->makeItem(result), 0, false, std::nullopt);
}

} // namespace

// Everything needed is copied out of the template here, so the coroutine does not depend on it
// afterwards. Refused items, such as ".env", "~$report.docx" or a symbolic link, complete at once
// with excludedFromSync and get a fresh progress object.
ProgressPtr FileProviderExtension::createItem(fp::ItemRef itemTemplate, int,
                                              const std::optional<QString> &contents, int options,
                                              const fp::Request &, fp::ChangeCompletion completion) {
    Creation creation;
    creation.name = itemTemplate->filename();
    creation.parent = itemTemplate->parentItemIdentifier();
    // A template without a type is treated as plain data, and so is not taken for a link.
    const fp::ContentType type = itemTemplate->contentType().value_or(fp::ContentType::data());
    if (isIgnoredLocalName(creation.name) || type.conformsTo(fp::ContentType::symbolicLink()) ||
        type.conformsTo(fp::ContentType::aliasFile())) {
        completion(nullptr, 0, false, fp::ProviderError::provider(fp::errorCode::excludedFromSync));
        return std::make_shared<fp::Progress>();
    }
    creation.folder = isFolderType(type);
    creation.contents = contents;
    creation.mayAlreadyExist = (options & fp::createOption::mayAlreadyExist) != 0;
    creation.unitCount = unitCountOf(contents);
    return performChange(m_state, creation.unitCount, &create, creation, std::move(completion));
}

namespace {

// The upload sessions the extension began for `contents` at `item` and left
// when its process ended, given up.
QCoro::Task<void> abandonUploads(ServicesPtr services, CancellationToken token, fp::ItemRef item, QString contents,
                                 fp::ErrorCompletion completion) {
    const QString root = co_await services->rootID(token);
    const fp::ItemID identifier = item->itemIdentifier();
    // An empty identifier or one starting with "local:" does not name a server item, so the
    // contents were meant for a new file.
    const bool known = !identifier.isEmpty() && !identifier.startsWith(QStringLiteral("local:"));
    const QString parent = serverID(item->parentItemIdentifier(), root);
    // The new-file target uses the same parent, name and rename policy as the one createFile
    // uploads to; a known item gets a new-version target instead.
    const UploadTarget target = known ? UploadTarget::newVersion(serverID(identifier, root), parent, item->filename(),
                                                                 std::nullopt)
                                      : UploadTarget::newFile(parent, item->filename(), ConflictPolicy::rename);
    auto abandon = services->uploader()->abandon(contents, target, token);
    const int given = co_await std::move(abandon);
    // Finding no session is a normal outcome: nothing is logged and the completion still reports
    // success.
    if (given > 0) qCInfo(lcFileProvider, "%d upload session(s) of unsent contents given up", given);
    completion(std::nullopt);
}

} // namespace

ProgressPtr FileProviderExtension::abandonContents(fp::ItemRef itemTemplate, const QString &contents,
                                                   fp::ErrorCompletion completion) {
    return perform(
        m_state, 1,
        [itemTemplate, contents, completion](ServicesPtr services, ProgressPtr, CancellationToken token) {
            return abandonUploads(std::move(services), std::move(token), itemTemplate, contents, completion);
        },
        [completion](const fp::ProviderError &error) { completion(error); });
}

} // namespace nubo
