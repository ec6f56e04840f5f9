/*
 * Builds the requests that work through a grant and hands them to the client. Most calls return
 * the client's task directly and are not coroutines themselves; a download and an item update
 * first await a prepared request and then run it. Ids pass through `seg` before they enter a path.
 * The caller's token moves on to the call that does the sending, so the two functions that only
 * prepare a content or preview request take none.
 */
#include "nextapi/NextGrants.h"

#include "nextapi/NextDownloads.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace nubo::next {

namespace {

QString grantPath(const QString &grant) {
    return "/shared/" + seg(grant);
}

QString contentPath(const QString &grant, const QString &fileId) {
    return grantPath(grant) + "/files/" + seg(fileId) + "/content";
}

// The top-level "type" of an answer, absent when the answer has none that is text.
std::optional<QString> typeOf(const QByteArray &body) {
    // A body that is not JSON gives a null document, whose object is empty, so the result is
    // absent instead of an error. {"type":"folder"} gives "folder"; {"type":3} gives nothing.
    const QJsonValue type = QJsonDocument::fromJson(body).object().value(QStringLiteral("type"));
    return type.isString() ? std::optional(type.toString()) : std::nullopt;
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// first suspension. If preparing the request throws, the exception leaves the first co_await and
// no download starts.
QCoro::Task<QString> downloadPrepared(QCoro::Task<NextRequest> prepared, NextClient client,
                                      QString destination, std::optional<QString> expectedSha256,
                                      Token token) {
    NextRequest request = co_await std::move(prepared);
    co_return co_await download(std::move(client), std::move(request), std::move(destination),
                                std::move(expectedSha256), std::move(token));
}

} // namespace

QCoro::Task<std::vector<OutgoingShare>> outgoingShares(NextClient client, Token token) {
    return client.get<std::vector<OutgoingShare>>("/collab/outgoing", {}, true, std::move(token));
}

QCoro::Task<std::vector<SharedGrant>> sharedWithMe(NextClient client, Token token) {
    return client.get<std::vector<SharedGrant>>("/shared-with-me", {}, true, std::move(token));
}

QCoro::Task<SharedListing> sharedChildren(NextClient client, QString grant, std::optional<QString> folderId,
                                          Token token) {
    // The entry is put in even without a folder id; its absent value drops it from the query, so
    // the top folder needs no branch.
    return client.get<SharedListing>(grantPath(grant) + "/children", {{"folderId", std::move(folderId)}},
                                     true, std::move(token));
}

QCoro::Task<SharedFileDetails> sharedFile(NextClient client, QString grant, QString fileId, Token token) {
    return client.get<SharedFileDetails>(grantPath(grant) + "/files/" + seg(fileId), {}, true,
                                         std::move(token));
}

QCoro::Task<NextRequest> sharedContentRequest(NextClient client, QString grant, QString fileId, qint64 from,
                                              bool download) {
    NextHeaders headers;
    // An offset of 0 or less asks for the whole content and sends no range. 500 gives
    // "bytes=500-", which skips the first 500 bytes and runs to the end.
    if (from >= 1) headers["Range"] = "bytes=" + QByteArray::number(from) + '-';
    return detail::contentRequest(std::move(client), contentPath(grant, fileId),
                                  {{"download", download ? std::optional<QString>("1") : std::nullopt}},
                                  std::move(headers));
}

QCoro::Task<NextRequest> sharedPreviewRequest(NextClient client, QString grant, QString fileId,
                                              QString kind) {
    return detail::contentRequest(
        std::move(client), grantPath(grant) + "/files/" + seg(fileId) + "/preview/" + seg(kind), {}, {});
}

QCoro::Task<QString> downloadShared(NextClient client, QString grant, QString fileId, QString destination,
                                    std::optional<QString> expectedSha256, Token token) {
    // The client is needed twice and moved in neither place: the order in which arguments are
    // evaluated is not fixed, so a move in one could empty the other.
    return downloadPrepared(
        detail::contentRequest(client, contentPath(grant, fileId), {{"download", "1"}}, {}), client,
        std::move(destination), std::move(expectedSha256), std::move(token));
}

QCoro::Task<NextFolder> sharedCreateFolder(NextClient client, QString grant, std::optional<QString> parentId,
                                           QString name, QString onConflict, Token token) {
    json::Writer body;
    body.addOptional("parentId", parentId).add("name", name).add("onConflict", onConflict);
    return client.send<NextFolder>("POST", grantPath(grant) + "/folders", {}, std::move(body),
                                   std::move(token));
}

QCoro::Task<SharedItem> sharedUpdateItem(NextClient client, QString grant, QString itemId,
                                         std::optional<QString> name, std::optional<QString> parentId,
                                         std::optional<QString> onConflict, Token token) {
    json::Writer body;
    body.addOptional("name", name).addOptional("parentId", parentId).addOptional("onConflict", onConflict);
    const NextQuery noQuery;
    NextRequest request =
        co_await client.request("PATCH", grantPath(grant) + "/items/" + seg(itemId), noQuery, body.toJson());
    // Takes the raw answer instead of using `send`, which needs one result type up front. The same
    // body is read twice: first for its type, then as the record that fits.
    const NextResponse response = co_await client.data(std::move(request), std::move(token));
    // An absent optional equals no string, so a missing type takes the file branch, as does any
    // text other than exactly "folder".
    if (typeOf(response.body) == QStringLiteral("folder"))
        co_return NextClient::decode<NextFolder>(response.body);
    co_return NextClient::decode<NextFile>(response.body);
}

QCoro::Task<void> sharedTrash(NextClient client, QString grant, std::vector<QString> fileIds,
                              std::vector<QString> folderIds, Token token) {
    json::Writer body;
    body.add("fileIds", fileIds).add("folderIds", folderIds);
    // `acknowledged` turns the typed task into one without a value, so the caller gets no details
    // of what was trashed.
    return detail::acknowledged(client.send<NextClient::OK>("POST", grantPath(grant) + "/trash", {},
                                                            std::move(body), std::move(token)));
}

} // namespace nubo::next
