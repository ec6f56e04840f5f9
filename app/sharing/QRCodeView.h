#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace nubo {

// The QR code of a text, in practice a link's public address, drawn sharp on
// a white card: the code in a `side` × `side` square with 8 points of white
// around it, on a rounded rectangle (radius 6) stroked inside with the
// hairline, so the card is `side` + 16 points across. Its context menu's
// "Copier l’image" puts the shown image on the pasteboard. When no code can
// be made (an empty text, one beyond a code's capacity, a side that is not a
// positive finite length) the view hides itself and takes no space; it shows
// again once a code can be made. The image is made anew whenever the text or
// the side changes and each time the view is shown; nothing else is kept.
class QRCodeView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    // Light modules around the code on every side, which readers need
    // whatever the background the card lies on.
    static constexpr int quietZone = 4;
    static constexpr qreal margin = 8;
    static constexpr qreal radius = 6;

    QRCodeView(const QString &text, qreal side, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    qreal side() const { return m_side; }
    void setSide(qreal side);
    // The image drawn now; null while there is none.
    const QImage &image() const { return m_image; }

    // The code of the text's UTF-8 bytes at correction level M, in the
    // smallest version that holds them, with its quiet zone: one pixel per
    // module, dark modules black, the others white. Null when none can be made.
    static QImage modules(const QString &text);
    // The modules scaled by s = max(1, ⌊2 × side ÷ width⌋) without smoothing,
    // so every module is s × s pixels, which the view draws into `side` ×
    // `side` points. Null when there are no modules, when `side` is not a
    // positive finite number, or when the bitmap cannot be made (wider than
    // 32,767 pixels, or its memory refused).
    static QImage makeImage(const QString &text, qreal side);
    // Puts the image alone on the pasteboard.
    static void copyImage(const QImage &image);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void rebuild();

    QString m_text;
    qreal m_side;
    QImage m_image;
    bool m_hiddenForNoImage = false;
};

} // namespace nubo
