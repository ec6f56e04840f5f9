// How mirror rows look to the host: identity, parent, name, type, sizes,
// dates, versions, capabilities, content policy, user info and decorations.
#include "tests/fileprovider/ExtensionHost.h"

#include "platform/BuildConfig.h"

namespace nubo::test {
namespace {

// Rows go into the mirror and come back through lookUp(), so the checks see the item as the host
// receives it, not the row. itemFor() does both steps for a single row. An item also depends on
// data outside its own row, namely its parent, a pin on the folder above and the list of shared
// ids, so tests that need these write them to the mirror first.
class ItemTest : public ExtensionHost {
protected:
    // The check is an EXPECT because the ASSERT macros work only in functions that return void.
    // After a failed lookup the caller may therefore receive an empty item.
    fp::ItemRef itemFor(const DriveItem &row) {
        mirror().upsert({row});
        const ItemAnswer answer = lookUp(row.id);
        EXPECT_FALSE(answer.error);
        return answer.item;
    }
    // NUBO_APP_ID has to be a string literal, since it is joined to the text beside it at compile
    // time. The suffix brings its own leading dot.
    static QString decoration(const char *suffix) {
        return QStringLiteral(NUBO_APP_ID ".fileprovider") + QLatin1String(suffix);
    }
};

TEST_F(ItemTest, TheRootFolderIsTheRootContainer) {
    const fp::ItemRef item = lookUp(fp::containers::root).item;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->itemIdentifier(), fp::containers::root);
    // The root is its own parent, and both identifiers are the container constant; the server's id
    // for it, "root-id", does not show.
    EXPECT_EQ(item->parentItemIdentifier(), fp::containers::root);
    EXPECT_EQ(item->filename(), QStringLiteral("Nubo"));
    EXPECT_EQ(item->capabilities(), 3);
    EXPECT_FALSE(item->decorations());
    EXPECT_EQ(item->userInfo().value(QStringLiteral("live")), 0);
    EXPECT_EQ(item->itemVersion().content, QByteArray("folder"));
    EXPECT_TRUE(item->contentType()->conformsTo(fp::ContentType::folder()));
}

TEST_F(ItemTest, ParentsCapabilitiesAndLiveness) {
    // Its row still names the root as parent, but with trashRoot set the host sees it directly in
    // the trash. The file inside it has no trashRoot and keeps the folder as parent, though it is
    // trashed too.
    DriveItem trashedFolder = folderItem(QStringLiteral("tf"), root);
    trashedFolder.trashedAt = Date::fromSeconds(100);
    trashedFolder.trashRoot = true;
    DriveItem inside = fileItem(QStringLiteral("in"), QStringLiteral("tf"));
    inside.trashedAt = Date::fromSeconds(100);
    DriveItem nested = fileItem(QStringLiteral("n"), QStringLiteral("sub"));
    // itemFor() writes only the row it is given, so the parent of the nested file is stored
    // beforehand.
    mirror().upsert({folderItem(QStringLiteral("sub"), root)});

    const struct {
        DriveItem row;
        fp::ItemID parent;
        int capabilities;
        int live;
    } cases[] = {
        {fileItem(QStringLiteral("top"), root), fp::containers::root, 127, 1},
        {nested, QStringLiteral("sub"), 127, 1},
        {trashedFolder, fp::containers::trash, 37, 0},
        {inside, QStringLiteral("tf"), 37, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.row.id));
        const fp::ItemRef item = itemFor(c.row);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->itemIdentifier(), c.row.id);
        EXPECT_EQ(item->parentItemIdentifier(), c.parent);
        EXPECT_EQ(item->capabilities(), c.capabilities);
        EXPECT_EQ(item->userInfo().value(QStringLiteral("live")).toInt(), c.live);
        if (c.row.isTrashed()) {
            EXPECT_FALSE(item->decorations());
        }
    }
}

TEST_F(ItemTest, FilesAndFoldersDescribeThemselves) {
    // Content, creation and update dates all differ (10, 5 and 20), so a mix-up would show. The
    // name ends in ".tar.gz", yet the expected type is that of ".gz" alone.
    DriveItem archive = fileItem(QStringLiteral("ar"), root, QStringLiteral("archive.tar.gz"));
    archive.size = 1234;
    archive.contentAt = Date::fromSeconds(10);
    archive.createdAt = Date::fromSeconds(5);
    archive.updatedAt = Date::fromSeconds(20);
    archive.versionID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const fp::ItemRef file = itemFor(archive);
    EXPECT_EQ(file->contentType()->name(), QStringLiteral("application/gzip"));
    EXPECT_EQ(file->documentSize(), 1234);
    EXPECT_EQ(file->contentModificationDate(), Date::fromSeconds(10));
    EXPECT_EQ(file->creationDate(), Date::fromSeconds(5));
    EXPECT_EQ(file->itemVersion().content, archive.versionID->toUtf8());
    EXPECT_EQ(file->userInfo().value(QStringLiteral("file")), 1);
    EXPECT_EQ(file->userInfo().value(QStringLiteral("scan")), QStringLiteral("clean"));

    const fp::ItemRef plain = itemFor(fileItem(QStringLiteral("pl"), root, QStringLiteral("README")));
    // A name without an ending gets the generic data type. Without a version identifier the
    // content version is a text of 64 characters, the length of a SHA-256 digest in hex.
    EXPECT_EQ(plain->contentType(), fp::ContentType::data());
    EXPECT_EQ(plain->itemVersion().content, QString(64, u'a').toUtf8());

    // Folders take the update date as their modification date: 30 is expected although contentAt
    // is 1, the reverse of the choice made for files.
    DriveItem folder = folderItem(QStringLiteral("fo"), root);
    folder.updatedAt = Date::fromSeconds(30);
    folder.contentAt = Date::fromSeconds(1);
    const fp::ItemRef dir = itemFor(folder);
    EXPECT_FALSE(dir->documentSize());
    EXPECT_EQ(dir->contentModificationDate(), Date::fromSeconds(30));
    EXPECT_EQ(dir->userInfo().value(QStringLiteral("file")), 0);
    EXPECT_EQ(dir->itemVersion().content, QByteArray("folder"));
}

TEST_F(ItemTest, PinsAndLinksShowInPolicyMetadataVersionAndDecorations) {
    mirror().upsert({folderItem(QStringLiteral("kept"), root)});
    // The pin is set on the folder only. The file p inside it must inherit policy 3 and the pinned
    // flag, which gives "42|1|0" with its revision of 42.
    mirror().setPinned(QStringLiteral("kept"), true);
    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral("bad,fav"));
    DriveItem pinned = fileItem(QStringLiteral("p"), QStringLiteral("kept"), {}, 42);
    DriveItem bad = fileItem(QStringLiteral("bad"), root);
    // The file is both infected and starred: the blocked mark takes the place of the favourite
    // mark, while the shared mark is still added after it.
    bad.scan = QStringLiteral("infected");
    bad.starred = true;
    DriveItem fav = fileItem(QStringLiteral("fav"), root);
    fav.starred = true;
    DriveItem star = fileItem(QStringLiteral("star"), root);
    star.starred = true;

    // An item with nothing to show gives no list at all, not an empty one, hence the optional.
    const struct {
        DriveItem row;
        int policy;
        QByteArray metadata;
        std::optional<QStringList> decorations;
    } cases[] = {
        {pinned, 3, "42|1|0", std::nullopt},
        {bad, 0, "1|0|1", QStringList{decoration(".blocked"), decoration(".shared")}},
        {fav, 0, "1|0|1", QStringList{decoration(".favorite"), decoration(".shared")}},
        {star, 0, "1|0|0", QStringList{decoration(".favorite")}},
        {fileItem(QStringLiteral("none"), root), 0, "1|0|0", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.row.id));
        const fp::ItemRef item = itemFor(c.row);
        EXPECT_EQ(item->contentPolicy(), c.policy);
        EXPECT_EQ(item->userInfo().value(QStringLiteral("pinned")).toInt(), c.policy == 3 ? 1 : 0);
        EXPECT_EQ(item->itemVersion().metadata, c.metadata);
        EXPECT_EQ(item->decorations(), c.decorations);
        // The shared flag is the last field, so "42|1|0", whose 1 is the pin, does not match.
        EXPECT_EQ(item->isShared(), c.metadata.endsWith("|1"));
        EXPECT_EQ(item->isSharedByCurrentUser(), item->isShared());
    }
    EXPECT_EQ(itemFor(bad)->userInfo().value(QStringLiteral("scan")), QStringLiteral("infected"));
}

} // namespace
} // namespace nubo::test
