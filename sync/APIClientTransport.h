#pragma once

#include "nextapi/NextTransport.h"

#include <memory>

namespace nubo {

class APIClient;

// Lets the second-family client use the session's core client: its address,
// its client header and its token store. The token is read from the store for
// every request, so a new or deleted token counts at once.
class APIClientTransport : public NextTransport {
public:
    APIClientTransport(std::shared_ptr<APIClient> api, std::shared_ptr<NextSession> session);

    QUrl baseURL() const override { return m_baseURL; }
    std::shared_ptr<NextSession> session() const override { return m_session; }
    std::optional<QString> clientHeader() const override { return m_clientHeader; }
    // The store's token now (absent when none is stored); the store's error passes unchanged.
    QCoro::Task<std::optional<QString>> bearerToken() const override;

private:
    std::shared_ptr<APIClient> m_api; // keeps the token store alive
    QUrl m_baseURL;
    std::shared_ptr<NextSession> m_session;
    std::optional<QString> m_clientHeader;
};

} // namespace nubo
