/*
 * Lists, downloads and restores the stored versions of a file. The content and restore calls
 * extend one shared version path, and a download first builds its request, then passes it to the
 * general download(), which does the transfer.
 */
#include "nextapi/NextVersions.h"

#include "nextapi/NextDownloads.h"

namespace nubo::next {

namespace {

// Both ids go through seg() separately, so the slashes between the parts are the path's own.
QString versionPath(const QString &fileId, const QString &versionId) {
    return "/files/" + seg(fileId) + "/versions/" + seg(versionId);
}

QCoro::Task<QString> downloadVersionContent(NextClient client, QString fileId, QString versionId,
                                            QString destination, std::optional<QString> expectedSha256,
                                            Token token) {
    // `client` is copied, not moved, because download() still needs it below. The token plays no
    // part in building the request; it goes to the transfer.
    NextRequest request = co_await versionContentRequest(client, fileId, versionId, false);
    co_return co_await download(std::move(client), std::move(request), std::move(destination),
                                std::move(expectedSha256), std::move(token));
}

} // namespace

QCoro::Task<VersionList> versions(NextClient client, QString fileId, Token token) {
    return client.get<VersionList>("/files/" + seg(fileId) + "/versions", {}, true, std::move(token));
}

QCoro::Task<NextRequest> versionContentRequest(NextClient client, QString fileId, QString versionId,
                                               bool download) {
    // True sends "download" as "1"; false leaves the value absent instead of sending "0".
    return detail::contentRequest(std::move(client), versionPath(fileId, versionId) + "/content",
                                  {{"download", download ? std::optional<QString>("1") : std::nullopt}}, {});
}

QCoro::Task<QString> downloadVersion(NextClient client, QString fileId, QString versionId,
                                     QString destination, std::optional<QString> expectedSha256,
                                     Token token) {
    return downloadVersionContent(std::move(client), std::move(fileId), std::move(versionId),
                                  std::move(destination), std::move(expectedSha256), std::move(token));
}

QCoro::Task<NextFile> restoreVersion(NextClient client, QString fileId, QString versionId, Token token) {
    // The answer is the file's record, not the version's.
    return client.send<NextFile>("POST", versionPath(fileId, versionId) + "/restore", {}, std::move(token));
}

} // namespace nubo::next
