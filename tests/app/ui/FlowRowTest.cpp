/*
 * Checks how items of given sizes wrap into rows, first as plain arithmetic and then in a layout
 * that holds widgets. The static functions turn sizes and a width into a fitted size and item
 * origins, and a shared table of cases keeps the two answers in step. The last test reads a
 * layout's hints, then sets its geometry. The spacing is 4 throughout, between items and between
 * rows.
 */
#include "app/ui/FlowRow.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace nubo;

namespace {

struct FlowCase {
    const char *name;
    std::vector<QSizeF> sizes;
    // Empty means no limit, unlike 0, which gives each item a row of its own.
    std::optional<qreal> width;
    QSizeF fits;
    std::vector<QPointF> origins; // placed in (0, 0, width or the fitted width, …)
};

} // namespace

TEST(FlowRowTest, SizesAndPlacesItemsRowByRow) {
    const std::vector<QSizeF> three{{30, 10}, {30, 10}, {30, 12}};
    // Gaps count only between items: 30 + 4 + 30 + 4 + 30 = 98 fits in 98, while 97 wraps the
    // third item and the height becomes 10 + 4 + 12 = 26.
    const std::vector<FlowCase> cases{
        {"the third item ends exactly at the edge", three, 98.0, {98, 12}, {{0, 0}, {34, 0}, {68, 0}}},
        {"one pixel less sends it to a second row", three, 97.0, {64, 26}, {{0, 0}, {34, 0}, {0, 14}}},
        {"no proposed width keeps one row", three, std::nullopt, {98, 12}, {{0, 0}, {34, 0}, {68, 0}}},
        {"an item wider than the width sits alone, the width is the proposed one",
         {{120, 8}},
         50.0,
         {50, 8},
         {{0, 0}}},
        {"no items", {}, 80.0, {0, 0}, {}},
        {"a width of 0 gives each item its row",
         {{10, 5}, {20, 7}, {5, 3}},
         0.0,
         {0, 5 + 4 + 7 + 4 + 3},
         {{0, 0}, {0, 9}, {0, 20}}},
        {"each row starts below the tallest item above",
         {{40, 20}, {40, 6}, {40, 9}, {40, 30}},
         90.0,
         {84, 20 + 4 + 30},
         {{0, 0}, {44, 0}, {0, 24}, {44, 24}}},
    };
    for (const FlowCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowRow::sizeThatFits(c.width, c.sizes, 4), c.fits);
        // Without a proposed width, placement gets the fitted one and must still keep the single
        // row.
        const qreal boundsWidth = c.width ? *c.width : c.fits.width();
        EXPECT_EQ(FlowRow::placeSubviews(QRectF(0, 0, boundsWidth, 500), c.sizes, 4), c.origins);
    }
}

TEST(FlowRowTest, PlacementStartsAtTheBoundsOrigin) {
    const std::vector<QSizeF> sizes{{30, 10}, {30, 10}};
    // 10 + 30 + 4 + 30 = 74 passes 73: the second item wraps back to x = 10.
    EXPECT_EQ(FlowRow::placeSubviews(QRectF(10, 20, 63, 100), sizes, 4),
              (std::vector<QPointF>{{10, 20}, {10, 34}}));
    EXPECT_EQ(FlowRow::placeSubviews(QRectF(10, 20, 64, 100), sizes, 4),
              (std::vector<QPointF>{{10, 20}, {44, 20}}));
}

TEST(FlowRowTest, AWidgetNarrowedWrapsItsItemsAndGrowsInHeight) {
    QWidget host;
    auto *flow = new FlowRow(4, &host);
    std::vector<QLabel *> chips;
    for (int i = 0; i < 3; ++i) {
        auto *chip = new QLabel(&host);
        chip->setFixedSize(30, 10);
        flow->addWidget(chip);
        chips.push_back(chip);
    }
    // At 500 by 50 this label would change every hint below if it counted. The chips do count
    // although the host is never shown, so what matters is the explicit hide, not visibility on
    // screen.
    auto *hidden = new QLabel(&host);
    hidden->setFixedSize(500, 50);
    flow->addWidget(hidden);
    hidden->hide();

    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->sizeHint(), QSize(98, 10));
    EXPECT_EQ(flow->heightForWidth(98), 10);
    EXPECT_EQ(flow->heightForWidth(97), 24);
    EXPECT_EQ(flow->minimumSize().width(), 30);

    flow->setGeometry(QRect(0, 0, 98, 10));
    EXPECT_EQ(chips[2]->geometry(), QRect(68, 0, 30, 10));
    flow->setGeometry(QRect(0, 0, 64, 60));
    EXPECT_EQ(chips[2]->geometry(), QRect(0, 14, 30, 10));
    EXPECT_EQ(chips[1]->geometry(), QRect(34, 0, 30, 10));
}
