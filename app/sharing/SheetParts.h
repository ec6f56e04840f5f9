#pragma once

// Pieces the sharing sheets share.

#include "app/ui/Theme.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QString>

class QDialog;
class QPushButton;
class QScrollArea;
class QWidget;

namespace nubo {

class NBOText;

// The header of a sharing sheet, with a 16-point margin: an optional symbol
// in the accent, the title (one line, elided in the middle) over its
// explanation, and the header button, which closes the sheet (as Escape does).
struct SheetHeader {
    QString symbol; // none when empty
    QString title;
    QFont titleFont;
    QString titleName; // the title's object name
    QString explanation;
    QFont explanationFont;
    QString button;
    QString buttonName;
};
// Adds the header at the top of the sheet's layout; gives its button.
QPushButton *addSheetHeader(QDialog *sheet, const SheetHeader &header);

// A vertical scroll area without frame around `content`, which takes its width.
QScrollArea *sheetScrollArea(QWidget *content, QWidget *parent = nullptr);
// A push button that never becomes the dialog's default one (Return does not
// reach it), its text shown as it is. `accent`: drawn filled with the accent.
QPushButton *sheetButton(const QString &text, bool accent, QWidget *parent = nullptr);
// Sets the button's symbol drawn in `color`, again whenever the appearance changes.
void setButtonSymbol(QPushButton *button, const QString &symbol, const ThemeColor &color);
// A row with the warning symbol and `text` (plain, wrapped), both in `color`;
// the text widget is named `name`.
QWidget *warningRow(const QString &name, const ThemeColor &color, NBOText **text, QWidget *parent = nullptr);

// A multi-line text field whose height follows its text between `minLines`
// and `maxLines` lines (it scrolls beyond); Tab moves the focus on.
// Read-only with the alignment centred, it shows a selectable text that
// wraps anywhere (an address).
class GrowingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextEdit(int minLines, int maxLines, QWidget *parent = nullptr);
    // The lines the text takes at the current width.
    int shownLines() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    int m_minLines;
    int m_maxLines;
};

} // namespace nubo
