#pragma once

// Shared grants: the folders the user shares, the grants the user received and the
// content seen through them.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextMembers.h"

namespace nubo {

// One folder of the user that is shared with others.
struct OutgoingShare {
    NextFolder folder;
    qint64 members = 0;

    const QString &id() const { return folder.id; }

    static auto jsonFields() {
        return std::tuple{fields::required(&OutgoingShare::folder, "folder"),
                          fields::required(&OutgoingShare::members, "members")};
    }
    NUBO_NEXT_RECORD(OutgoingShare)
};

// One grant that the user received.
struct SharedGrant {
    struct Owner {
        QString displayName;

        static auto jsonFields() { return std::tuple{fields::required(&Owner::displayName, "displayName")}; }
        NUBO_NEXT_RECORD(Owner)
    };
    // The shared folder as a guest sees it.
    struct Folder {
        QString id;
        QString name;
        std::optional<QString> workspaceName;
        std::optional<Date> updatedAt;

        static auto jsonFields() {
            return std::tuple{fields::requiredId(&Folder::id, "id"), fields::required(&Folder::name, "name"),
                              fields::optional(&Folder::workspaceName, "workspaceName"),
                              fields::optional(&Folder::updatedAt, "updatedAt")};
        }
        NUBO_NEXT_RECORD(Folder)
    };

    QString grantId;
    GrantRole role = GrantRole::viewer;
    Owner owner;
    Folder folder;
    std::optional<Date> createdAt;

    const QString &id() const { return grantId; }
    // The folder's workspace name when it is not empty, else its own name.
    QString displayName() const {
        return folder.workspaceName && !folder.workspaceName->isEmpty() ? *folder.workspaceName : folder.name;
    }

    static auto jsonFields() {
        return std::tuple{
            fields::requiredId(&SharedGrant::grantId, "grantId"), fields::required(&SharedGrant::role, "role"),
            fields::required(&SharedGrant::owner, "owner"), fields::required(&SharedGrant::folder, "folder"),
            fields::optional(&SharedGrant::createdAt, "createdAt")};
    }
    NUBO_NEXT_RECORD(SharedGrant)
};

// One folder's content seen through a grant.
struct SharedListing {
    QString grantId;
    GrantRole role = GrantRole::viewer;
    NextFolder folder;
    std::vector<NextCrumb> breadcrumbs;
    std::vector<NextFolder> folders;
    std::vector<NextFile> files;

    static auto jsonFields() {
        using F = SharedListing;
        return std::tuple{
            fields::requiredId(&F::grantId, "grantId"), fields::required(&F::role, "role"),
            fields::required(&F::folder, "folder"),   fields::required(&F::breadcrumbs, "breadcrumbs"),
            fields::required(&F::folders, "folders"), fields::required(&F::files, "files")};
    }
    NUBO_NEXT_RECORD(SharedListing)
};

// One file seen through a grant.
struct SharedFileDetails {
    QString grantId;
    GrantRole role = GrantRole::viewer;
    NextFile file;
    std::optional<std::vector<NextCrumb>> path;

    static auto jsonFields() {
        using F = SharedFileDetails;
        return std::tuple{fields::requiredId(&F::grantId, "grantId"), fields::required(&F::role, "role"),
                          fields::required(&F::file, "file"), fields::optional(&F::path, "path")};
    }
    NUBO_NEXT_RECORD(SharedFileDetails)
};

// An item renamed or moved inside a grant: a file or a folder, as the answer says.
using SharedItem = std::variant<NextFile, NextFolder>;

namespace next {

// GET /collab/outgoing: the user's folders shared with others.
QCoro::Task<std::vector<OutgoingShare>> outgoingShares(NextClient client, Token token = Token::none());
// GET /shared-with-me: the grants the user received.
QCoro::Task<std::vector<SharedGrant>> sharedWithMe(NextClient client, Token token = Token::none());
// GET /shared/{grant}/children; without a folder, the grant's top folder.
QCoro::Task<SharedListing> sharedChildren(NextClient client, QString grant, std::optional<QString> folderId,
                                          Token token = Token::none());
// GET /shared/{grant}/files/{file}.
QCoro::Task<SharedFileDetails> sharedFile(NextClient client, QString grant, QString fileId,
                                          Token token = Token::none());
// The prepared (unsent) content request: "download=1" when `download`, "Range: bytes=<from>-"
// when `from` is 1 or more, "Accept: */*".
QCoro::Task<NextRequest> sharedContentRequest(NextClient client, QString grant, QString fileId, qint64 from,
                                              bool download);
// The prepared (unsent) request of a preview variant ("thumb").
QCoro::Task<NextRequest> sharedPreviewRequest(NextClient client, QString grant, QString fileId, QString kind);
// Downloads a grant's file into `destination`; gives the SHA-256 of the content.
QCoro::Task<QString> downloadShared(NextClient client, QString grant, QString fileId, QString destination,
                                    std::optional<QString> expectedSha256 = std::nullopt,
                                    Token token = Token::none());
// POST /shared/{grant}/folders.
QCoro::Task<NextFolder> sharedCreateFolder(NextClient client, QString grant, std::optional<QString> parentId,
                                           QString name, QString onConflict, Token token = Token::none());
// PATCH /shared/{grant}/items/{item}: a new name and/or parent; a file or a folder as the answer's
// "type" says.
QCoro::Task<SharedItem> sharedUpdateItem(NextClient client, QString grant, QString itemId,
                                         std::optional<QString> name, std::optional<QString> parentId,
                                         std::optional<QString> onConflict, Token token = Token::none());
// POST /shared/{grant}/trash.
QCoro::Task<void> sharedTrash(NextClient client, QString grant, std::vector<QString> fileIds,
                              std::vector<QString> folderIds, Token token = Token::none());

} // namespace next

} // namespace nubo
