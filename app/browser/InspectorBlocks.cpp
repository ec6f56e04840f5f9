/*
 * Builds the small widgets that fill the inspector's cards from texts, links and versions already
 * in hand, and words the French lines they show. The label rows and version rows make their texts
 * through plainLabel() and valueLabel(), while cardContent() and section() supply the column and
 * the titled card around such rows. The row builders also keep their texts as Qt properties on the
 * returned widget. WrappedValue and the labels resolve their colour once, when built, so a change
 * of appearance reaches them by building them again.
 */
#include "app/browser/InspectorBlocks.h"

#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>

namespace nubo {

// A limit below 1 is raised to 1, so the height worked out in resizeEvent() has room for at least
// one line.
WrappedValue::WrappedValue(const QString &text, const QFont &font, const ThemeColor &color, int maxLines,
                           QWidget *parent)
    : QPlainTextEdit(parent)
    , m_maxLines(qMax(1, maxLines)) {
    setFont(font);
    setPlainText(text);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    // The height is counted in text lines alone; the document's default margin would take room
    // from them and cut the last line.
    document()->setDocumentMargin(0);
    // The name is written as #AARRGGBB, which keeps the colour's transparency in the style sheet.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; color: %1; }")
                      .arg(color.resolved().name(QColor::HexArgb)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One line high until the width is known; resizeEvent() then sets the height that the wrapped
    // text needs.
    setFixedHeight(QFontMetrics(font).lineSpacing() + 2);
}

// Lays the text out a second time, apart from the editor's own document, with the same font and
// the same wrapping anywhere. This lets the height be worked out for a given width without
// touching what is displayed. An empty text still counts as one line.
int WrappedValue::lineCount(int width) const {
    QTextLayout layout(toPlainText(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A narrow or not yet laid out widget can give a zero or negative width; the layout gets
        // at least 1.
        line.setLineWidth(qMax(1, width));
        ++lines;
    }
    layout.endLayout();
    return qMax(1, lines);
}

// Fits the height to the width just received. The count uses 4 pixels less than the viewport, so
// it errs towards a line too many rather than one too few. With a limit of 3, a text of 5 lines
// and a line spacing of 16, the height is 3 × 16 + 2 = 50.
void WrappedValue::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    const int lines = qMin(m_maxLines, lineCount(viewport()->width() - 4));
    const int height = lines * QFontMetrics(font()).lineSpacing() + 2;
    // Setting the height causes another resize event; the comparison ends that round once the
    // height fits.
    if (height != this->height()) setFixedHeight(height);
}

namespace inspector {

namespace {

// Sets both text roles, so the colour holds whichever of the two the widget draws with.
void paintWith(QWidget *widget, const ThemeColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color.resolved());
    palette.setColor(QPalette::Text, color.resolved());
    widget->setPalette(palette);
}

} // namespace

QLabel *plainLabel(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    // Left to itself a QLabel guesses the format, and a file name containing tags could be drawn
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(shownText(text));
    label->setFont(font);
    paintWith(label, color);
    return label;
}

// Wraps between words, unlike WrappedValue, which can break a long run without spaces.
QLabel *valueLabel(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent) {
    QLabel *label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget *cardContent() {
    auto *content = new QWidget;
    auto *lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    return content;
}

// The cast is unchecked: `content` must come from cardContent() or have a QVBoxLayout of its own.
QVBoxLayout *linesOf(QWidget *content) {
    return static_cast<QVBoxLayout *>(content->layout());
}

// The block is returned without a parent, so the caller has to place it in a layout or delete it.
// `name` becomes its object name, while the headings of all sections share "card-title".
QWidget *section(const QString &title, const QString &name, QWidget *content) {
    auto *block = new QWidget;
    block->setObjectName(name);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QFont font = NBOTheme::sectionLabel();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    QLabel *heading = plainLabel(title.toUpper(), font, NBOTheme::textTertiary(), block);
    heading->setObjectName(QStringLiteral("card-title"));
    column->addWidget(heading);
    column->addWidget(card(content, 12, 10));
    return block;
}

QWidget *row(const QString &label, const QString &value, QWidget *parent) {
    auto *line = new QWidget(parent);
    // The properties and the accessible name take the texts as given; the labels show them as
    // shownText() returns them.
    line->setProperty("label", label);
    line->setProperty("value", value);
    line->setAccessibleName(label + QStringLiteral(" ") + value);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel *name = plainLabel(label, NBOTheme::callout(), NBOTheme::textSecondary(), line);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel *shown = valueLabel(value, NBOTheme::callout(), NBOTheme::textPrimary(), line);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The value takes all the width left by the label, and both keep to the top, so the label
    // stays beside the first line of a value that wraps.
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(shown, 1, Qt::AlignTop);
    return line;
}

QString linkTitle(const ShareLink &link) {
    if (!link.label.isEmpty()) return link.label;
    return QStringLiteral("Lien du ") + formatAbbreviatedDate(link.createdAt);
}

// The expiry is left out when the link has none. A downloadable link without expiry, opened 3
// times, gives "téléchargement permis · 3 ouvertures".
QString linkDetail(const ShareLink &link) {
    QStringList parts;
    parts.append(link.canDownload ? QStringLiteral("téléchargement permis") : QStringLiteral("consultation seule"));
    if (link.expiresAt) parts.append(QStringLiteral("expire le ") + formatAbbreviatedDate(*link.expiresAt));
    // French keeps the singular for 0 as well as 1, so the "s" starts at 2.
    parts.append(QString::number(link.viewCount) + QStringLiteral(" ouverture") +
                 (link.viewCount > 1 ? QStringLiteral("s") : QString()));
    return parts.join(QStringLiteral(" · "));
}

QWidget *linkRow(const ShareLink &link, QWidget *parent) {
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("inspector-link-row"));
    const QString symbol = link.hasPassword ? QStringLiteral("lock") : QStringLiteral("link");
    line->setProperty("title", linkTitle(link));
    line->setProperty("detail", linkDetail(link));
    line->setProperty("symbol", symbol);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new NBOSymbol(symbol, 11, NBOTheme::accent(), line), 0, Qt::AlignTop);
    auto *texts = new QWidget(line);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto *title = new NBOText(linkTitle(link), NBOTheme::callout(), NBOTheme::textPrimary(), texts);
    title->setMaxLines(1);
    auto *detail = new NBOText(linkDetail(link), NBOTheme::caption(), NBOTheme::textTertiary(), texts);
    column->addWidget(title);
    column->addWidget(detail);
    layout->addWidget(texts, 1);
    return line;
}

QWidget *versionRow(const FileVersion &version, QWidget *parent) {
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("inspector-version-row"));
    const QString number = QStringLiteral("v") + QString::number(version.seq);
    const QString date = formatAbbreviatedDateTime(version.createdAt);
    const QString size = formatByteCount(version.size);
    line->setProperty("version", number);
    line->setProperty("current", version.current);
    line->setProperty("date", date);
    line->setProperty("bytes", size);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *seq = plainLabel(number, NBOTheme::mono(),
                             version.current ? NBOTheme::accent() : NBOTheme::textSecondary(), line);
    // A fixed width lines up the dates of successive rows, whether the number reads "v3" or "v12".
    seq->setFixedWidth(30);
    layout->addWidget(seq, 0, Qt::AlignVCenter);
    layout->addWidget(plainLabel(date, NBOTheme::callout(), NBOTheme::textPrimary(), line), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(plainLabel(size, NBOTheme::caption(), NBOTheme::textTertiary(), line), 0, Qt::AlignVCenter);
    return line;
}

} // namespace inspector

} // namespace nubo
