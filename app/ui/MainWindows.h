#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace nubo {

// The application's main windows in the order they first showed, and the
// main window that was active last. A main window is a visible top-level
// widget of type Qt::Window: dialogs, tool windows (the preview panel),
// popups and hidden windows never count, nor a window marked with
// setNeverMain(). QApplication::topLevelWidgets() has no stable order, so
// the registry follows, as an application event filter made on first use,
// the first show of every window and the activation of main windows; a
// window that showed before the registry existed comes after the ones it saw.
// GUI thread only.
class MainWindows : public QObject {
    Q_OBJECT
public:
    // The registry; made (and starts following windows) on first use.
    static MainWindows *instance();

    static bool isMainWindow(const QWidget *widget);
    // The main windows, in the order they opened.
    static QList<QWidget *> ordered();
    // The main window that was activated last, while it is still a main window.
    static QWidget *lastActive();
    // A window that is never a main window, whatever its type.
    static void setNeverMain(QWidget *window);

    // Makes `window` the key window: restored when minimised, raised and
    // activated.
    static void bringForward(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindows();

    QList<QPointer<QWidget>> m_opened;
    QPointer<QWidget> m_lastActive;
};

} // namespace nubo
