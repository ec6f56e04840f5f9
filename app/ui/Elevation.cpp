/*
 * Draws soft shadows under shapes and widgets by blurring a coverage mask and using it as the
 * alpha of a black picture. paint() does this for a rounded rectangle and keeps the result in the
 * pixmap cache, while the effect that apply() installs on a widget blurs that widget's own
 * rendered outline at each draw. Both go through blurred() with a sigma of half the elevation's
 * radius and leave 1.5 times the radius as room around the shape. Blurring works in device pixels,
 * so lengths are scaled by the pixel ratio first.
 */
#include "app/ui/Elevation.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QWidget>

#include <cmath>
#include <vector>

namespace nubo {

namespace {

// One pass of a box blur of width 2r+1 along rows (`horizontal`) or columns.
void boxPass(std::vector<float> &data, int width, int height, int r, bool horizontal) {
    // A box one pixel wide would leave the data as it is.
    if (r <= 0) return;
    std::vector<float> line;
    const int count = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    line.resize(size_t(count));
    const float scale = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float & {
            return horizontal ? data[size_t(l) * size_t(width) + size_t(i)] : data[size_t(i) * size_t(width) + size_t(l)];
        };
        // The results overwrite the row or column in place, so the running sum has to read from a
        // copy of the old values.
        for (int i = 0; i < count; ++i)
            line[size_t(i)] = at(i);
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            if (i >= 0 && i < count) sum += line[size_t(i)];
        for (int i = 0; i < count; ++i) {
            at(i) = sum * scale;
            // Slides the window on to the next cell by dropping one value and adding one, so the
            // cost does not grow with the radius.
            const int out = i - r, in = i + r + 1;
            if (out >= 0) sum -= line[size_t(out)];
            if (in < count) sum += line[size_t(in)];
        }
    }
}

QImage shadowImage(const QSize &pixels, const QRectF &shape, qreal corner, qreal sigma) {
    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The mask stores coverage alone, so only the brush's opacity matters here, not its
        // colour.
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(shape, corner, corner);
    }
    return ElevationModifier::blurred(mask, sigma);
}

} // namespace

// Works on a copy and returns an image of the same size. What spreads past the border is lost, so
// callers must pad the mask beforehand. A sigma of 0 or less gives the mask back unblurred.
QImage ElevationModifier::blurred(const QImage &alpha, qreal sigma) {
    QImage source = alpha.convertToFormat(QImage::Format_Alpha8);
    const int width = source.width(), height = source.height();
    if (sigma <= 0 || width == 0 || height == 0) return source;
    std::vector<float> data(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *row = source.constScanLine(y);
        for (int x = 0; x < width; ++x)
            data[size_t(y) * size_t(width) + size_t(x)] = row[x];
    }
    // Three box passes approximate the Gaussian.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    // Box widths must be odd to stay centred on a pixel, so the ideal width is bracketed by two
    // odd ones and m says how many passes take the smaller. For sigma 4 the ideal is about 8.06,
    // giving 7 and 9, and m rounds from 1.5 to 2: the passes are 7, 7 and 9 wide, spreading 3 + 3
    // + 4 = 10 pixels.
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0));
    for (int pass = 0; pass < 3; ++pass) {
        const int size = pass < m ? lower : upper;
        const int r = (size - 1) / 2;
        boxPass(data, width, height, r, true);
        boxPass(data, width, height, r, false);
    }
    QImage out(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar *row = out.scanLine(y);
        // Rounding and clamping absorb small errors of the float sums, which could otherwise wrap
        // around in a byte.
        for (int x = 0; x < width; ++x)
            row[x] = uchar(qBound(0, int(std::lround(data[size_t(y) * size_t(width) + size_t(x)])), 255));
    }
    return out;
}

// A downward offset moves room from the top to the bottom. Radius 8 and y 2 give a reach of 12, so
// 12 at the sides, 10 above and 14 below.
QMarginsF ElevationModifier::margins(const NBOTheme::Elevation &e) {
    const qreal reach = std::ceil(e.radius * 1.5);
    return {reach, qMax<qreal>(0, reach - e.y), reach, reach + qMax<qreal>(0, e.y)};
}

void ElevationModifier::paint(QPainter &painter, const QRectF &shape, qreal cornerRadius,
                              const NBOTheme::Elevation &e, bool darkScheme) {
    const double opacity = e.effectiveOpacity(darkScheme);
    if (opacity <= 0 || shape.isEmpty()) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal reach = std::ceil(e.radius * 1.5);
    const QSizeF logical = shape.size() + QSizeF(2 * reach, 2 * reach);
    const QSize pixels = (logical * dpr).toSize();
    // Opacity and offset are left out of the key because they are applied only when drawing, so
    // light and dark schemes share one picture. Anything new that changes the blurred pixels must
    // be added to it.
    const QString key = QStringLiteral("nubo-shadow|%1x%2|%3|%4|%5")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(cornerRadius)
                            .arg(e.radius)
                            .arg(dpr);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        // In pixels of the padded picture. At ratio 2, a 100 by 40 shape with a reach of 12 sits
        // at 24, 24, sized 200 by 80, in a picture of 248 by 128.
        const QRectF inner(reach * dpr, reach * dpr, shape.width() * dpr, shape.height() * dpr);
        const QImage alpha = shadowImage(pixels, inner, cornerRadius * dpr, e.radius / 2 * dpr);
        QImage colored(pixels, QImage::Format_ARGB32_Premultiplied);
        colored.fill(Qt::black);
        {
            QPainter mask(&colored);
            // DestinationIn keeps the black only as far as the mask is opaque, which turns the
            // mask into the picture's alpha.
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(0, 0, alpha);
        }
        shadow = QPixmap::fromImage(colored);
        QPixmapCache::insert(key, shadow);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawPixmap(QRectF(shape.topLeft() + QPointF(-reach, -reach + e.y), logical), shadow,
                       QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.restore();
}

// The widget takes ownership of the effect and holds one at a time, so this replaces and deletes
// any effect set earlier.
void ElevationModifier::apply(QWidget *widget, const NBOTheme::Elevation &e) {
    widget->setGraphicsEffect(new ElevationEffect(e, widget));
}

ElevationEffect::ElevationEffect(const NBOTheme::Elevation &e, QObject *parent)
    : QGraphicsEffect(parent)
    , m_elevation(e) {}

void ElevationEffect::setOpacity(qreal opacity) {
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
}

// Qt gives the effect only this area to draw in; without the added margins the shadow would be cut
// off at the widget's edge.
QRectF ElevationEffect::boundingRectFor(const QRectF &rect) const {
    return rect.marginsAdded(ElevationModifier::margins(m_elevation));
}

void ElevationEffect::draw(QPainter *painter) {
    // A widget without a size yet (laid out later) has nothing to draw, and
    // its picture would be a null pixmap that QWidget::render cannot paint.
    if (sourceBoundingRect(Qt::LogicalCoordinates).isEmpty()) return;
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;
    const double opacity = m_elevation.effectiveOpacity(Appearance::shared()->isDark());
    const qreal dpr = source.devicePixelRatioF();
    // The source's own shape, blurred, in the source's pixels.
    const int pad = int(std::ceil(m_elevation.radius * 1.5 * dpr));
    QImage alpha(source.size() + QSize(2 * pad, 2 * pad), QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPixmap pixels = source;
        // At ratio 1 the copy lands on the mask pixel for pixel; with a ratio of 2 it would be
        // drawn at half size. The source keeps its own ratio for the final draw.
        pixels.setDevicePixelRatio(1);
        QPainter shape(&alpha);
        shape.drawPixmap(pad, pad, pixels);
    }
    const QImage blurredAlpha = ElevationModifier::blurred(alpha, m_elevation.radius / 2 * dpr);
    QImage shadow(blurredAlpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::black);
    {
        QPainter mask(&shadow);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.drawImage(0, 0, blurredAlpha);
    }
    // From here the image measures in logical units again, so pad is divided by the ratio when it
    // is placed.
    shadow.setDevicePixelRatio(dpr);
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    // The base already includes the effect's own opacity, so fading dims widget and shadow
    // together. With 0.5 here and an elevation opacity of 0.2, the shadow is drawn at 0.1 and the
    // widget at 0.5.
    const qreal base = painter->opacity();
    painter->setOpacity(base * opacity);
    painter->drawImage(QPointF(offset) + QPointF(-pad / dpr, -pad / dpr + m_elevation.y), shadow);
    painter->setOpacity(base);
    painter->drawPixmap(offset, source);
    painter->restore();
}

} // namespace nubo
