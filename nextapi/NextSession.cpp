#include "nextapi/NextSession.h"

#include "platform/Completion.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <map>
#include <mutex>

namespace nubo {

namespace {

// Refuses every cookie and offers none.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

const char *const timedOutProperty = "nuboTimedOut";

} // namespace

struct NextSession::Managers {
    std::mutex mutex;
    std::map<QThread *, QNetworkAccessManager *> byThread;
};

NextSession::NextSession()
    : NextSession(Configuration()) {}

NextSession::NextSession(Configuration configuration)
    : m_configuration(configuration)
    , m_managers(std::make_shared<Managers>()) {}

NextSession::~NextSession() {
    std::lock_guard lock(m_managers->mutex);
    for (const auto &[thread, manager] : m_managers->byThread) {
        if (thread == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    }
    m_managers->byThread.clear();
}

QNetworkAccessManager *NextSession::manager() {
    QThread *thread = QThread::currentThread();
    std::lock_guard lock(m_managers->mutex);
    auto &slot = m_managers->byThread[thread];
    if (slot) return slot;

    auto *manager = new QNetworkAccessManager;
    manager->setCookieJar(new NoCookieJar(manager));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    std::weak_ptr<Managers> weak = m_managers;
    QObject::connect(
        thread, &QThread::finished, manager,
        [weak, thread] {
            if (auto managers = weak.lock()) {
                std::lock_guard lock(managers->mutex);
                managers->byThread.erase(thread);
            }
        },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, manager, &QObject::deleteLater);
    slot = manager;
    return manager;
}

QNetworkReply *NextSession::start(const NextRequest &request) {
    QNetworkRequest wire(request.url);
    for (const auto &[name, value] : request.headers)
        wire.setRawHeader(name, value);
    wire.setTransferTimeout(request.timeoutMs);
    wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    wire.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    wire.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QNetworkAccessManager *network = manager();
    QNetworkReply *reply;
    if (request.body)
        reply = network->sendCustomRequest(wire, request.method, *request.body);
    else if (request.method == "GET")
        reply = network->get(wire); // also serves non-HTTP addresses
    else
        reply = network->sendCustomRequest(wire, request.method);

    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply] {
        reply->setProperty(timedOutProperty, true);
        reply->abort();
    });
    limit->start(std::chrono::milliseconds(m_configuration.resourceTimeoutMs));
    return reply;
}

void ReplyDeleter::operator()(QNetworkReply *reply) const {
    reply->abort();
    reply->deleteLater();
}

namespace reply {

namespace {
QCoro::Task<void> awaitSignals(QNetworkReply *reply, CancellationToken token, bool untilFinished) {
    token.throwIfCancelled();
    if (reply->isFinished() || (!untilFinished && reply->bytesAvailable() > 0)) co_return;
    Completion<void> done;
    QObject context;
    QObject::connect(reply, &QNetworkReply::finished, &context, [done] { done.resolve(); });
    QObject::connect(reply, &QObject::destroyed, &context, [done] { done.resolve(); });
    if (!untilFinished)
        QObject::connect(reply, &QNetworkReply::readyRead, &context, [done] { done.resolve(); });
    CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
    co_await done;
}
} // namespace

QCoro::Task<void> progress(QNetworkReply *reply, CancellationToken token) {
    return awaitSignals(reply, std::move(token), false);
}

QCoro::Task<void> finished(QNetworkReply *reply, CancellationToken token) {
    return awaitSignals(reply, std::move(token), true);
}

std::optional<NextError> transportFailure(QNetworkReply *reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) return std::nullopt;
    // Codes from 100 on describe an answer (an HTTP error status, a refused
    // operation); an answer with a status goes through the status check.
    if (error >= 100 && status(reply)) return std::nullopt;
    if (error == QNetworkReply::OperationCanceledError)
        return NextError::offline(reply->property(timedOutProperty).toBool()
                                      ? QStringLiteral("The transfer took too long.")
                                      : QStringLiteral("The request timed out."));
    return NextError::offline(reply->errorString());
}

std::optional<int> status(QNetworkReply *reply) {
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) return std::nullopt;
    return code.toInt();
}

NextHeaderList headers(QNetworkReply *reply) {
    NextHeaderList list;
    for (const auto &pair : reply->rawHeaderPairs())
        list.append(pair);
    return list;
}

} // namespace reply

} // namespace nubo
