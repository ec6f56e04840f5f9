#include "tests/app/browser/BrowserFixture.h"

#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserTable.h"
#include "app/model/AppSettings.h"

#include <QImage>

using namespace nubo;
using namespace nubo::test;

namespace {

// A row or a tile whose name piles combining marks up and down is drawn
// between two plain ones: whatever its name, nothing of it reaches them.
class NameOverdrawTest : public BrowserTest {
protected:
    NameOverdrawTest() {
        put({file("a", "a-avant.txt"), file("b", "b.txt"), file("c", "c-après.txt")});
    }

    static QString piled() {
        QString name = QStringLiteral("b");
        for (int i = 0; i < 400; ++i)
            name += QChar(i % 2 ? u'\u0316' : u'\u0301'); // below, above
        return name + QStringLiteral(".txt");
    }

    // The view's pixels, those of the piled name's cell or tile blanked, and
    // those of the cell or tile.
    std::pair<QImage, QImage> around(BrowserView &view, bool grid) {
        settle();
        QWidget *area = grid ? static_cast<QWidget *>(view.grid()->viewport()) : view.table()->viewport();
        QImage picture = area->grab().toImage();
        const QRect own = grid ? view.grid()->tileRect(1) : view.table()->visualRect(view.table()->model()->index(1, 0));
        const qreal ratio = picture.devicePixelRatio();
        const QImage inside = picture.copy(QRect(own.topLeft() * ratio, own.size() * ratio));
        for (int y = int(own.top() * ratio); y < int((own.bottom() + 1) * ratio); ++y)
            for (int x = int(own.left() * ratio); x < int((own.right() + 1) * ratio); ++x)
                if (picture.rect().contains(x, y)) picture.setPixel(x, y, 0);
        return {picture, inside};
    }
};

} // namespace

TEST_F(NameOverdrawTest, APiledNameStaysInItsCellAndItsTile) {
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "table");
        model.settings()->setGridView(grid);
        put({file("b", "b.txt")});
        auto view = makeView({900, 600});
        const auto [plain, plainCell] = around(*view, grid);
        put({file("b", piled())});
        const auto [beside, piledCell] = around(*view, grid);
        ASSERT_FALSE(plain.isNull());
        EXPECT_TRUE(plain == beside);
        // The piled name is drawn, in its place.
        EXPECT_FALSE(plainCell == piledCell);
    }
}
