/*
 * Lays out text within a width and a number of lines, cuts what does not fit with "…", and
 * measures, lists or draws the result. The setters just store their values, and layOut() works
 * from them anew at each call, so measuring and drawing agree as long as the width and settings
 * are the same. The original text is kept beside a cleaned copy, from which the layouts are made.
 * The free functions at the end use a block for single lines and prepare text for tool tips,
 * actions and window titles.
 */
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"


#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <memory>

namespace nubo {

namespace {

const QString ellipsis = QStringLiteral("…");
// Stands for "no limit" when a line is to be measured at its full length.
constexpr qreal unbounded = 1e6;

// The text with what would break a line or show as a box replaced, one
// character for one so that format ranges keep their places. With
// `keepBreaks`, line breaks become line separators.
QString sanitized(const QString &text, bool keepBreaks) {
    QString out = text;
    for (QChar &c : out) {
        const bool lineBreak =
            c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        // A carriage return becomes a space even when breaks are kept, so "\r\n" gives a space and
        // one break, not two breaks. The line separator is used because QTextLayout breaks at it
        // and not at "\n".
        if (lineBreak) c = keepBreaks && c != u'\r' ? QChar(QChar::LineSeparator) : QChar(u' ');
        else if (c.category() == QChar::Other_Control) c = u' ';
    }
    return out;
}

// Cuts the ranges to the window from `start` and counts them from its beginning. With start 8 and
// length 4, a range at 5 of length 10 covers 8 to 12 and becomes start 0, length 4. Ranges that do
// not overlap the window are dropped.
QList<QTextLayout::FormatRange> shifted(const QList<QTextLayout::FormatRange> &formats, int start, int length) {
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange range : formats) {
        const int from = qMax(range.start, start);
        const int to = qMin(range.start + range.length, start + length);
        if (to <= from) continue;
        range.start = from - start;
        range.length = to - from;
        out << range;
    }
    return out;
}

// Returns a layout without lines; the caller creates and places them between beginLayout() and
// endLayout().
std::unique_ptr<QTextLayout> newLayout(const QString &text, const QFont &font,
                                       const QList<QTextLayout::FormatRange> &formats, Qt::Alignment alignment,
                                       bool wrap) {
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option(alignment);
    // Every text of the application is French: a text's own first letters
    // never turn its lines right to left.
    option.setTextDirection(Qt::LeftToRight);
    // When wrapping, a word wider than the line is broken inside rather than left to stick out.
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setFormats(QList<QTextLayout::FormatRange>(formats.begin(), formats.end()));
    layout->setCacheEnabled(true);
    return layout;
}

// The width of `text` on one unwrapped line, formats included.
qreal lineWidth(const QString &text, const QFont &font, const QList<QTextLayout::FormatRange> &formats) {
    auto layout = newLayout(text, font, formats, Qt::AlignLeft, false);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) line.setLineWidth(unbounded);
    layout->endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0;
}

} // namespace

// One result of layOut(). The tail is drawn below the main part, at `mainHeight`; `height` and
// `lines` cover both.
struct TextBlock::Laid {
    std::unique_ptr<QTextLayout> main; // the lines shown whole
    std::unique_ptr<QTextLayout> tail; // the elided last line, when there is one
    qreal mainHeight = 0;
    qreal height = 0;
    QStringList lines;
};

TextBlock::TextBlock(const QString &text, const QFont &font)
    : m_font(font) {
    setText(text);
}

void TextBlock::setText(const QString &text) {
    m_text = text;
    m_shown = sanitized(shownText(text), m_maxLines != 1);
}

void TextBlock::setFont(const QFont &font) {
    m_font = font;
}

void TextBlock::setFormats(const QList<QTextLayout::FormatRange> &formats) {
    m_formats = formats;
}

// Zero, or less, means no limit. The cleaned copy is made again from `m_text` because a limit of 1
// turns line breaks into spaces, and going back to more lines needs the real breaks.
void TextBlock::setMaxLines(int maxLines) {
    m_maxLines = qMax(0, maxLines);
    m_shown = sanitized(shownText(m_text), m_maxLines != 1);
}

void TextBlock::setElideMode(Qt::TextElideMode mode) {
    m_elide = mode;
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    // Vertical flags are dropped here; drawTextLine() handles them by moving the rectangle.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
}

QString TextBlock::displayText() const {
    return sanitized(shownText(m_text), false);
}

// Works in two passes: a probe finds where lines start and whether text is left over, then the
// final layouts are made. When text is cut, the last allowed line gets a layout of its own, as its
// text is no longer a piece of the original.
TextBlock::Laid TextBlock::layOut(qreal width) const {
    Laid laid;
    width = qMax<qreal>(width, 1);
    const bool single = m_maxLines == 1;

    // Where each line starts, and whether text is left over after the last
    // line allowed.
    QList<int> starts;
    bool leftOver = false;
    {
        auto probe = newLayout(m_shown, m_font, m_formats, m_alignment, !single);
        probe->beginLayout();
        while (true) {
            QTextLine line = probe->createLine();
            if (!line.isValid()) break;
            // A single line is measured at full length, so that its natural width can be compared
            // with the real one below.
            line.setLineWidth(single ? unbounded : width);
            // One line more than allowed is requested. With a limit of 3, a valid fourth line
            // proves that text is left over, and `starts` still holds three.
            if (m_maxLines > 0 && starts.size() == m_maxLines) {
                leftOver = true;
                break;
            }
            starts << line.textStart();
            if (single && line.naturalTextWidth() > width) leftOver = true;
        }
        probe->endLayout();
    }

    // With text left over, the last allowed line goes to the tail: three starts leave two whole
    // lines, and a single line that is too long leaves none.
    const int whole = leftOver ? int(starts.size()) - 1 : int(starts.size());
    laid.main = newLayout(m_shown, m_font, m_formats, m_alignment, !single);
    laid.main->beginLayout();
    qreal y = 0;
    for (int i = 0; i < whole; ++i) {
        QTextLine line = laid.main->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        laid.lines << m_shown.mid(line.textStart(), line.textLength()).trimmed();
    }
    laid.main->endLayout();
    laid.mainHeight = y;

    if (leftOver && !starts.isEmpty()) {
        const int start = starts.last();
        QString rest = m_shown.mid(start);
        // The last line allowed ends at its own line break, if it has one;
        // what follows is cut, so it ends in "…" however short it is.
        const qsizetype lineBreak = single ? -1 : rest.indexOf(QChar::LineSeparator);
        if (lineBreak >= 0) rest.truncate(lineBreak);
        rest = sanitized(rest, false);
        const QList<QTextLayout::FormatRange> formats = shifted(m_formats, start, int(rest.size()));
        QString shown;
        QList<QTextLayout::FormatRange> shownFormats;
        const QFontMetricsF metrics(m_font);
        if (formats.isEmpty() && lineBreak >= 0) {
            // Room for "…" is taken off first because elidedText() returns a text that fits
            // unchanged, and the "…" is then added by hand. The check below prevents a second one.
            shown = metrics.elidedText(rest, Qt::ElideRight, qMax<qreal>(0, width - metrics.horizontalAdvance(ellipsis)));
            while (shown.endsWith(u' '))
                shown.chop(1);
            if (!shown.endsWith(ellipsis)) shown += ellipsis;
        } else if (formats.isEmpty() || (single && m_elide != Qt::ElideRight)) {
            // Qt does the eliding here. Formats are not carried over when a single line is cut at
            // the left or middle, since their positions would no longer match.
            shown = metrics.elidedText(rest, single ? m_elide : Qt::ElideRight, width);
            if (shown.isEmpty()) shown = ellipsis;
        } else {
            // The longest run of whole graphemes that fits with its "…".
            QList<int> bounds;
            // Cutting at grapheme ends keeps surrogate pairs and combining marks together. Each
            // entry in `bounds` is the length of the text up to that grapheme's end.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rest);
            for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
                bounds << int(at);
            int low = 0, high = int(bounds.size());
            auto fits = [&](int count) {
                const int length = count == 0 ? 0 : bounds[count - 1];
                const QString candidate = rest.left(length).trimmed() + ellipsis;
                return lineWidth(candidate, m_font, shifted(formats, 0, length)) <= width;
            };
            while (low < high) {
                // Rounds up so that the search ends: with low 3 and high 4, rounding down would
                // test 3 again and again. A count of 0 is accepted untested, leaving just "…".
                const int mid = (low + high + 1) / 2;
                if (fits(mid)) low = mid;
                else high = mid - 1;
            }
            const int length = low == 0 ? 0 : bounds[low - 1];
            shown = rest.left(length);
            while (shown.endsWith(u' '))
                shown.chop(1);
            // Taken before "…" is added, so the "…" has the block's plain font.
            shownFormats = shifted(formats, 0, int(shown.size()));
            shown += ellipsis;
        }
        laid.tail = newLayout(shown, m_font, shownFormats, m_alignment, false);
        laid.tail->beginLayout();
        QTextLine line = laid.tail->createLine();
        if (line.isValid()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, 0));
            y += line.height();
        }
        laid.tail->endLayout();
        laid.lines << shown;
    }
    laid.height = y;
    return laid;
}

QSizeF TextBlock::naturalSize() const {
    auto layout = newLayout(m_shown, m_font, m_formats, m_alignment, false);
    layout->beginLayout();
    qreal width = 0, height = 0;
    int count = 0;
    while (true) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(unbounded);
        if (m_maxLines == 0 || count < m_maxLines) height += line.height();
        width = qMax(width, line.naturalTextWidth());
        ++count;
    }
    layout->endLayout();
    if (count == 0) height = QFontMetricsF(m_font).height();
    return {width, height};
}

qreal TextBlock::heightForWidth(qreal width) const {
    const qreal height = layOut(width).height;
    return height > 0 ? height : QFontMetricsF(m_font).height();
}

QStringList TextBlock::lines(qreal width) const {
    return layOut(width).lines;
}

bool TextBlock::isElided(qreal width) const {
    return layOut(width).tail != nullptr;
}

// Uses the rectangle's width and top left corner; its height neither limits nor clips the text.
void TextBlock::draw(QPainter &painter, const QRectF &rect) const {
    const Laid laid = layOut(rect.width());
    laid.main->draw(&painter, rect.topLeft());
    if (laid.tail) laid.tail->draw(&painter, rect.topLeft() + QPointF(0, laid.mainHeight));
}

// Gives the lines as read from left to right on screen, which for right-to-left text differs from
// the stored order in lines().
QStringList TextBlock::visualLines(qreal width) const {
    const Laid laid = layOut(width);
    QStringList out;
    for (const QTextLayout *layout : {laid.main.get(), laid.tail.get()}) {
        if (!layout) continue;
        const QString &text = layout->text();
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            // Each character where its glyphs are drawn; the marks of a
            // character and the letters of a ligature share its place and
            // keep their order.
            std::vector<std::pair<qreal, int>> placed;
            for (int i = line.textStart(); i < line.textStart() + line.textLength(); ++i) {
                if (text.at(i).category() == QChar::Other_Format || text.at(i).isLowSurrogate()) continue;
                const int length = text.at(i).isHighSurrogate() ? 2 : 1;
                // The largest value marks a character for which no glyph was found; such
                // characters are left out.
                qreal x = std::numeric_limits<qreal>::max();
                for (const QGlyphRun &run : layout->glyphRuns(i, length))
                    for (const QPointF &position : run.positions())
                        x = std::min(x, position.x());
                if (x != std::numeric_limits<qreal>::max()) placed.emplace_back(x, i);
            }
            std::stable_sort(placed.begin(), placed.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            QString shown;
            for (const auto &[x, i] : placed)
                shown += text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
            out << shown;
        }
    }
    return out;
}

void drawTextLine(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment alignment,
                  Qt::TextElideMode elide) {
    TextBlock block(text, painter.font());
    block.setMaxLines(1);
    block.setElideMode(elide);
    block.setAlignment(alignment);
    const qreal height = block.heightForWidth(rect.width());
    qreal top = rect.top();
    if (alignment & Qt::AlignVCenter)
        top = rect.center().y() - height / 2;
    else if (alignment & Qt::AlignBottom)
        top = rect.bottom() - height;
    painter.save();
    // The block does not clip itself, so a line taller than the rectangle is cut here, within any
    // clip already set.
    painter.setClipRect(rect, Qt::IntersectClip);
    block.draw(painter, QRectF(rect.left(), top, rect.width(), height));
    painter.restore();
}

qreal textLineWidth(const QString &text, const QFont &font) {
    TextBlock block(text, font);
    // With one line allowed, breaks count as spaces and the width is that of the whole text.
    block.setMaxLines(1);
    return block.naturalSize().width();
}

QString plainToolTip(const QString &text) {
    if (text.isEmpty()) return {};
    // The text is escaped before the break tags are put in; the other way round, the tags would be
    // escaped too and show as text. The outer tags make Qt read the result as rich text, so the
    // escapes are resolved.
    return QStringLiteral("<qt>") + shownText(text).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
           QStringLiteral("</qt>");
}

// In an action's text a single "&" marks the shortcut letter, so "Cut & paste" becomes "Cut &&
// paste" to show one.
QString actionText(const QString &text) {
    QString doubled = shownText(text);
    return doubled.replace(u'&', QStringLiteral("&&"));
}

// Unlike QString::trimmed(), this keeps line breaks at the ends. For text made up of blanks,
// `start` reaches `end` and the result is empty.
QString trimmedSpacesAndTabs(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString windowTitleText(const QString &text) {
    // Qt shows an even run of "[*]" as half as many, and drops an odd one's last.
    QString doubled = shownText(text);
    return doubled.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace nubo
