#pragma once

#include "core/api/APIClient.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace nubo::test {

using testserver::RecordedRequest;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

inline const QString testUserAgent = QStringLiteral("Nubo-macOS/1.2 (macOS 12.0)");
inline const QString testClientHeader = QStringLiteral("macos/1.2 (12.0)");

// The headers of a recorded request that the client sets itself, "Name: value",
// in wire order (Qt adds Host, Content-Length, Connection, Accept-Encoding and
// Accept-Language on its own).
QByteArrayList clientHeaders(const RecordedRequest &request);

// A client against a scripted server, with a token in memory.
class ScriptedClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The single request the server recorded.
    RecordedRequest onlyRequest() const;
    void reply(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body,
               int times = 1) {
        server.enqueue(method, path, ScriptedReply::json(status, body), times);
    }
    // A client with other settings, sharing the token store.
    std::unique_ptr<APIClient>
    makeClient(std::optional<SessionConfiguration> configuration = std::nullopt) const;

    ScriptedServer server;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("tok-1"));
    std::unique_ptr<APIClient> client;
};

// The DriveError held by `error`; a test failure when it holds another error or none.
inline DriveError driveErrorIn(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DriveError &driveError) {
        return driveError;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "ended with another error: " << other.what();
        return DriveError::local(QString());
    }
    ADD_FAILURE() << "ended without an error";
    return DriveError::local(QString());
}

// The DriveError a task ends with; a test failure when it ends otherwise.
template <class T> DriveError failureOf(QCoro::Task<T> task) {
    std::exception_ptr error;
    try {
        blockOn(std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    return driveErrorIn(error);
}

// A task run to its end in the background while the test steers the clock.
template <class T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <class T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// The DriveError a captured task ended with; a test failure when it did not.
template <class T> DriveError driveErrorOf(const Outcome<T> &outcome) {
    return driveErrorIn(outcome.error);
}

// Runs `task` under manual time, moving the clock to each pause's end as soon
// as the task waits; returns the pauses in the order they were taken.
template <class T>
std::vector<double> runThroughPauses(ManualTime &time, QCoro::Task<T> task,
                                     std::shared_ptr<Outcome<T>> outcome) {
    std::vector<double> pauses;
    auto running = capture(std::move(task), outcome);
    while (!outcome->done) {
        if (!waitUntil([&] { return outcome->done || time->sleeperCount() > 0; }, 10000)) {
            ADD_FAILURE() << "the task neither ended nor paused";
            break;
        }
        if (outcome->done) break;
        const double before = time->monotonic();
        time->advanceToNext();
        // Rounded to microseconds: the clock adds up in binary fractions.
        pauses.push_back(std::round((time->monotonic() - before) * 1e6) / 1e6);
    }
    return pauses;
}

} // namespace nubo::test
