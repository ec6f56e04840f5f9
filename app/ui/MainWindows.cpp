/*
 * Watches events passing through the application object and turns them into two records: windows
 * in order of first show, and the main window activated last. The filter records loosely, and the
 * queries apply isMainWindow() afresh, so hiding or marking a window takes effect without touching
 * the records. An application object must exist before the first call, because the constructor
 * installs the filter on it.
 */
#include "app/ui/MainWindows.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace nubo {

namespace {

const char *const neverMainProperty = "nuboNeverMain";

} // namespace

MainWindows::MainWindows()
    : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
    if (QWidget *active = QApplication::activeWindow(); isMainWindow(active)) m_lastActive = active;
}

MainWindows *MainWindows::instance() {
    static QPointer<MainWindows> registry;
    // The application object owns the registry; once it has deleted it, the QPointer reads null
    // and a new registry is made.
    if (!registry) registry = new MainWindows;
    return registry;
}

bool MainWindows::isMainWindow(const QWidget *widget) {
    return widget && widget->isWindow() && widget->windowType() == Qt::Window && widget->isVisible() &&
           !widget->property(neverMainProperty).toBool();
}

QList<QWidget *> MainWindows::ordered() {
    MainWindows *registry = instance();
    registry->m_opened.removeAll(nullptr);
    QList<QWidget *> windows;
    for (const QPointer<QWidget> &window : std::as_const(registry->m_opened))
        if (isMainWindow(window)) windows.append(window);
    for (QWidget *window : QApplication::topLevelWidgets())
        if (isMainWindow(window) && !windows.contains(window)) windows.append(window);
    return windows;
}

QWidget *MainWindows::lastActive() {
    QWidget *window = instance()->m_lastActive;
    return isMainWindow(window) ? window : nullptr;
}

void MainWindows::setNeverMain(QWidget *window) {
    window->setProperty(neverMainProperty, true);
}

void MainWindows::bringForward(QWidget *window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

bool MainWindows::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::WindowActivate) return false;
    if (!watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Child widgets receive Show and WindowActivate too, so they are dropped here.
    if (!widget->isWindow()) return false;
    if (type == QEvent::Show) {
        // A window that is hidden and shown again keeps its first place.
        if (!m_opened.contains(widget)) m_opened.append(widget);
    } else if (isMainWindow(widget)) {
        m_lastActive = widget;
    }
    return false;
}

} // namespace nubo
