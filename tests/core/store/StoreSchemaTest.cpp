/*
 * Checks what the mirror database holds on disk and what opening it repairs, upgrades or refuses.
 * Many tests change the file through db() or setMeta(), destroy the store and construct another on
 * the same path, because the schema, the name keys and absent indexes are dealt with on opening.
 * The others write odd values into the meta table or an item row and check which default or error
 * comes back.
 */
#include "core/model/NameRules.h"
#include "core/store/ItemRow.h"
#include "core/store/LocalSearch.h"
#include "tests/core/store/StoreFixture.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace nubo;
using namespace nubo::test;

namespace {

// Leaves out SQLite's own objects, such as the automatic indexes behind primary keys, and sorts by
// name, so that a result compares directly with an alphabetical list.
QStringList names(SQLiteDB &db, const char *type) {
    QStringList result;
    for (const SQLRow &row :
         db.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                  "ORDER BY name",
                  {type}))
        result.append(*row[0].text());
    return result;
}

TEST_F(StoreTest, NewFileHasTheSchemaVersionAndDefaults) {
    // The lists are compared whole, so an added table or index fails here as surely as a lost one,
    // and a new name has to go in at its alphabetical place.
    EXPECT_EQ(names(db(), "table"), (QStringList{"conflicts", "items", "local_state", "meta", "ops", "pins",
                                                 "tombstones", "transfers", "upload_sessions"}));
    EXPECT_EQ(names(db(), "index"),
              (QStringList{"items_folder_name", "items_name", "items_parent", "items_seq", "items_size",
                           "items_updated", "ops_state", "tombstones_seq", "transfers_state"}));
    EXPECT_TRUE(names(db(), "trigger").isEmpty());
    EXPECT_TRUE(names(db(), "view").isEmpty());
    // WAL mode is recorded in the database file, but the three settings after it belong to a
    // connection. They have to be read through the store's own connection to mean anything.
    EXPECT_EQ(db().scalar("PRAGMA journal_mode").text(), QStringLiteral("wal"));
    EXPECT_EQ(db().scalar("PRAGMA synchronous"), SQLValue(1)); // NORMAL
    EXPECT_EQ(db().scalar("PRAGMA foreign_keys"), SQLValue(1));
    EXPECT_EQ(db().scalar("PRAGMA temp_store"), SQLValue(2)); // MEMORY
    // table_info gives one row per column, so these numbers are column counts and change with the
    // schema.
    EXPECT_EQ(db().query("PRAGMA table_info(items)").size(), 22u);
    EXPECT_EQ(db().query("PRAGMA table_info(transfers)").size(), 21u);
    EXPECT_EQ(db().query("PRAGMA table_info(ops)").size(), 11u);
    EXPECT_EQ(db().query("PRAGMA table_info(conflicts)").size(), 10u);

    EXPECT_EQ(store->meta(QStringLiteral("schema")), QStringLiteral("2"));
    EXPECT_EQ(store->seq(), 0);
    // seq() also gives 0 when it cannot read the key, so this line is what shows that a new file
    // really has the key written.
    EXPECT_EQ(store->meta(QStringLiteral("seq")), QStringLiteral("0"));
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_EQ(store->rootID(), std::nullopt);
    EXPECT_EQ(store->lastSync(), std::nullopt);
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(store->generation()).hasMatch()) << store->generation().toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("account")).isDir()); // the folder was created
}

TEST_F(StoreTest, ReopeningKeepsGenerationAndCreatesNothing) {
    const QString generation = store->generation();
    addRoot();
    // The first store has to be gone before the second opens, so that what is checked comes from
    // the file.
    store.reset();
    MetadataStore again(dir.file(QStringLiteral("account/mirror.sqlite")));
    EXPECT_EQ(again.generation(), generation);
    // The single upsert in addRoot() drew stamp 1, and opening again drew none.
    EXPECT_EQ(again.seq(), 1);
    EXPECT_TRUE(again.item(QStringLiteral("root")).has_value());
}

TEST_F(StoreTest, AListingLeavesTheFolderAndSortingIndexesOutUntilItEndsEvenAcrossAnEndedProcess) {
    // Taken before the first listing, this is the full set that each later rebuild is compared
    // with.
    const QStringList all = names(db(), "index");
    // The folders by name stay: only the few folder rows reach them.
    const QStringList listing{"items_folder_name", "items_seq", "ops_state", "tombstones_seq",
                              "transfers_state"};
    const QString path = dir.file(QStringLiteral("account/mirror.sqlite"));
    const auto reopen = [&] {
        // Without the reset, make_unique would open the second store while the first was still
        // open, since the old one is released only on assignment.
        store.reset();
        store = std::make_unique<MetadataStore>(path);
    };
    // Clearing a mark that is not set changes no schema, so that no prepared
    // statement has to be compiled again after every pull.
    const SQLValue schemaVersion = db().scalar("PRAGMA schema_version");
    store->setListing(false);
    // SQLite changes schema_version whenever an index is created or dropped, so an equal value
    // shows that neither happened.
    EXPECT_EQ(db().scalar("PRAGMA schema_version"), schemaVersion);

    store->setListing(true);
    EXPECT_TRUE(store->isListing());
    EXPECT_EQ(names(db(), "index"), listing);
    addRoot();
    // The process ends before the listing does: opened again, the mirror is
    // still being listed and the indexes stay out until the listing ends.
    reopen();
    EXPECT_TRUE(store->isListing());
    EXPECT_EQ(names(db(), "index"), listing);
    store->setListing(false);
    EXPECT_FALSE(store->isListing());
    EXPECT_EQ(names(db(), "index"), all);
    // Built beforehand, they leave the mark alone, and clearing it
    // afterwards changes no schema.
    store->setListing(true);
    store->buildSortIndexes();
    EXPECT_TRUE(store->isListing());
    EXPECT_EQ(names(db(), "index"), all);
    const SQLValue built = db().scalar("PRAGMA schema_version");
    store->setListing(false);
    EXPECT_EQ(db().scalar("PRAGMA schema_version"), built);
    // Setting the mark rolls back with the transaction it was set in.
    EXPECT_THROW(db().transaction([&] {
        store->setListing(true);
        throw std::runtime_error("fails");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store->isListing());
    // Dropping an index is transactional in SQLite, so the rollback brings the indexes back
    // together with the mark.
    EXPECT_EQ(names(db(), "index"), all);
    // A mirror left without some of them and with no listing under way gets
    // them back when it is opened.
    db().exec("DROP INDEX items_name; DROP INDEX items_size");
    reopen();
    EXPECT_EQ(names(db(), "index"), all);
    EXPECT_TRUE(store->item(QStringLiteral("root")).has_value());
}

TEST_F(StoreTest, AMirrorOfVersionOneGetsTheKeysOfItsNamesWhenItOpens) {
    addRoot();
    // Unicode has one character for the small y with a ring, U+1E99, but none for the capital,
    // which needs the combining mark U+030A. Lower-casing this name therefore makes a composition
    // possible that the original spelling does not have.
    const QString ring = QStringLiteral("Y\u030A.txt");
    const QString marks = QStringLiteral("\uFEFF\uFEFF\uFEFFnotes.txt");
    store->upsert({makeFile(QStringLiteral("ring"), ring, QStringLiteral("root")),
                   makeFile(QStringLiteral("marks"), marks, QStringLiteral("root")),
                   makeFile(QStringLiteral("plain"), QStringLiteral("Plain.txt"), QStringLiteral("root"))});
    // As version 1 stored them: the ring left apart, the marks kept.
    db().run("UPDATE items SET name_key = ? WHERE id = 'ring'", {QStringLiteral("y\u030A.txt")});
    db().run("UPDATE items SET name_key = ? WHERE id = 'marks'", {QStringLiteral("\uFEFF\uFEFFnotes.txt")});
    // The upsert above wrote current keys, so the two updates put old ones in their place and this
    // line makes the next opening run the upgrade.
    store->setMeta(QStringLiteral("schema"), QStringLiteral("1"));
    const qint64 seq = store->seq();
    store.reset();
    store = std::make_unique<MetadataStore>(dir.file(QStringLiteral("account/mirror.sqlite")));

    EXPECT_EQ(store->meta(QStringLiteral("schema")), QStringLiteral("2"));
    for (const char *id : {"ring", "marks", "plain", "root"}) {
        const QString name = db().scalar("SELECT name FROM items WHERE id = ?", {QString::fromUtf8(id)})
                                 .text()
                                 .value_or(QString());
        // The expected key is computed from the stored name, not spelled out, so the test follows
        // NameRules. "plain" and "root" are included to show that rows whose keys were not altered
        // come through correct as well.
        EXPECT_EQ(db().scalar("SELECT name_key FROM items WHERE id = ?", {QString::fromUtf8(id)}).text(),
                  NameRules::searchKey(name))
            << id;
    }
    // The names themselves, and what other processes follow, are as they were.
    EXPECT_EQ(store->item(QStringLiteral("ring"))->name, ring);
    EXPECT_EQ(store->item(QStringLiteral("marks"))->name, marks);
    EXPECT_EQ(store->seq(), seq);
    // Looked up by the composed small letter and a capital extension, the row stored as a capital
    // Y plus a combining ring is found, which needs both spellings to give the same key.
    EXPECT_EQ(store->child(QStringLiteral("root"), QStringLiteral("\u1E99.TXT"))->id, QStringLiteral("ring"));
}

TEST_F(StoreTest, AMirrorMadeWithoutTheFolderNameIndexGetsItWhenItOpens) {
    addRoot();
    // "Été" and "ete.txt" both match the search for "ETE" once case and accents are set aside,
    // while "hiver" is there to be left out.
    store->upsert({makeFolder(QStringLiteral("f"), QStringLiteral("Été"), QStringLiteral("root")),
                   makeFile(QStringLiteral("a"), QStringLiteral("ete.txt"), QStringLiteral("root")),
                   makeFolder(QStringLiteral("g"), QStringLiteral("hiver"), QStringLiteral("root"))});
    // A file of version 2 as it was before the index: the items' rows, the
    // other indexes, the same schema key.
    db().exec("DROP INDEX items_folder_name");
    const QString path = dir.file(QStringLiteral("account/mirror.sqlite"));
    store.reset();
    store = std::make_unique<MetadataStore>(path);
    EXPECT_TRUE(names(db(), "index").contains(QStringLiteral("items_folder_name")));
    EXPECT_EQ(store->meta(QStringLiteral("schema")), QStringLiteral("2"));
    EXPECT_EQ(idsOf(store->search(LocalSearch(QStringLiteral("ETE")))), (QStringList{"f", "a"}));
    // Opened while a listing is under way, it stays out until the listing ends.
    db().exec("DROP INDEX items_folder_name");
    // Writing the key directly leaves the file as a process that ended during a listing would: the
    // mark is set and the folder index is absent.
    store->setMeta(QStringLiteral("listing"), QStringLiteral("1"));
    store.reset();
    store = std::make_unique<MetadataStore>(path);
    EXPECT_FALSE(names(db(), "index").contains(QStringLiteral("items_folder_name")));
    // The same rows come back in the same order without the index, so the search does not depend
    // on its being there.
    EXPECT_EQ(idsOf(store->search(LocalSearch(QStringLiteral("ETE")))), (QStringList{"f", "a"}));
    store->setListing(false);
    EXPECT_TRUE(names(db(), "index").contains(QStringLiteral("items_folder_name")));
}

TEST_F(StoreTest, FileWithTablesButNoSchemaKeyFailsToOpen) {
    // Without this key the file is taken for a new one, and the migration starts creating tables
    // that are already there.
    store->setMeta(QStringLiteral("schema"), std::nullopt);
    const QString generation = store->generation();
    store.reset();
    // A try block is used instead of EXPECT_THROW because the message has to be checked too.
    try {
        MetadataStore again(dir.file(QStringLiteral("account/mirror.sqlite")));
        FAIL() << "a half-known file opened";
    } catch (const SQLiteError &error) {
        // This is SQLite's wording for a CREATE that meets an existing name, which tells this
        // failure from, say, a file that could not be opened.
        EXPECT_TRUE(error.message().contains(QStringLiteral("already exists")));
    }
    // The failed migration was rolled back as a whole.
    SQLiteDB raw(dir.file(QStringLiteral("account/mirror.sqlite")));
    // Read through a bare connection, since the store refuses the file. The old generation shows
    // that the failed opening left no new one behind.
    EXPECT_EQ(raw.scalar("SELECT value FROM meta WHERE key = 'generation'").text(), generation);
}

TEST_F(StoreTest, IntegerAndTimeKeysParseStrictly) {
    struct Case {
        const char *text;
        qint64 value;
    };
    // The whole text has to be a number: "12x" gives 0, not 12, and a leading space is refused,
    // though a plus sign is allowed. One past the largest qint64 gives 0 instead of being clamped.
    // The smallest value comes from numeric_limits because its digits without the minus sign do
    // not fit a qint64 literal.
    const Case cases[] = {{"12", 12},
                          {"12x", 0},
                          {"-5", -5},
                          {"+7", 7},
                          {" 3", 0},
                          {"", 0},
                          {"-", 0},
                          {"1e3", 0},
                          {"9223372036854775807", 9223372036854775807},
                          {"9223372036854775808", 0},
                          {"-9223372036854775808", std::numeric_limits<qint64>::min()}};
    for (const Case &c : cases) {
        store->setMeta(QStringLiteral("cursor"), QString::fromLatin1(c.text));
        // A bad value reads as 0, the same as the cursor of a new store, so a caller cannot tell
        // the two apart.
        EXPECT_EQ(store->cursor(), c.value) << c.text;
    }
    store->setCursor(42);
    EXPECT_EQ(store->meta(QStringLiteral("cursor")), QStringLiteral("42"));

    store->setMeta(QStringLiteral("last_sync"), QStringLiteral("86400.5"));
    // Half a second past one full day after the epoch: the fraction has to survive the trip
    // through text.
    EXPECT_EQ(store->lastSync(), Date::fromSeconds(86400.5));
    for (const char *bad : {"word", " 1", "1 ", ""}) {
        store->setMeta(QStringLiteral("last_sync"), QString::fromLatin1(bad));
        // Unlike the cursor, an unreadable time gives no value at all, so it cannot pass for a
        // sync at the epoch.
        EXPECT_EQ(store->lastSync(), std::nullopt) << bad;
    }

    store->setMeta(QStringLiteral("ui_request"), QStringLiteral("x"));
    store->setMeta(QStringLiteral("ui_request"), std::nullopt);
    EXPECT_EQ(store->meta(QStringLiteral("ui_request")), std::nullopt);
    // The value is a blob of one zero byte. meta() gives nothing for it instead of turning its
    // bytes into text.
    db().run("INSERT INTO meta (key, value) VALUES ('blobby', x'00')");
    EXPECT_EQ(store->meta(QStringLiteral("blobby")), std::nullopt);
}

TEST_F(StoreTest, AccessorsNeverFail) {
    // With the table gone, each query on it fails, which separates the accessors that fall back to
    // a default from the calls that report the error.
    db().exec("DROP TABLE meta");
    EXPECT_EQ(store->generation(), QString());
    EXPECT_EQ(store->seq(), 0);
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_EQ(store->rootID(), std::nullopt);
    EXPECT_EQ(store->lastSync(), std::nullopt);
    // The same key behaves in two ways: seq() gives 0 here, but meta() throws. Code that must
    // notice a failed read has to use meta().
    EXPECT_THROW(store->meta(QStringLiteral("seq")), SQLiteError);
    EXPECT_THROW(store->setCursor(1), SQLiteError);
}

TEST_F(StoreTest, ItemRoundTripsThroughItsRow) {
    DriveItem full =
        makeFile(QStringLiteral("f1"), QStringLiteral("Rapport Été.PDF"), QStringLiteral("root"), 1234);
    full.sha256 = QString(64, u'a');
    full.versionID = QStringLiteral("v9");
    full.versionSeq = 9;
    full.versionCount = 3;
    // A double of this size has steps of about 0.00000024 s, so the literal is already rounded to
    // the nearest one. The equality below needs exactly that double back, which a column storing
    // shortened text would not give.
    full.contentAt = Date::fromSeconds(1'700'000'000.123456789);
    full.starred = true;
    full.trashedAt = Date::fromSeconds(1'710'000'000.25);
    full.trashRoot = true;
    full.rev = 77;
    full.scan = QStringLiteral("infected");
    full.hasThumbnail = true;
    full.previewKind = QStringLiteral("pdf");
    // The dot in the name is deliberate: a file called this would have the extension "2024", so
    // the row shows that folders are left out of that rule.
    const DriveItem minimal =
        makeFolder(QStringLiteral("d1"), QStringLiteral("Clips.2024"), QStringLiteral("root"));
    store->upsert({full, minimal});
    EXPECT_EQ(store->item(QStringLiteral("f1")), full);
    EXPECT_EQ(store->item(QStringLiteral("d1")), minimal);
    // Ordered by id, "d1" comes before "f1", so row 0 is the folder and row 1 the file.
    const SQLRows rows = db().query("SELECT kind, name_key, ext FROM items ORDER BY id");
    EXPECT_EQ(rows[0]["kind"].text(), QStringLiteral("folder"));
    EXPECT_EQ(rows[0]["ext"].text(), QString()); // a folder has no extension
    EXPECT_EQ(rows[1]["kind"].text(), QStringLiteral("file"));
    EXPECT_EQ(rows[1]["name_key"].text(), QStringLiteral("rapport ete.pdf"));
    EXPECT_EQ(rows[1]["ext"].text(), QStringLiteral("pdf"));
}

TEST_F(StoreTest, RowFieldsFallBackToDefaults) {
    // Inserted with plain SQL, because upsert() takes a typed DriveItem and could not put text,
    // blobs or fractions in these columns.
    db().run("INSERT INTO items (id, kind, name, name_key, content_at, created_at, updated_at, starred, "
             "trashed_at, trash_root, seq, size, rev, scan, version_seq) "
             "VALUES ('x', 'Folder', 'n', 'n', 'soon', 5, 7.5, 2, 0, 0.5, 1, 'big', 1.5, x'00', 'two')");
    const DriveItem item = *store->item(QStringLiteral("x"));
    EXPECT_EQ(item.kind, ItemKind::file); // only "folder" reads as a folder
    EXPECT_EQ(item.contentAt, Date{});    // text is no time
    EXPECT_EQ(item.createdAt, Date::fromSeconds(5));
    EXPECT_EQ(item.updatedAt, Date::fromSeconds(7.5));
    // The row holds 2, so a flag does not have to be exactly 1 to count as set.
    EXPECT_TRUE(item.starred);
    EXPECT_EQ(item.trashedAt, Date::fromSeconds(0)); // integer 0: trashed in 1970
    EXPECT_FALSE(item.trashRoot);                    // a real is not true
    EXPECT_EQ(item.size, 0);
    // The row holds 1.5. A real is not cut down to 1 but treated as no integer, which gives the
    // default.
    EXPECT_EQ(item.rev, 0);
    EXPECT_EQ(item.scan, QStringLiteral("clean"));
    // The default for a version number is 1, where size and rev fall back to 0.
    EXPECT_EQ(item.versionSeq, 1);
    // The INSERT does not name the parent column, so it is NULL and reads as no parent.
    EXPECT_EQ(item.parentID, std::nullopt);

    // Columns missing from a result give their defaults too.
    const DriveItem bare = itemrow::items(db(), "SELECT id FROM items").front();
    EXPECT_EQ(bare.id, QStringLiteral("x"));
    EXPECT_EQ(bare.previewKind, QStringLiteral("none"));
    EXPECT_EQ(bare.versionCount, 1);
}

// A plain TEST, because the fixture would first open a store of its own.
TEST(MetadataStoreOpenTest, FolderThatCannotBeMadeFailsWithFileSystemError) {
    TempDir dir;
    // An ordinary file takes the place where a folder is needed, so "blocker/sub" cannot be
    // created. The error is the file system's and not an SQLiteError, as the folder is made before
    // SQLite opens anything.
    QFile blocker(dir.file(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(MetadataStore(dir.file(QStringLiteral("blocker/sub/mirror.sqlite"))),
                 std::filesystem::filesystem_error);
}

} // namespace
