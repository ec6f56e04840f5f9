#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace nubo {

// The task's cancellation error: thrown by every await that a cancelled token
// ends early, and by CancellationToken::throwIfCancelled().
class CancelledError : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// A cancellation token shared by whoever may cancel and whoever must notice.
// Copies share one state; a default-constructed token can be cancelled. It is
// thread-safe: cancel() may come from any thread, callbacks run on the thread
// that cancels, outside the token's lock.
class CancellationToken {
public:
    using CallbackId = quint64;

    CancellationToken();

    // A token that is never cancelled (and costs nothing).
    static CancellationToken none();

    void cancel() const;
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled; at once (returning 0)
    // when it already is.
    CallbackId onCancel(std::function<void()> callback) const;
    // After this returns the callback does not run, and is not running on
    // another thread (when called from inside it, it may still be finishing).
    void removeCallback(CallbackId id) const;

    // A token cancelled together with this one, and also on its own.
    CancellationToken child() const;

    bool operator==(const CancellationToken &other) const { return m_state == other.m_state; }

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Runs a callback on cancellation for as long as it lives; once destroyed,
// the callback neither runs nor is running on another thread.
class CancelRegistration {
public:
    CancelRegistration(CancellationToken token, std::function<void()> callback);
    ~CancelRegistration();
    CancelRegistration(const CancelRegistration &) = delete;
    CancelRegistration &operator=(const CancelRegistration &) = delete;

private:
    CancellationToken m_token;
    CancellationToken::CallbackId m_id;
};

} // namespace nubo
