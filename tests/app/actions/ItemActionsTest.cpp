// The item actions of the model against a running session: what each
// journal operation reports when it fails, where a failure stops a loop,
// duplicates by parent, and the two deletions the server makes.

#include "ActionsFixture.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Requests.h"

#include <functional>

using namespace nubo;
using namespace nubo::test;

namespace {

using ItemActionsTest = ActionsTest;

// Every journal action, by the label of its banner.
struct JournalAction {
    // The label is UTF-8 text and must match the start of the action's banner exactly, since the
    // failure test builds its expected prefix from it.
    const char *label;
    // Takes both a file and a folder so that one signature fits every action; a lambda leaves
    // unnamed the argument it does not use.
    std::function<void(AppModel &, const DriveItem &file, const DriveItem &folder)> run;
};

// Builds the table that two tests walk: one without a session, one with the journal refusing every
// insert. A new entry is therefore checked in both situations.
std::vector<JournalAction> journalActions() {
    return {
        {"Nouveau dossier", [](AppModel &m, const DriveItem &, const DriveItem &f) { m.createFolder(f.id, "Neuf"); }},
        {"Renommer", [](AppModel &m, const DriveItem &file, const DriveItem &) { m.rename(file, "autre.txt"); }},
        {"Déplacer", [](AppModel &m, const DriveItem &file, const DriveItem &f) { m.move({file}, f.id); }},
        {"Supprimer", [](AppModel &m, const DriveItem &file, const DriveItem &) { m.trash({file}); }},
        {"Restaurer",
         [](AppModel &m, const DriveItem &file, const DriveItem &) {
             // The flag goes on a copy because the file is const here and is handed unchanged to
             // the actions that follow.
             DriveItem trashed = file;
             trashed.trashRoot = true;
             m.restore({trashed});
         }},
        {"Favoris", [](AppModel &m, const DriveItem &file, const DriveItem &) { m.setStarred({file}, true); }},
        {"Dupliquer", [](AppModel &m, const DriveItem &file, const DriveItem &) { m.duplicate({file}); }},
    };
}

// With no session, the calls must return quietly: no banner, no revision step and no working set
// signal. The items are made up by hand, as there is no mirror to pull them from.
TEST_F(ItemActionsTest, WithoutASessionNothingHappens) {
    DriveItem file;
    file.id = QStringLiteral("F1");
    file.name = QStringLiteral("a.txt");
    file.parentID = QStringLiteral("P");
    DriveItem folder = file;
    folder.kind = ItemKind::folder;
    for (const JournalAction &action : journalActions())
        action.run(*model, file, folder);
    // The journal actions' lambda drops the return value of createFolder, so it is called once
    // more here to see that it gives no item.
    EXPECT_EQ(model->createFolder(std::nullopt, QStringLiteral("Neuf")), std::nullopt);
    // Without a client the server's deletions do nothing either.
    blockOn(model->purge({file}));
    blockOn(model->emptyTrash());
    EXPECT_EQ(model->banner(), std::nullopt);
    EXPECT_EQ(model->revision(), 0);
    EXPECT_EQ(workingSetSignals(), 0);
}

TEST_F(ItemActionsTest, EachJournalActionReportsItsFailureUnderItsLabel) {
    startSession();
    const QString fileID = server.core.addFile(QStringLiteral("a.txt"), "a");
    const DriveItem folder = pulled(serverFolder(QStringLiteral("Dossier")));
    const DriveItem file = pulled(fileID);
    // The journal size and the revision are compared exactly below, so the sync engine must not be
    // changing them in the meantime.
    pauseSync();
    // Refused by the mirror: no operation can be journalled.
    refuse(QStringLiteral("no_ops"), QStringLiteral("BEFORE INSERT ON ops"));
    const size_t journalled = operations().size();
    for (const JournalAction &action : journalActions()) {
        SCOPED_TRACE(action.label);
        // Both are set afresh for each action: the revision to compare with, and an empty banner
        // so that one left by the previous action cannot satisfy the checks.
        const qint64 revision = model->revision();
        model->setBanner(std::nullopt);
        action.run(*model, file, folder);
        ASSERT_TRUE(model->banner());
        EXPECT_TRUE(model->banner()->isError);
        EXPECT_TRUE(model->banner()->text.startsWith(QString::fromUtf8(action.label) + QStringLiteral(" : ")))
            << model->banner()->text.toStdString();
        // The text after the label has to carry the refusal's own message, not just a general
        // failure.
        EXPECT_TRUE(model->banner()->text.contains(QStringLiteral("refusé"))) << model->banner()->text.toStdString();
        EXPECT_EQ(model->revision(), revision);
    }
    EXPECT_EQ(operations().size(), journalled);
    // Name, star and parent are what rename, setStarred and move would have changed. Finding them
    // as before shows that the mirror's row does not change when its operation cannot be
    // journalled.
    EXPECT_EQ(model->item(file.id)->name, QStringLiteral("a.txt"));
    EXPECT_FALSE(model->item(file.id)->starred);
    EXPECT_EQ(model->item(file.id)->parentID, file.parentID);
}

TEST_F(ItemActionsTest, TheJournalsOwnRefusalsAreTheBannersText) {
    startSession();
    const QString fileID = server.core.addFile(QStringLiteral("a.txt"), "a");
    server.core.addFile(QStringLiteral("b.txt"), "b");
    const DriveItem folder = pulled(serverFolder(QStringLiteral("Dossier")));
    const DriveItem inner = pulled(serverFolder(QStringLiteral("Dedans"), folder.id));
    const DriveItem file = pulled(fileID);
    // The rename below conflicts with b.txt, so the mirror must hold that file before sync is
    // paused; pulling a.txt alone does not wait for it.
    ASSERT_TRUE(waitUntil([&] { return store().child(root(), QStringLiteral("b.txt")).has_value(); }));
    pauseSync();
    const qint64 revision = model->revision();

    // The new name differs from the existing b.txt only in case, and that already counts as a name
    // conflict.
    model->rename(file, QStringLiteral("B.txt"));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("Renommer : ") +
                                         DriveError::server(409, QStringLiteral("name_conflict"), {}).errorDescription());
    // The target is a child of the folder being moved, so the move would put the folder inside
    // itself. The new label in the banner shows that it replaced the rename's.
    model->move({folder}, inner.id);
    EXPECT_EQ(model->banner()->text, QStringLiteral("Déplacer : ") +
                                         DriveError::server(409, QStringLiteral("move_into_self"), {}).errorDescription());
    EXPECT_EQ(model->revision(), revision);

    // A success: the journal's item comes back and the views re-read.
    const std::optional<DriveItem> made = model->createFolder(std::nullopt, QStringLiteral("Dossier"));
    ASSERT_TRUE(made);
    // The identifier is a local one because sync is paused and the server has not yet seen the
    // folder.
    EXPECT_TRUE(OperationJournal::isLocal(made->id));
    // The root already holds a folder named Dossier, so the new one is numbered instead of
    // refused.
    EXPECT_EQ(made->name, QStringLiteral("Dossier (2)"));
    // A call without a parent creates the folder in the drive's root.
    EXPECT_EQ(made->parentID, std::optional<QString>(root()));
    // One step in all: the two refusals above added none, and the creation added one.
    EXPECT_EQ(model->revision(), revision + 1);
    EXPECT_EQ(operations().back().source, QStringLiteral("app"));
}

TEST_F(ItemActionsTest, StarringStopsAtTheFirstFailureAndKeepsWhatCameBefore) {
    startSession();
    std::vector<DriveItem> files;
    for (const char *name : {"un.txt", "deux.txt", "trois.txt"})
        files.push_back(pulled(server.core.addFile(QString::fromUtf8(name), name)));
    pauseSync();
    refuse(QStringLiteral("no_second_star"),
           QStringLiteral("BEFORE UPDATE OF starred ON items WHEN NEW.id = '%1'").arg(files[1].id));
    const qint64 revision = model->revision();
    const size_t journalled = operations().size();

    // The trigger refuses only the second file. The third would have been accepted, so its missing
    // star shows that the loop stopped and did not skip ahead.
    model->setStarred(files, true);

    EXPECT_TRUE(model->item(files[0].id)->starred);
    EXPECT_FALSE(model->item(files[1].id)->starred);
    EXPECT_FALSE(model->item(files[2].id)->starred);
    ASSERT_TRUE(model->banner());
    EXPECT_TRUE(model->banner()->text.startsWith(QStringLiteral("Favoris : ")));
    // The first star is kept, yet the revision stays put: the follow-up that raises it does not
    // run once a file has failed.
    EXPECT_EQ(model->revision(), revision);
    const std::vector<JournalOp> ops = operations();
    // Starring journals one operation per file, so the first file's operation holds its identifier
    // alone.
    ASSERT_EQ(ops.size(), journalled + 1);
    EXPECT_EQ(ops.back().kind, OpKind::star);
    EXPECT_EQ(ops.back().payload.ids, std::vector<QString>{files[0].id});
}

TEST_F(ItemActionsTest, DuplicatesGoOneOperationPerParentAndStopAtTheFirstFailure) {
    startSession();
    // Three folders, visited in ascending order of their ids.
    std::vector<DriveItem> folders;
    for (const char *name : {"A", "B", "C"})
        folders.push_back(pulled(serverFolder(QString::fromUtf8(name))));
    // The identifiers come from the server and need not follow the names. After sorting,
    // folders[0] is the first parent visited, whatever it is called.
    std::sort(folders.begin(), folders.end(), [](const DriveItem &a, const DriveItem &b) { return a.id < b.id; });
    const auto fileIn = [&](const DriveItem &folder, const char *name) {
        return pulled(server.core.addFile(QString::fromUtf8(name), name, folder.id));
    };
    const DriveItem a1 = fileIn(folders[0], "a1"), a2 = fileIn(folders[0], "a2");
    const DriveItem b1 = fileIn(folders[1], "b1"), c1 = fileIn(folders[2], "c1");
    DriveItem driveRoot = *model->item(root());
    pauseSync();

    // Lists the copy operations journalled from the given index on, in journal order, as pairs of
    // parent and copied identifiers. Other kinds of operation are left out.
    const auto copies = [&](size_t since) {
        std::vector<std::pair<QString, std::vector<QString>>> found;
        const std::vector<JournalOp> ops = operations();
        for (size_t i = since; i < ops.size(); ++i)
            if (ops[i].kind == OpKind::copy) found.emplace_back(*ops[i].payload.parent, ops[i].payload.ids);
        return found;
    };

    // Two files of A (in the order given), one of B; the root is never copied.
    size_t before = operations().size();
    qint64 revision = model->revision();
    // The two files of the first folder are separated on purpose by b1 and the root: grouping must
    // bring them together as {a1, a2}, ahead of {b1}.
    model->duplicate({a1, b1, driveRoot, a2});
    using Copy = std::pair<QString, std::vector<QString>>;
    EXPECT_EQ(copies(before),
              (std::vector<Copy>{{folders[0].id, {a1.id, a2.id}}, {folders[1].id, {b1.id}}}));
    EXPECT_EQ(model->revision(), revision + 1);
    EXPECT_EQ(model->banner(), std::nullopt);

    // The root alone, or nothing: no operation, and still the follow-up.
    before = operations().size();
    model->duplicate({driveRoot});
    model->duplicate({});
    EXPECT_TRUE(copies(before).empty());
    // Counted from before the first duplicate: one step for that call, then one each for the root
    // alone and the empty list.
    EXPECT_EQ(model->revision(), revision + 3);
    EXPECT_EQ(model->banner(), std::nullopt);

    // B's copy is refused: A's stays journalled, C's is never tried.
    refuse(QStringLiteral("no_copy_into_b"),
           QStringLiteral("BEFORE INSERT ON ops WHEN NEW.kind = 'copy' AND NEW.payload LIKE '%%1%'").arg(folders[1].id));
    before = operations().size();
    revision = model->revision();
    // Given in reverse, but visited by parent identifier: a1 is journalled, b1 is refused because
    // its payload contains the second folder's identifier, and c1 is not reached.
    model->duplicate({c1, b1, a1});
    EXPECT_EQ(copies(before), (std::vector<Copy>{{folders[0].id, {a1.id}}}));
    ASSERT_TRUE(model->banner());
    EXPECT_TRUE(model->banner()->text.startsWith(QStringLiteral("Dupliquer : ")));
    EXPECT_EQ(model->revision(), revision);
}

TEST_F(ItemActionsTest, PurgeRemovesTheWholeSubtreeOnceTheServerConfirms) {
    startSession();
    const QString folderID = serverFolder(QStringLiteral("Vieux"));
    const QString subID = serverFolder(QStringLiteral("Sous"), folderID);
    const QString inFolder = server.core.addFile(QStringLiteral("a.txt"), "a", folderID);
    const QString deeper = server.core.addFile(QStringLiteral("b.txt"), "b", subID);
    const QString kept = server.core.addFile(QStringLiteral("garde.txt"), "c");
    pulled(deeper);
    pulled(kept);
    // The folder is put in the trash on the server directly, not through the model, so the poke
    // and the wait below are needed for the mirror to learn of it.
    blockOn(client()->trash(Selection({}, {folderID})));
    poke();
    ASSERT_TRUE(waitUntil([&] { return model->item(folderID) && model->item(folderID)->isTrashed(); }));
    const DriveItem folder = *model->item(folderID);
    pauseSync();

    // Refused by the server: the mirror stays as it is.
    failPosts("/api/v1/purge", 500, {{"error", "storage_down"}, {"message", "stockage indisponible"}});
    blockOn(model->purge({folder}));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("Suppression définitive : stockage indisponible"));
    // The deepest file stands for the subtree: the mirror must not drop anything before the server
    // has agreed.
    EXPECT_TRUE(model->item(deeper));

    server.server.setFaultPlan({});
    model->setBanner(std::nullopt);
    const qint64 revision = model->revision();
    blockOn(model->purge({folder}));
    EXPECT_EQ(model->banner(), std::nullopt);
    // Sync is still paused, so the purge itself must have removed these rows, including the nested
    // folder and its file, though only the top folder was passed.
    for (const QString &id : {folderID, subID, inFolder, deeper})
        EXPECT_FALSE(model->item(id)) << id.toStdString();
    EXPECT_TRUE(model->item(kept));
    EXPECT_EQ(model->revision(), revision + 1);
}

TEST_F(ItemActionsTest, AnErrorWithoutADescriptionSaysFailed) {
    // The error has a code but an empty message; the banner falls back to a fixed word and does
    // not show the code.
    model->reportFailure(QStringLiteral("Favoris"), DriveError::server(500, QStringLiteral("mystery"), QString()));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("Favoris : échec"));
    EXPECT_TRUE(model->banner()->isError);
    // An exception of another type is reported through its what() text.
    model->reportFailure(QStringLiteral("Renommer"), std::runtime_error("disque plein"));
    EXPECT_EQ(model->banner()->text, QStringLiteral("Renommer : disque plein"));
}

TEST_F(ItemActionsTest, EmptyingTheTrashWithAndWithoutAnEngine) {
    // Signed out, with a client: the follow-up runs without a poke.
    model->setApi(client());
    blockOn(model->emptyTrash());
    // The model is new and its revision starts at 0, so the successful call accounts for the
    // single step.
    EXPECT_EQ(model->revision(), 1);
    EXPECT_EQ(model->banner(), std::nullopt);

    startSession();
    const QString fileID = server.core.addFile(QStringLiteral("jeté.txt"), "x");
    pulled(fileID);
    blockOn(client()->trash(Selection({fileID}, {})));
    failPosts("/api/v1/purge", 503, {{"error", "busy"}, {"message", "occupé"}});
    qint64 revision = model->revision();
    blockOn(model->emptyTrash());
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("Vider la corbeille : occupé"));
    // A refused emptying skips the follow-up, so the revision does not move.
    EXPECT_EQ(model->revision(), revision);

    server.server.setFaultPlan({});
    revision = model->revision();
    blockOn(model->emptyTrash());
    // At least one step, not exactly one: sync is running here, and the engine's own pull may
    // raise the revision as well.
    EXPECT_GE(model->revision(), revision + 1);
    // The poked engine pulls the server's deletion into the mirror.
    EXPECT_TRUE(waitUntil([&] { return !model->item(fileID); }));
}

} // namespace
