// Drops on the browser's list area, its folder tiles and rows, driven by
// synthetic drag events (which have no source: they come from elsewhere):
// what highlights, what the overlay's pill says, what is refused; and the
// status bar and the grid's tiles as the browser shows them.

#include "BrowserFixture.h"

#include "app/browser/BrowserDropTarget.h"
#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserStatusBar.h"
#include "app/browser/BrowserTable.h"
#include "app/browser/DropOverlay.h"
#include "app/browser/GridCell.h"
#include "app/browser/ItemDrag.h"
#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

using namespace nubo;
using namespace nubo::test;

namespace {

class BrowserDropTest : public BrowserTest {
protected:
    BrowserDropTest() {
        put({folder(QStringLiteral("d"), QStringLiteral("Projets")), file(QStringLiteral("f"), QStringLiteral("a.txt")),
             folder(QStringLiteral("inner"), QStringLiteral("Dedans"), QStringLiteral("d")),
             trashed(folder(QStringLiteral("t"), QStringLiteral("Jeté")))});
        local = dir.path() + QStringLiteral("/photo.jpg");
        QFile out(local);
        out.open(QIODevice::WriteOnly);
        out.write("jpeg");
    }

    // Local files from another program.
    std::unique_ptr<QMimeData> files() const {
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(local)});
        return data;
    }

    // Sends a drag's enter (or move) at `pos` of the list area; whether it was accepted.
    static bool hover(BrowserView &view, const QMimeData *data, QPoint pos, QEvent::Type type = QEvent::DragEnter) {
        if (type == QEvent::DragEnter) {
            QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view.listArea(), &enter);
            return enter.isAccepted();
        }
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.listArea(), &move);
        return move.isAccepted();
    }
    static void leave(BrowserView &view) {
        QDragLeaveEvent event;
        QApplication::sendEvent(view.listArea(), &event);
    }
    static bool drop(BrowserView &view, const QMimeData *data, QPoint pos) {
        QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.listArea(), &event);
        return event.isAccepted();
    }
    static DropOverlay *overlayOf(BrowserView &view) { return view.listArea()->findChild<DropOverlay *>(); }
    // The centre of a row's tile (grid) or name cell (table), in the list area.
    static QPoint at(BrowserView &view, const QString &id) {
        const int row = *view.itemModel()->rowOf(id);
        if (view.currentPage() == view.grid())
            return view.grid()->viewport()->mapTo(view.listArea(), view.grid()->tileRect(row).center());
        const QRect cell = view.table()->visualRect(view.itemModel()->index(row, 0));
        return view.table()->viewport()->mapTo(view.listArea(), cell.center());
    }
    static QPoint empty(BrowserView &view) { return view.listArea()->rect().bottomRight() - QPoint(20, 20); }

    QTemporaryDir dir;
    QString local;
};

} // namespace

TEST_F(BrowserDropTest, TheListAreaHighlightsWithTheFolderNameWhereItHasOne) {
    auto view = makeView();
    DropOverlay *overlay = overlayOf(*view);
    ASSERT_NE(overlay, nullptr);
    const auto data = files();

    // At the root of Mon Drive.
    EXPECT_TRUE(hover(*view, data.get(), empty(*view)));
    EXPECT_TRUE(view->dropTargeted());
    EXPECT_TRUE(overlay->active());
    EXPECT_EQ(readText(overlay->label()), QStringLiteral("Déposer dans « Mon Drive »"));
    EXPECT_TRUE(hover(*view, data.get(), empty(*view), QEvent::DragMove));
    leave(*view);
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_FALSE(overlay->active());

    // In a folder, the pill names it; dropping there is accepted as a copy.
    nav().navigate(QStringLiteral("d"), Navigator::Direction::deeper);
    settle();
    EXPECT_TRUE(hover(*view, data.get(), empty(*view)));
    EXPECT_EQ(readText(overlay->label()), QStringLiteral("Déposer dans « Projets »"));
    EXPECT_TRUE(drop(*view, data.get(), empty(*view)));
    EXPECT_FALSE(view->dropTargeted());

    // The other sections have no folder: nothing highlights, the drop is refused.
    for (SidebarItem section : {SidebarItem::recent, SidebarItem::favorites, SidebarItem::offline, SidebarItem::trash}) {
        nav().setSection(section);
        settle();
        EXPECT_FALSE(hover(*view, data.get(), empty(*view))) << int(section);
        EXPECT_FALSE(view->dropTargeted()) << int(section);
        EXPECT_FALSE(drop(*view, data.get(), empty(*view))) << int(section);
    }
}

TEST_F(BrowserDropTest, WhatComesFromElsewhereMustBeLocalFiles) {
    auto view = makeView();
    QMimeData text;
    text.setText(QStringLiteral("du texte"));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/a.pdf"))});
    QMimeData reference; // the internal type, but from another process
    reference.setData(itemDragType(), ItemRef{QStringLiteral("f")}.wireForm());
    for (const QMimeData *data : {&text, &web, &reference}) {
        EXPECT_FALSE(hover(*view, data, empty(*view))) << data->formats().join(u',').toStdString();
        EXPECT_FALSE(view->dropTargeted());
        EXPECT_FALSE(drop(*view, data, empty(*view)));
    }
}

TEST_F(BrowserDropTest, FolderTilesTakeDropsAndOtherTilesLeaveThemToTheArea) {
    model.settings()->setGridView(true);
    auto view = makeView();
    ASSERT_EQ(view->currentPage(), view->grid());
    GridCell *cell = view->grid()->cell();
    const auto data = files();

    // Over a folder tile: the tile is the target, not the area.
    EXPECT_TRUE(hover(*view, data.get(), at(*view, QStringLiteral("d"))));
    EXPECT_EQ(cell->targetedID(), std::optional<QString>(QStringLiteral("d")));
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_TRUE(cell->look(*model.item(QStringLiteral("d")), false, false, true).outline > 0);
    // Over a file tile: the file is no target, the area takes the drop.
    EXPECT_TRUE(hover(*view, data.get(), at(*view, QStringLiteral("f")), QEvent::DragMove));
    EXPECT_EQ(cell->targetedID(), std::nullopt);
    EXPECT_TRUE(view->dropTargeted());
    EXPECT_TRUE(drop(*view, data.get(), at(*view, QStringLiteral("d"))));
    EXPECT_EQ(cell->targetedID(), std::nullopt);
    EXPECT_FALSE(view->dropTargeted());

    // A trashed folder is never a target (and the trash has no folder to drop into).
    nav().setSection(SidebarItem::trash);
    settle();
    ASSERT_EQ(view->currentPage(), view->grid());
    EXPECT_FALSE(hover(*view, data.get(), at(*view, QStringLiteral("t"))));
    EXPECT_EQ(cell->targetedID(), std::nullopt);
    EXPECT_FALSE(drop(*view, data.get(), at(*view, QStringLiteral("t"))));
}

TEST_F(BrowserDropTest, FolderRowsTakeOnlyReferencesFromThisProcess) {
    auto view = makeView();
    ASSERT_EQ(view->currentPage(), view->table());
    const auto data = files();
    // Files over a folder row are the area's (a synthetic drag carries no references of ours).
    EXPECT_TRUE(hover(*view, data.get(), at(*view, QStringLiteral("d"))));
    EXPECT_TRUE(view->dropTargeted());
    QMimeData reference;
    reference.setData(itemDragType(), ItemRef{QStringLiteral("f")}.wireForm());
    EXPECT_FALSE(hover(*view, &reference, at(*view, QStringLiteral("d"))));
    EXPECT_FALSE(view->dropTargeted());
}

TEST_F(BrowserDropTest, TheStatusBarFollowsRowsSelectionAndPresentation) {
    auto view = makeView();
    auto *bar = view->statusBarSlot()->findChild<BrowserStatusBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("2 éléments"));
    EXPECT_FALSE(bar->showsGridSize());
    nav().setSelection({QStringLiteral("f"), QStringLiteral("d")});
    EXPECT_EQ(bar->text(), QStringLiteral("2 sélectionnés · ") + formatByteCount(10));
    model.settings()->setGridView(true);
    EXPECT_TRUE(bar->showsGridSize());
    // An empty folder shows no slider.
    nav().navigate(QStringLiteral("inner"), Navigator::Direction::deeper);
    settle();
    EXPECT_EQ(bar->text(), QStringLiteral("0 élément"));
    EXPECT_FALSE(bar->showsGridSize());
}
