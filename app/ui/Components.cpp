/*
 * Builds the small widgets that screens are composed of: elided text, a tinted symbol, a raised
 * card, a centred empty state and a capsule chip. The text and the chip measure and paint with the
 * same TextBlock, so the size they ask for and the lines they draw stay in step only if both are
 * refreshed after a change. Colours are kept as theme tokens and resolved inside the paint events,
 * not when they are set. The empty state is assembled from the text and symbol widgets, while the
 * card leaves its shadow to a graphics effect.
 */
#include "app/ui/Components.h"

#include "app/ui/Elevation.h"
#include "app/ui/Symbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

// ---- NBOText ----

NBOText::NBOText(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent)
    : QWidget(parent)
    , m_block(text, font)
    , m_color(color) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
    changed();
}

void NBOText::setText(const QString &text) {
    m_block.setText(text);
    changed();
}

void NBOText::setTextFont(const QFont &font) {
    m_block.setFont(font);
    changed();
}

// A colour alters no measurement, so a repaint is enough here. Setters that can move line breaks
// or change the height go through changed() instead.
void NBOText::setColor(const ThemeColor &color) {
    m_color = color;
    update();
}

void NBOText::setMaxLines(int maxLines) {
    m_block.setMaxLines(maxLines);
    changed();
}

void NBOText::setElideMode(Qt::TextElideMode mode) {
    m_block.setElideMode(mode);
    changed();
}

void NBOText::setAlignment(Qt::Alignment alignment) {
    m_block.setAlignment(alignment);
    update();
}

void NBOText::setFormats(const QList<QTextLayout::FormatRange> &formats) {
    m_block.setFormats(formats);
    changed();
}

// A width of 0 or less turns this cap off, and sizeHint() then falls back to its own limits.
void NBOText::setPreferredWidth(int width) {
    m_preferredWidth = width;
    changed();
}

// Judged at the current width, so the answer can change on a resize although the text stays the
// same.
bool NBOText::isElided() const {
    return m_block.isElided(width());
}

QStringList NBOText::shownLines() const {
    return m_block.lines(width());
}

// The width starts from the unwrapped text and is then capped: by the preferred width if one is
// set, otherwise at about 50 average characters unless the text is limited to one line. With a
// natural width of 900 and an average character of 7, wrapping text asks for 350, a single line
// for 900.
QSize NBOText::sizeHint() const {
    const QSizeF natural = m_block.naturalSize();
    int width = int(std::ceil(natural.width()));
    if (m_preferredWidth > 0) width = qMin(width, m_preferredWidth);
    // Text that may wrap asks for a reading width, not for its whole length
    // on one line; layouts then ask its height for the width they give.
    else if (m_block.maxLines() != 1)
        width = qMin(width, int(std::ceil(QFontMetricsF(m_block.font()).averageCharWidth() * 50)));
    // An empty text may measure zero; at least one pixel is asked for, so that the height is never
    // computed for a zero hint.
    width = qMax(width, 1);
    return {width, heightForWidth(width)};
}

QSize NBOText::minimumSizeHint() const {
    // Room for a letter and its ellipsis; the rest elides.
    const QFontMetricsF metrics(m_block.font());
    // Capped by the hint below, so a text shorter than this sample does not demand more room than
    // it would like to have.
    const int width = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("M…"))));
    return {qMin(width, sizeHint().width()), int(std::ceil(metrics.height()))};
}

// sizeHint() takes its height from here too, so the clamp holds for both. For a text fixed at 260
// wide, a question at 600 is answered with the height of the lines wrapped at 260.
int NBOText::heightForWidth(int width) const {
    // A box layout asks at the width it has room for, even of a text that
    // never gets wider than its own maximum (a fixed width, the empty
    // state's texts): the lines are those of the width it will be given.
    width = qBound(minimumWidth(), width, maximumWidth());
    return int(std::ceil(m_block.heightForWidth(width)));
}

void NBOText::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_color.resolved());
    painter.setFont(m_block.font());
    // Given more height than its lines need, the text sits in the middle, as a label's does.
    const qreal needed = m_block.heightForWidth(width());
    // Rounding down keeps the first line on a whole logical pixel: a height of 40 with 17 needed
    // gives 11, not 11.5. If the lines need more than there is, they start at the top edge.
    const qreal top = needed < height() ? std::floor((height() - needed) / 2) : 0;
    m_block.draw(painter, QRectF(0, top, width(), height() - top));
}

void NBOText::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Whether the text is elided depends on the width, so the tooltip set by changed() may be out
    // of date after each resize.
    setToolTip(isElided() ? plainToolTip(m_block.text()) : QString());
}

// Common end of the setters that can affect layout. The tooltip is worked out at the width held
// now; if the geometry update leads to another width, resizeEvent() works it out again.
void NBOText::changed() {
    setToolTip(isElided() ? plainToolTip(m_block.text()) : QString());
    updateGeometry();
    update();
}

// ---- NBOSymbol ----

NBOSymbol::NBOSymbol(const QString &symbol, qreal side, const ThemeColor &color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_side(side)
    , m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The side stays the same whatever the symbol, so no new layout is requested.
void NBOSymbol::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    update();
}

void NBOSymbol::setColor(const ThemeColor &color) {
    m_color = color;
    update();
}

void NBOSymbol::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

// Rounded up so that a fractional side is not cut off: 10.5 asks for 11 pixels, and paintEvent()
// centres the symbol in them.
QSize NBOSymbol::sizeHint() const {
    const int side = int(std::ceil(m_side));
    return {side, side};
}

void NBOSymbol::paintEvent(QPaintEvent *) {
    // The pixmap is requested for the screen's pixel ratio, so it can hold more pixels than the
    // side says. That is why the draw call below maps its whole pixel rectangle onto a target
    // given in logical units.
    const QPixmap pixmap = symbols::pixmap(m_symbol, m_side, m_color.resolved(), devicePixelRatioF());
    if (pixmap.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const QSizeF size(m_side, m_side);
    painter.drawPixmap(QRectF(QPointF((width() - m_side) / 2, (height() - m_side) / 2), size), pixmap,
                       QRectF(pixmap.rect()));
}

// ---- NBOCard ----

NBOCard::NBOCard(QWidget *content, qreal padding, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_padding(padding)
    , m_radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    // Layout margins are whole numbers, so a padding of 12.5 becomes 13 here while padding() still
    // reports 12.5.
    const int inset = qRound(padding);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
    // Adding the content to the layout makes it a child of the card, which then deletes it with
    // itself. A null content gives an empty card.
    if (content) layout->addWidget(content);
    // The shadow falls outside the card's own rectangle, where paintEvent() cannot draw, so an
    // effect on the widget adds it.
    ElevationModifier::apply(this, NBOTheme::Elevation::resting());
}

void NBOCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(NBOTheme::surface().resolved());
    painter.drawRoundedRect(shape, m_radius, m_radius);
    // The stroke lies wholly inside the shape.
    QPen pen(NBOTheme::hairline().resolved(), 1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so moving the path in by 0.5 makes the stroke cover
    // exactly the outermost pixel. The radius shrinks by the same 0.5 to stay concentric with the
    // fill, 14 becoming 13.5.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
}

// The card comes back without a parent, so it belongs to the caller until it is put into a layout
// or given one.
NBOCard *card(QWidget *content, qreal padding, qreal radius) {
    return new NBOCard(content, padding, radius);
}

// ---- NBOEmptyState ----

namespace {

// The symbol's accent disc.
class SymbolDisc : public QWidget {
public:
    SymbolDisc(const QString &symbol, QWidget *parent)
        : QWidget(parent) {
        setFixedSize(72, 72);
        setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        glyph = new NBOSymbol(symbol, 36, NBOTheme::accent(), this);
        layout->addWidget(glyph, 0, Qt::AlignCenter);
    }
    // Open to the empty state, which keeps this pointer for symbolView(). The disc owns the
    // symbol.
    NBOSymbol *glyph;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NBOTheme::accentSoft().resolved());
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

NBOEmptyState::NBOEmptyState(const QString &symbol, const QString &title, const QString &message, qreal width,
                             const QList<QWidget *> &actions, QWidget *parent)
    : QWidget(parent)
    , m_width(width) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *outer = new QVBoxLayout(this);
    // outerPadding() and isCompact() read m_width, which is why it is set in the initialiser list,
    // before the body runs.
    const int padding = outerPadding();
    outer->setContentsMargins(padding, padding, padding, padding);
    outer->setSpacing(12);
    // This stretch and the equal one at the end share the spare height, which keeps the column
    // vertically centred.
    outer->addStretch(1);

    auto *disc = new SymbolDisc(symbol, this);
    m_symbol = disc->glyph;
    outer->addWidget(disc, 0, Qt::AlignHCenter);

    // The fraction is dropped and at least 1 is kept. Fixing both texts to this width, rather than
    // to their natural one, lets them wrap at the same edges and centre their lines within it.
    const int lineWidth = qMax(1, int(width));
    m_title = new NBOText(title, isCompact() ? NBOTheme::title() : NBOTheme::display(), NBOTheme::textPrimary(), this);
    m_title->setObjectName(QStringLiteral("empty-state-title"));
    m_title->setMaxLines(2);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setFixedWidth(lineWidth);
    // Its height is asked at the width it is given, not at its natural one.
    m_title->setPreferredWidth(lineWidth);
    outer->addWidget(m_title, 0, Qt::AlignHCenter);

    m_message = new NBOText(message, NBOTheme::body(), NBOTheme::textSecondary(), this);
    m_message->setObjectName(QStringLiteral("empty-state-message"));
    m_message->setMaxLines(6);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setFixedWidth(lineWidth);
    m_message->setPreferredWidth(lineWidth);
    outer->addWidget(m_message, 0, Qt::AlignHCenter);

    m_actions = new QWidget(this);
    auto *row = new QHBoxLayout(m_actions);
    // The 4 on top adds to the column's spacing of 12, leaving 16 between message and actions.
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    // The row takes over the action widgets as their parent. Each pointer is used unchecked, so
    // the list must not hold null.
    for (QWidget *action : actions) {
        action->setParent(m_actions);
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    // A hidden row takes neither height nor spacing in the column, so without actions the rest is
    // still centred.
    m_actions->setVisible(!actions.isEmpty());
    outer->addWidget(m_actions, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

int NBOEmptyState::outerPadding() const {
    return isCompact() ? 12 : 32;
}

// ---- NBOPill ----

NBOPill::NBOPill(const QString &text, const std::optional<QString> &symbol, const ThemeColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_tint(tint) {
    QFont font = NBOTheme::caption();
    font.setWeight(QFont::Medium);
    m_text = TextBlock(text, font);
    m_text.setMaxLines(1);
    // Maximum lets a layout shrink the chip below its hint, down to minimumSizeHint(), but not
    // stretch it. The text elides when squeezed.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

qreal NBOPill::symbolSide() const {
    return m_symbol ? 10 : 0;
}

// A symbol adds its side of 10 and a gap of 3. A text of 40.2 by 14 with a symbol asks for 40.2 +
// 13 + 14 = 67.2, so 68 wide, and 14 + 4 = 18 high.
QSize NBOPill::sizeHint() const {
    const QSizeF text = m_text.naturalSize();
    const qreal symbol = m_symbol ? symbolSide() + 3 : 0;
    return {int(std::ceil(text.width() + symbol + 2 * horizontalPadding)),
            int(std::ceil(qMax(text.height(), symbolSide()) + 2 * verticalPadding))};
}

QSize NBOPill::minimumSizeHint() const {
    const QFontMetricsF metrics(m_text.font());
    const qreal symbol = m_symbol ? symbolSide() + 3 : 0;
    return {int(std::ceil(metrics.horizontalAdvance(QStringLiteral("M…")) + symbol + 2 * horizontalPadding)),
            sizeHint().height()};
}

void NBOPill::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = m_tint.resolved();
    const QRectF bounds(rect());
    QColor fill = tint;
    // Multiplying keeps a tint that is already translucent in proportion: an alpha of 0.5 fills at
    // 0.065.
    fill.setAlphaF(tint.alphaF() * 0.13f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = bounds.height() / 2;
    painter.drawRoundedRect(bounds, radius, radius);

    const QRectF inner = bounds.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    qreal x = inner.left();
    if (m_symbol) {
        const qreal side = symbolSide();
        const QPixmap pixmap = symbols::pixmap(*m_symbol, side, tint, devicePixelRatioF());
        if (!pixmap.isNull())
            painter.drawPixmap(QRectF(x, inner.center().y() - side / 2, side, side), pixmap, QRectF(pixmap.rect()));
        // The text moves on even when no pixmap was found, matching the room that sizeHint()
        // reserved for the symbol.
        x += side + 3;
    }
    // In a very narrow chip the symbol can use up the inner width; the text width then stops at 0
    // instead of going negative.
    const QRectF textRect(x, inner.top(), qMax<qreal>(0, inner.right() - x), inner.height());
    const qreal textHeight = m_text.heightForWidth(textRect.width());
    painter.setPen(tint);
    m_text.draw(painter, QRectF(textRect.left(), textRect.center().y() - textHeight / 2, textRect.width(), textHeight));
}

} // namespace nubo
