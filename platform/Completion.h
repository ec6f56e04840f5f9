#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace nubo {

namespace detail {
// A QObject living in the calling thread, made on first use and deleted when
// the thread ends; resumptions for that thread are posted to it.
QObject *threadContext();
// Runs `fn` on the thread of `context` through its event queue; dropped when
// the context is gone.
void postTo(QObject *context, std::function<void()> fn);
} // namespace detail

// A one-shot result that one coroutine awaits and any thread completes.
// The awaiting coroutine always resumes on its own thread, through that
// thread's event queue (never inside the completing call), so completion
// from another thread or from inside a callback is safe. Copies share the
// state; only the first completion counts.
template <class T = void> class Completion {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
    };

public:
    Completion()
        : m_state(std::make_shared<State>()) {}

    template <class U = T>
    requires(!std::is_void_v<U>) bool resolve(U value) const {
        return finish([&](State &s) { s.value.emplace(std::move(value)); });
    }
    bool resolve() const requires std::is_void_v<T> {
        return finish([](State &s) { s.value.emplace(); });
    }
    bool reject(std::exception_ptr error) const {
        return finish([&](State &s) { s.error = std::move(error); });
    }
    template <class E> bool fail(E error) const { return reject(std::make_exception_ptr(std::move(error))); }

    bool isDone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state)) {}
        bool await_ready() const {
            std::lock_guard lock(m_state->mutex);
            return m_state->done;
        }
        bool await_suspend(std::coroutine_handle<> handle) {
            QObject *context = detail::threadContext();
            std::lock_guard lock(m_state->mutex);
            if (m_state->done) return false;
            m_state->waiter = handle;
            m_state->context = context;
            return true;
        }
        T await_resume() {
            std::lock_guard lock(m_state->mutex);
            if (m_state->error) std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>) return std::move(*m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    template <class Fill> bool finish(Fill fill) const {
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->done) return false;
            fill(*m_state);
            m_state->done = true;
            waiter = std::exchange(m_state->waiter, {});
            context = m_state->context;
        }
        if (waiter) detail::postTo(context.data(), [waiter] { waiter.resume(); });
        return true;
    }

    std::shared_ptr<State> m_state;
};

} // namespace nubo
