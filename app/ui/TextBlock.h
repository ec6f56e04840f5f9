#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextLayout>

class QPainter;

namespace nubo {

// Plain text laid out in lines, for the views that show outside text (names,
// server messages, snippets): never markup, wrapped at word boundaries (or
// anywhere in a word longer than the line), limited to a number of lines,
// and elided with "…" at a grapheme boundary, never clipped mid-glyph.
// Styled ranges (bold runs, backgrounds) are text formats over the plain
// text. Lines run left to right, and the text is laid out as shownText()
// gives it: no directional control in it reorders what a person reads, and
// no character's combining marks pile up past a few (a name is handed over
// as shownName() gives it, see core/model/ShownText.h).
//
// With one line, line breaks, tabs and other control characters show as
// spaces and the text elides at its end, middle or start; with several, line
// breaks are kept and the last line ends with "…" when text is left over.
class TextBlock {
public:
    TextBlock() = default;
    TextBlock(const QString &text, const QFont &font);

    void setText(const QString &text);
    void setFont(const QFont &font);
    void setFormats(const QList<QTextLayout::FormatRange> &formats);
    // 0: as many lines as the text needs.
    void setMaxLines(int maxLines);
    void setElideMode(Qt::TextElideMode mode);
    // Horizontal alignment of each line (left, centre, right).
    void setAlignment(Qt::Alignment alignment);

    const QString &text() const { return m_text; }
    const QFont &font() const { return m_font; }
    const QList<QTextLayout::FormatRange> &formats() const { return m_formats; }
    int maxLines() const { return m_maxLines; }

    // The text as drawn on one line (control characters as spaces).
    QString displayText() const;
    // The width of the longest unwrapped line and the height of the lines
    // shown at that width.
    QSizeF naturalSize() const;
    qreal heightForWidth(qreal width) const;
    // The lines shown at `width`, the last one with its "…" when elided.
    QStringList lines(qreal width) const;
    bool isElided(qreal width) const;
    // Draws the lines at the top of `rect` in the painter's pen; formats
    // override it where they set a colour.
    void draw(QPainter &painter, const QRectF &rect) const;
    // The characters of each line shown at `width` in the order they are
    // drawn, left to right (what a person reads), invisible ones left out.
    QStringList visualLines(qreal width) const;

private:
    struct Laid;
    Laid layOut(qreal width) const;

    QString m_text;
    QString m_shown; // m_text with its control characters replaced
    QFont m_font;
    QList<QTextLayout::FormatRange> m_formats;
    int m_maxLines = 0;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// One line of outside text in `rect`, in the painter's font and pen, elided
// with "…" and clipped to `rect` (Qt::AlignVCenter centres it, as
// QPainter::drawText does). Views draw lines of names and messages with it.
void drawTextLine(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment alignment,
                  Qt::TextElideMode elide = Qt::ElideRight);
// The width `text` takes on one line drawn by drawTextLine().
qreal textLineWidth(const QString &text, const QFont &font);

// A tooltip that shows `text` as it is, markup included (shownText() applied).
QString plainToolTip(const QString &text);
// A text for a button or an action: "&" doubled, so that it is no mnemonic
// (shownText() applied).
QString actionText(const QString &text);
// A text for a window title: "[*]" escaped, so that it is no placeholder of
// the modified mark (shownText() applied).
QString windowTitleText(const QString &text);
// The text without the spaces and tabs at its ends; line breaks stay.
QString trimmedSpacesAndTabs(const QString &text);

} // namespace nubo
