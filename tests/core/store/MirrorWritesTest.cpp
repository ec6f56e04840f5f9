#include "tests/core/store/StoreFixture.h"

#include <functional>

using namespace nubo;
using namespace nubo::test;

namespace {

ChangePage page(std::vector<DriveItem> items, QStringList deleted, qint64 cursor, QString rootId) {
    ChangePage result;
    result.items = std::move(items);
    for (const QString &id : deleted)
        result.deleted.push_back({id, ItemKind::file, 1});
    result.cursor = cursor;
    result.rootId = std::move(rootId);
    return result;
}

DriveItem withRev(DriveItem item, qint64 rev) {
    item.rev = rev;
    return item;
}

TEST_F(StoreTest, UpsertStampsInListOrderAndSetsRootForParentlessFolder) {
    store->setMeta(QStringLiteral("seq"), QStringLiteral("10"));
    const int written =
        store->upsert({makeFolder("root", "Drive", std::nullopt), makeFile("a", "a.txt", "root"),
                       makeFile("orphan", "o.txt", "nowhere")});
    EXPECT_EQ(written, 3);
    EXPECT_EQ(stampOf("items", "root"), 11);
    EXPECT_EQ(stampOf("items", "a"), 12);
    EXPECT_EQ(stampOf("items", "orphan"), 13);
    EXPECT_EQ(store->seq(), 13);
    EXPECT_EQ(store->rootID(), QStringLiteral("root"));

    DriveItem parentlessFile = makeFile("loose", "l.txt", "x");
    parentlessFile.parentID.reset();
    store->upsert({parentlessFile});
    EXPECT_EQ(store->rootID(), QStringLiteral("root")); // only a folder becomes the root
    EXPECT_EQ(store->upsert({}), 0);
    EXPECT_EQ(store->seq(), 14);
}

TEST_F(StoreTest, UpsertFollowsTheRevisionRule) {
    store->upsert({withRev(makeFile("f", "stored.txt", "root"), 5)});
    const qint64 before = store->seq();
    struct Case {
        qint64 incoming;
        bool written;
    };
    // Stored rev 5: equal or older is skipped, newer is written, 0 always is.
    const Case cases[] = {{5, false}, {4, false}, {6, true}, {0, true}};
    qint64 expectedSeq = before;
    for (const Case &c : cases) {
        store->remove({}); // no-op, no stamp
        store->db()->run("UPDATE items SET rev = 5, name = 'stored.txt' WHERE id = 'f'");
        const int written = store->upsert({withRev(makeFile("f", "incoming.txt", "root"), c.incoming)});
        EXPECT_EQ(written, c.written ? 1 : 0) << c.incoming;
        expectedSeq += c.written ? 1 : 0;
        EXPECT_EQ(store->seq(), expectedSeq) << c.incoming;
        EXPECT_EQ(store->item("f")->name, c.written ? "incoming.txt" : "stored.txt") << c.incoming;
        if (c.written) {
            EXPECT_EQ(store->item("f")->rev, c.incoming);
        }
    }
    // A stored rev that is not an integer never blocks.
    store->db()->run("UPDATE items SET rev = 'x' WHERE id = 'f'");
    EXPECT_EQ(store->upsert({withRev(makeFile("f", "again.txt", "root"), 1)}), 1);
    // The same id twice with the same rev: the first wins.
    EXPECT_EQ(store->upsert(
                  {withRev(makeFile("g", "1.txt", "root"), 3), withRev(makeFile("g", "2.txt", "root"), 3)}),
              1);
    EXPECT_EQ(store->item("g")->name, QStringLiteral("1.txt"));
}

TEST_F(StoreTest, AnUpdateKeepsEveryIndexInStepWhateverColumnsChange) {
    addRoot();
    store->upsert({makeFolder("a", "A", "root"), makeFolder("b", "B", "root")});
    DriveItem file = withRev(makeFile("f", "Notes.txt", "a", 10, 1'600'000'000), 1);
    store->upsert({file});
    // Each step writes a newer revision that changes some of the indexed
    // columns (folder, name, size, date, trash) and leaves the others as
    // they are; every other column changes each time.
    const std::vector<std::function<void(DriveItem &)>> steps = {
        [](DriveItem &) {},
        [](DriveItem &f) { f.name = QStringLiteral("Résumé.txt"); },
        [](DriveItem &f) { f.parentID = QStringLiteral("b"); },
        [](DriveItem &f) { f.size = 99; },
        [](DriveItem &f) { f.updatedAt = Date::fromSeconds(1'700'000'000); },
        [](DriveItem &f) { f = trashed(f); },
        [](DriveItem &f) { f.trashedAt.reset(); },
        [](DriveItem &f) {
            f.name = QStringLiteral("Plan.md");
            f.parentID = QStringLiteral("a");
            f.size = 5;
        },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i](file);
        file.rev += 1;
        file.sha256 = QStringLiteral("%1").arg(i);
        file.versionSeq = qint64(i) + 2;
        EXPECT_EQ(store->upsert({file}), 1) << i;
        const DriveItem stored = *store->item("f");
        EXPECT_EQ(stored.name, file.name) << i;
        EXPECT_EQ(stored.parentID, file.parentID) << i;
        EXPECT_EQ(stored.size, file.size) << i;
        EXPECT_EQ(stored.updatedAt, file.updatedAt) << i;
        EXPECT_EQ(stored.trashedAt, file.trashedAt) << i;
        EXPECT_EQ(stored.sha256, file.sha256) << i;
        EXPECT_EQ(stored.versionSeq, file.versionSeq) << i;
        EXPECT_EQ(stored.rev, file.rev) << i;
        EXPECT_EQ(db().scalar("PRAGMA integrity_check").text(), QStringLiteral("ok")) << i;
        // The reads that go through the indexes find the row where it now stands.
        const QStringList here = file.isTrashed() ? QStringList{} : QStringList{"f"};
        EXPECT_EQ(idsOf(store->children(*file.parentID, 10, 0)), here) << i;
        EXPECT_EQ(store->child(*file.parentID, file.name).has_value(), !file.isTrashed()) << i;
        const QString other =
            *file.parentID == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
        EXPECT_TRUE(store->children(other, 10, 0).empty()) << i;
        EXPECT_EQ(idsOf(store->largestFiles(1)), here) << i;
    }
    // Every step stamped the row anew: the feed of local changes has it once, last.
    const MetadataStore::LocalChanges changes = store->changes(0, 100);
    ASSERT_FALSE(changes.items.empty());
    EXPECT_EQ(changes.items.back().id, QStringLiteral("f"));
}

TEST_F(StoreTest, RowsNewerThanTheStoredOnesAreThoseTheUpsertWrites) {
    // A folder of 80 children (read by folder) and a few rows on their own.
    std::vector<DriveItem> stored{withRev(makeFolder("big", "big", "root"), 5)};
    for (int i = 0; i < 80; ++i)
        stored.push_back(
            withRev(makeFile(QStringLiteral("c%1").arg(i), QStringLiteral("c%1").arg(i), "big"), 5));
    stored.push_back(withRev(makeFile("lone", "lone.txt", "root"), 5));
    stored.push_back(withRev(makeFile("text", "text.txt", "big"), 5));
    store->upsert(stored);
    store->db()->run("UPDATE items SET rev = 'x' WHERE id = 'text'");
    // Incoming: older, equal, newer, rev 0, unknown, a stored rev that is no integer.
    std::vector<DriveItem> incoming;
    for (const DriveItem &row : stored)
        incoming.push_back(withRev(row, row.id == "c1" ? 4 : row.id == "c2" ? 6 : row.id == "c3" ? 0 : 5));
    incoming.push_back(withRev(makeFile("unknown", "unknown.txt", "big"), 3));
    incoming.push_back(withRev(makeFile("lone", "lone.txt", "root"), 7));
    const QStringList expected{"c2", "c3", "text", "unknown", "lone"};
    EXPECT_EQ(idsOf(store->newerThanStored(incoming)), expected);
    // The upsert of all of them writes those rows.
    const qint64 before = store->seq();
    EXPECT_EQ(store->upsert(incoming), expected.size());
    EXPECT_EQ(store->seq(), before + expected.size());
}

TEST_F(StoreTest, RemoveLeavesTombstonesAndDropsPinsAndLocalState) {
    addRoot();
    store->upsert({makeFolder("d", "Docs", "root"), makeFile("child", "c.txt", "d")});
    store->setPinned("d", true);
    store->setMaterialized("d", true, 10);
    const qint64 before = store->seq();
    store->remove({"d", "ghost"});
    EXPECT_FALSE(store->item("d").has_value());
    EXPECT_TRUE(store->item("child").has_value()); // children stay until listed
    EXPECT_EQ(stampOf("tombstones", "d"), before + 1);
    EXPECT_EQ(stampOf("tombstones", "ghost"), before + 2);
    EXPECT_FALSE(store->isPinnedItself("d"));
    EXPECT_TRUE(store->db()->query("SELECT 1 FROM local_state WHERE id = 'd'").empty());

    // Upserting a removed id brings it back and drops its tombstone.
    store->upsert({makeFolder("d", "Docs", "root")});
    EXPECT_EQ(stampOf("tombstones", "d"), -1);
    EXPECT_EQ(stampOf("items", "d"), before + 3);
}

TEST_F(StoreTest, ApplyUpsertsThenRemovesAndStoresPosition) {
    ManualTime time;
    time->setNow(Date::fromSeconds(1'700'000'000.125));
    store->apply(page({makeFile("x", "x.txt", "r"), makeFile("y", "y.txt", "r")}, {"x"}, 42, "r"));
    EXPECT_FALSE(store->item("x").has_value());
    EXPECT_TRUE(store->item("y").has_value());
    EXPECT_NE(stampOf("tombstones", "x"), -1);
    EXPECT_EQ(store->cursor(), 42);
    EXPECT_EQ(store->rootID(), QStringLiteral("r"));
    EXPECT_EQ(store->meta("last_sync"), QStringLiteral("1700000000.125"));
    EXPECT_EQ(store->lastSync(), Date::fromSeconds(1'700'000'000.125));

    // An empty page still moves the position.
    time->setNow(Date::fromSeconds(1'700'000'100.1));
    const qint64 seq = store->seq();
    store->apply(page({}, {}, 43, "r2"));
    EXPECT_EQ(store->cursor(), 43);
    EXPECT_EQ(store->rootID(), QStringLiteral("r2"));
    EXPECT_EQ(store->lastSync(), Date::fromSeconds(1'700'000'100.1));
    EXPECT_EQ(store->seq(), seq);
}

TEST_F(StoreTest, ResetMirrorTombstonesEveryItem) {
    addRoot();
    store->upsert({makeFile("a", "a", "root"), makeFile("b", "b", "root")});
    store->setCursor(99);
    store->setPinned("a", true);
    const qint64 before = store->seq();
    store->resetMirror();
    EXPECT_EQ(store->allItems(100, 0).size(), 0u);
    const SQLRows stones = store->db()->query("SELECT seq FROM tombstones ORDER BY seq");
    ASSERT_EQ(stones.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stones[size_t(i)][0].intValue(), before + 1 + i);
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_EQ(store->rootID(), QStringLiteral("root"));
    EXPECT_TRUE(store->isPinnedItself("a")); // pins stay
}

TEST_F(StoreTest, TouchRestampsAndUsesAStampForUnknownIds) {
    addRoot();
    store->upsert({makeFile("a", "a", "root")});
    const qint64 before = store->seq();
    store->touch({"a", "nobody"});
    EXPECT_EQ(stampOf("items", "a"), before + 1);
    EXPECT_EQ(store->seq(), before + 2);
    store->touch({});
    EXPECT_EQ(store->seq(), before + 2);
}

TEST_F(StoreTest, FailureInTheMiddleRollsBackRowsAndCounter) {
    addRoot();
    const qint64 before = store->seq();
    // A trigger makes the second insert fail after the first was written.
    store->db()->exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(store->upsert({makeFile("good", "g", "root"), makeFile("bad", "b", "root")}), SQLiteError);
    EXPECT_FALSE(store->item("good").has_value());
    EXPECT_EQ(store->seq(), before);

    // Inside an enclosing transaction, the enclosing rollback undoes it.
    EXPECT_THROW(store->db()->transaction([&] {
        store->upsert({makeFile("good", "g", "root")});
        store->apply(page({makeFile("bad", "b", "root")}, {}, 5, "root"));
    }),
                 SQLiteError);
    EXPECT_FALSE(store->item("good").has_value());
    EXPECT_EQ(store->seq(), before);
    EXPECT_EQ(store->cursor(), 0);
}

// A write that fails inside a transaction that goes on still leaves the
// counter at the last stamp it gave, so that no later stamp repeats one.
TEST_F(StoreTest, AFailedWriteInsideAnOngoingTransactionKeepsItsStamps) {
    addRoot();
    store->upsert({makeFile("a", "a", "root"), makeFile("b", "b", "root")});
    const qint64 before = store->seq();
    store->db()->exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    store->db()->transaction([&] {
        EXPECT_THROW(store->upsert({makeFile("c", "c", "root"), makeFile("bad", "x", "root")}), SQLiteError);
        store->upsert({makeFile("d", "d", "root")});
    });
    EXPECT_EQ(stampOf("items", "c"), before + 1);
    EXPECT_EQ(stampOf("items", "d"), before + 3); // the refused row used up a stamp
    EXPECT_EQ(store->seq(), before + 3);
}

TEST_F(StoreTest, EachWriteReadsTheCounterAsItStands) {
    addRoot();
    // A caller's own statements between two writes of one transaction.
    store->db()->transaction([&] {
        store->setMeta("seq", QStringLiteral("100"));
        store->upsert({makeFile("a", "a", "root"), makeFile("b", "b", "root")});
        store->setMeta("seq", QStringLiteral("200"));
        store->touch({"a"});
        store->setMeta("seq", QStringLiteral("300"));
        store->remove({"b"});
    });
    EXPECT_EQ(stampOf("items", "a"), 201);
    EXPECT_EQ(stampOf("tombstones", "b"), 301);
    EXPECT_EQ(store->seq(), 301);
}

TEST_F(StoreTest, UnreadableCounterFailsTheWriteInsteadOfRestarting) {
    addRoot();
    store->upsert({withRev(makeFile("a", "a", "root"), 5)});
    for (const char *broken : {"12x", "", "abc"}) {
        store->setMeta("seq", QString::fromLatin1(broken));
        try {
            store->upsert({makeFile("b", "b", "root")});
            FAIL() << "stamped from a broken counter " << broken;
        } catch (const SQLiteError &error) {
            EXPECT_EQ(error.code(), 11);
        }
        EXPECT_THROW(store->touch({"a"}), SQLiteError);
        EXPECT_FALSE(store->item("b").has_value());
        EXPECT_EQ(store->seq(), 0); // the plain accessor keeps its default
    }
    // A batch whose items are all skipped takes no stamp and reads no counter.
    EXPECT_EQ(store->upsert({withRev(makeFile("a", "a", "root"), 5)}), 0);
    store->db()->run("UPDATE meta SET value = x'3132' WHERE key = 'seq'"); // a blob "12"
    EXPECT_THROW(store->remove({"a"}), SQLiteError);

    // A counter at its largest value has no next stamp.
    store->setMeta("seq", QStringLiteral("9223372036854775807"));
    try {
        store->touch({"a"});
        FAIL() << "stamped past the largest counter value";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 13);
    }
    EXPECT_EQ(store->meta("seq"), QStringLiteral("9223372036854775807"));

    // A missing key still counts as 0.
    store->setMeta("seq", std::nullopt);
    store->upsert({makeFile("b", "b", "root")});
    EXPECT_EQ(stampOf("items", "b"), 1);
}

} // namespace
