/*
 * Builds HTTP requests, starts them on a manager belonging to the calling thread, and lets
 * coroutines wait for the replies. Automatic deletion of replies is turned off, so each needs an
 * owner, the role ReplyGuard fills. The waits turn Qt's signals and a token's cancellation into
 * one completion. The watchdog runs beside them and leaves its verdict as a property on the reply,
 * which tells its abort from others.
 */
#include "platform/Network.h"

#include "platform/Clock.h"
#include "platform/Completion.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThread>

#include <map>
#include <mutex>
#include <utility>

namespace nubo::net {

namespace {

// A jar that neither keeps nor hands out cookies.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

const char *const timedOutProperty = "nuboTransferTimedOut";

// The whole-transfer limit has passed: a reply still running is marked and aborted.
void expire(QNetworkReply *reply) {
    if (!reply || !reply->isRunning()) return;
    // Marked before the abort: abort() emits finished() at once, and code run by that signal may
    // already ask timedOut().
    reply->setProperty(timedOutProperty, true);
    reply->abort();
}

} // namespace

// ---- Managers

struct ManagerPool::State {
    std::mutex mutex;
    std::map<QThread *, QNetworkAccessManager *> byThread;
};

ManagerPool::ManagerPool()
    : m_state(std::make_shared<State>()) {}

ManagerPool::~ManagerPool() {
    std::lock_guard lock(m_state->mutex);
    for (const auto &[thread, manager] : m_state->byThread) {
        // A manager may be deleted directly only on its own thread; the others are left to their
        // threads' event loops.
        if (thread == QThread::currentThread())
            delete manager;
        else
            manager->deleteLater();
    }
    m_state->byThread.clear();
}

QNetworkAccessManager *ManagerPool::manager() const {
    QThread *thread = QThread::currentThread();
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->byThread.find(thread);
    if (found != m_state->byThread.end()) return found->second;

    auto *manager = new QNetworkAccessManager;
    manager->setCookieJar(new NoCookieJar(manager));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    m_state->byThread.emplace(thread, manager);
    // A thread that ends takes its manager with it.
    std::weak_ptr<State> weak = m_state;
    // The direct connection runs on the ending thread, where deferred deletions are still handled
    // after finished(), while a queued call would find the event loop stopped. The weak pointer
    // covers a pool destroyed before the thread ends.
    QObject::connect(
        thread, &QThread::finished, manager,
        [weak, thread, manager] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                // Without this, a later QThread at the same address would be given the deleted
                // manager.
                state->byThread.erase(thread);
            }
            manager->deleteLater();
        },
        Qt::DirectConnection);
    return manager;
}

// ---- Requests

QNetworkRequest request(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                        const RequestPolicy &policy) {
    QNetworkRequest result(url);
    // A name listed twice keeps its last value, as setRawHeader() replaces the earlier one.
    for (const auto &[name, value] : headers)
        result.setRawHeader(name, value);
    result.setTransferTimeout(policy.transferTimeoutMs);
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The managers have no cache at all, so every load goes to the network;
    // nothing is saved even where a caller installs one.
    if (!policy.cache) result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (policy.noCacheHeaders)
        result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!policy.cookies) {
        result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    return result;
}

QNetworkReply *start(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &method,
                     const std::optional<QByteArray> &body) {
    const QByteArray verb = method.isEmpty() ? QByteArray("GET") : method;
    // Even an empty body counts as one here: an empty method with an engaged body is sent as a
    // custom GET with content.
    if (body) return manager->sendCustomRequest(request, verb, *body);
    if (verb == "GET") return manager->get(request);
    if (verb == "HEAD") return manager->head(request);
    return manager->sendCustomRequest(request, verb);
}

// ---- Replies

ReplyGuard::~ReplyGuard() {
    if (!m_reply) return;
    m_reply->abort(); // nothing when it has finished
    m_reply->deleteLater();
}

ReplyGuard::ReplyGuard(ReplyGuard &&other) noexcept
    : m_reply(std::exchange(other.m_reply, nullptr)) {}

ReplyGuard &ReplyGuard::operator=(ReplyGuard &&other) noexcept {
    if (this != &other) {
        // The old reply is aborted when `old` leaves this block, after m_reply has taken the new
        // one, so handlers of that abort already see the new reply here.
        ReplyGuard old(std::move(*this));
        m_reply = std::exchange(other.m_reply, nullptr);
    }
    return *this;
}

namespace {

QCoro::Task<void> awaitReply(QNetworkReply *reply, CancellationToken token, bool untilFinished) {
    QPointer<QNetworkReply> watched = reply;
    bool cancelled = token.isCancelled();
    // A cancelled token wins over waiting bytes and falls through to the abort. Otherwise a null
    // reply returns quietly, and with `untilFinished` false 512 unread bytes return at once, while
    // a running reply with none waits for its next signal.
    if (!cancelled && (!reply || (!untilFinished && !reply->isFinished() && reply->bytesAvailable() > 0)))
        co_return;
    if (!cancelled && !reply->isFinished()) {
        Completion<void> done;
        // Dies with this block and takes the connections along, so a later signal of the reply
        // wakes nothing.
        QObject context;
        const auto wake = [done] { done.resolve(); };
        QObject::connect(reply, &QNetworkReply::finished, &context, wake);
        // A reply deleted while running need not emit finished(); without this the wait could
        // hang.
        QObject::connect(reply, &QObject::destroyed, &context, wake);
        if (!untilFinished) {
            QObject::connect(reply, &QNetworkReply::readyRead, &context, wake);
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, wake);
        }
        // Only fails the completion: the reply is left untouched until the coroutine has resumed
        // on its thread.
        CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
        try {
            co_await done;
        } catch (const CancelledError &) {
            cancelled = true;
        }
    }
    if (!cancelled) co_return;
    // Resumed on the reply's thread: the abort is safe here.
    if (watched) watched->abort();
    throw CancelledError();
}

} // namespace

QCoro::Task<void> finished(QNetworkReply *reply, CancellationToken token) {
    return awaitReply(reply, std::move(token), true);
}

// Does not say what woke it: the caller inspects the reply and calls again for more.
QCoro::Task<void> activity(QNetworkReply *reply, CancellationToken token) {
    return awaitReply(reply, std::move(token), false);
}

// ---- The whole-transfer watchdog

QCoro::Task<void> watchTransfer(QNetworkReply *reply, double seconds) {
    // Written as a negation so that NaN also means no limit.
    if (!(seconds > 0) || !reply || reply->isFinished()) co_return;
    QPointer<QNetworkReply> watched = reply;
    CancellationToken stop;
    // Holds unless the sleep is cancelled. With a limit of 30 seconds, a reply finishing after 12
    // cancels `stop`, the catch clears this flag and nothing is marked.
    bool expired = true;
    {
        // The end of the reply removes the wait from the clock at once.
        QObject context;
        QObject::connect(reply, &QNetworkReply::finished, &context, [stop] { stop.cancel(); });
        QObject::connect(reply, &QObject::destroyed, &context, [stop] { stop.cancel(); });
        try {
            co_await nubo::sleep(seconds, stop);
        } catch (const CancelledError &) {
            expired = false;
        }
    }
    if (expired) expire(watched);
}

bool timedOut(const QNetworkReply *reply) {
    return reply && reply->property(timedOutProperty).toBool();
}

// ---- Failures

bool isConnectionError(QNetworkReply::NetworkError error) {
    // NoError is 0 and the proxy errors start at 101. RemoteHostClosedError (2) therefore counts
    // and ContentNotFoundError (203) does not; OperationCanceledError (5), which abort() sets,
    // counts too.
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

bool isTransportFailure(const QNetworkReply *reply) {
    const QNetworkReply::NetworkError error = reply->error();
    // Tests whether a status is present, not its value: a 404 with its status is an answer, but an
    // unknown protocol (301 in Qt's codes) without one is a transport failure.
    return isConnectionError(error) || (error != QNetworkReply::NoError && !status(reply));
}

std::optional<int> status(const QNetworkReply *reply) {
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) return std::nullopt;
    return code.toInt();
}

} // namespace nubo::net
