#include "app/browser/BrowserWidgets.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace nubo {

void HoverButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

LinkButton::LinkButton(const QString &text, const QFont &font, QWidget *parent)
    : HoverButton(parent) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QFont shown = font();
    shown.setUnderline(hovered() || hasFocus());
    painter.setFont(shown);
    QColor ink = NBOTheme::accent().resolved();
    if (!isEnabled()) ink = NBOTheme::textTertiary().resolved();
    if (isDown()) ink = ink.darker(120);
    painter.setPen(ink);
    painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

ToggleButton::ToggleButton(const QString &text, QWidget *parent)
    : HoverButton(parent) {
    setText(text);
    setCheckable(true);
    setFont(NBOTheme::callout());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QSize ToggleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

void ToggleButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    const bool on = isChecked();
    QColor fill = on ? NBOTheme::accentSoft().resolved() : NBOTheme::surface().resolved();
    if (hovered() && !on) fill = NBOTheme::well().resolved();
    painter.fillPath(shape, fill);
    const QColor edge = (on || hasFocus()) ? NBOTheme::accent().resolved() : NBOTheme::hairline().resolved();
    painter.strokePath(shape, QPen(edge, 1));
    QColor ink = on ? NBOTheme::accent().resolved() : NBOTheme::textPrimary().resolved();
    if (!isEnabled()) ink = NBOTheme::textTertiary().resolved();
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace nubo
