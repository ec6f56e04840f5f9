/*
 * Builds the pieces the transfer lists are made of: a padded cell, a section heading, a scrolling
 * column and a row for one journal operation. Heading and cell use the same side margin, so their
 * contents line up. The heading and the journal row take their texts in the constructor and offer
 * no setter, so a changed operation needs a new row.
 */
#include "app/transfers/TransferWidgets.h"

#include "app/transfers/TransferTexts.h"
#include "app/ui/Components.h"
#include "sync/JournalOp.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nubo {

namespace {

// A list's rows sit this far from its edges.
constexpr int cellSide = 16;
constexpr int cellTop = 8;

} // namespace

ListCell::ListCell(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content) {
    auto *layout = new QVBoxLayout(this);
    // The extra pixel at the bottom is the one paintEvent fills with the hairline; the content
    // keeps 8 pixels clear above and below.
    layout->setContentsMargins(cellSide, cellTop, cellSide, cellTop + 1);
    layout->addWidget(content);
}

void ListCell::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // A cell 300 wide gets a line that starts at x = 16 and is 284 long, up to the right edge.
    painter.fillRect(QRect(cellSide, height() - 1, width() - cellSide, 1), NBOTheme::hairline().resolved());
}

SectionHeading::SectionHeading(const QString &text, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(cellSide, 14, cellSide, 4);
    m_text = new NBOText(text, NBOTheme::sectionLabel(), NBOTheme::textTertiary(), this);
    m_text->setMaxLines(1);
    layout->addWidget(m_text);
}

QString SectionHeading::text() const {
    return m_text->text();
}

QScrollArea *listArea(const QString &name, QVBoxLayout **column, QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent: the detail column's canvas shows through.
    area->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setObjectName(name + QStringLiteral("-body"));
    body->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 4, 0, 12);
    layout->setSpacing(0);
    // This stretch pushes the rows to the top, so callers insert theirs before it; a row appended
    // after it would sit at the bottom of the area.
    layout->addStretch(1);
    area->setWidget(body);
    *column = layout;
    return area;
}

JournalRow::JournalRow(const JournalOp &op, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("journal-row"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // An operation whose state has no entry still gets its row, with an empty symbol name and the
    // secondary tint.
    const std::optional<transfers::JournalState> state = transfers::journalState(op.state);
    m_symbol = new NBOSymbol(state ? state->symbol : QString(), 16,
                             state ? state->tint : NBOTheme::textSecondary(), this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_summary = new NBOText(op.summary(), NBOTheme::body(), NBOTheme::textPrimary(), this);
    m_summary->setMaxLines(1);
    m_details = new NBOText(transfers::journalDetails(op), NBOTheme::caption(), NBOTheme::textSecondary(), this);
    m_details->setMaxLines(2);
    column->addWidget(m_summary);
    column->addWidget(m_details);
    row->addLayout(column, 1);
}

QString JournalRow::summary() const {
    return m_summary->text();
}

QString JournalRow::details() const {
    return m_details->text();
}

} // namespace nubo
