#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace nubo {

namespace detail {
template <class T>
QCoro::Task<void> driveToEnd(QCoro::Task<T> task,
                             std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> *out,
                             std::exception_ptr *error, bool *finished, QEventLoop *loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->emplace(true);
        } else {
            out->emplace(co_await task);
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *finished = true;
    loop->quit();
}
} // namespace detail

// Runs the calling thread's event loop until `task` ends, then gives its
// result or rethrows its exception. For tests and program entry points only.
template <class T> T blockOn(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    bool finished = false;
    detail::driveToEnd<T>(std::move(task), &out, &error, &finished, &loop);
    if (!finished) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

} // namespace nubo
