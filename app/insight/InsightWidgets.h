#pragma once

#include "app/ui/Theme.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace nubo {

class NBOCard;
class NBOSymbol;
class NBOText;

// A symbol beside a one-line text, both in one colour: the title of a card,
// a note with its symbol.
class TitleLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    TitleLabel(const QString &symbol, const QString &text, const QFont &font, const ThemeColor &color,
               QWidget *parent = nullptr);
    QString text() const;
    NBOSymbol *symbolView() const { return m_symbol; }
    NBOText *textView() const { return m_text; }

private:
    NBOSymbol *m_symbol;
    NBOText *m_text;
};

// A card of the insight screens: a column, 10 apart, of the title with its
// symbol in the headline font, then the content's items, on the regular card
// (16 of padding, radius 14). `items()` is the column to add to.
class SectionCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
public:
    SectionCard(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    QString title() const;
    QVBoxLayout *items() const { return m_items; }
    TitleLabel *titleLabel() const { return m_title; }
    // Adds a widget to the column, stretched to its width.
    void add(QWidget *widget);

private:
    TitleLabel *m_title;
    QVBoxLayout *m_items;
};

// One figure: the value in the metric font over its title in the caption
// font and the secondary colour, read as one element ("title : value").
class FigureTile : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ value)
public:
    FigureTile(const QString &title, const QString &value, QWidget *parent = nullptr);
    QString title() const;
    QString value() const;
    void setValue(const QString &value);

private:
    NBOText *m_value;
    NBOText *m_title;
};

// A row of figures sharing its width equally.
QWidget *figureRow(const std::initializer_list<FigureTile *> &tiles);

// A text line of the screens (plain text, wrapped).
NBOText *line(const QString &text, const QFont &font, const ThemeColor &color, int maxLines = 0);

// The scrolling page of a screen: a column of cards `spacing` apart, inset
// `inset` on every side, at most `maxWidth` wide on the leading side, over
// the background colour.
class ScreenColumn : public QScrollArea {
    Q_OBJECT
public:
    ScreenColumn(int maxWidth, int inset, int spacing, QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }
    // Removes and deletes every widget of the column.
    void clear();

private:
    QVBoxLayout *m_column;
};

// The figures' formats: a count in plain digits without grouping.
QString countText(qint64 count);

} // namespace nubo
