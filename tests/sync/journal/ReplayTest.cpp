/*
 * Checks how the journal sends recorded operations to a scripted server, and what the operation
 * rows and the mirror hold afterwards. A typical test changes items through `journal`, queues the
 * server's answers, calls `run`, then compares the result, the rows of `ops`, the requests
 * received and the mirrored items. The journal and the tests share one store, so a local change
 * shows in the mirror before anything is sent. Answers must be queued before the run that reads
 * them.
 */
#include "sync/ChangeDetector.h"
#include "sync/OperationJournal.h"
#include "tests/sync/journal/ServerFixture.h"

#include <string>
#include <tuple>

using namespace nubo;
using Result = OperationJournal::RunResult;

// Outside the anonymous namespace: GCC takes a coroutine with internal linkage for unused.
QCoro::Task<void> keepRunResult(QCoro::Task<Result> task, std::shared_ptr<std::optional<Result>> out) {
    *out = co_await std::move(task);
}

namespace {

// root ─┬─ Docs ── a.txt
//       └─ notes.txt
class Replay : public test::ServerFixture {
protected:
    // The items go straight into the mirror, so the journal starts without operations. Those under
    // the root have revision 3, which makes an answer with revision 4 or more newer than the
    // mirror.
    Replay() {
        store->upsert(
            {folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine")),
             folder(QStringLiteral("docs"), QStringLiteral("root"), QStringLiteral("Docs"), 3),
             file(QStringLiteral("a"), QStringLiteral("docs"), QStringLiteral("a.txt"), 3),
             file(QStringLiteral("notes"), QStringLiteral("root"), QStringLiteral("notes.txt"), 3)});
    }

    // Waits for the run to end. A result holds the operations done, those failed for good, and
    // whether the run stopped at an operation that stays pending: {1, 0, true} means one done,
    // none failed, then blocked.
    Result run(CancellationToken token = CancellationToken::none()) {
        return test::blockOn(journal.run(token));
    }

    struct Row {
        QString state;
        qint64 attempts = 0;
        std::optional<QString> error;
    };
    // The operation rows in recording order.
    std::vector<Row> rows() const {
        std::vector<Row> out;
        // Sorting by `ord` lets a test use an index as the place in the recording order. An
        // attempt count that cannot be read becomes -1, which no test can mistake for the 0 of an
        // operation not yet tried.
        for (const SQLRow &row : db().query("SELECT state, attempts, error FROM ops ORDER BY ord"))
            out.push_back({row["state"].text().value_or(QString()), row["attempts"].intValue().value_or(-1),
                           row["error"].text()});
        return out;
    }
    Row onlyRow() const {
        const std::vector<Row> all = rows();
        // As in `stored`, a wrong number of rows is reported without stopping the test. With no
        // row at all an empty one is returned, because `front` on an empty vector is undefined.
        if (all.size() != 1) ADD_FAILURE() << all.size() << " rows";
        return all.empty() ? Row{} : all.front();
    }
    // The lines hold full paths, such as "PATCH /api/v1/files/notes", whereas calls to `reply`
    // leave out the "/api/v1" prefix.
    QByteArrayList requestLines() const {
        QByteArrayList out;
        for (const test::RecordedRequest &request : requests())
            out.append(request.method + ' ' + request.path());
        return out;
    }
    static QByteArray itemJson(const DriveItem &item) { return json::encode(item); }

    // Records one operation of `kind` on the item (a rename gives "x.txt"; moves and copies go to "docs").
    void record(OpKind kind, const QString &id) {
        // A restore starts from a trashed item. The mark is set by SQL because `journal.trash`
        // would record an operation of its own and `onlyRow` would then find two. It must come
        // before `stored`, so that the item read next carries the mark.
        if (kind == OpKind::restore)
            db().run("UPDATE items SET trashed_at = 1, trash_root = 1 WHERE id = ?", {id});
        const DriveItem item = stored(id);
        switch (kind) {
        case OpKind::createFolder:
            // Here `id` is the parent of the new folder, not the item acted on.
            journal.createFolder(id, QStringLiteral("Neuf"));
            break;
        case OpKind::rename:
            journal.rename(item, QStringLiteral("x.txt"));
            break;
        case OpKind::move:
            journal.move({item}, QStringLiteral("docs"));
            break;
        case OpKind::trash:
            journal.trash({item});
            break;
        case OpKind::restore:
            journal.restore({item});
            break;
        case OpKind::star:
            journal.setStarred(item, true);
            break;
        case OpKind::copy:
            journal.copy({item}, QStringLiteral("docs"));
            break;
        }
    }

    // Works on the same store as the tests. As a member of the derived class it is built after the
    // store and destroyed before it.
    OperationJournal journal{api, store};
};

// A run with nothing to do gives the default result: zero done, zero failed, not blocked.
TEST_F(Replay, AnEmptyJournalSendsNothing) {
    EXPECT_EQ(run(), Result{});
    EXPECT_TRUE(requests().isEmpty());
}

// Three operations meet one success and one lost connection. The order matters: the run must not
// skip the blocked operation to try the third, since later operations may depend on earlier ones.
TEST_F(Replay, ATemporaryFailureBlocksTheRunAtThatOperation) {
    journal.setStarred(stored(QStringLiteral("notes")), true);
    journal.trash({stored(QStringLiteral("a"))});
    journal.rename(stored(QStringLiteral("docs")), QStringLiteral("Documents"));
    // Read after `setStarred`, so the copy already carries the favourite mark, and only the
    // revision has to be raised to make it the server's answer.
    DriveItem starred = stored(QStringLiteral("notes"));
    starred.rev = 4;
    reply("PATCH", "/files/notes", 200, itemJson(starred));
    test::ScriptedReply dropped = test::ScriptedReply::json(200, "{}");
    // The connection closes before any byte of the body arrives, so the client sees a network
    // failure despite the status 200. That is why the row's error is the offline one.
    dropped.dropAfterBodyBytes = 0;
    server.enqueue("POST", "/api/v1/trash", dropped);

    EXPECT_EQ(run(), (Result{1, 0, true}));
    const std::vector<Row> after = rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].state, QStringLiteral("done"));
    EXPECT_EQ(after[0].attempts, 1);
    EXPECT_FALSE(after[0].error);
    EXPECT_EQ(after[1].state, QStringLiteral("pending"));
    EXPECT_EQ(after[1].attempts, 1);
    EXPECT_EQ(after[1].error, DriveError::offline(QString()).errorDescription());
    EXPECT_EQ(after[2].state, QStringLiteral("pending"));
    // Zero attempts shows that the third operation was never reached, as opposed to tried and put
    // back.
    EXPECT_EQ(after[2].attempts, 0);
    EXPECT_EQ(requestLines(), (QByteArrayList{"PATCH /api/v1/files/notes", "POST /api/v1/trash"}));
    EXPECT_EQ(stored(QStringLiteral("notes")).rev, 4); // the server's answer is in the mirror

    // The next run starts again at the blocked operation.
    reply("POST", "/trash", 200, "{}");
    DriveItem renamed = stored(QStringLiteral("docs"));
    renamed.rev = 5;
    reply("PATCH", "/folders/docs", 200, itemJson(renamed));
    // Two are done this time: the trash that was blocked and the rename behind it. The first
    // operation is not sent again.
    EXPECT_EQ(run(), (Result{2, 0, false}));
    // Attempts add up over runs, one failed and one successful, while a success clears the error
    // left by the earlier failure.
    EXPECT_EQ(rows()[1].attempts, 2);
    EXPECT_FALSE(rows()[1].error);
}

// What the server says of an item (an operation's answer, a page of the
// change feed) predates the operations made here that have not reached it
// yet: the name, favourite and folder those gave stay in the mirror.
TEST_F(Replay, TheServersStateKeepsTheLocalChangesStillPending) {
    journal.rename(stored(QStringLiteral("notes")), QStringLiteral("bilan.txt"));
    // The mirror already shows the first rename, so this answer says "bilan.txt", not starred,
    // under "root". Each of these three values is out of date by the time the answer is read.
    DriveItem answered = stored(QStringLiteral("notes"));
    answered.rev = 4;
    reply("PATCH", "/files/notes", 200, itemJson(answered));
    // The run sends the first rename; the later operations are made before its answer is read.
    const auto result = std::make_shared<std::optional<Result>>();
    // The returned task can be dropped: the coroutine carries on by itself and holds its own
    // reference to `result`, so the place it writes to outlives this statement.
    keepRunResult(journal.run(), result);
    journal.rename(stored(QStringLiteral("notes")), QStringLiteral("synthèse.txt"));
    journal.setStarred(stored(QStringLiteral("notes")), true);
    journal.move({stored(QStringLiteral("notes"))}, QStringLiteral("docs"));
    ASSERT_TRUE(test::waitUntil([&result] { return result->has_value(); }));
    // Only the first rename counts. The three operations recorded while the run waited for its
    // answer are left for the next run.
    EXPECT_EQ(**result, (Result{1, 0, false}));
    const auto shown = [this] {
        const DriveItem notes = stored(QStringLiteral("notes"));
        return std::tuple(notes.name.toStdString(), notes.starred,
                          notes.parentID.value_or(QString()).toStdString());
    };
    const auto local = std::tuple(std::string("synthèse.txt"), true, std::string("docs"));
    // The answer is not ignored as a whole: its revision is taken, and only the fields with a
    // pending change keep their local values.
    EXPECT_EQ(stored(QStringLiteral("notes")).rev, 4);
    EXPECT_EQ(shown(), local);

    // Another device's later change of the file comes through the feed.
    DriveItem changed = answered;
    // The copy still has the old name, folder and favourite state. Revision 5 and the new hash
    // must get through while those three are held back.
    changed.rev = 5;
    changed.sha256 = QStringLiteral("ff");
    reply("GET", "/sync/changes", 200, changesPage({changed}, {}, 5, false, 5));
    test::blockOn(ChangeDetector(api, store).pull(100, 1));
    EXPECT_EQ(stored(QStringLiteral("notes")).rev, 5);
    EXPECT_EQ(stored(QStringLiteral("notes")).sha256, QStringLiteral("ff"));
    EXPECT_EQ(shown(), local);

    // Once replayed, the server's answers agree with the mirror.
    DriveItem replayed = changed;
    // Two answers are queued for the same path, in sending order: revision 6 for the rename, still
    // without the favourite mark, then revision 7 for the favourite. Both still place the file
    // under "root", so its folder must hold until the move has gone out too.
    replayed.name = QStringLiteral("synthèse.txt");
    replayed.rev = 6;
    reply("PATCH", "/files/notes", 200, itemJson(replayed));
    replayed.starred = true;
    replayed.rev = 7;
    reply("PATCH", "/files/notes", 200, itemJson(replayed));
    reply("POST", "/move", 200, "{}");
    EXPECT_EQ(run(), (Result{3, 0, false}));
    EXPECT_EQ(stored(QStringLiteral("notes")).rev, 7);
    EXPECT_EQ(shown(), local);
}

// Status 503 or 429 blocks the run, and so does the code "rate_limited" even under status 400, so
// the status alone does not decide. An ended session also blocks, which keeps the operation for
// after the next sign-in. The other refusals fail for good. Some codes have a message of their
// own; the rest show the server's text.
TEST_F(Replay, ServerFailuresAreTemporaryOrPermanentByStatusAndCode) {
    const struct {
        int status;
        const char *code;
        bool blocks;
        const char *error;
    } cases[] = {
        {503, "unavailable", true, "server says no"},
        {429, "slow_down", true, "server says no"},
        {400, "rate_limited", true, "Trop de requêtes : nouvel essai dans un instant."},
        {401, "unauthenticated", true, "La session est terminée. Reconnectez-vous."},
        {409, "name_conflict", false, "Un élément porte déjà ce nom à cet endroit."},
        {403, "forbidden", false, "server says no"},
    };
    const DriveItem notes = stored(QStringLiteral("notes"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        db().run("DELETE FROM ops");
        // A blocked case leaves the local name "autre.txt" in the row. Removing the row before
        // putting `notes` back gives every case the same start.
        db().run("DELETE FROM items WHERE id = 'notes'");
        store->upsert({notes});
        server.clearRequests();
        journal.rename(notes, QStringLiteral("autre.txt"));
        reply("PATCH", "/files/notes", c.status, error(c.code));
        // Only a permanent refusal leads to a second request, so only then is an answer to it
        // prepared.
        if (!c.blocks) reply("POST", "/sync/items", 200, itemList({}, {notes}));

        EXPECT_EQ(run(), (Result{0, c.blocks ? 0 : 1, c.blocks}));
        const Row row = onlyRow();
        EXPECT_EQ(row.state, c.blocks ? QStringLiteral("pending") : QStringLiteral("failed"));
        EXPECT_EQ(row.attempts, 1);
        EXPECT_EQ(row.error, QString::fromUtf8(c.error));
        if (c.blocks) {
            EXPECT_EQ(requests().size(), 1);
            // The operation is still to be sent, so the user keeps seeing the new name.
            EXPECT_EQ(stored(QStringLiteral("notes")).name, QStringLiteral("autre.txt"));
        } else {
            // A refusal re-reads the item: the server's name comes back although its rev did not change.
            ASSERT_EQ(requests().size(), 2);
            EXPECT_EQ(bodyOf(requests().at(1)).value(QStringLiteral("fileIds")).toArray(),
                      QJsonArray{QStringLiteral("notes")});
            EXPECT_EQ(stored(QStringLiteral("notes")), notes);
        }
    }
}

// When the item is gone, trashing it or marking it as a favourite has nothing left to achieve and
// counts as done: {1, 0, false}. The other kinds listed could not give what the user asked for and
// end as {0, 1, false}. Neither outcome blocks the run.
TEST_F(Replay, NotFoundCountsAsDoneOnlyForTrashAndFavourites) {
    const struct {
        OpKind kind;
        QByteArray method;
        QByteArray path;
        bool done;
    } cases[] = {
        {OpKind::trash, "POST", "/trash", true},          {OpKind::star, "PATCH", "/files/notes", true},
        {OpKind::rename, "PATCH", "/files/notes", false}, {OpKind::move, "POST", "/move", false},
        {OpKind::restore, "POST", "/restore", false},     {OpKind::copy, "POST", "/copy", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        db().run("DELETE FROM ops");
        // The case before ended with the item removed from the mirror, so it has to be put back.
        store->upsert(
            {file(QStringLiteral("notes"), QStringLiteral("root"), QStringLiteral("notes.txt"), 3)});
        record(c.kind, QStringLiteral("notes"));
        reply(c.method, c.path, 404, error("not_found"));
        reply("POST", "/sync/items", 200, itemList({}, {})); // the server knows it no more

        EXPECT_EQ(run(), (Result{c.done ? 1 : 0, c.done ? 0 : 1, false}));
        const Row row = onlyRow();
        EXPECT_EQ(row.state, c.done ? QStringLiteral("done") : QStringLiteral("failed"));
        EXPECT_EQ(row.error,
                  c.done ? std::nullopt
                         : std::optional(QStringLiteral("Élément introuvable (supprimé ou déplacé).")));
        // This holds for the operations counted as done too: a 404 brings a re-read whatever the
        // outcome.
        EXPECT_FALSE(store->item(QStringLiteral("notes"))); // removed by the re-read
    }
}

// The token is cancelled before the run starts. The first operation still gets an attempt and an
// error but stays pending, and the run reports itself blocked, so the second is left untouched.
TEST_F(Replay, ACancelledRunChargesTheNextOperationAndSendsNothing) {
    journal.setStarred(stored(QStringLiteral("notes")), true);
    journal.setStarred(stored(QStringLiteral("a")), true);
    CancellationToken token;
    token.cancel();
    EXPECT_EQ(run(token), (Result{0, 0, true}));
    const std::vector<Row> after = rows();
    EXPECT_EQ(after[0].attempts, 1);
    EXPECT_EQ(after[0].error, QStringLiteral("Opération annulée."));
    EXPECT_EQ(after[0].state, QStringLiteral("pending"));
    EXPECT_EQ(after[1].attempts, 0);
    EXPECT_TRUE(requests().isEmpty());
}

// A trigger makes chosen updates of `ops` fail. In the first case only the state "done" is
// refused, so the journal can still write "failed" with the store's message and one attempt. With
// the condition "1" every update is refused and the row stays as recorded, pending with 0
// attempts, yet the run still ends with a result instead of an exception.
TEST_F(Replay, StoreFailuresWhileRecordingAnOutcomeStayInsideTheRun) {
    const struct {
        const char *what;
        const char *refused; // the updates of `ops` that the store refuses
        int status;          // the server's answer to the rename
        Result result;
        const char *state;
        qint64 attempts;
        bool reread; // the item is read again from the server
    } cases[] = {
        {"success cannot be recorded", "NEW.state = 'done'", 200, {0, 1, false}, "failed", 1, true},
        {"no outcome can be recorded", "1", 200, {0, 1, false}, "pending", 0, true},
        {"a temporary failure cannot be recorded", "1", 503, {0, 0, true}, "pending", 0, false},
    };
    const DriveItem notes = stored(QStringLiteral("notes"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Creating a trigger under a name already in use is an error, so the one from the previous
        // case goes first.
        db().exec("DROP TRIGGER IF EXISTS refuse_ops");
        db().run("DELETE FROM ops");
        db().run("DELETE FROM items WHERE id = 'notes'");
        store->upsert({notes});
        server.clearRequests();
        journal.rename(notes, QStringLiteral("autre.txt"));
        // Created after the rename is recorded, so that it can only affect what the run writes.
        // ABORT undoes the refused update and passes "journal full" on as the error.
        db().exec(QByteArray("CREATE TRIGGER refuse_ops BEFORE UPDATE ON ops WHEN ") + c.refused +
                  " BEGIN SELECT RAISE(ABORT, 'journal full'); END");
        DriveItem renamed = notes;
        renamed.name = QStringLiteral("autre.txt");
        renamed.rev = 4;
        reply("PATCH", "/files/notes", c.status, c.status == 200 ? itemJson(renamed) : error("unavailable"));
        if (c.reread) reply("POST", "/sync/items", 200, itemList({}, {notes}));

        EXPECT_EQ(run(), c.result);
        const Row row = onlyRow();
        EXPECT_EQ(row.state, QString::fromUtf8(c.state));
        EXPECT_EQ(row.attempts, c.attempts);
        if (c.attempts > 0) {
            EXPECT_TRUE(row.error.value_or(QString()).contains(QStringLiteral("journal full")));
        }
        EXPECT_EQ(requests().size(), c.reread ? 2 : 1);
        // The re-read puts the server's item back over the answer already stored.
        if (c.reread) {
            // `notes` has revision 3 and the rename's answer has 4, so a re-read must win even
            // with a lower revision.
            EXPECT_EQ(stored(QStringLiteral("notes")), notes);
        }
    }
}

// A missing table gives the same result as an empty journal: the error does not leave `run`, and
// the run is not reported as blocked.
TEST_F(Replay, AJournalThatCannotBeReadSendsNothing) {
    db().exec("DROP TABLE ops");
    EXPECT_EQ(run(), Result{});
    EXPECT_TRUE(requests().isEmpty());
}

// The row is written by hand because its lists do not match: four identifiers but three kinds.
// "docs" is a folder; "a" is a file; "notes" has "Folder", which differs in case and so counts as
// a file; "x" has no kind and counts as a file as well.
TEST_F(Replay, OnlyAFolderKindSendsAnIdentifierAsAFolder) {
    OpPayload payload;
    payload.ids = {QStringLiteral("docs"), QStringLiteral("a"), QStringLiteral("notes"), QStringLiteral("x")};
    payload.kinds = {QStringLiteral("folder"), QStringLiteral("file"), QStringLiteral("Folder")};
    db().run("INSERT INTO ops (id, kind, payload, state, created_at, updated_at, ord) "
             "VALUES ('OP', 'trash', ?, 'pending', 0, 0, 1)",
             {payload.toText()});
    reply("POST", "/trash", 200, "{}");
    EXPECT_EQ(run(), (Result{1, 0, false}));
    const QJsonObject body = bodyOf(requests().at(0));
    EXPECT_EQ(body.value(QStringLiteral("folderIds")).toArray(), QJsonArray{QStringLiteral("docs")});
    EXPECT_EQ(body.value(QStringLiteral("fileIds")).toArray(),
              (QJsonArray{QStringLiteral("a"), QStringLiteral("notes"), QStringLiteral("x")}));
}

// The payload is well formed; it is the kind "purge" that the journal cannot read. The row is
// neither sent nor counted, stays pending, and lets the operation behind it run.
TEST_F(Replay, UnreadableRowsNeitherRunNorBlock) {
    db().run("INSERT INTO ops (id, kind, payload, state, created_at, updated_at, ord) VALUES "
             "('X', 'purge', '{\"ids\":[\"notes\"],\"kinds\":[\"file\"]}', 'pending', 0, 0, 1)");
    journal.setStarred(stored(QStringLiteral("notes")), true);
    reply("PATCH", "/files/notes", 200, itemJson(stored(QStringLiteral("notes"))));
    EXPECT_EQ(run(), (Result{1, 0, false}));
    EXPECT_EQ(requestLines(), QByteArrayList{"PATCH /api/v1/files/notes"});
    EXPECT_EQ(rows()[0].state, QStringLiteral("pending"));
}

// One move of two items is one operation, so its refusal counts once. The re-read asks for both
// items, each in the list for its kind, and its own failure does not change the run's result.
TEST_F(Replay, ARefusedMoveReadsItsFilesAndFoldersAgain) {
    const DriveItem docs = stored(QStringLiteral("docs"));
    const struct {
        const char *what;
        int status;       // the answer to the re-read
        bool serverState; // the mirror takes the server's state; otherwise it keeps the local move
    } cases[] = {{"re-read", 200, true}, {"re-read failed", 500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        db().run("DELETE FROM ops");
        store->upsert(
            {folder(QStringLiteral("arch"), QStringLiteral("root"), QStringLiteral("Archives")),
             file(QStringLiteral("notes"), QStringLiteral("root"), QStringLiteral("notes.txt"), 3)});
        // Puts the folder back under "root" by SQL, without recording an operation, so each case
        // moves it from the same place.
        db().run("UPDATE items SET parent_id = 'root' WHERE id = 'docs'");
        server.clearRequests();
        journal.move({stored(QStringLiteral("docs")), stored(QStringLiteral("notes"))},
                     QStringLiteral("arch"));
        reply("POST", "/move", 403, error("forbidden"));
        // The server still knows the folder, where it was; the file is gone.
        reply("POST", "/sync/items", c.status, c.status == 200 ? itemList({docs}, {}) : error("boom"));

        EXPECT_EQ(run(), (Result{0, 1, false}));
        ASSERT_EQ(requests().size(), 2);
        const QJsonObject reread = bodyOf(requests().at(1));
        EXPECT_EQ(reread.value(QStringLiteral("fileIds")).toArray(), QJsonArray{QStringLiteral("notes")});
        EXPECT_EQ(reread.value(QStringLiteral("folderIds")).toArray(), QJsonArray{QStringLiteral("docs")});
        if (c.serverState) {
            EXPECT_EQ(stored(QStringLiteral("docs")), docs);
            // The re-read asked for the file and the answer does not contain it, which the mirror
            // takes to mean that it no longer exists.
            EXPECT_FALSE(store->item(QStringLiteral("notes")));
        } else {
            // Without an answer to the re-read there is nothing to replace the local state with,
            // so both items stay where the user moved them.
            EXPECT_EQ(stored(QStringLiteral("docs")).parentID, QStringLiteral("arch"));
            EXPECT_EQ(stored(QStringLiteral("notes")).parentID, QStringLiteral("arch"));
        }
    }
}

// The new folder has only a local identifier until the server accepts it. Once its creation is
// refused, the move into it and its rename can never succeed, so both fail unsent in the same run,
// giving three failures from one refusal.
TEST_F(Replay, AFolderRefusedForGoodTakesLaterOperationsIntoItDown) {
    const DriveItem local = journal.createFolder(QStringLiteral("root"), QStringLiteral("Neuf"));
    journal.move({stored(QStringLiteral("notes"))}, local.id);
    journal.rename(stored(local.id), QStringLiteral("Renommé"));
    reply("POST", "/folders", 400, error("bad_request"));

    EXPECT_EQ(run(), (Result{0, 3, false}));
    const std::vector<Row> after = rows();
    ASSERT_EQ(after.size(), 3u);
    // The message depends on the part the folder played: here it was the destination, in the next
    // row it was the item being changed.
    EXPECT_EQ(after[1].error,
              QStringLiteral("le dossier de destination n’a pas pu être créé sur le serveur"));
    EXPECT_EQ(after[2].error,
              QStringLiteral("l’élément créé hors ligne n’a pas pu être créé sur le serveur"));
    EXPECT_FALSE(store->item(local.id));
    // Only the creation went out, and the re-read of the moved file.
    EXPECT_EQ(requestLines(), (QByteArrayList{"POST /api/v1/folders", "POST /api/v1/sync/items"}));
}

// Both runs start while the favourite is still pending. If they overlapped, each could send it,
// and the server would receive the same request twice.
TEST_F(Replay, OverlappingRunsTakeTurns) {
    journal.setStarred(stored(QStringLiteral("notes")), true);
    test::ScriptedReply slow = test::ScriptedReply::json(200, itemJson(stored(QStringLiteral("notes"))));
    // The delay keeps the first run waiting for its answer while the second is started.
    slow.delayMs = 200;
    server.enqueue("PATCH", "/api/v1/files/notes", slow);

    auto first = std::make_shared<std::optional<Result>>();
    auto second = std::make_shared<std::optional<Result>>();
    auto a = keepRunResult(journal.run(), first);
    auto b = keepRunResult(journal.run(), second);
    ASSERT_TRUE(test::waitUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(**first, (Result{1, 0, false}));
    EXPECT_EQ(**second, Result{}); // it started after the first had sent everything
    EXPECT_EQ(requests().size(), 1);
}

} // namespace
