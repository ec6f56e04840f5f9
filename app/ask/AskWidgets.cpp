/*
 * Small building blocks for other views: a painted box, a symbol with wrapping text, and helpers
 * for rules, centred pages and buttons. Colours are kept as theme colours and resolved at paint
 * time in the box, so a repaint picks up the current appearance.
 */
#include "app/ask/AskWidgets.h"

#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

RoundedBox::RoundedBox(const ThemeColor &fill, const std::optional<ThemeColor> &stroke, qreal radius,
                       QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_stroke(stroke)
    , m_radius(radius) {}

void RoundedBox::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (m_radius <= 0 && !m_stroke) {
        painter.fillRect(rect(), m_fill.resolved());
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit inside each edge, the 1-wide pen centred on the path stays within the widget:
    // 100 by 40 gives a box from 0.5, 0.5 to 99.5, 39.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, m_radius, m_radius);
    painter.fillPath(shape, m_fill.resolved());
    if (m_stroke) painter.strokePath(shape, QPen(m_stroke->resolved(), 1));
}

SymbolLabel::SymbolLabel(const QString &symbol, const QString &text, const QFont &font,
                         const ThemeColor &color, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFontMetricsF metrics(font);
    m_symbol = new NBOSymbol(symbol, metrics.height() * 0.95, color, this);
    m_text = new NBOText(text, font, color, this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAccessibleName(text);
}

QString SymbolLabel::text() const {
    return m_text->text();
}

void SymbolLabel::setText(const QString &text) {
    m_text->setText(text);
    // The accessible name is a copy of the text, so both must change together.
    setAccessibleName(text);
}

QWidget *hairlineRule(QWidget *parent) {
    // Radius 0 without a stroke takes the plain fill in paintEvent; the half-unit inset would
    // leave a 1-high box with no height.
    auto *rule = new RoundedBox(NBOTheme::hairline(), std::nullopt, 0, parent);
    rule->setFixedHeight(1);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return rule;
}

QWidget *centredPage(QWidget *content, QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QPushButton *stateButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(actionText(title), parent);
    button->setAutoDefault(false);
    return button;
}

void unnamed(QWidget *widget) {
    // The search is recursive and sees only descendants that already exist, so call this once the
    // view is built.
    for (QObject *child : widget->findChildren<QObject *>())
        if (!child->objectName().startsWith(QLatin1String("qt_"))) child->setObjectName(QString());
}

} // namespace nubo
