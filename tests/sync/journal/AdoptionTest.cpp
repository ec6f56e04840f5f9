/*
 * Replays queued offline folder operations against scripted server replies and checks how local
 * identifiers give way to the server's. A test queues work through the journal or directly in SQL,
 * scripts the replies in the order the requests will go out, then runs the journal. It then
 * compares the recorded requests, the mirror's tables and the stored identifier map. The cases
 * cover a full adoption, one whose database step fails, and a creation with no local identifier.
 */
#include "sync/OperationJournal.h"
#include "tests/sync/journal/ServerFixture.h"

using namespace nubo;
using Result = OperationJournal::RunResult;

namespace {

// Folders made offline, then created on the server by the replay.
class Adoption : public test::ServerFixture {
protected:
    Adoption() {
        store->upsert(
            {folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine")),
             file(QStringLiteral("notes"), QStringLiteral("root"), QStringLiteral("notes.txt"), 3)});
    }

    Result run() { return test::blockOn(journal.run()); }

    // The server's answer to a folder creation.
    void created(const QString &id, const QString &parent, const QString &name) {
        // Revision 10 goes into the scripted folder, so a stored row with rev 10 came from this
        // reply.
        reply("POST", "/folders", 200, json::encode(folder(id, parent, name, 10)));
    }
    void queueUploadInto(const QString &folderID) {
        // The row is written straight into the table, so the upload is no journal operation and
        // does not count in the run's result.
        db().run("INSERT INTO transfers (id, direction, state, parent_id, name, local_path, created_at, "
                 "updated_at, "
                 "ord) VALUES ('T1', 'upload', 'queued', ?, 'photo.jpg', '/tmp/photo.jpg', 0, 0, 1)",
                 {folderID});
    }
    // Counts what still refers to an identifier as an item, a parent, an upload target or a pin.
    // The numbered ?1 lets one bound value serve all four comparisons; 0 means nothing is left.
    qint64 rowsNaming(const QString &id) const {
        return count("SELECT (SELECT COUNT(*) FROM items WHERE id = ?1 OR parent_id = ?1) + "
                     "(SELECT COUNT(*) FROM transfers WHERE parent_id = ?1) + "
                     "(SELECT COUNT(*) FROM pins WHERE id = ?1)",
                     {id});
    }

    // Built from the base fixture's api and store, which exist before this member and outlive it.
    OperationJournal journal{api, store};
};

TEST_F(Adoption, OfflineFoldersMoveToTheirServerIdentifiers) {
    const DriveItem outer = journal.createFolder(QStringLiteral("root"), QStringLiteral("Projets"));
    const DriveItem inner = journal.createFolder(outer.id, QStringLiteral("Sous-dossier"));
    journal.move({stored(QStringLiteral("notes"))}, outer.id);
    queueUploadInto(outer.id);
    store->setPinned(outer.id, true);
    // Taken after the offline edits, so the changes read from here on are those the replay makes.
    const qint64 seq = store->seq();

    // The server already holds "Projets": it picks a free name itself.
    created(QStringLiteral("S1"), QStringLiteral("root"), QStringLiteral("Projets (2)"));
    created(QStringLiteral("S2"), QStringLiteral("S1"), QStringLiteral("Sous-dossier"));
    reply("POST", "/move", 200, "{}");

    // Three operations succeed: two creations and the move. The upload and the pin are not
    // counted.
    EXPECT_EQ(run(), (Result{3, 0, false}));

    const QList<test::RecordedRequest> sent = requests();
    ASSERT_EQ(sent.size(), 3);
    const struct {
        const char *parent;
        const char *name;
    } bodies[] = {{"root", "Projets"}, {"S1", "Sous-dossier"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].path(), "/api/v1/folders");
        const QJsonObject body = bodyOf(sent[i]);
        // The inner folder was queued under the outer one's local identifier, yet its request must
        // say S1: parents are resolved when the operation is sent, after the first reply.
        EXPECT_EQ(body.value(QStringLiteral("parentId")).toString(), QString::fromUtf8(bodies[i].parent));
        EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QString::fromUtf8(bodies[i].name));
        EXPECT_EQ(body.value(QStringLiteral("onConflict")).toString(), QStringLiteral("rename"));
    }
    EXPECT_EQ(bodyOf(sent[2]).value(QStringLiteral("destinationId")).toString(), QStringLiteral("S1"));

    EXPECT_EQ(store->meta(QStringLiteral("idmap:") + outer.id), QStringLiteral("S1"));
    EXPECT_EQ(store->meta(QStringLiteral("idmap:") + inner.id), QStringLiteral("S2"));
    EXPECT_EQ(journal.resolve(outer.id), QStringLiteral("S1"));
    EXPECT_EQ(stored(QStringLiteral("S1")).name, QStringLiteral("Projets (2)"));
    EXPECT_EQ(stored(QStringLiteral("S2")).parentID, QStringLiteral("S1"));
    EXPECT_EQ(stored(QStringLiteral("notes")).parentID, QStringLiteral("S1"));
    EXPECT_EQ(db().scalar("SELECT parent_id FROM transfers WHERE id = 'T1'").text(), QStringLiteral("S1"));
    EXPECT_TRUE(store->isPinnedItself(QStringLiteral("S1")));
    for (const DriveItem &local : {outer, inner})
        EXPECT_EQ(rowsNaming(local.id), 0) << local.id.toStdString();
    // Wider than the per-folder counts: no item row may keep an identifier or parent starting with
    // "local-".
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id LIKE 'local-%' OR parent_id LIKE 'local-%'"), 0);

    // The Finder hears of the moved child and of the local folders' end.
    const MetadataStore::LocalChanges changes = store->changes(seq, 100);
    EXPECT_TRUE(changes.deleted.contains(outer.id));
    EXPECT_TRUE(changes.deleted.contains(inner.id));
    // "notes" was already in the outer folder before seq; it is listed again because its parent
    // became S1.
    EXPECT_TRUE(std::any_of(changes.items.begin(), changes.items.end(),
                            [](const DriveItem &item) { return item.id == QStringLiteral("notes"); }));
}

TEST_F(Adoption, AFailedAdoptionStillRecordsTheServerFolder) {
    const DriveItem local = journal.createFolder(QStringLiteral("root"), QStringLiteral("Projets"));
    journal.move({stored(QStringLiteral("notes"))}, local.id);
    db().exec("DROP TABLE transfers"); // the adoption cannot move queued uploads
    created(QStringLiteral("S1"), QStringLiteral("root"), QStringLiteral("Projets"));
    reply("POST", "/move", 200, "{}");

    // The server accepted both requests, but the creation counts as failed because its adoption
    // threw; the move after it still runs and counts as done.
    EXPECT_EQ(run(), (Result{1, 1, false}));
    const std::vector<JournalOp> history = journal.history(2);
    ASSERT_EQ(history.size(), 2u);
    // History comes newest first: index 1 is the creation, index 0 the move.
    EXPECT_EQ(history[1].state, QStringLiteral("failed"));
    EXPECT_TRUE(history[1].error.has_value());
    EXPECT_EQ(history[0].state, QStringLiteral("done"));

    // Rolled back: the server's folder comes with the change feed; the local row is gone.
    EXPECT_FALSE(store->item(QStringLiteral("S1")));
    EXPECT_FALSE(store->item(local.id));
    // The map was written on its own, so later work into the folder reaches it.
    EXPECT_EQ(journal.resolve(local.id), QStringLiteral("S1"));
    EXPECT_EQ(bodyOf(requests().at(1)).value(QStringLiteral("destinationId")).toString(),
              QStringLiteral("S1"));
}

TEST_F(Adoption, AFolderCreatedWithoutALocalIdentifierIsSimplyStored) {
    OpPayload payload;
    // Only the parent is set, so the payload has neither a name nor a local identifier to replace.
    payload.parent = QStringLiteral("root");
    db().run("INSERT INTO ops (id, kind, payload, state, created_at, updated_at, ord) "
             "VALUES ('OP', 'createFolder', ?, 'pending', 0, 0, 1)",
             {payload.toText()});
    created(QStringLiteral("S1"), QStringLiteral("root"), QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(run(), (Result{1, 0, false}));
    // The payload had no name, so this one is supplied when the request is built.
    EXPECT_EQ(bodyOf(requests().at(0)).value(QStringLiteral("name")).toString(),
              QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(stored(QStringLiteral("S1")).rev, 10);
}

} // namespace
