#pragma once

#include "app/ui/Theme.h"

#include <QString>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QPushButton;

namespace nubo {

class NBOSymbol;
class NBOText;

// A rounded rectangle of a fill colour, outlined inside by a 1-point line
// when given a stroke colour, holding the widgets of its layout. Colours are
// read when it paints.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(const ThemeColor &fill, const std::optional<ThemeColor> &stroke, qreal radius,
               QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColor m_fill;
    std::optional<ThemeColor> m_stroke;
    qreal m_radius;
};

// A symbol beside a text that wraps, both in one colour, the symbol on the
// first line.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, const QString &text, const QFont &font, const ThemeColor &color,
                QWidget *parent = nullptr);

    NBOSymbol *symbolView() const { return m_symbol; }
    NBOText *textView() const { return m_text; }
    QString text() const;
    void setText(const QString &text);

private:
    NBOSymbol *m_symbol;
    NBOText *m_text;
};

// A horizontal rule of the hairline colour, 1 point high, full width.
QWidget *hairlineRule(QWidget *parent = nullptr);
// A page that shows `content` in the middle of the remaining space.
QWidget *centredPage(QWidget *content, QWidget *parent);
// The button of an empty or failed state (no default button).
QPushButton *stateButton(const QString &title, QWidget *parent);
// Clears the identifiers of `widget`'s descendants (Qt's own aside), so that
// only the view carries one.
void unnamed(QWidget *widget);

} // namespace nubo
