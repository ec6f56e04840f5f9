#pragma once

#include "nextapi/NextSession.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

// What the second-family client asks of its caller: the server's address, the
// HTTP session, the client header and the bearer token. Members may be read,
// and bearerToken() called, from several threads at once.
class NextTransport {
public:
    virtual ~NextTransport() = default;

    // The server's base address; may carry a path of its own (/drive).
    virtual QUrl baseURL() const = 0;
    virtual std::shared_ptr<NextSession> session() const = 0;
    // Sent as "X-NBO-Client" on every request when present.
    virtual std::optional<QString> clientHeader() const = 0;
    // The current bearer token, absent when signed out. Asked once per
    // authenticated request, when the request is built; it may throw.
    virtual QCoro::Task<std::optional<QString>> bearerToken() const = 0;
};

// The ready-made transport: four values given at construction.
class BasicNextTransport : public NextTransport {
public:
    // Must be callable from any thread.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    BasicNextTransport(QUrl baseURL, std::shared_ptr<NextSession> session,
                       std::optional<QString> clientHeader, TokenSource token);

    QUrl baseURL() const override { return m_baseURL; }
    std::shared_ptr<NextSession> session() const override { return m_session; }
    std::optional<QString> clientHeader() const override { return m_clientHeader; }
    QCoro::Task<std::optional<QString>> bearerToken() const override { return m_token(); }

    // A new session: ephemeral, no cookies, no cache, 60 s for more data and
    // one day for a whole transfer.
    static std::shared_ptr<NextSession> defaultSession();
    // "macos/2.1 (14.5)" from "macos", "2.1" and "14.5".
    static QString clientHeader(const QString &platform, const QString &appVersion, const QString &osVersion);

private:
    QUrl m_baseURL;
    std::shared_ptr<NextSession> m_session;
    std::optional<QString> m_clientHeader;
    TokenSource m_token;
};

} // namespace nubo
