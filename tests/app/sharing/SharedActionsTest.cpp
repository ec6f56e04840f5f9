// What a person does to the items of a folder shared with them, against a
// scripted server: the changes and their note, reload and refusal, opening,
// previewing, saving into Downloads; and the listing that shows the rows,
// their menus and the two name sheets.

#include "app/sharing/SharedItemActions.h"
#include "app/sharing/SharedItemTexts.h"
#include "app/sharing/SharedListingView.h"
#include "app/sharing/SharedThumbnails.h"
#include "app/sharing/SharedWithMeState.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "core/model/NameRules.h"
#include "core/model/ShownText.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/sharing/SharedSamples.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Bytes served as the content of x-1. editorListing puts their digest in that file's row, so a
// download of them passes the check, and a row with another digest makes the same bytes fail it.
const QByteArray reportBody = "le devis";

// An editor's folder: one subfolder, then two files, the first with its digest.
QByteArray editorListing(const char *role = "editor") {
    QJsonObject listing = QJsonDocument::fromJson(listingBody("g-ed", role, "f-root", "Projets",
                                                              {{"f-root", "Projets"}}, {{"f-a", "Plans"}},
                                                              {{"x-1", "Report.pdf"}, {"x-2", "Notes.txt"}}))
                              .object();
    // Qt's JSON containers hand out copies, so the array and its first file are taken out, changed
    // and put back level by level. Without the two assignments back, the digest would stay in a
    // local copy and the reply would not carry it.
    QJsonArray files = listing["files"].toArray();
    QJsonObject first = files[0].toObject();
    first["sha256"] = sha256Hex(reportBody);
    files[0] = first;
    listing["files"] = files;
    return QJsonDocument(listing).toJson(QJsonDocument::Compact);
}

// Starts each test with the folder g-ed open and its three rows loaded. The tests call
// sharedActions on the state, wait with idle(), then compare lines(), the requests the server
// received, with what the action should have sent. The view is made only by the tests that call
// showView().
class SharedActionsTest : public SharingTest {
protected:
    SharedActionsTest() {
        ServerMeta meta;
        meta.features = {QStringLiteral("collab")};
        model.setMeta(meta);
        state = SharedWithMeState::create(&model);
        // Queued with -1, this one reply serves the first load as well as the reloads that follow
        // the changes, so the tests need not queue a listing themselves.
        server.enqueue("GET", "/api/v1/shared/g-ed/children", ScriptedReply::json(200, editorListing()), -1);
        state->open(editor);
        // EXPECT and not ASSERT: GoogleTest's fatal checks return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(idle());
        // Drops the request of this first load, so that lines() in a test holds only what its own
        // actions sent.
        server.clearRequests();
    }
    // The view was built over the state and the model, so it goes first, then this fixture's hold
    // on the state, both while the inherited model is still alive.
    ~SharedActionsTest() override {
        view.reset();
        state.reset();
    }

    // Both conditions are needed: a change is followed by a reload, and checking only one of them
    // could return while the other is still at work. False means the wait ran out, which is why
    // the callers assert on it.
    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0 && !state->loads()->isRunning(); });
    }
    // Counts files only, not the folder row above them: 0 is x-1 and 1 is x-2. The listing must be
    // loaded, because its value is dereferenced unchecked. The row is const, so a test that needs
    // another digest or id changes a copy.
    const NextFile &file(int at) const { return state->listing().value()->files.at(size_t(at)); }
    QString downloads() const { return env.environment.downloads; }
    // Clicks, keys and painting need a window that is really on screen, hence the wait for its
    // exposure. The fixed height is too small for forty rows, which the thumbnail test relies on.
    void showView() {
        view = std::make_unique<SharedListingView>(state, model);
        view->resize(500, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // The grant as a caller holds it. It keeps the editor role even after the state has learnt
    // another one, so the tests can still send actions that the server refuses.
    const SharedGrant editor = grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille");
    std::shared_ptr<SharedWithMeState> state;
    std::unique_ptr<SharedListingView> view;
};

} // namespace

// Puts the actions through one loop that asks the same of each: exactly two requests, the change
// and then the reload of the listing, the expected body and an emptied note.
TEST_F(SharedActionsTest, ChangesClearTheNoteAndReload) {
    // The body is compared byte for byte, so the order of its keys counts. The functions capture
    // the fixture by reference and run within this test.
    struct Case {
        const char *what;
        std::function<void()> act;
        QByteArray request;
        QByteArray body;
    };
    // At the top of the grant the folder body has no parentId. A trash sends both lists, one of
    // them empty; its last argument decides which one gets the id, true putting f-a in folderIds
    // and false putting x-2 in fileIds.
    const Case cases[] = {
        {"new folder", [&] { sharedActions::createFolder(state, editor, QStringLiteral("Devis")); },
         "POST /api/v1/shared/g-ed/folders", R"({"name":"Devis","onConflict":"rename"})"},
        {"new folder, blank name as typed",
         [&] { sharedActions::createFolder(state, editor, QStringLiteral(" ")); },
         "POST /api/v1/shared/g-ed/folders", R"({"name":" ","onConflict":"rename"})"},
        {"rename",
         [&] {
             // rename() is given only the new name. The item it applies to comes from the state,
             // where beginRename() put it, so the two calls must come in this order.
             sharedActions::beginRename(state, QStringLiteral("x-1"), QStringLiteral("Report.pdf"));
             sharedActions::rename(state, editor, QStringLiteral("Devis 2.pdf"));
         },
         "PATCH /api/v1/shared/g-ed/items/x-1", R"({"name":"Devis 2.pdf"})"},
        {"trash a folder", [&] { sharedActions::trash(state, editor, QStringLiteral("f-a"), true); },
         "POST /api/v1/shared/g-ed/trash", R"({"fileIds":[],"folderIds":["f-a"]})"},
        {"trash a file", [&] { sharedActions::trash(state, editor, QStringLiteral("x-2"), false); },
         "POST /api/v1/shared/g-ed/trash", R"({"fileIds":["x-2"],"folderIds":[]})"},
    };
    // Folders are created three times in this test and the trash is used twice, so those replies
    // are queued with -1; the rename runs once.
    server.enqueue("POST", "/api/v1/shared/g-ed/folders",
                   ScriptedReply::json(200, R"({"id":"f-n","name":"Devis","parentId":"f-root"})"), -1);
    server.enqueue("PATCH", "/api/v1/shared/g-ed/items/x-1",
                   ScriptedReply::json(200, R"({"type":"file","id":"x-1","name":"Devis 2.pdf","size":1})"));
    server.enqueue("POST", "/api/v1/shared/g-ed/trash", ScriptedReply::json(200, R"({"ok":true})"), -1);
    for (const Case &c : cases) {
        // Sets an old note before each case, so that an empty one afterwards shows that the action
        // cleared it.
        state->setNote(QStringLiteral("avant"));
        // Without this the requests of the earlier cases would still be in lines(), and the
        // comparison with exactly two would fail from the second case on.
        server.clearRequests();
        c.act();
        ASSERT_TRUE(idle()) << c.what;
        EXPECT_EQ(lines(), (QList<QByteArray>{c.request, "GET /api/v1/shared/g-ed/children"})) << c.what;
        // value(0) gives an empty request when none arrived, so a missing one fails the comparison
        // instead of reading past the end of the list.
        EXPECT_EQ(server.requests().value(0).body, c.body) << c.what;
        EXPECT_EQ(state->note(), std::nullopt) << c.what;
    }

    // Inside a subfolder the new folder goes there, read when the change runs.
    server.clearRequests();
    // createFolder() has no parameter for the parent: it takes it from the state's folderID. With
    // f-a set the body gains a parentId, which the same call at the top left out.
    state->setFolderID(QStringLiteral("f-a"));
    sharedActions::createFolder(state, editor, QStringLiteral("Sous"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests().value(0).body,
              QByteArray(R"({"parentId":"f-a","name":"Sous","onConflict":"rename"})"));
    // createFolder() also puts the name in the state, where it is still found after the change has
    // succeeded.
    EXPECT_EQ(state->newName(), QStringLiteral("Sous"));

    // No rename under way: nothing.
    server.clearRequests();
    // Set by hand, so that this check does not depend on what the rename in the loop left behind.
    state->setRenaming(std::nullopt);
    sharedActions::rename(state, editor, QStringLiteral("x"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
}

// Two refusals take two paths. After a 409 the listing is reloaded and a text is in the note.
// After a 403 the grants are fetched first, then the listing, and the note holds a fixed text
// about the role instead of the server's "Interdit".
TEST_F(SharedActionsTest, AFailedChangeLeavesItsTextAndARefusalRefreshesTheRole) {
    server.enqueue("POST", "/api/v1/shared/g-ed/trash",
                   ScriptedReply::json(409, R"({"error":"conflict","message":"Déjà supprimé"})"));
    sharedActions::trash(state, editor, QStringLiteral("x-2"), false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state->note().has_value());
    EXPECT_FALSE(state->note()->isEmpty());
    EXPECT_EQ(lines(),
              (QList<QByteArray>{"POST /api/v1/shared/g-ed/trash", "GET /api/v1/shared/g-ed/children"}));

    // The owner made the user a reader: the refusal brings the new role.
    server.clearRequests();
    server.enqueue("PATCH", "/api/v1/shared/g-ed/items/x-1",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"Interdit"})"));
    // The same grant with the role viewer. The state's own grant takes that role from this reply,
    // as the check on state->grant() shows.
    QJsonArray grants{grantJson("g-ed", "viewer", "f-root", "Projets", "Camille")};
    server.enqueue("GET", "/api/v1/shared-with-me",
                   ScriptedReply::json(200, QJsonDocument(grants).toJson(QJsonDocument::Compact)));
    sharedActions::beginRename(state, QStringLiteral("x-1"), QStringLiteral("Report.pdf"));
    // The grant passed here still says editor, so the action is sent and it is the server that
    // refuses it, as happens when a role changes while the folder is open.
    sharedActions::rename(state, editor, QStringLiteral("Autre.pdf"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), (QList<QByteArray>{"PATCH /api/v1/shared/g-ed/items/x-1", "GET /api/v1/shared-with-me",
                                          "GET /api/v1/shared/g-ed/children"}));
    EXPECT_EQ(state->note(),
              QStringLiteral("Votre rôle dans ce dossier partagé ne permet pas cette action."));
    ASSERT_TRUE(state->grant().has_value());
    EXPECT_EQ(state->grant()->role, GrantRole::viewer);

    // Without a second-family client a change does nothing at all.
    server.clearRequests();
    // From here the model has no client. The note is emptied first, so one found at the end could
    // only come from the two calls below; neither a change nor a reload may be sent.
    model.setNext(nullptr);
    state->setNote(std::nullopt);
    sharedActions::createFolder(state, editor, QStringLiteral("Rien"));
    sharedActions::trash(state, editor, QStringLiteral("x-2"), false);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(state->note(), std::nullopt);
}

// openSelection() looks the selected id up in the listing it is given: an empty selection or an
// unknown id does nothing, a folder is entered and a file is previewed.
TEST_F(SharedActionsTest, OpeningAFolderOrPreviewingAFile) {
    // A copy, because opening f-a below loads the state anew while the later calls still need the
    // rows of this listing.
    const SharedListing listing = *state->listing().value();
    sharedActions::openSelection(state, {}, listing, editor);
    sharedActions::openSelection(state, {QStringLiteral("inconnu")}, listing, editor);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());

    state->setNote(QStringLiteral("gardée"));
    // The scripted reply for the children does not depend on folderId, so the rows inside f-a are
    // the same again and file(0) is still x-1 further down.
    sharedActions::openSelection(state, {QStringLiteral("f-a")}, listing, editor);
    ASSERT_TRUE(idle());
    EXPECT_EQ(state->folderID(), QStringLiteral("f-a"));
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared/g-ed/children?folderId=f-a"});
    // Moving to another folder keeps the note, unlike a change, which empties it.
    EXPECT_EQ(state->note(), QStringLiteral("gardée"));

    // A file: its verified copy in the panel, without the browser's arrow keys.
    server.clearRequests();
    server.enqueue("GET", "/api/v1/shared/g-ed/files/x-1/content", bytesReply(reportBody, "application/pdf"));
    QuickLookCoordinator *panel = QuickLookCoordinator::shared();
    // The panel is one shared object, so a handler set by another user of it could still be there.
    // This one plays that part, and the preview has to remove it.
    panel->onKey = [](QKeyEvent *) { return true; };
    sharedActions::openSelection(state, {QStringLiteral("x-1")}, listing, editor);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(panel->onKey);
    ASSERT_TRUE(panel->url().has_value());
    EXPECT_EQ(panel->url()->toLocalFile(),
              AppModel::sharedCopyFile(env.environment.container, "g-ed", file(0)));
    EXPECT_EQ(panel->itemID(), QStringLiteral("shared-x-1"));
    // Again: the copy is there, nothing is asked.
    sharedActions::preview(state, file(0), editor.grantId);
    ASSERT_TRUE(idle());
    // Still the single content request of the first preview, since the requests were not cleared
    // in between.
    EXPECT_EQ(lines().size(), 1);
    // The panel outlives this test, so it is closed here and does not stay open for the next one.
    panel->close();

    // A copy that fails leaves its text in the note.
    server.enqueue("GET", "/api/v1/shared/g-ed/files/x-2/content",
                   ScriptedReply::json(404, R"({"error":"not_found","message":"Introuvable"})"));
    sharedActions::preview(state, file(1), editor.grantId);
    ASSERT_TRUE(idle());
    // The note still held "gardée" from above; the check asks only that this text is gone, not
    // what replaced it.
    EXPECT_NE(state->note(), QStringLiteral("gardée"));
}

// Saving goes through the same local copy as a preview, then copies that file into Downloads.
// Success is told in the model's banner, failure in the state's note.
TEST_F(SharedActionsTest, SavingIntoDownloadsUnderAFreeName) {
    // Differs from Report.pdf in case only. It has to count as taken, because on a file system
    // that ignores case writing Report.pdf would replace it.
    writeFile(downloads() + "/report.PDF", "déjà là");
    server.enqueue("GET", "/api/v1/shared/g-ed/files/x-1/content", bytesReply(reportBody, "application/pdf"));
    sharedActions::saveToDownloads(state, file(0), editor.grantId);
    ASSERT_TRUE(idle());
    EXPECT_EQ(readFile(downloads() + "/Report (2).pdf"), reportBody);
    EXPECT_EQ(readFile(downloads() + "/report.PDF"), QByteArray("déjà là"));
    ASSERT_TRUE(model.banner().has_value());
    EXPECT_FALSE(model.banner()->isError);
    // The banner quotes the listed name, Report.pdf, although the file on disk is called "Report
    // (2).pdf".
    EXPECT_EQ(model.banner()->text,
              quotedName("Report.pdf") +
                  QStringLiteral(" est dans Téléchargements (vérifié par son empreinte)."));
    // The local copy stays for later.
    EXPECT_TRUE(QFileInfo::exists(AppModel::sharedCopyFile(env.environment.container, "g-ed", file(0))));

    // Content that does not match its digest: the note, no banner, nothing saved.
    model.setBanner(std::nullopt);
    // The start of the digest is part of the copy's path, so another digest means another folder.
    // The good copy made above is therefore not reused, the server is asked again, and its bytes
    // do not match.
    NextFile changed = file(0);
    changed.sha256 = sha256Hex("autre");
    server.enqueue("GET", "/api/v1/shared/g-ed/files/x-1/content", bytesReply(reportBody, "application/pdf"));
    sharedActions::saveToDownloads(state, changed, editor.grantId);
    ASSERT_TRUE(idle());
    EXPECT_EQ(state->note(), QStringLiteral("contenu différent de son empreinte"));
    EXPECT_FALSE(model.banner().has_value());
    // The two are report.PDF and "Report (2).pdf" from the first part; the failed save must not
    // add a third.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files).size(), 2);

    // An id that is not one path component: refused before any request, in the note.
    state->setNote(std::nullopt);
    server.clearRequests();
    NextFile unsafe = file(1);
    // The id becomes part of the copy's path, and sharedCopyFile() refuses one like this. The note
    // was emptied just before, so the text found at the end comes from that refusal.
    unsafe.id = QStringLiteral("..");
    sharedActions::saveToDownloads(state, unsafe, editor.grantId);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(state->note().has_value());
}

// Works on plain files, without server or state: copyIntoDownloads() takes a source, a folder and
// a wanted name, and returns the path it used.
TEST(SharedDownloads, NamesNeverReplaceAFile) {
    TempDir folder;
    const QString source = folder.file(QStringLiteral("source"));
    writeFile(source, "copie");
    const QString downloads = folder.file(QStringLiteral("Téléchargements"));
    // present holds the names already in the folder, name the one asked for, saved the one the
    // copy must get.
    struct Case {
        QStringList present;
        QString name;
        QString saved;
    };
    // An e followed by the combining accent U+0301, where the wanted name is typed with é. Both
    // read the same on screen, so they count as one name and the copy becomes "Café (2).txt".
    const QString decomposed = QStringLiteral("Cafe\u0301.txt");
    // The number goes before the extension and starts at 2. With report.PDF and "Report (2).pdf"
    // present, the plain name is taken despite its case and so is 2, which leaves "Report
    // (3).pdf". A name such as ".." gives way to "sans-nom".
    const Case cases[] = {
        {{}, "Report.pdf", "Report.pdf"},
        {{"Report.pdf"}, "Report.pdf", "Report (2).pdf"},
        {{"report.PDF", "Report (2).pdf"}, "Report.pdf", "Report (3).pdf"},
        {{decomposed}, QStringLiteral("Café.txt"), QStringLiteral("Café (2).txt")},
        {{}, "..", "sans-nom"},
        {{}, "a/b", NameRules::sanitize("a/b", "sans-nom")},
    };
    for (const Case &c : cases) {
        // Removes the files of the case before. Where present is empty nothing here makes the
        // folder again, so the copy must also work when it does not exist yet.
        QDir(downloads).removeRecursively();
        for (const QString &name : c.present)
            writeFile(downloads + u'/' + name, "ancien");
        EXPECT_EQ(QFileInfo(sharedActions::copyIntoDownloads(source, downloads, c.name)).fileName(), c.saved)
            << c.name.toStdString();
        // Reading the old files back shows that none was overwritten, which the returned name
        // alone would not tell.
        for (const QString &name : c.present)
            EXPECT_EQ(readFile(downloads + u'/' + name), QByteArray("ancien"));
    }
}

// Checks the view against the state: the rows follow the listing, the menus the role, the
// selection passes in both directions, and Return and a double click end in the same opening and
// previewing as above.
TEST_F(SharedActionsTest, TheListingRowsMenusAndSelection) {
    showView();
    ASSERT_EQ(view->model()->rowCount(), 3);
    QStringList ids;
    for (int row = 0; row < 3; ++row)
        ids << view->model()->index(row, 0).data(SharedListingView::idRole).toString();
    // The folder comes first, then the files in the order of the listing.
    EXPECT_EQ(ids, (QStringList{"f-a", "x-1", "x-2"}));

    // Menus follow the grant's role.
    auto titlesOf = [&](int row) {
        QStringList out;
        // A divider is written as a dash, so that its place among the entries is compared too. It
        // appears only where a file has entries for reading as well as for changing.
        for (const ItemMenuEntry &entry : view->rowMenu(row))
            out << (entry.kind == ItemMenuEntry::Kind::divider ? QStringLiteral("—") : entry.title);
        return out;
    };
    EXPECT_EQ(titlesOf(0), (QStringList{"Ouvrir", "Renommer…", "Mettre à la corbeille du propriétaire"}));
    EXPECT_EQ(titlesOf(1), (QStringList{"Coup d’œil", "Télécharger", "—", "Renommer…",
                                        "Mettre à la corbeille du propriétaire"}));
    SharedGrant viewer = editor;
    viewer.role = GrantRole::viewer;
    // Only the state's grant changes here; the menus asked for next must follow it without a new
    // listing.
    state->setGrant(viewer);
    EXPECT_EQ(titlesOf(0), QStringList{"Ouvrir"});
    EXPECT_EQ(titlesOf(2), (QStringList{"Coup d’œil", "Télécharger"}));

    // Selection both ways.
    state->setSelection({QStringLiteral("x-2")});
    ASSERT_EQ(view->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedIndexes().first().row(), 2);
    // ClearAndSelect drops x-2 before it takes the first row, so the state must end up with f-a
    // alone and not with both.
    view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(state->selection(), QSet<QString>{QStringLiteral("f-a")});

    // Return opens the selected folder; a double click on a file previews it.
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_EQ(state->folderID(), QStringLiteral("f-a"));
    server.clearRequests();
    server.enqueue("GET", "/api/v1/shared/g-ed/files/x-2/content", bytesReply("notes", "text/plain"));
    // Return has opened f-a, whose scripted listing has the same rows, so row 2 is x-2 again. The
    // rectangle is read only now, after that load, because the rows may have been laid out anew.
    const QRect second = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    // The single click before it only selects; the two together must lead to one content request.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared/g-ed/files/x-2/content?download=1"});
    EXPECT_EQ(QuickLookCoordinator::shared()->itemID(), QStringLiteral("shared-x-2"));
    QuickLookCoordinator::shared()->close();
}

// The sheets follow the state: setNewFolder(true) or beginRename() brings one up, and its buttons
// end that mode in the state again.
TEST_F(SharedActionsTest, TheNameSheets) {
    showView();
    server.enqueue("POST", "/api/v1/shared/g-ed/folders",
                   ScriptedReply::json(200, R"({"id":"f-n","name":"Devis","parentId":"f-root"})"));
    // The name is set before the flag, because the sheet comes up as soon as the flag is set and
    // takes its first text from newName.
    state->setNewName(QStringLiteral("Nouveau dossier"));
    state->setNewFolder(true);
    // Checked without waiting, since the sheet must exist once the flag is set. ASSERT stops the
    // test here, as the lines below use the pointer.
    ASSERT_NE(view->nameSheet(), nullptr);
    EXPECT_TRUE(view->nameSheet()->windowModality() == Qt::WindowModal);
    EXPECT_EQ(view->nameSheet()->field()->text(), QStringLiteral("Nouveau dossier"));
    view->nameSheet()->field()->setText(QStringLiteral("Devis"));
    QTest::mouseClick(view->nameSheet()->actionButton(), Qt::LeftButton);
    // Read before idle(): the flag falls with the click itself and does not wait for the server's
    // answer.
    EXPECT_FALSE(state->newFolder());
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines().value(0), QByteArray("POST /api/v1/shared/g-ed/folders"));

    // "Annuler" sends nothing and ends the rename.
    server.clearRequests();
    sharedActions::beginRename(state, QStringLiteral("x-1"), QStringLiteral("Report.pdf"));
    ASSERT_NE(view->nameSheet(), nullptr);
    // Also tells this sheet from the earlier one, whose field held "Devis".
    EXPECT_EQ(view->nameSheet()->field()->text(), QStringLiteral("Report.pdf"));
    QTest::mouseClick(view->nameSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(state->renaming(), std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    // The rename ends at once in the state, but the sheet may take a little longer to go, hence
    // the wait.
    EXPECT_TRUE(waitUntil([&] { return view->nameSheet() == nullptr; }));
}

// loading() gives the ids whose pictures are being fetched. The test reads it at the top, after a
// scroll to the end, and once everything has arrived.
TEST_F(SharedActionsTest, ThumbnailsLoadForTheRowsInViewOnly) {
    // Forty pictures: only the rows painted ask for theirs.
    std::vector<IdName> files;
    std::vector<QByteArray> ids;
    // The arrays are kept in ids until the listing is built, because the next loop passes on
    // pointers into them.
    for (int i = 0; i < 40; ++i)
        ids.push_back("p-" + QByteArray::number(i));
    for (const QByteArray &id : ids)
        files.push_back({id.constData(), "photo.png"});
    QJsonObject listing =
        QJsonDocument::fromJson(listingBody("g-ed", "editor", "f-root", "Projets", {}, {}, files)).object();
    QJsonArray withThumbs;
    for (const QJsonValue &value : listing["files"].toArray()) {
        QJsonObject file = value.toObject();
        file["thumb"] = true;
        withThumbs.append(file);
    }
    listing["files"] = withThumbs;
    // The pattern covers the requests of all forty files. The delay of 1500 ms keeps the first
    // loads under way long enough to be seen in loading() and to be scrolled out of view.
    server.enqueue("GET", "/api/v1/shared/g-ed/files/*",
                   bytesReply(encodedImage(40, 20, "PNG"), "image/png", 1500), -1);
    // Put straight into the state, before the view is made, so that its first painting already has
    // the forty rows.
    state->setListing(Loadable<SharedListing>::ready(
        NextClient::decode<SharedListing>(QJsonDocument(listing).toJson(QJsonDocument::Compact))));
    showView();
    ASSERT_TRUE(waitUntil([&] { return !view->thumbnails()->loading().isEmpty(); }));
    // Kept as a copy, so that both checks below look at the same moment.
    const QSet<QString> first = view->thumbnails()->loading();
    EXPECT_TRUE(first.contains(QStringLiteral("p-0")));
    EXPECT_FALSE(first.contains(QStringLiteral("p-39")));

    // Scrolled to the end: the first rows' loads end, the last rows' start.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return view->thumbnails()->loading().contains(QStringLiteral("p-39")); }));
    EXPECT_FALSE(view->thumbnails()->loading().contains(QStringLiteral("p-0")));

    // Once loaded the picture is what the row shows.
    ASSERT_TRUE(waitUntil([&] { return view->thumbnails()->loading().isEmpty(); }, 10000));
    // The grant, the id and the thumb flag are enough to find the picture. request() must give it
    // back at once, without another wait.
    NextFile last;
    last.id = QStringLiteral("p-39");
    last.thumb = true;
    EXPECT_TRUE(view->thumbnails()->request(QStringLiteral("g-ed"), last).has_value());
}
