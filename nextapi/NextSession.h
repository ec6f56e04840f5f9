#pragma once

#include "nextapi/NextError.h"
#include "nextapi/NextRequest.h"
#include "platform/Cancellation.h"
#include "platform/Network.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace nubo {

// The HTTP session of the second family: nothing written to disk, no cookies
// kept or sent, no cache, same-origin redirects only, and a limit on the whole
// of every transfer. Qt's network manager belongs to one thread, so the
// session keeps one per thread that uses it, made on first use and deleted
// when that thread ends (or with the session).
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

    // Sends `request` on the calling thread's manager and gives what
    // `work(reply, args...)` gives for its reply. The whole transfer is limited
    // to `resourceTimeoutMs` of the program's clock: past it the reply is
    // aborted, and reply::transportFailure() tells that it took too long. When
    // `work` ends, the reply is aborted if it still runs and then deleted, and
    // the limit's watch is over before this returns or throws: nothing of the
    // transfer outlives the call.
    template <class Result, class... Params>
    QCoro::Task<Result> exchange(NextRequest request, QCoro::Task<Result> (*work)(QNetworkReply *, Params...),
                                 std::type_identity_t<Params>... args) const;

private:
    QNetworkReply *start(const NextRequest &request) const;
    // The watch of the whole-transfer limit on `reply`; it ends with the reply.
    QCoro::Task<void> limit(QNetworkReply *reply) const;
    // Aborts `reply` when it still runs and waits until `limit` has ended.
    static QCoro::Task<void> close(QNetworkReply *reply, QCoro::Task<void> limit);

    Configuration m_configuration;
    net::ManagerPool m_managers;
};

// Owns a reply: aborts it (closing its connection when unfinished) and
// deletes it later on its thread.
using ReplyPtr = net::ReplyGuard;

template <class Result, class... Params>
QCoro::Task<Result> NextSession::exchange(NextRequest request,
                                          QCoro::Task<Result> (*work)(QNetworkReply *, Params...),
                                          std::type_identity_t<Params>... args) const {
    ReplyPtr reply(start(request));
    QCoro::Task<void> watch = limit(reply.get());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        try {
            co_await work(reply.get(), std::move(args)...);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await close(reply.get(), std::move(watch));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(co_await work(reply.get(), std::move(args)...));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await close(reply.get(), std::move(watch));
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }
}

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
