/*
 * Holds the file to preview and opens, refills or hides the single panel that shows it. show()
 * stores the file first, since the panel pulls it back through previewItem() both when constructed
 * and on reload().
 */
#include "app/ui/QuickLookCoordinator.h"

#include "app/ui/Appearance.h"
#include "app/ui/Bridges.h"
#include "app/ui/MainWindows.h"
#include "app/ui/PreviewPanel.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace nubo {

QuickLookCoordinator::QuickLookCoordinator()
    : QObject(QCoreApplication::instance()) {}

QuickLookCoordinator *QuickLookCoordinator::shared() {
    // The application object owns the coordinator and deletes it; the QPointer then turns null,
    // and a later call makes a new one.
    static QPointer<QuickLookCoordinator> coordinator;
    if (!coordinator) coordinator = new QuickLookCoordinator;
    return coordinator;
}

std::optional<QUrl> QuickLookCoordinator::previewItem(int) const {
    return m_url;
}

void QuickLookCoordinator::show(const QUrl &url, const std::optional<QString> &itemID) {
    m_url = url;
    m_itemID = itemID;
    // A closed panel lives until its deferred deletion runs, so it is dropped here rather than
    // shown again.
    if (m_panel && m_panel->isRetired()) m_panel = nullptr;
    if (m_panel && m_panel->isVisible()) {
        m_panel->reload();
        return;
    }
    if (!m_panel) {
        // A tool window over the main window the command came from, gone with it.
        QWidget *over = targetWindow();
        if (over && !MainWindows::isMainWindow(over)) over = MainWindows::lastActive();
        m_panel = new PreviewPanel(over);
    } else {
        m_panel->reload();
    }
    m_panel->present(sourceFrame());
}

void QuickLookCoordinator::close() {
    if (m_panel && m_panel->isVisible()) m_panel->hide();
}

bool QuickLookCoordinator::handleKey(QKeyEvent *event) {
    // Called through a copy, so a handler that replaces onKey does not destroy itself while
    // running.
    const KeyHandler handler = onKey;
    return handler && handler(event);
}

QRect QuickLookCoordinator::sourceFrame() const {
    if (Appearance::shared()->reduceMotion() || !m_itemID) return {};
    return AnchorRegistry::shared().screenFrame(*m_itemID).value_or(QRect());
}

std::optional<QPixmap> QuickLookCoordinator::transitionImage() const {
    if (!m_itemID) return std::nullopt;
    return AnchorRegistry::shared().snapshot(*m_itemID);
}

} // namespace nubo
