// Texts holding U+0000 travel through the mirror whole: a C-string cut would
// store "n\0ul" as "n" and let it overwrite or answer for another row.
#include "tests/core/store/StoreFixture.h"

using namespace nubo;
using namespace nubo::test;

namespace {

// The NUL is added as a QChar because a C string ends at its first NUL, so one literal could not
// carry both parts. An empty `after` gives a text that ends in the NUL.
QString withNul(const char *before, const char *after) {
    return QString::fromUtf8(before) + QChar(0) + QString::fromUtf8(after);
}

class TextsWithNul : public StoreTest {
protected:
    // The base SetUp has to run first, as it opens the store that addRoot() writes to. The ids "n"
    // and "d" are what the longer ids in the tests would become if cut at their NUL.
    void SetUp() override {
        StoreTest::SetUp();
        addRoot();
        store->upsert({makeFile("n", "plain.txt", "root"), makeFolder("d", "Docs", QStringLiteral("root"))});
    }
};

TEST_F(TextsWithNul, EveryWriteKeepsTheWholeTextAndEveryReadGivesItBack) {
    DriveItem odd = makeFile(withNul("n", "ul"), withNul("x", "y.txt"), QStringLiteral("d"), 7);
    odd.sha256 = withNul("ab", "cd");
    odd.versionID = withNul("v", "1");
    odd.scan = withNul("cl", "ean");
    odd.previewKind = withNul("no", "ne");
    odd.starred = true;
    // Its parent id is "d" followed by a NUL, which is not the id of the folder "d". No row has
    // that id, and the upsert still accepts it.
    DriveItem oddFolder = makeFolder(withNul("d", "2"), withNul("Sub", "dir"), withNul("d", ""));
    ASSERT_EQ(store->upsert({odd, oddFolder}), 2);

    // Neither row took the place of the row whose id is their prefix.
    EXPECT_EQ(store->item("n")->name, QStringLiteral("plain.txt"));
    EXPECT_EQ(store->item("d")->name, QStringLiteral("Docs"));
    // "n" and `odd` make two files; a cut id would have overwritten "n" and left one.
    EXPECT_EQ(store->counts().files, 2);
    EXPECT_EQ(store->item(odd.id), odd);
    EXPECT_EQ(store->item(oddFolder.id), oddFolder);
    // This id lies between "n" and the id of `odd`: it extends the first and begins the second,
    // but equals neither.
    EXPECT_FALSE(store->item(withNul("n", "")));

    // The reads all run while the table is being built, before the first comparison. `odd` is the
    // largest file with 7 bytes against 0.
    const struct {
        const char *read;
        std::vector<DriveItem> found;
        std::vector<DriveItem> expected;
    } reads[] = {
        {"children", store->children("d", 10, 0), {odd}},
        {"children of an id with a NUL", store->children(oddFolder.parentID.value(), 10, 0), {oddFolder}},
        {"starred", store->starred(), {odd}},
        {"path", store->path(odd.id), {*store->item("d"), odd}},
        {"largest files", store->largestFiles(1), {odd}},
        {"every item with an id holding a NUL", [&] {
             std::vector<DriveItem> found;
             for (const DriveItem &item : store->allItems(100, 0))
                 if (item.id.contains(QChar(0))) found.push_back(item);
             return found;
         }(), {oddFolder, odd}},
    };
    for (const auto &r : reads)
        EXPECT_EQ(r.found, r.expected) << r.read;
    EXPECT_EQ(store->child("d", withNul("X", "Y.TXT")), odd); // the same name, case aside
    EXPECT_FALSE(store->child("d", QStringLiteral("x")));       // not cut at its NUL either
    // `oddFolder` is absent because its parent id has the extra NUL.
    EXPECT_EQ(store->subtreeIDs("d", false), (QStringList{"d", odd.id}));

    // changes.seq is kept as a starting point: the later calls pass it to see what touch() and
    // remove() did after this page.
    const MetadataStore::LocalChanges changes = store->changes(0, 100);
    EXPECT_EQ(idsOf(changes.items).filter(QChar(0)).size(), 2);

    store->setMeta(withNul("k", "ey"), withNul("va", "lue"));
    EXPECT_EQ(store->meta(withNul("k", "ey")), withNul("va", "lue"));
    EXPECT_FALSE(store->meta(QStringLiteral("k")));

    store->setPinned(odd.id, true);
    store->setMaterialized(odd.id, true, 7);
    // A pin stored under a cut id would show up here, on the wrong file.
    EXPECT_FALSE(store->isPinnedItself("n"));
    EXPECT_TRUE(store->isPinnedItself(odd.id));
    EXPECT_EQ(store->pinnedIDs(), QSet<QString>{odd.id});
    EXPECT_EQ(store->materializedIDs(), QSet<QString>{odd.id});

    store->touch({odd.id}); // a fresh stamp for the row, found by its whole id
    EXPECT_EQ(store->changes(changes.seq, 100).items, std::vector<DriveItem>{odd});

    store->remove({odd.id});
    EXPECT_FALSE(store->item(odd.id));
    EXPECT_TRUE(store->item("n"));
    // Read from the same starting point as before, the item now appears as a deletion under its
    // whole id.
    EXPECT_EQ(store->changes(changes.seq, 100).deleted, QStringList{odd.id});
}

TEST_F(TextsWithNul, AChangePageNamingTheRootWithATailLeavesTheRootAlone) {
    const DriveItem rootBefore = *store->root();
    ChangePage page;
    DriveItem impostor = makeFolder(withNul("root", "x"), QStringLiteral("Pris"), std::nullopt);
    // Given a parent, the item is an ordinary folder that resembles the root only in its id up to
    // the NUL.
    impostor.parentID = QStringLiteral("d");
    page.items = {impostor};
    // No row has this id, so the deletion should find nothing; cut at the NUL it would remove "n".
    page.deleted = {{withNul("n", "x"), ItemKind::file, 1}};
    page.cursor = 5;
    page.rootId = QStringLiteral("root");
    store->apply(page);

    EXPECT_EQ(store->root(), rootBefore);
    EXPECT_EQ(store->rootID(), QStringLiteral("root"));
    EXPECT_EQ(store->item("n")->name, QStringLiteral("plain.txt"));
    EXPECT_EQ(store->item(impostor.id), impostor);
}

} // namespace
