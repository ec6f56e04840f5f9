#pragma once

#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QIcon>

namespace nubo {

// A symbol as an icon drawn in a colour token as it resolves now, for the
// standard controls that paint icons themselves (their owner sets it again
// when the appearance changes).
QIcon tintedSymbol(const QString &symbol, const ThemeColor &color, qreal devicePixelRatio);

// A button that draws itself and follows the pointer: hovered() is true
// while the pointer is over it.
class HoverButton : public QAbstractButton {
    Q_OBJECT

public:
    using QAbstractButton::QAbstractButton;
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

// A button drawn as a link: its text in the accent colour, underlined while
// the pointer is over it. The text is shown as it is (no mnemonic).
class LinkButton : public HoverButton {
    Q_OBJECT

public:
    LinkButton(const QString &text, const QFont &font, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A toggle drawn as a small button: a rounded outline, filled with the soft
// accent and lettered in the accent while it is on. Colours are read when it
// paints, so it follows the appearance.
class ToggleButton : public HoverButton {
    Q_OBJECT

public:
    explicit ToggleButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A bordered button tinted with the accent: a soft accent fill, an accent
// edge, and the symbol and text in the accent, stretched across its width.
class TintedButton : public HoverButton {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)

public:
    TintedButton(const QString &text, const QString &symbol, QWidget *parent = nullptr);
    const QString &symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

} // namespace nubo
