#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// The plumbing under both REST clients and the transfer engines: Qt's network
// managers, one per thread, set up so that no cookie is kept or sent, nothing
// is cached and redirects stay within the origin (a bearer token never reaches
// another host); requests with those settings; a guard and waits for a reply;
// the whole-transfer watchdog on the program's clock; and the line between a
// failed transport and an answer.
namespace nubo::net {

// One QNetworkAccessManager per thread that uses it (a manager belongs to the
// thread that created it), made on first use and deleted when its thread ends
// or the pool goes away.
class ManagerPool {
public:
    ManagerPool();
    ~ManagerPool();
    ManagerPool(const ManagerPool &) = delete;
    ManagerPool &operator=(const ManagerPool &) = delete;

    QNetworkAccessManager *manager() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The per-request settings; the defaults are the clients' own.
struct RequestPolicy {
    int transferTimeoutMs = 60'000; // without any transfer for that long, the request fails
    bool cookies = false;           // false: none loaded into the request, none saved from it
    bool cache = false;             // false: nothing saved (the managers have no cache to load from)
    bool noCacheHeaders = false;    // true: ask caches on the way for a fresh answer (Cache-Control, Pragma)
};

// Qt's request for `url` with `headers` in their order and `policy` applied;
// redirects are followed within the same origin only.
QNetworkRequest request(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                        const RequestPolicy &policy = {});

// Starts the request on `manager`. GET and HEAD without a body go through Qt's
// own operations (which also serve non-HTTP addresses and follow redirects of
// those cleanly). The caller owns the reply.
QNetworkReply *start(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &method,
                     const std::optional<QByteArray> &body);

// Owns a reply: aborts it when it is still running (closing its connection)
// and deletes it later (it may still be emitting), unless it is gone already.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply *reply = nullptr)
        : m_reply(reply) {}
    ~ReplyGuard();
    ReplyGuard(ReplyGuard &&other) noexcept;
    ReplyGuard &operator=(ReplyGuard &&other) noexcept;
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;

    // The reply, or null once it is deleted.
    QNetworkReply *get() const { return m_reply.data(); }
    QNetworkReply *operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }

private:
    QPointer<QNetworkReply> m_reply;
};

// finished(): waits until `reply` has finished or is deleted. activity():
// waits until it has news (its head, bytes to read, its end, its deletion),
// at once when bytes are waiting or it has finished. Both end with
// CancelledError when `token` is cancelled first, and then abort the reply, so
// that nothing more travels for it.
QCoro::Task<void> finished(QNetworkReply *reply, CancellationToken token);
QCoro::Task<void> activity(QNetworkReply *reply, CancellationToken token);

// Aborts `reply` when the whole transfer outlives `seconds` (none when not
// positive) of the program's clock, and marks it timedOut(). The task ends
// when the reply finishes or is deleted: await it after the reply has ended,
// so that nothing of the watch outlives the caller.
QCoro::Task<void> watchTransfer(QNetworkReply *reply, double seconds);
bool timedOut(const QNetworkReply *reply);

// Qt's codes below 100 are failures of the connection itself, even when a
// status arrived (a body cut off mid-way).
bool isConnectionError(QNetworkReply::NetworkError error);
// The exchange failed below HTTP: a connection error, or any error without an
// HTTP status. Otherwise the status tells what the server answered.
bool isTransportFailure(const QNetworkReply *reply);
// The HTTP status; absent when no HTTP answer arrived.
std::optional<int> status(const QNetworkReply *reply);

} // namespace nubo::net
