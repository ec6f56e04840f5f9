/*
 * Pins down what the store's read calls answer: listing, paging, lookup by name, paths, subtrees,
 * totals and reads beside a writer. The fixture writes the same small tree before each test and
 * tests add their own rows on top, so expected ids and numbers depend on both. Several checks hold
 * one read against another, such as a page against the same slice of the full listing. The last
 * test needs no store and compares two ways of ordering texts by Unicode scalar value.
 */
#include "tests/core/store/StoreFixture.h"

#include "core/model/NameRules.h"
#include "core/store/TextOrder.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace nubo;
using namespace nubo::test;

namespace {

// root ─ A ─ B ─ f.txt
//      │   └ T (trashed) ─ hidden.txt
//      ├ b.txt, a.txt, z/ (folder), old.txt (trashed)
class ReadsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        addRoot();
        // Sizes and dates of the live files rise together from a to b to f, and those sizes add up
        // to 60. The trashed old.txt is the largest at 1000, so it would lead a size listing that
        // let the trash in.
        store->upsert({
            makeFolder("A", "A", "root"),
            makeFolder("B", "B", "A"),
            makeFile("f", "f.txt", "B", 30, 1'600'000'300),
            trashed(makeFolder("T", "T", "A"), true, 1'650'000'000),
            trashed(makeFile("hidden", "hidden.txt", "T", 5), false, 1'650'000'000),
            makeFile("b", "b.txt", "root", 20, 1'600'000'200),
            makeFile("a", "a.txt", "root", 10, 1'600'000'100),
            makeFolder("z", "z", "root"),
            trashed(makeFile("old", "old.txt", "root", 1000), true, 1'660'000'000),
        });
    }
};

TEST_F(ReadsTest, ChildrenFoldersFirstThenByFoldedNameWithPaging) {
    EXPECT_EQ(idsOf(store->children("root", 100, 0)), (QStringList{"A", "z", "a", "b"}));
    // Folders and files page as one list: offset 1 with limit 2 takes the last folder and the
    // first file.
    EXPECT_EQ(idsOf(store->children("root", 2, 1)), (QStringList{"z", "a"}));
    EXPECT_TRUE(store->children("root", 0, 0).empty());
    EXPECT_TRUE(store->children("root", 10, 10).empty());
    EXPECT_EQ(idsOf(store->allChildren("root")), (QStringList{"A", "z", "a", "b", "old"}));
    // The unordered read: the same children, the trash left out; at most the limit.
    QStringList unordered = idsOf(store->unorderedChildren("root", 100));
    // The read promises no order, so the ids are sorted first; this sort puts capitals before
    // small letters.
    unordered.sort();
    EXPECT_EQ(unordered, (QStringList{"A", "a", "b", "z"}));
    EXPECT_EQ(store->unorderedChildren("root", 3).size(), 3u);
    EXPECT_EQ(idsOf(store->allItems(3, 0)), (QStringList{"A", "B", "T"}));
}

TEST_F(ReadsTest, KeyedChildrenAreTheUnorderedChildrenWithTheKeysOfTheirNames) {
    // Names whose keys differ from the names: case, accents, width, a leading byte order mark.
    store->upsert({makeFile("e", "Été Ｒapport.PDF", "z"), makeFile("m", QStringLiteral("\uFEFFMémo"), "z"),
                   makeFolder("s", "Ça", "z"), trashed(makeFile("t", "Trash", "z"))});
    for (const QString &folder : {QStringLiteral("root"), QStringLiteral("z")}) {
        const std::vector<MetadataStore::KeyedItem> keyed = store->unorderedKeyedChildren(folder, 100);
        std::vector<DriveItem> items;
        for (const MetadataStore::KeyedItem &child : keyed) {
            EXPECT_EQ(child.nameKey, NameRules::searchKey(child.item.name)) << child.item.id.toStdString();
            items.push_back(child.item);
        }
        // Vectors compare element by element, so the two reads must also agree on the order of
        // their rows.
        EXPECT_EQ(items, store->unorderedChildren(folder, 100));
    }
    EXPECT_EQ(store->unorderedKeyedChildren("z", 2).size(), 2u);
}

TEST_F(ReadsTest, RowsOfOneReadKeepTheirOwnParentsScanStatesAndPreviewKinds) {
    // Values that repeat, change and come back from row to row (rows in id order), the root's
    // missing parent among them.
    const QStringList scans = {"clean", "clean", "pending", "infected"};
    // The scans repeat after 4 rows, the previews after 5 and the parents below after 3, so the
    // columns change at different rows. From row 1 to row 2 the scan goes from clean to pending
    // while the preview stays image.
    const QStringList previews = {"none", "image", "image", "pdf", ""};
    std::vector<DriveItem> written;
    for (int i = 0; i < 12; ++i) {
        // Padding to two digits keeps id order equal to the order of i; unpadded, r10 would sort
        // before r2.
        DriveItem item = makeFile(QStringLiteral("r%1").arg(i, 2, 10, QChar(u'0')),
                                  QStringLiteral("n%1").arg(i), i % 3 == 0 ? "z" : "root");
        item.scan = scans[i % 4];
        item.previewKind = previews[i % 5];
        written.push_back(item);
    }
    store->upsert(written);
    QHash<QString, DriveItem> byID;
    for (const DriveItem &item : written)
        byID.insert(item.id, item);
    const std::vector<DriveItem> all = store->allItems(100, 0);
    // The fixture's 10 rows, root included, plus the 12 written here.
    ASSERT_EQ(all.size(), 22u);
    for (const DriveItem &read : all) {
        SCOPED_TRACE(read.id.toStdString());
        // Each row as a read of that row alone gives it.
        EXPECT_EQ(std::optional<DriveItem>(read), store->item(read.id));
        if (!byID.contains(read.id)) continue;
        EXPECT_EQ(read.parentID, byID[read.id].parentID);
        EXPECT_EQ(read.scan, byID[read.id].scan);
        EXPECT_EQ(read.previewKind, byID[read.id].previewKind);
    }
    // In id order r11 has the parent root, the root has none and z has root again. An absent
    // parent must neither take over the value before it nor spoil the one after it.
    const auto root =
        std::find_if(all.begin(), all.end(), [](const DriveItem &item) { return item.id == "root"; });
    ASSERT_NE(root, all.end());
    EXPECT_FALSE(root->parentID.has_value());
    EXPECT_EQ(std::next(root)->parentID, "root"); // "z", right after it
}

TEST_F(ReadsTest, PagesReadFromWhereTheLastEndedAreThePagesAtTheirOffsets) {
    // Folders and files, names that fold alike (told apart by id), the trash.
    std::vector<DriveItem> rows;
    for (int i = 0; i < 23; ++i) {
        const QString id = QStringLiteral("p%1").arg(i, 2, 10, QChar(u'0'));
        // A name and number pair comes back after 20 rows: p02 and p22 are both files called
        // alpha2, so only their ids can order them. Without that tie-break, pages could repeat or
        // drop one.
        const QString name =
            QStringList{"Bêta", "beta", "alpha", "Zoé", "été"}[i % 5] + QString::number(i % 4);
        rows.push_back(i % 3 == 0 ? makeFolder(id, name, "z") : makeFile(id, name, "z"));
    }
    rows.push_back(trashed(makeFile("gone", "alpha0", "z")));
    store->upsert(rows);
    // Reads the folder in pages of 5 with one cursor handed from call to call, until a page comes
    // back short: 23 rows give four full pages and one of 3. After each full page, between gets
    // the offset of the next one, so a caller can change the store at a chosen point.
    const auto pages = [&](MetadataStore::ChildrenCursor &cursor,
                           const std::function<void(qint64)> &between) {
        QStringList ids;
        for (qint64 offset = 0;; offset += 5) {
            const std::vector<DriveItem> page = store->children("z", 5, offset, cursor);
            ids += idsOf(page);
            if (page.size() < 5) return ids;
            between(offset + 5);
        }
    };
    const QStringList expected = idsOf(store->children("z", 100, 0));
    ASSERT_EQ(expected.size(), 23);
    MetadataStore::ChildrenCursor cursor;
    EXPECT_EQ(pages(cursor, [](qint64) {}), expected);

    // A change between two pages: each page is the one at its offset as the mirror now stands.
    QStringList changed;
    MetadataStore::ChildrenCursor stale;
    const QStringList read = pages(stale, [&](qint64 offset) {
        if (offset != 10) return;
        // aaa becomes the first file, at index 8 behind the 8 folders, in a part already read. The
        // rows after it move up by one, so the row that was at index 9 is now at 10 and is read
        // twice, while new is not read at all. Simply carrying on after the last row read would
        // give a different result.
        store->upsert({makeFile("new", "aaa", "z")});
        changed = idsOf(store->children("z", 100, 0));
    });
    EXPECT_EQ(read, expected.mid(0, 10) + changed.mid(10));

    // A page that is not full keeps no order, and one of another folder is not used.
    MetadataStore::ChildrenCursor other;
    EXPECT_EQ(store->children("z", 50, 0, other).size(), 24u);
    EXPECT_TRUE(other.order.isEmpty());
    // This page is full, so the cursor now names root. The next read uses it for z and must go by
    // its offset; the one after starts at 20, although the page before ended at 15.
    store->children("root", 2, 0, other);
    EXPECT_EQ(other.folderID, QStringLiteral("root"));
    EXPECT_EQ(idsOf(store->children("z", 5, 10, other)), changed.mid(10, 5));
    EXPECT_EQ(idsOf(store->children("z", 5, 20, other)), changed.mid(20, 5));
}

TEST_F(ReadsTest, ChildRevisionsAreThePagesOrderWithTheStoredRevisionsAndChange) {
    DriveItem unrevised = makeFile("u", "u.txt", "z");
    unrevised.rev = 0;
    DriveItem later = makeFile("l", "L.txt", "z");
    later.rev = 7;
    store->upsert({makeFile("m", "m.txt", "z"), later, makeFolder("y", "y", "z"),
                   trashed(makeFile("t", "t", "z")), unrevised});
    // The id none has no rows: both lists must be empty, yet seq must still be the store's current
    // counter.
    for (const QString &folder : {QStringLiteral("root"), QStringLiteral("z"), QStringLiteral("none")}) {
        SCOPED_TRACE(folder.toStdString());
        const MetadataStore::ChildRevisions read = store->childRevisions(folder);
        const std::vector<DriveItem> children = store->children(folder, 100, 0);
        EXPECT_EQ(read.ids, idsOf(children));
        ASSERT_EQ(read.revs.size(), children.size());
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(read.revs[i], children[i].rev) << children[i].id.toStdString();
        EXPECT_EQ(read.seq, store->seq());
    }
    EXPECT_EQ(store->childRevisions("z").ids, (QStringList{"y", "l", "m", "u"}));
}

TEST_F(ReadsTest, ChildByNameIgnoresCaseButNotAccentsNorTrash) {
    store->upsert({makeFile("r1", "report.PDF", "z"), makeFile("r2", "Rèport.pdf", "z"),
                   trashed(makeFile("r3", "Report.pdf", "A"))});
    EXPECT_EQ(store->child("z", "Report.pdf")->id, QStringLiteral("r1"));
    EXPECT_EQ(store->child("z", "re\u0300port.pdf")->id, QStringLiteral("r2")); // decomposed è
    EXPECT_FALSE(store->child("A", "Report.pdf").has_value());
}

TEST_F(ReadsTest, RootFollowsTheMetaKey) {
    EXPECT_EQ(store->root()->id, QStringLiteral("root"));
    store->setMeta("root", QStringLiteral("gone"));
    EXPECT_FALSE(store->root().has_value());
    // The root's row is still stored, but without the key no other way of finding it is tried.
    store->setMeta("root", std::nullopt);
    EXPECT_FALSE(store->root().has_value());
}

TEST_F(ReadsTest, ListsLeaveOutFoldersAndTrashWhereTheySay) {
    // The latest trashing comes first. hidden, marked false in the fixture, is not a trash root of
    // its own.
    EXPECT_EQ(idsOf(store->trashRoots()), (QStringList{"old", "T"}));
    EXPECT_EQ(idsOf(store->recent(10)), (QStringList{"f", "b", "a"}));
    EXPECT_EQ(idsOf(store->largestFiles(2)), (QStringList{"f", "b"}));
    DriveItem starredFolder = makeFolder("s", "s", "root");
    starredFolder.starred = true;
    DriveItem starredFile = makeFile("sf", "a-star", "root");
    starredFile.starred = true;
    DriveItem starredGone = trashed(makeFile("sg", "gone", "root"));
    starredGone.starred = true;
    store->upsert({starredFile, starredGone, starredFolder});
    // Folders lead here too; by name alone a-star would come before s.
    EXPECT_EQ(idsOf(store->starred()), (QStringList{"s", "sf"}));
}

TEST_F(ReadsTest, PathRunsFromBelowTheRootToTheItem) {
    EXPECT_EQ(idsOf(store->path("f")), (QStringList{"A", "B", "f"}));
    EXPECT_EQ(idsOf(store->path("hidden")), (QStringList{"A", "T", "hidden"})); // the trash is no barrier
    EXPECT_TRUE(store->path("root").empty());
    EXPECT_TRUE(store->path("nobody").empty());
    // A parent id without a row ends the walk, and what was gathered so far is returned.
    store->upsert({makeFile("lost", "lost", "missing-parent")});
    EXPECT_EQ(idsOf(store->path("lost")), (QStringList{"lost"}));
}

TEST_F(ReadsTest, DeepAndCyclicChainsEndAfter256Entries) {
    std::vector<DriveItem> chain{makeFolder("d0", "d0", "root")};
    for (int i = 1; i < 300; ++i)
        chain.push_back(makeFolder(QStringLiteral("d%1").arg(i), "d", QStringLiteral("d%1").arg(i - 1)));
    store->upsert(chain);
    const auto deep = store->path("d299");
    ASSERT_EQ(deep.size(), 256u);
    // Walking up from d299, 256 entries reach 299 - 255 = 44. The cut falls at the top of the
    // chain, so the item itself stays last in its path.
    EXPECT_EQ(deep.front().id, QStringLiteral("d44"));
    EXPECT_EQ(deep.back().id, QStringLiteral("d299"));

    // A damaged mirror: x → y → x.
    store->upsert({makeFolder("x", "x", "y"), makeFolder("y", "y", "x"), makeFile("in", "in", "x")});
    // The walk goes in, x, y, x, y and never meets the root, so the cap ends it. The subtree read
    // below instead gives x, y and in once each.
    EXPECT_EQ(store->path("in").size(), 256u);
    EXPECT_EQ(store->subtreeIDs("x", true).size(), 3u); // ends instead of hanging
    EXPECT_EQ(idsOf(store->subtreeFiles("x")), (QStringList{"in"}));
}

TEST_F(ReadsTest, SubtreesSeedWithTheIdAndStopAtTrash) {
    // The seed must come first while the rest may come in any order, so sorting starts at the
    // second entry. This needs a list that is not empty, which holds because even an unknown seed
    // is returned.
    auto sorted = [](QStringList ids) {
        std::sort(ids.begin() + 1, ids.end());
        return ids;
    };
    EXPECT_EQ(sorted(store->subtreeIDs("A", false)), (QStringList{"A", "B", "f"}));
    EXPECT_EQ(sorted(store->subtreeIDs("A", true)), (QStringList{"A", "B", "T", "f", "hidden"}));
    EXPECT_EQ(store->subtreeIDs("nobody", false), QStringList{"nobody"});
    EXPECT_EQ(store->subtreeIDs("T", false).first(), QStringLiteral("T")); // a trashed seed still comes back

    QStringList files = idsOf(store->subtreeFiles("root"));
    files.sort();
    EXPECT_EQ(files, (QStringList{"a", "b", "f"}));
    EXPECT_EQ(idsOf(store->subtreeFiles("T")), QStringList{}); // the trashed file is never listed
}

TEST_F(ReadsTest, CountsLeaveOutRootAndSplitTrash) {
    // Live files f, b and a; live folders A, B and z; 30 + 20 + 10 bytes; then the trashed T,
    // hidden and old, whose sizes stay out of the sum.
    EXPECT_EQ(store->counts(), (MetadataStore::Counts{3, 3, 60, 3}));
    store->resetMirror();
    // With the root back in place, the zeros show that it is not counted.
    addRoot();
    EXPECT_EQ(store->counts(), (MetadataStore::Counts{0, 0, 0, 0}));
}

// A write transaction held open on another thread: the reads answer from
// what was committed before it, without waiting for it to end, while the
// writing thread reads its own uncommitted rows; once it commits, the next
// read sees them.
TEST_F(ReadsTest, ReadsBesideAnotherThreadsWriteTransactionSeeOnlyWhatWasCommitted) {
    // f is pinned through its ancestor A, so unpinning A in the writer changes the answer for f
    // once that is committed.
    store->setPinned("A", true);
    std::promise<void> writing;
    std::promise<void> read;
    std::future<void> readDone = read.get_future();
    std::optional<DriveItem> seenByWriter;
    std::thread writer([&] {
        store->db()->transaction([&] {
            store->upsert({makeFile("new", "new.txt", "root", 5)});
            store->setPinned("A", false);
            seenByWriter = store->item("new");
            // Signalled after the writes but before the transaction's function returns, so the
            // reads below run while it is open.
            writing.set_value();
            // Were the reads below to wait for this transaction, they would
            // end only after it and see its rows.
            readDone.wait_for(std::chrono::seconds(30));
        });
    });
    writing.get_future().wait();
    const std::optional<DriveItem> during = store->item("new");
    MetadataStore::ChildrenCursor cursor;
    const QStringList children = idsOf(store->children("root", 2, 0, cursor));
    const QStringList rest = idsOf(store->children("root", 10, 2, cursor));
    const MetadataStore::Counts counts = store->counts();
    const bool pinned = store->isPinned("f");
    // Must come before the join, which would otherwise last until the writer's 30 seconds run out.
    read.set_value();
    // Once the thread has ended, its transaction is over and seenByWriter can be read without a
    // race.
    writer.join();

    EXPECT_TRUE(seenByWriter.has_value());
    EXPECT_FALSE(during.has_value());
    EXPECT_EQ(children + rest, (QStringList{"A", "z", "a", "b"}));
    EXPECT_EQ(counts, (MetadataStore::Counts{3, 3, 60, 3}));
    EXPECT_TRUE(pinned);
    EXPECT_TRUE(store->item("new").has_value());
    EXPECT_EQ(store->counts(), (MetadataStore::Counts{4, 3, 65, 3}));
    EXPECT_FALSE(store->isPinned("f"));
}

} // namespace

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign carries meaning: 7 gives 1 - 0 =
// 1 and -3 gives 0 - 1 = -1.
int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

// Composed texts compared where they stand sort as their keys do: past
// U+FFFF a scalar comes after U+E000..U+FFFF, where UTF-16 puts it before.
TEST(TextOrder, ComposedTextsCompareWhereTheyStandAsTheirKeys) {
    // The texts sit on both sides of the surrogate range. U+10000 is stored as D800 DC00, so by
    // code units it would sort before U+E000, though its scalar value is larger. The last two
    // texts put the same conflict behind a shared a.
    const QStringList texts = {QString(),
                               QStringLiteral("a"),
                               QStringLiteral("ab"),
                               QStringLiteral("b"),
                               QStringLiteral("é"),
                               QStringLiteral("\uD7FF"),
                               QStringLiteral("\uE000"),
                               QStringLiteral("\uFFFD"),
                               QStringLiteral("\uFFFDa"),
                               QString::fromUcs4(U"\U00010000"),
                               QString::fromUcs4(U"\U0001F600"),
                               QString::fromUcs4(U"a\U0001F600"),
                               QString::fromUcs4(U"a\uFFFF")};
    // Pairs run in both orders and each text also meets itself, so reversed signs and equality are
    // covered.
    for (const QString &a : texts)
        for (const QString &b : texts)
            EXPECT_EQ(sign(compareScalars(a, b)), sign(scalarKey(a).compare(scalarKey(b))))
                << a.toStdString() << " / " << b.toStdString();
}
