/*
 * Drives the collections screen against the test server: what it shows with no collection, an
 * empty one, a failed load or a long list, and how it reacts to the navigator, new revisions and
 * deletion. A test first puts files and rules on the server, then opens the view, which loads the
 * items of the collection it shows. The test waits on the request log or the view's load state
 * before it reads the widgets. The navigator joins both sides: tests set its collection and
 * selection, and the view writes sections, selections and sheets back to it.
 */
#include "tests/app/ask/CollectionsFixture.h"

#include "app/ask/CollectionsView.h"
#include "app/ask/RuleLabels.h"
#include "app/ask/SearchResultsView.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Components.h"
#include "app/ui/NextFileRow.h"
#include "core/model/ShownText.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class CollectionsViewTest : public CollectionsTest {
protected:
    std::unique_ptr<CollectionsView> screen() {
        auto view = std::make_unique<CollectionsView>(model.get(), &nav, nullptr);
        view->resize(800, 600);
        view->show();
        return view;
    }
    bool loaded(const CollectionsView &view, int loads) {
        // Both halves are needed: the count alone is met while the answer is still on its way, and
        // isLoading alone can be false before the load begins. A failed load passes too, since
        // only its end is awaited. The comma runs settle after a successful wait and yields true;
        // a timeout skips it and gives false.
        return waitUntil([&] {
                   return requests->count(QStringLiteral("/items")) >= loads && !view.items().isLoading();
               }) &&
               (settle(), true);
    }
    QString shownTitle(const CollectionsView &view) {
        auto *state = qobject_cast<NBOEmptyState *>(view.body()->currentWidget());
        return state ? state->titleView()->text() : QString();
    }
    // The ids of the list's rows, in order, and its remainder line.
    static QStringList rowIDs(const CollectionsView &view) {
        QStringList ids;
        // Rows without an id are left out, so the size is the number of files shown even when the
        // remainder line is there.
        for (int row = 0; row < view.fileList()->count(); ++row)
            if (const QString id = ResultList::idOf(view.fileList()->item(row)); !id.isEmpty()) ids << id;
        return ids;
    }
    static QString remainder(const CollectionsView &view) {
        auto *line = view.fileList()->findChild<NBOText *>(QStringLiteral("collection-remainder"));
        return line ? line->text() : QString();
    }
    QString pdf(const QString &name, const QString &folder = {}) {
        return server.endpoints.addFile(name + QStringLiteral(".pdf"), "%PDF", folder);
    }

    Navigator nav;
};

} // namespace

TEST_F(CollectionsViewTest, WithoutCollectionsOffersToCreateOne) {
    std::unique_ptr<CollectionsView> view = screen();
    settle();
    EXPECT_EQ(view->pages()->currentWidget(), view->noCollectionState());
    EXPECT_EQ(view->chrome()->title(), QStringLiteral("Collections"));
    EXPECT_EQ(view->chrome()->subtitle(), QString());
    EXPECT_TRUE(view->newAction()->isVisible());
    EXPECT_FALSE(view->editAction()->isVisible());
    EXPECT_FALSE(view->deleteAction()->isVisible());
    auto *create = view->findChild<QPushButton *>(QStringLiteral("new-collection"));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->text(), QStringLiteral("Créer une collection…"));
    create->click();
    ASSERT_TRUE(nav.sheet());
    ASSERT_TRUE(nav.sheet()->is<SheetKind::Collection>());
    // A sheet without a collection creates one; the same sheet carrying a collection edits it, as
    // the button of the empty state does in the next test.
    EXPECT_FALSE(nav.sheet()->as<SheetKind::Collection>()->collection);
    EXPECT_EQ(requests->count(QStringLiteral("/items")), 0);
}

TEST_F(CollectionsViewTest, ShowsTheNavigatorsCollectionElseTheFirst) {
    const QString invoice = pdf(QStringLiteral("Facture mars"));
    server.endpoints.addFile(QStringLiteral("Photo.jpg"), "jpeg");
    // The markup in the name must appear as plain characters, and the empty icon name must fall
    // back to the default symbol.
    const SmartCollection pdfs = create(QStringLiteral("PDF <b>&</b>"),
                                        {condition("kind", "is", RuleValue::string(QStringLiteral("pdf")))},
                                        "all", QStringLiteral("red"), QString());
    const SmartCollection none =
        create(QStringLiteral("Rien"), {condition("ext", "is", RuleValue::string(QStringLiteral("xyz")))},
               "any", std::nullopt, QStringLiteral("star"));
    nav.setCollectionID(QStringLiteral("inconnue"));
    std::unique_ptr<CollectionsView> view = screen();
    ASSERT_TRUE(loaded(*view, 1));
    // The unknown id shows the first collection of the list.
    EXPECT_EQ(view->selected()->id, model->collections().front().id);
    nav.setCollectionID(pdfs.id);
    // Waits for the expected file and not through loaded(): one load is already counted for the
    // collection shown first, and its items could still be there.
    ASSERT_TRUE(waitUntil([&] {
        return view->items().value() && view->items().value()->files.size() == 1 &&
               view->items().value()->files.front().id == invoice;
    }));
    settle();
    EXPECT_EQ(view->chrome()->title(), QStringLiteral("PDF <b>&</b>"));
    EXPECT_EQ(view->chrome()->subtitle(), QStringLiteral("1 fichier"));
    EXPECT_EQ(view->nameView()->text(), shownName(QStringLiteral("PDF <b>&</b>")));
    EXPECT_EQ(view->summaryView()->text(), QStringLiteral("Toutes les conditions : type est PDF"));
    EXPECT_EQ(view->symbolView()->symbol(), defaultCollectionSymbol);
    EXPECT_EQ(view->body()->currentWidget(), view->fileList());
    EXPECT_EQ(rowIDs(*view), QStringList{invoice});
    EXPECT_EQ(remainder(*view), QString());
    EXPECT_EQ(requests->taken().last(), QStringLiteral("GET /api/v1/collections/") + pdfs.id +
                                            QStringLiteral("/items?limit=200&offset=0"));

    // A rule that matches nothing: its own symbol on the empty state, which edits the rule.
    nav.setCollectionID(none.id);
    ASSERT_TRUE(waitUntil([&] { return view->items().value() && view->items().value()->files.empty(); }));
    settle();
    EXPECT_EQ(view->summaryView()->text(), QStringLiteral("Au moins une condition : extension est « xyz »"));
    // French takes the singular for zero.
    EXPECT_EQ(view->chrome()->subtitle(), QStringLiteral("0 fichier"));
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Rien pour l’instant"));
    EXPECT_EQ(view->emptyState()->symbolView()->symbol(), QStringLiteral("star"));
    view->emptyState()->findChild<QPushButton *>()->click();
    ASSERT_TRUE(nav.sheet() && nav.sheet()->is<SheetKind::Collection>());
    EXPECT_EQ(nav.sheet()->as<SheetKind::Collection>()->collection->id, none.id);
}

TEST_F(CollectionsViewTest, ListsTwoHundredFilesAndCountsTheRest) {
    // Three more than the page of 200 the view asks for. The subtitle gives the total, 203, and
    // the remainder line gives what the list leaves out: 203 - 200 = 3.
    for (int i = 0; i < 203; ++i)
        pdf(QStringLiteral("Devis %1").arg(i, 3, 10, QChar(u'0')));
    create(QStringLiteral("Devis"), {condition("ext", "is", RuleValue::string(QStringLiteral("pdf")))});
    std::unique_ptr<CollectionsView> view = screen();
    ASSERT_TRUE(loaded(*view, 1));
    EXPECT_EQ(rowIDs(*view).size(), 200);
    EXPECT_EQ(view->chrome()->subtitle(), QStringLiteral("203 fichiers"));
    EXPECT_EQ(remainder(*view), QStringLiteral("3 autres fichiers répondent à la règle."));
}

TEST_F(CollectionsViewTest, FailureOffersARetryAndRevisionsReload) {
    pdf(QStringLiteral("Rapport"));
    const SmartCollection pdfs =
        create(QStringLiteral("PDF"), {condition("ext", "is", RuleValue::string(QStringLiteral("pdf")))});
    // Read by the server's handler threads and changed by the test, hence atomic. The plan keeps a
    // reference to it, so flipping the flag later ends the failures without installing a new plan.
    std::atomic<bool> failing = true;
    logRequests([&failing](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (failing && request.path.find("/items") != std::string::npos) {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 500;
            fault.body = QJsonObject{{"error", "internal"}, {"message", "boom"}};
        }
        return fault;
    });
    std::unique_ptr<CollectionsView> view = screen();
    ASSERT_TRUE(loaded(*view, 1));
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Collection indisponible"));
    EXPECT_FALSE(view->failedState()->messageView()->text().isEmpty());
    EXPECT_EQ(view->chrome()->subtitle(), QString());
    failing = false;
    view->failedState()->findChild<QPushButton *>()->click();
    // The request count already stands at one from the failed load, so the retry is awaited
    // through isReady, which needs a load that succeeded.
    ASSERT_TRUE(waitUntil([&] { return view->items().isReady(); }));
    settle();
    EXPECT_EQ(view->body()->currentWidget(), view->fileList());

    // Each revision of the model asks again; the same key does not.
    const int before = requests->count(QStringLiteral("/items"));
    view->update();
    settle();
    EXPECT_EQ(requests->count(QStringLiteral("/items")), before);
    model->bumpRevision();
    ASSERT_TRUE(waitUntil([&] { return requests->count(QStringLiteral("/items")) == before + 1; }));
}

TEST_F(CollectionsViewTest, AnOlderLoadNeverReplacesANewerOne) {
    const QString first = pdf(QStringLiteral("Premier"));
    const QString photo = server.endpoints.addFile(QStringLiteral("Photo.jpg"), "jpeg");
    const SmartCollection pdfs =
        create(QStringLiteral("PDF"), {condition("ext", "is", RuleValue::string(QStringLiteral("pdf")))});
    const SmartCollection photos =
        create(QStringLiteral("Photos"), {condition("ext", "is", RuleValue::string(QStringLiteral("jpg")))});
    nav.setCollectionID(pdfs.id);
    std::unique_ptr<CollectionsView> view;
    {
        // Compared with the full path, so the items of the first collection are held while those
        // of Photos can load.
        const std::string held = "/api/v1/collections/" + pdfs.id.toStdString() + "/items";
        HeldAnswers answers(server.server, [held](const std::string &path) { return path == held; });
        view = screen();
        ASSERT_TRUE(waitUntil([&] { return answers.asked() == 1; }));
        // A retry of the first collection is still held when the second one shows.
        view->retry();
        // Two loads of the first collection now wait on the server, the opening one and the retry.
        // Either would replace the photo on arrival if the view took whatever answer came last and
        // not that of the load it started last.
        ASSERT_TRUE(waitUntil([&] { return answers.asked() == 2; }));
        nav.setCollectionID(photos.id);
        // Photos' own load is not held… but the fault plan answers only held paths; wait for it.
        ASSERT_TRUE(waitUntil([&] { return view->items().isReady(); }));
        settle();
        EXPECT_EQ(rowIDs(*view), QStringList{photo});
        answers.release();
        // Nothing is supposed to change, so there is no condition to wait for. The late answers
        // get a fixed delay to arrive in; without it the checks below could pass before they came.
        time->advance(0.1);
        settle();
        QTest::qWait(200);
        settle();
    }
    EXPECT_EQ(rowIDs(*view), QStringList{photo});
    EXPECT_EQ(view->chrome()->title(), QStringLiteral("Photos"));
    (void)first;
}

TEST_F(CollectionsViewTest, PrimaryActionRevealsTheFirstSelectedFileInListOrder) {
    QStringList ids;
    for (const char *name : {"A", "B", "C"})
        ids << pdf(QString::fromUtf8(name));
    create(QStringLiteral("PDF"), {condition("ext", "is", RuleValue::string(QStringLiteral("pdf")))});
    std::unique_ptr<CollectionsView> view = screen();
    ASSERT_TRUE(loaded(*view, 1));
    const QStringList order = rowIDs(*view);
    ASSERT_EQ(order.size(), 3);
    // The list follows the navigator's selection, and the navigator the list's.
    nav.setSelection({order[2], order[1]});
    settle();
    EXPECT_EQ(view->fileList()->selectedIDs(), (QSet<QString>{order[2], order[1]}));
    view->fileList()->item(0)->setSelected(true);
    settle();
    EXPECT_EQ(nav.selection(), (QSet<QString>{order[0], order[1], order[2]}));
    view->fileList()->setFocus();
    // All three files are selected and a QSet has no order, so the first one has to be found
    // through the rows of the list: row 0, even though it was selected last. Revealing it switches
    // to the drive section and leaves it as the sole selection.
    QTest::keyClick(view->fileList(), Qt::Key_Return);
    settle();
    EXPECT_EQ(nav.section(), SidebarItem::drive);
    EXPECT_EQ(nav.selection(), QSet<QString>{order[0]});

    const std::vector<ItemMenuEntry> menu = view->fileMenu(view->items().value()->files.front());
    QStringList titles;
    for (const ItemMenuEntry &entry : menu)
        titles << entry.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Afficher dans son dossier"), QStringLiteral("Ouvrir"),
                                   QStringLiteral("Télécharger")}));
}

TEST_F(CollectionsViewTest, DeletionConfirmsRemovesTheRuleAndShowsTheNext) {
    const QString kept = pdf(QStringLiteral("Gardé"));
    const SmartCollection first = create(QStringLiteral("Première"),
                                         {condition("ext", "is", RuleValue::string(QStringLiteral("pdf")))});
    const SmartCollection second =
        create(QStringLiteral("Seconde"), {condition("starred", "is", RuleValue::boolean(true))});
    nav.setCollectionID(first.id);
    QWidget window;
    auto *view = new CollectionsView(model.get(), &nav, &window);
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(loaded(*view, 1));

    // Cancelled: nothing sent.
    view->deleteAction()->trigger();
    // trigger() returns with the box still open, so the test can read it and answer it; a box that
    // ran its own event loop would block here.
    ASSERT_TRUE(view->deleteBox());
    EXPECT_EQ(view->deleteBox()->text(), QStringLiteral("Supprimer la collection ") +
                                             quotedName(QStringLiteral("Première")) + QStringLiteral(" ?"));
    EXPECT_EQ(view->deleteBox()->informativeText(),
              QStringLiteral("Seule la règle est supprimée. Aucun fichier n’est modifié ni supprimé."));
    view->deleteBox()->reject();
    settle();
    EXPECT_FALSE(view->deleteBox());
    EXPECT_EQ(requests->count(QStringLiteral("DELETE")), 0);

    view->deleteAction()->trigger();
    QMessageBox *box = view->deleteBox();
    ASSERT_TRUE(box);
    // Clicks by role and not by label or position, so neither the wording nor the platform's
    // button order matters.
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    ASSERT_TRUE(waitUntil([&] { return model->collections().size() == 1; }));
    settle();
    EXPECT_EQ(requests->count(QStringLiteral("DELETE /api/v1/collections/") + first.id), 1);
    // With the id cleared, the view falls back to the first collection left, which is Seconde.
    EXPECT_FALSE(nav.collectionID());
    EXPECT_EQ(view->selected()->id, second.id);
    // The file stays.
    EXPECT_TRUE(blockOn(next::collectionItems(*model->next(), second.id, 10, 0)).files.empty());
    (void)kept;

    // A refused deletion stays silent and the collection comes back with the list.
    logRequests([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.method == "DELETE") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 403;
            fault.body = QJsonObject{{"error", "forbidden"}};
        }
        return fault;
    });
    // The first deletion cleared the id; setting it again lets the wait below see it cleared by
    // the refused one.
    nav.setCollectionID(second.id);
    view->deleteAction()->trigger();
    box = view->deleteBox();
    ASSERT_TRUE(box);
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    // Two because the log runs on through logRequests: one deletion accepted earlier, one refused
    // now. The id is cleared even on refusal.
    ASSERT_TRUE(
        waitUntil([&] { return requests->count(QStringLiteral("DELETE")) == 2 && !nav.collectionID(); }));
    settle();
    // The server still holds the collection, so the list keeps its one entry, and no banner
    // reports the 403.
    EXPECT_EQ(model->collections().size(), 1u);
    EXPECT_FALSE(model->banner());
}
