#include "core/api/NetworkSession.h"

#include "core/model/DriveError.h"
#include "platform/Clock.h"
#include "platform/SignalWait.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <map>
#include <mutex>

namespace nubo {

namespace {

qsizetype indexOf(const HeaderList &headers, const QByteArray &name) {
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// A jar that neither keeps nor hands out cookies.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace

namespace net {

ReplyGuard::~ReplyGuard() {
    if (reply) reply->deleteLater();
}

QCoro::Task<void> watchTransfer(double seconds, QPointer<QNetworkReply> reply, CancellationToken stop,
                                std::shared_ptr<bool> timedOut) {
    try {
        co_await nubo::sleep(seconds, stop);
    } catch (const CancelledError &) {
        co_return;
    }
    if (reply && reply->isRunning()) {
        *timedOut = true;
        reply->abort();
    }
}

bool isConnectionError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

} // namespace net

QByteArray HTTPRequest::header(const QByteArray &name) const {
    const qsizetype i = indexOf(headers, name);
    return i < 0 ? QByteArray() : headers.at(i).second;
}

bool HTTPRequest::hasHeader(const QByteArray &name) const {
    return indexOf(headers, name) >= 0;
}

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    const qsizetype i = indexOf(headers, name);
    if (i < 0)
        headers.append({name, value});
    else
        headers[i] = {name, value};
}

void HTTPRequest::removeHeader(const QByteArray &name) {
    headers.removeIf(
        [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray HTTPResponse::header(const QByteArray &name) const {
    const qsizetype i = indexOf(headers, name);
    return i < 0 ? QByteArray() : headers.at(i).second;
}

struct NetworkSession::Managers {
    std::mutex mutex;
    std::map<QThread *, QNetworkAccessManager *> byThread;
};

NetworkSession::NetworkSession(SessionConfiguration configuration)
    : m_configuration(configuration)
    , m_managers(std::make_shared<Managers>()) {}

NetworkSession::~NetworkSession() {
    std::lock_guard guard(m_managers->mutex);
    for (const auto &[thread, manager] : m_managers->byThread) {
        if (thread == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    }
    m_managers->byThread.clear();
}

QNetworkAccessManager *NetworkSession::manager() const {
    QThread *thread = QThread::currentThread();
    std::lock_guard guard(m_managers->mutex);
    auto found = m_managers->byThread.find(thread);
    if (found != m_managers->byThread.end()) return found->second;

    auto *manager = new QNetworkAccessManager;
    manager->setCookieJar(new NoCookieJar(manager));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    m_managers->byThread.emplace(thread, manager);
    // A thread that ends takes its manager with it.
    std::weak_ptr<Managers> weak = m_managers;
    QObject::connect(
        thread, &QThread::finished, manager,
        [weak, thread, manager] {
            if (auto managers = weak.lock()) {
                std::lock_guard lock(managers->mutex);
                managers->byThread.erase(thread);
            }
            manager->deleteLater();
        },
        Qt::DirectConnection);
    return manager;
}

QNetworkRequest NetworkSession::networkRequest(const HTTPRequest &request) const {
    QNetworkRequest result(request.url);
    for (const auto &[name, value] : request.headers)
        result.setRawHeader(name, value);
    const double timeout = request.timeout > 0 ? request.timeout : m_configuration.requestTimeout;
    result.setTransferTimeout(static_cast<int>(timeout * 1000));
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The managers have no cache at all, so every load goes to the network;
    // nothing is saved even where a caller installs one.
    if (!m_configuration.cache) result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_configuration.cookies) {
        result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    return result;
}

QNetworkReply *NetworkSession::start(const HTTPRequest &request) const {
    const QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method;
    if (request.body) return manager()->sendCustomRequest(networkRequest(request), method, *request.body);
    // Qt's own operations where there is one: it follows redirects of those alone cleanly.
    if (method == "GET") return manager()->get(networkRequest(request));
    if (method == "HEAD") return manager()->head(networkRequest(request));
    return manager()->sendCustomRequest(networkRequest(request), method);
}

HTTPResponse NetworkSession::responseOf(const QNetworkReply *reply) {
    HTTPResponse response;
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.url = reply->url();
    response.headers = reply->rawHeaderPairs();
    return response;
}

QCoro::Task<NetworkSession::Result> NetworkSession::send(HTTPRequest request, CancellationToken token) const {
    token.throwIfCancelled();
    net::ReplyGuard guard{start(request)};
    QNetworkReply *reply = guard.reply;

    CancellationToken stopWatch;
    auto timedOut = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> watchdog;
    if (m_configuration.resourceTimeout > 0)
        watchdog.emplace(net::watchTransfer(m_configuration.resourceTimeout, reply, stopWatch, timedOut));

    std::optional<std::tuple<>> finished;
    bool cancelled = false;
    try {
        finished = co_await awaitSignal(reply, &QNetworkReply::finished, token);
    } catch (const CancelledError &) {
        cancelled = true;
        if (guard.reply) guard.reply->abort();
    }
    // The watchdog ends before the transfer does, so that nothing of it outlives the call.
    stopWatch.cancel();
    if (watchdog) co_await std::move(*watchdog);
    if (cancelled) throw CancelledError();
    if (!finished || !guard.reply) throw DriveError::cancelled(); // the session went away meanwhile
    if (*timedOut) throw DriveError::offline(QStringLiteral("transfer timed out"));

    const QNetworkReply::NetworkError error = reply->error();
    Result result;
    result.response = responseOf(reply);
    if (net::isConnectionError(error) || (error != QNetworkReply::NoError && !result.response.isHTTP())) {
        if (error == QNetworkReply::OperationCanceledError && token.isCancelled()) throw CancelledError();
        throw DriveError::wrap(error, reply->errorString());
    }
    result.body = reply->readAll();
    co_return result;
}

} // namespace nubo
