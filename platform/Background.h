#pragma once

#include "platform/Completion.h"

#include <QCoroTask>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <type_traits>

namespace nubo {

// Starts blocking work (file copies, hashing, a device that waits for a
// touch) on a thread of `pool`; the completion gives its result, or the
// exception it threw. The work must own everything it touches: the caller
// may be gone by the time it runs.
template <class T>
Completion<T> startInBackground(std::function<T()> work, QThreadPool *pool = QThreadPool::globalInstance()) {
    Completion<T> done;
    pool->start([work = std::move(work), done] {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                done.resolve();
            } else {
                done.resolve(work());
            }
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    return done;
}

// The same, resuming the caller on its own thread once the work is done.
template <class T>
QCoro::Task<T> inBackground(std::function<T()> work, QThreadPool *pool = QThreadPool::globalInstance()) {
    co_return co_await startInBackground<T>(std::move(work), pool);
}

} // namespace nubo
