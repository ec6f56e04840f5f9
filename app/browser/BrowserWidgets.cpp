/*
 * Turns symbols into tinted icons and draws an accent-coloured button by hand. TintedButton
 * reserves room for glyph, gap and text in sizeHint(), and paintEvent() lays the same pieces out
 * again for the width it really gets, with press, hover and focus told apart by opacity alone.
 */
#include "app/browser/BrowserWidgets.h"

#include "app/ui/Symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace nubo {

QIcon tintedSymbol(const QString &symbol, const ThemeColor &color, qreal devicePixelRatio) {
    return QIcon(symbols::pixmap(symbol, 16, color.resolved(), devicePixelRatio));
}

TintedButton::TintedButton(const QString &text, const QString &symbol, QWidget *parent)
    : HoverButton(parent)
    , m_symbol(symbol) {
    setText(text);
    setFont(NBOTheme::body());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TintedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A glyph of 14, a gap of 6 and 24 for both sides; painting holds back only 16, so at this
    // width the text has 8 pixels to spare and is not elided.
    return {metrics.horizontalAdvance(text()) + 14 + 6 + 24, metrics.height() + 2 * 3 + 8};
}

void TintedButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = NBOTheme::accent().resolved();
    QColor fill = accent;
    fill.setAlphaF(isDown() ? 0.26 : hovered() ? 0.18 : 0.12);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, fill);
    QColor edge = accent;
    edge.setAlphaF(hasFocus() ? 1.0 : 0.35);
    painter.strokePath(shape, QPen(edge, 1));
    const QFontMetrics metrics(font());
    const int textWidth = qMin(metrics.horizontalAdvance(text()), width() - 14 - 6 - 16);
    const qreal total = 14 + 6 + textWidth;
    const qreal left = (width() - total) / 2;
    const QPixmap glyph = symbols::pixmap(m_symbol, 14, accent, devicePixelRatioF());
    if (!glyph.isNull()) painter.drawPixmap(QPointF(left, (height() - 14) / 2.0), glyph);
    painter.setPen(accent);
    painter.setFont(font());
    // The text starts after glyph and gap (14 + 6 = 20); the extra pixel keeps rounding from
    // cutting text that just fits.
    painter.drawText(QRectF(left + 20, 0, textWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth + 1));
}

} // namespace nubo
