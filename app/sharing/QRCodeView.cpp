/*
 * Turns a text into a bitmap in two steps, modules() for one pixel per module and makeImage() for
 * a whole-number enlargement, then paints it on a card. The setters and showEvent() go through
 * rebuild(), which stores the result in m_image. A null m_image is the one sign that there is no
 * code, and the size, painting and menu methods test it.
 */
#include "app/sharing/QRCodeView.h"

#include "app/sharing/Pasteboard.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace nubo {

namespace {

constexpr qint64 widestBitmap = 32'767;

// The library allocates the code, so it must be released with QRcode_free and not with delete.
struct FreeCode {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QRCodeView::QRCodeView(const QString &text, qreal side, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_side(side) {
    setAccessibleName(QStringLiteral("Code QR de l’adresse du lien"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuild();
}

void QRCodeView::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    rebuild();
}

void QRCodeView::setSide(qreal side) {
    if (side == m_side) return;
    m_side = side;
    rebuild();
}

QImage QRCodeView::modules(const QString &text) {
    if (text.isEmpty()) return {};
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return {};
    // The quiet zone is added on both sides: a code of 21 modules gives 21 + 2 × 4 = 29 pixels.
    const int width = code->width + 2 * quietZone;
    QImage image(width, width, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        // QImage pads its lines to 4 bytes, so a line of 29 pixels takes 32; each line is
        // therefore fetched by scanLine().
        uchar *line = image.scanLine(y + quietZone);
        for (int x = 0; x < code->width; ++x)
            // The lowest bit of each module's byte says it is dark.
            if (code->data[y * code->width + x] & 1) line[x + quietZone] = 0;
    }
    return image;
}

QImage QRCodeView::makeImage(const QString &text, qreal side) {
    if (!std::isfinite(side) || side <= 0) return {};
    const QImage units = modules(text);
    if (units.isNull()) return {};
    const double fit = std::floor(2 * side / units.width());
    // For 29 modules, side 100 gives ⌊200 ÷ 29⌋ = 6, hence 174 pixels; side 10 gives 0, raised to
    // 1. Capping before the cast keeps a huge side within qint64.
    const qint64 scale = fit >= 1 ? qint64(std::min(fit, double(widestBitmap))) : 1;
    if (scale * units.width() > widestBitmap) return {};
    const int pixels = int(scale * units.width());
    return units.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void QRCodeView::copyImage(const QImage &image) {
    pasteboard::copyImage(image);
}

void QRCodeView::rebuild() {
    m_image = makeImage(m_text, m_side);
    updateGeometry();
    // Hidden explicitly, so that a parent shown later leaves it hidden too.
    if (m_image.isNull() && !m_hiddenForNoImage) {
        m_hiddenForNoImage = true;
        setVisible(false);
    } else if (!m_image.isNull() && m_hiddenForNoImage) {
        // Cleared before setVisible(), which can run showEvent() and so rebuild() again; the
        // nested call then finds nothing to change. The flag also means that only a hiding done
        // here is undone here.
        m_hiddenForNoImage = false;
        setVisible(true);
    }
    update();
}

QSize QRCodeView::sizeHint() const {
    if (m_image.isNull()) return {0, 0};
    const int across = int(std::ceil(m_side + 2 * margin));
    return {across, across};
}

QSize QRCodeView::minimumSizeHint() const {
    return sizeHint();
}

void QRCodeView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
}

void QRCodeView::paintEvent(QPaintEvent *) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(0, 0, m_side + 2 * margin, m_side + 2 * margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, radius, radius);
    // Hard module edges: no interpolation when the bitmap is drawn.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(margin, margin, m_side, m_side), m_image);
    // The stroke lies wholly inside the card.
    painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so the inset of 0.5 puts its outer edge on the
    // card's edge.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

void QRCodeView::contextMenuEvent(QContextMenuEvent *event) {
    if (m_image.isNull()) return;
    QMenu menu(this);
    // exec() keeps handling events, so m_image may be replaced while the menu is open; this copy
    // stays the image that was shown.
    const QImage shown = m_image;
    menu.addAction(actionText(QStringLiteral("Copier l’image")), [shown] { copyImage(shown); });
    menu.exec(event->globalPos());
}

} // namespace nubo
