#pragma once

// The account's login sessions and partial updates of the account.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFields.h"

namespace nubo {

// What a client application declared about itself.
struct ClientInfo {
    QString platform;
    QString version;
    std::optional<QString> os;

    static auto jsonFields() {
        return std::tuple{fields::required(&ClientInfo::platform, "platform"),
                          fields::required(&ClientInfo::version, "version"),
                          fields::optional(&ClientInfo::os, "os")};
    }
    NUBO_NEXT_RECORD(ClientInfo)
};

// One device or browser signed in to the account. (The family calls this record
// NextSession, the name it carries in failure texts; in this library that name is the
// HTTP session.)
struct NextLoginSession {
    QString id;
    Date createdAt;
    Date lastSeenAt;
    QString ip;
    QString userAgent;
    QString method;
    std::optional<QString> kind; // "device" for an installed application
    std::optional<QString> deviceName;
    bool current = false;
    std::optional<ClientInfo> client;

    static auto jsonFields() {
        using F = NextLoginSession;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::required(&F::createdAt, "createdAt"),
                          fields::required(&F::lastSeenAt, "lastSeenAt"),
                          fields::required(&F::ip, "ip"),
                          fields::required(&F::userAgent, "userAgent"),
                          fields::required(&F::method, "method"),
                          fields::optional(&F::kind, "kind"),
                          fields::optional(&F::deviceName, "deviceName"),
                          fields::required(&F::current, "current"),
                          fields::optional(&F::client, "client")};
    }
    NUBO_NEXT_RECORD_NAMED(NextLoginSession, "NextSession")
};

// A partial update of the account: only the present members are sent.
struct AccountPatch {
    std::optional<QString> displayName;
    std::optional<QString> locale;
    std::optional<bool> aiExternal;

    static auto jsonFields() {
        return std::tuple{fields::optional(&AccountPatch::displayName, "displayName"),
                          fields::optional(&AccountPatch::locale, "locale"),
                          fields::optional(&AccountPatch::aiExternal, "aiExternal")};
    }
    NUBO_NEXT_RECORD(AccountPatch)
};

namespace next {

// GET /account/sessions, in the server's order.
QCoro::Task<std::vector<NextLoginSession>> sessions(NextClient client, Token token = Token::none());
// DELETE /account/sessions/{id}.
QCoro::Task<void> revokeSession(NextClient client, QString id, Token token = Token::none());
// PATCH /account with the present members of `patch`.
QCoro::Task<void> updateAccount(NextClient client, AccountPatch patch, Token token = Token::none());
// The consent to external AI providers alone.
QCoro::Task<void> setExternalAI(NextClient client, bool allowed, Token token = Token::none());

} // namespace next

} // namespace nubo
