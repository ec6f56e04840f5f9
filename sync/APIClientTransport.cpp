/*
 * Serves requests from the core client, with address and header read once at construction.
 */
#include "sync/APIClientTransport.h"

#include "core/api/APIClient.h"

namespace nubo {

namespace {

// Taking the pointer by value keeps the client alive in the coroutine, even if the transport goes
// first.
QCoro::Task<std::optional<QString>> readToken(std::shared_ptr<APIClient> api) {
    co_return api->tokens().readToken();
}

} // namespace

APIClientTransport::APIClientTransport(std::shared_ptr<APIClient> api, std::shared_ptr<NextSession> session)
    : m_api(std::move(api))
    , m_baseURL(m_api->baseURL())
    , m_session(std::move(session))
    , m_clientHeader(m_api->clientHeader()) {}

QCoro::Task<std::optional<QString>> APIClientTransport::bearerToken() const {
    return readToken(m_api);
}

} // namespace nubo
