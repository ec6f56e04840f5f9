// "Partagés avec moi": the state as a person moves through it against a
// scripted server (opening a grant, the listing's load and its failures,
// crumbs, the way back to the list), the texts by role, and the screen of
// each role.

#include "app/browser/DropOverlay.h"
#include "app/model/Navigator.h"
#include "app/sharing/SharedTexts.h"
#include "app/sharing/SharedWithMeState.h"
#include "app/sharing/SharedWithMeView.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/KeyedTask.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/sharing/SharedSamples.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QLayout>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Drives the state alone, without a widget. SharedWithMeViewTest builds on it for the screens.
class SharedWithMeTest : public SharingTest {
protected:
    SharedWithMeTest() {
        ServerMeta meta;
        meta.features = {QStringLiteral("collab")};
        model.setMeta(meta);
        state = SharedWithMeState::create(&model);
    }
    // The state holds the model of the base class, so it must go first.
    ~SharedWithMeTest() override { state.reset(); }

    // The listing runs among the state's own loads, beside the model's background tasks; both must
    // be done before requests or results are compared.
    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0 && !state->loads()->isRunning(); });
    }
    QList<QByteArray> requestsLike(const QByteArray &start) const {
        QList<QByteArray> out;
        for (const QByteArray &line : lines())
            if (line.startsWith(start)) out.append(line);
        return out;
    }

    std::shared_ptr<SharedWithMeState> state;
};

} // namespace

TEST_F(SharedWithMeTest, OpeningAGrantResetsTheScreenAndLoadsItsFolder) {
    server.enqueue(
        "GET", "/api/v1/shared/g-ed/children",
        ScriptedReply::json(200, listingBody("g-ed", "editor", "f-root", "Projets", {{"f-root", "Projets"}},
                                             {{"f-a", "Plans"}}, {{"x-1", "Devis.pdf"}})));
    // What a visit before left behind.
    state->setFolderID(QStringLiteral("old"));
    state->setSelection({QStringLiteral("x-9")});
    state->setNote(QStringLiteral("« a » : refusé"));
    state->setListing(Loadable<SharedListing>::failed(QStringLiteral("x")));
    state->setNewName(QStringLiteral("gardé"));

    const SharedGrant editor = grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille");
    state->open(editor);
    // These checks run before any event is handled: open() resets the screen at once, and the
    // answer fills the listing later.
    EXPECT_EQ(state->grant(), editor);
    EXPECT_EQ(state->folderID(), std::nullopt);
    EXPECT_TRUE(state->selection().isEmpty());
    EXPECT_EQ(state->note(), std::nullopt);
    EXPECT_TRUE(state->listing().isLoading());
    // The name typed for a new folder is not part of the reset.
    EXPECT_EQ(state->newName(), QStringLiteral("gardé"));
    ASSERT_TRUE(idle());
    // The grant's own folder is asked without a folderId, as folderID() is none.
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared/g-ed/children"});
    ASSERT_TRUE(state->listing().isReady());
    EXPECT_EQ(state->listing().value()->folders.at(0).name, QStringLiteral("Plans"));
    EXPECT_EQ(state->listing().value()->files.at(0).name, QStringLiteral("Devis.pdf"));
}

// An uploader may send files but not see them, so neither opening nor an explicit reload may ask
// for the content.
TEST_F(SharedWithMeTest, AnUploaderGrantIsNeverListed) {
    state->open(grantSample("g-up", GrantRole::uploader, "f-box", "Boîte", "Camille"));
    state->reload();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    // With nothing asked, the listing stays as open() left it: loading, not failed.
    EXPECT_TRUE(state->listing().isLoading());
}

TEST_F(SharedWithMeTest, ListingFailuresAndTheStaleListingDuringAReload) {
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(200, listingBody("g-ed", "editor", "f-root", "Projets",
                                                        {{"f-root", "Projets"}}, {{"f-a", "Plans"}}, {})));
    state->open(grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille"));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state->listing().isReady());
    // Marks the selection, to see which kind of answer empties it.
    state->setSelection({QStringLiteral("f-a")});

    // The subfolder answers late and then with 404: the old listing stays
    // on screen until then.
    ScriptedReply gone = ScriptedReply::json(404, R"({"error":"not_found","message":"gone"})");
    // The delay leaves time to look at the state between the request and its answer.
    gone.delayMs = 300;
    server.enqueue("GET", "/api/v1/shared/g-ed/children", gone);
    state->openCrumb(NextCrumb{QStringLiteral("f-a"), QStringLiteral("Plans")});
    // The folder changes at once, before the server has confirmed that it exists.
    EXPECT_EQ(state->folderID(), std::optional<QString>(QStringLiteral("f-a")));
    // Waits for the request to arrive, not for the answer: at this moment the old listing must
    // still be ready.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_TRUE(state->listing().isReady());
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests().at(1).target, "/api/v1/shared/g-ed/children?folderId=f-a");
    // A 404 has a text of its own, whatever message the server sent with it.
    EXPECT_EQ(state->listing().failure(),
              std::optional<QString>(
                  QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé.")));
    // A failure keeps the selection; only a listing that arrives empties it.
    EXPECT_EQ(state->selection(), QSet<QString>{QStringLiteral("f-a")});

    // Any other refusal reads as its own text.
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"no"})"));
    state->reload();
    ASSERT_TRUE(idle());
    // Stops the test unless there is a failure, because the lines below read its text.
    ASSERT_TRUE(state->listing().isFailed());
    // The text for a 403 is not fixed here; it must differ from that of a lost share and not be
    // empty.
    EXPECT_NE(*state->listing().failure(),
              QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé."));
    EXPECT_FALSE(state->listing().failure()->isEmpty());
}

TEST_F(SharedWithMeTest, CrumbsAndTheWayBack) {
    // The same body answers for every folder, even the grant's own. This test reads the requested
    // targets, not the listed content.
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(200, listingBody("g-ed", "editor", "f-a", "Plans",
                                                        {{"f-root", "Projets"}, {"f-a", "Plans"}}, {}, {})),
                   -1);
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, "[]"), -1);
    const SharedGrant editor = grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille");
    state->open(editor);
    state->openCrumb(NextCrumb{QStringLiteral("f-a"), QStringLiteral("Plans")});
    ASSERT_TRUE(idle());
    // The grant's own folder is none, whatever its id.
    state->openCrumb(NextCrumb{QStringLiteral("f-root"), QStringLiteral("Autre nom")});
    EXPECT_EQ(state->folderID(), std::nullopt);
    ASSERT_TRUE(idle());
    // No folderId again, as for the first load of the grant.
    EXPECT_EQ(server.requests().last().target, "/api/v1/shared/g-ed/children");

    state->setNote(QStringLiteral("reste"));
    // Leaves the record empty, so that a listing asked on the way back would be noticed.
    server.clearRequests();
    state->backToList();
    // The grant is gone at once; the list of grants is then read anew.
    EXPECT_EQ(state->grant(), std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared-with-me"});
    // Going back clears less than opening does: the note stays, and so does the last listing.
    EXPECT_EQ(state->note(), std::optional<QString>(QStringLiteral("reste")));
    EXPECT_TRUE(state->listing().isReady());
}

TEST_F(SharedWithMeTest, WithoutASecondFamilyClientNothingIsAsked) {
    model.setNext(nullptr);
    state->open(grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    // Without a client the load ends quietly, with no failure to show.
    EXPECT_TRUE(state->listing().isLoading());
}

TEST_F(SharedWithMeTest, TheDropHighlightFollowsTheRole) {
    struct Case {
        // None stands for the list of grants, where there is no folder to drop into.
        std::optional<GrantRole> role;
        bool lit;
    };
    const Case cases[] = {{std::nullopt, false},
                          {GrantRole::viewer, false},
                          {GrantRole::editor, true},
                          {GrantRole::uploader, true}};
    for (const Case &c : cases) {
        // Starts each case unlit. The highlight of the editor's case would otherwise carry over to
        // the uploader's.
        state->setDropTargeted(false);
        if (c.role)
            state->setGrant(grantSample("g", *c.role, "f", "F", "O"));
        else
            state->setGrant(std::nullopt);
        // Asking for the highlight is not enough: it reads back as false without a grant and for a
        // viewer.
        state->setDropTargeted(true);
        EXPECT_EQ(state->dropTargeted(), c.lit);
    }
}

// One table for all texts that depend on the role, then the captions that depend on the grant's
// own fields.
TEST(SharedTexts, ToolbarTitlesAndCaptionsByRole) {
    struct Case {
        // `tools` is compared in order, from the first button to the last; an empty `dropCaption`
        // means that the role cannot drop.
        GrantRole role;
        std::vector<QString> tools;
        QString subtitle;
        QString emptyFolder;
        QString dropCaption;
    };
    const QString invite = QStringLiteral("Glissez des fichiers ici pour les ajouter à ce dossier partagé.");
    const QString nothing = QStringLiteral("Ce dossier partagé ne contient rien pour l’instant.");
    const Case cases[] = {
        {GrantRole::viewer,
         {QStringLiteral("Actualiser")},
         QStringLiteral("Partagé par Camille · Lecture"),
         nothing,
         QString()},
        {GrantRole::editor,
         {QStringLiteral("Téléverser"), QStringLiteral("Nouveau dossier"), QStringLiteral("Actualiser")},
         QStringLiteral("Partagé par Camille · Modification"),
         invite,
         QStringLiteral("Déposer dans « Équipe »")},
        {GrantRole::uploader,
         {QStringLiteral("Téléverser")},
         QStringLiteral("Partagé par Camille · Dépôt seulement"),
         nothing,
         QStringLiteral("Déposer dans « Équipe »")},
    };
    for (const Case &c : cases) {
        SharedGrant grant = grantSample("g", c.role, "f-root", "Projets", "Camille");
        // The workspace name takes the place of the folder's name in the title and the caption:
        // "Équipe" is expected, not "Projets".
        grant.folder.workspaceName = QStringLiteral("Équipe");
        std::vector<QString> tools;
        for (const SharedToolButton &tool : sharedTools(c.role))
            tools.push_back(tool.label);
        EXPECT_EQ(tools, c.tools);
        EXPECT_EQ(sharedTitle(grant), QStringLiteral("Équipe"));
        EXPECT_EQ(sharedSubtitle(grant), c.subtitle);
        EXPECT_EQ(emptyFolderMessage(c.role), c.emptyFolder);
        // With the listing still loading, the caption falls back on the grant's title.
        EXPECT_EQ(sharedDropCaption(grant, Loadable<SharedListing>::loading()), c.dropCaption);
    }
    EXPECT_EQ(sharedTitle(std::nullopt), QStringLiteral("Partagés avec moi"));
    EXPECT_EQ(sharedSubtitle(std::nullopt), QString());

    // A fresh grant, without workspace name or date.
    SharedGrant grant = grantSample("g", GrantRole::editor, "f-root", "Projets", "Camille");
    // Without a creation date the caption ends after the owner, with no "le" left hanging.
    EXPECT_EQ(grantRowCaption(grant), QStringLiteral("Partagé par Camille"));
    grant.createdAt = Date{1700000000};
    EXPECT_EQ(grantRowCaption(grant),
              QStringLiteral("Partagé par Camille le ") + formatAbbreviatedDate(Date{1700000000}));
    // The message does not look at the role: this grant is an editor's and still gets it.
    EXPECT_EQ(dropBoxMessage(grant),
              QStringLiteral(
                  "Camille vous permet d’envoyer des fichiers dans « Projets », sans en voir le contenu. "
                  "Glissez des fichiers ici ou choisissez-les ; ils comptent dans l’espace de Camille."));
}

TEST(SharedTexts, CrumbsNameTheGrantsOwnFolderAndEmphasiseTheOneShown) {
    SharedGrant grant = grantSample("g", GrantRole::editor, "f-root", "Projets", "Camille");
    grant.folder.workspaceName = QStringLiteral("Équipe");
    // Until the listing is ready: the grant's folder alone, nothing emphasised.
    const std::vector<SharedCrumb> waiting = sharedCrumbs(grant, Loadable<SharedListing>::loading());
    // Stops the test before the first crumb is read from an empty list.
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].title, QStringLiteral("Équipe"));
    // The shown title is replaced by the workspace's, while the id stays that of the folder, so a
    // click still leads to the right place.
    EXPECT_EQ(waiting[0].crumb.id, QStringLiteral("f-root"));
    EXPECT_FALSE(waiting[0].current);
    // A failed listing gives the same crumb as one still loading, so the way up does not vanish
    // with an error.
    EXPECT_EQ(sharedCrumbs(grant, Loadable<SharedListing>::failed(QStringLiteral("x"))), waiting);

    SharedListing listing;
    listing.folder.id = QStringLiteral("f-b");
    listing.folder.name = QStringLiteral("Devis");
    // From the grant's folder down to the listed one, as the server orders them.
    listing.breadcrumbs = {NextCrumb{QStringLiteral("f-root"), QStringLiteral("Projets")},
                           NextCrumb{QStringLiteral("f-a"), QStringLiteral("Plans")},
                           NextCrumb{QStringLiteral("f-b"), QStringLiteral("Devis")}};
    const Loadable<SharedListing> ready = Loadable<SharedListing>::ready(listing);
    // Title and emphasis side by side, so one comparison covers names, order and the current
    // crumb.
    std::vector<std::pair<QString, bool>> shown;
    for (const SharedCrumb &crumb : sharedCrumbs(grant, ready))
        shown.emplace_back(crumb.title, crumb.current);
    // "f-root" is the grant's folder and becomes "Équipe" although the server calls it "Projets".
    // The other crumbs keep their names, and "f-b", the listed folder, is emphasised.
    EXPECT_EQ(shown, (std::vector<std::pair<QString, bool>>{{QStringLiteral("Équipe"), false},
                                                            {QStringLiteral("Plans"), false},
                                                            {QStringLiteral("Devis"), true}}));
    // Once the listing is ready, the caption names the folder on screen instead of the grant.
    EXPECT_EQ(sharedDropCaption(grant, ready), QStringLiteral("Déposer dans « Devis »"));
}

namespace {

// Reuses the server and model of the state tests, but with the view's own state. Checks must go
// through view->state(), not the inherited `state`.
class SharedWithMeViewTest : public SharedWithMeTest {
protected:
    // The view points at the navigator and the model, so it is closed while both still exist.
    ~SharedWithMeViewTest() override { view.reset(); }
    // Not part of the constructor, so that a test can queue its replies first: showing the view
    // already reads the grants.
    void show() {
        view = std::make_unique<SharedWithMeView>(&model, &nav);
        view->resize(800, 560);
        view->show();
    }
    // Gives an empty list both without a toolbar and for a toolbar without actions.
    QStringList toolNames() const {
        QStringList names;
        WindowChrome *chrome = WindowChrome::of(view.get());
        if (!chrome || !chrome->toolBar()) return names;
        for (QAction *action : chrome->toolBar()->actions())
            names.append(action->objectName());
        return names;
    }
    // Hides the inherited idle(), which would wait on a state that the view does not use.
    bool idle() {
        return waitUntil(
            [&] { return model.backgroundTaskCount() == 0 && !view->state()->loads()->isRunning(); });
    }
    // Rows share one object name and are told apart by their grantId property. Hidden rows are
    // passed over, and nullptr means not there yet, so callers can wait on the result.
    QAbstractButton *grantRow(const QString &grantId) const {
        for (auto *row : view->findChildren<QAbstractButton *>(QStringLiteral("shared-grant-row")))
            if (row->property("grantId").toString() == grantId && row->isVisibleTo(view.get())) return row;
        return nullptr;
    }

    // Declared before the view, and so destroyed after it.
    Navigator nav;
    std::unique_ptr<SharedWithMeView> view;
};

} // namespace

TEST_F(SharedWithMeViewTest, TheGrantListThenEachRolesScreen) {
    // One grant for each role, visited in turn below: uploader, editor, viewer.
    QJsonArray grants{grantJson("g-view", "viewer", "f-v", "Vacances", "Louis"),
                      grantJson("g-ed", "editor", "f-root", "Projets", "Camille"),
                      grantJson("g-up", "uploader", "f-box", "Reçus", "Louis")};
    // Repeats without end, since the list is read again at each return to it.
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, QJsonDocument(grants).toJson()),
                   -1);
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(200, listingBody("g-ed", "editor", "f-root", "Projets",
                                                        {{"f-root", "Projets"}}, {}, {})),
                   -1);
    server.enqueue("GET", "/api/v1/shared/g-view/children",
                   ScriptedReply::json(404, R"({"error":"not_found","message":"gone"})"), -1);
    show();
    // Shown: the grants are read; the list has no toolbar.
    ASSERT_TRUE(waitUntil([&] { return grantRow(QStringLiteral("g-up")) != nullptr; }));
    EXPECT_EQ(WindowChrome::of(view.get())->title(), QStringLiteral("Partagés avec moi"));
    EXPECT_TRUE(toolNames().isEmpty());

    // A drop box: no listing asked, its box, a single crumb, only "Téléverser".
    server.clearRequests();
    QTest::mouseClick(grantRow(QStringLiteral("g-up")), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(WindowChrome::of(view.get())->subtitle(),
              QStringLiteral("Partagé par Louis · Dépôt seulement"));
    EXPECT_EQ(toolNames(), QStringList{QStringLiteral("shared-upload")});
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("shared-drop-box"))->isVisibleTo(view.get()));
    // Without a listing there is just the crumb of the grant's own folder.
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("shared-crumb")).size(), 1);

    // An editor's empty folder invites to drop; "Nouveau dossier" asks for the alert.
    view->findChild<QAbstractButton *>(QStringLiteral("shared-crumb-home"))->click();
    // The list is read afresh on the way back, so its rows have to be awaited again before a
    // click.
    ASSERT_TRUE(waitUntil([&] { return grantRow(QStringLiteral("g-ed")) != nullptr; }));
    QTest::mouseClick(grantRow(QStringLiteral("g-ed")), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(toolNames(), (QStringList{QStringLiteral("shared-upload"), QStringLiteral("shared-new-folder"),
                                        QStringLiteral("shared-refresh")}));
    auto *empty = view->findChild<NBOEmptyState *>(QStringLiteral("shared-empty-folder"));
    ASSERT_TRUE(empty->isVisibleTo(view.get()));
    EXPECT_EQ(empty->messageView()->text(),
              QStringLiteral("Glissez des fichiers ici pour les ajouter à ce dossier partagé."));
    // Taken by position: index 1 is "shared-new-folder" in the order checked above, so a change of
    // that order changes this line too.
    WindowChrome::of(view.get())->toolBar()->actions().at(1)->trigger();
    // The button raises a flag and fills in a default name; no folder is made at this point.
    EXPECT_TRUE(view->state()->newFolder());
    EXPECT_EQ(view->state()->newName(), QStringLiteral("Nouveau dossier"));

    // A viewer whose share went: the failure with the way back, only "Actualiser".
    view->state()->backToList();
    ASSERT_TRUE(waitUntil([&] { return grantRow(QStringLiteral("g-view")) != nullptr; }));
    QTest::mouseClick(grantRow(QStringLiteral("g-view")), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(toolNames(), QStringList{QStringLiteral("shared-refresh")});
    // The viewer's listing was answered with 404, so the failure takes the place of the folder.
    auto *failure = view->findChild<NBOEmptyState *>(QStringLiteral("shared-failure"));
    ASSERT_TRUE(failure->isVisibleTo(view.get()));
    EXPECT_EQ(failure->messageView()->text(),
              QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé."));
    server.clearRequests();
    view->findChild<QPushButton *>(QStringLiteral("shared-back-to-list"))->click();
    ASSERT_TRUE(idle());
    // The way back reads the grants once and does not retry the lost folder.
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared-with-me"});
    EXPECT_EQ(WindowChrome::of(view.get())->title(), QStringLiteral("Partagés avec moi"));
}

// Sends drag events straight to the content area, so no real pointer is needed.
TEST_F(SharedWithMeViewTest, ADragLightsTheAreaOnlyForARoleThatUploads) {
    show();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closed before the drag, so that the address in the data names a finished file.
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QWidget *area = view->contentArea();
    // sendEvent() returns after the area has handled the event, so the answer can be read on the
    // next line. The data is shared by all events and outlives them.
    const auto enter = [&] {
        QDragEnterEvent event(area->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    };
    const auto leave = [&] {
        QDragLeaveEvent event;
        QApplication::sendEvent(area, &event);
    };

    // No listing is loaded in this test: the role comes from the grant alone.
    view->state()->setGrant(grantSample("g", GrantRole::viewer, "f", "Vacances", "Louis"));
    EXPECT_FALSE(enter());
    EXPECT_FALSE(view->state()->dropTargeted());
    EXPECT_FALSE(view->dropOverlay()->active());
    // A viewer's caption is empty, so the overlay has no text to show either.
    EXPECT_EQ(view->dropOverlay()->label(), QString());

    view->state()->setGrant(grantSample("g", GrantRole::editor, "f", "Projets", "Camille"));
    EXPECT_TRUE(enter());
    EXPECT_TRUE(view->dropOverlay()->active());
    // With no listing and no workspace name, the label falls back on the grant's folder.
    EXPECT_EQ(view->dropOverlay()->label(), QStringLiteral("Déposer dans « Projets »"));
    leave();
    EXPECT_FALSE(view->dropOverlay()->active());
}

TEST_F(SharedWithMeViewTest, UploadRowsGoByNameAndFollowTheirProgress) {
    show();
    view->state()->setGrant(grantSample("g", GrantRole::uploader, "f", "Boîte", "Louis"));
    // Looked up once: the container stays and is hidden or shown, while its rows come and go.
    auto *uploads = view->findChild<QWidget *>(QStringLiteral("shared-uploads"));
    EXPECT_FALSE(uploads->isVisibleTo(view.get()));
    view->state()->setUpload(QStringLiteral("b.txt"), 0.5);
    // The names differ only by case and still make two rows; the key is the exact name.
    view->state()->setUpload(QStringLiteral("B.txt"), 0.25);
    // A file at 0 has its row already, before the first byte is sent.
    view->state()->setUpload(QStringLiteral("a.txt"), 0);
    EXPECT_TRUE(uploads->isVisibleTo(view.get()));
    // In the layout's order, by plain comparison (capitals first), each with its bar.
    const auto rows = [&] {
        std::vector<std::pair<QString, double>> out;
        QLayout *layout = uploads->layout();
        for (int at = 0; at < layout->count(); ++at) {
            QWidget *row = layout->itemAt(at)->widget();
            const QProgressBar *bar = row->findChild<QProgressBar *>();
            // The cast avoids an integer division, which would give 0 for an unfinished bar. The
            // exact 0.25 expected needs a maximum that is a multiple of 4.
            out.emplace_back(row->property("fileName").toString(), double(bar->value()) / bar->maximum());
        }
        return out;
    };
    // Added as b, B, a but shown as B, a, b: in plain comparison 'B' (66) comes before 'a' (97)
    // and 'b' (98).
    EXPECT_EQ(rows(), (std::vector<std::pair<QString, double>>{{QStringLiteral("B.txt"), 0.25},
                                                               {QStringLiteral("a.txt"), 0},
                                                               {QStringLiteral("b.txt"), 0.5}}));
    view->state()->setUpload(QStringLiteral("a.txt"), 1.0);
    // Progress changes the bar of the existing row, not its place: a.txt is still second.
    EXPECT_EQ(rows().at(1), (std::pair<QString, double>{QStringLiteral("a.txt"), 1.0}));
    view->state()->removeUpload(QStringLiteral("a.txt"));
    view->state()->removeUpload(QStringLiteral("b.txt"));
    view->state()->removeUpload(QStringLiteral("B.txt"));
    // With the last row gone, the area hides itself again.
    EXPECT_FALSE(uploads->isVisibleTo(view.get()));
}
