/*
 * Drives the browser's table page with real mouse and key events, and checks the item model's
 * reordering separately. The fixture fills the mirror store, and a view built by makeView() lists
 * it; settle() lets pending reloads run before the results are read. Selection, folder, section
 * and search text live in the navigator, so many checks compare its state with what the table
 * shows. The item menu presenter and the search results factory are static hooks on BrowserView,
 * shared by its instances, and have to be cleared after use.
 */
#include "tests/app/browser/BrowserFixture.h"

#include "app/browser/BrowserTable.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Appearance.h"
#include "app/ui/Formatting.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "sync/ChangeDetector.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace nubo;
using namespace nubo::test;

namespace {

// What the item menu was asked to show.
struct MenuCall {
    QStringList ids;
    bool withRename = false;
};

class TableTest : public BrowserTest {
protected:
    TableTest() {
        // Tests address rows by number and rely on this listing: F1, F2, a, b, c are rows 0 to 4,
        // and the trashed T stays out of the drive. The three orders of the files differ: by name
        // a, b, c; by size c (1), b (10), a (2048); by time c (100), a (200), b (300).
        put({folder("F1", "Archives"), folder("F2", "Budget"), file("a", "alpha.txt", QStringLiteral("root"), 2048, 200),
             file("b", "beta.txt", QStringLiteral("root"), 10, 300), file("c", "gamma.txt", QStringLiteral("root"), 1, 100),
             trashed(folder("T", "Jeté"))});
        BrowserView::setItemMenuPresenter(
            [this](BrowserView &, const std::vector<DriveItem> &items, const QPoint &, bool withRename) {
                MenuCall call;
                for (const DriveItem &item : items)
                    call.ids.append(item.id);
                // Sorted so that the expectations do not depend on the order in which the view
                // hands over the items.
                call.ids.sort();
                call.withRename = withRename;
                menus.push_back(call);
            });
    }
    // The presenter captured this; left installed, it would append to the menus of a destroyed
    // fixture.
    ~TableTest() override { BrowserView::setItemMenuPresenter({}); }

    // visualRect() answers in viewport coordinates, so clicks at this point must be sent to
    // table->viewport(), not to the table, whose origin is offset by the header.
    static QPoint rowPoint(BrowserTable *table, int row, int column = 0) {
        return table->visualRect(table->model()->index(row, column)).center();
    }
    // Reads Qt's selection model and not the navigator, so a test can compare the two sides.
    // Sorting removes the order in which rows were selected.
    static QStringList selectedInTable(BrowserView &view) {
        QStringList out;
        for (const QModelIndex &index : view.table()->selectionModel()->selectedRows())
            out.append(index.data(BrowserItemModel::idRole).toString());
        out.sort();
        return out;
    }
    // A QSet has no defined order, so its ids are sorted before being compared with a list.
    static QStringList sorted(QSet<QString> ids) {
        QStringList out(ids.begin(), ids.end());
        out.sort();
        return out;
    }

    std::vector<MenuCall> menus;
};

} // namespace

TEST_F(TableTest, ColumnsShowTheRowsAndHeadersSort) {
    auto view = makeView();
    BrowserTable *table = view->table();
    ASSERT_EQ(view->currentPage(), table);
    EXPECT_EQ(table->objectName(), "browser-table");
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QStringList headers;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        headers.append(table->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(headers, (QStringList{"Nom", "État", "Taille", "Modifié", "Type"}));
    EXPECT_EQ(ids(view->rows()), (QStringList{"F1", "F2", "a", "b", "c"}));
    auto cell = [&](int row, int column) { return table->model()->index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, BrowserItemModel::sizeColumn), "—");
    EXPECT_EQ(cell(2, BrowserItemModel::sizeColumn), formatByteCount(2048));
    EXPECT_EQ(cell(2, BrowserItemModel::modifiedColumn), formatAbbreviatedDateTime(Date::fromSeconds(200)));
    EXPECT_EQ(cell(0, BrowserItemModel::kindColumn), "Dossier");
    EXPECT_EQ(cell(2, BrowserItemModel::stateColumn), "Sur Nubo");
    EXPECT_EQ(table->model()->index(2, 0).data(Qt::AccessibleTextRole).toString(),
              "alpha.txt, " + kindLabel(view->rows()[2].item));
    EXPECT_EQ(view->chrome()->title(), "Mon Drive");
    EXPECT_EQ(view->chrome()->subtitle(), "2 dossiers, 3 fichiers");

    // Header clicks: size ascending, then descending; folders stay first.
    QHeaderView *header = table->horizontalHeader();
    // Clicks the middle of the section, since a press close to its edge would grab the resize
    // handle instead. sectionViewportPosition() already accounts for horizontal scrolling.
    auto clickHeader = [&](int section) {
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        settle();
    };
    clickHeader(BrowserItemModel::sizeColumn);
    EXPECT_EQ(view->sortSelection(), (SortSelection{BrowserSort::size, true}));
    // Ascending sizes 1, 10, 2048 put the files in the order c, b, a, behind the folders.
    EXPECT_EQ(ids(view->rows()), (QStringList{"F1", "F2", "c", "b", "a"}));
    EXPECT_EQ(header->sortIndicatorSection(), BrowserItemModel::sizeColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(BrowserItemModel::sizeColumn);
    EXPECT_EQ(ids(view->rows()), (QStringList{"F1", "F2", "a", "b", "c"})) << "folders tie on size, then by name";
    // The state column does not sort and leaves the indicator where it was.
    clickHeader(BrowserItemModel::stateColumn);
    EXPECT_EQ(view->sortSelection(), (SortSelection{BrowserSort::size, false}));
    EXPECT_EQ(header->sortIndicatorSection(), BrowserItemModel::sizeColumn);
    // The toolbar's pair writes one comparator.
    view->setSortSelection({BrowserSort::name, false});
    settle();
    // The direction reverses the folders among themselves as well, F2 before F1, but the folder
    // block stays ahead of the files.
    EXPECT_EQ(ids(view->rows()), (QStringList{"F2", "F1", "c", "b", "a"}));
    EXPECT_EQ(header->sortIndicatorSection(), BrowserItemModel::nameColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(TableTest, ColumnsStayWithinTheirBounds) {
    auto view = makeView({1400, 600});
    QHeaderView *header = view->table()->horizontalHeader();
    struct Case {
        int column;
        int asked;
        int expected;
    };
    // Requests outside a column's limits land on the nearest one: the state column turns 10 into
    // 90 and 400 into 150. The kind column keeps 600 as asked, so it has a lower limit here but
    // none up to that width; the name column is only checked against its minimum of 220.
    const Case cases[] = {
        {BrowserItemModel::stateColumn, 10, 90},     {BrowserItemModel::stateColumn, 400, 150},
        {BrowserItemModel::sizeColumn, 30, 70},      {BrowserItemModel::sizeColumn, 500, 120},
        {BrowserItemModel::modifiedColumn, 50, 120}, {BrowserItemModel::modifiedColumn, 300, 200},
        {BrowserItemModel::kindColumn, 20, 80},      {BrowserItemModel::kindColumn, 600, 600},
        {BrowserItemModel::nameColumn, 100, 220},
    };
    for (const Case &c : cases) {
        header->resizeSection(c.column, c.asked);
        // Read straight after resizeSection(), with no settle(), so the limit has to be applied
        // during the call.
        EXPECT_EQ(header->sectionSize(c.column), c.expected) << c.column << " asked " << c.asked;
    }
    // The minimums of the name and state columns alone, 220 + 90 = 310, exceed this width, so the
    // columns cannot all fit. The name column must not shrink to make up the difference.
    view->resize(300, 600);
    settle();
    EXPECT_GE(header->sectionSize(BrowserItemModel::nameColumn), 220);
}

TEST_F(TableTest, TheSelectionIsTheNavigatorsAndSurvivesARevisionBump) {
    auto view = makeView();
    BrowserTable *table = view->table();
    // A click selects in the table and writes the navigator; Ctrl adds.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 2));
    EXPECT_EQ(sorted(nav().selection()), QStringList{"a"});
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(table, 4));
    EXPECT_EQ(sorted(nav().selection()), (QStringList{"a", "c"}));
    // Table clicks move neither the anchor nor the lead.
    EXPECT_FALSE(nav().anchorID());
    EXPECT_FALSE(view->leadID());

    // Created after the clicks, so it counts only the passes that follow.
    QSignalSpy evaluations(view.get(), &BrowserView::rowsChanged);
    // A pass that changes a row in place, then one that adds a row: the
    // selection stays, in the navigator and in the table.
    put({file("a", "alpha.txt", QStringLiteral("root"), 4096, 200)});
    // Settling between the two changes keeps them in separate passes, which is what makes the
    // count below 2 and not 1.
    settle();
    put({file("0", "0-premier.txt")});
    settle();
    EXPECT_EQ(evaluations.count(), 2);
    // The new file sorts ahead of the others, so a moves from row 2 to 3 and c from row 4 to 5. A
    // selection kept by row number would now point at the wrong items; it has to be restored by
    // id.
    EXPECT_EQ(ids(view->rows()), (QStringList{"F1", "F2", "0", "a", "b", "c"}));
    EXPECT_EQ(sorted(nav().selection()), (QStringList{"a", "c"}));
    EXPECT_EQ(selectedInTable(*view), (QStringList{"a", "c"}));

    // Many changes in one turn read the mirror once.
    for (int i = 0; i < 5; ++i)
        model.bumpRevision();
    nav().setSearchText(QStringLiteral("a"));
    nav().setSearchText(QString());
    settle();
    // Five revision bumps and two search text changes are merged into one pass, taking the count
    // from 2 to 3. The text is empty again by the time the pass runs, so the filter never reaches
    // the rows.
    EXPECT_EQ(evaluations.count(), 3);

    // The navigator's selection shows in the table.
    nav().setSelection({QStringLiteral("F2"), QStringLiteral("b")});
    // No settle() here: the table takes over the navigator's selection during the call.
    EXPECT_EQ(selectedInTable(*view), (QStringList{"F2", "b"}));
    // A selected row that goes leaves the navigator's selection as it is.
    put({trashed(file("b", "beta.txt"))});
    settle();
    EXPECT_EQ(selectedInTable(*view), QStringList{"F2"});
}

TEST_F(TableTest, TheStateIconOfASelectedRowTakesTheSelectionsTextColour) {
    // The colour of the icon in the left part of a state cell: the pixel that
    // stands out most from the row's background.
    auto iconColour = [](const QImage &image, const QRect &cell, const QColor &background) {
        QColor found = background;
        // Starting below zero lets the first pixel be taken even when it equals the background;
        // the strict comparison then keeps the first of equally distant pixels.
        int best = -1;
        // Only the first 18 pixels of the cell's width are scanned; further right, text could
        // stand out more than the icon and be picked instead.
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.left() + 18; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The distance is the sum of the three channel differences: from (255, 255, 255)
                // to (200, 210, 220) it is 55 + 45 + 35 = 135.
                const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                              std::abs(c.blue() - background.blue());
                if (d > best) {
                    best = d;
                    found = c;
                }
            }
        return found;
    };
    // The tolerance of 24 covers the three channels together, so about 8 each, which leaves room
    // for blending at the edges of a thin icon.
    auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
    };
    // A colour as drawn over a background.
    auto over = [](const QColor &c, const QColor &under) {
        // Ordinary source-over blending: black at alpha 0.6 over white gives 0 × 0.6 + 1 × 0.4 =
        // 0.4 in each channel. A grabbed pixel is already blended, so a translucent theme colour
        // has to be blended too before the two can be compared.
        const double a = c.alphaF();
        return QColor::fromRgbF(float(c.redF() * a + under.redF() * (1 - a)), float(c.greenF() * a + under.greenF() * (1 - a)),
                                float(c.blueF() * a + under.blueF() * (1 - a)));
    };
    for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark}) {
        SCOPED_TRACE(kind == AppearanceKind::light ? "light" : "dark");
        // Set before the view is built and its palette assigned, so both are made under the
        // appearance being checked.
        Appearance::shared()->setOverride(kind);
        auto view = makeView();
        view->setPalette(themePalette());
        BrowserTable *table = view->table();
        nav().setSelection({QStringLiteral("F1")});
        settle();
        table->setFocus();
        const QImage image = table->viewport()->grab().toImage();
        const QRect selected = table->visualRect(table->model()->index(0, BrowserItemModel::stateColumn));
        // Row 1 is also a folder, and not selected, so the two cells differ by their selection.
        const QRect plain = table->visualRect(table->model()->index(1, BrowserItemModel::stateColumn));
        const QColor highlight = table->palette().color(QPalette::Highlight);
        // The row's real background is sampled from the image, close to the right edge of the cell
        // and clear of the icon.
        const QColor base = image.pixelColor(plain.right() - 2, plain.center().y());
        const QColor onSelection = iconColour(image, selected, highlight);
        EXPECT_TRUE(near(onSelection, NBOTheme::onAccent().resolved())) << onSelection.name().toStdString();
        const QColor unselected = iconColour(image, plain, base);
        EXPECT_TRUE(near(unselected, over(NBOTheme::textSecondary().resolved(), base))) << unselected.name().toStdString();
    }
    // The appearance object is shared, so the override has to be lifted or it would carry over
    // into later tests in the same process.
    Appearance::shared()->setOverride(std::nullopt);
}

TEST_F(TableTest, DoubleClickOpensTheClickedRowOnly) {
    auto view = makeView();
    BrowserTable *table = view->table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
    settle();
    EXPECT_EQ(nav().folderID(), QStringLiteral("F2"));
    EXPECT_EQ(nav().direction(), Navigator::Direction::deeper);
    EXPECT_EQ(view->chrome()->title(), "Budget");
    EXPECT_EQ(view->contentKey(), "drive|F2");
    // Return does not open: only the double click does.
    nav().goBack();
    settle();
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Return);
    settle();
    // std::nullopt stands for the top of the drive, where goBack() returned. Had Return opened the
    // current row, this would be F1.
    EXPECT_EQ(nav().folderID(), std::nullopt);

    // A trashed folder does not open.
    nav().setSection(SidebarItem::trash);
    settle();
    // An assertion, because the clicks below rely on T being row 0.
    ASSERT_EQ(ids(view->rows()), QStringList{"T"});
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 0));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 0));
    settle();
    EXPECT_EQ(nav().section(), SidebarItem::trash);
}

// A row the mirror lost before the view reloaded: while the mirror is listed
// again from the beginning the server still has the item and the row opens;
// otherwise the item is gone and the row does nothing.
TEST_F(TableTest, DoubleClickOnARowTheMirrorLostOpensItOnlyWhileTheMirrorIsListed) {
    // folder is the folder expected after the double click; std::nullopt means the view stayed at
    // the top of the drive.
    struct Case {
        const char *name;
        bool listing;
        std::optional<QString> folder;
    };
    const Case cases[] = {{"listed again from the beginning", true, QStringLiteral("F2")},
                          {"deleted", false, std::nullopt}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case removes F2 and the first one navigates into it, so both the row and the
        // starting folder are restored before a new view is built.
        put({folder("F2", "Budget")});
        nav().navigate(std::nullopt, Navigator::Direction::lateral);
        auto view = makeView();
        BrowserTable *table = view->table();
        // value(1) yields an empty string when the list is too short, so a missing row fails the
        // check instead of reading out of range.
        ASSERT_EQ(ids(view->rows()).value(1), "F2");
        // No event runs in between: the view still shows the row.
        store->remove({QStringLiteral("F2")});
        ChangeDetector::setListing(*store, c.listing);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
        settle();
        EXPECT_EQ(nav().folderID(), c.folder);
        // The listing state is recorded against the store, which the next case reuses, so it is
        // cleared before another view is built on it.
        ChangeDetector::setListing(*store, false);
    }
}

TEST_F(TableTest, ASecondaryClickActsOnTheSelectionOrTheRowAloneAndKeepsTheSelection) {
    auto view = makeView();
    BrowserTable *table = view->table();
    nav().setSelection({QStringLiteral("a"), QStringLiteral("b")});
    // The press is delivered along with the context menu event because, in a stock Qt view with
    // extended selection, a right press on an unselected row selects that row. The unchanged
    // selection checked at the end depends on that press being handled differently.
    auto secondary = [&](QPoint at) {
        QTest::mousePress(table->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(table->viewport(), &event);
        QTest::mouseRelease(table->viewport(), Qt::RightButton, {}, at);
    };
    secondary(rowPoint(table, 3)); // b, selected
    secondary(rowPoint(table, 4)); // c, not selected
    secondary(QPoint(10, table->viewport()->height() - 5)); // below the rows
    // Three calls are expected, so a click below the rows also reaches the presenter, with an
    // empty list of items. The check must stop the test on failure, since the entries are indexed
    // next.
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(menus[0].ids, (QStringList{"a", "b"}));
    EXPECT_EQ(menus[1].ids, QStringList{"c"});
    EXPECT_EQ(menus[2].ids, QStringList{});
    EXPECT_TRUE(menus[0].withRename);
    EXPECT_EQ(sorted(nav().selection()), (QStringList{"a", "b"}));
    EXPECT_EQ(selectedInTable(*view), (QStringList{"a", "b"}));
}

TEST_F(TableTest, TheSearchFieldIsTheNavigatorsSearchText) {
    auto view = makeView();
    QLineEdit *field = view->searchField();
    EXPECT_EQ(field->placeholderText(), "Rechercher");
    QTest::keyClicks(field, "gam");
    settle();
    EXPECT_EQ(nav().searchText(), "gam");
    EXPECT_EQ(ids(view->rows()), QStringList{"c"});
    EXPECT_EQ(view->chrome()->subtitle(), "1 résultat");
    EXPECT_TRUE(view->filterBarSlot()->isVisibleTo(view.get()));
    nav().setSearchText(QStringLiteral("beta"));
    // The field follows the navigator within the call, without settle(); the other direction was
    // covered by typing.
    EXPECT_EQ(field->text(), "beta");
    nav().setSection(SidebarItem::trash);
    settle();
    // Changing section ends the search: the navigator still held "beta" just before, and the field
    // must come out empty.
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "Rechercher dans la corbeille");
    EXPECT_FALSE(view->pathBarSlot()->isVisibleTo(view.get()));
}

TEST_F(TableTest, ServerContentSearchReplacesTheListAndHidesTheBars) {
    int made = 0;
    // The factory holds a reference to the local counter, so it must not stay installed beyond
    // this test. The counter tells a reused results view from a newly built one.
    BrowserView::setSearchResultsFactory([&made](AppModel &, Navigator &, QWidget *parent) {
        ++made;
        auto *results = new QWidget(parent);
        results->setObjectName(QStringLiteral("search-results"));
        return results;
    });
    // The server has to announce content search for the text to go to it; without the feature a
    // search filters names locally.
    model.setMeta(metaWith({ServerMeta::Feature::contentSearch}));
    auto view = makeView();
    nav().setSearchText(QStringLiteral("rapport"));
    settle();
    ASSERT_TRUE(view->currentPage());
    EXPECT_EQ(view->currentPage()->objectName(), "search-results");
    EXPECT_FALSE(view->statusBarSlot()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->filterBarSlot()->isVisibleTo(view.get()));
    EXPECT_EQ(view->chrome()->subtitle(), "Recherche dans les noms et le contenu");
    nav().setSearchText(QStringLiteral("rapports"));
    settle();
    EXPECT_EQ(made, 1) << "one view for the search session";
    // Offline the same text is a local name search with its filter bar.
    model.setOnline(false);
    settle();
    // No item name contains "rapports", so the local search ends on the empty page and not on the
    // table.
    EXPECT_EQ(view->currentPage()->objectName(), "browser-empty");
    EXPECT_TRUE(view->filterBarSlot()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->statusBarSlot()->isVisibleTo(view.get()));
    model.setOnline(true);
    settle();
    EXPECT_EQ(made, 2) << "a new session, a new view";
    // Clearing the factory does not touch the results view already made. The search text is
    // therefore emptied and settled first, which ends the session, and only the next text builds a
    // view without the factory.
    BrowserView::setSearchResultsFactory({});
    nav().setSearchText(QStringLiteral("rapport"));
    nav().setSearchText(QString());
    settle();
    nav().setSearchText(QStringLiteral("x"));
    settle();
    EXPECT_EQ(view->currentPage()->objectName(), "SearchResultsView") << "the placeholder without a factory";
}

TEST_F(TableTest, TheDetailRouterShowsTheBrowserForTheFiveSections) {
    ShellViews views;
    views.details[DetailView::browser] = [](AppModel &m, Navigator &n, QWidget *parent) -> QWidget * {
        return new BrowserView(&m, &n, parent);
    };
    EXPECT_EQ(detailViewFor(SidebarItem::trash), DetailView::browser);
    // Made without a parent, so nothing else owns the widget and the test deletes it itself.
    QWidget *made = views.details[DetailView::browser](model, nav(), nullptr);
    EXPECT_EQ(made->objectName(), "BrowserView");
    EXPECT_TRUE(WindowChrome::of(made));
    delete made;
}

namespace {

BrowserRow rowNamed(const QString &id, qsizetype position) {
    DriveItem item;
    item.id = id;
    item.name = id;
    return BrowserRow{item, position, {}};
}

} // namespace

// A new order of the same rows resets the model once, with the rows in that
// order and every id found again; the same order again resets nothing.
TEST(BrowserItemModelTest, ReorderedRowsResetOnlyWhenTheOrderChanges) {
    BrowserItemModel model(nullptr);
    model.setRows({rowNamed("a", 0), rowNamed("b", 1), rowNamed("c", 2)});
    // The spies are attached after the first setRows(), so filling the model is not counted among
    // the resets.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const auto reverse = [](std::vector<BrowserRow> &rows) { std::reverse(rows.begin(), rows.end()); };

    // The callback rearranges the rows in place, and the return value tells whether their order
    // really changed.
    EXPECT_TRUE(model.reorderRows(reverse));
    EXPECT_EQ(resets.count(), 1);
    QStringList ids;
    for (const BrowserRow &row : model.rows())
        ids << row.item.id;
    EXPECT_EQ(ids, (QStringList{"c", "b", "a"}));
    // The lookup from id to row has to be rebuilt with the new order: c goes from 2 to 0 and a
    // from 0 to 2. A stale lookup would still give the old numbers.
    EXPECT_EQ(model.rowOf("c"), 0);
    EXPECT_EQ(model.rowOf("a"), 2);

    // A callback that leaves the rows alone must return false and emit neither signal, which
    // spares attached views the loss of selection and scroll position that a model reset brings.
    EXPECT_FALSE(model.reorderRows([](std::vector<BrowserRow> &) {}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.rowOf("b"), 1);
}
