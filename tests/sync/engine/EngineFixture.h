/*
 * Builds a SyncEngine whose clock, server, network and passes are in the test's hands, so a test
 * can state exactly when the engine works and when it rests. Tests queue outcomes in `script`,
 * start the engine and move the manual clock; fakePass() uses up the outcomes and counts the
 * passes, while the resting signal records each rest and its start. expectRest() joins the two
 * records: it steps to just before and just after the end of the last rest and compares the pass
 * count.
 */
#pragma once

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "sync/SyncEngine.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace nubo::test {

// An engine over a scripted server and a mirror in a temporary folder, under
// manual time. Its passes are the fixture's: each takes the next scripted
// outcome (an empty success when none is left).
class EngineFixture : public ::testing::Test {
protected:
    struct Outcome {
        std::vector<DetectedChange> changes;
        std::optional<DriveError> error;
        std::optional<Completion<void>> gate; // the pass waits until it is resolved
    };

    explicit EngineFixture(bool fakePasses = true) {
        server.start();
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        configuration.resourceTimeout = 0;
        api = std::make_shared<APIClient>(server.baseUrl(),
                                          std::make_shared<MemoryTokenStore>(QStringLiteral("tok-1")),
                                          QStringLiteral("NuboTests"), configuration);
        store = std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite")));
        network = std::make_shared<NetworkMonitor>(nullptr);
        engine = std::make_unique<SyncEngine>(api, store, network, dir.file(QStringLiteral("work")),
                                              QStringLiteral("Test"), nullptr, 1e6);
        if (fakePasses) engine->setPass([this](CancellationToken token) { return fakePass(this, token); });
        // A connection to a bare lambda is direct: it runs inside the emit, so restBegan is the
        // clock's reading at the moment the rest is announced.
        QObject::connect(engine.get(), &SyncEngine::resting, [this](double seconds) {
            rests.push_back(seconds);
            restBegan = time->monotonic();
        });
        statusLog = engine->statusStream();
    }
    // Stopping first ends a pass still waiting at its gate while the members it reaches through
    // the fixture exist.
    ~EngineFixture() override { blockOn(engine->stop()); }

    // Static, with the fixture as a parameter, so the coroutine frame holds its own copies and
    // does not depend on the lambda that called it.
    static QCoro::Task<PulledChanges> fakePass(EngineFixture *test, CancellationToken token) {
        ++test->passes;
        Outcome outcome;
        if (!test->script.empty()) {
            // Taken off the queue before the wait below, so a test can push further outcomes while
            // this pass is held.
            outcome = test->script.front();
            test->script.pop_front();
        }
        if (outcome.gate) {
            const Completion<void> gate = *outcome.gate;
            // Cancelling fails the gate, so the co_await throws `cancelled` and a held pass ends
            // without the test resolving it.
            CancelRegistration onCancel(token, [gate] { gate.fail(DriveError::cancelled()); });
            co_await gate;
        }
        if (outcome.error) throw *outcome.error;
        co_return PulledChanges{outcome.changes};
    }

    void advance(double seconds) {
        time->advance(seconds);
        settle();
    }

    // The loop rests `seconds`: no pass before they have run out, one right after.
    void expectRest(double seconds) {
        ASSERT_FALSE(rests.empty());
        EXPECT_DOUBLE_EQ(rests.back(), seconds);
        const int before = passes;
        // Measured from the recorded start, not from now, so the margins of 0.01 s do not add up
        // over a series. For a rest of 15 s begun at 0 the clock goes to 14.99, then to 15.01.
        const double end = restBegan + seconds;
        advance(end - 0.01 - time->monotonic());
        EXPECT_EQ(passes, before) << "a pass came before the rest of " << seconds << " s ran out";
        advance(end + 0.01 - time->monotonic());
        EXPECT_EQ(passes, before + 1) << "no pass after the rest of " << seconds << " s";
    }

    void startSettled() {
        engine->start();
        settle();
    }

    // Every status published since the last call.
    std::vector<SyncStatus> published() {
        settle();
        std::vector<SyncStatus> seen;
        while (auto status = statusLog.tryNext())
            seen.push_back(*status);
        return seen;
    }

    static DetectedChange change(const QString &id) { return {id, id, false, ChangeKind::created}; }

    // First member, hence destroyed last: the manual clock is in place before the engine is built
    // and outlasts it.
    ManualTime time;
    TempDir dir;
    testserver::ScriptedServer server;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<NetworkMonitor> network;
    std::unique_ptr<SyncEngine> engine;
    std::deque<Outcome> script;
    int passes = 0;
    std::vector<double> rests;
    double restBegan = 0; // on the clock's monotonic scale
    Stream<SyncStatus>::Subscription statusLog;
};

} // namespace nubo::test
