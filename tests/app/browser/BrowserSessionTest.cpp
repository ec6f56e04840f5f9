/*
 * Drives the browser view over a live session with a loopback server: renaming in place,
 * previewing local copies, and stopping the model while a preview is still being fetched. Each
 * test starts the session first, pulls its items into the model, then builds a view and turns the
 * event loop until the interface has caught up. Outcomes are read from the navigator's state, from
 * widgets looked up in the view and from the recorded operations. The preview coordinator is a
 * shared object, so what one test leaves in it can be seen by the next.
 */
#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserTable.h"
#include "app/browser/BrowserView.h"
#include "app/browser/GridCell.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/RenameField.h"
#include "core/model/ShownText.h"
#include "tests/app/actions/ActionsFixture.h"

#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

// A browser over a running session of the loopback server.
class BrowserSessionTest : public ActionsTest {
protected:
    // The view receives raw pointers to the fixture's model and navigator, so it must be destroyed
    // before them. Owning it in a local of the test body ensures that.
    std::unique_ptr<BrowserView> makeView(QSize size = {1000, 600}) {
        auto view = std::make_unique<BrowserView>(model.get(), model->nav());
        view->resize(size);
        view->show();
        settle();
        return view;
    }
    // Handling one event can post others, hence several rounds. This does not wait for the server:
    // whatever depends on an answer needs waitUntil.
    static void settle() {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Counts add up over a whole test: after one rename in the table, a second one in the grid
    // makes two.
    std::vector<JournalOp> renames() {
        std::vector<JournalOp> out;
        for (const JournalOp &op : operations())
            if (op.kind == OpKind::rename) out.push_back(op);
        return out;
    }
    // Looked up by object name at each call because the field exists only during a rename. Null
    // means that no name is being edited.
    RenameField *field(BrowserView &view) { return view.findChild<RenameField *>(QStringLiteral("inline-rename")); }
};

} // namespace

TEST_F(BrowserSessionTest, AnInlineRenameCommitsOnceInTheTableAndTheGrid) {
    startSession();
    const DriveItem doc = pulled(server.core.addFile(QStringLiteral("rapport.txt"), "r"));
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 1u);

    // Through the item menu's rename: the item alone selected, its name a field.
    view->itemMenu({doc}, true).rename(doc);
    settle();
    EXPECT_EQ(model->nav()->selection(), QSet<QString>{doc.id});
    ASSERT_TRUE(field(*view));
    // The parent viewport tells which of the two layouts opened the field.
    EXPECT_EQ(field(*view)->parentWidget(), view->table()->viewport());
    // The extension is left out of the selection, so typing over it would keep ".txt".
    EXPECT_EQ(field(*view)->selectedText(), "rapport");
    field(*view)->setText(QStringLiteral("bilan.txt"));
    QTest::keyClick(field(*view), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->nav()->renamingID());
    EXPECT_FALSE(field(*view));
    // Return also removes the field. A second commit on the way out would show here as a second
    // operation.
    ASSERT_EQ(renames().size(), 1u);
    EXPECT_EQ(model->item(doc.id)->name, "bilan.txt");

    // In the grid: Escape cancels, a click elsewhere commits what was typed, once.
    model->settings()->setGridView(true);
    settle();
    view->startRename(*model->item(doc.id));
    settle();
    ASSERT_TRUE(field(*view));
    EXPECT_EQ(field(*view)->parentWidget(), view->grid()->viewport());
    // The document is the only item, so its tile is number 0.
    const QRect place = view->grid()->cell()->renameFieldRect(view->grid()->tileRect(0));
    EXPECT_EQ(field(*view)->geometry().topLeft(), place.topLeft());
    EXPECT_EQ(field(*view)->width(), place.width());
    QTest::keyClick(field(*view), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->nav()->renamingID());
    EXPECT_EQ(renames().size(), 1u);

    view->startRename(*model->item(doc.id));
    settle();
    ASSERT_TRUE(field(*view));
    field(*view)->setText(QStringLiteral("synthèse.txt"));
    // A sync pass re-reads the rows meanwhile: the field stays.
    model->bumpRevision();
    settle();
    ASSERT_TRUE(field(*view));
    // A point near the viewport's corner, away from the field under the thumbnail.
    QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_FALSE(model->nav()->renamingID());
    EXPECT_EQ(renames().size(), 2u);
    EXPECT_EQ(model->item(doc.id)->name, "synthèse.txt");
}

TEST_F(BrowserSessionTest, PreviewShowsALocalCopyAndFollowsASingleSelectedFile) {
    startSession();
    const DriveItem one = pulled(server.core.addFile(QStringLiteral("un.txt"), "premier"));
    const DriveItem two = pulled(server.core.addFile(QStringLiteral("deux.txt"), "second"));
    const QString folder = serverFolder(QStringLiteral("Dossier"));
    pulled(folder);
    auto view = makeView();
    QuickLookCoordinator *quickLook = QuickLookCoordinator::shared();

    view->preview(model->item(folder));
    view->preview(std::nullopt);
    settle();
    // The shared coordinator may still hold an id from another test, so the check is only that the
    // folder's id did not get there.
    EXPECT_NE(quickLook->itemID(), std::optional<QString>(folder));

    view->preview(one);
    ASSERT_TRUE(waitUntil([&] { return quickLook->itemID() == std::optional<QString>(one.id); }));
    ASSERT_TRUE(quickLook->url());
    EXPECT_EQ(readFile(quickLook->url()->toLocalFile()), "premier");
    ASSERT_TRUE(quickLook->panel());
    EXPECT_TRUE(quickLook->panel()->isVisible());

    // The panel follows a single selected file, not a folder nor two items.
    model->nav()->setSelection({two.id});
    ASSERT_TRUE(waitUntil([&] { return quickLook->itemID() == std::optional<QString>(two.id); }));
    // Neither of these selections replaces the preview, which stays on the last single file, two.
    model->nav()->setSelection({folder});
    model->nav()->setSelection({one.id, two.id});
    settle();
    EXPECT_EQ(quickLook->itemID(), std::optional<QString>(two.id));

    // Closed, it follows nothing.
    quickLook->close();
    model->nav()->setSelection({one.id});
    settle();
    // Closing keeps the last id, so finding two here shows that selecting one was not followed.
    EXPECT_EQ(quickLook->itemID(), std::optional<QString>(two.id));

    // A file the server does not have: the banner names it.
    DriveItem ghost = one;
    ghost.id = QStringLiteral("absent");
    ghost.name = QStringLiteral("fantôme.txt");
    ghost.versionID = QStringLiteral("v-absent");
    view->preview(ghost);
    ASSERT_TRUE(waitUntil([&] { return model->banner().has_value(); }));
    EXPECT_TRUE(model->banner()->isError);
    // Only the start is compared; the reason after the colon is left free.
    EXPECT_TRUE(readText(model->banner()->text).startsWith("Aperçu de « fantôme.txt » : ")) << model->banner()->text.toStdString();
}

// A preview still fetching its local copy is among the model's work: the
// model's stop waits for it instead of leaving it to resume once the model
// has gone.
TEST_F(BrowserSessionTest, TheModelsStopWaitsForAPreviewStillFetchingItsCopy) {
    startSession();
    const DriveItem doc = pulled(server.core.addFile(QStringLiteral("lent.txt"), "lent"));
    HeldAnswers contents(server.server, [](const std::string &path) { return path.ends_with("/content"); });
    auto view = makeView();
    view->preview(doc);
    // The request must have reached the server before the stop, or there would be no fetch to wait
    // for.
    ASSERT_TRUE(waitUntil([&contents] { return contents.asked() > 0; }));

    bool stopped = false;
    flagWhenDone(model->stop(), &stopped);
    // Running out of time is the expected result here, so a passing run spends the whole timeout.
    // The outcome is kept before the release, while the answer is still held.
    const bool stoppedWhileFetching = waitUntil([&stopped] { return stopped; }, 1000);
    contents.release();
    EXPECT_FALSE(stoppedWhileFetching);
    ASSERT_TRUE(waitUntil([&stopped] { return stopped; }));
    EXPECT_EQ(model->backgroundTaskCount(), 0);
    // The held fetch ran to its end and was shown, not dropped by the stop.
    EXPECT_EQ(QuickLookCoordinator::shared()->itemID(), std::optional<QString>(doc.id));
    // Leaves no open panel to follow the selections of another test.
    QuickLookCoordinator::shared()->close();
}
