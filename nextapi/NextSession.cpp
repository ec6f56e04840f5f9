/*
 * Starts requests on the calling thread's network manager and watches their replies until they
 * end. NextSession::exchange drives the private steps in order: start() sends, limit() watches the
 * whole duration, and close() ends both. The functions in `reply` are for the work that runs in
 * between, which waits for news or the end and then asks for the transport failure before trusting
 * the status.
 */
#include "nextapi/NextSession.h"

#include <QNetworkReply>

namespace nubo {

NextSession::NextSession()
    : NextSession(Configuration()) {}

NextSession::NextSession(Configuration configuration)
    : m_configuration(configuration) {}

QNetworkAccessManager *NextSession::manager() const {
    return m_managers.manager();
}

QNetworkReply *NextSession::start(const NextRequest &request) const {
    net::RequestPolicy policy;
    // This limit comes from the request; the session's resourceTimeoutMs is applied apart from it,
    // by limit().
    policy.transferTimeoutMs = request.timeoutMs;
    policy.noCacheHeaders = true;
    return net::start(manager(), net::request(request.url, request.headers, policy), request.method,
                      request.body);
}

QCoro::Task<void> NextSession::limit(QNetworkReply *reply) const {
    // Milliseconds to seconds in floating point, so fractions survive: 1500 gives 1.5.
    return net::watchTransfer(reply, double(m_configuration.resourceTimeoutMs) / 1000.0);
}

QCoro::Task<void> NextSession::close(QNetworkReply *reply, QCoro::Task<void> limit) {
    // Resumed on the reply's thread: the abort is safe here, and nothing when
    // the reply has finished.
    if (reply) reply->abort();
    // The watch ends with the reply, so the abort must come first; waiting before it could last
    // until the limit.
    co_await std::move(limit);
}

namespace reply {

QCoro::Task<void> progress(QNetworkReply *reply, CancellationToken token) {
    return net::activity(reply, std::move(token));
}

QCoro::Task<void> finished(QNetworkReply *reply, CancellationToken token) {
    return net::finished(reply, std::move(token));
}

std::optional<NextError> transportFailure(QNetworkReply *reply) {
    // Other failures are answers with a status: the status check sees them.
    if (!net::isTransportFailure(reply)) return std::nullopt;
    // One error code covers several causes of an abort, so net::timedOut() picks the message for
    // the whole-transfer limit.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return NextError::offline(net::timedOut(reply) ? QStringLiteral("The transfer took too long.")
                                                       : QStringLiteral("The request timed out."));
    return NextError::offline(reply->errorString());
}

std::optional<int> status(QNetworkReply *reply) {
    return net::status(reply);
}

NextHeaderList headers(QNetworkReply *reply) {
    NextHeaderList list;
    for (const auto &pair : reply->rawHeaderPairs())
        list.append(pair);
    return list;
}

} // namespace reply

} // namespace nubo
