#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

class QPdfDocument;
class QPlainTextEdit;
class QStackedWidget;

namespace nubo {

class ItemIcon;
class KeyCatcher;
class MotionModifier;
class NBOText;

// What the preview panel makes of a file.
enum class PreviewKind {
    image, // read by QImageReader
    pdf,   // a document QPdfDocument opens
    text,  // text (a bounded prefix of a long one)
    other, // anything else, or a file that cannot be read: its icon and name
};

// A local file made ready to show: its kind with the image, the document or
// the text it needs. It only reads the file.
struct PreviewContent {
    static constexpr qint64 textLimit = 256 * 1024; // bytes of text shown at most
    static constexpr int imageSideLimit = 4096;     // larger images are read scaled down

    PreviewKind kind = PreviewKind::other;
    QString fileName;
    QImage image;
    std::shared_ptr<QPdfDocument> document;
    QString text;
    bool truncated = false; // the text is a prefix

    static PreviewContent load(const QString &path);
};

// The panel that stands in for the desktop's quick look: a tool window
// ("preview-panel") over the main window that opened it, showing the shared
// coordinator's file with its name ("preview-name") and kind
// ("preview-kind") above it. Keys pressed while it is active go to the
// coordinator's onKey first; Escape and Space close it otherwise. It is
// deleted once hidden. Names and texts are plain text.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget *parent = nullptr);
    ~PreviewPanel() override;

    // Reads the coordinator's file again.
    void reload();
    // Shows the panel: zooming from `source` (global coordinates) when it is
    // not empty and motion is on, at once otherwise.
    void present(const QRect &source);

    PreviewKind kind() const { return m_content.kind; }
    const PreviewContent &content() const { return m_content; }
    QString fileName() const { return m_content.fileName; }
    // Hidden for good: it deletes itself, and the coordinator makes a new one.
    bool isRetired() const { return m_retired; }

protected:
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect restingGeometry() const;
    bool handleKey(QKeyEvent *event);

    PreviewContent m_content;
    ItemIcon *m_icon;
    NBOText *m_name;
    NBOText *m_kind;
    QStackedWidget *m_pages;
    QWidget *m_imagePage;
    QWidget *m_pdfPage;
    QPlainTextEdit *m_textPage;
    NBOText *m_truncated;
    QWidget *m_otherPage;
    ItemIcon *m_bigIcon;
    NBOText *m_otherName;
    NBOText *m_otherKind;
    KeyCatcher *m_keys;
    MotionModifier *m_zoom;
    bool m_retired = false;
};

} // namespace nubo
