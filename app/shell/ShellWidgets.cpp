/*
 * Small widgets that paint themselves in theme colours, and two helpers for default buttons and
 * window titles. The hover-aware buttons set a flag in enterEvent, clear it in leaveEvent and ask
 * for a repaint; painting then combines it with the checked, pressed, focused or enabled state
 * that Qt keeps. Colours are resolved at each paint, so a repaint is enough when the appearance
 * changes. Several size hints repeat the margins and gaps of the painting code, so the two must
 * change together.
 */
#include "app/shell/ShellWidgets.h"

#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace nubo {

// ---- HoverButton, LinkButton, ToggleButton ----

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
    // Maximum lets a layout shrink the link but not stretch it past its text, so the empty space
    // beside it does not take clicks.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 2 extra pixels are the 1 pixel margin that paintEvent takes off on each side.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QFont shown = font();
    // The underline also stands for keyboard focus, since no ring is drawn.
    shown.setUnderline(hovered() || hasFocus());
    painter.setFont(shown);
    QColor ink = NBOTheme::accent().resolved();
    if (!isEnabled()) ink = NBOTheme::textTertiary().resolved();
    if (isDown()) ink = ink.darker(120);
    painter.setPen(ink);
    painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text());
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

void ToggleButton::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    // A symbol changes the width that sizeHint() asks for, so the layout has to be told as well as
    // the painter.
    updateGeometry();
    update();
}

// The symbol is a square as high as a line of the text, or 0 without one; the gap of 4 beside it
// is added by the callers.
qreal ToggleButton::symbolSide() const {
    return m_symbol.isEmpty() ? 0 : QFontMetricsF(font()).height();
}

QSize ToggleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbol = m_symbol.isEmpty() ? 0 : int(symbolSide()) + 4;
    return {metrics.horizontalAdvance(text()) + symbol + 20, metrics.height() + 10};
}

void ToggleButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 pixel outline on pixel centres, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    const bool on = isChecked();
    QColor fill = on ? NBOTheme::accentSoft().resolved() : NBOTheme::surface().resolved();
    // Hover changes the fill only while the toggle is off, so the checked colour is never hidden
    // by the pointer.
    if (hovered() && !on) fill = NBOTheme::well().resolved();
    painter.fillPath(shape, fill);
    const QColor edge = (on || hasFocus()) ? NBOTheme::accent().resolved() : NBOTheme::hairline().resolved();
    painter.strokePath(shape, QPen(edge, 1));
    QColor ink = on ? NBOTheme::accent().resolved() : NBOTheme::textPrimary().resolved();
    if (!isEnabled()) ink = NBOTheme::textTertiary().resolved();
    painter.setPen(ink);
    painter.setFont(font());
    if (m_symbol.isEmpty()) {
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        return;
    }
    // The symbol and the text, centred together.
    const qreal side = symbolSide();
    const qreal width = side + 4 + QFontMetricsF(font()).horizontalAdvance(text());
    // Centres the pair when it fits: in a button 80 wide, 16 + 4 + 40 = 60 leaves 10 on each side.
    // When it does not fit, it starts at that same margin of 10 and the text loses its end.
    const qreal left = (width < rect().width()) ? (rect().width() - width) / 2 : 10;
    // Drawn in the text's ink, so the symbol follows the checked and disabled states too.
    const QPixmap drawn = symbols::pixmap(m_symbol, side, ink, devicePixelRatioF());
    painter.drawPixmap(QPointF(left, (rect().height() - side) / 2), drawn);
    painter.drawText(QRectF(left + side + 4, 0, rect().width() - left - side - 4, rect().height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- MiniSwitch ----

MiniSwitch::MiniSwitch(QWidget *parent)
    : HoverButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MiniSwitch::sizeHint() const {
    return {26, 16};
}

void MiniSwitch::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    painter.setPen(on ? Qt::NoPen : QPen(NBOTheme::hairline().resolved(), 1));
    painter.setBrush(on ? NBOTheme::accent().resolved() : NBOTheme::well().resolved());
    painter.drawRoundedRect(track, radius, radius);
    // At the hinted 26 by 16 the track is 25 by 15 and the knob 12 across, with a gap of 1.5
    // around it; its left edge is at 2 when off and at 12 when on.
    const qreal knob = track.height() - 3;
    const qreal x = on ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(NBOTheme::accent().resolved(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, radius, radius);
    }
}

// ---- Hairline ----

Hairline::Hairline(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::hairline().resolved());
}

// ---- PlainButton ----

PlainButton::PlainButton(QWidget *parent)
    : QAbstractButton(parent) {
    // Made on the button itself, so widgets added through content() become the button's children.
    m_content = new QHBoxLayout(this);
    m_content->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The size is that of the content alone, as the layout has no margins.
QSize PlainButton::sizeHint() const {
    return m_content->sizeHint();
}

QSize PlainButton::minimumSizeHint() const {
    return m_content->minimumSize();
}

void PlainButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PlainButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PlainButton::paintEvent(QPaintEvent *) {
    // At rest nothing is painted, so what lies behind the button shows through.
    if (!m_hovered && !isDown() && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = NBOTheme::textPrimary().resolved();
    // Pressing wins over hovering: 10 % opacity against 5 %.
    wash.setAlphaF(isDown() ? 0.10f : 0.05f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(NBOTheme::accent().resolved(), 1.5));
        // Inset by half the pen's width of 1.5, so the ring is not cut at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
}

// ---- BusyIndicator ----

BusyIndicator::BusyIndicator(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side) {
    setObjectName(QStringLiteral("busy-indicator"));
    setAccessibleName(QStringLiteral("Chargement"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    // Endless turns of 900 ms. The end, 360, is the same position as the start, 0, so the loop
    // shows no jump.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

QSize BusyIndicator::sizeHint() const {
    return {m_side, m_side};
}

bool BusyIndicator::isSpinning() const {
    return m_turn->state() == QAbstractAnimation::Running;
}

void BusyIndicator::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The setting is read at the moment of showing; a change made while the indicator is visible
    // counts from the next show.
    if (NBOTheme::Motion::animationsEnabled()) m_turn->start();
}

void BusyIndicator::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden indicator must not go on waking the event loop for repaints.
    m_turn->stop();
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth of the side but at least 1.5: a side of 20 gives 2, a side of 12 gives 1.5 and not
    // 1.2.
    const qreal pen = std::max(1.5, m_side / 10.0);
    const QRectF ring = QRectF(0, 0, m_side, m_side).adjusted(pen, pen, -pen, -pen);
    QColor track = NBOTheme::textSecondary().resolved();
    track.setAlphaF(0.18f);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    QPen arc(NBOTheme::textSecondary().resolved(), pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. 90 - m_angle
    // starts at the top and moves clockwise as the angle grows (at 90 it is 0, the right side);
    // the negative span draws 100 degrees clockwise from there.
    painter.drawArc(ring, int((90 - m_angle) * 16), -100 * 16);
}

// ---- PlaceholderPage ----

PlaceholderPage::PlaceholderPage(const QString &title, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("placeholder-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    m_title = new NBOText(title, NBOTheme::title(), NBOTheme::textSecondary(), this);
    m_title->setMaxLines(2);
    m_title->setAlignment(Qt::AlignHCenter);
    // This stretch and the equal one after the title keep it in the middle of the height.
    column->addStretch(1);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setAccessibleName(title);
}

QString PlaceholderPage::title() const {
    return m_title->text();
}

void PlaceholderPage::setTitle(const QString &title) {
    m_title->setText(title);
    // The accessible name is a copy of the title, so it has to be set along with the label.
    setAccessibleName(title);
}

void PlaceholderPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
}

void makeDefaultButton(QPushButton *button, QWidget *scope) {
    button->setDefault(true);
    // Qt lets a default button answer these keys only in a dialog, so elsewhere the shortcuts do
    // it. Return is the main key, Enter the keypad's.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, scope);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // The shortcuts belong to `scope` and can outlive the button. With the button as context
        // object, Qt drops the connection when it is destroyed, and the captured pointer is not
        // used after that.
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            // click() ignores a disabled button but not a hidden one, so visibility needs its own
            // test.
            if (button->isVisible() && button->isEnabled()) button->click();
        });
    }
}

QString plainWindowTitle(const QString &text) {
    QString title = text;
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace nubo
