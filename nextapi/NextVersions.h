/*
 * Describes the stored versions of a file as JSON records and declares the calls that list,
 * download and restore them. Each record pairs its members with their JSON keys in jsonFields(). A
 * VersionList gives the file id and version ids that the download and restore calls take as a
 * pair. Restoring returns a NextFile, so a list fetched earlier does not show the new version
 * until versions() is called again.
 */
#pragma once

// The stored versions of a file.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

namespace nubo {

struct VersionInfo {
    // An Author may be present with any of its fields absent, so test each one as well as
    // createdBy itself.
    struct Author {
        std::optional<QString> userId;
        std::optional<QString> displayName;
        // Has three states: absent means the server did not say, which is not the same as false.
        std::optional<bool> me;

        static auto jsonFields() {
            return std::tuple{fields::optionalId(&Author::userId, "userId"),
                              fields::optional(&Author::displayName, "displayName"),
                              fields::optional(&Author::me, "me")};
        }
        NUBO_NEXT_RECORD(Author)
    };

    QString id;
    qint64 seq = 0;
    qint64 size = 0;
    QString sha256;
    Date createdAt;
    std::optional<QString> note;
    bool current = false;
    // Held as plain text, so a value unknown to this client is kept as it came.
    std::optional<QString> scan;
    std::optional<Author> createdBy; // absent: received through a deposit link

    // Members and keys are tied together only here, so a new member needs its own entry. Optional
    // entries match the std::optional members.
    static auto jsonFields() {
        using F = VersionInfo;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::required(&F::seq, "seq"),
                          fields::required(&F::size, "size"),
                          fields::required(&F::sha256, "sha256"),
                          fields::required(&F::createdAt, "createdAt"),
                          fields::optional(&F::note, "note"),
                          fields::required(&F::current, "current"),
                          fields::optional(&F::scan, "scan"),
                          fields::optional(&F::createdBy, "createdBy")};
    }
    NUBO_NEXT_RECORD(VersionInfo)
};

struct VersionList {
    QString fileId;
    // Optional because a list may name no current version; check it before using it as an id.
    std::optional<QString> currentVersionId;
    std::vector<VersionInfo> versions;

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&VersionList::fileId, "fileId"),
                          fields::optionalId(&VersionList::currentVersionId, "currentVersionId"),
                          fields::required(&VersionList::versions, "versions")};
    }
    NUBO_NEXT_RECORD(VersionList)
};

namespace next {

// GET /files/{id}/versions.
QCoro::Task<VersionList> versions(NextClient client, QString fileId, Token token = Token::none());
// The prepared (unsent) content request of one version, "Accept: */*".
QCoro::Task<NextRequest> versionContentRequest(NextClient client, QString fileId, QString versionId,
                                               bool download);
// Downloads one version into `destination`; gives the SHA-256 of the content.
QCoro::Task<QString> downloadVersion(NextClient client, QString fileId, QString versionId,
                                     QString destination,
                                     std::optional<QString> expectedSha256 = std::nullopt,
                                     Token token = Token::none());
// POST /files/{id}/versions/{version}/restore: a new current version with the old content.
QCoro::Task<NextFile> restoreVersion(NextClient client, QString fileId, QString versionId,
                                     Token token = Token::none());

} // namespace next

} // namespace nubo
