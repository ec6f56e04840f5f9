/*
 * Turns the coordinator's current file into a page of a tool window. PreviewContent::load()
 * chooses a kind from the file's MIME type and reads what that kind needs; reload() puts the
 * result on the matching page of a stack and clears the image and text pages when they are not in
 * use. The constructor calls reload() last, so present() has a filled panel to open, at once or
 * with a zoom. Keys go to the coordinator first, then Escape or Space closes through it. A hide
 * that the window system did not cause retires the panel and schedules its deletion.
 */
#include "app/ui/PreviewPanel.h"

#include "app/ui/Bridges.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemViews.h"
#include "app/ui/MainWindows.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/QuickLookCoordinator.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

// Sets both the header's fixed height and the row where paintEvent() draws the line under it, so
// the two move together.
constexpr int headerHeight = 52;
const QSize restingSize(760, 560);

// The file's name as an item of the drive, for its icon and kind.
DriveItem fileItem(const QString &name) {
    DriveItem item;
    item.id = name;
    item.name = name;
    item.kind = ItemKind::file;
    return item;
}

// Drops the bytes of a character that the cut at the end split.
QByteArray cutAtCharacter(QByteArray bytes) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the walk stops just after the last lead
    // byte, whose value tells how long its character is. With E2 82 left of E2 82 AC, start goes
    // from 2 to 1; the lead E2 needs 3 bytes, 2 are there, and both are dropped.
    qsizetype start = bytes.size();
    // Back to the first byte of the last character (at most three continuation bytes).
    while (start > 0 && bytes.size() - start < 4 && (uchar(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    // Empty input, or a few continuation bytes alone, has no lead byte to judge by and comes back
    // unchanged.
    if (start == 0) return bytes;
    const uchar lead = uchar(bytes[start - 1]);
    const qsizetype needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < needed) bytes.truncate(start - 1);
    return bytes;
}

// An image fitted into the page, never enlarged, centred.
class ImageView : public QWidget {
public:
    explicit ImageView(QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("preview-image"));
    }
    void setImage(const QImage &image) {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::canvas().resolved());
        if (m_image.isNull()) return;
        const QRectF room = QRectF(rect()).adjusted(16, 16, -16, -16);
        QSizeF size = m_image.size();
        // Scaling happens only when a side is too long, which is what keeps small images at their
        // own size. In a room of 728 by 476, an image of 1456 by 476 becomes 728 by 238, while one
        // of 100 by 100 stays as it is.
        if (size.width() > room.width() || size.height() > room.height())
            size.scale(room.size(), Qt::KeepAspectRatio);
        const QRectF target(room.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

} // namespace

// ---- PreviewContent ----

PreviewContent PreviewContent::load(const QString &path) {
    // The kind starts as other, so each early return below falls back to the page with the icon
    // and name. The name is set before the file is checked, so an unreadable file still shows it.
    PreviewContent content;
    const QFileInfo info(path);
    content.fileName = info.fileName();
    if (!info.isFile() || !info.isReadable()) return content;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);

    // Images are tested before text because a type can be both: SVG descends from XML and so from
    // plain text, and shows as a picture when Qt has a reader for it.
    if (QImageReader::supportedMimeTypes().contains(type.name().toLatin1())) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        // The size comes from the header, before any pixels are decoded, so a huge image is scaled
        // while it is read: 8192 by 6144 gives 4096 by 3072. A format that cannot tell its size is
        // read in full. The limit is the same for both sides, so a rotation by the auto transform
        // cannot break it.
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > imageSideLimit || size.height() > imageSideLimit))
            reader.setScaledSize(size.scaled(imageSideLimit, imageSideLimit, Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (image.isNull()) return content;
        content.kind = PreviewKind::image;
        content.image = std::move(image);
        return content;
    }
    if (type.inherits(QStringLiteral("application/pdf"))) {
        auto document = std::make_shared<QPdfDocument>();
        if (document->load(path) != QPdfDocument::Error::None || document->pageCount() <= 0) return content;
        content.kind = PreviewKind::pdf;
        content.document = std::move(document);
        return content;
    }
    if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return content;
        // One byte more than the limit is asked for, to tell a file that just fits from a longer
        // one: 262144 bytes are shown whole, 262145 are cut and marked as truncated.
        QByteArray bytes = file.read(textLimit + 1);
        if (bytes.size() > textLimit) {
            bytes.truncate(textLimit);
            // The cut falls at a byte count and may split a character, which fromUtf8() would turn
            // into a replacement mark at the end of the text.
            bytes = cutAtCharacter(std::move(bytes));
            content.truncated = true;
        }
        content.kind = PreviewKind::text;
        content.text = QString::fromUtf8(bytes);
        return content;
    }
    return content;
}

// ---- PreviewPanel ----

PreviewPanel::PreviewPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("preview-panel"));
    MainWindows::setNeverMain(this);
    setAutoFillBackground(true);
    setMinimumSize(320, 240);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    m_icon = new ItemIcon(fileItem(QString()), 28, header);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_name = new NBOText(QString(), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), header);
    m_name->setObjectName(QStringLiteral("preview-name"));
    m_name->setMaxLines(1);
    m_name->setElideMode(Qt::ElideMiddle);
    m_kind = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), header);
    m_kind->setObjectName(QStringLiteral("preview-kind"));
    m_kind->setMaxLines(1);
    titles->addWidget(m_name);
    titles->addWidget(m_kind);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addLayout(titles, 1);
    column->addWidget(header);

    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // The member is a plain QWidget pointer since ImageView is local to this source file. The
    // static casts in reload() and the destructor rely on m_imagePage holding an ImageView and
    // m_pdfPage a QPdfView.
    auto *image = new ImageView(m_pages);
    m_imagePage = image;
    m_pages->addWidget(image);

    auto *pdf = new QPdfView(m_pages);
    pdf->setObjectName(QStringLiteral("preview-pdf"));
    pdf->setPageMode(QPdfView::PageMode::MultiPage);
    pdf->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    pdf->setPageSpacing(12);
    pdf->setDocumentMargins(QMargins(16, 16, 16, 16));
    m_pdfPage = pdf;
    m_pages->addWidget(pdf);

    // The editor and the notice below it share one page, so the stack holds their container and
    // reload() reaches it through m_textPage->parentWidget().
    auto *textPage = new QWidget(m_pages);
    auto *textColumn = new QVBoxLayout(textPage);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    m_textPage = new QPlainTextEdit(textPage);
    m_textPage->setObjectName(QStringLiteral("preview-text"));
    m_textPage->setReadOnly(true);
    m_textPage->setFrameShape(QFrame::NoFrame);
    // The page fills the panel: no field edge or focus ring of the look.
    m_textPage->setStyleSheet(QStringLiteral("QPlainTextEdit { border: none; border-radius: 0; padding: 0; }"));
    m_textPage->setFont(NBOTheme::systemFont(12));
    m_textPage->document()->setDocumentMargin(16);
    m_truncated = new NBOText(QStringLiteral("Aperçu limité au début du fichier, trop long pour être montré en entier."),
                              NBOTheme::caption(), NBOTheme::textSecondary(), textPage);
    m_truncated->setObjectName(QStringLiteral("preview-truncated"));
    m_truncated->setContentsMargins(16, 6, 16, 8);
    m_truncated->setMaxLines(2);
    textColumn->addWidget(m_textPage, 1);
    textColumn->addWidget(m_truncated);
    m_pages->addWidget(textPage);

    m_otherPage = new QWidget(m_pages);
    m_otherPage->setObjectName(QStringLiteral("preview-other"));
    auto *other = new QVBoxLayout(m_otherPage);
    other->setContentsMargins(32, 32, 32, 32);
    other->setSpacing(12);
    m_bigIcon = new ItemIcon(fileItem(QString()), 128, m_otherPage);
    m_otherName = new NBOText(QString(), NBOTheme::headline(), NBOTheme::textPrimary(), m_otherPage);
    m_otherName->setObjectName(QStringLiteral("preview-other-name"));
    m_otherName->setMaxLines(3);
    m_otherName->setAlignment(Qt::AlignHCenter);
    m_otherName->setPreferredWidth(420);
    m_otherKind = new NBOText(QString(), NBOTheme::callout(), NBOTheme::textSecondary(), m_otherPage);
    m_otherKind->setMaxLines(1);
    m_otherKind->setAlignment(Qt::AlignHCenter);
    other->addStretch(1);
    other->addWidget(m_bigIcon, 0, Qt::AlignHCenter);
    other->addWidget(m_otherName, 0, Qt::AlignHCenter);
    other->addWidget(m_otherKind, 0, Qt::AlignHCenter);
    other->addStretch(1);
    m_pages->addWidget(m_otherPage);

    // The coordinator's key handler is asked before the panel's own keys, through handleKey(); its
    // result says whether the key was consumed.
    m_keys = new KeyCatcher(this, [this](QKeyEvent *event) { return handleKey(event); });
    m_zoom = new MotionModifier(NBOTheme::Motion::reveal(), this);
    // Must stay after the pages and labels are built, as it fills them all. It reads the
    // coordinator, which therefore has to know its file before it makes a panel.
    reload();
}

// Members are destroyed before ~QWidget() deletes the child widgets, so without this the PDF view
// would outlive m_content and could point at a freed document.
PreviewPanel::~PreviewPanel() {
    // The view lets go of the document before the document goes.
    static_cast<QPdfView *>(m_pdfPage)->setDocument(nullptr);
}

void PreviewPanel::reload() {
    const std::optional<QUrl> url = QuickLookCoordinator::shared()->previewItem(0);
    PreviewContent content = url && url->isLocalFile() ? PreviewContent::load(url->toLocalFile()) : PreviewContent();
    // A URL that is not a local file is not read, but its last path part still serves as the name
    // on the fallback page.
    if (url && content.fileName.isEmpty()) content.fileName = url->fileName();

    auto *pdf = static_cast<QPdfView *>(m_pdfPage);
    // The view switches before m_content is replaced, because that assignment can free the
    // document it showed until now. Moving the shared pointer leaves the new document at the same
    // address, so the view's pointer stays valid. For other kinds the pointer is null and the view
    // is emptied.
    pdf->setDocument(content.document.get());
    m_content = std::move(content);

    const DriveItem item = fileItem(m_content.fileName);
    const QString kind = m_content.fileName.isEmpty() ? QString() : kindLabel(item);
    setWindowTitle(windowTitleText(shownName(m_content.fileName)));
    m_name->setText(shownName(m_content.fileName));
    m_kind->setText(kind);
    m_icon->setItem(item);

    switch (m_content.kind) {
    case PreviewKind::image:
        static_cast<ImageView *>(m_imagePage)->setImage(m_content.image);
        m_pages->setCurrentWidget(m_imagePage);
        break;
    case PreviewKind::pdf:
        m_pages->setCurrentWidget(m_pdfPage);
        break;
    case PreviewKind::text:
        m_textPage->setPlainText(m_content.text);
        m_truncated->setVisible(m_content.truncated);
        m_pages->setCurrentWidget(m_textPage->parentWidget());
        break;
    case PreviewKind::other:
        m_bigIcon->setItem(item);
        m_otherName->setText(shownName(m_content.fileName));
        m_otherKind->setText(kind);
        m_pages->setCurrentWidget(m_otherPage);
        break;
    }
    // What another kind held is let go.
    if (m_content.kind != PreviewKind::image) static_cast<ImageView *>(m_imagePage)->setImage(QImage());
    if (m_content.kind != PreviewKind::text) m_textPage->clear();
}

// Gives the final place: centred over the parent's window, or on the primary screen without a
// parent, and no larger than the free area of that screen.
QRect PreviewPanel::restingGeometry() const {
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), restingSize);
    const QSize size = restingSize.boundedTo(available.size());
    const QPoint centre = over ? over->frameGeometry().center() : available.center();
    QRect rect(QPoint(0, 0), size);
    // QRect::right() is left + width - 1, hence the + 1. On a free area from 0 to 1919 a panel 760
    // wide can start at 1160 at most, which puts its last column at 1919.
    rect.moveCenter(centre);
    // Kept on the screen.
    rect.moveLeft(qBound(available.left(), rect.left(), qMax(available.left(), available.right() - size.width() + 1)));
    rect.moveTop(qBound(available.top(), rect.top(), qMax(available.top(), available.bottom() - size.height() + 1)));
    return rect;
}

void PreviewPanel::present(const QRect &source) {
    const QRect target = restingGeometry();
    if (source.isEmpty()) {
        setGeometry(target);
        show();
        raise();
        activateWindow();
        return;
    }
    setGeometry(source);
    // Made transparent before show(), so the panel does not flash at the source's place before the
    // first step of the zoom.
    setWindowOpacity(0);
    show();
    raise();
    activateWindow();
    m_zoom->run(
        [this, source, target](qreal p) {
            // Each edge and side is interpolated alone and rounded to whole pixels: from 100 to
            // 580, p = 0.25 gives 220.
            auto mix = [p](int from, int to) { return int(std::lround(from + (to - from) * p)); };
            setGeometry(QRect(QPoint(mix(source.left(), target.left()), mix(source.top(), target.top())),
                              QSize(mix(source.width(), target.width()), mix(source.height(), target.height()))));
            // The fade runs twice as fast as the move, so the panel is opaque from the halfway
            // point: p = 0.25 gives 0.5, p = 0.5 gives 1.
            setWindowOpacity(qMin<qreal>(1, p * 2));
        },
        [this, target] {
            // Sets the exact end state, whatever the last step was rounded to.
            setGeometry(target);
            setWindowOpacity(1);
        });
}

bool PreviewPanel::handleKey(QKeyEvent *event) {
    if (QuickLookCoordinator::shared()->handleKey(event)) return true;
    // The keypad flag is ignored, but with Shift, Control or another modifier the key is left
    // alone.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space)) {
        QuickLookCoordinator::shared()->close();
        return true;
    }
    return false;
}

void PreviewPanel::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A minimised parent hides it for a while; closing it ends it.
    if (event->spontaneous()) return;
    // The zoom stops first, so it no longer moves a panel that is on its way out. The retired mark
    // covers the time until the deferred deletion, when pointers to the panel are not yet null.
    // Deletion is deferred because the hide can come from handleKey(), which is still running on
    // this object.
    m_zoom->stop();
    m_retired = true;
    deleteLater();
}

void PreviewPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
    // Drawn on the last row of the header, y = 51.
    painter.fillRect(QRect(0, headerHeight - 1, width(), 1), NBOTheme::hairline().resolved());
}

} // namespace nubo
