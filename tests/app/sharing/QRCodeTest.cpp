// The QR code view: the image's geometry (quiet zone, whole-pixel modules,
// the scale for a side), the texts and sides that give no code, the view
// that hides itself without one, the copy, and zbarimg reading the drawn
// card back.

#include "app/sharing/QRCodeView.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace nubo;
using namespace nubo::test;

namespace {

const QString shortAddress = QStringLiteral("https://nubo.test/s/abc");

// What zbarimg reads in `image`, or none when it finds no code.
std::optional<QString> readBack(const QImage &image) {
    TempDir folder;
    const QString file = folder.file(QStringLiteral("code.png"));
    if (!image.save(file)) return std::nullopt;
    QProcess zbar;
    // The code's bytes as they are, without a guess at their encoding.
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), file});
    if (!zbar.waitForFinished(30'000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

// Whether every pixel is pure black or pure white: drawn without smoothing.
bool onlyBlackAndWhite(const QImage &image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (line[x] != 0 && line[x] != 255) return false;
    }
    return true;
}

} // namespace

TEST(QRCodeTest, ModulesAreWholePixelsInsideAQuietZone) {
    // 23 bytes at level M: version 2, 25 modules, and 4 light ones on each side.
    const QImage modules = QRCodeView::modules(shortAddress);
    ASSERT_EQ(modules.width(), 33);
    struct Case {
        qreal side;
        int pixels; // the scale times 33
    };
    const Case cases[] = {
        {110, 198}, // ⌊220 ÷ 33⌋ = 6
        {33, 66},   // exactly twice
        {16.5, 33}, // 33 ÷ 33: one pixel a module
        {10, 33},   // smaller than half the code: never below one
        {0.01, 33},
    };
    for (const Case &c : cases) {
        const QImage image = QRCodeView::makeImage(shortAddress, c.side);
        ASSERT_FALSE(image.isNull()) << c.side;
        EXPECT_EQ(image.size(), QSize(c.pixels, c.pixels)) << c.side;
        EXPECT_TRUE(onlyBlackAndWhite(image)) << c.side;
        // The quiet zone is white; the finder pattern starts right after it.
        const int scale = c.pixels / 33;
        EXPECT_EQ(qGray(image.pixel(4 * scale - 1, 4 * scale - 1)), 255) << c.side;
        EXPECT_EQ(qGray(image.pixel(4 * scale, 4 * scale)), 0) << c.side;
        EXPECT_EQ(qGray(image.pixel(c.pixels - 1, c.pixels - 1)), 255) << c.side;
    }
}

TEST(QRCodeTest, NoCodeForTextsBeyondACodeOrSidesThatAreNoLength) {
    struct Case {
        const char *what;
        QString text;
        qreal side;
    };
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    const Case cases[] = {
        {"empty text", QString(), 110},
        {"3,000 bytes, beyond a code's capacity", QString(3000, u'a'), 110},
        {"side 0", shortAddress, 0},
        {"negative side", shortAddress, -110},
        {"NaN side", shortAddress, nan},
        {"infinite side", shortAddress, infinity},
        {"a bitmap wider than any drawing", shortAddress, 1e9},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(QRCodeView::makeImage(c.text, c.side).isNull()) << c.what;
    // The largest code at this level still is one.
    EXPECT_FALSE(QRCodeView::makeImage(QString(2000, u'a'), 110).isNull());
}

TEST(QRCodeTest, ZbarReadsTheDrawnCardBack) {
    const QString texts[] = {
        QStringLiteral("https://nubo.test/r/Zx81-pq"),
        QStringLiteral("https://nubo.test/s/dépôt « été »"),
        QStringLiteral("Partage 📁🎉 — ça marche"),
    };
    for (const QString &text : texts) {
        QRCodeView view(text, 110);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.isVisible(); }));
        const QImage card = view.grab().toImage();
        EXPECT_EQ(card.size(), QSize(126, 126) * card.devicePixelRatio()) << text.toStdString();
        EXPECT_EQ(readBack(card), text) << text.toStdString();
        // The bitmap itself, at twice the side.
        EXPECT_EQ(readBack(view.image()), text) << text.toStdString();
    }
}

TEST(QRCodeTest, WithoutACodeTheViewTakesNoSpaceUntilOneCanBeMade) {
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setSpacing(10);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new QRCodeView(QString(), 110, &window);
    column->addWidget(view);
    window.show();
    settle();
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(view->image().isNull());
    EXPECT_EQ(window.sizeHint().height(), 0);

    view->setText(shortAddress);
    settle();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->sizeHint(), QSize(126, 126));
    view->setSide(std::numeric_limits<qreal>::quiet_NaN());
    settle();
    EXPECT_FALSE(view->isVisible());
    view->setSide(40);
    settle();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->sizeHint(), QSize(56, 56));
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Code QR de l’adresse du lien"));
}

TEST(QRCodeTest, CopyingTheImageLeavesOnlyTheImage) {
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("copié avant"));
    const QImage image = QRCodeView::makeImage(shortAddress, 110);
    QRCodeView::copyImage(image);
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasImage());
    EXPECT_FALSE(data->hasText());
    EXPECT_EQ(clipboard->image().convertToFormat(QImage::Format_Grayscale8),
              image.convertToFormat(QImage::Format_Grayscale8));
}
