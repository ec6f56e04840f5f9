/*
 * Draws a short status text on a tinted capsule and sizes itself to fit it. sizeHint() and
 * paintEvent() use the same caption font and insets, so a change to one must be made in the other
 * or the text no longer fits.
 */
#include "app/sharing/StatusBadge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nubo {

StatusBadge::StatusBadge(const StatusStyle &style, QWidget *parent)
    : QWidget(parent)
    , m_style(style) {
    setObjectName(QStringLiteral("status-badge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_style.text);
}

void StatusBadge::setStyle(const StatusStyle &style) {
    m_style = style;
    setAccessibleName(m_style.text);
    // The new text may need another width, so the layout is told to ask for sizeHint() again;
    // update() repaints even when the size stays the same.
    updateGeometry();
    update();
}

QSize StatusBadge::sizeHint() const {
    const QFontMetricsF metrics(NBOTheme::caption());
    // Rounded up so that no fraction of a glyph is lost: an advance of 40.3 becomes 41, plus 12
    // for the insets, 53 in all.
    return {int(std::ceil(metrics.horizontalAdvance(m_style.text))) + 2 * horizontalInset,
            int(std::ceil(metrics.height())) + 2 * verticalInset};
}

void StatusBadge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    // Half the height turns the short sides into half circles: 18 high gives a radius of 9.
    const qreal radius = box.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, m_style.color.withOpacity(fillOpacity).resolved());
    painter.setFont(NBOTheme::caption());
    painter.setPen(m_style.color.resolved());
    painter.drawText(box.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset),
                     Qt::AlignCenter | Qt::TextSingleLine, m_style.text);
}

} // namespace nubo
