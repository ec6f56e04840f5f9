#pragma once

// Folder members: the role of a grant, the accounts that hold grants on a folder.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

namespace nubo {

// The role a grant gives on a folder. In JSON the string of its name; any other
// string fails the record.
enum class GrantRole { viewer, editor, uploader };
inline constexpr json::EnumName<GrantRole> grantRoleNames[] = {
    {GrantRole::viewer, "viewer"}, {GrantRole::editor, "editor"}, {GrantRole::uploader, "uploader"}};

// Exact, case-sensitive.
inline std::optional<GrantRole> grantRoleFromRawValue(QStringView text) {
    return json::enumFromText(text, grantRoleNames);
}
inline QString rawValue(GrantRole role) {
    return json::enumText(role, grantRoleNames);
}
// In the order a role picker offers them.
inline constexpr GrantRole allGrantRoles[] = {GrantRole::viewer, GrantRole::editor, GrantRole::uploader};

// May see the folder's content.
inline bool canList(GrantRole role) {
    return role != GrantRole::uploader;
}
// May change the content.
inline bool canWrite(GrantRole role) {
    return role == GrantRole::editor;
}
// May add files (an uploader deposits into a folder it cannot see).
inline bool canUpload(GrantRole role) {
    return role != GrantRole::viewer;
}

namespace json {
template <> struct Codec<GrantRole> : EnumCodec<GrantRole, grantRoleNames> {
    static QString typeName() { return QStringLiteral("GrantRole"); }
};
} // namespace json

// The account found for an e-mail address.
struct ResolvedUser {
    QString userId;
    QString displayName;

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&ResolvedUser::userId, "userId"),
                          fields::required(&ResolvedUser::displayName, "displayName")};
    }
    NUBO_NEXT_RECORD(ResolvedUser)
};

struct FolderMember {
    QString grantId;
    QString userId;
    QString displayName;
    std::optional<QString> email;
    GrantRole role = GrantRole::viewer;
    std::optional<Date> createdAt;

    const QString &id() const { return userId; }

    static auto jsonFields() {
        using F = FolderMember;
        return std::tuple{fields::requiredId(&F::grantId, "grantId"),
                          fields::requiredId(&F::userId, "userId"),
                          fields::required(&F::displayName, "displayName"),
                          fields::optional(&F::email, "email"),
                          fields::required(&F::role, "role"),
                          fields::optional(&F::createdAt, "createdAt")};
    }
    NUBO_NEXT_RECORD(FolderMember)
};

struct FolderMembers {
    NextFolder folder;
    std::vector<FolderMember> members;

    static auto jsonFields() {
        return std::tuple{fields::required(&FolderMembers::folder, "folder"),
                          fields::required(&FolderMembers::members, "members")};
    }
    NUBO_NEXT_RECORD(FolderMembers)
};

namespace next {

// POST /collab/resolve: the account of an e-mail address.
QCoro::Task<ResolvedUser> resolveUser(NextClient client, QString email, Token token = Token::none());
// GET /folders/{folder}/members.
QCoro::Task<FolderMembers> members(NextClient client, QString folderId, Token token = Token::none());
// POST /folders/{folder}/members. An absent or empty e-mail fails at once with
// `server` 400 "invalid_request", before the token is asked for.
QCoro::Task<FolderMember> addMember(NextClient client, QString folderId, QString email, GrantRole role,
                                    std::optional<QString> workspaceName = std::nullopt,
                                    Token token = Token::none());
// The same request; the user id is not sent anywhere.
QCoro::Task<FolderMember> addMember(NextClient client, QString folderId, std::optional<QString> userId,
                                    std::optional<QString> email, GrantRole role,
                                    std::optional<QString> workspaceName, Token token = Token::none());
// PATCH /folders/{folder}/members/{user}.
QCoro::Task<FolderMember> updateMember(NextClient client, QString folderId, QString userId, GrantRole role,
                                       Token token = Token::none());
// DELETE /folders/{folder}/members/{user}.
QCoro::Task<void> removeMember(NextClient client, QString folderId, QString userId,
                               Token token = Token::none());
// PATCH /folders/{folder}/workspace; an absent name clears it (sent as null).
QCoro::Task<NextFolder> setWorkspaceName(NextClient client, QString folderId, std::optional<QString> name,
                                         Token token = Token::none());

} // namespace next

} // namespace nubo
