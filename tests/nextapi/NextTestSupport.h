#pragma once

#include "nextapi/NextClient.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace nubo::test {

// The failure of a token source (a locked keychain, say).
class TokenStoreError : public std::runtime_error {
public:
    TokenStoreError()
        : std::runtime_error("token store locked") {}
};

// A transport over a fixed address whose token source counts its calls and
// gives `token`, or fails when `failing`.
struct TestTransport {
    std::optional<QString> token = QStringLiteral("tok-1");
    std::optional<QString> clientHeader = QStringLiteral("macos/2.1 (14.5)");
    bool failing = false;
    std::shared_ptr<std::atomic<int>> tokenCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<NextSession> session = BasicNextTransport::defaultSession();

    NextClient client(const QUrl &base) const;
};

// Runs `task` and gives the NextError it ends with (a test failure when it
// succeeds or fails otherwise).
template <class T> NextError failureOf(QCoro::Task<T> task) {
    try {
        blockOn(std::move(task));
    } catch (const NextError &error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail with a NextError";
    return NextError::invalidResponse(QStringLiteral("no failure"));
}

// The NextError in `error`: absent without one, an invalidResponse "not a
// NextError" for any other failure.
inline std::optional<NextError> nextErrorOf(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const NextError &e) {
        return e;
    } catch (...) {
        return NextError::invalidResponse(QStringLiteral("not a NextError"));
    }
}

// The first `count` values of `stream` and how it ended: `error` is null at
// the normal end.
template <class T> struct Drained {
    QList<T> values;
    bool ended = false;
    std::exception_ptr error;

    std::optional<NextError> nextError() const { return nextErrorOf(error); }
};

template <class T> QCoro::Task<Drained<T>> drainTask(NextStream<T> *stream, int limit) {
    Drained<T> drained;
    try {
        while (drained.values.size() < limit) {
            std::optional<T> value = co_await stream->next();
            if (!value) {
                drained.ended = true;
                break;
            }
            drained.values.append(*value);
        }
    } catch (...) {
        drained.ended = true;
        drained.error = std::current_exception();
    }
    co_return drained;
}

// Reads `stream` until it ends (or `limit` values came).
template <class T> Drained<T> drain(NextStream<T> &stream, int limit = 1000) {
    return blockOn(drainTask<T>(&stream, limit));
}

} // namespace nubo::test
