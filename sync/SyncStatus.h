#pragma once

#include "platform/Date.h"
#include "sync/EventListener.h"
#include "sync/Transfer.h"

#include <QString>

#include <optional>

namespace nubo {

// What the sync engine is doing.
struct SyncPhase {
    enum class Kind {
        idle,       // the last pass succeeded
        syncing,    // a pass is running
        offline,    // no network, or the last pass met a transient error
        paused,     // sync is paused
        needsLogin, // the server refused the session
        error,      // the last pass failed; `message` says why
    };

    Kind kind = Kind::idle;
    QString message; // error only

    static SyncPhase idle() { return {Kind::idle, {}}; }
    static SyncPhase syncing() { return {Kind::syncing, {}}; }
    static SyncPhase offline() { return {Kind::offline, {}}; }
    static SyncPhase paused() { return {Kind::paused, {}}; }
    static SyncPhase needsLogin() { return {Kind::needsLogin, {}}; }
    static SyncPhase error(QString message) { return {Kind::error, std::move(message)}; }

    bool operator==(const SyncPhase &) const = default;
};

// What the sync engine publishes.
struct SyncStatus {
    SyncPhase phase;
    std::optional<Date> lastSync; // when the mirror last applied a change page, in either process
    int pendingOperations = 0;    // journal operations still to be replayed
    int openConflicts = 0;
    TransferSummary transfers;
    std::optional<QString> lastError; // the last failed pass's description; cleared by a successful one
    EventListener::Channel events = EventListener::Channel::off;

    bool operator==(const SyncStatus &) const = default;
};

} // namespace nubo
