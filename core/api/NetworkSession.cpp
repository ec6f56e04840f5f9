#include "core/api/NetworkSession.h"

#include "core/api/BodySender.h"
#include "core/model/DriveError.h"
#include "platform/Completion.h"

#include <QNetworkReply>

#include <coroutine>

namespace nubo {

bool sameHeaderName(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

qsizetype headerIndex(const HeaderList &headers, QByteArrayView name) {
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (sameHeaderName(headers.at(i).first, name)) return i;
    }
    return -1;
}

QByteArray HTTPRequest::header(const QByteArray &name) const {
    const qsizetype i = headerIndex(headers, name);
    return i < 0 ? QByteArray() : headers.at(i).second;
}

bool HTTPRequest::hasHeader(const QByteArray &name) const {
    return headerIndex(headers, name) >= 0;
}

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    const qsizetype i = headerIndex(headers, name);
    if (i < 0)
        headers.append({name, value});
    else
        headers[i] = {name, value};
}

void HTTPRequest::removeHeader(const QByteArray &name) {
    headers.removeIf([&](const auto &header) { return sameHeaderName(header.first, name); });
}

QByteArray HTTPResponse::header(const QByteArray &name) const {
    const qsizetype i = headerIndex(headers, name);
    return i < 0 ? QByteArray() : headers.at(i).second;
}

NetworkSession::NetworkSession(SessionConfiguration configuration)
    : m_configuration(configuration) {}

QNetworkAccessManager *NetworkSession::manager() const {
    return m_managers.manager();
}

double NetworkSession::inactivityTimeout(const HTTPRequest &request) const {
    return request.timeout > 0 ? request.timeout : m_configuration.requestTimeout;
}

QNetworkRequest NetworkSession::networkRequest(const HTTPRequest &request) const {
    net::RequestPolicy policy;
    policy.transferTimeoutMs = static_cast<int>(inactivityTimeout(request) * 1000);
    policy.cookies = m_configuration.cookies;
    policy.cache = m_configuration.cache;
    return net::request(request.url, request.headers, policy);
}

QNetworkReply *NetworkSession::start(const HTTPRequest &request) const {
    return net::start(manager(), networkRequest(request), request.method, request.body);
}

HTTPResponse NetworkSession::responseOf(const QNetworkReply *reply) {
    HTTPResponse response;
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.url = reply->url();
    response.headers = reply->rawHeaderPairs();
    return response;
}

bool NetworkSession::isCutShort(const QByteArray &method, const HTTPResponse &response,
                                const QByteArray &body) {
    return isCutShort(method, response, body.size());
}

bool NetworkSession::isCutShort(const QByteArray &method, const HTTPResponse &response, qint64 size) {
    // These answers carry no body, whatever length they announce.
    if (method == "HEAD" || response.statusCode == 204 || response.statusCode == 304 ||
        (response.statusCode >= 100 && response.statusCode < 200))
        return false;
    // Qt drops the length of a body whose content coding it undid.
    const QByteArray announced = response.header("Content-Length").trimmed();
    if (announced.isEmpty()) return false;
    bool ok = false;
    const qint64 length = announced.toLongLong(&ok);
    return ok && size < length;
}

QCoro::Task<NetworkSession::Result> NetworkSession::send(HTTPRequest request, CancellationToken token) const {
    token.throwIfCancelled();
    if (request.body && m_configuration.largeBody >= 0 && request.body->size() >= m_configuration.largeBody) {
        if (const std::optional<QNetworkProxy> proxy = BodySender::route(request)) {
            const BodySender::Limits limits{inactivityTimeout(request), m_configuration.resourceTimeout};
            co_return co_await BodySender::send(manager(), std::move(request), *proxy, limits,
                                                std::move(token));
        }
    }
    co_return co_await receive(std::move(request), {}, {}, std::move(token));
}

namespace {

constexpr qint64 sinkBufferBytes = 1024 * 1024;
constexpr qint64 sinkSliceBytes = 64 * 1024;

// Resumes the awaiting coroutine from this thread's event queue, behind what
// is already posted there.
struct OneTurn {
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        detail::postTo(detail::threadContext(), [handle] { handle.resume(); });
    }
    void await_resume() const {}
};

bool isSuccess(const QNetworkReply *reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

} // namespace

QCoro::Task<NetworkSession::Result> NetworkSession::receive(HTTPRequest request, Sink sink,
                                                            std::shared_ptr<qint64> handed,
                                                            CancellationToken token) const {
    token.throwIfCancelled();
    if (!handed) handed = std::make_shared<qint64>(0);
    net::ReplyGuard reply(start(request));
    // What the sink threw; the transfer is aborted then.
    const auto sinkFailure = std::make_shared<std::exception_ptr>();
    // Hands the sink up to `most` bytes of a success's body.
    const auto pass = [&sink, &handed, &sinkFailure](QNetworkReply *from, qint64 most) {
        if (*sinkFailure || !isSuccess(from)) return;
        const QByteArray bytes = from->read(most);
        if (bytes.isEmpty()) return;
        *handed += bytes.size();
        try {
            sink(bytes);
        } catch (...) {
            *sinkFailure = std::current_exception();
            from->abort();
        }
    };
    QCoro::Task<void> watchdog = net::watchTransfer(reply.get(), m_configuration.resourceTimeout);
    std::optional<CancelledError> cancelled;
    try {
        if (sink) {
            // A slice of the body at a time, each followed by a turn of the
            // event loop, so that what the sink lets go on (and anything else
            // of this thread) runs while the body arrives. Qt's network thread
            // would otherwise post the whole body to this thread at once: with
            // a bounded buffer, it reads on only as the slices are taken.
            reply->setReadBufferSize(sinkBufferBytes);
            while (reply && !*sinkFailure) {
                co_await net::activity(reply.get(), token);
                if (!reply) break;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status != 0 && !isSuccess(reply.get())) break; // read whole at its end
                if (reply->bytesAvailable() > 0) {
                    pass(reply.get(), sinkSliceBytes);
                    co_await OneTurn{};
                } else if (reply->isFinished()) {
                    break;
                }
            }
        }
        if (reply) co_await net::finished(reply.get(), token);
    } catch (const CancelledError &error) {
        cancelled = error;
    }
    // The reply has ended (or is gone), and so does the watchdog: nothing of it
    // outlives the call.
    co_await std::move(watchdog);
    if (*sinkFailure) std::rethrow_exception(*sinkFailure);
    if (cancelled) throw *cancelled;
    if (!reply) throw DriveError::cancelled(); // the session went away meanwhile
    if (net::timedOut(reply.get())) throw DriveError::offline(QStringLiteral("transfer timed out"));

    Result result;
    result.response = responseOf(reply.get());
    if (net::isTransportFailure(reply.get())) {
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::OperationCanceledError && token.isCancelled()) throw CancelledError();
        throw DriveError::wrap(error, reply->errorString());
    }
    qint64 size = 0;
    if (sink && isSuccess(reply.get())) {
        pass(reply.get(), reply->bytesAvailable());
        if (*sinkFailure) std::rethrow_exception(*sinkFailure);
        size = *handed;
    } else {
        result.body = reply->readAll();
        size = result.body.size();
    }
    // Under load Qt's reply can end without an error when the server closes
    // the connection halfway through a body of known length: a cut answer
    // would then pass for a whole one.
    if (isCutShort(request.method, result.response, size))
        throw DriveError::offline(QStringLiteral("the answer was cut short"));
    co_return result;
}

} // namespace nubo
