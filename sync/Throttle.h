#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QtGlobal>

#include <mutex>

namespace nubo {

// A token-bucket bandwidth limit in bytes per second, shared by every transfer
// of its owner. The bucket holds at most one second's worth of bytes; a
// consumer that takes more than it holds goes into debt and waits on the
// shared clock for its share, without holding the bucket, so concurrent
// consumers are paced together. Thread-safe; nothing blocks the caller's
// thread (waits are coroutine sleeps on the caller's event loop).
class Throttle {
public:
    // `bytesPerSecond` as given (0 or less: unlimited), with a full bucket.
    explicit Throttle(qint64 bytesPerSecond);

    // The new limit (negative: 0, unlimited); the allowance is cut down to it.
    // A debt is kept. Waits already running keep their length.
    void setLimit(qint64 bytesPerSecond);
    qint64 bytesPerSecond() const;

    // How many bytes to handle next when `wanted` would be liked: `wanted`
    // when unlimited, else min(wanted, limit) but never below 16 KiB.
    qint64 preferredBlock(qint64 wanted) const;

    // Takes `bytes` from the bucket and returns when the caller may go on;
    // fails with CancelledError when `token` is cancelled during the wait
    // (the bytes stay taken).
    QCoro::Task<void> consume(qint64 bytes, CancellationToken token = CancellationToken::none());

    // The tokens in the bucket (negative while in debt), as of the last refill.
    double allowance() const;

    static constexpr qint64 minimumBlock = 16384;

private:
    mutable std::mutex m_lock;
    qint64 m_limit;
    double m_allowance;
    double m_last; // monotonic instant of the last refill
};

} // namespace nubo
