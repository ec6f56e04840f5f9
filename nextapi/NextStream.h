#pragma once

#include "platform/Cancellation.h"
#include "platform/Stream.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

namespace nubo {

// An event stream of the second family, read by one consumer. Its producer
// starts at once (the request goes out before anything reads); values wait
// in an unbounded buffer until read; the stream ends exactly once, normally
// or with a NextError. Dropping the handle, or cancel(), stops the producer,
// which closes its connection; the consumer then sees the normal end.
template <class T> class NextStream {
    struct Core {
        std::shared_ptr<Stream<T>> stream = std::make_shared<Stream<T>>();
        typename Stream<T>::Subscription reader = stream->subscribe();
        CancellationToken token;

        ~Core() { stop(); }
        void stop() {
            token.cancel();
            stream->finish();
        }
    };

public:
    // The producing side: yield into `stream`, end it once, and stop when
    // `token` is cancelled.
    struct Producer {
        std::shared_ptr<Stream<T>> stream;
        CancellationToken token;
    };

    // A stream and its producing side; the consumer's buffer exists before the
    // producer runs, so nothing yielded is missed.
    static std::pair<NextStream, Producer> make() {
        NextStream handle;
        Producer producer{handle.m_core->stream, handle.m_core->token};
        return {std::move(handle), std::move(producer)};
    }

    NextStream(NextStream &&) noexcept = default;
    NextStream &operator=(NextStream &&) noexcept = default;
    NextStream(const NextStream &) = delete;
    NextStream &operator=(const NextStream &) = delete;

    // The next value; std::nullopt at the normal end; throws the error that
    // ended the stream. Cancelling `token` stops the stream and throws
    // CancelledError.
    QCoro::Task<std::optional<T>> next(CancellationToken token = CancellationToken::none()) {
        return read(m_core, std::move(token));
    }
    // A value already buffered, without waiting.
    std::optional<T> tryNext() { return m_core ? m_core->reader.tryNext() : std::nullopt; }

    bool isEnded() const { return !m_core || m_core->stream->isEnded(); }
    void cancel() {
        if (m_core) m_core->stop();
    }

    // The kit's stream underneath, for further subscribers (they see values
    // from the moment they subscribe).
    Stream<T> &stream() { return *m_core->stream; }

private:
    NextStream()
        : m_core(std::make_shared<Core>()) {}

    static QCoro::Task<std::optional<T>> read(std::shared_ptr<Core> core, CancellationToken token) {
        token.throwIfCancelled();
        if (!core) co_return std::nullopt;
        std::optional<T> value;
        {
            CancelRegistration stopOnCancel(token, [core] { core->stop(); });
            value = co_await core->reader.next();
        }
        token.throwIfCancelled();
        co_return value;
    }

    std::shared_ptr<Core> m_core;
};

} // namespace nubo
