/*
 * Exercises what the journal does on the spot when the user changes something: it edits the mirror
 * and records a pending row for later replay. The fixture fills the mirror with a small tree, and
 * the tests call one operation, then compare the stored items with the newest row in ops. Refused
 * or pointless requests must leave both untouched, and a failed recording must undo the mirror
 * edit. Later tests cover the queue itself: numbering, pruning, unreadable rows and the mapping
 * from local to server identifiers.
 */
#include "core/model/DriveError.h"
#include "core/model/NameRules.h"
#include "sync/OperationJournal.h"
#include "tests/sync/journal/MirrorFixture.h"

#include <QRegularExpression>

using namespace nubo;

namespace {

// root ─┬─ Docs ─┬─ Sub ── deep.txt
//       │        └─ a.txt
//       ├─ Photos
//       └─ notes.txt
class LocalOperations : public test::MirrorFixture {
protected:
    LocalOperations() {
        store->upsert({folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine")),
                       folder(QStringLiteral("docs"), QStringLiteral("root"), QStringLiteral("Docs")),
                       folder(QStringLiteral("sub"), QStringLiteral("docs"), QStringLiteral("Sub")),
                       file(QStringLiteral("deep"), QStringLiteral("sub"), QStringLiteral("deep.txt")),
                       file(QStringLiteral("a"), QStringLiteral("docs"), QStringLiteral("a.txt")),
                       folder(QStringLiteral("photos"), QStringLiteral("root"), QStringLiteral("Photos")),
                       file(QStringLiteral("notes"), QStringLiteral("root"), QStringLiteral("notes.txt"))});
    }

    // Counts rows in any state, including finished ones and ones that cannot be decoded.
    qint64 opCount() const { return count("SELECT COUNT(*) FROM ops"); }
    // An empty history is reported as a failure and answered with a default operation, so the test
    // goes on without reading the front of an empty vector.
    JournalOp lastOp() const {
        const std::vector<JournalOp> ops = journal.history(1);
        if (ops.empty()) ADD_FAILURE() << "no operation recorded";
        return ops.empty() ? JournalOp{} : ops.front();
    }
    // Expects a 409 refusal with this code.
    template <class F> void expectRefused(F action, const char *code) {
        // ADD_FAILURE does not throw, so it never lands in the handler below. An exception of
        // another type passes through and fails the test by itself.
        try {
            action();
            ADD_FAILURE() << "not refused";
        } catch (const DriveError &error) {
            EXPECT_EQ(error.code(), QString::fromUtf8(code));
            EXPECT_EQ(error.status(), 409);
        }
    }

    // No client is given because these tests only record operations and never run the queue.
    OperationJournal journal{nullptr, store};
};

TEST_F(LocalOperations, CreateFolderPicksAFreeNameUnderALocalIdentifier) {
    const QRegularExpression localId(
        QStringLiteral("^local-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // The cases run in order on one mirror, and each created folder stays there for the next case
    // to collide with.
    const struct {
        const char *wanted;
        const char *chosen;
    } cases[] = {
        {"Projets", "Projets"},
        {"photos", "photos (2)"},    // taken in another case
        {"  ", "Nouveau dossier"},   // nothing left after cleaning
        {"", "Nouveau dossier (2)"}, // the previous case took the plain name
    };
    for (const auto &c : cases) {
        const DriveItem created = journal.createFolder(QStringLiteral("root"), QString::fromUtf8(c.wanted));
        EXPECT_EQ(created.name, QString::fromUtf8(c.chosen));
        EXPECT_TRUE(localId.match(created.id).hasMatch()) << created.id.toStdString();
        EXPECT_TRUE(OperationJournal::isLocal(created.id));
        // Nothing has been mapped yet, so a local identifier resolves to itself.
        EXPECT_EQ(journal.resolve(created.id), created.id);
        EXPECT_EQ(stored(created.id), created);
        EXPECT_EQ(created.rev, 0);
        EXPECT_TRUE(created.isFolder());

        const JournalOp op = lastOp();
        EXPECT_EQ(op.kind, OpKind::createFolder);
        EXPECT_EQ(op.state, QStringLiteral("pending"));
        EXPECT_TRUE(op.payload.ids.empty());
        EXPECT_EQ(op.payload.parent, QStringLiteral("root"));
        // The payload holds the name finally chosen, not the one asked for: for "photos" it says
        // "photos (2)".
        EXPECT_EQ(op.payload.name, created.name);
        EXPECT_EQ(op.payload.localID, created.id);
        EXPECT_FALSE(op.payload.flag);
    }
    // Looks at the raw text, since a flag stored as null would also decode to an unset field.
    EXPECT_EQ(db().scalar("SELECT payload FROM ops ORDER BY ord LIMIT 1")
                  .text()
                  .value_or(QString())
                  .contains(QStringLiteral("flag")),
              false);
}

TEST_F(LocalOperations, RenameWritesTheRowAndRecordsTheCleanName) {
    // The spaces around the name go but its capitals stay, while the extension is stored in lower
    // case: "Budget.PDF" gives "pdf". The search key must be rewritten along with the name, or
    // lookups would still follow the old one.
    journal.rename(stored(QStringLiteral("a")), QStringLiteral(" Budget.PDF "));
    const DriveItem renamed = stored(QStringLiteral("a"));
    EXPECT_EQ(renamed.name, QStringLiteral("Budget.PDF"));
    EXPECT_EQ(db().scalar("SELECT ext FROM items WHERE id = 'a'").text(), QStringLiteral("pdf"));
    EXPECT_EQ(db().scalar("SELECT name_key FROM items WHERE id = 'a'").text(),
              NameRules::searchKey(QStringLiteral("Budget.PDF")));
    const JournalOp op = lastOp();
    EXPECT_EQ(op.kind, OpKind::rename);
    EXPECT_EQ(op.payload.ids, std::vector<QString>{QStringLiteral("a")});
    EXPECT_EQ(op.payload.kinds, std::vector<QString>{QStringLiteral("file")});
    EXPECT_EQ(op.payload.name, QStringLiteral("Budget.PDF"));
}

TEST_F(LocalOperations, EachOperationIsRecordedAsAFreshPendingRow) {
    // Operation identifiers are upper-case UUIDs, unlike the lower-case ones in local folder
    // identifiers.
    const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // The test clock moves only when advanced, so a single reading can be compared with each time
    // written below. The half second shows that fractions survive storage.
    time->advance(1234.5);
    const Date now = Date::now();
    const DriveItem created = journal.createFolder(QStringLiteral("root"), QStringLiteral("Neuf"));
    journal.copy({stored(QStringLiteral("notes"))}, QStringLiteral("docs"), QStringLiteral("finder"));

    EXPECT_EQ(created.createdAt, now);
    EXPECT_EQ(created.updatedAt, now);
    EXPECT_EQ(created.contentAt, now);
    const std::vector<JournalOp> ops = journal.pending();
    ASSERT_EQ(ops.size(), 2u);
    for (const JournalOp &op : ops) {
        EXPECT_TRUE(upperUuid.match(op.id).hasMatch()) << op.id.toStdString();
        EXPECT_EQ(op.state, QStringLiteral("pending"));
        EXPECT_EQ(op.attempts, 0);
        EXPECT_FALSE(op.error);
        EXPECT_EQ(op.createdAt, now);
        EXPECT_EQ(op.updatedAt, now);
    }
    EXPECT_NE(ops[0].id, ops[1].id);
    // The first call passes no source and gets "app"; the second passes its own.
    EXPECT_EQ(ops[0].source, QStringLiteral("app"));
    EXPECT_EQ(ops[1].source, QStringLiteral("finder"));
    // Times are real seconds; the retry column keeps its default.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ops WHERE typeof(created_at) = 'real' AND "
                    "typeof(updated_at) = 'real' AND next_try = 0"),
              2);
}

TEST_F(LocalOperations, RenamingAFolderGivesItNoExtension) {
    journal.rename(stored(QStringLiteral("sub")), QStringLiteral("Archives.2024"));
    EXPECT_EQ(stored(QStringLiteral("sub")).name, QStringLiteral("Archives.2024"));
    // The column is read as an optional, so a NULL would not equal the empty string expected here.
    // The part after the dot in a folder name is not taken as an extension.
    EXPECT_EQ(db().scalar("SELECT ext FROM items WHERE id = 'sub'").text(), QString()); // text, not NULL
}

TEST_F(LocalOperations, RenameCases) {
    // The cases share one mirror and build on each other: after the third, the file is called
    // "NOTES.txt". A null result means a refusal, and the last column tells whether a row is
    // recorded.
    const struct {
        const char *id;
        const char *wanted;
        const char *result; // nullptr: refused with name_conflict
        bool recorded;
    } cases[] = {
        {"notes", "notes.txt", "notes.txt", false},     // the current name
        {"notes", "  notes.txt  ", "notes.txt", false}, // cleans to the current name
        {"notes", "NOTES.txt", "NOTES.txt", true},      // only the case changes: the match is itself
        {"photos", "docs", nullptr, false},             // a sibling, in another case
        {"sub", "A.TXT", nullptr, false},               // a folder cannot take a file's name either
        {"deep", "", "sans-nom", true},                 // nothing left after cleaning
        {"root", "Photos", "Photos", true},             // the root has no siblings to test
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wanted);
        const qint64 before = opCount();
        const DriveItem item = stored(QString::fromUtf8(c.id));
        if (!c.result) {
            expectRefused([&] { journal.rename(item, QString::fromUtf8(c.wanted)); }, "name_conflict");
            // The whole item is compared, so a refusal may not leave any of its fields changed.
            EXPECT_EQ(stored(item.id), item);
        } else {
            journal.rename(item, QString::fromUtf8(c.wanted));
            EXPECT_EQ(stored(item.id).name, QString::fromUtf8(c.result));
        }
        // A rename that ends at the current name succeeds but adds no row, so the server is not
        // asked to do nothing.
        EXPECT_EQ(opCount(), before + (c.recorded ? 1 : 0));
    }
}

TEST_F(LocalOperations, RenameToACanonicallyEquivalentSiblingNameIsRefused) {
    // The sibling holds é as one code point, while the wanted name spells it as e plus a combining
    // accent and changes the case of the extension. Names must be compared after normalizing and
    // case folding to see that they clash.
    store->upsert({file(QStringLiteral("cafe"), QStringLiteral("root"), QStringLiteral("Caf\u00e9.txt"))});
    expectRefused([&] { journal.rename(stored(QStringLiteral("notes")), QStringLiteral("cafe\u0301.TXT")); },
                  "name_conflict");
    EXPECT_EQ(opCount(), 0);
}

TEST_F(LocalOperations, MoveKeepsOnlyItemsThatChangeFolder) {
    const DriveItem notes = stored(QStringLiteral("notes"));
    const DriveItem a = stored(QStringLiteral("a"));
    // The root cannot be moved and a.txt is already in Docs, so the list becomes empty and no
    // operation is recorded.
    journal.move({stored(QStringLiteral("root")), a}, QStringLiteral("docs"));
    EXPECT_EQ(opCount(), 0);

    journal.move({stored(QStringLiteral("root")), a, notes, stored(QStringLiteral("photos"))},
                 QStringLiteral("docs"));
    EXPECT_EQ(stored(QStringLiteral("notes")).parentID, QStringLiteral("docs"));
    EXPECT_EQ(stored(QStringLiteral("photos")).parentID, QStringLiteral("docs"));
    const JournalOp op = lastOp();
    EXPECT_EQ(op.kind, OpKind::move);
    // The same two items are dropped from the longer list, and the rest keep their given order,
    // with the kinds filtered in step with the identifiers.
    EXPECT_EQ(op.payload.ids, (std::vector<QString>{QStringLiteral("notes"), QStringLiteral("photos")}));
    EXPECT_EQ(op.payload.kinds, (std::vector<QString>{QStringLiteral("file"), QStringLiteral("folder")}));
    EXPECT_EQ(op.payload.parent, QStringLiteral("docs"));
}

TEST_F(LocalOperations, MoveIntoItselfOrADescendantMovesNothing) {
    // The first destination is the moved folder itself, the second a folder inside it. Either
    // would cut the subtree off from the root.
    for (const char *destination : {"docs", "sub"}) {
        expectRefused(
            [&] {
                journal.move({stored(QStringLiteral("notes")), stored(QStringLiteral("docs"))},
                             QString::fromUtf8(destination));
            },
            "move_into_self");
        // The file comes first in the list and could have moved alone, yet it stays: one bad item
        // refuses the whole move.
        EXPECT_EQ(stored(QStringLiteral("notes")).parentID, QStringLiteral("root"));
        EXPECT_EQ(stored(QStringLiteral("docs")).parentID, QStringLiteral("root"));
    }
    EXPECT_EQ(opCount(), 0);
}

TEST_F(LocalOperations, TrashMarksTheSubtreeAndKeepsEarlierTrashDates) {
    // Puts a.txt in the trash at second 5, as an item trashed by itself before its folder.
    db().run("UPDATE items SET trashed_at = 5, trash_root = 1 WHERE id = 'a'");
    time->advance(100);
    journal.trash(
        {stored(QStringLiteral("docs")), stored(QStringLiteral("root")), stored(QStringLiteral("a"))});

    const double now = Date::now().secondsSince1970;
    // Only the folder named in the call becomes a trash root. Sub and deep.txt get the same date
    // without that mark, while a.txt keeps both its date of 5 and its own mark.
    const struct {
        const char *id;
        double trashedAt;
        bool trashRoot;
    } expected[] = {{"docs", now, true}, {"sub", now, false}, {"deep", now, false}, {"a", 5, true}};
    for (const auto &e : expected) {
        const DriveItem item = stored(QString::fromUtf8(e.id));
        EXPECT_EQ(item.trashedAt, Date::fromSeconds(e.trashedAt)) << e.id;
        EXPECT_EQ(item.trashRoot, e.trashRoot) << e.id;
    }
    EXPECT_FALSE(stored(QStringLiteral("root")).isTrashed());
    // The root may not be trashed and a.txt already was, so only Docs is recorded; its contents
    // follow from the folder and are not listed.
    EXPECT_EQ(lastOp().payload.ids, std::vector<QString>{QStringLiteral("docs")});

    journal.trash({stored(QStringLiteral("sub"))}); // already in the trash
    EXPECT_EQ(opCount(), 1);
}

TEST_F(LocalOperations, RestoreBringsBackWholeFoldersAndIgnoresItemsTrashedThroughAParent) {
    journal.trash({stored(QStringLiteral("a"))});
    journal.trash({stored(QStringLiteral("docs"))});
    // Both items were trashed through Docs and are not trash roots, so nothing happens and the
    // count stays at the two trash operations.
    journal.restore({stored(QStringLiteral("sub")), stored(QStringLiteral("deep"))});
    EXPECT_EQ(opCount(), 2);

    // Restoring Docs clears the whole subtree, including a.txt, which had been trashed separately
    // before. Sub is left out of the payload because it comes back with its parent.
    journal.restore({stored(QStringLiteral("sub")), stored(QStringLiteral("docs"))});
    for (const char *id : {"docs", "sub", "deep", "a"}) {
        EXPECT_FALSE(stored(QString::fromUtf8(id)).isTrashed()) << id;
        EXPECT_FALSE(stored(QString::fromUtf8(id)).trashRoot) << id;
    }
    EXPECT_EQ(lastOp().kind, OpKind::restore);
    EXPECT_EQ(lastOp().payload.ids, std::vector<QString>{QStringLiteral("docs")});
}

TEST_F(LocalOperations, StarringIsRecordedEvenWithoutChange) {
    // Setting the flag to false on an item that has no star still adds a row; unlike a rename to
    // the same name, it is not skipped.
    journal.setStarred(stored(QStringLiteral("notes")), false);
    journal.setStarred(stored(QStringLiteral("photos")), true);
    EXPECT_TRUE(stored(QStringLiteral("photos")).starred);
    const std::vector<JournalOp> ops = journal.pending();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].payload.flag, false);
    EXPECT_EQ(ops[1].payload.flag, true);
    EXPECT_EQ(ops[1].payload.kinds, std::vector<QString>{QStringLiteral("folder")});
}

TEST_F(LocalOperations, EveryLocalWriteGivesTheItemANewChangeStamp) {
    // The sequence number is read before the write, so the change query returns just what was
    // written after it.
    const qint64 seq = store->seq();
    journal.setStarred(stored(QStringLiteral("notes")), true);
    const MetadataStore::LocalChanges changes = store->changes(seq, 10);
    ASSERT_EQ(changes.items.size(), 1u);
    EXPECT_EQ(changes.items[0].id, QStringLiteral("notes"));
}

TEST_F(LocalOperations, CopyRecordsWithoutTouchingTheMirror) {
    // An empty list records nothing.
    journal.copy({}, QStringLiteral("docs"));
    EXPECT_EQ(opCount(), 0);
    const qint64 seq = store->seq();
    journal.copy({stored(QStringLiteral("notes")), stored(QStringLiteral("sub"))}, QStringLiteral("photos"));
    // An unchanged sequence number shows that no item was written. The copies are not in the
    // mirror after this call; only the journal row speaks of them.
    EXPECT_EQ(store->seq(), seq);
    EXPECT_EQ(store->allChildren(QStringLiteral("photos")).size(), 0u);
    const JournalOp op = lastOp();
    EXPECT_EQ(op.kind, OpKind::copy);
    EXPECT_EQ(op.payload.parent, QStringLiteral("photos"));
    EXPECT_EQ(op.payload.kinds, (std::vector<QString>{QStringLiteral("file"), QStringLiteral("folder")}));
}

TEST_F(LocalOperations, AFailedRecordRollsTheMirrorChangeBack) {
    // Without the table the recording step fails after or alongside the mirror edit. Both belong
    // to one transaction, so the exception must leave the items as they were; otherwise the mirror
    // would show a change that no queued operation could send.
    db().exec("DROP TABLE ops");
    const DriveItem before = stored(QStringLiteral("notes"));
    EXPECT_ANY_THROW(journal.rename(before, QStringLiteral("autre.txt")));
    EXPECT_ANY_THROW(journal.setStarred(before, true));
    EXPECT_ANY_THROW(journal.trash({before}));
    EXPECT_ANY_THROW(journal.createFolder(QStringLiteral("root"), QStringLiteral("Neuf")));
    EXPECT_EQ(stored(QStringLiteral("notes")), before);
    // Docs, Photos and notes.txt: the new folder was rolled back too.
    EXPECT_EQ(store->allChildren(QStringLiteral("root")).size(), 3u);
}

TEST_F(LocalOperations, OrderNumbersContinueFromTheLargestRow) {
    // A value that is not an integer shows up as -1, so it fails the comparison instead of
    // vanishing from the list.
    const auto ords = [&] {
        std::vector<qint64> out;
        for (const SQLRow &row : db().query("SELECT ord FROM ops ORDER BY ord"))
            out.push_back(row["ord"].intValue().value_or(-1));
        return out;
    };
    journal.setStarred(stored(QStringLiteral("notes")), true);
    journal.copy({stored(QStringLiteral("notes"))}, QStringLiteral("docs"));
    journal.setStarred(stored(QStringLiteral("notes")), false);
    EXPECT_EQ(ords(), (std::vector<qint64>{1, 2, 3}));

    // Rows 3 and 1 are finished and 31 days old, so pruning with a limit of 30 removes them and
    // leaves the pending row 2. The next number is the largest remaining plus one, so 3 is given
    // out again.
    db().run("UPDATE ops SET state = 'done' WHERE ord = 3");
    db().run("UPDATE ops SET state = 'failed' WHERE ord = 1");
    time->advance(31 * 86400);
    journal.prune(30);
    EXPECT_EQ(ords(), (std::vector<qint64>{2}));
    journal.setStarred(stored(QStringLiteral("notes")), true);
    EXPECT_EQ(ords(), (std::vector<qint64>{2, 3}));

    // With no rows left, numbering starts over at 1. Order numbers therefore rank the rows present
    // and do not identify an operation for good.
    db().run("DELETE FROM ops");
    journal.setStarred(stored(QStringLiteral("notes")), true);
    EXPECT_EQ(ords(), (std::vector<qint64>{1}));
}

TEST_F(LocalOperations, PruneKeepsPendingAndRecentRows) {
    for (int i = 0; i < 4; ++i)
        journal.setStarred(stored(QStringLiteral("notes")), i % 2 == 0);
    // Rows 1 and 2 are done, 3 has failed and 4 is still pending. One second past 30 days, row 2
    // gets a fresh update time, so pruning removes 1 and 3. Age counts from the last update, and a
    // pending row stays however old it is.
    db().run("UPDATE ops SET state = 'done' WHERE ord IN (1, 2)");
    db().run("UPDATE ops SET state = 'failed' WHERE ord = 3");
    time->advance(30 * 86400 + 1);
    db().run("UPDATE ops SET updated_at = ? WHERE ord = 2", {Date::now()}); // recently finished
    journal.prune(30);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ops WHERE ord IN (2, 4)"), 2);
    EXPECT_EQ(opCount(), 2);
}

TEST_F(LocalOperations, UnreadableRowsAreSkippedButStillCounted) {
    journal.setStarred(stored(QStringLiteral("notes")), true);
    // Two pending rows that cannot be decoded, one for its kind and one for its payload. They take
    // numbers 2 and 3, so the next operation gets 4.
    db().run("INSERT INTO ops (id, kind, payload, state, created_at, updated_at, ord) VALUES "
             "('X1', 'purge', '{\"ids\":[],\"kinds\":[]}', 'pending', 0, 0, 2), "
             "('X2', 'trash', 'not json', 'pending', 0, 0, 3)");
    journal.setStarred(stored(QStringLiteral("notes")), false);

    // The count covers the four stored rows, while the list below leaves out the two unreadable
    // ones, so the two figures can differ.
    EXPECT_EQ(journal.pendingCount(), 4);
    const std::vector<JournalOp> pending = journal.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].payload.flag, true);
    EXPECT_EQ(pending[1].payload.flag, false);
    // The limit applies to rows before decoding: rows 4, 3 and 2 are taken, 3 and 2 are dropped,
    // and the readable row 1 is not fetched to fill the gap.
    const std::vector<JournalOp> history = journal.history(3);
    ASSERT_EQ(history.size(), 1u); // the newest three rows hold two unreadable ones
    EXPECT_EQ(history[0].payload.flag, false);
}

TEST_F(LocalOperations, ResolveFollowsTheIdentifierMap) {
    // A mapping is a meta entry whose key is "idmap:" followed by the local identifier. One
    // without an entry comes back unchanged.
    store->setMeta(QStringLiteral("idmap:local-1"), QStringLiteral("srv-1"));
    EXPECT_EQ(journal.resolve(QStringLiteral("local-1")), QStringLiteral("srv-1"));
    EXPECT_EQ(journal.resolve(QStringLiteral("local-2")), QStringLiteral("local-2"));
    store->setMeta(QStringLiteral("idmap:notes"), QStringLiteral("srv-2"));
    EXPECT_EQ(journal.resolve(QStringLiteral("notes")),
              QStringLiteral("notes")); // only local ones are mapped
    // A lookup that fails is treated like a missing entry: the caller gets the identifier back
    // instead of an exception.
    db().exec("DROP TABLE meta");
    EXPECT_EQ(journal.resolve(QStringLiteral("local-1")), QStringLiteral("local-1"));
}

} // namespace
