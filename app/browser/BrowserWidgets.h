#pragma once

#include "app/shell/ShellWidgets.h"
#include "app/ui/Theme.h"

#include <QIcon>

namespace nubo {

// A symbol as an icon drawn in a colour token as it resolves now, for the
// standard controls that paint icons themselves (their owner sets it again
// when the appearance changes).
QIcon tintedSymbol(const QString &symbol, const ThemeColor &color, qreal devicePixelRatio);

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
