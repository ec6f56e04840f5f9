#pragma once

#include "app/ui/Theme.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QMarginsF>
#include <QRectF>

class QPainter;
class QWidget;

namespace nubo {

// Draws the shadow of an NBOTheme::Elevation: black, blurred with a Gaussian
// of half the elevation's radius, moved down by its offset, at its opacity
// (×1.7 in a dark colour scheme, high-contrast dark included).
class ElevationModifier {
public:
    // How far the shadow reaches beyond the shape on each side.
    static QMarginsF margins(const NBOTheme::Elevation &e);
    // The shadow of a rounded rectangle, drawn in the painter's coordinates;
    // `darkScheme` as the appearance says.
    static void paint(QPainter &painter, const QRectF &shape, qreal cornerRadius, const NBOTheme::Elevation &e,
                      bool darkScheme);
    // Gives `widget` the shadow of its own painted shape, drawn outside its
    // bounds (inside its parent) and following the appearance.
    static void apply(QWidget *widget, const NBOTheme::Elevation &e);

    // `alpha` (an Alpha8 image) blurred with a Gaussian of deviation `sigma`
    // pixels; the image keeps its size.
    static QImage blurred(const QImage &alpha, qreal sigma);
};

// The graphics effect behind ElevationModifier::apply(); `elevation` is
// readable for tests.
class ElevationEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit ElevationEffect(const NBOTheme::Elevation &e, QObject *parent = nullptr);
    const NBOTheme::Elevation &elevation() const { return m_elevation; }
    // Fades the widget and its shadow together (transitions).
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }
    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    NBOTheme::Elevation m_elevation;
    qreal m_opacity = 1;
};

} // namespace nubo
