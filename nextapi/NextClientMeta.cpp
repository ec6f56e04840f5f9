/*
 * Asks the server for its /meta document and turns a 404 answer into ServerMeta::v1().
 */
#include "nextapi/NextClient.h"

namespace nubo {

namespace {
QCoro::Task<ServerMeta> fetchMeta(NextClient client, CancellationToken token) {
    try {
        co_return co_await client.get<ServerMeta>(QStringLiteral("/meta"), {}, false, std::move(token));
    } catch (const NextError &error) {
        if (error.kind() == NextError::Kind::server && error.status() == 404) co_return ServerMeta::v1();
        throw;
    }
}
} // namespace

QCoro::Task<ServerMeta> NextClient::meta(CancellationToken token) const {
    // The coroutine holds its own copy of the client, so the task may outlive this object.
    return fetchMeta(*this, std::move(token));
}

} // namespace nubo
