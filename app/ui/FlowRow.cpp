/*
 * Lays items out in rows that wrap at the right edge, measuring and placing with two separate
 * walks. Size queries feed the ideal sizes of the visible items to the measuring walk, and setting
 * the geometry feeds the same sizes to the placing walk. Both walks must break rows by the same
 * rule, or the height promised for a width would not match the rows drawn. Changes to the items or
 * the spacing invalidate the layout so that Qt asks again.
 */
#include "app/ui/FlowRow.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nubo {

FlowRow::FlowRow(qreal spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing) {
    // Without this the margins would come from the widget style and shift the rows.
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
    // Items taken out belong to the caller, here the destructor. Deleting a widget's item leaves
    // the widget itself to its parent.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowRow::setFlowSpacing(qreal spacing) {
    if (m_spacing == spacing) return;
    m_spacing = spacing;
    invalidate();
}

// With widths 50, 50, 50, spacing 8 and 120 available, the second item ends at 108 and the third
// would end at 166, so it wraps and the width returned is 108. No sizes give an empty size.
QSizeF FlowRow::sizeThatFits(std::optional<qreal> proposedWidth, const std::vector<QSizeF> &sizes,
                             qreal spacing) {
    const qreal available = proposedWidth ? *proposedWidth : std::numeric_limits<qreal>::infinity();
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &size : sizes) {
        // The test on x keeps an item wider than the row from leaving an empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + size.width());
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return {std::min(available, widest), y + rowHeight};
}

std::vector<QPointF> FlowRow::placeSubviews(const QRectF &bounds, const std::vector<QSizeF> &sizes,
                                            qreal spacing) {
    std::vector<QPointF> origins;
    origins.reserve(sizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal rowHeight = 0;
    for (const QSizeF &size : sizes) {
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        origins.emplace_back(x, y);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return origins;
}

void FlowRow::addItem(QLayoutItem *item) {
    m_items.append(item);
    invalidate();
}

int FlowRow::count() const {
    return int(m_items.size());
}

// Qt walks a layout until it gets null, so an index past the end must be answered, not asserted.
QLayoutItem *FlowRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowRow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

// Qt's integer view of the spacing; the rows themselves use the unrounded value.
int FlowRow::spacing() const {
    return int(std::lround(m_spacing));
}

void FlowRow::setSpacing(int spacing) {
    setFlowSpacing(spacing);
}

Qt::Orientations FlowRow::expandingDirections() const {
    return {};
}

bool FlowRow::hasHeightForWidth() const {
    return true;
}

// When given, `shown` runs parallel to the returned sizes, index for index, although skipped items
// make both shorter than m_items.
std::vector<QSizeF> FlowRow::idealSizes(QList<QLayoutItem *> *shown) const {
    std::vector<QSizeF> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        sizes.emplace_back(item->sizeHint());
        if (shown) shown->append(item);
    }
    return sizes;
}

int FlowRow::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Margins wider than the widget leave a width of zero, never a negative one.
    const qreal inner = std::max(0, width - margins.left() - margins.right());
    const QSizeF size = sizeThatFits(inner, idealSizes(nullptr), m_spacing);
    return int(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize FlowRow::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSizeF size = sizeThatFits(std::nullopt, idealSizes(nullptr), m_spacing);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))).grownBy(margins);
}

QSize FlowRow::minimumSize() const {
    // As narrow as the widest item, every row then holding at least one item.
    QSize widest;
    for (const QSizeF &size : idealSizes(nullptr))
        widest = widest.expandedTo(size.toSize());
    const QMargins margins = contentsMargins();
    return QSize(widest.width() + margins.left() + margins.right(),
                 heightForWidth(widest.width() + margins.left() + margins.right()));
}

void FlowRow::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    QList<QLayoutItem *> shown;
    const std::vector<QSizeF> sizes = idealSizes(&shown);
    // QRectF's right edge is left plus width, whereas QRect's is one less; the conversion makes
    // rows break at the width heightForWidth() measured.
    const QRectF bounds = QRectF(rect.marginsRemoved(contentsMargins()));
    const std::vector<QPointF> origins = placeSubviews(bounds, sizes, m_spacing);
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(QRectF(origins[size_t(i)], sizes[size_t(i)]).toRect());
}

} // namespace nubo
