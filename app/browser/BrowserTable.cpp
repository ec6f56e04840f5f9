/*
 * Shows the browser's rows as a table and turns clicks, drags and menu requests into calls on the
 * BrowserView, which holds the sort order and looks up the selected items. A header click hands
 * the view a new order, and the header's arrow is then set again from the order the view holds.
 * Widths pass through clampSection, which bounds the resized column, and fillNameColumn, which
 * gives the name column what the others leave; m_clamping marks the widths the table sets itself,
 * so that the header's sectionResized signal does not start the work again. NameCellDelegate
 * paints the name column straight from the BrowserRow, not from display text.
 */
#include "app/browser/BrowserTable.h"

#include "app/browser/BrowserItemModel.h"
#include "app/browser/BrowserView.h"
#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/ThumbnailStore.h"
#include "app/ui/ItemViews.h"
#include "app/ui/ItemVisuals.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace nubo {

// ---- NameCellDelegate ----

NameCellDelegate::NameCellDelegate(BrowserView *browser, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_browser(browser) {}

// The name starts 4 + 20 + 8 = 32 from the cell's left and stops 4 before its right: a cell 200
// wide leaves it 164. The badges are taken out of this width later, in paint.
QRect NameCellDelegate::nameRect(const QRect &cell) {
    return cell.adjusted(4 + iconSide + gap, 0, -4, 0);
}

void NameCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *items = qobject_cast<const BrowserItemModel *>(index.model());
    // The cast needs the view to sit directly on a BrowserItemModel; through a proxy model it
    // would give null and the cell would stay blank.
    const BrowserRow *row = items ? items->row(index) : nullptr;
    if (!row) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    drawRowBackground(painter, opt);
    const QWidget *widget = option.widget;

    painter->save();
    // Nothing of the row, however its name is made, is drawn outside its cell.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect cell = option.rect;
    // QRect::center() is a whole pixel: in a row 28 high starting at 0 it is 13, so the icon's top
    // lies at 13 - 10 + 0.5 = 3.5. The name and the badges use the same half pixel, which keeps
    // the three aligned.
    const QRectF iconRect(cell.left() + 4, cell.center().y() - iconSide / 2.0 + 0.5, iconSide, iconSide);
    AppModel *model = m_browser ? m_browser->model() : nullptr;
    std::optional<QImage> picture;
    if (model && !row->item.isFolder()) picture = model->thumbnails()->cached(ThumbnailStore::key(row->item));
    if (picture && !picture->isNull()) {
        // The picture is fitted whole into the icon's square and centred: 100 × 50 becomes 20 ×
        // 10, with 5 free above and below.
        const QSizeF size = QSizeF(picture->size()).scaled(iconRect.size(), Qt::KeepAspectRatio);
        const QRectF target(iconRect.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter->drawImage(target, *picture);
    } else {
        paintItemIcon(*painter, iconRect, row->item, widget ? widget->devicePixelRatioF() : 1.0);
    }

    // The badges, right after the name.
    std::vector<ItemBadge> badges;
    if (model) badges = itemBadges(*model, row->item);
    // Matches the drawing below: 6 before the first badge, 12 for each and 4 between them. Two
    // badges need 6 + 12 + 4 + 12 = 34, which is 2 × 16 + 2.
    const int badgesWidth = badges.empty() ? 0 : int(badges.size()) * (badgeSide + 4) + 2;
    const QRect textArea = nameRect(cell);
    TextBlock name(shownName(row->item.name), option.font);
    name.setMaxLines(1);
    name.setElideMode(Qt::ElideMiddle);
    const qreal natural = name.naturalSize().width();
    // A short name keeps its natural width, so the badges follow it closely; a long one is cut to
    // leave them room, for instance 164 - 34 = 130. The outer max keeps the width from going
    // negative in a very narrow cell.
    const qreal textWidth = std::max<qreal>(0, std::min<qreal>(natural, textArea.width() - badgesWidth));
    const qreal lineHeight = name.heightForWidth(textWidth > 0 ? textWidth : 1);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : NBOTheme::textPrimary().resolved());
    name.draw(*painter, QRectF(textArea.left(), cell.center().y() - lineHeight / 2 + 0.5, textWidth, lineHeight));
    qreal x = textArea.left() + textWidth + 6;
    const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
    for (const ItemBadge &badge : badges) {
        const QPixmap pixmap = symbols::pixmap(badge.symbol, badgeSide, badge.color.resolved(), dpr);
        painter->drawPixmap(QPointF(x, cell.center().y() - badgeSide / 2.0 + 0.5), pixmap);
        x += badgeSide + 4;
    }
    painter->restore();
}

QSize NameCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), BrowserTable::rowHeight));
    return size;
}

// ---- BrowserTable ----

BrowserTable::BrowserTable(BrowserView *browser, QWidget *parent)
    : QTableView(parent)
    , m_browser(browser) {
    setObjectName(QStringLiteral("browser-table"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows drag out; drops go to the browser's list area around the table.
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    // Qt's own sorting would have the model sort on a click; here headerClicked does that through
    // the view. This call also hides the sort indicator, so setSortIndicatorShown(true) has to
    // come after it.
    setSortingEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(20);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The view does not take ownership of a column's delegate; passing the table as parent is what
    // frees it.
    setItemDelegateForColumn(BrowserItemModel::nameColumn, new NameCellDelegate(browser, this));
    connect(header, &QHeaderView::sectionResized, this, &BrowserTable::clampSection);
    connect(header, &QHeaderView::sectionClicked, this, &BrowserTable::headerClicked);
}

void BrowserTable::keyboardSearch(const QString &) {
    // Type-ahead belongs to the browser's keyboard.
}

void BrowserTable::resetColumnWidths() {
    // The flag holds clampSection back while the columns change one by one, so the name column is
    // fitted once, at the end. That fit replaces the ideal width just given to it.
    m_clamping = true;
    for (int c = 0; c < BrowserItemModel::columnCount_; ++c)
        horizontalHeader()->resizeSection(c, BrowserItemModel::column(c).ideal);
    m_clamping = false;
    fillNameColumn();
}

void BrowserTable::showSortIndicator() {
    if (!m_browser) return;
    const BrowserSortOrder &order = m_browser->sortOrder();
    const std::optional<int> column = order.empty() ? std::nullopt : BrowserItemModel::columnOf(order.front().key);
    if (!column) {
        // Section -1 clears the arrow, for an empty order or a first key that has no column.
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    horizontalHeader()->setSortIndicator(*column, order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void BrowserTable::headerClicked(int section) {
    const std::optional<BrowserSort> key = BrowserItemModel::column(section).sort;
    if (key && m_browser) m_browser->setSortOrder(sortOrderAfterHeaderClick(m_browser->sortOrder(), *key));
    // The header turns its indicator by itself; it shows the order, whatever was clicked.
    showSortIndicator();
}

// Runs on every width change, whether dragged or set by code. Dragging the name column itself does
// not refill it, so it keeps the chosen width until another column or the table is resized.
void BrowserTable::clampSection(int section, int, int newSize) {
    if (m_clamping) return;
    const int clamped = BrowserItemModel::clampWidth(section, newSize);
    if (clamped != newSize) {
        m_clamping = true;
        horizontalHeader()->resizeSection(section, clamped);
        m_clamping = false;
    }
    if (section != BrowserItemModel::nameColumn) fillNameColumn();
}

void BrowserTable::fillNameColumn() {
    // The name takes the room the other columns leave, never less than its minimum.
    int others = 0;
    // Starting at 1 relies on the name column being the first. With a viewport of 800 and 500
    // taken by the others, the name is offered 300; when its minimum is larger than what is left,
    // the columns exceed the viewport and the table scrolls sideways.
    for (int c = 1; c < BrowserItemModel::columnCount_; ++c)
        others += horizontalHeader()->sectionSize(c);
    const int wanted = BrowserItemModel::clampWidth(BrowserItemModel::nameColumn, viewport()->width() - others);
    if (wanted == horizontalHeader()->sectionSize(BrowserItemModel::nameColumn)) return;
    m_clamping = true;
    horizontalHeader()->resizeSection(BrowserItemModel::nameColumn, wanted);
    m_clamping = false;
}

void BrowserTable::resizeEvent(QResizeEvent *event) {
    QTableView::resizeEvent(event);
    fillNameColumn();
}

void BrowserTable::mousePressEvent(QMouseEvent *event) {
    // A secondary click acts on what it hits without touching the selection.
    if (event->button() == Qt::RightButton) {
        // Returning before the base class is what leaves the selection alone; contextMenuEvent
        // then decides which items the menu acts on.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

// Replaces Qt's drag, which would be built from the model's mime data. Selected ids that the
// lookup does not find are left out, and no drag starts when none remain.
void BrowserTable::startDrag(Qt::DropActions) {
    if (!m_browser || !m_browser->nav()) return;
    std::vector<DriveItem> items = m_browser->selectedItems(m_browser->nav()->selection());
    if (!items.empty()) startItemDrag(this, m_browser->model(), std::move(items));
}

void BrowserTable::contextMenuEvent(QContextMenuEvent *event) {
    if (!m_browser) return;
    const auto *items = qobject_cast<const BrowserItemModel *>(model());
    const QModelIndex index = indexAt(event->pos());
    const BrowserRow *row = items ? items->row(index) : nullptr;
    std::vector<DriveItem> acted;
    if (row) {
        const QSet<QString> &selection = m_browser->nav()->selection();
        // A click inside the selection acts on all of it; a click on another row acts on that row
        // alone, and the selection stays as it was. Without a row under the pointer the menu gets
        // an empty list.
        if (selection.contains(row->item.id))
            acted = m_browser->selectedItems(selection);
        else
            acted = m_browser->selectedItems({row->item.id});
    }
    m_browser->showItemMenu(acted, event->globalPos(), true);
    event->accept();
}

} // namespace nubo
