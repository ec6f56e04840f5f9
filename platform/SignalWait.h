#pragma once

#include "platform/Cancellation.h"
#include "platform/Completion.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nubo {

namespace detail {

// Qt marks signals that only the class may emit with a last argument of its
// private type QPrivateSignal; that tag is no value of the signal.
template <class T, class = void> inline constexpr bool isPrivateSignalTag = false;
template <class T>
inline constexpr bool isPrivateSignalTag<T, std::enable_if_t<std::is_class_v<class T::QPrivateSignal>>> =
    true;

template <class... Args> constexpr std::size_t signalValueCount() {
    constexpr std::size_t all = sizeof...(Args);
    if constexpr (all == 0)
        return 0;
    else
        return isPrivateSignalTag<std::decay_t<std::tuple_element_t<all - 1, std::tuple<Args...>>>> ? all - 1
                                                                                                    : all;
}

template <class Tuple, class Indexes> struct SignalValues;
template <class Tuple, std::size_t... I> struct SignalValues<Tuple, std::index_sequence<I...>> {
    using Values = std::tuple<std::decay_t<std::tuple_element_t<I, Tuple>>...>;
    using Result = std::optional<Values>;

    // Receives the signal's values (Qt drops the arguments it does not take).
    struct Receiver {
        Completion<Result> done;
        void operator()(std::tuple_element_t<I, Tuple>... args) const {
            done.resolve(Result(std::in_place, args...));
        }
    };
};

template <class... Args>
using SignalValuesOf =
    SignalValues<std::tuple<Args...>, std::make_index_sequence<signalValueCount<Args...>()>>;

} // namespace detail

// Awaits one emission of `signal` from `sender`, guarding the sender's
// lifetime: gives the signal's arguments (without the QPrivateSignal tag of
// signals that only their class emits), or std::nullopt when the sender is
// destroyed first (a plain await on a dead sender would never resume). Ends
// with CancelledError when `token` is cancelled. Connections are made before
// the caller suspends, so an emission right after the call is not missed.
template <class Sender, class... Args>
QCoro::Task<typename detail::SignalValuesOf<Args...>::Result>
awaitSignal(Sender *sender, void (Sender::*signal)(Args...),
            CancellationToken token = CancellationToken::none()) {
    using Values = detail::SignalValuesOf<Args...>;
    using Result = typename Values::Result;
    token.throwIfCancelled();
    Completion<Result> done;
    if (!sender) co_return Result();
    QObject context;
    QObject::connect(sender, signal, &context, typename Values::Receiver{done});
    QObject::connect(sender, &QObject::destroyed, &context, [done] { done.resolve(Result()); });
    CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
    co_return co_await done;
}

} // namespace nubo
