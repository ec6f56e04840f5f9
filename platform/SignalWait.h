#pragma once

#include "platform/Cancellation.h"
#include "platform/Completion.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace nubo {

// Awaits one emission of `signal` from `sender`, guarding the sender's
// lifetime: gives the signal's arguments, or std::nullopt when the sender is
// destroyed first (a plain await on a dead sender would never resume). Ends
// with CancelledError when `token` is cancelled. Connections are made before
// the caller suspends, so an emission right after the call is not missed.
template <class Sender, class... Args>
QCoro::Task<std::optional<std::tuple<std::decay_t<Args>...>>>
awaitSignal(Sender *sender, void (Sender::*signal)(Args...),
            CancellationToken token = CancellationToken::none()) {
    using Result = std::optional<std::tuple<std::decay_t<Args>...>>;
    token.throwIfCancelled();
    Completion<Result> done;
    if (!sender) co_return Result();
    QObject context;
    QObject::connect(sender, signal, &context,
                     [done](Args... args) { done.resolve(Result(std::in_place, std::move(args)...)); });
    QObject::connect(sender, &QObject::destroyed, &context, [done] { done.resolve(Result()); });
    CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
    co_return co_await done;
}

} // namespace nubo
