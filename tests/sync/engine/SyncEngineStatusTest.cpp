/*
 * Checks how the engine's status and its sync pass react to refreshes, pauses, live events and
 * server replies. The first group feeds the engine scripted passes and, through HeldSource, events
 * sent by hand; the second builds the fixture with false and drives syncOnce() against replies
 * queued on a scripted server. Engine work is asynchronous, so tests call settle() before they
 * read its outcome. Each published() call takes the statuses seen since the last one, so a call
 * whose result is dropped serves to empty the list.
 */
#include "tests/sync/engine/EngineFixture.h"

#include "platform/Json.h"
#include "sync/TransferQueue.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace nubo::test {
namespace {

using Channel = EventListener::Channel;

// Everything but the id and the name is fixed, with one instant for all three dates, so a test
// that needs a newer item raises rev above the 1 set here.
DriveItem fileItem(const QString &id, const QString &name) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.parentID = QStringLiteral("root");
    item.size = 4;
    item.rev = 1;
    item.createdAt = item.updatedAt = item.contentAt = Date::fromSeconds(1'600'000'000);
    return item;
}

// A source whose connections stay open until the test ends them.
struct HeldSource : RemoteEventSource {
    // Grows by one for each connect(), so its size tells how often the listener connected and
    // back() is the latest connection.
    std::vector<RemoteEventStream::Producer> connections;
    RemoteEventStream connect() override {
        auto [events, producer] = RemoteEventStream::make();
        connections.push_back(producer);
        return std::move(events);
    }
    void send(const RemoteEvent &event) {
        // back() needs a connection to exist, so the listener must have connected before the first
        // send. The settle() that follows lets it handle the event before the caller looks at the
        // status.
        connections.back().stream->yield(event);
        settle();
    }
};

class SyncEngineStatus : public EngineFixture {};

TEST_F(SyncEngineStatus, StreamsStartWithTheCurrentStatusAndEqualRefreshesPublishNothing) {
    // This also takes the initial status off the list, so the next read covers the refresh alone.
    EXPECT_EQ(published(), std::vector<SyncStatus>{SyncStatus()});
    engine->refreshStatus();
    EXPECT_TRUE(published().empty());

    engine->refreshStatus(SyncPhase::syncing());
    const std::vector<SyncStatus> seen = published();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, SyncPhase::syncing());
    // A new stream begins with the status current now.
    Stream<SyncStatus>::Subscription later = engine->statusStream();
    EXPECT_EQ(later.tryNext(), engine->currentStatus());
    // Only the current status is replayed, not the one that was current before the phase changed.
    EXPECT_EQ(later.tryNext(), std::nullopt);
}

TEST_F(SyncEngineStatus, RefreshCountsTheMirrorAndKeepsClearsOrSetsTheLastError) {
    // One journalled operation and one conflict account for the counts of 1 below; neither is
    // passed to refreshStatus(), which has to find them itself.
    engine->journal().createFolder(QStringLiteral("root"), QStringLiteral("Nouveau"));
    engine->conflicts().record(QStringLiteral("f1"), QStringLiteral("a.txt"), std::nullopt,
                               QStringLiteral("content"), {});
    // The time is stored as text in seconds, and the .5 shows that the fraction survives being
    // read back.
    store->setMeta(QStringLiteral("last_sync"), QStringLiteral("1700000123.5"));

    using LastError = std::optional<std::optional<QString>>;
    // The outer optional says whether an error is given, the inner one whether there is an error.
    // The order of the steps matters, since each starts from the error left by the one before.
    const struct {
        LastError given;
        std::optional<QString> expected;
    } steps[] = {
        {LastError(QStringLiteral("Serveur injoignable.")), QStringLiteral("Serveur injoignable.")},
        {std::nullopt, QStringLiteral("Serveur injoignable.")}, // not given: kept
        {LastError(std::optional<QString>()), std::nullopt},    // given empty: cleared
    };
    for (const auto &step : steps) {
        engine->refreshStatus(std::nullopt, step.given);
        const SyncStatus status = engine->currentStatus();
        EXPECT_EQ(status.lastError, step.expected);
        EXPECT_EQ(status.pendingOperations, 1);
        EXPECT_EQ(status.openConflicts, 1);
        EXPECT_EQ(status.lastSync, Date::fromSeconds(1700000123.5));
        EXPECT_EQ(status.phase, SyncPhase::idle());
    }
}

TEST_F(SyncEngineStatus, TransferRefreshesKeepThePhaseSetSinceByPauseOrAPass) {
    // The scripted pass waits on this gate, which holds the engine in the syncing phase until the
    // test resolves it.
    Completion<void> gate;
    script.push_back({{}, {}, gate});
    startSettled();
    ASSERT_EQ(engine->currentStatus().phase, SyncPhase::syncing());

    // The pass is still held by the gate here. The refresh caused by the new transfer must not
    // bring syncing back over the pause.
    engine->pause();
    engine->transfers().enqueueDownload(fileItem(QStringLiteral("f1"), QStringLiteral("a.txt")), std::nullopt,
                                        dir.file(QStringLiteral("a.txt")), 0, QStringLiteral("app"));
    settle();
    SyncStatus status = engine->currentStatus();
    EXPECT_EQ(status.phase, SyncPhase::paused());
    // The sum is checked because a transfer added during a pause may count as queued or as paused,
    // and this test doesn't depend on which.
    EXPECT_EQ(status.transfers.queued + status.transfers.paused, 1);

    // The pass in progress ends with idle; the loop's next turn finds the pause.
    gate.resolve();
    settle();
    EXPECT_EQ(engine->currentStatus().phase, SyncPhase::paused());
    engine->transfers().enqueueDownload(fileItem(QStringLiteral("f2"), QStringLiteral("b.txt")), std::nullopt,
                                        dir.file(QStringLiteral("b.txt")), 0, QStringLiteral("app"));
    settle();
    status = engine->currentStatus();
    EXPECT_EQ(status.phase, SyncPhase::paused());
    EXPECT_EQ(status.transfers.queued + status.transfers.paused, 2);
}

TEST_F(SyncEngineStatus, TheListenersChannelShowsInTheStatusAndASourceChangeRestartsIt) {
    startSettled();
    ASSERT_NE(engine->listener(), nullptr);
    EXPECT_EQ(engine->currentStatus().events, Channel::polling);

    auto first = std::make_shared<HeldSource>();
    engine->setEventSource(first);
    settle();
    ASSERT_NE(engine->listener(), nullptr);
    EXPECT_EQ(engine->listener()->source(), first);
    ASSERT_EQ(first->connections.size(), 1u);
    // An open connection still counts as polling; the hello is what turns the channel to stream.
    first->send(RemoteEvent::hello(3));
    EXPECT_EQ(engine->currentStatus().events, Channel::stream);

    // While paused the source is only stored; resume uses it.
    engine->pause();
    settle();
    EXPECT_EQ(engine->listener(), nullptr);
    EXPECT_EQ(engine->currentStatus().events, Channel::off);
    // Cancelling the token tells the source that its connection is no longer wanted.
    EXPECT_TRUE(first->connections.back().token.isCancelled());
    auto second = std::make_shared<HeldSource>();
    engine->setEventSource(second);
    EXPECT_EQ(engine->listener(), nullptr);
    EXPECT_TRUE(second->connections.empty());
    published();
    engine->stopListener(); // already off: nothing published
    EXPECT_TRUE(published().empty());

    engine->resume();
    settle();
    ASSERT_NE(engine->listener(), nullptr);
    EXPECT_EQ(engine->listener()->source(), second);
    EXPECT_EQ(second->connections.size(), 1u);
    EXPECT_EQ(engine->currentStatus().events, Channel::polling);
}

// kind is taken by value so that it lives in the coroutine's own frame; notices is only pointed to
// and must outlive the task.
QCoro::Task<void> recordNotice(std::vector<QString> *notices, QString kind) {
    notices->push_back(std::move(kind));
    co_return;
}

TEST_F(SyncEngineStatus, LiveEventsWakeTheLoopAndHandNoticesOn) {
    std::vector<QString> notices;
    engine->setNotifyHandler([&notices](QString kind) { return recordNotice(&notices, std::move(kind)); });
    auto source = std::make_shared<HeldSource>();
    engine->setEventSource(source);
    startSettled();
    // Starting may already have run passes, so the counts below are relative to this one.
    const int before = passes;
    source->send(RemoteEvent::hello(4));
    EXPECT_EQ(passes, before + 1); // a new head: a pass at once
    // hello has already told head 4, so this change brings no pass; 5 lies beyond it and does.
    source->send(RemoteEvent::change(4));
    EXPECT_EQ(passes, before + 1);
    source->send(RemoteEvent::change(5));
    EXPECT_EQ(passes, before + 2);
    source->send(RemoteEvent::notify(QStringLiteral("shares")));
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("shares")});
    EXPECT_EQ(passes, before + 2);
}

// ---- one pass against the server ----

class SyncEnginePass : public EngineFixture {
protected:
    SyncEnginePass()
        : EngineFixture(false) {
        // The tests dereference what store->item() returns for f1, so it has to be in the mirror
        // before they run.
        store->upsert({fileItem(QStringLiteral("f1"), QStringLiteral("a.txt"))});
        engine->setRemoteChangeHandler(
            [this](PulledChanges changes) { return record(&handled, std::move(changes)); });
    }
    static QCoro::Task<void> record(std::vector<PulledChanges> *log, PulledChanges changes) {
        log->push_back(std::move(changes));
        co_return;
    }
    // path goes without the /api/v1 prefix, which paths() does show. A times of -1 keeps the reply
    // in place however often the client retries.
    void reply(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body,
               int times = 1) {
        server.enqueue(method, "/api/v1" + path, testserver::ScriptedReply::json(status, body), times);
    }
    QByteArrayList paths() const {
        QByteArrayList list;
        for (const auto &request : server.requests())
            list.append(request.method + ' ' + request.path());
        return list;
    }
    static QByteArray emptyPage() {
        return R"({"items":[],"deleted":[],"cursor":0,"more":false,"head":0,"rootId":"root"})";
    }

    ScopedClock fast{std::make_shared<ScaledClock>(1000)}; // the client's retry pauses
    std::vector<PulledChanges> handled;
};

TEST_F(SyncEnginePass, ABlockedReplayPullsNothingWhenTheServerCannotBeReached) {
    // With the rename stuck on a 503, the pass asks for the cursor and not for changes. That
    // request fails too, so syncOnce() throws and the handler hears nothing.
    engine->journal().rename(*store->item(QStringLiteral("f1")), QStringLiteral("b.txt"));
    const QByteArray busy = R"({"error":"unavailable","message":"later"})";
    reply("PATCH", "/files/f1", 503, busy);
    reply("GET", "/sync/cursor", 503, busy, -1);
    try {
        blockOn(engine->syncOnce());
        ADD_FAILURE() << "the pass succeeded";
    } catch (const DriveError &error) {
        EXPECT_EQ(error.status(), 503);
    }
    EXPECT_FALSE(paths().contains("GET /api/v1/sync/changes"));
    EXPECT_TRUE(paths().contains("GET /api/v1/sync/cursor"));
    EXPECT_TRUE(handled.empty());
}

TEST_F(SyncEnginePass, AReplayedOperationTellsTheHandlerEvenWithoutChanges) {
    DriveItem renamed = fileItem(QStringLiteral("f1"), QStringLiteral("b.txt"));
    // The mirror holds rev 1, so the server's answer to the rename carries the next one.
    renamed.rev = 2;
    engine->journal().rename(*store->item(QStringLiteral("f1")), QStringLiteral("b.txt"));
    reply("PATCH", "/files/f1", 200, json::encode(renamed));
    // One empty page for each of the two passes below.
    reply("GET", "/sync/changes", 200, emptyPage(), 2);

    EXPECT_TRUE(blockOn(engine->syncOnce()).empty());
    EXPECT_EQ(handled, std::vector<PulledChanges>{{}});
    EXPECT_EQ(paths(), (QByteArrayList{"PATCH /api/v1/files/f1", "GET /api/v1/sync/changes"}));

    // Nothing replayed and nothing found: the handler is not told.
    EXPECT_TRUE(blockOn(engine->syncOnce()).empty());
    EXPECT_EQ(handled.size(), 1u);
}

} // namespace
} // namespace nubo::test
