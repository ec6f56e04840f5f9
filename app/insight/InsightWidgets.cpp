/*
 * Provides the building blocks of the insight screens: a titled card, a figure tile, a text line
 * and a scrolling column. A screen makes a ScreenColumn, adds cards to its column() and fills each
 * card with add; clear empties the column before a rebuild. Layouts take over the widgets they are
 * given, so the helpers return widgets without a parent.
 */
#include "app/insight/InsightWidgets.h"

#include "app/ui/Components.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The scroll area's content: paints the screen's background behind the cards.
class ScreenCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // The colour is resolved at each paint, so a repaint is enough to follow the appearance.
        painter.fillRect(rect(), NBOTheme::background().resolved());
    }
};

} // namespace

// The symbol's size follows the font: a line height of 20 gives a symbol of 18.
TitleLabel::TitleLabel(const QString &symbol, const QString &text, const QFont &font, const ThemeColor &color,
                       QWidget *parent)
    : QWidget(parent)
    , m_symbol(new NBOSymbol(symbol, QFontMetricsF(font).height() * 0.9, color, this))
    , m_text(new NBOText(text, font, color, this)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAccessibleName(text);
}

QString TitleLabel::text() const {
    return m_text->text();
}

SectionCard::SectionCard(const QString &title, const QString &symbol, QWidget *parent)
    : QWidget(parent) {
    auto *content = new QWidget;
    m_items = new QVBoxLayout(content);
    m_items->setContentsMargins(0, 0, 0, 0);
    m_items->setSpacing(10);
    m_title = new TitleLabel(symbol, title, NBOTheme::headline(), NBOTheme::textPrimary(), content);
    m_items->addWidget(m_title);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card(content, 16, 14));
    setAccessibleName(title);
}

QString SectionCard::title() const {
    return m_title->text();
}

// Items land below the title, which the constructor put first.
void SectionCard::add(QWidget *widget) {
    m_items->addWidget(widget);
}

FigureTile::FigureTile(const QString &title, const QString &value, QWidget *parent)
    : QWidget(parent)
    , m_value(new NBOText(value, NBOTheme::metric(), NBOTheme::textPrimary(), this))
    , m_title(new NBOText(title, NBOTheme::caption(), NBOTheme::textSecondary(), this)) {
    m_value->setMaxLines(1);
    m_title->setMaxLines(2);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(m_value);
    column->addWidget(m_title);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title + QStringLiteral(" : ") + value);
}

QString FigureTile::title() const {
    return m_title->text();
}

QString FigureTile::value() const {
    return m_value->text();
}

// The accessible name contains the value, so it is rebuilt with it; otherwise a screen reader
// would keep the old figure.
void FigureTile::setValue(const QString &value) {
    m_value->setText(value);
    setAccessibleName(title() + QStringLiteral(" : ") + value);
}

QWidget *figureRow(const std::initializer_list<FigureTile *> &tiles) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (FigureTile *tile : tiles)
        layout->addWidget(tile, 1, Qt::AlignTop);
    return row;
}

NBOText *line(const QString &text, const QFont &font, const ThemeColor &color, int maxLines) {
    auto *label = new NBOText(text, font, color);
    label->setMaxLines(maxLines);
    return label;
}

ScreenColumn::ScreenColumn(int maxWidth, int inset, int spacing, QWidget *parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *canvas = new ScreenCanvas;
    auto *page = new QVBoxLayout(canvas);
    page->setContentsMargins(inset, inset, inset, inset);
    page->setSpacing(0);
    auto *holder = new QWidget(canvas);
    holder->setMaximumWidth(maxWidth);
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(spacing);
    // The column takes the width up to its maximum, on the leading side.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(holder, 1);
    // The holder takes space first because only it has a stretch factor. With a maximum of 860, an
    // inset of 20 and a canvas 1000 wide, 960 are available: the holder gets 860 and this stretch
    // the other 100.
    row->addStretch(0);
    page->addLayout(row);
    // Keeps the cards at the top when they are shorter than the viewport.
    page->addStretch(1);
    setWidget(canvas);
}

// takeAt passes ownership of the item to the caller, and deleting an item leaves its widget alive,
// so both are deleted. The widgets are gone on return, so pointers to them must not be used
// afterwards.
void ScreenColumn::clear() {
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) delete widget;
        delete item;
    }
}

QString countText(qint64 count) {
    return QString::number(count);
}

} // namespace nubo
