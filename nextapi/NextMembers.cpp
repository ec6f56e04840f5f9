/*
 * Reads and changes a folder's members and workspace name, and finds the account of an e-mail
 * address. Each call leads to at most one request of its own, and the member calls share one path
 * prefix. Both forms of `addMember` meet in the longer one, the only coroutine here, which checks
 * the address before it sends.
 */
#include "nextapi/NextMembers.h"

namespace nubo::next {

namespace {

QString membersPath(const QString &folderId) {
    return "/folders/" + seg(folderId) + "/members";
}

} // namespace

QCoro::Task<ResolvedUser> resolveUser(NextClient client, QString email, Token token) {
    return client.send<ResolvedUser>("POST", "/collab/resolve", {}, json::Writer().add("email", email),
                                     std::move(token));
}

QCoro::Task<FolderMembers> members(NextClient client, QString folderId, Token token) {
    return client.get<FolderMembers>(membersPath(folderId), {}, true, std::move(token));
}

QCoro::Task<FolderMember> addMember(NextClient client, QString folderId, QString email, GrantRole role,
                                    std::optional<QString> workspaceName, Token token) {
    // The std::nullopt stands for the user id and selects the longer overload; without it the
    // arguments would fit this function again and it would call itself endlessly.
    return addMember(std::move(client), std::move(folderId), std::nullopt, std::move(email), role,
                     std::move(workspaceName), std::move(token));
}

// As this is a coroutine, the exception for a missing address is kept in the task and reaches the
// caller when the task is awaited, not from the call itself.
QCoro::Task<FolderMember> addMember(NextClient client, QString folderId, std::optional<QString>,
                                    std::optional<QString> email, GrantRole role,
                                    std::optional<QString> workspaceName, Token token) {
    // Checked before anything else; the address is otherwise sent as given.
    if (!email || email->isEmpty())
        throw NextError::server(400, QStringLiteral("invalid_request"),
                                QStringLiteral("an e-mail address is required to add a member"));
    json::Writer body;
    body.add("email", *email).add("role", role).addOptional("workspaceName", workspaceName);
    const NextQuery noQuery;
    co_return co_await client.send<FolderMember>("POST", membersPath(folderId), noQuery, std::move(body),
                                                 std::move(token));
}

QCoro::Task<FolderMember> updateMember(NextClient client, QString folderId, QString userId, GrantRole role,
                                       Token token) {
    return client.send<FolderMember>("PATCH", membersPath(folderId) + u'/' + seg(userId), {},
                                     json::Writer().add("role", role), std::move(token));
}

QCoro::Task<void> removeMember(NextClient client, QString folderId, QString userId, Token token) {
    return detail::acknowledged(client.send<NextClient::OK>(
        "DELETE", membersPath(folderId) + u'/' + seg(userId), {}, std::move(token)));
}

QCoro::Task<NextFolder> setWorkspaceName(NextClient client, QString folderId, std::optional<QString> name,
                                         Token token) {
    json::Writer body;
    // Both branches write `name`, so the body always states what is wanted. A name that is present
    // but empty goes out as an empty string, not as null.
    if (name)
        body.add("name", *name);
    else
        body.addNull("name"); // the one explicit null of the family: it clears the name
    return client.send<NextFolder>("PATCH", "/folders/" + seg(folderId) + "/workspace", {}, std::move(body),
                                   std::move(token));
}

} // namespace nubo::next
