#pragma once

#include "sync/PowerState.h"

#include <QtGlobal>

#include <optional>

namespace nubo {

// What the transfer scheduler allows now, as the application shows it
// (TransferQueue::Policy). Its own header, so that holders of a snapshot need
// not include the queue.
struct TransferPolicy {
    int concurrency = 1;
    int measuredLimit = 3;
    std::optional<int> manual;
    double errorRate = 0;
    PowerState power;
    bool deferringBackground = false;
    bool paused = false;
    qint64 uploadLimit = 0;
    qint64 downloadLimit = 0;

    bool operator==(const TransferPolicy &) const = default;
};

} // namespace nubo
