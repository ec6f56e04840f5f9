#pragma once

#include <QListView>
#include <QPointer>

#include <optional>

namespace nubo {

class BrowserView;
class GridCell;
class MotionModifier;

// The grid's geometry: tiles T points wide (112, 148 or 196 for the grid
// sizes 0, 1 and 2, clamped), 12 points apart, 16 points of padding on
// every side, and as many columns as fit the list area's width.
namespace gridGeometry {
inline constexpr int spacing = 12;
inline constexpr int padding = 16;
int tileSide(int gridSize);
// C = max(1, ⌊(W − 32 + S) ÷ (S + T)⌋), truncated towards zero.
int columns(int width, int tileSide);
} // namespace gridGeometry

// The browser's grid ("browser-grid"): a list view in icon mode whose
// geometry and mouse handling are the browser's own. Tiles are T points
// wide and as high as the delegate asks for a tile of that width; only
// the tiles in view are painted. Clicks select as the navigator's selection
// (Ctrl adds or removes and moves the anchor, Shift selects from the anchor,
// a plain click selects the tile alone), a double click opens the tile, a
// secondary click shows the item menu of the selection (a selected tile) or
// of the tile alone, and the empty area clears the selection and the rename.
class BrowserGrid : public QListView {
    Q_OBJECT
public:
    explicit BrowserGrid(BrowserView *browser, QWidget *parent = nullptr);

    int tileSide() const;
    int tileHeight() const;
    int columnCount() const;
    // A row's tile in viewport coordinates.
    QRect tileRect(int row) const;
    // Scrolls to a row's tile, animated with the selection preset.
    void scrollToRow(int row);
    // The tiles' delegate.
    GridCell *cell() const { return m_cell; }

    void keyboardSearch(const QString &search) override;
    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

Q_SIGNALS:
    // The column count changed (the width or the tile size did).
    void columnCountChanged(int columns);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void updateGeometries() override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    bool isIndexHidden(const QModelIndex &index) const override;

private:
    void click(int row, Qt::KeyboardModifiers modifiers);
    void relayout();

    QPointer<BrowserView> m_browser;
    int m_columns = 1;
    int m_hoverRow = -1;
    // The tile a left press hit and where, until a drag starts or the button goes up.
    int m_pressRow = -1;
    QPoint m_pressPos;
    GridCell *m_cell;
    MotionModifier *m_scroll;
};

} // namespace nubo
