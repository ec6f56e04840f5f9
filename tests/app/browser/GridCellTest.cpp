// The grid's tiles: their look in each state, the badge rule, the name's
// two lines shortened in the middle, the caption, the geometry of each size
// and thumbnails made only for the tiles that are painted.

#include "app/browser/GridCell.h"
#include "app/model/AppModel.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// The id also makes the name, with ".pdf" added for a file. The two dates differ so that a caption
// shows which of them it was built from.
DriveItem makeItem(const QString &id, ItemKind kind = ItemKind::file, const QString &parent = QStringLiteral("root")) {
    DriveItem item;
    item.id = id;
    item.name = id + (kind == ItemKind::file ? QStringLiteral(".pdf") : QString());
    item.kind = kind;
    item.parentID = parent;
    item.size = 1'500'000;
    item.contentAt = Date::fromSeconds(1'718'000'000);
    item.updatedAt = Date::fromSeconds(1'700'000'000);
    return item;
}

class GridCellTest : public ::testing::Test {
protected:
    GridCellTest()
        : model(env.environment) {
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // The root is the one item without a parent, which makes it the end of the chain when
        // ancestors are looked up.
        DriveItem root = makeItem(QStringLiteral("root"), ItemKind::folder);
        root.parentID = std::nullopt;
        store->upsert({root, makeItem(QStringLiteral("kept"), ItemKind::folder),
                       makeItem(QStringLiteral("inner"), ItemKind::folder, QStringLiteral("kept")),
                       makeItem(QStringLiteral("here")), makeItem(QStringLiteral("here-folder"), ItemKind::folder),
                       makeItem(QStringLiteral("plain"))});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        // Only "kept" is pinned; "inner" lies inside it and has no pin of its own.
        store->setPinned(QStringLiteral("kept"), true);
        // A file and a folder are both marked as present here, because the badge rule treats them
        // differently.
        store->setMaterialized(QStringLiteral("here"), true, 10);
        store->setMaterialized(QStringLiteral("here-folder"), true, 10);
        model.setStore(store);
        // "linked" is not in the store: being shared is known from the model's own set.
        model.setSharedIDs({QStringLiteral("linked")});
        cell = new GridCell(&model, &view);
        view.setItemDelegate(cell);
    }

    // Members are destroyed in reverse order, so the view goes before the model that its cell
    // reads, and the model before its environment.
    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
    QListView view;
    GridCell *cell;
};

} // namespace

TEST_F(GridCellTest, TheLookOfEachState) {
    const DriveItem folder = makeItem(QStringLiteral("plain-folder"), ItemKind::folder);
    const DriveItem file = makeItem(QStringLiteral("plain"));
    DriveItem trashedFolder = folder;
    // Having a date at all makes the folder trashed; which date does not matter.
    trashedFolder.trashedAt = Date::fromSeconds(1);
    using Fill = TileLook::Fill;
    const struct {
        const char *what;
        DriveItem item;
        // These are requests to the cell. The last one is ignored for an item that takes no drops.
        bool selected, hovered, targeted;
        // For the fill, selection wins over target and target over hover. The outline and the
        // scale come from the target alone, so a tile that is both selected and targeted keeps the
        // selection fill and gains the line and the larger size.
        Fill fill;
        qreal outline, scale, opacity;
    } cases[] = {
        {"rest", folder, false, false, false, Fill::none, 0, 1, 1},
        {"hovered", folder, false, true, false, Fill::hover, 0, 1, 1},
        {"selected and hovered", folder, true, true, false, Fill::selection, 0, 1, 1},
        {"targeted", folder, false, true, true, Fill::target, 2, 1.06, 1},
        {"selected and targeted", folder, true, false, true, Fill::selection, 2, 1.06, 1},
        {"a file is never a target", file, false, false, true, Fill::none, 0, 1, 1},
        {"nor a trashed folder", trashedFolder, false, false, true, Fill::none, 0, 1, 0.75},
        {"trashed and selected", trashedFolder, true, false, false, Fill::selection, 0, 1, 0.75},
    };
    for (const auto &c : cases) {
        const TileLook look = cell->look(c.item, c.selected, c.hovered, c.targeted);
        EXPECT_EQ(look.fill, c.fill) << c.what;
        EXPECT_EQ(look.outline, c.outline) << c.what;
        EXPECT_EQ(look.scale, c.scale) << c.what;
        EXPECT_EQ(look.opacity, c.opacity) << c.what;
        // The name's colour follows the selection only: a targeted tile that is not selected keeps
        // the ordinary one.
        EXPECT_EQ(look.nameOnAccent, c.selected) << c.what;
        EXPECT_TRUE(look.nameShown) << c.what;
    }
    EXPECT_TRUE(GridCell::acceptsDrops(folder));
    EXPECT_FALSE(GridCell::acceptsDrops(file));
    EXPECT_FALSE(GridCell::acceptsDrops(trashedFolder));

    // The rename field takes the name's place (and the caption's) on its tile only.
    cell->setRenamingID(folder.id);
    // Renaming is matched by id, so the other item, though given the same flags, still shows its
    // name.
    EXPECT_FALSE(cell->look(folder, true, false, false).nameShown);
    EXPECT_TRUE(cell->look(file, true, false, false).nameShown);
}

TEST_F(GridCellTest, TheBadgeCapsuleFollowsTheSixTests) {
    // The item is taken by value, so each row can alter one field of its own copy within the
    // table.
    auto with = [](DriveItem item, auto change) {
        change(item);
        return item;
    };
    // The rows build new items, and the store is asked about them by id and parent: that is how
    // "kept", "inner", "here" and "here-folder" get their state from the fixture. The star and the
    // scan verdict are read from the item itself. The folder made here is not in the store, so its
    // id alone has to tell.
    const struct {
        const char *what;
        DriveItem item;
        bool shows;
    } cases[] = {
        {"nothing applies", makeItem(QStringLiteral("plain")), false},
        {"a folder made here", makeItem(QStringLiteral("local-4F2A"), ItemKind::folder), true},
        {"a favourite", with(makeItem(QStringLiteral("plain")), [](DriveItem &i) { i.starred = true; }), true},
        {"shared by a link", makeItem(QStringLiteral("linked")), true},
        {"pinned", makeItem(QStringLiteral("kept"), ItemKind::folder), true},
        {"inside a pinned folder", makeItem(QStringLiteral("inner"), ItemKind::folder, QStringLiteral("kept")), true},
        {"a file here", makeItem(QStringLiteral("here")), true},
        {"a folder here is not enough", makeItem(QStringLiteral("here-folder"), ItemKind::folder), false},
        {"infected", with(makeItem(QStringLiteral("plain")), [](DriveItem &i) { i.scan = QStringLiteral("infected"); }),
         true},
        {"another verdict", with(makeItem(QStringLiteral("plain")), [](DriveItem &i) { i.scan = QStringLiteral("pending"); }),
         false},
        {"trashed with nothing", with(makeItem(QStringLiteral("plain")), [](DriveItem &i) { i.trashedAt = Date::fromSeconds(1); }),
         false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GridCell::showsBadges(model, c.item), c.shows) << c.what;
        // The look must give the same answer as the static rule, or the painting would differ from
        // what is tested above.
        EXPECT_EQ(cell->look(c.item, false, false, false).badges, c.shows) << c.what;
    }
    // Without a mirror, the local tests count as false.
    model.setStore(nullptr);
    // The pin is known only to the store, so it is lost with it, while the shared ids stay in the
    // model.
    EXPECT_FALSE(GridCell::showsBadges(model, makeItem(QStringLiteral("kept"), ItemKind::folder)));
    EXPECT_TRUE(GridCell::showsBadges(model, makeItem(QStringLiteral("linked"))));
}

TEST_F(GridCellTest, CaptionAndAccessibleText) {
    const DriveItem folder = makeItem(QStringLiteral("Projets"), ItemKind::folder);
    // A folder shows its update date and no size, although the item carries one.
    EXPECT_EQ(GridCell::caption(folder), formatAbbreviatedDate(folder.updatedAt));
    const DriveItem file = makeItem(QStringLiteral("rapport"));
    // The expected text goes through the same formatters, so the test does not depend on how a
    // locale writes dates and sizes.
    EXPECT_EQ(GridCell::caption(file), formatByteCount(1'500'000) + QStringLiteral(" · ") +
                                           formatAbbreviatedDate(file.contentAt));
    EXPECT_EQ(GridCell::accessibleText(folder), QStringLiteral("Projets, Dossier"));
    EXPECT_EQ(GridCell::accessibleText(file), QStringLiteral("rapport.pdf, ") + kindLabel(file));
}

TEST_F(GridCellTest, NamesTakeTwoLinesAtMostShortenedInTheMiddle) {
    const QFont font = NBOTheme::callout();
    const qreal width = 136;
    EXPECT_EQ(GridCell::nameLines(QStringLiteral("court.pdf"), font, width), QStringList{QStringLiteral("court.pdf")});
    // A line break inside a name becomes a space, so it cannot use up one of the two lines.
    EXPECT_EQ(GridCell::nameLines(QStringLiteral("deux\nlignes"), font, width),
              QStringList{QStringLiteral("deux lignes")});

    // A long name keeps its start and its end (the extension) around "…".
    const QString name = QStringLiteral("Rapport annuel de l’assemblée générale extraordinaire des copropriétaires "
                                        "de la résidence Les Églantiers, version définitive 2024.pdf");
    const QStringList lines = GridCell::nameLines(name, font, width);
    ASSERT_EQ(lines.size(), 2);
    // Wrapping may drop the space where a line ends, so both sides are compared without spaces.
    const QString joined = lines.join(QString()).remove(u' ');
    const QString flat = QString(name).remove(u' ');
    const qsizetype cut = joined.indexOf(u'…');
    // Fails when there is no ellipsis (-1) and also when nothing is left in front of it (0).
    ASSERT_GT(cut, 0);
    EXPECT_TRUE(flat.startsWith(joined.left(cut)));
    // Together with the check above, this proves that only one piece is missing, and from the
    // middle: what is left of the ellipsis begins the name and what is right of it ends the name.
    EXPECT_TRUE(flat.endsWith(joined.mid(cut + 1)));
    EXPECT_TRUE(joined.endsWith(QStringLiteral("2024.pdf")));
    // Half a pixel is allowed for fractional text widths.
    for (const QString &line : lines)
        EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width + 0.5) << line.toStdString();

    // Shortening never splits a grapheme: a run of flags stays whole flags.
    QString flags;
    for (int i = 0; i < 60; ++i)
        flags += QStringLiteral("🇫🇷");
    // Without the ellipsis and the spaces only flags are left, or pieces of flags if a cut went
    // wrong.
    const QString shortened = GridCell::nameLines(flags, font, 60).join(QString()).remove(u'…').remove(u' ');
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shortened);
    int graphemes = 0;
    // Starting from 0, each call moves to the end of one grapheme, and -1 ends the count.
    while (finder.toNextBoundary() >= 0)
        ++graphemes;
    // A flag is two code points of two UTF-16 units each, so 4 units. Three whole flags give 12
    // units and 3 graphemes; half a flag more would give 14 units and 4 graphemes, and 14 is not
    // 16.
    EXPECT_EQ(shortened.size(), graphemes * 4);
}

TEST_F(GridCellTest, GeometryOfEachSize) {
    for (const qreal side : {112.0, 148.0, 196.0}) {
        cell->setTileWidth(side);
        // 16 on either side: a tile of 148 holds a thumbnail of 116.
        EXPECT_EQ(cell->thumbnailSide(), side - 32);
        // The rectangle does not start at 0, so a geometry that ignored the tile's position would
        // fail.
        const GridCell::Geometry g = cell->geometry(QRectF(100, 50, side, 300));
        EXPECT_EQ(g.thumbnail.size(), QSizeF(side - 32, side - 32));
        // The block is 8 larger on each side, which leaves 8 between it and the tile's edge: 132
        // in a tile of 148.
        EXPECT_EQ(g.block, g.thumbnail.adjusted(-8, -8, 8, 8));
        EXPECT_EQ(g.block.top(), 54); // 4 above
        EXPECT_EQ(g.block.center().x(), 100 + side / 2);
        EXPECT_GT(g.name.top(), g.block.bottom());
        // An empty option and an invalid index are enough, as the size depends on the tile width
        // and not on the item. A view with uniform item sizes relies on that.
        const QSize hint = cell->sizeHint({}, {});
        EXPECT_EQ(hint.width(), int(side));
        // 50 is the top of the rectangle, so this is the height needed down to the end of the
        // caption.
        EXPECT_GE(hint.height(), int(g.caption.bottom() - 50));
        const QRect field = cell->renameFieldRect(QRect(100, 50, int(side), 300));
        // 4 less on each side than the tile.
        EXPECT_EQ(field.width(), int(side) - 8);
        EXPECT_EQ(field.center().x(), QRect(100, 50, int(side), 300).center().x());
    }
}

TEST_F(GridCellTest, ThumbnailsAreMadeForPaintedTilesOnly) {
    QStandardItemModel rows;
    for (int i = 0; i < 300; ++i) {
        auto *entry = new QStandardItem;
        // The cell finds its item under this role; these items are not in the store.
        entry->setData(QVariant::fromValue(makeItem(QStringLiteral("f%1").arg(i))), browserItemRole);
        rows.appendRow(entry);
    }
    view.setModel(&rows);
    view.setViewMode(QListView::IconMode);
    // One size hint then serves for all 300 rows, and the layout does not ask for each of them.
    view.setUniformItemSizes(true);
    view.setSpacing(6);
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Grabbing paints the viewport at once, and painting is what makes the thumbnails.
    view.viewport()->grab();
    const int made = cell->thumbnailCount();
    EXPECT_GT(made, 0);
    // Tiles of 148 with a spacing of 6 fit three to a row in a width of 500, so 40 would take more
    // than thirteen rows, far beyond a height of 400.
    EXPECT_LT(made, 40);
    // An assertion rather than an expectation, because the pointer is used on the next line.
    ASSERT_NE(cell->thumbnail(QStringLiteral("f0")), nullptr);
    EXPECT_EQ(cell->thumbnail(QStringLiteral("f0"))->side(), 148 - 32);
    // Asking for a thumbnail does not make one: a tile that was not painted gives null.
    EXPECT_EQ(cell->thumbnail(QStringLiteral("f299")), nullptr);

    // Scrolled to the end: the last tiles get theirs.
    view.scrollToBottom();
    view.viewport()->grab();
    EXPECT_NE(cell->thumbnail(QStringLiteral("f299")), nullptr);

    // Another size: thumbnails of the new side, made again as tiles are painted.
    cell->setTileWidth(196);
    // The change of width empties the cache at once, and nothing is made again until the next
    // painting.
    EXPECT_EQ(cell->thumbnailCount(), 0);
    view.viewport()->grab();
    // The view is still near its end, so this tile is among those painted at the new size.
    ASSERT_NE(cell->thumbnail(QStringLiteral("f299")), nullptr);
    EXPECT_EQ(cell->thumbnail(QStringLiteral("f299"))->side(), 196 - 32);
}

TEST_F(GridCellTest, ATargetedTileIsOutlinedInTheAccent) {
    QStandardItemModel rows;
    auto *entry = new QStandardItem;
    entry->setData(QVariant::fromValue(makeItem(QStringLiteral("plain-folder"), ItemKind::folder)), browserItemRole);
    rows.appendRow(entry);
    const QSize size = cell->sizeHint({}, {});
    // Paints a single tile straight through the cell onto an image, with no view involved, so the
    // pixels depend only on the state set here.
    auto paint = [&](bool targeted) {
        cell->setTargetedID(targeted ? std::optional<QString>(QStringLiteral("plain-folder")) : std::nullopt);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A known ground, so a pixel the cell leaves alone can be recognised.
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), size);
        // Neither selected nor hovered, which leaves the target as the only difference between the
        // two images.
        option.state = QStyle::State_Enabled;
        cell->paint(&painter, option, rows.index(0, 0));
        // The painter must let go of the image before it is returned.
        painter.end();
        return image;
    };
    // The same rectangle as the one painted, so the point below falls on the block's edge in the
    // image.
    const GridCell::Geometry g = cell->geometry(QRectF(QPointF(0, 0), size));
    // Halfway down the block's left edge, inside its 2-point line.
    const QPoint edge(int(g.block.left() + 1), int(g.block.center().y()));
    // Untargeted, this pixel stays white, which shows that the accent below comes from the target
    // state and not from the tile itself.
    EXPECT_EQ(paint(false).pixelColor(edge), QColor(Qt::white));
    EXPECT_EQ(paint(true).pixelColor(edge).rgb(), NBOTheme::accent().resolved().rgb());
}
