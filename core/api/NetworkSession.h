#pragma once

#include "platform/Cancellation.h"
#include "platform/Network.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Header names compare without case.
bool sameHeaderName(QByteArrayView a, QByteArrayView b);
// The index of the first header under `name`; -1 when there is none.
qsizetype headerIndex(const HeaderList &headers, QByteArrayView name);

// One HTTP request: method, address, headers in the order they are sent, an
// optional body and the inactivity time-out. Built by APIClient, possibly
// changed by its caller, sent through a NetworkSession.
struct HTTPRequest {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    std::optional<QByteArray> body;
    double timeout = 60; // seconds without any transfer before the request fails

    // The first value under `name` (compared without case); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Replaces the value in place when the header exists, else appends it.
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
};

// The head of an answer. A status of 0 means that no HTTP answer arrived.
struct HTTPResponse {
    int statusCode = 0;
    QUrl url;
    HeaderList headers;

    bool isHTTP() const { return statusCode > 0; }
    QByteArray header(const QByteArray &name) const;
};

// The settings of a session; APIClient::defaultConfiguration() gives the
// client's own, which a caller may change before creating a session.
struct SessionConfiguration {
    // Inactivity time-out of a request that names none (HTTPRequest::timeout wins).
    double requestTimeout = 30;
    // The whole transfer, measured on the program's clock; 0 or less: none.
    double resourceTimeout = 3600;
    // Cookies are neither stored nor sent; nothing is cached: every load goes
    // to the network. Requests never wait for connectivity: without a network
    // they fail at once. Qt opens at most 6 connections per host.
    bool cookies = false;
    bool cache = false;
    // Requests whose body holds at least this many bytes leave Qt's manager
    // for BodySender (where it can serve them); negative: none does.
    qint64 largeBody = 1 << 20;
};

// Sends requests through one QNetworkAccessManager per thread (a manager
// belongs to the thread that created it, and the session is shared by the sync
// thread, the GUI thread and the extension). Redirects are followed only within
// the same origin, so headers such as the bearer token never reach another host.
// Requests with a large body (chunks of uploads) go through BodySender on the
// same thread instead, with the same settings and the same contract.
class NetworkSession {
public:
    explicit NetworkSession(SessionConfiguration configuration = {});
    NetworkSession(const NetworkSession &) = delete;
    NetworkSession &operator=(const NetworkSession &) = delete;

    const SessionConfiguration &configuration() const { return m_configuration; }

    // The calling thread's manager of this session, created on first use and
    // deleted when the thread ends or the session goes away.
    QNetworkAccessManager *manager() const;
    // Qt's form of `request` with the session's settings applied.
    QNetworkRequest networkRequest(const HTTPRequest &request) const;
    // Starts `request` on the calling thread's manager; the caller owns the reply.
    QNetworkReply *start(const HTTPRequest &request) const;

    struct Result {
        HTTPResponse response;
        QByteArray body;
    };

    // Sends `request` and reads the whole answer. A connection-level failure
    // (refused, reset, host not found, time-out, TLS, a body cut short) is a
    // DriveError::offline even when a status arrived; any answer with a status
    // is returned as it is, whatever the status. Cancellation ends it with
    // CancelledError and aborts the transfer.
    QCoro::Task<Result> send(HTTPRequest request, CancellationToken token = CancellationToken::none()) const;

    // As send, but the body of a success (2xx) goes to `sink` piece by piece
    // as it arrives instead of into the result, whose body then stays empty;
    // any other answer's body is read whole, as send reads it. A sink that
    // throws ends the transfer, and the call ends with its exception.
    // `handed` counts the bytes given to the sink.
    using Sink = std::function<void(QByteArrayView)>;
    QCoro::Task<Result> receive(HTTPRequest request, Sink sink, std::shared_ptr<qint64> handed,
                                CancellationToken token = CancellationToken::none()) const;

    // The head of a finished or running reply.
    static HTTPResponse responseOf(const QNetworkReply *reply);
    // True when `body`, the whole answer read to `method`, is shorter than
    // the length its head announces: the connection ended before the body
    // did, though the reply may have finished without an error.
    static bool isCutShort(const QByteArray &method, const HTTPResponse &response, const QByteArray &body);
    static bool isCutShort(const QByteArray &method, const HTTPResponse &response, qint64 size);

private:
    // Seconds without any transfer after which `request` fails.
    double inactivityTimeout(const HTTPRequest &request) const;

    SessionConfiguration m_configuration;
    net::ManagerPool m_managers;
};

} // namespace nubo
