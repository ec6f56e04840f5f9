/*
 * Builds the common widgets of the sharing sheets: header, scroll area, buttons, warning row and a
 * text field that sizes itself. The free functions create widgets under the given parent, which
 * owns them, and keep no state of their own. GrowingTextEdit sends every cause of a height change,
 * be it text, width, font or style, through fit(), which counts the laid-out lines and sets a
 * fixed height from them.
 */
#include "app/sharing/SheetParts.h"

#include "app/shell/GroupedForm.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nubo {

// The sheet must already have its layout, since the header is appended to it without a check. It
// lands on top only if this runs before other content is added.
QPushButton *addSheetHeader(QDialog *sheet, const SheetHeader &parts) {
    auto *header = new QWidget(sheet);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    if (!parts.symbol.isEmpty())
        row->addWidget(new NBOSymbol(parts.symbol, 24, NBOTheme::accent(), header), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new NBOText(parts.title, parts.titleFont, NBOTheme::textPrimary(), header);
    title->setObjectName(parts.titleName);
    title->setMaxLines(1);
    title->setElideMode(Qt::ElideMiddle);
    texts->addWidget(title);
    texts->addWidget(new NBOText(parts.explanation, parts.explanationFont, NBOTheme::textSecondary(), header));
    // The stretch of 1 gives the texts all the spare width, which keeps the button at the right
    // edge.
    row->addLayout(texts, 1);
    QPushButton *button = sheetButton(parts.button, false, header);
    button->setObjectName(parts.buttonName);
    QObject::connect(button, &QPushButton::clicked, sheet, &QDialog::reject);
    row->addWidget(button, 0, Qt::AlignVCenter);
    sheet->layout()->addWidget(header);
    return button;
}

QScrollArea *sheetScrollArea(QWidget *content, QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width; without it the content would keep its own size
    // and, with no horizontal bar, could be cut off.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    return area;
}

QPushButton *sheetButton(const QString &text, bool accent, QWidget *parent) {
    auto *button = new QPushButton(actionText(text), parent);
    // Qt makes push buttons inside a dialog auto-default, so Return could click one of them. Both
    // flags are cleared to prevent that.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (accent) button->setProperty("accent", true);
    return button;
}

void setButtonSymbol(QPushButton *button, const QString &symbol, const ThemeColor &color) {
    // Captures copies, because the lambda runs again long after this call returns. The colour is
    // resolved at each run, which is what picks up a new appearance.
    const auto paint = [button, symbol, color] {
        button->setIcon(symbols::tintedIcon(symbol, 14, color.resolved()));
    };
    paint();
    // With the button as context object, the connection ends when the button is destroyed, so the
    // lambda never touches a dead button.
    QObject::connect(Appearance::shared(), &Appearance::changed, button, paint);
}

// The label starts empty and is handed back through `text`, which is written unconditionally and
// so must not be null.
QWidget *warningRow(const QString &name, const ThemeColor &color, NBOText **text, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                               formRowVerticalMargin);
    layout->setSpacing(6);
    layout->addWidget(new NBOSymbol(QStringLiteral("exclamationmark.triangle.fill"), 14, color, row), 0,
                      Qt::AlignTop);
    auto *label = new NBOText(QString(), NBOTheme::callout(), color, row);
    label->setObjectName(name);
    layout->addWidget(label, 1);
    *text = label;
    return row;
}

GrowingTextEdit::GrowingTextEdit(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_minLines(minLines)
    , m_maxLines(maxLines) {
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical policy is fixed because fit() alone decides the height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &GrowingTextEdit::fit);
    fit();
}

int GrowingTextEdit::shownLines() const {
    int lines = 0;
    // Counts visual lines, not paragraphs: three paragraphs of which one wraps onto two lines give
    // 4. A block not laid out yet may report 0 lines and counts as 1, as an empty one does.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    return lines;
}

void GrowingTextEdit::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width changes where lines wrap, and so how many there are.
    fit();
}

void GrowingTextEdit::fit() {
    // Applies the style first, so that the font and margins measured below are the final ones.
    ensurePolished();
    // With limits 2 and 6, one line of text gives 2 and nine give 6. std::clamp requires
    // m_minLines not to exceed m_maxLines.
    const int lines = std::clamp(shownLines(), m_minLines, m_maxLines);
    // A laid-out line is as high as the font, which may pass its line spacing.
    const qreal line =
        std::max<qreal>(fontMetrics().lineSpacing(), std::ceil(QFontMetricsF(font()).height()));
    // Around the text: the frame and the padding the look gives fields, and the document's margins.
    const QMargins frame = contentsMargins();
    const QMargins inner = viewportMargins();
    // The plain text view takes a line as shown only with a pixel to spare below it.
    const int height = int(std::ceil(lines * line + 2 * document()->documentMargin())) + 1 + frame.top() +
                       frame.bottom() + inner.top() + inner.bottom();
    // Setting the height triggers resizeEvent(), which calls fit() again; the comparison ends that
    // loop once the height is right.
    if (height != this->height()) setFixedHeight(height);
    // Compares the unclamped count, so text of exactly m_maxLines lines still shows no bar.
    setVerticalScrollBarPolicy(shownLines() > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void GrowingTextEdit::changeEvent(QEvent *event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) fit();
}

} // namespace nubo
