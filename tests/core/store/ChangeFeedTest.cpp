/*
 * Checks the store's change feed, which a reader follows by asking for what was stamped above a
 * number it already holds. Items and tombstones share one sequence of stamps, and a page's seq is
 * the since of the next call until more turns false. Two tests read pages over hand-written
 * stamps; the last one makes real writes through the store and follows them to the end.
 */
#include "tests/core/store/StoreFixture.h"

using namespace nubo;
using namespace nubo::test;

namespace {

// Items stamped 5 and 7 and a tombstone stamped 6, written directly.
class ChangeFeedTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        store->upsert({makeFile("i5", "five", "root"), makeFile("i7", "seven", "root")});
        db().run("UPDATE items SET seq = 5 WHERE id = 'i5'");
        db().run("UPDATE items SET seq = 7 WHERE id = 'i7'");
        db().run("INSERT INTO tombstones (id, seq) VALUES ('t6', 6)");
        // The raw updates above bypass the store's own counter, so it is set to the highest stamp
        // written here.
        store->setMeta("seq", QStringLiteral("7"));
    }
};

TEST_F(ChangeFeedTest, PagesMergeItemsAndTombstonesInStampOrder) {
    struct Case {
        qint64 since, limit;
        QStringList items, deleted;
        qint64 seq;
        bool more;
    };
    // Since 4 leaves stamps 5, 6 and 7; limit 2 takes i5 and t6, so seq is 6 with more to come,
    // and the next case resumes from there.
    const Case cases[] = {
        {4, 2, {"i5"}, {"t6"}, 6, true},
        {6, 2, {"i7"}, {}, 7, false},
        {4, 3, {"i5", "i7"}, {"t6"}, 7, false}, // exactly limit entries
        {7, 5, {}, {}, 7, false},               // nothing above
        {4, 0, {}, {}, 4, true},                // limit 0 still tells more
        {7, 0, {}, {}, 7, false},
        {0, -3, {}, {}, 0, true}, // a negative limit reads as 0
        {0, std::numeric_limits<qint64>::max(), {"i5", "i7"}, {"t6"}, 7, false},
    };
    for (const Case &c : cases) {
        const auto page = store->changes(c.since, c.limit);
        const QString label = QStringLiteral("since %1 limit %2").arg(c.since).arg(c.limit);
        EXPECT_EQ(idsOf(page.items), c.items) << label.toStdString();
        EXPECT_EQ(page.deleted, c.deleted) << label.toStdString();
        EXPECT_EQ(page.seq, c.seq) << label.toStdString();
        EXPECT_EQ(page.more, c.more) << label.toStdString();
    }
}

TEST_F(ChangeFeedTest, TombstoneWithoutTextIdCountsButListsNothing) {
    // A blob id fills the second place of the page and moves seq to 8, so a follower gets past a
    // row it cannot be told about.
    db().run("INSERT INTO tombstones (id, seq) VALUES (x'01', 8)");
    const auto page = store->changes(6, 2);
    EXPECT_EQ(idsOf(page.items), QStringList{"i7"});
    EXPECT_TRUE(page.deleted.isEmpty());
    EXPECT_EQ(page.seq, 8);
    EXPECT_FALSE(page.more);
}

TEST_F(StoreTest, FollowerSeesEveryWriteOnceAtItsLatestStamp) {
    addRoot();
    store->upsert({makeFile("a", "a", "root"), makeFile("b", "b", "root")});
    // Taken after the first upsert, so the feed below holds only later writes.
    const qint64 anchor = store->seq();
    store->touch({"a"});
    store->remove({"b"});
    store->touch({"a"});
    store->upsert({makeFile("c", "c", "root")});
    store->setPinned("root", true); // re-stamps the whole subtree

    QStringList seen, gone;
    qint64 since = anchor;
    // Four entries are due, b's tombstone and root, a and c, so limit 2 forces more than one page.
    for (bool more = true; more;) {
        const auto page = store->changes(since, 2);
        seen += idsOf(page.items);
        gone += page.deleted;
        EXPECT_GT(page.seq, since);
        since = page.seq;
        more = page.more;
    }
    EXPECT_EQ(since, store->seq());
    EXPECT_EQ(gone, QStringList{"b"});
    seen.sort();
    // The list keeps duplicates, so a, stamped three times since the anchor, would fail here if
    // listed twice.
    EXPECT_EQ(seen, (QStringList{"a", "c", "root"}));

    // A reset shows every former item as removed.
    store->resetMirror();
    // Reading on from the drained position leaves out b, whose removal was already reported.
    const auto afterReset = store->changes(since, 100);
    QStringList removed = afterReset.deleted;
    removed.sort();
    EXPECT_EQ(removed, (QStringList{"a", "c", "root"}));
    EXPECT_TRUE(afterReset.items.empty());
}

} // namespace
