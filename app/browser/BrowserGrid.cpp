/*
 * Draws the browser's items as equal tiles whose places are computed from the row number instead
 * of being laid out by QListView. relayout fixes the tile width and the column count,
 * updateGeometries derives the scroll range from them, and tileRect and indexAt convert between
 * rows and positions for painting, hit testing and scrolling. Selection, anchor and renaming
 * belong to the navigator, which the mouse handlers update directly, so Qt's own selection and
 * cursor are left idle.
 */
#include "app/browser/BrowserGrid.h"

#include "app/browser/BrowserItemModel.h"
#include "app/browser/BrowserView.h"
#include "app/browser/GridCell.h"
#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/ui/ItemViews.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>

namespace nubo {

namespace gridGeometry {

// A setting out of range takes the nearest size: -1 gives 112 and 7 gives 196.
int tileSide(int gridSize) {
    static constexpr int sides[] = {112, 148, 196};
    return sides[std::clamp(gridSize, 0, 2)];
}

// n tiles need n * side + (n - 1) * spacing, hence the one spacing added to the free width before
// dividing. With a padding of 20, a spacing of 12 and a side of 148, a width of 800 gives 772 /
// 160 = 4 columns. The minimum of 1 matters because other methods divide by the column count.
int columns(int width, int side) {
    return std::max(1, (width - 2 * padding + spacing) / (spacing + side));
}

} // namespace gridGeometry

// ---- BrowserGrid ----

BrowserGrid::BrowserGrid(BrowserView *browser, QWidget *parent)
    : QListView(parent)
    , m_browser(browser) {
    setObjectName(QStringLiteral("browser-grid"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Moves have to arrive without a pressed button too, or the hover highlight would not follow
    // the pointer.
    setMouseTracking(true);
    // Qt's own drag is off because mouseMoveEvent starts the drags itself.
    setDragEnabled(false);
    m_cell = new GridCell(browser ? browser->model() : nullptr, this);
    m_cell->setTileWidth(tileSide());
    setItemDelegate(m_cell);
    m_scroll = new MotionModifier(NBOTheme::Motion::select(), this);
    if (browser && browser->model())
        connect(browser->model()->settings(), &AppSettings::gridSizeChanged, this, &BrowserGrid::relayout);
    if (browser && browser->nav())
        connect(browser->nav(), &Navigator::renamingIDChanged, this,
                [this] { m_cell->setRenamingID(m_browser && m_browser->nav() ? m_browser->nav()->renamingID() : std::nullopt); });
}

int BrowserGrid::tileSide() const {
    // Without a model the middle size, 148, is used.
    const int size = m_browser && m_browser->model() ? m_browser->model()->settings()->gridSize() : 1;
    return gridGeometry::tileSide(size);
}

// Measures the first item and uses its height for the whole grid, which holds only as long as the
// delegate gives the items equal heights. An empty model passes an invalid index to the delegate,
// and the result is at least 1.
int BrowserGrid::tileHeight() const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, tileSide(), tileSide());
    const QModelIndex first = model() && model()->rowCount() > 0 ? model()->index(0, 0) : QModelIndex();
    return std::max(1, itemDelegate()->sizeHint(option, first).height());
}

int BrowserGrid::columnCount() const {
    return m_columns;
}

QRect BrowserGrid::tileRect(int row) const {
    if (row < 0) return {};
    const int side = tileSide();
    const int height = tileHeight();
    const int column = row % m_columns;
    const int line = row / m_columns;
    return QRect(gridGeometry::padding + column * (side + gridGeometry::spacing) - horizontalOffset(),
                 gridGeometry::padding + line * (height + gridGeometry::spacing) - verticalOffset(), side, height);
}

void BrowserGrid::keyboardSearch(const QString &) {
    // Type-ahead belongs to the browser's keyboard.
}

QRect BrowserGrid::visualRect(const QModelIndex &index) const {
    if (!index.isValid() || !model() || index.row() >= model()->rowCount()) return {};
    return tileRect(index.row());
}

// The inverse of tileRect: a point in the padding or in a gap between tiles hits nothing. With a
// side of 148 and a spacing of 12, x = 170 is 10 pixels into column 1, while x = 155 lies in the
// gap after column 0.
QModelIndex BrowserGrid::indexAt(const QPoint &point) const {
    if (!model()) return {};
    const int side = tileSide();
    const int height = tileHeight();
    const int x = point.x() + horizontalOffset() - gridGeometry::padding;
    const int y = point.y() + verticalOffset() - gridGeometry::padding;
    // Has to precede the divisions: integer division truncates toward zero, so -5 / 160 would pass
    // for column 0.
    if (x < 0 || y < 0) return {};
    const int column = x / (side + gridGeometry::spacing);
    const int line = y / (height + gridGeometry::spacing);
    if (column >= m_columns || x % (side + gridGeometry::spacing) >= side ||
        y % (height + gridGeometry::spacing) >= height)
        return {};
    const int row = line * m_columns + column;
    // The last line may be incomplete, and its free places have no item.
    if (row >= model()->rowCount()) return {};
    return model()->index(row, 0);
}

void BrowserGrid::scrollTo(const QModelIndex &index, ScrollHint) {
    if (index.isValid()) scrollToRow(index.row());
}

// Scrolls by the least distance that brings the tile into view with the padding around it, and not
// at all when it is already there.
void BrowserGrid::scrollToRow(int row) {
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    const QRect tile = tileRect(row);
    const int top = verticalOffset();
    int target = top;
    // The tile's position is relative to the viewport, so the current offset is added back. With
    // an offset of 300, a padding of 20 and a tile at -50, the target is 300 - 50 - 20 = 230,
    // which puts the tile at 20.
    if (tile.top() < gridGeometry::padding)
        target = top + tile.top() - gridGeometry::padding;
    else if (tile.bottom() > viewport()->height() - gridGeometry::padding)
        target = top + tile.bottom() - viewport()->height() + gridGeometry::padding;
    target = std::clamp(target, 0, verticalScrollBar()->maximum());
    if (target == top) return;
    QScrollBar *bar = verticalScrollBar();
    // p is the progress of the animation: 0 leaves the bar where it was and 1 puts it on the
    // target.
    m_scroll->run([bar, top, target](qreal p) { bar->setValue(top + int(std::lround((target - top) * p))); });
}

void BrowserGrid::doItemsLayout() {
    // The geometry is computed, never laid out item by item.
    QAbstractItemView::doItemsLayout();
    // The base call above names QAbstractItemView to bypass QListView's own placement, so the
    // columns and the scroll range have to be refreshed here.
    relayout();
}

// The order matters: the delegate gets its width before tileHeight asks it for a size, m_columns
// is set before the scroll range is derived from it, and the signal goes out last, when listeners
// can already rely on the new geometry.
void BrowserGrid::relayout() {
    m_cell->setTileWidth(tileSide());
    // Uses the widget's full width, not the viewport's, so a scroll bar that appears or goes does
    // not change the number of columns.
    const int columns = gridGeometry::columns(width(), tileSide());
    const bool changed = columns != m_columns;
    m_columns = columns;
    updateGeometries();
    viewport()->update();
    if (changed) Q_EMIT columnCountChanged(m_columns);
}

void BrowserGrid::updateGeometries() {
    const int rows = model() ? model()->rowCount() : 0;
    // Rounds up to whole lines: 9 rows in 4 columns give 12 / 4 = 3, and no rows give 3 / 4 = 0.
    const int lines = (rows + m_columns - 1) / m_columns;
    const int height = tileHeight();
    // Spacing lies only between lines, so 3 lines have 2 gaps; the padding counts once above and
    // once below.
    const int content = lines == 0 ? 0 : 2 * gridGeometry::padding + lines * height + (lines - 1) * gridGeometry::spacing;
    QScrollBar *bar = verticalScrollBar();
    // Content that fits gives a range of zero, and the as-needed bar then stays hidden.
    bar->setRange(0, std::max(0, content - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(1, (height + gridGeometry::spacing) / 3));
    horizontalScrollBar()->setRange(0, 0);
}

int BrowserGrid::horizontalOffset() const {
    return 0;
}

int BrowserGrid::verticalOffset() const {
    return verticalScrollBar()->value();
}

QModelIndex BrowserGrid::moveCursor(CursorAction, Qt::KeyboardModifiers) {
    // Keys move the selection through the browser's keyboard, not the view's cursor.
    return currentIndex();
}

void BrowserGrid::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {
    // Selection is the navigator's, set by clicks.
}

QRegion BrowserGrid::visualRegionForSelection(const QItemSelection &) const {
    return viewport()->rect();
}

bool BrowserGrid::isIndexHidden(const QModelIndex &) const {
    return false;
}

void BrowserGrid::resizeEvent(QResizeEvent *event) {
    // Skips QListView's handler for the same reason as in doItemsLayout.
    QAbstractItemView::resizeEvent(event);
    relayout();
}

void BrowserGrid::paintEvent(QPaintEvent *event) {
    if (!model()) return;
    QPainter painter(viewport());
    const int rows = model()->rowCount();
    if (rows == 0) return;
    const int height = tileHeight();
    const int lineHeight = height + gridGeometry::spacing;
    const QRect exposed = event->rect();
    // Only the lines that touch the exposed area are visited, so the cost of a repaint does not
    // grow with the folder. Within the top padding the difference is negative, and the maximum
    // keeps the line at 0 or above.
    const int firstLine = std::max(0, (exposed.top() + verticalOffset() - gridGeometry::padding) / lineHeight);
    const int lastLine = std::max(0, (exposed.bottom() + verticalOffset() - gridGeometry::padding) / lineHeight);
    const QSet<QString> selection = m_browser && m_browser->nav() ? m_browser->nav()->selection() : QSet<QString>();
    const int first = firstLine * m_columns;
    // Covers the last exposed line to its end, cut to the rows that exist.
    const int last = std::min(rows - 1, (lastLine + 1) * m_columns - 1);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = tileRect(row);
        if (!option.rect.intersects(exposed)) continue;
        option.state |= QStyle::State_Enabled;
        // The selected state comes from the navigator's ids, since the view's own selection model
        // stays empty.
        if (selection.contains(index.data(BrowserItemModel::idRole).toString())) option.state |= QStyle::State_Selected;
        if (row == m_hoverRow) option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// Control toggles the row and makes it the anchor; Shift selects from the anchor to the row; a
// plain click selects the row alone and anchors it. Shift leaves the anchor in place: with the
// anchor on row 2, Shift on row 5 selects 2 to 5, and Shift on row 0 then selects 0 to 2.
void BrowserGrid::click(int row, Qt::KeyboardModifiers modifiers) {
    if (!m_browser || !m_browser->nav()) return;
    Navigator *nav = m_browser->nav();
    const std::vector<BrowserRow> &rows = m_browser->rows();
    if (row < 0 || size_t(row) >= rows.size()) return;
    const QString id = rows[size_t(row)].item.id;
    if (modifiers & Qt::ControlModifier) {
        QSet<QString> selection = nav->selection();
        if (selection.contains(id))
            selection.remove(id);
        else
            selection.insert(id);
        nav->setSelection(selection);
        nav->setAnchorID(id);
    } else {
        std::optional<int> anchor;
        // The anchor is stored as an id, so its row is looked up in the present order. When it is
        // no longer listed, the click counts as a plain one.
        if ((modifiers & Qt::ShiftModifier) && nav->anchorID()) {
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].item.id == *nav->anchorID()) {
                    anchor = int(i);
                    break;
                }
        }
        if (anchor) {
            QSet<QString> selection;
            for (int i = std::min(*anchor, row); i <= std::max(*anchor, row); ++i)
                selection.insert(rows[size_t(i)].item.id);
            nav->setSelection(selection);
        } else {
            nav->setSelection({id});
            nav->setAnchorID(id);
        }
    }
    m_browser->setLeadID(id);
    // Keys go to the browser, not to a text field that had the focus.
    setFocus(Qt::MouseFocusReason);
}

void BrowserGrid::mousePressEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_browser || !m_browser->nav()) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        // The row and position of the press are what mouseMoveEvent measures a drag from.
        m_pressRow = index.row();
        m_pressPos = event->position().toPoint();
        click(index.row(), event->modifiers());
        return;
    }
    // A press beside the tiles clears the selection and ends a renaming.
    m_browser->nav()->setSelection({});
    m_browser->nav()->setRenamingID(std::nullopt);
    setFocus(Qt::MouseFocusReason);
}

void BrowserGrid::mouseReleaseEvent(QMouseEvent *event) {
    // Without this reset, a later move with the button held could start a drag from a tile pressed
    // earlier.
    m_pressRow = -1;
    event->accept();
}

// Qt sends this in place of the second press, so click runs once for a double click and the
// selection is not changed again.
void BrowserGrid::mouseDoubleClickEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_browser) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const auto *items = qobject_cast<const BrowserItemModel *>(model());
    if (const BrowserRow *row = items ? items->row(index) : nullptr) m_browser->open(row->item);
}

void BrowserGrid::mouseMoveEvent(QMouseEvent *event) {
    // Dragging a tile carries the selection when the tile is in it, else the tile alone.
    if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 && m_browser && m_browser->nav() &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const std::vector<BrowserRow> &rows = m_browser->rows();
        // Taking the row and resetting it at once lets one press start at most one drag. The rows
        // may have changed since the press, hence the bounds check that follows.
        const int row = std::exchange(m_pressRow, -1);
        if (size_t(row) < rows.size()) {
            const DriveItem &item = rows[size_t(row)].item;
            const QSet<QString> &selection = m_browser->nav()->selection();
            startItemDrag(this, m_browser->model(),
                          selection.contains(item.id) ? m_browser->selectedItems(selection)
                                                      : std::vector<DriveItem>{item});
        }
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const int hover = index.isValid() ? index.row() : -1;
    // Repaints only when the hovered tile changes, not on every pixel of movement.
    if (hover != m_hoverRow) {
        m_hoverRow = hover;
        viewport()->update();
    }
    event->accept();
}

void BrowserGrid::leaveEvent(QEvent *event) {
    if (m_hoverRow != -1) {
        m_hoverRow = -1;
        viewport()->update();
    }
    QListView::leaveEvent(event);
}

// On a selected tile the menu acts on the whole selection, on another tile on that one alone,
// without changing the selection. Beside the tiles it gets an empty list.
void BrowserGrid::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
    if (!m_browser || !m_browser->nav()) return;
    const QModelIndex index = indexAt(event->pos());
    const auto *items = qobject_cast<const BrowserItemModel *>(model());
    const BrowserRow *row = items ? items->row(index) : nullptr;
    if (!row) {
        m_browser->showItemMenu({}, event->globalPos(), false);
        return;
    }
    const QSet<QString> &selection = m_browser->nav()->selection();
    const std::vector<DriveItem> acted =
        selection.contains(row->item.id) ? m_browser->selectedItems(selection) : std::vector<DriveItem>{row->item};
    m_browser->showItemMenu(acted, event->globalPos(), true);
}

} // namespace nubo
