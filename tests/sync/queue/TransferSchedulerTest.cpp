// The scheduler: concurrency rules, the advisor, pump with its limits and
// pre-emption, the tick, progress and speed, outcomes and back-off.
#include "QueueFixture.h"

#include "core/model/NetworkMonitor.h"
#include "sync/OperationJournal.h"
#include "testserver/ScriptedServer.h"

namespace nubo::test {
namespace {

using State = TransferState;
using Kind = TransferEvent::Kind;

PowerState battery(std::optional<double> level, bool lowPower = false) {
    return PowerState{true, lowPower, level};
}

// A network source that reports only what the test sets on the monitor.
class SilentSource : public NetworkSource {
public:
    // Drops the callback without calling it, so the status changes only when a test calls update
    // on the monitor.
    void start(std::function<void(NetworkStatus)>) override {}
};

TEST(ConcurrencyAdvisorTest, AllowedConcurrencyTable) {
    const NetworkStatus plain;
    const NetworkStatus expensive{true, true, false};
    const NetworkStatus constrained{true, false, true};
    const PowerState mains;
    struct Case {
        const char *label;
        std::optional<int> manual;
        int limit;
        NetworkStatus network;
        PowerState power;
        int allowed;
    };
    // A manual value is held between 1 and 12 and overrides the network and power caps. In
    // automatic mode the caps can only lower the limit: an expensive network or 15 % charge takes
    // 3 to 2, and a limit of 1 stays 1. A constrained network, low power mode or 10 % charge gives
    // 1. An unknown level cuts nothing.
    const Case cases[] = {
        {"manual 0", 0, 3, plain, mains, 1},
        {"manual 20", 20, 3, plain, mains, 12},
        {"manual 4 on a constrained network", 4, 3, constrained, battery(0.05, true), 4},
        {"automatic", std::nullopt, 3, plain, mains, 3},
        {"expensive network", std::nullopt, 3, expensive, mains, 2},
        {"expensive network at limit 1", std::nullopt, 1, expensive, mains, 1},
        {"constrained network", std::nullopt, 5, constrained, mains, 1},
        {"low power mode", std::nullopt, 5, plain, PowerState{false, true, std::nullopt}, 1},
        {"battery at 15 %", std::nullopt, 3, plain, battery(0.15), 2},
        {"battery at 20 %", std::nullopt, 1, plain, battery(0.20), 1},
        {"battery at 10 %", std::nullopt, 3, plain, battery(0.10), 1},
        {"battery at 50 %", std::nullopt, 6, plain, battery(0.5), 6},
        {"battery of unknown level", std::nullopt, 3, plain, battery(std::nullopt), 3},
    };
    for (const Case &c : cases) {
        ConcurrencyAdvisor advisor(c.manual);
        advisor.limit = c.limit;
        EXPECT_EQ(advisor.allowed(c.network, c.power), c.allowed) << c.label;
    }
}

TEST(ConcurrencyAdvisorTest, ClimbsAndFallsWithThroughput) {
    ConcurrencyAdvisor advisor;
    struct Step {
        double throughput;
        int limit;
        double best;
    };
    // The steps build on each other, so their order matters. With a best of 1'000'000 the limit
    // moves above 1'120'000 or below 850'000. 1'200'000 would pass, but it is the first sample
    // after a change. 1'100'000 lies inside the band. At 800'000 the limit falls and best is
    // lowered to that value.
    const Step steps[] = {
        {1'000'000, 3, 0},         // first saturated sample only counts
        {1'000'000, 4, 1'000'000}, // more than 12 % above 0: one slot more
        {1'200'000, 4, 1'000'000}, // first sample after a change only waits
        {1'100'000, 4, 1'000'000}, // within the band: nothing
        {800'000, 3, 800'000},     // below 85 % after a step up: one slot less
    };
    for (const Step &s : steps) {
        advisor.observe(s.throughput, true);
        EXPECT_EQ(advisor.limit, s.limit) << s.throughput;
        EXPECT_EQ(advisor.best, s.best) << s.throughput;
    }
    advisor.observe(10'000'000, false); // unsaturated samples are ignored
    EXPECT_EQ(advisor.limit, 3);

    ConcurrencyAdvisor top;
    top.limit = 6;
    // Skips the waiting sample, so the one observed below already decides.
    top.sinceChange = 1;
    top.observe(5'000'000, true);
    EXPECT_EQ(top.limit, 6); // only `best` moves at the top
    EXPECT_EQ(top.best, 5'000'000);

    // Two such samples raise the automatic limit from 3 to 4 above. With a manual value they leave
    // it at its initial 3.
    ConcurrencyAdvisor manual(4);
    manual.observe(1'000'000, true);
    manual.observe(1'000'000, true);
    EXPECT_EQ(manual.limit, 3);
}

TEST(ConcurrencyAdvisorTest, BacksOffAfterARunOfFailures) {
    struct Case {
        const char *label;
        std::vector<bool> outcomes; // the last one is the failure being recorded
        int limit;
        size_t kept;
    };
    // The window holds ten outcomes. Three failures in ten, 0.3, are tolerated. In the second case
    // the eleventh outcome pushes out the oldest success, which makes four in ten, 0.4, and backs
    // off. Three failures suffice when nothing else was recorded, but one or two do not, or the
    // third case would not end at 2 with an empty window.
    const Case cases[] = {
        {"three in ten", {true, true, true, true, true, false, true, false, true, false}, 3, 10},
        {"four in ten", {true, true, true, true, true, false, true, false, true, false, false}, 2, 0},
        {"three alone", {false, false, false}, 2, 0},
        {"successes only", {true, true, true, true}, 3, 4},
    };
    for (const Case &c : cases) {
        ConcurrencyAdvisor advisor;
        for (bool ok : c.outcomes)
            advisor.record(ok);
        EXPECT_EQ(advisor.limit, c.limit) << c.label;
        // A back-off empties the window, so that the same failures do not lower the limit again
        // together with the next one.
        EXPECT_EQ(advisor.outcomes.size(), c.kept) << c.label;
    }

    // After a back-off the hill climb waits for the fifth saturated sample.
    ConcurrencyAdvisor advisor;
    for (int i = 0; i < 3; ++i)
        advisor.record(false);
    ASSERT_EQ(advisor.limit, 2);
    for (int i = 0; i < 4; ++i)
        advisor.observe(1'000'000, true);
    EXPECT_EQ(advisor.limit, 2);
    advisor.observe(1'000'000, true);
    EXPECT_EQ(advisor.limit, 3);

    // One is the lowest limit. Afterwards twelve successes go through a window of ten, so no
    // earlier failure can remain and the rate is 0.
    ConcurrencyAdvisor floor;
    floor.limit = 1;
    for (int i = 0; i < 3; ++i)
        floor.record(false);
    EXPECT_EQ(floor.limit, 1);
    for (int i = 0; i < 12; ++i)
        floor.record(true);
    EXPECT_EQ(floor.outcomes.size(), 10u);
    EXPECT_EQ(floor.errorRate(), 0);
}

class TransferSchedulerTest : public QueueFixture {
protected:
    // The transfers that have a running task, by id.
    QStringList running() const {
        // Read from the listed states, since runs->started also keeps runs that have ended. The
        // ids are sorted because list() puts the newest first, while the tests care only about
        // which transfers run.
        QStringList ids;
        for (const Transfer &t : queue->list(100))
            if (t.state == State::running) ids << t.id;
        ids.sort();
        return ids;
    }
};

TEST_F(TransferSchedulerTest, PowerAwarenessCanBeTurnedOff) {
    auto power = std::make_shared<FixedPowerSource>(battery(0.05));
    // Replaces the fixture's queue by one that reads this power source. At 5 % charge the limit is
    // 1 and background transfers wait. Without power awareness the policy reports unconstrained
    // power, so both restrictions go at once.
    makeQueue(nullptr, power);
    EXPECT_EQ(queue->concurrencyLimit(), 1);
    EXPECT_TRUE(queue->policy().deferringBackground);
    queue->setPowerAware(false);
    EXPECT_EQ(queue->concurrencyLimit(), 3);
    EXPECT_FALSE(queue->policy().deferringBackground);
    EXPECT_EQ(queue->policy().power, PowerState::unconstrained());
}

TEST_F(TransferSchedulerTest, LowPowerModeHoldsBackBackgroundTransfers) {
    auto power = std::make_shared<FixedPowerSource>(PowerState{false, true, std::nullopt});
    makeQueue(nullptr, power);
    row("bg", State::queued, 0);
    row("user", State::queued, 10);
    queue->start();
    EXPECT_EQ(running(), QStringList({"user"}));
    TransferQueue::Policy policy = queue->policy();
    EXPECT_TRUE(policy.deferringBackground);
    EXPECT_EQ(policy.concurrency, 1);
    // The advisor's own limit stays at 3: low power mode caps what is allowed, not what was
    // measured, so nothing has to be learnt again when the cap goes.
    EXPECT_EQ(policy.measuredLimit, 3);
    // Frees the single slot. bg, with priority 0, still does not start, which shows that the
    // deferral holds it back and not the limit of 1.
    runs->succeed("user");
    EXPECT_EQ(running(), QStringList()); // still held back
    power->setState(PowerState::unconstrained());
    queue->kick();
    EXPECT_EQ(running(), QStringList({"bg"}));
}

TEST_F(TransferSchedulerTest, StartsByPriorityThenQueueOrderWithinTheLimit) {
    row("a", State::queued, 0);
    row("b", State::queued, 10);
    row("c", State::queued, 0);
    row("d", State::queued, 10);
    row("e", State::queued, 0);
    queue->start();
    EXPECT_EQ(runs->started, (std::vector<QString>{"b", "d", "a"}));
    queue->setManualConcurrency(4);
    EXPECT_EQ(runs->started.back(), QStringLiteral("c"));
    EXPECT_EQ(queue->runningCount(), 4);
    queue->setManualConcurrency(std::nullopt);
    EXPECT_EQ(queue->runningCount(), 4); // a lower limit stops nothing
    runs->succeed("a");
    EXPECT_EQ(queue->runningCount(), 3); // and starts nothing until below it
}

TEST_F(TransferSchedulerTest, AnUrgentTransferPreemptsTheLeastImportantRunningOne) {
    row("low1", State::queued, 0);
    row("low2", State::queued, 0);
    row("mid", State::queued, 5);
    queue->start();
    ASSERT_EQ(queue->runningCount(), 3);
    drain();
    // The three slots are full, so the urgent row at 20 takes one from a row at 0 and not from mid
    // at 5. Which of the two low rows has to go is left open, hence the look-up of the victim.
    row("urgent", State::queued, 20);
    const QStringList now = running();
    EXPECT_TRUE(now.contains("urgent"));
    EXPECT_TRUE(now.contains("mid"));
    const QString victim = now.contains("low1") ? QStringLiteral("low2") : QStringLiteral("low1");
    // The victim's row is queued again at once, while its task is still ending. The mark lasts
    // until that end, which must not pass for a real failure: no error, attempt, advisor outcome
    // or failed event may come of it.
    EXPECT_TRUE(queue->isPreempted(victim));
    EXPECT_EQ(stateOf(victim), State::queued);
    EXPECT_TRUE(column(victim, "error").isNull());

    settle(); // the victim's cancelled task ends
    EXPECT_FALSE(queue->isPreempted(victim));
    EXPECT_EQ(stateOf(victim), State::queued);
    EXPECT_EQ(column(victim, "attempts").intValue(), 0);
    EXPECT_TRUE(queue->advisor().outcomes.empty());
    for (const TransferEvent &e : drain())
        EXPECT_NE(e.kind, Kind::failed);
}

TEST_F(TransferSchedulerTest, PreemptionNeedsPriorityTenAndAStrictlyLowerVictim) {
    struct Case {
        int running;
        int incoming;
        bool preempts;
    };
    // Equal priority does not pre-empt, or equal transfers could keep displacing each other. 9 is
    // too low even against 0, while 10 displaces 9.
    const Case cases[] = {{10, 10, false}, {0, 9, false}, {9, 10, true}, {0, 20, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.running << " vs " << c.incoming);
        store->db()->run("DELETE FROM transfers");
        makeQueue();
        queue->setManualConcurrency(1);
        row("r", State::queued, c.running);
        queue->start();
        row("n", State::queued, c.incoming);
        EXPECT_EQ(running(), QStringList({c.preempts ? "n" : "r"}));
    }
}

TEST_F(TransferSchedulerTest, OnlyOnePreemptionPerPump) {
    queue->setManualConcurrency(2);
    row("a", State::queued, 0);
    row("b", State::queued, 0);
    queue->start();
    // pauseAll empties both slots before u1 and u2 arrive. resumeAll then chooses among four
    // queued rows by priority, so the rows at 20 take the two slots and a and b at 0 keep waiting.
    queue->pauseAll();
    row("u1", State::queued, 20);
    row("u2", State::queued, 20);
    queue->resumeAll(); // a and b are queued again below u1 and u2
    EXPECT_EQ(running(), QStringList({"u1", "u2"}));
}

TEST_F(TransferSchedulerTest, NothingStartsOfflineAndKickStartsEveryQueuedTransfer) {
    auto monitor = std::make_shared<NetworkMonitor>(std::make_unique<SilentSource>());
    monitor->update(NetworkStatus{false, false, false});
    makeQueue(monitor);
    row("now", State::queued, 0);
    row("later", State::queued, 0);
    store->db()->run("UPDATE transfers SET updated_at = ? WHERE id = 'later'",
                     {time->now().addingSeconds(300)});
    queue->start();
    // Time for two ticks. Being offline is a gate of its own: nothing starts, yet the policy still
    // shows a limit of 3.
    time->advance(4);
    EXPECT_EQ(queue->runningCount(), 0);
    EXPECT_EQ(queue->policy().concurrency, 3);

    monitor->update(NetworkStatus{});
    // The row "later" is not due for another 296 s. A kick ignores the retry time, so both rows
    // start.
    queue->kick();
    EXPECT_EQ(running(), QStringList({"later", "now"}));
}

TEST_F(TransferSchedulerTest, ATransferWaitsForItsRetryTime) {
    row("t", State::queued, 0);
    // For a queued row updated_at is also the earliest start time, so a value 30 s ahead holds it
    // back. At 28 s the tick passes it over, and at 30 s it is due: the bound is included.
    store->db()->run("UPDATE transfers SET updated_at = ? WHERE id = 't'", {time->now().addingSeconds(30)});
    queue->start();
    time->advance(28);
    EXPECT_EQ(queue->runningCount(), 0);
    time->advance(2);
    EXPECT_EQ(queue->runningCount(), 1); // started by the tick at 30 s
}

TEST_F(TransferSchedulerTest, TransientFailuresBackOffAndTheSixthIsReportedOnce) {
    row("t", State::queued, 0);
    queue->start();
    const DriveError unavailable =
        DriveError::server(503, QStringLiteral("unavailable"), QStringLiteral("busy"));
    // The wait is 2 to the power of the attempt count, in seconds, and is stored as updated_at =
    // time of failure + wait. A fifth failure at time T may restart at T + 32.
    const double expected[] = {2, 4, 8, 16, 32, 64, 128};
    int persistent = 0;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(stateOf("t"), State::running);
        const Date failedAt = time->now();
        runs->failWith("t", unavailable);
        Transfer t = queue->get("t").value();
        EXPECT_EQ(t.state, State::queued);
        EXPECT_EQ(t.attempts, attempt);
        EXPECT_EQ(t.error, unavailable.errorDescription());
        EXPECT_DOUBLE_EQ(column("t", "updated_at").doubleValue().value(),
                         failedAt.secondsSince1970 + expected[attempt - 1]);
        for (const TransferEvent &e : drain())
            if (e.kind == Kind::failed) {
                EXPECT_TRUE(e.persistent);
                // The report comes with the sixth failure alone and does not stop the retries: the
                // row stays queued, and the seventh failure waits 128 s without a second report.
                EXPECT_EQ(e.transfer.attempts, 6);
                ++persistent;
            }
        // Each wait is a multiple of the 2 s tick, so a tick falls on the very moment the row is
        // due and the next round finds it running.
        time->advance(expected[attempt - 1]);
    }
    EXPECT_EQ(persistent, 1);
    EXPECT_EQ(queue->advisor().limit, 1); // two runs of three failures backed the advisor off twice
}

TEST_F(TransferSchedulerTest, FailuresAreRetriedOrGivenUpByKind) {
    struct Case {
        const char *label;
        DriveError error;
        State state;
        bool countsInAdvisor;
        std::optional<QString> errorText; // the row's `error` afterwards
    };
    const DriveError offline = DriveError::offline(QStringLiteral("refused"));
    const DriveError notFound = DriveError::server(404, QStringLiteral("not_found"), QStringLiteral("gone"));
    const DriveError rateLimited =
        DriveError::server(400, QStringLiteral("rate_limited"), QStringLiteral("Trop vite"));
    // A temporary cause leads back to queued, a final one to failed. "rate_limited" counts as
    // temporary although its status is 400, and 429 although its code is "slow_down", so either is
    // enough. Being offline and rate limits weigh on the advisor; changed content and a missing
    // login are retried without doing so.
    const Case cases[] = {
        {"offline", offline, State::queued, true, offline.errorDescription()},
        {"rate limited", rateLimited, State::queued, true, rateLimited.errorDescription()},
        {"429", DriveError::server(429, QStringLiteral("slow_down"), QStringLiteral("Patience")),
         State::queued, true, QStringLiteral("Patience")},
        // No description of its own: a row waiting for a retry shows none.
        {"content changed", DriveError::server(409, QStringLiteral("content_changed"), QString()),
         State::queued, false, std::nullopt},
        {"unauthenticated", DriveError::unauthenticated(), State::queued, false,
         DriveError::unauthenticated().errorDescription()},
        {"not found", notFound, State::failed, false, notFound.errorDescription()},
        // A final failure without a description shows its code.
        {"undescribed", DriveError::server(400, QStringLiteral("odd_request"), QString()), State::failed,
         false, QStringLiteral("odd_request")},
        {"integrity", DriveError::integrity(QStringLiteral("empreinte")), State::failed, false,
         DriveError::integrity(QStringLiteral("empreinte")).errorDescription()},
        {"local", DriveError::local(QStringLiteral("disque plein")), State::failed, false,
         QStringLiteral("disque plein")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        store->db()->run("DELETE FROM transfers");
        makeQueue();
        row("t", State::queued, 0);
        queue->start();
        drain();
        runs->failWith("t", c.error);
        Transfer t = queue->get("t").value();
        EXPECT_EQ(t.state, c.state);
        EXPECT_EQ(t.attempts, 1);
        EXPECT_EQ(t.error, c.errorText);
        EXPECT_EQ(queue->advisor().outcomes.size(), c.countsInAdvisor ? 1u : 0u);
        const auto events = drain();
        if (c.state == State::failed) {
            EXPECT_EQ(t.finishedAt, time->now());
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().kind, Kind::failed);
            // The flag belongs to a transient failure that keeps coming back, not to a final one.
            EXPECT_FALSE(events.back().persistent);
        } else {
            EXPECT_FALSE(t.finishedAt);
            for (const TransferEvent &e : events)
                EXPECT_NE(e.kind, Kind::failed);
        }
    }
}

TEST_F(TransferSchedulerTest, ProgressMovesTheSpeedAtMostOnceASecond) {
    queue->recordProgress("ghost", 500); // no live entry: ignored
    EXPECT_EQ(queue->summary(), TransferQueue::Summary{});
    row("t", State::queued, 0, 10'000'000);
    queue->start();
    // Within the first second the speed stays 0 whatever is reported. At 1 s the sample is 150'000
    // bytes/s, and with a weight of 0.7 on a former speed of 0 this gives 105'000.
    time->advance(0.5);
    queue->recordProgress("t", 100'000);
    EXPECT_EQ(queue->liveSpeed("t"), 0);
    time->advance(0.5); // ticks come at 2 s; nothing else happens here
    queue->recordProgress("t", 150'000);
    EXPECT_DOUBLE_EQ(queue->liveSpeed("t"), 0.7 * 150'000);
    time->advance(0.25);
    // The byte count goes back from 150'000 to 120'000. Only 0.25 s have passed since the last
    // speed update, so the speed is not computed again and keeps its value.
    queue->recordProgress("t", 120'000); // late report: taken as it is
    EXPECT_EQ(queue->get("t")->done, 120'000);
    EXPECT_DOUBLE_EQ(queue->liveSpeed("t"), 0.7 * 150'000);

    row("u", State::queued, 0, 10'000'000);
    ASSERT_EQ(stateOf("u"), State::running);
    const Date start = time->now();
    queue->recordProgress("u", 0);
    time->setNow(start.addingSeconds(2));
    queue->recordProgress("u", 2'000'000);
    EXPECT_DOUBLE_EQ(queue->liveSpeed("u"), 700'000);
}

TEST_F(TransferSchedulerTest, TheTickSavesProgressAndFeedsTheAdvisor) {
    queue->setManualConcurrency(std::nullopt);
    // Three running transfers fill the automatic limit of 3, which makes the tick's sample a
    // saturated one. With a free slot the advisor would ignore it.
    row("a", State::queued, 0, 100'000'000);
    row("b", State::queued, 0, 100'000'000);
    row("c", State::queued, 0, 100'000'000);
    queue->start();
    drain();
    runs->run("a")->progress(2'000'000);
    runs->run("b")->progress(1'000'000);
    settle();
    time->advance(2);
    EXPECT_EQ(column("a", "done").intValue(), 2'000'000);
    EXPECT_EQ(column("b", "done").intValue(), 1'000'000);
    EXPECT_EQ(drain().size(), 3u); // one changed per running transfer
    EXPECT_EQ(queue->advisor().sinceChange, 1);
    // The first tick saw 3'000'000 bytes in 2 s, or 1'500'000 bytes/s, but that sample merely
    // counted. This one adds 2'000'000 in 2 s, so best becomes 1'000'000 and not the higher first
    // value.
    runs->run("a")->progress(4'000'000);
    time->advance(2); // second saturated sample: 2 MB over 2 s beats 0
    EXPECT_EQ(queue->advisor().limit, 4);
    EXPECT_EQ(queue->advisor().best, 1'000'000);
    EXPECT_EQ(queue->runningCount(), 3); // no fourth transfer is queued
}

TEST_F(TransferSchedulerTest, StopAndStartRequeueRunningTransfers) {
    row("t", State::queued, 0, 1000);
    queue->start();
    runs->run("t")->progress(600);
    settle();
    time->advance(2);
    queue->stop();
    settle();
    EXPECT_EQ(stateOf("t"), State::queued); // the cancelled task put it back
    EXPECT_EQ(column("t", "done").intValue(), 600);
    // A row marked running with no task behind it would stay stuck, as no end would ever be
    // reported for it. start has to queue it again, and the new run receives the stored 600 bytes
    // to continue from.
    store->db()->run(
        "UPDATE transfers SET state = 'running' WHERE id = 't'"); // as a killed process leaves it
    time->advance(10);
    EXPECT_EQ(runs->started.size(), 1u); // stopped: no tick, nothing starts
    queue->start();
    EXPECT_EQ(runs->started.size(), 2u);
    EXPECT_EQ(runs->run("t")->transfer.done, 600);
}

TEST_F(TransferSchedulerTest, ATransferAnnouncesEachStepInOrder) {
    row("t", State::queued, 0, 1000);
    queue->start();
    runs->run("t")->progress(400);
    settle();
    time->advance(2);
    runs->succeed("t");
    std::vector<std::pair<Kind, State>> steps;
    std::vector<qint64> done;
    for (const TransferEvent &e : drain()) {
        steps.emplace_back(e.kind, e.transfer.state);
        done.push_back(e.transfer.done);
    }
    // The first event is the insert, the second the start, the third the tick at 2 s with the live
    // 400 bytes. A progress report by itself announces nothing. On success the row's change comes
    // before finished, both with the full size.
    const std::vector<std::pair<Kind, State>> expected = {{Kind::changed, State::queued},
                                                          {Kind::changed, State::running},
                                                          {Kind::changed, State::running},
                                                          {Kind::changed, State::done},
                                                          {Kind::finished, State::done}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(done, (std::vector<qint64>{0, 0, 400, 1000, 1000}));
}

TEST_F(TransferSchedulerTest, PolicyShowsTheBandwidthLimits) {
    // A negative limit is taken as 0.
    queue->setLimits(-5, 2048);
    TransferQueue::Policy policy = queue->policy();
    EXPECT_EQ(policy.uploadLimit, 0);
    EXPECT_EQ(policy.downloadLimit, 2048);
    EXPECT_FALSE(policy.paused);
    queue->pauseAll();
    EXPECT_TRUE(queue->policy().paused);
    EXPECT_EQ(TransferQueue::Policy().concurrency, 1);
    EXPECT_EQ(TransferQueue::Policy().measuredLimit, 3);
}

TEST_F(TransferSchedulerTest, TheEndOfAnEarlierRunDoesNotDisturbTheNextOne) {
    row("t", State::queued, 0);
    queue->start();
    auto first = runs->run("t");
    queue->pause("t");
    // Starts a second run while the first task is still ending. That late end must be matched to
    // its own run: taken for the current one, it could drop the new run's live entry or change the
    // row's state.
    queue->resume("t"); // before the first run has noticed its cancellation
    auto second = runs->run("t");
    ASSERT_NE(first, second);
    settle();
    EXPECT_TRUE(first->cancelled);
    EXPECT_FALSE(second->cancelled);
    EXPECT_EQ(stateOf("t"), State::running);
    EXPECT_EQ(queue->runningCount(), 1);
    EXPECT_EQ(runs->started.size(), 2u);
    runs->succeed("t");
    EXPECT_EQ(stateOf("t"), State::done);
}

TEST_F(TransferSchedulerTest, AFinishedDownloadStoresItsSizeAsDone) {
    row("t", State::queued, 0, 1000);
    queue->start();
    // Reports more bytes than the size. On success the row stores the size, 1000, and not the last
    // progress, so that done and size agree.
    runs->run("t")->progress(1024);
    settle();
    drain();
    runs->succeed("t");
    Transfer t = queue->get("t").value();
    EXPECT_EQ(t.state, State::done);
    EXPECT_EQ(t.done, 1000);
    EXPECT_EQ(t.finishedAt, time->now());
    auto events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::changed);
    EXPECT_EQ(events[1].kind, Kind::finished);
    EXPECT_EQ(events[1].transfer.done, 1000);
    EXPECT_FALSE(events[1].item);
    EXPECT_EQ(queue->runningCount(), 0);
    EXPECT_EQ(queue->advisor().outcomes, std::deque<bool>{true});
}

TEST_F(TransferSchedulerTest, AnUploadStoredAsAConflictCopyRecordsTheConflict) {
    row("u", State::queued, 0, 10, TransferDirection::upload);
    queue->start();
    drain();
    const DriveItem copy = fileItem("copy-1", "Plan (conflit Poste 2024-01-01 10.00).txt", "root", 10);
    // The upload was stored as copy-1 beside orig-1. The conflict names the original in itemID,
    // the copy in copyID and takes the transfer's own name "u". It is announced before the
    // transfer is reported as done, and it is also kept in the list of conflicts.
    runs->succeed("u", copy, QStringLiteral("orig-1"));
    auto events = drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::conflict);
    EXPECT_EQ(events[1].kind, Kind::changed);
    EXPECT_EQ(events[2].kind, Kind::finished);
    EXPECT_EQ(events[2].item, copy);
    const SyncConflict &c = events[0].conflict;
    EXPECT_EQ(c.itemID, QStringLiteral("orig-1"));
    EXPECT_EQ(c.itemName, QStringLiteral("u"));
    EXPECT_EQ(c.copyID, copy.id);
    EXPECT_EQ(c.kind, QStringLiteral("content"));
    EXPECT_EQ(c.detail, QString());
    EXPECT_EQ(queue->conflicts().conflicts(true), std::vector<SyncConflict>{c});
    EXPECT_EQ(store->item("copy-1"), copy);
}

TEST_F(TransferSchedulerTest, AFailedMirrorWriteAfterAStoredUploadStillFinishes) {
    row("u", State::queued, 0, 10, TransferDirection::upload);
    queue->start();
    drain();
    // Makes the local write of the item fail after the server has the file. Treating this as a
    // failed transfer would send the contents again, so the transfer must finish, with no attempt
    // counted.
    store->db()->exec("CREATE TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'full'); END;");
    const DriveItem stored = fileItem("srv-1", "u", "root", 10);
    runs->succeed("u", stored);
    EXPECT_EQ(stateOf("u"), State::done);
    EXPECT_EQ(column("u", "attempts").intValue(), 0);
    auto events = drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::finished);
    EXPECT_EQ(events.back().item, stored);
    // Far beyond the 2 s of a first back-off, so a retry queued by mistake would have started by
    // now.
    time->advance(30);
    EXPECT_EQ(runs->started.size(), 1u); // never sent again
}

// Uploads into a folder made on this device, through the queue's own engines.
class LocalParentTest : public QueueFixture {
protected:
    // The order matters: the queue needs the address of the started server, and the journal is
    // built on the queue's API object.
    void SetUp() override {
        server.start();
        makeQueue(nullptr, nullptr, server.baseUrl(), true);
        journal = std::make_unique<OperationJournal>(queue->api(), store);
        source = dir.file(QStringLiteral("doc.txt"));
        writeFile(source, "contents");
    }

    Transfer enqueueInto(const QString &parent) {
        return blockOn(
            queue->enqueueUpload(source, parent, std::nullopt, std::nullopt, std::nullopt, 10, "app"));
    }

    testserver::ScriptedServer server;
    std::unique_ptr<OperationJournal> journal;
    QString source;
};

TEST_F(LocalParentTest, WaitsWhileTheFolderIsStillToBeCreated) {
    // The creation waits in the journal, so the folder has a local identifier that the server does
    // not know yet. The upload is put off like an offline failure, with one attempt and 2 s of
    // waiting, and sends no request.
    const DriveItem folder = journal->createFolder(QStringLiteral("root"), QStringLiteral("Nouveau"));
    Transfer t = enqueueInto(folder.id);
    queue->start();
    ASSERT_TRUE(waitUntil([&] { return column(t.id, "attempts").intValue() == 1; }));
    t = queue->get(t.id).value();
    EXPECT_EQ(t.state, State::queued);
    EXPECT_EQ(t.error, DriveError::offline(QString()).errorDescription());
    EXPECT_DOUBLE_EQ(column(t.id, "updated_at").doubleValue().value(), time->now().secondsSince1970 + 2);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LocalParentTest, FailsForGoodWhenTheFolderWillNeverExist) {
    // Neither a journal entry nor a mapping knows this identifier, so waiting would never end. The
    // upload fails for good, again before any request.
    Transfer t = enqueueInto(QStringLiteral("local-0b8f1c52-5a4e-4a57-9d43-2d1f0d9c4e11"));
    queue->start();
    ASSERT_TRUE(waitUntil([&] { return stateOf(t.id) == State::failed; }));
    EXPECT_EQ(queue->get(t.id)->error,
              QStringLiteral("le dossier de destination n’a pas pu être créé sur le serveur"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LocalParentTest, GoesToTheMappedServerFolder) {
    const QString local = QStringLiteral("local-7d3b0c1e-8f6a-4a3b-b1f2-0c9d8e7f6a5b");
    // The mapping records that the folder now has a server identifier. The upload must send that
    // one, since the local identifier means nothing to the server.
    store->setMeta(QStringLiteral("idmap:") + local, QStringLiteral("srv-folder"));
    // A 400 with this code is final, so the transfer ends after one request and leaves its body to
    // be examined.
    server.enqueue("POST", "/api/v1/uploads",
                   testserver::ScriptedReply::json(400, R"({"error":"bad_request","message":"no"})"));
    Transfer t = enqueueInto(local);
    queue->start();
    ASSERT_TRUE(waitUntil([&] { return stateOf(t.id) == State::failed; }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().front().body.contains(R"("folderId":"srv-folder")"));
}

} // namespace
} // namespace nubo::test
