// The endpoints of the core family: account, items, change feed, contents,
// uploads, versions, share links and deposit links.
#include "core/api/APIClient.h"

namespace nubo {

namespace {

using Query = APIClient::Query;

// For routes without an identifier. The text is used as written, with no escaping, so it has to be
// a valid path already.
QString path(const char *fixed) {
    return QString::fromLatin1(fixed);
}
// "/fixed/" + the encoded identifier + the optional tail.
QString path(const char *fixed, const QString &id, const char *tail = "") {
    // Only the identifier goes through segment(); fixed and tail are joined on unchanged. For
    // example, path("/uploads/", "u1", "/complete") gives "/uploads/u1/complete". A second
    // identifier must never be passed inside tail, because it would go out unencoded.
    return QString::fromLatin1(fixed) + APIClient::segment(id) + QString::fromLatin1(tail);
}

// Returns an optional because query values here are optional strings, but the result always holds
// a value. An int limit widens to qint64 without loss.
std::optional<QString> text(qint64 number) {
    return QString::number(number);
}

// Shared by LinkURL, CreatedShare and CreatedPortal, so the three replies all read their address
// from the same "url" key by the same rule.
QUrl requiredURL(const json::Reader &r) {
    return absoluteURL(r, QStringLiteral("url"));
}

// Decodes the reply of the two rotate calls, which need nothing but the new address.
struct LinkURL {
    QUrl url;
    static constexpr const char *typeName = "LinkURL";
    static LinkURL decode(const json::Reader &r) { return LinkURL{requiredURL(r)}; }
};

// The body of share-link creation (with a target) and change (without).
struct ShareBody {
    ShareSettings settings;
    // Filled by createShare and left empty by updateShare. The settings object writes both parts,
    // so the target has no separate encoding step here.
    std::optional<ShareSettings::Target> target;
    void encode(json::Writer &w) const { settings.write(w, target); }
};

// False yields an empty query, not purge=0, so the parameter is absent unless purging is asked
// for. Both revoke calls use this.
Query purgeQuery(bool purge) {
    return purge ? Query{{QStringLiteral("purge"), QStringLiteral("1")}} : Query{};
}

} // namespace

// Absent and false are different for starred: removing a star passes an optional holding false,
// while nullopt means that no value was given.
void APIClient::Patch::encode(json::Writer &w) const {
    w.addOptional(QStringLiteral("name"), name);
    w.addOptional(QStringLiteral("starred"), starred);
}

APIClient::CopyCount APIClient::CopyCount::decode(const json::Reader &r) {
    CopyCount count;
    count.files = r.required<qint64>(QStringLiteral("files"));
    count.folders = r.required<qint64>(QStringLiteral("folders"));
    return count;
}

// The address sits beside the "share" object in the reply, not inside it, so it is read from the
// outer reader.
APIClient::CreatedShare APIClient::CreatedShare::decode(const json::Reader &r) {
    CreatedShare created;
    created.share = r.required<ShareLink>(QStringLiteral("share"));
    created.url = requiredURL(r);
    return created;
}

// The portal arrives under the key "request", in line with the /requests routes used below; the
// C++ name and the wire name differ.
APIClient::CreatedPortal APIClient::CreatedPortal::decode(const json::Reader &r) {
    CreatedPortal created;
    created.request = r.required<DepositPortal>(QStringLiteral("request"));
    created.url = requiredURL(r);
    return created;
}

// ---- Account, items and change feed ----

QCoro::Task<AuthState> APIClient::authState(Token token) const {
    // The empty braces are the query slot. changesBody shows the same argument order with a filled
    // query.
    co_return co_await get<AuthState>(path("/auth/state"), {}, true, token);
}

// The reply is decoded as OK and then dropped. The caller gets no value, just completion, or the
// exception if one leaves the awaited send.
QCoro::Task<void> APIClient::logout(Token token) const {
    co_await sendEmpty<OK>("POST", path("/auth/logout"), {}, true, token);
}

QCoro::Task<std::vector<DeviceSession>> APIClient::sessions(Token token) const {
    co_return co_await get<std::vector<DeviceSession>>(path("/account/sessions"), {}, true, token);
}

QCoro::Task<void> APIClient::revokeSession(QString sessionID, Token token) const {
    co_await sendEmpty<OK>("DELETE", path("/account/sessions/", sessionID), {}, true, token);
}

QCoro::Task<std::vector<ServerNotification>> APIClient::notifications(Token token) const {
    co_return co_await get<std::vector<ServerNotification>>(path("/notifications"), {}, true, token);
}

// An empty list is not the same as nullopt: the first is a present value with no identifiers, the
// second is no value at all. Callers should choose between them on purpose.
QCoro::Task<void> APIClient::markNotificationsRead(std::optional<std::vector<QString>> ids,
                                                   Token token) const {
    json::Writer body;
    body.addOptional(QStringLiteral("ids"), ids);
    co_await send<OK>("POST", path("/notifications/read"), {}, std::move(body), true, token);
}

QCoro::Task<FolderListing> APIClient::listFolder(QString folderID, Token token) const {
    co_return co_await get<FolderListing>(path("/folders/", folderID), {}, true, token);
}

// The parent identifier travels in the body, not in the path, so it is not passed through
// segment() as the identifier in listFolder is.
QCoro::Task<DriveItem> APIClient::createFolder(QString parent, QString name, ConflictPolicy onConflict,
                                               Token token) const {
    json::Writer body;
    body.add(QStringLiteral("parentId"), parent)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("onConflict"), onConflict);
    co_return co_await send<DriveItem>("POST", path("/folders"), {}, std::move(body), true, token);
}

// target is a finished path with its identifier already encoded, not a bare identifier.
// updateFolder and updateFile build it and share this one request.
QCoro::Task<DriveItem> APIClient::patchItem(QString target, std::optional<QString> name,
                                            std::optional<bool> starred, Token token) const {
    // A named body: a braced temporary handed to a coroutine is destroyed twice by GCC 12.
    Patch patch{std::move(name), starred};
    co_return co_await send<DriveItem>("PATCH", std::move(target), {}, std::move(patch), true, token);
}

QCoro::Task<DriveItem> APIClient::updateFolder(QString folderID, std::optional<QString> name,
                                               std::optional<bool> starred, Token token) const {
    co_return co_await patchItem(path("/folders/", folderID), std::move(name), starred, token);
}

QCoro::Task<DriveItem> APIClient::updateFile(QString fileID, std::optional<QString> name,
                                             std::optional<bool> starred, Token token) const {
    co_return co_await patchItem(path("/files/", fileID), std::move(name), starred, token);
}

// Folders and files have separate routes, so the item's kind picks the path. Nothing else of the
// item but its identifier is used; its current name and star are not compared with the new values.
QCoro::Task<DriveItem> APIClient::update(DriveItem item, std::optional<QString> name,
                                         std::optional<bool> starred, Token token) const {
    if (item.isFolder()) co_return co_await updateFolder(item.id, name, starred, token);
    co_return co_await updateFile(item.id, name, starred, token);
}

QCoro::Task<FileDetails> APIClient::fileDetails(QString fileID, Token token) const {
    co_return co_await get<FileDetails>(path("/files/", fileID), {}, true, token);
}

// The two lists of the selection are written out by hand, because the destination and the conflict
// policy must sit beside them in the same JSON object. Where nothing is added, as in trash, the
// selection itself is the body.
QCoro::Task<void> APIClient::move(Selection selection, QString destinationID, ConflictPolicy onConflict,
                                  Token token) const {
    json::Writer body;
    body.add(QStringLiteral("fileIds"), selection.fileIds)
        .add(QStringLiteral("folderIds"), selection.folderIds)
        .add(QStringLiteral("destinationId"), destinationID)
        .add(QStringLiteral("onConflict"), onConflict);
    co_await send<OK>("POST", path("/move"), {}, std::move(body), true, token);
}

// Unlike move, this sends no conflict policy, and it returns the number of files and folders from
// the reply.
QCoro::Task<APIClient::CopyCount> APIClient::copy(Selection selection, QString destinationID,
                                                  Token token) const {
    json::Writer body;
    body.add(QStringLiteral("fileIds"), selection.fileIds)
        .add(QStringLiteral("folderIds"), selection.folderIds)
        .add(QStringLiteral("destinationId"), destinationID);
    co_return co_await send<CopyCount>("POST", path("/copy"), {}, std::move(body), true, token);
}

QCoro::Task<void> APIClient::trash(Selection selection, Token token) const {
    co_await send<OK>("POST", path("/trash"), {}, std::move(selection), true, token);
}

QCoro::Task<void> APIClient::restore(Selection selection, Token token) const {
    co_await send<OK>("POST", path("/restore"), {}, std::move(selection), true, token);
}

QCoro::Task<void> APIClient::purge(Selection selection, Token token) const {
    co_await send<OK>("POST", path("/purge"), {}, std::move(selection), true, token);
}

// Uses the same route as purge. The body {"all": true} takes the place of a selection, so no
// identifiers are listed.
QCoro::Task<void> APIClient::emptyTrash(Token token) const {
    json::Writer body;
    body.add(QStringLiteral("all"), true);
    co_await send<OK>("POST", path("/purge"), {}, std::move(body), true, token);
}

QCoro::Task<ItemList> APIClient::trashList(Token token) const {
    co_return co_await get<ItemList>(path("/trash"), {}, true, token);
}

QCoro::Task<ItemList> APIClient::recent(Token token) const {
    co_return co_await get<ItemList>(path("/recent"), {}, true, token);
}

QCoro::Task<ItemList> APIClient::starred(Token token) const {
    co_return co_await get<ItemList>(path("/starred"), {}, true, token);
}

QCoro::Task<ItemList> APIClient::search(SearchQuery query, Token token) const {
    co_return co_await get<ItemList>(path("/search"), query.query(), true, token);
}

QCoro::Task<SyncCursor> APIClient::syncCursor(Token token) const {
    co_return co_await get<SyncCursor>(path("/sync/cursor"), {}, true, token);
}

// Fetches the raw page through changesBody and decodes it afterwards, so both share one request.
// The token can be moved because it is not needed after the fetch.
QCoro::Task<ChangePage> APIClient::changes(qint64 since, int limit, Token token) const {
    const QByteArray body = co_await changesBody(since, limit, std::move(token));
    co_return decode<ChangePage>(body);
}

// Gives callers the undecoded bytes of a page. This is a plain function, not a coroutine: it hands
// on the task from getBody, so adding a co_await here would also require changing the return.
QCoro::Task<QByteArray> APIClient::changesBody(qint64 since, int limit, Token token,
                                               Arrived onArrived) const {
    // For since 120 and limit 50 the query holds since=120 and limit=50. Neither number is
    // range-checked here.
    const Query query{{QStringLiteral("since"), text(since)}, {QStringLiteral("limit"), text(limit)}};
    return getBody(path("/sync/changes"), query, true, std::move(token), std::move(onArrived));
}

QCoro::Task<ItemList> APIClient::items(Selection selection, Token token) const {
    co_return co_await send<ItemList>("POST", path("/sync/items"), {}, std::move(selection), true, token);
}

// Looks up one item by sending a selection with a single identifier through items(). The kind
// decides which list the identifier goes into.
QCoro::Task<std::optional<DriveItem>> APIClient::item(QString id, ItemKind kind, Token token) const {
    Selection selection;
    (kind == ItemKind::folder ? selection.folderIds : selection.fileIds).push_back(id);
    // The reply's folders are looked at before its files, whatever kind was asked for. If both
    // lists are empty the result is nullopt, so an item absent from the reply is not an error.
    const ItemList list = co_await items(std::move(selection), token);
    if (!list.folders.empty()) co_return list.folders.front();
    if (!list.files.empty()) co_return list.files.front();
    co_return std::nullopt;
}

// ---- Contents, uploads and versions ----

HTTPRequest APIClient::contentRequest(const QString &fileID, const std::optional<QString> &versionID,
                                      qint64 from, const std::optional<QString> &etag) const {
    HeaderList headers;
    // An offset of zero or less adds no range and asks for the whole content. An offset of 1000
    // gives "bytes=1000-", which is everything from byte 1000 to the end.
    if (from >= 1) {
        headers.append({"Range", "bytes=" + QByteArray::number(from) + '-'});
        // If-Range makes the server send the full content when the tag no longer matches, so old
        // and new bytes are not joined. The caller must therefore tell a 206 reply from a 200
        // before appending. The quotes are added here, so etag has to come without them. It is
        // sent only with Range, as it has no meaning alone.
        if (etag) headers.append({"If-Range", '"' + etag->toUtf8() + '"'});
    }
    const Query query{{QStringLiteral("download"), QStringLiteral("1")}, {QStringLiteral("v"), versionID}};
    HTTPRequest built = request("GET", path("/files/", fileID, "/content"), query, std::nullopt,
                                "application/json", headers, true);
    built.setHeader("Accept", "*/*");
    // Asks for the bytes without compression, so that the offset used for resuming counts bytes of
    // the file itself, not of an encoded form.
    built.setHeader("Accept-Encoding", "identity");
    return built;
}

HTTPRequest APIClient::thumbnailRequest(const QString &fileID) const {
    HTTPRequest built = request("GET", path("/files/", fileID, "/preview/thumb"), {}, std::nullopt,
                                "application/json", {}, true);
    // Set on the finished request, since the reply wanted here is an image and not JSON.
    built.setHeader("Accept", "image/jpeg");
    return built;
}

// Builds the request for one chunk but takes no chunk data; the caller has to supply the bytes
// when sending. The offset goes in the query, so a chunk starting at 4096 carries offset=4096.
HTTPRequest APIClient::chunkRequest(const QString &uploadID, qint64 offset,
                                    const std::optional<QString> &sha256) const {
    HTTPRequest built =
        request("PATCH", path("/uploads/", uploadID), {{QStringLiteral("offset"), text(offset)}},
                std::nullopt, "application/json", {}, true);
    built.setHeader("Content-Type", "application/octet-stream");
    // The chunk checksum is optional and its text is sent as given. It covers a chunk, unlike the
    // checksum in completeUpload, which is required and goes in the body.
    if (sha256) built.setHeader("X-Chunk-SHA256", sha256->toUtf8());
    return built;
}

// Starts the upload sequence: the session created here is fed through chunkRequest and closed by
// completeUpload, or dropped by abortUpload. fileID and baseVersionID are passed on separately,
// without checking one against the other.
QCoro::Task<UploadSession> APIClient::createUpload(QString folderID, QString name, qint64 size,
                                                   ConflictPolicy onConflict, std::optional<QString> fileID,
                                                   std::optional<QString> baseVersionID, Token token) const {
    json::Writer body;
    body.add(QStringLiteral("folderId"), folderID)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("size"), size)
        .add(QStringLiteral("onConflict"), onConflict)
        .addOptional(QStringLiteral("fileId"), fileID)
        .addOptional(QStringLiteral("baseVersionId"), baseVersionID);
    co_return co_await send<UploadSession>("POST", path("/uploads"), {}, std::move(body), true, token);
}

// Reads the session from the same path that chunkRequest patches and abortUpload deletes; the HTTP
// verb alone tells the three apart.
QCoro::Task<UploadSession> APIClient::uploadStatus(QString uploadID, Token token) const {
    co_return co_await get<UploadSession>(path("/uploads/", uploadID), {}, true, token);
}

QCoro::Task<UploadResult> APIClient::completeUpload(QString uploadID, QString sha256, Token token) const {
    json::Writer body;
    body.add(QStringLiteral("sha256"), sha256);
    co_return co_await send<UploadResult>("POST", path("/uploads/", uploadID, "/complete"), {},
                                          std::move(body), true, token);
}

QCoro::Task<void> APIClient::convertUploadToNewFile(QString uploadID, QString name, Token token) const {
    json::Writer asNewFile;
    // The name is nested, giving {"asNewFile": {"name": "..."}}. The inner writer is filled before
    // it is added to the outer one, and that order should be kept.
    asNewFile.add(QStringLiteral("name"), name);
    json::Writer body;
    body.add(QStringLiteral("asNewFile"), asNewFile);
    co_await send<OK>("PATCH", path("/uploads/", uploadID, "/options"), {}, std::move(body), true, token);
}

QCoro::Task<void> APIClient::abortUpload(QString uploadID, Token token) const {
    co_await sendEmpty<OK>("DELETE", path("/uploads/", uploadID), {}, true, token);
}

QCoro::Task<DriveItem> APIClient::restoreVersion(QString fileID, QString versionID, Token token) const {
    // This route holds two identifiers and path() encodes one, so the version goes through
    // segment() by itself. For f1 and v2 the result is "/files/f1/versions/v2/restore".
    const QString target =
        path("/files/", fileID, "/versions/") + segment(versionID) + QStringLiteral("/restore");
    co_return co_await sendEmpty<DriveItem>("POST", target, {}, true, token);
}

QCoro::Task<void> APIClient::deleteVersion(QString fileID, QString versionID, Token token) const {
    const QString target = path("/files/", fileID, "/versions/") + segment(versionID);
    co_await sendEmpty<OK>("DELETE", target, {}, true, token);
}

// ---- Share and deposit links ----

QCoro::Task<std::vector<ShareLink>> APIClient::shares(std::optional<DriveItem> item, Token token) const {
    Query query;
    // With an item, the query gets one key, folderId or fileId according to its kind. Without one
    // it stays empty and names no item.
    if (item) query[item->isFolder() ? QStringLiteral("folderId") : QStringLiteral("fileId")] = item->id;
    co_return co_await get<std::vector<ShareLink>>(path("/shares"), query, true, token);
}

QCoro::Task<APIClient::CreatedShare> APIClient::createShare(DriveItem item, ShareSettings settings,
                                                            Token token) const {
    // The target takes its kind and identifier from the item. The body is a named local for the
    // reason given in patchItem.
    ShareBody body{std::move(settings), ShareSettings::Target{item.kind, item.id}};
    co_return co_await send<CreatedShare>("POST", path("/shares"), {}, std::move(body), true, token);
}

QCoro::Task<ShareLink> APIClient::updateShare(QString linkID, ShareSettings settings, Token token) const {
    // No target is given: the link is identified by the path, and this call changes its settings,
    // not what it points to.
    ShareBody body{std::move(settings), std::nullopt};
    co_return co_await send<ShareLink>("PATCH", path("/shares/", linkID), {}, std::move(body), true, token);
}

QCoro::Task<void> APIClient::revokeShare(QString linkID, bool purge, Token token) const {
    co_await sendEmpty<OK>("DELETE", path("/shares/", linkID), purgeQuery(purge), true, token);
}

// Returns just the address from the reply, so a caller holding a ShareLink has to update its own
// copy of the address.
QCoro::Task<QUrl> APIClient::rotateShare(QString linkID, Token token) const {
    const LinkURL link =
        co_await sendEmpty<LinkURL>("POST", path("/shares/", linkID, "/rotate"), {}, true, token);
    co_return link.url;
}

QCoro::Task<std::vector<ShareAccessEvent>> APIClient::shareEvents(QString linkID, Token token) const {
    co_return co_await get<std::vector<ShareAccessEvent>>(path("/shares/", linkID, "/events"), {}, true,
                                                          token);
}

QCoro::Task<std::vector<DepositPortal>> APIClient::portals(Token token) const {
    co_return co_await get<std::vector<DepositPortal>>(path("/requests"), {}, true, token);
}

// The settings are the whole body, both here and in updatePortal. No target is added, so no
// wrapper like ShareBody is needed.
QCoro::Task<APIClient::CreatedPortal> APIClient::createPortal(PortalSettings settings, Token token) const {
    co_return co_await send<CreatedPortal>("POST", path("/requests"), {}, std::move(settings), true, token);
}

QCoro::Task<DepositPortal> APIClient::updatePortal(QString linkID, PortalSettings settings,
                                                   Token token) const {
    co_return co_await send<DepositPortal>("PATCH", path("/requests/", linkID), {}, std::move(settings), true,
                                           token);
}

// Same form as revokeShare: the purge choice travels in the query because the DELETE is sent
// without a body.
QCoro::Task<void> APIClient::revokePortal(QString linkID, bool purge, Token token) const {
    co_await sendEmpty<OK>("DELETE", path("/requests/", linkID), purgeQuery(purge), true, token);
}

QCoro::Task<QUrl> APIClient::rotatePortal(QString linkID, Token token) const {
    const LinkURL link =
        co_await sendEmpty<LinkURL>("POST", path("/requests/", linkID, "/rotate"), {}, true, token);
    co_return link.url;
}

// Submissions are read per portal, with the portal's identifier in the path. No paging parameters
// are sent, and the reply is decoded as one list.
QCoro::Task<std::vector<PortalSubmission>> APIClient::portalSubmissions(QString linkID, Token token) const {
    co_return co_await get<std::vector<PortalSubmission>>(path("/requests/", linkID, "/submissions"), {},
                                                          true, token);
}

} // namespace nubo
