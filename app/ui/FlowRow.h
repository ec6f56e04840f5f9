#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace nubo {

// A wrapping layout: items side by side from left to right, a new row when
// the next item would pass the right edge. Every item keeps its ideal size
// (its size hint; hidden items take no place); rows line up on their top
// edge, `spacing` apart, and items of a row are `spacing` apart. The first
// item of a row never moves down, however wide it is. The layout reports its
// height for a width, so a container gives it the rows it needs.
class FlowRow : public QLayout {
    Q_OBJECT
public:
    explicit FlowRow(qreal spacing, QWidget *parent = nullptr);
    ~FlowRow() override;

    qreal flowSpacing() const { return m_spacing; }
    void setFlowSpacing(qreal spacing);

    // The size the rows need for a proposed width (none: a single row). The
    // width is at most the proposed one, even when an item alone is wider.
    static QSizeF sizeThatFits(std::optional<qreal> proposedWidth, const std::vector<QSizeF> &sizes,
                               qreal spacing);
    // The top-left corner of each item, in order, laid out in `bounds`; each
    // item is given its own size.
    static std::vector<QPointF> placeSubviews(const QRectF &bounds, const std::vector<QSizeF> &sizes,
                                              qreal spacing);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int spacing() const override;
    void setSpacing(int spacing) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The items that take part (visible ones) and their ideal sizes.
    std::vector<QSizeF> idealSizes(QList<QLayoutItem *> *shown) const;

    QList<QLayoutItem *> m_items;
    qreal m_spacing;
};

} // namespace nubo
