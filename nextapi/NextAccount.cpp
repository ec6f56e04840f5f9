/*
 * Lists and revokes login sessions and patches the account. The calls without a result decode a
 * NextClient::OK and hand it to detail::acknowledged.
 */
#include "nextapi/NextAccount.h"

namespace nubo::next {

QCoro::Task<std::vector<NextLoginSession>> sessions(NextClient client, Token token) {
    return client.get<std::vector<NextLoginSession>>("/account/sessions", {}, true, std::move(token));
}

QCoro::Task<void> revokeSession(NextClient client, QString id, Token token) {
    return detail::acknowledged(
        client.send<NextClient::OK>("DELETE", "/account/sessions/" + seg(id), {}, std::move(token)));
}

QCoro::Task<void> updateAccount(NextClient client, AccountPatch patch, Token token) {
    return detail::acknowledged(
        client.send<NextClient::OK>("PATCH", "/account", {}, std::move(patch), std::move(token)));
}

QCoro::Task<void> setExternalAI(NextClient client, bool allowed, Token token) {
    AccountPatch patch;
    // The other members stay empty, so only the consent is sent. False is a present value too,
    // which lets this call withdraw the consent.
    patch.aiExternal = allowed;
    return updateAccount(std::move(client), std::move(patch), std::move(token));
}

} // namespace nubo::next
