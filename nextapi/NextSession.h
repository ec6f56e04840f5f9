#pragma once

#include "nextapi/NextError.h"
#include "nextapi/NextRequest.h"
#include "platform/Cancellation.h"
#include "platform/Network.h"

#include <QCoroTask>

#include <optional>

namespace nubo {

// The HTTP session of the second family: nothing written to disk, no cookies
// kept or sent, no cache, same-origin redirects only. Qt's network manager
// belongs to one thread, so the session keeps one per thread that uses it,
// made on first use and deleted when that thread ends (or with the session).
class NextSession {
public:
    struct Configuration {
        qint64 resourceTimeoutMs = 86'400'000; // the longest duration of a whole transfer
    };

    NextSession();
    explicit NextSession(Configuration configuration);
    NextSession(const NextSession &) = delete;
    NextSession &operator=(const NextSession &) = delete;

    const Configuration &configuration() const { return m_configuration; }

    // The calling thread's manager.
    QNetworkAccessManager *manager() const;

    // Sends `request` on the calling thread's manager. The caller owns the
    // reply and deletes it on this thread (see ReplyPtr).
    QNetworkReply *start(const NextRequest &request) const;

private:
    Configuration m_configuration;
    net::ManagerPool m_managers;
};

// Owns a reply: aborts it (closing its connection when unfinished) and
// deletes it later on its thread.
using ReplyPtr = net::ReplyGuard;

namespace reply {
// Waits until `reply` has news (its head, bytes to read, its end). Throws
// CancelledError, and aborts the reply, when `token` is cancelled first.
QCoro::Task<void> progress(QNetworkReply *reply, CancellationToken token);
// Waits until `reply` has finished. Throws CancelledError, and aborts the
// reply, when `token` is cancelled first.
QCoro::Task<void> finished(QNetworkReply *reply, CancellationToken token);
// The failure of the transport (no connection, reset, cut-off body, time-out),
// mapped to `offline`; absent when the exchange itself went through.
std::optional<NextError> transportFailure(QNetworkReply *reply);
// The HTTP status, or absent when the answer is not HTTP.
std::optional<int> status(QNetworkReply *reply);
NextHeaderList headers(QNetworkReply *reply);
} // namespace reply

} // namespace nubo
