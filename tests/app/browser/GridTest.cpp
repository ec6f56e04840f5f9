#include "tests/app/browser/BrowserFixture.h"

#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserTable.h"

#include <QContextMenuEvent>
#include <QScrollBar>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

class GridTest : public BrowserTest {
protected:
    GridTest() {
        std::vector<DriveItem> items{folder("F", "Dossier")};
        for (int i = 0; i < 30; ++i)
            items.push_back(file(QStringLiteral("f%1").arg(i, 2, 10, QChar(u'0')),
                                 QStringLiteral("fichier %1.txt").arg(i, 2, 10, QChar(u'0'))));
        items.push_back(trashed(folder("T", "Jeté")));
        put(items);
        model.settings()->setGridView(true);
        BrowserView::setItemMenuPresenter(
            [this](BrowserView &, const std::vector<DriveItem> &items, const QPoint &, bool withRename) {
                QStringList shown;
                for (const DriveItem &item : items)
                    shown.append(item.id);
                shown.sort();
                menus.append(shown.join(u',') + (withRename ? "+rename" : ""));
            });
    }
    ~GridTest() override { BrowserView::setItemMenuPresenter({}); }

    QPoint tile(BrowserView &view, int row) { return view.grid()->tileRect(row).center(); }
    QStringList selection() {
        QStringList out(nav().selection().begin(), nav().selection().end());
        out.sort();
        return out;
    }

    QStringList menus;
};

} // namespace

TEST(GridGeometryTest, ColumnsFollowTheWidthAndTheTileSize) {
    struct Case {
        int width;
        int size;
        int columns;
    };
    const Case cases[] = {{1000, 1, 6}, {500, 1, 3}, {499, 1, 2}, {100, 1, 1}, {0, 1, 1}, {1000, 0, 7},
                          {1000, 2, 4}, {1000, -3, 7}, {1000, 9, 4}, {1140, 1, 7}, {1139, 1, 6}};
    for (const Case &c : cases)
        EXPECT_EQ(gridGeometry::columns(c.width, gridGeometry::tileSide(c.size)), c.columns)
            << c.width << " at size " << c.size;
    EXPECT_EQ(gridGeometry::tileSide(0), 112);
    EXPECT_EQ(gridGeometry::tileSide(1), 148);
    EXPECT_EQ(gridGeometry::tileSide(2), 196);
}

TEST_F(GridTest, TheGridLaysTilesOutAndFollowsTheWidth) {
    auto view = makeView({1000, 600});
    BrowserGrid *grid = view->grid();
    ASSERT_EQ(view->currentPage(), static_cast<QWidget *>(grid));
    EXPECT_EQ(grid->objectName(), "browser-grid");
    EXPECT_EQ(grid->viewMode(), QListView::IconMode);
    EXPECT_EQ(grid->columnCount(), 6);
    EXPECT_EQ(view->gridColumns(), 6);
    EXPECT_EQ(grid->tileRect(0).topLeft(), QPoint(16, 16));
    EXPECT_EQ(grid->tileRect(1).left(), 16 + 148 + 12);
    EXPECT_EQ(grid->tileRect(6).top(), 16 + grid->tileHeight() + 12);
    EXPECT_EQ(grid->tileRect(0).width(), 148);
    EXPECT_EQ(grid->indexAt(grid->tileRect(7).center()).row(), 7);
    EXPECT_FALSE(grid->indexAt(QPoint(8, 8)).isValid()) << "the padding";
    EXPECT_FALSE(grid->indexAt(QPoint(16 + 148 + 5, 20)).isValid()) << "the spacing";

    view->resize(1400, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->columnCount(), 8);
    EXPECT_EQ(view->gridColumns(), 8);
    model.settings()->setGridSize(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->tileSide(), 196);
    EXPECT_EQ(view->gridColumns(), 6);
    model.settings()->setGridSize(7); // stored as written, clamped here
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->tileSide(), 196);
    view->resize(150, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->gridColumns(), 1);

    // Back to the list: the column count stays as it was.
    model.settings()->setGridView(false);
    settle();
    EXPECT_EQ(view->currentPage(), static_cast<QWidget *>(view->table()));
    view->resize(1000, 600);
    settle();
    EXPECT_EQ(view->gridColumns(), 1);
}

TEST_F(GridTest, ClicksSelectWithTheAnchorAndTheLead) {
    auto view = makeView({1000, 600});
    QWidget *surface = view->grid()->viewport();
    struct Step {
        const char *name;
        int row;
        Qt::KeyboardModifiers modifiers;
        QStringList selection;
        QString anchor;
    };
    const Step steps[] = {
        {"a plain click selects the tile", 2, {}, {"f01"}, "f01"},
        {"shift selects from the anchor", 5, Qt::ShiftModifier, {"f01", "f02", "f03", "f04"}, "f01"},
        {"shift backwards", 0, Qt::ShiftModifier, {"F", "f00", "f01"}, "f01"},
        {"ctrl adds and moves the anchor", 7, Qt::ControlModifier, {"F", "f00", "f01", "f06"}, "f06"},
        {"ctrl on a selected tile removes it and still anchors", 1, Qt::ControlModifier, {"F", "f01", "f06"},
         "f00"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        QTest::mouseClick(surface, Qt::LeftButton, s.modifiers, tile(*view, s.row));
        EXPECT_EQ(selection(), s.selection);
        EXPECT_EQ(nav().anchorID(), s.anchor);
        EXPECT_EQ(view->leadID(), view->rows()[size_t(s.row)].item.id);
    }
    // Shift without a usable anchor selects the tile alone.
    nav().setAnchorID(QStringLiteral("gone"));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, tile(*view, 3));
    EXPECT_EQ(selection(), QStringList{"f02"});
    EXPECT_EQ(nav().anchorID(), "f02");

    // The empty area clears the selection and an open rename.
    nav().setRenamingID(QStringLiteral("f02"));
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(selection(), QStringList{});
    EXPECT_FALSE(nav().renamingID());
}

TEST_F(GridTest, ADoubleClickOpensAndSecondaryClicksPickTheirItems) {
    auto view = makeView({1000, 600});
    QWidget *surface = view->grid()->viewport();
    auto secondary = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, surface->mapToGlobal(at));
        QCoreApplication::sendEvent(surface, &event);
    };
    nav().setSelection({QStringLiteral("f00"), QStringLiteral("f01")});
    secondary(tile(*view, 1));
    secondary(tile(*view, 5));
    secondary(QPoint(5, 5));
    EXPECT_EQ(menus, (QStringList{"f00,f01+rename", "f04+rename", ""}));
    EXPECT_EQ(selection(), (QStringList{"f00", "f01"}));

    QTest::mouseDClick(surface, Qt::LeftButton, {}, tile(*view, 0));
    settle();
    EXPECT_EQ(nav().folderID(), QStringLiteral("F"));
    EXPECT_EQ(nav().direction(), Navigator::Direction::deeper);
}

TEST_F(GridTest, TheLeadScrollsIntoView) {
    auto view = makeView({1000, 300});
    BrowserGrid *grid = view->grid();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
    view->setLeadID(QStringLiteral("f29"));
    QCoreApplication::processEvents();
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);
    EXPECT_LE(grid->tileRect(30).bottom(), grid->viewport()->height());
    view->setLeadID(QStringLiteral("F"));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
}
