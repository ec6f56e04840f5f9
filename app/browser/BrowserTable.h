#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

namespace nubo {

class BrowserView;

// The name cell of the table: the item's icon (or its thumbnail once the
// store has one) at 20 points, the name on one line elided in the middle as
// plain text, then the item's badges.
class NameCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int iconSide = 20;
    static constexpr int gap = 8;
    static constexpr int badgeSide = 12;

    explicit NameCellDelegate(BrowserView *browser, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Where the name (or its rename field) lies in a cell.
    static QRect nameRect(const QRect &cell);

private:
    BrowserView *m_browser;
};

// The browser's list ("browser-table"): five columns with sortable headers,
// rows selected as the navigator's selection, a double click opens the
// clicked row, the item menu on a secondary click. Type-ahead is the
// browser keyboard's, never the view's own; nothing is edited in place but
// the rename field the browser lays over the name.
class BrowserTable : public QTableView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    explicit BrowserTable(BrowserView *browser, QWidget *parent = nullptr);

    void keyboardSearch(const QString &search) override;
    // Sets every column to its ideal width within its bounds.
    void resetColumnWidths();
    // Shows the sort order's first key in the header.
    void showSortIndicator();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // A drag carries the selected items.
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void clampSection(int section, int oldSize, int newSize);
    void headerClicked(int section);
    void fillNameColumn();

    BrowserView *m_browser;
    bool m_clamping = false;
};

} // namespace nubo
