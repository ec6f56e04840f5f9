#pragma once

#include "platform/Completion.h"

#include <QCoroTask>
#include <QObject>
#include <QThread>

#include <functional>
#include <stdexcept>
#include <type_traits>

namespace nubo {

// The actor a hopped call was meant for was destroyed before the call ran.
class ActorGoneError : public std::runtime_error {
public:
    ActorGoneError()
        : std::runtime_error("actor gone") {}
};

namespace detail {

template <class T> struct TaskValue;
template <class T> struct TaskValue<QCoro::Task<T>> { using type = T; };

// Fails the completion if the hopped call is dropped without running
// (the actor was destroyed with the call still queued).
template <class R> struct HopGuard {
    Completion<R> done;
    ~HopGuard() { done.fail(ActorGoneError()); }
};

template <class R>
QCoro::Task<void> runHopped(std::function<QCoro::Task<R>()> fn, std::shared_ptr<HopGuard<R>> guard) {
    try {
        if constexpr (std::is_void_v<R>) {
            co_await fn();
            guard->done.resolve();
        } else {
            guard->done.resolve(co_await fn());
        }
    } catch (...) {
        guard->done.reject(std::current_exception());
    }
}

// Runs a plain function as an already finished task (no suspension, so the
// reference parameter cannot dangle).
template <class R, class F> QCoro::Task<R> readyTask(F &fn) {
    if constexpr (std::is_void_v<R>) {
        fn();
        co_return;
    } else {
        co_return fn();
    }
}

template <class R> QCoro::Task<R> hopTask(QObject *actor, std::function<QCoro::Task<R>()> fn) {
    // A thread that has ended runs nothing more: a call queued to it would wait forever.
    const QThread *thread = actor ? actor->thread() : nullptr;
    if (!thread || thread->isFinished()) throw ActorGoneError();
    auto guard = std::make_shared<HopGuard<R>>();
    Completion<R> done = guard->done;
    QMetaObject::invokeMethod(
        actor, [fn = std::move(fn), guard]() mutable { runHopped<R>(std::move(fn), std::move(guard)); },
        Qt::QueuedConnection);
    guard.reset();
    co_return co_await done;
}

} // namespace detail

// Runs `fn` on `actor`'s thread and resumes the caller on its own thread with
// the result, or the exception `fn` threw. `fn` may return a QCoro::Task<R>
// (a coroutine that then runs on the actor's thread) or a plain value. The
// call always goes through the actor's event queue, also from its own thread,
// so calls from one thread run in the order they were made.
template <class F> auto hop(QObject *actor, F fn) {
    using Result = std::invoke_result_t<F>;
    if constexpr (requires { typename detail::TaskValue<Result>::type; }) {
        using R = typename detail::TaskValue<Result>::type;
        return detail::hopTask<R>(actor, std::function<QCoro::Task<R>()>(std::move(fn)));
    } else {
        using R = Result;
        std::function<QCoro::Task<R>()> wrapped = [fn = std::move(fn)]() mutable -> QCoro::Task<R> {
            return detail::readyTask<R>(fn);
        };
        return detail::hopTask<R>(actor, std::move(wrapped));
    }
}

// The thread on which the sync library's actors live. It runs an event loop
// from construction to destruction.
class ActorThread {
public:
    explicit ActorThread(const QString &name);
    ~ActorThread();
    ActorThread(const ActorThread &) = delete;
    ActorThread &operator=(const ActorThread &) = delete;

    QThread *thread() const { return m_thread; }
    // Moves `object` (which must have no parent) onto this thread.
    void adopt(QObject *object) const;

private:
    QThread *m_thread;
};

} // namespace nubo
