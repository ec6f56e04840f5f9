#pragma once

#include "app/sharing/ShareTexts.h"

#include <QWidget>

namespace nubo {

// The status of a share or deposit link: its text in the caption font and
// its colour, on a capsule of the same colour at 15 % opacity, 6 points of
// room left and right and 2 above and below. The text is readable as the
// property "text" (and as the accessible name).
class StatusBadge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    static constexpr int horizontalInset = 6;
    static constexpr int verticalInset = 2;
    static constexpr double fillOpacity = 0.15;

    explicit StatusBadge(const StatusStyle &style, QWidget *parent = nullptr);

    QString text() const { return m_style.text; }
    const ThemeColor &color() const { return m_style.color; }
    void setStyle(const StatusStyle &style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StatusStyle m_style;
};

} // namespace nubo
