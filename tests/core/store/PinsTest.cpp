/*
 * Checks how the metadata store answers which items are pinned and which are kept locally, over a
 * small folder tree that each test starts from. A pin is a row for one id, and an item counts as
 * pinned when it or a folder above it has such a row, found by walking up from the item. Marks for
 * local content live in a table of their own, and usage and eviction combine them with item sizes
 * and that walk. Several tests work the answer out item by item and compare it with the store's
 * bulk answer, so the two must keep the same rules and limits.
 */
#include "tests/core/store/StoreFixture.h"

#include <functional>

using namespace nubo;
using namespace nubo::test;

namespace {

// root ─ D ─ sub ─ deep.txt (40 bytes)
//      │   └ d.txt (30 bytes)
//      ├ x.txt (10 bytes), y.txt (20 bytes)
class PinsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        addRoot();
        store->upsert({makeFolder("D", "D", "root"), makeFolder("sub", "sub", "D"),
                       makeFile("deep", "deep.txt", "sub", 40), makeFile("d", "d.txt", "D", 30),
                       makeFile("x", "x.txt", "root", 10), makeFile("y", "y.txt", "root", 20)});
    }
};

TEST_F(PinsTest, FolderPinCoversItsSubtreeAndRestampsIt) {
    ManualTime time;
    const qint64 before = store->seq();
    store->setPinned("D", true);
    EXPECT_EQ(store->seq(), before + 4); // D, sub, deep, d
    for (const char *id : {"D", "sub", "deep", "d"}) {
        EXPECT_TRUE(store->isPinned(id)) << id;
        // Each row of the subtree must carry a stamp above the old counter, so whoever asks for
        // changes after `before` finds all four.
        EXPECT_GT(stampOf("items", id), before) << id;
    }
    // x is a sibling of D, so the pin must not reach it.
    EXPECT_FALSE(store->isPinned("x"));
    EXPECT_TRUE(store->isPinnedItself("D"));
    EXPECT_FALSE(store->isPinnedItself("sub"));
    EXPECT_EQ(idsOf(store->pinnedItems()), QStringList{"D"});

    // Pinning again keeps the first time but stamps again.
    const SQLValue firstPinnedAt = db().scalar("SELECT pinned_at FROM pins WHERE id = 'D'");
    // The clock has to move here: at an unchanged time, a rewritten pinned_at would equal the
    // first one and the next check would prove nothing.
    time->advance(60);
    store->setPinned("D", true);
    EXPECT_EQ(db().scalar("SELECT pinned_at FROM pins WHERE id = 'D'"), firstPinnedAt);
    EXPECT_EQ(store->seq(), before + 8);

    store->setPinned("D", false);
    EXPECT_FALSE(store->isPinned("deep"));
    // Clearing a pin that does not exist still stamps.
    store->setPinned("x", false);
    // Unpinning D stamps its four rows again, 8 + 4 = 12, and clearing x, a file with nothing
    // below it, adds one: 13.
    EXPECT_EQ(store->seq(), before + 13);
}

TEST_F(PinsTest, PinsWithoutRowsAndInTheTrash) {
    // A pin needs no item row, so the two questions differ for this id: one looks at the pin
    // itself, the other at the item's ancestors.
    store->setPinned("ghost", true);
    EXPECT_TRUE(store->isPinnedItself("ghost"));
    EXPECT_FALSE(store->isPinned("ghost")); // the walk starts from an item row
    EXPECT_TRUE(store->pinnedIDs().contains("ghost"));
    EXPECT_TRUE(store->pinnedItems().empty());

    store->setPinned("D", true);
    // The upsert replaces D's item row and leaves its pin row alone. D then drops out of the
    // pinned items while still covering what lies below it.
    store->upsert({trashed(makeFolder("D", "D", "root"))});
    EXPECT_TRUE(store->isPinned("deep")); // a trashed ancestor still pins
    EXPECT_TRUE(store->pinnedItems().empty());
}

TEST_F(PinsTest, PinWalkStopsAfter256Ancestors) {
    std::vector<DriveItem> chain{makeFolder("c0", "c0", "root")};
    for (int i = 1; i <= 300; ++i)
        chain.push_back(makeFolder(QStringLiteral("c%1").arg(i), "c", QStringLiteral("c%1").arg(i - 1)));
    store->upsert(chain);
    // Written straight into the table, the pin stamps nothing, so only the walk upwards is under
    // test.
    db().run("INSERT INTO pins (id, pinned_at) VALUES ('c0', 0)");
    // c256 reaches c0 in exactly 256 steps, the last one allowed; c257 would need 257.
    EXPECT_TRUE(store->isPinned("c256"));
    EXPECT_FALSE(store->isPinned("c257"));
    EXPECT_FALSE(store->isPinned("c300"));
}

TEST_F(PinsTest, PinsOfManyRowsAnswerLikeThePinTestOfEachRow) {
    std::vector<DriveItem> chain{makeFolder("c0", "c0", "root")};
    for (int i = 1; i <= 260; ++i)
        chain.push_back(makeFolder(QStringLiteral("c%1").arg(i), "c", QStringLiteral("c%1").arg(i - 1)));
    store->upsert(chain);
    // The ids sit on both sides of the walk's limit, and each must exist, since the optional is
    // dereferenced unchecked.
    const auto rows = [&] {
        std::vector<DriveItem> all;
        for (const char *id : {"D", "sub", "deep", "d", "x", "y", "c1", "c255", "c256", "c257", "c260"})
            all.push_back(*store->item(id));
        return all;
    };
    // The reference answer: one walk per row, which the bulk call has to match.
    const auto pinTests = [&] {
        QSet<QString> pinned;
        for (const DriveItem &row : rows())
            if (store->isPinned(row.id)) pinned.insert(row.id);
        return pinned;
    };
    EXPECT_TRUE(store->pinnedAmong(rows()).isEmpty());
    // A folder's pin, an item's own pin, and a pin at the far end of the walk.
    const struct {
        const char *pinned;
        int expected;
    } cases[] = {{"sub", 2}, {"x", 3}, {"c0", 6}, {"c4", 8}};
    // Pins add up from case to case. "sub" covers sub and deep (2), "x" itself (3), "c0" adds c1,
    // c255 and c256 (6), and "c4" adds c257 and c260 (8), the last being exactly 256 steps away.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pinned);
        db().run("INSERT INTO pins (id, pinned_at) VALUES (?, 0)", {QString::fromLatin1(c.pinned)});
        EXPECT_EQ(store->pinnedAmong(rows()), pinTests());
        EXPECT_EQ(store->pinnedAmong(rows()).size(), c.expected);
    }
}

TEST_F(PinsTest, MaterializedStateAndUsage) {
    // Unmarking stores 0 bytes whatever size is passed.
    store->setMaterialized("x", false, 500);
    EXPECT_EQ(db().scalar("SELECT bytes FROM local_state WHERE id = 'x'"), SQLValue(0));
    EXPECT_FALSE(store->isMaterialized("x"));

    store->setPinned("D", true);
    store->replaceMaterialized({"deep", "x", "y", "D", "ghost"});
    // The call receives ids only, so the 40 comes from the item row.
    EXPECT_EQ(db().scalar("SELECT bytes FROM local_state WHERE id = 'deep'"), SQLValue(40));
    EXPECT_EQ(db().scalar("SELECT bytes FROM local_state WHERE id = 'D'"), SQLValue(0));
    EXPECT_EQ(store->materializedIDs(), (QSet<QString>{"deep", "x", "y", "D", "ghost"}));
    EXPECT_TRUE(store->isMaterialized("ghost"));
    // Folders and unknown ids are listed but not counted.
    EXPECT_EQ(store->localUsage(), (MetadataStore::LocalUsage{3, 70, 40}));
    // D and deep are pinned and stay out. ghost has no item row to walk from, so it counts as
    // unpinned and is listed.
    EXPECT_EQ(store->evictableIDs(), (QStringList{"ghost", "x", "y"}));

    store->replaceMaterialized({});
    EXPECT_TRUE(store->materializedIDs().isEmpty());
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM local_state"), SQLValue(5)); // rows stay
    EXPECT_EQ(db().scalar("SELECT SUM(bytes) FROM local_state"), SQLValue(0));
    EXPECT_EQ(store->localUsage(), (MetadataStore::LocalUsage{0, 0, 0}));
}

// Each replacement leaves the rows as marking the whole set again would:
// the set's files with their current sizes, its folders and unknown ids at
// 0, every other row unmarked at 0.
TEST_F(PinsTest, ReplacingTheMaterializedSetMarksExactlyItWithCurrentSizes) {
    // A NULL shows up as -1, so it can't pass for a stored 0.
    const auto rows = [&] {
        QStringList all;
        for (const SQLRow &row : db().query("SELECT id, materialized, bytes FROM local_state ORDER BY id"))
            all << row[0].text().value_or(QString()) + u':' +
                       QString::number(row[1].intValue().value_or(-1)) + u':' +
                       QString::number(row[2].intValue().value_or(-1));
        return all;
    };
    // The steps share one table, so their order matters: each expected list also holds the rows
    // left by earlier steps. Some repeat the previous set and change only a size or a stored byte
    // count, which catches a replacement that looks at nothing but the ids added or removed.
    const struct {
        const char *name;
        std::function<void()> before;
        QSet<QString> set;
        QStringList expected;
    } steps[] = {
        {"first", [] {}, {"x", "D"}, {"D:1:0", "x:1:10"}},
        {"grown by one", [] {}, {"x", "D", "y"}, {"D:1:0", "x:1:10", "y:1:20"}},
        {"a marked file changed size",
         [&] { store->upsert({makeFile("y", "y.txt", "root", 25)}); },
         {"x", "D", "y"},
         {"D:1:0", "x:1:10", "y:1:25"}},
        {"shrunk", [] {}, {"y", "ghost"}, {"D:0:0", "ghost:1:0", "x:0:0", "y:1:25"}},
        {"a row unmarked with bytes",
         [&] { db().run("UPDATE local_state SET bytes = 7 WHERE id = 'x'"); },
         {"y", "ghost"},
         {"D:0:0", "ghost:1:0", "x:0:0", "y:1:25"}},
        {"a marked row with stale bytes",
         [&] { db().run("UPDATE local_state SET bytes = 3 WHERE id = 'y'"); },
         {"y", "ghost", "deep"},
         {"D:0:0", "deep:1:40", "ghost:1:0", "x:0:0", "y:1:25"}},
        {"emptied", [] {}, {}, {"D:0:0", "deep:0:0", "ghost:0:0", "x:0:0", "y:0:0"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        store->replaceMaterialized(step.set);
        EXPECT_EQ(rows(), step.expected);
        EXPECT_EQ(store->materializedIDs(), step.set);
    }
}

TEST_F(PinsTest, UsageAndEvictionAnswerLikeThePinTestOfEachItem) {
    // A chain 300 deep below a pin, a pinned cycle, an unpinned cycle, a
    // pinned ancestor in the trash and a pin without an item row.
    std::vector<DriveItem> items{makeFolder("c0", "c0", "root")};
    for (int i = 1; i <= 300; ++i)
        items.push_back(makeFolder(QStringLiteral("c%1").arg(i), "c", QStringLiteral("c%1").arg(i - 1)));
    // Each file's size equals its depth, so a wrong total hints at which file was miscounted. The
    // file adds a step of its own: f255 is 256 steps from c0 and pinned, f256 is 257 away and not.
    for (int depth : {1, 255, 256, 257, 300})
        items.push_back(
            makeFile(QStringLiteral("f%1").arg(depth), "f", QStringLiteral("c%1").arg(depth), depth));
    // px and py are each other's parent, so the walk has to end without ever meeting a root.
    items.push_back(makeFolder("px", "px", "py"));
    items.push_back(makeFolder("py", "py", "px"));
    items.push_back(makeFile("pf", "pf", "py", 1000));
    items.push_back(makeFolder("ux", "ux", "uy"));
    items.push_back(makeFolder("uy", "uy", "ux"));
    items.push_back(makeFile("uf", "uf", "uy", 2000));
    items.push_back(trashed(makeFolder("bin", "bin", "root")));
    items.push_back(makeFile("tf", "tf", "bin", 4000));
    store->upsert(items);
    for (const char *pin : {"c0", "px", "bin", "ghost"})
        db().run("INSERT INTO pins (id, pinned_at) VALUES (?, 0)", {pin});

    const QSet<QString> materialized{"f1", "f255", "f256", "f257", "f300",  "c256", "c257", "pf",
                                     "px", "uf",   "ux",   "tf",   "ghost", "x",    "deep"};
    store->replaceMaterialized(materialized);
    QStringList evictable;
    MetadataStore::LocalUsage usage;
    for (const QString &id : materialized) {
        const bool pinned = store->isPinned(id);
        if (!pinned) evictable.append(id);
        const std::optional<DriveItem> item = store->item(id);
        // Such ids are left out of the usage, yet they were already added to the evictable list
        // above if unpinned, as c257, ux and ghost are.
        if (!item || item->isFolder()) continue;
        ++usage.files;
        usage.bytes += item->size;
        if (pinned) usage.pinnedBytes += item->size;
    }
    // A QSet has no fixed order. These ids are plain ASCII, so QString's own comparison gives the
    // store's order too.
    std::sort(evictable.begin(), evictable.end());
    EXPECT_EQ(evictable, (QStringList{"c257", "deep", "f256", "f257", "f300", "ghost", "uf", "ux", "x"}));
    EXPECT_EQ(store->evictableIDs(), evictable);
    // The chain files give 1 + 255 + 256 + 257 + 300 = 1069, and pf, uf, tf, x and deep add 7050,
    // making 8119. Pinned are f1, f255, pf and tf: 1 + 255 + 1000 + 4000 = 5256.
    EXPECT_EQ(usage, (MetadataStore::LocalUsage{10, 8119, 5256}));
    EXPECT_EQ(store->localUsage(), usage);
}

TEST_F(PinsTest, EvictableIdsSortByScalarsNotCodeUnits) {
    // U+FF21 (fullwidth A) sorts before U+1F600 as a scalar, after it in UTF-16.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF21");
    store->replaceMaterialized({"b", "a", emoji, fullwidth, "c"});
    db().run("INSERT INTO pins (id, pinned_at) VALUES ('c', 0)");
    // Without an item row the pin on c would not count, and c would be listed as evictable.
    store->upsert({makeFile("c", "c", "root")});
    EXPECT_EQ(store->evictableIDs(), (QStringList{"a", "b", fullwidth, emoji}));
}

TEST_F(PinsTest, FailedPinChangesNothing) {
    // The trigger refuses the stamp of one row deep inside D's subtree, so the pin fails while its
    // rows are being stamped.
    db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF seq ON items WHEN NEW.id = 'deep' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const qint64 before = store->seq();
    EXPECT_THROW(store->setPinned("D", true), SQLiteError);
    // The pin row and the counter must both be as before, so pinning and stamping have to succeed
    // or fail as one.
    EXPECT_FALSE(store->isPinnedItself("D"));
    EXPECT_EQ(store->seq(), before);
}

} // namespace
