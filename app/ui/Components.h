#pragma once

#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace nubo {

// Plain text in a font and a colour token: wrapped, limited to a number of
// lines and elided (see TextBlock), never markup. While elided, its tooltip
// shows the whole text.
class NBOText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    NBOText(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent = nullptr);

    QString text() const { return m_block.text(); }
    void setText(const QString &text);
    void setTextFont(const QFont &font);
    void setColor(const ThemeColor &color);
    // 0: no limit; 1: one line, control characters shown as spaces.
    void setMaxLines(int maxLines);
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    void setFormats(const QList<QTextLayout::FormatRange> &formats);
    // Lays the text out at this width at most (the natural width is used below it).
    void setPreferredWidth(int width);

    const TextBlock &block() const { return m_block; }
    const ThemeColor &color() const { return m_color; }
    bool isElided() const;
    // The lines as shown at the current width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void changed();

    TextBlock m_block;
    ThemeColor m_color;
    int m_preferredWidth = 0;
};

// A symbol of the design drawn in a colour token at a side in pixels; its
// name stays readable as the property "symbol". An unknown name draws nothing.
class NBOSymbol : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol)
public:
    NBOSymbol(const QString &symbol, qreal side, const ThemeColor &color, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColor(const ThemeColor &color);
    const ThemeColor &color() const { return m_color; }
    qreal side() const { return m_side; }
    void setOpacity(qreal opacity);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_side;
    ThemeColor m_color;
    qreal m_opacity = 1;
};

// The card surface of every screen: the content with `padding` on all sides
// over a rounded rectangle of the surface colour, stroked inside with the
// hairline and lifted by the resting shadow.
class NBOCard : public QWidget {
    Q_OBJECT
public:
    NBOCard(QWidget *content, qreal padding, qreal radius, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    qreal padding() const { return m_padding; }
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
    qreal m_padding;
    qreal m_radius;
};

// Sets `content` on a card: regular cards use padding 16 and radius 14,
// compact ones 12 and 10.
NBOCard *card(QWidget *content, qreal padding, qreal radius);

// The empty state of a screen: a symbol on an accent disc, a title (two
// lines at most), a message (six at most), both `width` wide, and a row of
// actions. Below 300 points of width the layout is compact (20-point title,
// 12 points of padding); from 300 on, the display title and 32 points.
class NBOEmptyState : public QWidget {
    Q_OBJECT
public:
    NBOEmptyState(const QString &symbol, const QString &title, const QString &message, qreal width,
                  const QList<QWidget *> &actions = {}, QWidget *parent = nullptr);

    bool isCompact() const { return m_width < 300; }
    NBOSymbol *symbolView() const { return m_symbol; }
    NBOText *titleView() const { return m_title; }
    NBOText *messageView() const { return m_message; }
    QWidget *actionsRow() const { return m_actions; }
    int outerPadding() const;

private:
    qreal m_width;
    NBOSymbol *m_symbol;
    NBOText *m_title;
    NBOText *m_message;
    QWidget *m_actions;
};

// A capsule chip: an optional symbol and a text in the caption font at
// medium weight, in `tint`, over the tint at 13 % opacity.
class NBOPill : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString symbol READ symbol)
public:
    NBOPill(const QString &text, const std::optional<QString> &symbol, const ThemeColor &tint,
            QWidget *parent = nullptr);

    QString text() const { return m_text.text(); }
    QString symbol() const { return m_symbol.value_or(QString()); }
    bool hasSymbol() const { return m_symbol.has_value(); }
    static constexpr int horizontalPadding = 7;
    static constexpr int verticalPadding = 2;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal symbolSide() const;
    TextBlock m_text;
    std::optional<QString> m_symbol;
    ThemeColor m_tint;
};

} // namespace nubo
