/*
 * Stores the four values of the ready-made transport and builds its default session and client
 * header text. The constructor takes them by value and moves them into place.
 */
#include "nextapi/NextTransport.h"

namespace nubo {

BasicNextTransport::BasicNextTransport(QUrl baseURL, std::shared_ptr<NextSession> session,
                                       std::optional<QString> clientHeader, TokenSource token)
    : m_baseURL(std::move(baseURL))
    , m_session(std::move(session))
    , m_clientHeader(std::move(clientHeader))
    , m_token(std::move(token)) {}

// Each call makes a separate session; transports share one only when given the same pointer.
std::shared_ptr<NextSession> BasicNextTransport::defaultSession() {
    return std::make_shared<NextSession>();
}

QString BasicNextTransport::clientHeader(const QString &platform, const QString &appVersion,
                                         const QString &osVersion) {
    return platform + u'/' + appVersion + QStringLiteral(" (") + osVersion + u')';
}

} // namespace nubo
