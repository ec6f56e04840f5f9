#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QKeyEvent;

namespace nubo {

class PreviewPanel;

// The one preview panel of the application and what it shows: a local file
// (`url`) and the item it is a copy of (`itemID`). The browser, the conflict
// sheet and the shared views show files through it; the lock screen closes
// it. The panel always reads what to show from here. GUI thread only.
class QuickLookCoordinator : public QObject {
    Q_OBJECT
public:
    using KeyHandler = std::function<bool(QKeyEvent *)>;

    static QuickLookCoordinator *shared();

    // The file shown; none until the first show(). Kept after the panel closes.
    const std::optional<QUrl> &url() const { return m_url; }
    const std::optional<QString> &itemID() const { return m_itemID; }
    // Offered every key pressed while the panel is active; true: consumed
    // (the panel does nothing more with it). Set by the view that opened it.
    KeyHandler onKey;

    // Shows `url`: a hidden panel opens (zooming from the item's anchor when
    // it has one), a visible one switches to the file at once.
    void show(const QUrl &url, const std::optional<QString> &itemID = std::nullopt);
    // Hides the panel when it shows; makes none.
    void close();

    // The panel's questions: how many files, which one (the url whatever the
    // index), what a key does, where the zoom starts and what it shows.
    int numberOfPreviewItems() const { return m_url ? 1 : 0; }
    std::optional<QUrl> previewItem(int index) const;
    bool handleKey(QKeyEvent *event);
    // The anchor's screen frame of `itemID`; empty under reduced motion, or
    // without an id or a frame.
    QRect sourceFrame() const;
    // The anchor's snapshot of `itemID` (reduced motion does not matter here).
    std::optional<QPixmap> transitionImage() const;

    // The panel, while it exists.
    PreviewPanel *panel() const { return m_panel; }

private:
    QuickLookCoordinator();

    std::optional<QUrl> m_url;
    std::optional<QString> m_itemID;
    QPointer<PreviewPanel> m_panel;
};

} // namespace nubo
