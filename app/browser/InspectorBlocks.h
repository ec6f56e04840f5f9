#pragma once

#include "app/ui/Theme.h"
#include "core/model/Listing.h"
#include "core/model/ShareLink.h"

#include <QPlainTextEdit>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace nubo {

// A selectable value in a monospaced or other font that wraps anywhere (a
// digest has no spaces), at most `maxLines` lines high. Plain text only.
class WrappedValue : public QPlainTextEdit {
    Q_OBJECT

public:
    WrappedValue(const QString &text, const QFont &font, const ThemeColor &color, int maxLines,
                 QWidget *parent = nullptr);
    // The lines the text takes at `width`.
    int lineCount(int width) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_maxLines;
};

// The pieces the inspector's cards are made of. Texts from outside (names,
// link labels, values) are always plain text.
namespace inspector {

// A label of plain text in a font and a colour token.
QLabel *plainLabel(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent);
// The same, wrapping and selectable with the mouse.
QLabel *valueLabel(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent);
// The content of a card: a column with 8 points between its lines.
QWidget *cardContent();
QVBoxLayout *linesOf(QWidget *content);
// A titled card: the title in the section label's upper case, then the
// content on the card surface (padding 12, radius 10).
QWidget *section(const QString &title, const QString &name, QWidget *content);
// One row: the label in the secondary colour, then the value at the trailing
// edge, selectable and wrapping; one accessible element. The row's
// properties "label" and "value" hold the two texts.
QWidget *row(const QString &label, const QString &value, QWidget *parent);

// The title of a share link's row: its label, else "Lien du " and its date.
QString linkTitle(const ShareLink &link);
// Its detail line: what a visitor may do, the expiry, the opening count.
QString linkDetail(const ShareLink &link);
// A link's row: the lock or link symbol, the title and the detail line
// (properties "title", "detail" and "symbol").
QWidget *linkRow(const ShareLink &link, QWidget *parent);
// A version's row: "v" and its number (the accent for the current one), its
// date and its size (properties "version", "current", "date" and "bytes").
QWidget *versionRow(const FileVersion &version, QWidget *parent);

} // namespace inspector

} // namespace nubo
