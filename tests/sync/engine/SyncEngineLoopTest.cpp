/*
 * Checks when the engine's loop runs a pass and how long it rests in between, with scripted passes
 * under manual time. Rests grow from a base of 10 s: an empty pass multiplies it by 1.5 and a
 * failed one by 2, both up to 120 s, while work or a poke sets it back. Being paused, offline or
 * without a valid login brings a fixed rest instead. Each expectRest() also lets the next pass
 * run, so a series of calls walks through the script. The last test runs the engine on a thread of
 * its own.
 */
#include "tests/sync/engine/EngineFixture.h"

#include "platform/Actor.h"
#include "sync/TransferQueue.h"

#include <QThread>

namespace nubo::test {
namespace {

using Kind = SyncPhase::Kind;

class SyncEngineLoop : public EngineFixture {};

TEST_F(SyncEngineLoop, EmptyPassesLengthenTheRestByHalfUpTo120Seconds) {
    startSettled();
    // The first pass runs at once; the network's first report pokes once more.
    EXPECT_EQ(passes, 2);
    // The poke sets the base back to 10 between the two passes, so both give 10 × 1.5 = 15 instead
    // of 15 and 22.5.
    EXPECT_EQ(rests, (std::vector<double>{15, 15}));
    // Each rest is 1.5 times the one before it, until 113.90625 × 1.5 = 170.859375 is cut to 120.
    for (double rest : {15.0, 22.5, 33.75, 50.625, 75.9375, 113.90625, 120.0, 120.0})
        expectRest(rest);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::idle());
}

TEST_F(SyncEngineLoop, WorkBringsTheRestBackTo10Seconds) {
    startSettled();
    expectRest(15);
    expectRest(22.5);
    // The pass that takes this outcome runs at the end of the 33.75 s already announced, so the
    // shorter rest shows one call later.
    script.push_back({{change(QStringLiteral("f1"))}, {}, {}});
    expectRest(33.75); // this pass found a change
    expectRest(10);
    expectRest(15);

    // Pending operations at the start of a pass count as work too.
    engine->journal().createFolder(QStringLiteral("root"), QStringLiteral("Nouveau"));
    // The new operation does not cut the current rest short. The scripted passes do not carry it
    // out, so it stays pending and the following passes give 10 s again.
    expectRest(22.5);
    expectRest(10);
    expectRest(10);
}

TEST_F(SyncEngineLoop, FailedPassesDoubleTheRestWithin15And120Seconds) {
    const DriveError offline = DriveError::offline(QStringLiteral("refused"));
    // Two of the six are used up at start, the other four at the ends of the rests listed below.
    for (int i = 0; i < 6; ++i)
        script.push_back({{}, offline, {}});
    startSettled();
    // Two failed passes at start (the network's report pokes in between): 10 doubled each time.
    EXPECT_EQ(rests, (std::vector<double>{20, 20}));
    const SyncStatus status = engine->currentStatus();
    EXPECT_EQ(status.phase, SyncPhase::offline());
    EXPECT_EQ(status.lastError, offline.errorDescription());
    // 20 doubles to 40 and 80; the next step, 160, is cut to 120.
    for (double rest : {20.0, 40.0, 80.0, 120.0})
        expectRest(rest);

    // A successful pass ends the errors.
    expectRest(120);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::idle());
    EXPECT_EQ(engine->currentStatus().lastError, std::nullopt);
    // Success clears the error but does not reset the rest: 120 × 1.5 is cut to 120 again.
    EXPECT_DOUBLE_EQ(rests.back(), 120);
}

struct FailureCase {
    const char *name;
    DriveError error;
    Kind phase;
    double rest;
};

TEST_F(SyncEngineLoop, FailuresAreClassified) {
    const DriveError notFound = DriveError::server(404, QStringLiteral("not_found"), QStringLiteral("gone"));
    // The order matters, because the rests build on each other: 20, 40, 80, then 160 cut to 120.
    // `rate_limited` counts as offline by its code, since its status is 400. The refused login
    // rests a fixed hour that leaves the doubling alone: the case after it gets 120, neither 20
    // nor 3600.
    const FailureCase cases[] = {
        {"offline", DriveError::offline(QStringLiteral("x")), Kind::offline, 20},
        {"503", DriveError::server(503, QStringLiteral("unavailable"), QStringLiteral("later")),
         Kind::offline, 40},
        {"429", DriveError::server(429, QStringLiteral("slow_down"), QStringLiteral("later")), Kind::offline,
         80},
        {"rate_limited", DriveError::server(400, QStringLiteral("rate_limited"), QStringLiteral("later")),
         Kind::offline, 120},
        {"not_found", notFound, Kind::error, 120},
        {"invalid", DriveError::invalidResponse(QStringLiteral("json")), Kind::error, 120},
        {"refused", DriveError::unauthenticated(), Kind::needsLogin, 3600},
        {"later offline", DriveError::offline(QStringLiteral("x")), Kind::offline, 120},
    };
    script.push_back({}); // the network's poke adds a pass at start
    for (const FailureCase &c : cases)
        script.push_back({{}, c.error, {}});
    startSettled();
    // The status checked is that of the pass that has just run; expectRest() then waits out its
    // rest and thereby runs the next case. After the last case the script is empty and the pass
    // succeeds.
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncStatus status = engine->currentStatus();
        EXPECT_EQ(status.phase.kind, c.phase);
        EXPECT_EQ(status.lastError, c.error.errorDescription());
        if (c.phase == Kind::error) {
            EXPECT_EQ(status.phase.message, c.error.errorDescription());
        }
        expectRest(c.rest);
    }
    // The text comes from the kind of error: the server's own message, "gone", does not appear in
    // it.
    EXPECT_EQ(DriveError(notFound).errorDescription(),
              QStringLiteral("Élément introuvable (supprimé ou déplacé)."));
}

TEST_F(SyncEngineLoop, ACancelledPassEndsTheLoopAndKeepsTheStatus) {
    script.push_back({});
    script.push_back({{}, DriveError::cancelled(), {}});
    startSettled();
    EXPECT_EQ(passes, 2);
    // `syncing` dates from the beginning of the pass, and the cancelled pass puts nothing in its
    // place. The two hours on either side of the poke show that the loop has ended and is not
    // merely resting.
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::syncing());
    const std::size_t restsBefore = rests.size();
    advance(7200);
    engine->poke();
    advance(7200);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(rests.size(), restsBefore);
}

TEST_F(SyncEngineLoop, PokeEndsARestAndAPokeDuringAPassSkipsTheNextRest) {
    startSettled();
    advance(5);
    engine->poke();
    settle();
    EXPECT_EQ(passes, 3);
    EXPECT_DOUBLE_EQ(rests.back(), 15); // 10 after the poke, × 1.5 after the empty pass

    Completion<void> gate;
    script.push_back({{}, {}, gate});
    // The rest of 15 s runs out and pass 4 stops at the gate, so the two pokes below land in the
    // middle of it.
    advance(15);
    EXPECT_EQ(passes, 4);
    engine->poke();
    engine->poke(); // several pokes during one pass give one extra pass
    gate.resolve();
    settle();
    EXPECT_EQ(passes, 5);
    // The pokes set the base to 10 while pass 4 is held. That pass makes it 15, the rest is
    // skipped, and pass 5 makes it 22.5.
    EXPECT_DOUBLE_EQ(rests.back(), 22.5);

    // wake() without a waiting rest changes nothing.
    Completion<void> second;
    script.push_back({{}, {}, second});
    advance(22.5);
    EXPECT_EQ(passes, 6);
    // Unlike poke(), it leaves no request behind and does not touch the base, so the next rest is
    // 22.5 × 1.5 = 33.75.
    engine->wake();
    second.resolve();
    settle();
    EXPECT_EQ(passes, 6);
    expectRest(33.75);
}

TEST_F(SyncEngineLoop, PausedRestsAnHourAtATimeUntilResumed) {
    // Paused before the start, so neither the loop's first turn nor the network's first report
    // leads to a pass.
    engine->pause();
    startSettled();
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(engine->listener(), nullptr);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::paused());
    EXPECT_TRUE(engine->transfers().isPaused());
    advance(3600);
    advance(3600);
    EXPECT_EQ(passes, 0);
    // One rest at the start and one after each hour make three. It is a lower bound, since a rest
    // that is woken early is followed by another.
    EXPECT_GE(rests.size(), 3u);
    for (double rest : rests)
        EXPECT_DOUBLE_EQ(rest, 3600);

    engine->resume();
    settle();
    EXPECT_EQ(passes, 1);
    EXPECT_NE(engine->listener(), nullptr);
    EXPECT_FALSE(engine->transfers().isPaused());
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::idle());
}

TEST_F(SyncEngineLoop, PauseLetsTheRestInProgressRunOut) {
    startSettled();
    ASSERT_EQ(passes, 2);
    const std::size_t restsBefore = rests.size();
    // The status shows the pause at once, while the loop notices it at its next turn.
    engine->pause();
    settle();
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::paused());
    EXPECT_EQ(rests.size(), restsBefore); // the loop was not woken
    advance(14.9);
    EXPECT_EQ(rests.size(), restsBefore);
    advance(0.1); // the rest of 15 s runs out; the next turn finds the pause
    EXPECT_EQ(passes, 2);
    ASSERT_EQ(rests.size(), restsBefore + 1);
    EXPECT_DOUBLE_EQ(rests.back(), 3600);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::paused());
}

// Notes that the transfer was started, then sleeps on the token, so that cancelling can end it.
QCoro::Task<TransferQueue::RunOutcome> heldRun(std::vector<QString> *started, Transfer transfer,
                                               TransferQueue::Progress, CancellationToken token) {
    started->push_back(transfer.id);
    co_await sleep(1e9, token); // until the test ends
    co_return TransferQueue::RunOutcome{};
}

TEST_F(SyncEngineLoop, OfflineRestsFiveMinutesAndTheNetworkComingBackKicksTheQueueAndRunsAPass) {
    std::vector<QString> started;
    engine->transfers().setRunner(
        [&started](Transfer transfer, TransferQueue::Progress progress, CancellationToken token) {
            return heldRun(&started, std::move(transfer), std::move(progress), std::move(token));
        });
    // Set before the start, so the loop's first turn already finds no network.
    network->update({false, false, false});
    startSettled();
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::offline());
    EXPECT_DOUBLE_EQ(rests.back(), 300);
    DriveItem file;
    file.id = QStringLiteral("f1");
    file.name = QStringLiteral("a.txt");
    file.parentID = QStringLiteral("root");
    engine->transfers().enqueueDownload(file, std::nullopt, dir.file(QStringLiteral("a.txt")), 0,
                                        QStringLiteral("app"));
    advance(300);
    EXPECT_EQ(passes, 0);
    // One rest from the start and one after the 300 s: the queued download did not cut the first
    // one short.
    EXPECT_EQ(rests.size(), 2u);
    EXPECT_TRUE(started.empty());

    // Back online: the transfer starts and a pass runs without waiting for a tick or the rest.
    network->update(NetworkStatus::unknown());
    settle();
    // A network of unknown state counts as online here.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::idle());
}

TEST_F(SyncEngineLoop, StartTwiceRunsOneLoopAndStopThenStartRunsANewOne) {
    engine->start();
    engine->start();
    settle();
    // These are the passes of a single loop, its first and the one poked by the network's first
    // report; a second loop would add its own.
    EXPECT_EQ(passes, 2);
    advance(15);
    EXPECT_EQ(passes, 3);

    blockOn(engine->stop());
    EXPECT_FALSE(engine->isStarted());
    EXPECT_EQ(engine->listener(), nullptr);
    advance(3600);
    EXPECT_EQ(passes, 3);

    startSettled();
    // The new loop makes two passes at start just as the first did: 3 + 2 = 5.
    EXPECT_EQ(passes, 5);
}

TEST_F(SyncEngineLoop, StopEndsAPassInProgress) {
    // This gate is never resolved. stop() can still finish, because cancelling the pass's token
    // fails the gate inside fakePass(). The status stays at `syncing`, as after any cancelled
    // pass.
    Completion<void> gate;
    script.push_back({{}, {}, gate});
    startSettled();
    EXPECT_EQ(passes, 1);
    blockOn(engine->stop());
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::syncing());
    EXPECT_EQ(time->sleeperCount(), 0);
}

QCoro::Task<PulledChanges> passOnThread(QThread **seen, CancellationToken) {
    *seen = QThread::currentThread();
    co_return PulledChanges{};
}

TEST_F(SyncEngineLoop, RunsOnTheSyncThreadAndReportsToTheCallersThread) {
    // Takes the place of the manual clock, which would move only when the test advanced it.
    // Declared before the sync thread, so it is still installed while that thread winds down.
    ScopedClock fast(std::make_shared<ScaledClock>(1000));
    QThread *passThread = nullptr;
    // Set while the engine still belongs to the test's thread; after adopt() calls go through
    // hop().
    engine->setPass([&passThread](CancellationToken token) { return passOnThread(&passThread, token); });
    ActorThread syncThread(QStringLiteral("sync"));
    syncThread.adopt(engine.get());
    // Created here, so it belongs to the test's thread and not to the engine's.
    QObject receiver;
    std::vector<SyncStatus> heard;
    engine->subscribeStatus(&receiver, [&heard](const SyncStatus &status) { heard.push_back(status); });

    SyncEngine *e = engine.get();
    blockOn(hop(e, [e] { e->start(); }));
    EXPECT_TRUE(waitUntil(
        [&] { return passThread != nullptr && !heard.empty() && heard.back().phase == SyncPhase::idle(); }));
    EXPECT_EQ(passThread, syncThread.thread());
    EXPECT_EQ(e->transfers().thread(), syncThread.thread());
    EXPECT_TRUE(blockOn(
        hop(e, [e] { return e->isStarted() && e->listener() && e->listener()->thread() == e->thread(); })));

    // The order matters. Stopping first leaves no loop running when the engine changes threads.
    // The move is then made from the sync thread, since Qt lets an object be moved away only by
    // the thread it lives in. It must be back before `syncThread` goes out of scope, and the
    // fixture's destructor calls stop() from the test's thread.
    blockOn(hop(e, [e] { return e->stop(); }));
    QThread *main = QThread::currentThread();
    blockOn(hop(e, [e, main] { e->moveToThread(main); }));
}

} // namespace
} // namespace nubo::test
