/*
 * Paints a drop hint over its parent widget and words the text it carries. setActive() drives a
 * single progress value between 0 and 1, and the margin, the pill's position, the room for the
 * label and the overall opacity all derive from it at paint time, so one animation moves
 * everything together. The overlay is not hidden when inactive: at progress 0 it simply paints
 * nothing.
 */
#include "app/browser/DropOverlay.h"

#include "app/model/AppModel.h"
#include "app/ui/Appearance.h"
#include "app/ui/Elevation.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nubo {

namespace {

constexpr qreal pillPaddingX = 12;
constexpr qreal pillPaddingY = 8;
constexpr qreal pillSpacing = 6; // between the symbol and the text

// In proportion to the label font and in whole pixels: a 13 pixel font gives 14.95, so 15.
qreal symbolSide() {
    return std::round(NBOTheme::bodyMedium().pixelSize() * 1.15);
}

} // namespace

DropOverlay::DropOverlay(QWidget *parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("drop-overlay"));
    m_motion = new MotionModifier(NBOTheme::Motion::drop(), this);
    // Nothing here puts the overlay in a layout, so it takes the parent's size now and watches the
    // parent's events for later resizes.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

void DropOverlay::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    // Starting from the present progress keeps a reversal smooth: switched off at 0.4, the overlay
    // runs from 0.4 to 0 and stands at 0.2 when p is 0.5.
    const qreal from = m_progress;
    const qreal to = active ? 1 : 0;
    if (active) raise();
    m_motion->run([this, from, to](qreal p) {
        m_progress = from + (to - from) * p;
        update();
    });
}

void DropOverlay::setLabel(const QString &label) {
    if (label == m_label) return;
    m_label = label;
    update();
}

// Linear between the two margins: at progress 0.5 it is 14 - 8 * 0.5 = 10.
qreal DropOverlay::margin() const {
    return inactiveMargin + (activeMargin - inactiveMargin) * m_progress;
}

QString DropOverlay::shownLabel() const {
    // What the margins, the pill's padding, the symbol and its gap leave for the text, with 16
    // more kept free. The room grows by 16 as margin() goes from 14 to 6, so the elision can
    // change between frames.
    const qreal room = width() - 2 * margin() - 2 * pillPaddingX - symbolSide() - pillSpacing - 16;
    TextBlock block(m_label, NBOTheme::bodyMedium());
    block.setMaxLines(1);
    block.setElideMode(Qt::ElideMiddle);
    return block.lines(std::max<qreal>(room, 1)).value(0);
}

QRectF DropOverlay::pillRect() const {
    if (m_label.isEmpty()) return {};
    const QFontMetricsF metrics(NBOTheme::bodyMedium());
    const qreal textWidth = textLineWidth(shownLabel(), NBOTheme::bodyMedium());
    const qreal contentHeight = std::max(std::ceil(metrics.height()), symbolSide());
    const QSizeF size(textWidth + symbolSide() + pillSpacing + 2 * pillPaddingX, contentHeight + 2 * pillPaddingY);
    // The bottom edge slides from height() - 14 at progress 0 to height() - 24 at progress 1.
    const qreal bottom = height() - pillBottom + pillDrop * (1 - m_progress);
    return QRectF((width() - size.width()) / 2, bottom - size.height(), size.width(), size.height());
}

bool DropOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void DropOverlay::paintEvent(QPaintEvent *) {
    if (m_progress <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_progress);

    // The dashed area, its line inside its edge.
    const qreal inset = margin();
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(NBOTheme::accentSoft().resolved());
    painter.drawRoundedRect(area, radius, radius);
    QPen line(NBOTheme::accent().resolved(), lineWidth);
    // Qt counts dash lengths in pen widths, so 7 and 5 become 3.5 and 2.5 at a width of 2; flat
    // caps keep the dashes from growing into the gaps.
    line.setDashPattern({dash / lineWidth, gap / lineWidth});
    line.setCapStyle(Qt::FlatCap);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path; moving the path in by 1 and cutting the radius to 9 keeps the
    // whole line within the filled area.
    const qreal half = lineWidth / 2;
    painter.drawRoundedRect(area.adjusted(half, half, -half, -half), radius - half, radius - half);

    // The pill.
    const QRectF pill = pillRect();
    if (pill.isEmpty()) return;
    const qreal corner = pill.height() / 2;
    ElevationModifier::paint(painter, pill, corner, NBOTheme::Elevation::floating(), Appearance::shared()->isDark());
    painter.setPen(Qt::NoPen);
    painter.setBrush(NBOTheme::accent().resolved());
    painter.drawRoundedRect(pill, corner, corner);
    const qreal side = symbolSide();
    const QColor ink = NBOTheme::onAccent().resolved();
    const QPixmap symbol = symbols::pixmap(QStringLiteral("arrow.down.doc"), side, ink, devicePixelRatioF());
    const QRectF symbolRect(pill.x() + pillPaddingX, pill.center().y() - side / 2, side, side);
    if (!symbol.isNull()) painter.drawPixmap(symbolRect, symbol, QRectF(symbol.rect()));
    painter.setFont(NBOTheme::bodyMedium());
    painter.setPen(ink);
    const QRectF textRect(symbolRect.right() + pillSpacing, pill.y(), pill.right() - pillPaddingX - symbolRect.right() -
                                                                          pillSpacing + 1,
                          pill.height());
    drawTextLine(painter, textRect, shownLabel(), Qt::AlignLeft | Qt::AlignVCenter);
}

QString dropLabel(const AppModel &model, const std::optional<QString> &folderID) {
    if (!folderID) return {};
    const std::optional<DriveItem> folder = model.item(*folderID);
    if (!folder) return {};
    const QString name = folder->isRoot() ? QStringLiteral("Mon Drive") : folder->name;
    return QStringLiteral("Déposer dans ") + quotedName(name);
}

} // namespace nubo
