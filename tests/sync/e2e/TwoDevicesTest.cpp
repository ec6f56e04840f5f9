#include "tests/sync/e2e/E2EFixture.h"

#include "core/model/Hashing.h"

#include <QFileInfo>

#include <algorithm>

namespace nubo::test {
namespace {

class TwoDevices : public E2EFixture {
protected:
    void SetUp() override {
        root = core.rootId();
        docs = blockOn(makeFolder(a_api(), root, QStringLiteral("Documents"))).id;
        photos = blockOn(makeFolder(a_api(), root, QStringLiteral("Photos"))).id;
        notes = core.addFile(QStringLiteral("notes.txt"), "alpha", docs);
        plan = core.addFile(QStringLiteral("plan.txt"), "beta", docs);
        old = core.addFile(QStringLiteral("old.txt"), "gamma", root);
        next.publishChange(core.head());
    }
    std::shared_ptr<APIClient> a_api() {
        if (!seedClient)
            seedClient = std::make_shared<APIClient>(server.baseUrl(),
                                                     std::make_shared<MemoryTokenStore>(server.devToken()),
                                                     QStringLiteral("NuboTests"));
        return seedClient;
    }

    std::shared_ptr<APIClient> seedClient;
    QString root, docs, photos, notes, plan, old;
};

TEST_F(TwoDevices, OfflineOperationsReplayAndReachTheOtherDeviceThroughItsLiveEvents) {
    auto a = device(QStringLiteral("Mac A"));
    auto b = device(QStringLiteral("Mac B"));
    a->engine->start();
    b->engine->start();
    ASSERT_TRUE(converge({a.get(), b.get()}));
    ASSERT_TRUE(
        waitUntil([&] { return b->engine->currentStatus().events == EventListener::Channel::stream; }));

    // Device A loses the network; its operations change only its mirror.
    a->setOnline(false);
    ASSERT_TRUE(waitUntil([&] { return a->engine->currentStatus().phase == SyncPhase::offline(); }));
    const Snapshot before = serverSnapshot();
    OperationJournal &journal = a->engine->journal();
    journal.rename(*a->store->item(notes), QStringLiteral("notes-2026.txt"));
    journal.move({*a->store->item(plan)}, photos);
    journal.trash({*a->store->item(old)});
    const DriveItem made = journal.createFolder(docs, QStringLiteral("Nouveau dossier"));
    a->engine->poke();
    EXPECT_TRUE(OperationJournal::isLocal(made.id));
    EXPECT_EQ(journal.pendingCount(), 4);
    waitUntil([] { return false; }, 200); // 40 s of the scaled clock
    EXPECT_EQ(serverSnapshot(), before);

    // Device B rests long between passes by now; note when its rest would end.
    ASSERT_TRUE(waitUntil([&] { return b->restLength >= SyncEngine::longestRest; }, 20000));
    // Device A comes back as a fresh rest begins, so that its live event has
    // the whole rest to reach device B. From that rest on, the clock runs 40
    // times slower: two minutes then last 24 s of real time, however loaded
    // the machine.
    const int restsSoFar = b->rests;
    const QMetaObject::Connection slowDown =
        QObject::connect(b->engine.get(), &SyncEngine::resting, [this] { time->setFactor(scale / 40); });
    ASSERT_TRUE(waitUntil([&] { return b->rests > restsSoFar; }, 20000));
    QObject::disconnect(slowDown);
    const double restEnds = b->restBegan + b->restLength;

    const double back = Clock::shared()->monotonic();
    a->setOnline(true);
    ASSERT_TRUE(converge({a.get(), b.get()}));
    // The server's live event woke device B: a pass began before its rest would have ended.
    EXPECT_TRUE(std::any_of(b->passStarts.begin(), b->passStarts.end(), [&](double start) {
        return start > back && start < restEnds;
    })) << "device B waited for its rest to end";
    time->setFactor(scale);

    const Snapshot seen = b->snapshot();
    EXPECT_EQ(seen.at(notes).name, QStringLiteral("notes-2026.txt"));
    EXPECT_EQ(seen.at(plan).parent, photos);
    EXPECT_TRUE(seen.at(old).trashed);
    int newFolders = 0;
    for (const auto &[id, row] : seen) {
        if (row.name == QLatin1String("Nouveau dossier")) {
            ++newFolders;
            EXPECT_FALSE(OperationJournal::isLocal(id));
            EXPECT_EQ(row.parent, docs);
        }
    }
    EXPECT_EQ(newFolders, 1);
    EXPECT_FALSE(a->store->item(made.id).has_value()); // adopted under the server's id
}

QCoro::Task<Transfer> upload(SyncEngine *engine, QString path, DriveItem replacing) {
    const QString parent = replacing.parentID.value_or(QString());
    const std::optional<QString> base = replacing.versionID;
    const std::optional<QString> sameName;
    const QString source = QStringLiteral("app");
    co_return co_await engine->transfers().enqueueUpload(std::move(path), parent, sameName,
                                                         std::move(replacing), base, 0, source);
}

// How the user settles the conflict: one of the three choices, or (absent) the
// device's copy sent as the file's new version.
using Settlement = std::optional<ConflictChoice>;

QCoro::Task<void> settle(const ConflictResolver *resolver, SyncConflict conflict, Settlement settlement,
                         QString workDirectory) {
    if (settlement)
        co_await resolver->resolve(std::move(conflict), *settlement);
    else
        co_await resolver->resolveKeepingMineAsNewVersion(std::move(conflict), std::move(workDirectory),
                                                          QStringLiteral("Mac"));
}

QCoro::Task<FileDetails> detailsOf(std::shared_ptr<APIClient> api, QString fileID) {
    co_return co_await api->fileDetails(std::move(fileID));
}

class BothEdit : public TwoDevices, public ::testing::WithParamInterface<Settlement> {};

TEST_P(BothEdit, TheConflictIsRecordedAndEachResolutionKeepsEveryContent) {
    auto a = device(QStringLiteral("Mac A"));
    auto b = device(QStringLiteral("Mac B"));
    a->engine->start();
    b->engine->start();
    ASSERT_TRUE(converge({a.get(), b.get()}));

    // Both devices send an edit of the same version of notes.txt.
    const QByteArray editA = "edited on A", editB = "edited on B, longer";
    blockOn(upload(a->engine.get(), a->write(QStringLiteral("a.txt"), editA), *a->store->item(notes)));
    blockOn(upload(b->engine.get(), b->write(QStringLiteral("b.txt"), editB), *b->store->item(notes)));
    ASSERT_TRUE(converge({a.get(), b.get()}));

    // One of them came second: its edit is a conflict copy beside the file, and a recorded conflict.
    Device *loser = a->engine->conflicts().openCount() > 0 ? a.get() : b.get();
    const std::vector<SyncConflict> open = loser->engine->conflicts().conflicts(true);
    ASSERT_EQ(open.size(), 1u);
    const SyncConflict conflict = open[0];
    EXPECT_EQ(conflict.itemID, notes);
    ASSERT_TRUE(conflict.copyID.has_value());
    const QByteArray mine = loser == a.get() ? editA : editB;
    const QByteArray theirs = loser == a.get() ? editB : editA;
    EXPECT_EQ(core.content(notes), theirs);
    EXPECT_EQ(core.content(*conflict.copyID), mine);
    EXPECT_TRUE(waitUntil([&] { return loser->engine->currentStatus().openConflicts == 1; }));

    const QString work = loser->dir.file(QStringLiteral("work"));
    blockOn(settle(&loser->engine->conflicts(), conflict, GetParam(), work));
    a->engine->poke();
    b->engine->poke();
    ASSERT_TRUE(converge({a.get(), b.get()}));
    EXPECT_EQ(loser->engine->conflicts().openCount(), 0);

    if (!GetParam()) {
        const Snapshot server = serverSnapshot();
        // The device's edit is the file's content now; the other edit stays its older version.
        EXPECT_EQ(core.content(notes), mine);
        EXPECT_TRUE(server.at(*conflict.copyID).trashed);
        EXPECT_EQ(loser->store->item(notes)->sha256, Hashing::sha256Hex(QByteArrayView(mine)));
        QStringList versions;
        for (const FileVersion &version : blockOn(detailsOf(a_api(), notes)).versions)
            versions << version.sha256;
        EXPECT_TRUE(versions.contains(Hashing::sha256Hex(QByteArrayView(theirs))));
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/conflicts/") + conflict.id));
        EXPECT_EQ(loser->engine->conflicts().conflicts(false).front().resolution,
                  QStringLiteral("keepMineVersion"));
        return;
    }
    // Every content is still on the server, live or in the trash.
    const Snapshot server = serverSnapshot();
    QList<QByteArray> live, trashed;
    for (const auto &[id, row] : server) {
        if (!row.folder) (row.trashed ? trashed : live).append(core.content(id));
    }
    EXPECT_TRUE(live.contains(theirs) || trashed.contains(theirs));
    EXPECT_TRUE(live.contains(mine) || trashed.contains(mine));
    switch (*GetParam()) {
    case ConflictChoice::keepBoth:
        EXPECT_TRUE(live.contains(theirs) && live.contains(mine));
        break;
    case ConflictChoice::keepServer:
        EXPECT_TRUE(live.contains(theirs) && trashed.contains(mine));
        EXPECT_TRUE(server.at(*conflict.copyID).trashed);
        break;
    case ConflictChoice::keepMine:
        EXPECT_TRUE(live.contains(mine) && trashed.contains(theirs));
        EXPECT_EQ(server.at(*conflict.copyID).name, QStringLiteral("notes.txt"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChoice, BothEdit,
                         ::testing::Values(Settlement(ConflictChoice::keepBoth),
                                           Settlement(ConflictChoice::keepMine),
                                           Settlement(ConflictChoice::keepServer), Settlement()),
                         [](const auto &info) {
                             return info.param ? rawValue(*info.param).toStdString() : "keepMineVersion";
                         });

} // namespace
} // namespace nubo::test
