// Rows, queueing, control operations, reads and events of the transfer queue.
#include "QueueFixture.h"

#include "core/model/DriveError.h"
#include "core/model/Listing.h"
#include "core/model/NameRules.h"

#include <QDir>
#include <QFileInfo>

namespace nubo::test {
namespace {

using State = TransferState;
using Kind = TransferEvent::Kind;

// Reduces drained events to their kinds, in order, so that one comparison checks both the sequence
// and the absence of extra events.
std::vector<Kind> kinds(const std::vector<TransferEvent> &events) {
    std::vector<Kind> out;
    for (const TransferEvent &e : events)
        out.push_back(e.kind);
    return out;
}

class TransferQueueTest : public QueueFixture {};

// Insertion order stands for age here. q1 was inserted before p1 and still precedes it, because
// queued outranks paused. Done and cancelled share one rank, so d2, c1 and d1 come out mixed,
// simply newest first.
TEST_F(TransferQueueTest, ListsByStateThenNewestFirst) {
    row("d1", State::done);
    row("q1", State::queued);
    row("f1", State::failed);
    row("c1", State::cancelled);
    row("r1", State::running);
    row("p1", State::paused);
    row("q2", State::queued);
    row("d2", State::done);
    QStringList ids;
    for (const Transfer &t : queue->list(500))
        ids << t.id;
    EXPECT_EQ(ids, QStringList({"r1", "q2", "q1", "p1", "f1", "d2", "c1", "d1"}));
    EXPECT_EQ(queue->list(2).size(), 2u);
}

// SQL puts in values that no enum has. Reading falls back field by field: an unknown state becomes
// failed, an unknown direction becomes upload, and a source that was not given becomes "app". An
// absent row is different and gives an empty optional.
TEST_F(TransferQueueTest, ReadsOddRowsWithoutFailing) {
    store->db()->run(
        "INSERT INTO transfers (id, direction, state, name, local_path, created_at, updated_at, ord) "
        "VALUES ('odd', 'sideways', 'exploded', 'n', '/tmp/n', 5, 5, 1)");
    // SQLite keeps text that does not convert to a number as it is, so the column now holds a date
    // that cannot be read as seconds. It reads as second 0.
    store->db()->run("UPDATE transfers SET created_at = 'never' WHERE id = 'odd'");
    Transfer t = queue->get(QStringLiteral("odd")).value();
    EXPECT_EQ(t.state, State::failed);
    EXPECT_EQ(t.direction, TransferDirection::upload);
    EXPECT_EQ(t.createdAt, Date::fromSeconds(0));
    EXPECT_EQ(t.source, QStringLiteral("app"));
    EXPECT_FALSE(t.itemID);
    EXPECT_FALSE(queue->get(QStringLiteral("missing")));
}

// Insert sets ord and updated_at itself and starts the stored byte count at 0, whatever the caller
// put in done. The event still carries the caller's value, so event and row differ here: 5000
// against 0.
TEST_F(TransferQueueTest, InsertNumbersRowsAndStartsAtZeroBytes) {
    Transfer t;
    t.id = QStringLiteral("A");
    t.name = QStringLiteral("a");
    t.localPath = dir.file(QStringLiteral("a"));
    t.size = 9000;
    t.done = 5000;
    t.createdAt = time->now();
    queue->insert(t);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::changed);
    EXPECT_EQ(events[0].transfer.done, 5000); // as given
    EXPECT_EQ(column("A", "done").intValue(), 0);
    EXPECT_EQ(column("A", "ord").intValue(), 1);
    EXPECT_EQ(column("A", "updated_at").doubleValue(), time->now().secondsSince1970);

    t.id = QStringLiteral("B");
    queue->insert(t);
    EXPECT_EQ(column("B", "ord").intValue(), 2);
    // With A at 1 and B at 2, deleting B frees its number and C gets 2 again. The number is
    // derived from the rows that are present, not from a counter that survives a deletion.
    store->db()->run("DELETE FROM transfers WHERE id = 'B'");
    t.id = QStringLiteral("C");
    queue->insert(t);
    EXPECT_EQ(column("C", "ord").intValue(), 2); // only orders, not unique
}

TEST_F(TransferQueueTest, EnqueueUploadNamesAndPlacesTheStagingCopy) {
    const QString source = dir.file(QStringLiteral("notes.txt"));
    writeFile(source, "hello");
    DriveItem existing = fileItem(QStringLiteral("F1"), QStringLiteral("Rapport.txt"), QStringLiteral("P9"));
    DriveItem rootless = fileItem(QStringLiteral("F2"), QStringLiteral("Top.txt"));
    rootless.parentID.reset();
    struct Case {
        const char *label;
        std::optional<QString> name;
        std::optional<DriveItem> replacing;
        QString wantName;
        std::optional<QString> wantParent;
        std::optional<QString> wantItem;
        std::optional<QString> wantBase;
    };
    // When an item is replaced, its name and parent win over the arguments: "ignored" gives way to
    // Rapport.txt and "dest" to P9. A replaced item without a parent falls back to "dest". A name
    // made of dots alone becomes "sans-nom", not the name of the source file.
    const std::vector<Case> cases = {
        {"own name", std::nullopt, std::nullopt, "notes.txt", "dest", std::nullopt, std::nullopt},
        {"given name", QStringLiteral("Plan: été.txt"), std::nullopt,
         NameRules::sanitize(QStringLiteral("Plan: été.txt"), QStringLiteral("x")), "dest", std::nullopt,
         std::nullopt},
        {"dots only", QStringLiteral("..."), std::nullopt, "sans-nom", "dest", std::nullopt, std::nullopt},
        {"new version", QStringLiteral("ignored"), existing, "Rapport.txt", "P9", "F1", "v7"},
        {"version of a rootless item", std::nullopt, rootless, "Top.txt", "dest", "F2", "v7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // "v7" is passed in all five cases, yet the base version is kept only where an item is
        // replaced. A plain upload drops it.
        Transfer t = blockOn(queue->enqueueUpload(source, QStringLiteral("dest"), c.name, c.replacing,
                                                  QStringLiteral("v7"), 10, QStringLiteral("app")));
        Transfer stored = queue->get(t.id).value();
        EXPECT_EQ(stored, t);
        EXPECT_EQ(t.name, c.wantName);
        EXPECT_EQ(t.parentID, c.wantParent);
        EXPECT_EQ(t.itemID, c.wantItem);
        EXPECT_EQ(t.baseVersionID, c.wantBase);
        EXPECT_EQ(t.id, t.id.toUpper());
        EXPECT_EQ(t.localPath, dir.file(QStringLiteral("work/staging/") + t.id + QStringLiteral("/content")));
        EXPECT_EQ(t.size, 5);
        EXPECT_EQ(t.state, State::queued);
    }
}

// The source is deleted before the copy is read. A queue that kept only the caller's path would
// have nothing to send once the caller has cleaned up.
TEST_F(TransferQueueTest, StagingCopyOutlivesTheCallersFile) {
    const QString source = dir.file(QStringLiteral("draft.bin"));
    writeFile(source, "original bytes");
    Transfer t = blockOn(queue->enqueueUpload(source, QStringLiteral("root"), std::nullopt, std::nullopt,
                                              std::nullopt, 10, QStringLiteral("app")));
    QFile::remove(source);
    QFile copy(t.localPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("original bytes"));
}

// The error surfaces through blockOn, at the time of queueing. A failed copy must leave neither a
// row nor an event, or a transfer without contents would stay in the list.
TEST_F(TransferQueueTest, EnqueueUploadOfAMissingFileThrowsAndQueuesNothing) {
    EXPECT_ANY_THROW(
        blockOn(queue->enqueueUpload(dir.file(QStringLiteral("nope")), QStringLiteral("root"), std::nullopt,
                                     std::nullopt, std::nullopt, 10, QStringLiteral("app"))));
    EXPECT_TRUE(queue->list(10).empty());
    EXPECT_TRUE(drain().empty());
}

TEST_F(TransferQueueTest, EnqueueDownloadTakesSizeAndHashFromTheItemOrTheVersion) {
    DriveItem item = fileItem(QStringLiteral("F1"), QStringLiteral("a.pdf"), QStringLiteral("root"), 100,
                              QStringLiteral("aa"));
    // Without a version, size and hash come from the item, and version_id stays NULL instead of
    // holding an empty string. The parent is left out although the item lies in "root".
    Transfer current =
        queue->enqueueDownload(item, std::nullopt, dir.file(QStringLiteral("x/a.pdf")), 10, "app");
    EXPECT_EQ(current.size, 100);
    EXPECT_EQ(current.sha256, QStringLiteral("aa"));
    EXPECT_FALSE(current.versionID);
    EXPECT_TRUE(column(current.id, "version_id").isNull());
    EXPECT_EQ(current.name, QStringLiteral("a.pdf"));
    EXPECT_FALSE(current.parentID);

    FileVersion version;
    version.id = QStringLiteral("V3");
    version.size = 42;
    version.sha256 = QStringLiteral("bb");
    // The version's 42 bytes and "bb" win over the item's 100 and "aa".
    Transfer old = queue->enqueueDownload(item, version, dir.file(QStringLiteral("x/b.pdf")), 10, "app");
    EXPECT_EQ(column(old.id, "size").intValue(), 42);
    EXPECT_EQ(column(old.id, "sha256").text(), QStringLiteral("bb"));
    EXPECT_EQ(column(old.id, "version_id").text(), QStringLiteral("V3"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x")))); // nothing on disk yet
}

TEST_F(TransferQueueTest, EnqueueDownloadRefusesAFolder) {
    DriveItem folder = fileItem(QStringLiteral("D1"), QStringLiteral("Photos"));
    folder.kind = ItemKind::folder;
    try {
        queue->enqueueDownload(folder, std::nullopt, dir.file(QStringLiteral("Photos")), 10, "app");
        FAIL() << "a folder was queued";
    } catch (const DriveError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("un dossier se télécharge fichier par fichier"));
    }
    EXPECT_EQ(store->db()->scalar("SELECT COUNT(*) FROM transfers").intValue(), 0);
}

// These calls meet states they do not apply to: pause after the end, resume while running, retry
// while queued, cancel twice, remove before the end. An unknown identifier is treated the same
// way. They must return quietly, with no error and no event.
TEST_F(TransferQueueTest, ControlsThatDoNotApplyChangeNothing) {
    row("done", State::done);
    row("run", State::running);
    row("gone", State::cancelled);
    row("wait", State::queued);
    drain();
    queue->pause(QStringLiteral("done"));
    queue->resume(QStringLiteral("run"));
    queue->retry(QStringLiteral("wait"));
    queue->cancel(QStringLiteral("gone"));
    queue->remove(QStringLiteral("wait"));
    queue->remove(QStringLiteral("run"));
    queue->pause(QStringLiteral("missing"));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(stateOf("done"), State::done);
    EXPECT_EQ(stateOf("run"), State::running);
    EXPECT_EQ(stateOf("gone"), State::cancelled);
    EXPECT_EQ(stateOf("wait"), State::queued);
}

TEST_F(TransferQueueTest, CancelOfARunningUploadStopsItAndDeletesItsStagingFolder) {
    const QString source = dir.file(QStringLiteral("big.bin"));
    writeFile(source, "bytes");
    // Queued through enqueueUpload and not row(), because the test needs a real staging folder on
    // disk to see it deleted.
    Transfer t = blockOn(queue->enqueueUpload(source, QStringLiteral("root"), std::nullopt, std::nullopt,
                                              std::nullopt, 10, QStringLiteral("app")));
    queue->start();
    settle();
    ASSERT_EQ(stateOf(t.id), State::running);
    auto run = runs->run(t.id);
    drain();
    queue->cancel(t.id);
    // Lets the cancelled task run to its end, so that a second event or a wrong state caused by
    // that ending would show below.
    settle();
    EXPECT_TRUE(run->cancelled);
    EXPECT_EQ(stateOf(t.id), State::cancelled);
    EXPECT_EQ(queue->get(t.id)->finishedAt, time->now());
    EXPECT_FALSE(QFileInfo::exists(queue->stagingFolder(t.id)));
    EXPECT_EQ(kinds(drain()), std::vector<Kind>{Kind::changed}); // the cancelled task's end adds nothing
    EXPECT_EQ(queue->runningCount(), 0);
}

TEST_F(TransferQueueTest, CancelOfAPausedDownloadDeletesItsPartialFile) {
    row("dl", State::paused);
    QDir().mkpath(dir.file(QStringLiteral("work/partials")));
    writeFile(queue->partialPath(QStringLiteral("dl")), "half");
    // Nothing is settled before the checks: a paused transfer has no task to wait for, so cancel
    // has to delete the file before it returns.
    queue->cancel(QStringLiteral("dl"));
    EXPECT_FALSE(QFileInfo::exists(queue->partialPath(QStringLiteral("dl"))));
    EXPECT_EQ(stateOf("dl"), State::cancelled);
}

// Keeping the count lets the back-off go on where it stopped: with 4 attempts behind it, a further
// transient failure is the fifth and waits 32 s, not 2 s. The error and end time are cleared, and
// updated_at becomes the present, which for a queued row means that it may start now.
TEST_F(TransferQueueTest, ResumeOfAFailedTransferKeepsItsAttempts) {
    row("f", State::failed);
    store->db()->run("UPDATE transfers SET attempts = 4, error = 'x', finished_at = 1 WHERE id = 'f'");
    queue->resume(QStringLiteral("f"));
    Transfer t = queue->get(QStringLiteral("f")).value();
    EXPECT_EQ(t.state, State::queued);
    EXPECT_EQ(t.attempts, 4);
    EXPECT_FALSE(t.error);
    EXPECT_FALSE(t.finishedAt);
    EXPECT_EQ(column("f", "updated_at").doubleValue(), time->now().secondsSince1970);
}

TEST_F(TransferQueueTest, PauseAllRequeuesRunningTransfersWithTheirProgress) {
    row("a", State::queued, 0, 1000);
    row("b", State::queued, 0, 1000);
    queue->start();
    settle();
    ASSERT_EQ(queue->runningCount(), 2);
    runs->run("a")->progress(300);
    runs->run("b")->progress(700);
    settle();
    drain();
    // The rows still store 0 here, since no tick has passed. pauseAll must therefore write the
    // live 300 and 700 itself, or that progress would be lost with the cancelled runs.
    queue->pauseAll();
    auto events = drain();
    EXPECT_EQ(kinds(events), (std::vector<Kind>{Kind::changed, Kind::changed}));
    EXPECT_EQ(column("a", "done").intValue(), 300);
    EXPECT_EQ(column("b", "done").intValue(), 700);
    EXPECT_EQ(stateOf("a"), State::queued);
    EXPECT_TRUE(queue->isPaused());
    EXPECT_EQ(queue->summary().queued, 2);
    EXPECT_EQ(queue->summary().running, 0);
    time->advance(10);
    settle();
    EXPECT_EQ(queue->runningCount(), 0); // nothing starts while paused
    EXPECT_TRUE(drain().empty());        // the cancelled runs end quietly
    queue->resumeAll();
    EXPECT_EQ(queue->runningCount(), 2);
}

TEST_F(TransferQueueTest, SetPriorityOfAFinishedTransferOnlyAnnouncesIt) {
    row("done", State::done, 0);
    row("wait", State::paused, 0);
    drain();
    // The done row keeps its priority 0 while the paused one takes 20, yet both calls announce a
    // change. A listener cannot conclude from the event that the value moved.
    queue->setPriority(QStringLiteral("done"), 20);
    queue->setPriority(QStringLiteral("wait"), 20);
    EXPECT_EQ(column("done", "priority").intValue(), 0);
    EXPECT_EQ(column("wait", "priority").intValue(), 20);
    EXPECT_EQ(kinds(drain()), (std::vector<Kind>{Kind::changed, Kind::changed}));
}

TEST_F(TransferQueueTest, SummaryCountsLiveProgressAndSpeed) {
    row("dl", State::queued, 0, 1000);
    queue->start();
    time->advance(1.4);
    runs->run("dl")->progress(400); // first speed update: 0.7 × 400 bytes / 1.4 s = 200 bytes/s
    settle();
    row("up", State::failed, 0, 5000, TransferDirection::upload);
    TransferQueue::Summary s = queue->summary();
    EXPECT_NEAR(s.speed, 200, 1e-3);
    // Speed is a computed double, so it is checked with a tolerance first and then set to the
    // exact value, which lets the rest be compared with ==.
    s.speed = 200;
    // One running, one failed, and 600 bytes left: 1000 − 400 of the download. The failed upload's
    // 5000 bytes are not counted.
    EXPECT_EQ(s, (TransferQueue::Summary{1, 0, 0, 1, 600, 200}));
    EXPECT_EQ(queue->get("dl")->done, 400); // overlaid on the stored 0
    EXPECT_NEAR(queue->get("dl")->speed, 200, 1e-3);
}

TEST_F(TransferQueueTest, ClearFinishedRemovesDoneAndCancelledRows) {
    row("d1", State::done);
    row("d2", State::done);
    row("d3", State::done);
    row("c1", State::cancelled);
    row("f1", State::failed);
    row("p1", State::paused);
    drain();
    // The failed and the paused row stay, since both can still be resumed. The removed rows are
    // announced one by one, not with a single event.
    queue->clearFinished();
    auto events = drain();
    ASSERT_EQ(events.size(), 4u);
    QStringList removed;
    for (const TransferEvent &e : events) {
        EXPECT_EQ(e.kind, Kind::removed);
        removed << e.removedID;
    }
    removed.sort();
    EXPECT_EQ(removed, QStringList({"c1", "d1", "d2", "d3"}));
    EXPECT_EQ(queue->list(10).size(), 2u);
}

TEST_F(TransferQueueTest, RemoveDeletesAFailedUploadAndItsStagingFolder) {
    const QString source = dir.file(QStringLiteral("s.bin"));
    writeFile(source, "s");
    Transfer t = blockOn(queue->enqueueUpload(source, QStringLiteral("root"), std::nullopt, std::nullopt,
                                              std::nullopt, 10, QStringLiteral("app")));
    store->db()->run("UPDATE transfers SET state = 'failed' WHERE id = ?", {t.id});
    drain();
    queue->remove(t.id);
    EXPECT_FALSE(queue->get(t.id));
    EXPECT_FALSE(QFileInfo::exists(queue->stagingFolder(t.id)));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].removedID, t.id);
}

TEST_F(TransferQueueTest, ADroppedEventStreamLeavesAndOthersKeepReceiving) {
    auto early = queue->events();
    {
        // This stream dies at the end of the block. The queue has to forget it without disturbing
        // the others: early gets x, sent while both lived, and y, sent afterwards.
        auto dropped = queue->events();
        row("x", State::queued);
    }
    row("y", State::queued);
    settle();
    int received = 0;
    while (early.tryNext())
        ++received;
    EXPECT_EQ(received, 2);
}

TEST_F(TransferQueueTest, DerivedValues) {
    Transfer t;
    // A size of 0 would mean a division by zero, so the state decides: done gives 1, running gives
    // 0.
    t.size = 0;
    t.state = State::done;
    EXPECT_EQ(t.fraction(), 1.0);
    t.state = State::running;
    EXPECT_EQ(t.fraction(), 0.0);
    t.size = 1000;
    // More bytes than the size can be recorded: 1024 / 1000 would be 1.024 and is capped at 1.
    t.done = 1024;
    EXPECT_EQ(t.fraction(), 1.0);
    t.done = 250;
    EXPECT_EQ(t.fraction(), 0.25);
    EXPECT_TRUE(t.isActive());
    t.state = State::paused;
    EXPECT_FALSE(t.isActive());
}

} // namespace
} // namespace nubo::test
