#pragma once

#include "platform/Completion.h"

#include <QCoroTask>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <type_traits>

namespace nubo {

// Runs blocking work (file copies, hashing, a device that waits for a touch)
// on a thread of `pool` and resumes the caller on its own thread with the
// result, or with the exception the work threw. The work must own everything
// it touches: the caller may be gone by the time it runs.
template <class T>
QCoro::Task<T> inBackground(std::function<T()> work, QThreadPool *pool = QThreadPool::globalInstance()) {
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
    co_return co_await done;
}

} // namespace nubo
