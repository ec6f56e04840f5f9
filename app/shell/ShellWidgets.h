#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QPushButton;
class QVariantAnimation;

namespace nubo {

class NBOText;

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
// accent and lettered in the accent while it is on, with a symbol before its
// text when it has one. Colours are read when it paints, so it follows the
// appearance.
class ToggleButton : public HoverButton {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol)

public:
    explicit ToggleButton(const QString &text, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal symbolSide() const;
    QString m_symbol;
};

// The small switch of a setting: a track and its knob, the accent while on.
// Checkable; Tab reaches it and Space flips it.
class MiniSwitch : public HoverButton {
    Q_OBJECT

public:
    explicit MiniSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A line 1 pixel high across its width, in the hairline colour.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A borderless button made of the widgets laid out inside it, clickable over
// its whole area, with a soft rounded highlight under the pointer and while
// pressed. Its accessible name is set by its owner (the children's text).
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget *parent = nullptr);

    // The layout that holds the button's content.
    QBoxLayout *content() const { return m_content; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QBoxLayout *m_content;
    bool m_hovered = false;
};

// An indeterminate progress indicator: an arc of the secondary colour that
// turns (still while animations are off), `side` pixels square.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int side, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side;
    qreal m_angle = 0;
    QVariantAnimation *m_turn;
};

// The page a view not built yet shows: its title centred in the secondary
// colour on the canvas, with nothing else to do.
class PlaceholderPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
public:
    explicit PlaceholderPage(const QString &title, QWidget *parent = nullptr);
    QString title() const;
    void setTitle(const QString &title);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    NBOText *m_title;
};

// Makes `button` the default button of `scope` outside a dialog: drawn as
// the default one, and clicked by Return or Enter anywhere in `scope` while
// it is visible and enabled.
void makeDefaultButton(QPushButton *button, QWidget *scope);

// A window title that shows `text` as it is: "[*]" is doubled, since Qt
// reads it as the place of the modified mark.
QString plainWindowTitle(const QString &text);

} // namespace nubo
