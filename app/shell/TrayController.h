#pragma once

#include "app/model/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QMenu;
class QStackedWidget;
class QSystemTrayIcon;

namespace nubo {

struct ShellViews;
struct SyncStatus;

// The status icon's symbol for the account's phase and the engine's status:
// a question mark while not signed in; while idle, the turning arrows as
// long as a transfer runs, then a warning for open conflicts or failed
// transfers, else a check mark; the phase's own symbol otherwise. The counts
// are the engine's, not the model's lists.
QString menuBarSymbol(AppModel::Phase phase, const SyncStatus &status);
// What the icon says in words: "Nubo : " and the status's detail text while
// signed in, "Nubo : déconnecté" otherwise.
QString menuBarLabel(AppModel::Phase phase, const SyncStatus &status);

// The panel of the status icon: one window, 348 wide and as high as its
// content. Under X11 a popup (a click outside closes it); under Wayland,
// where a popup needs a parent window, a frameless tool window that closes
// when it loses the focus. Escape closes both.
class TrayPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 348;
    explicit TrayPanel(bool popup, QWidget *parent = nullptr);

    // Shows the panel with its top-left corner near `anchor`, kept inside
    // `area` (the screen's available area; an empty one keeps it as given).
    void showAt(const QRect &anchor, const QRect &area);
    // Where a panel of `size` goes for an icon (or pointer) at `anchor`:
    // below it, centred on it, flipped above it when the screen ends below,
    // and kept inside `area`.
    static QPoint placement(const QSize &size, const QRect &anchor, const QRect &area);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_popup;
};

// The status icon of the application and its panel, alive while the
// menu-bar setting is on (NuboApp makes and deletes it). Its creation
// installs the delegate's two window hooks (a main window, the "ask"
// window), releasing the ones installed before; they outlive it. The icon
// shows the state of the account and the sync in its symbol and tooltip; a
// click toggles the panel, the context menu opens the panel, a main window,
// the settings or quits. The panel holds the registered menu-bar view; a
// placeholder without one, which, while the application is locked, gives
// way to the lock and the ways to the lock screen and out. GUI thread only.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> openMainWindow;
        std::function<void()> openAskWindow;
        std::function<void()> openSettings;
    };

    TrayController(AppModel *model, const ShellViews *views, Hooks hooks, QObject *parent = nullptr);
    ~TrayController() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    // The icon's symbol and words now.
    QString symbol() const { return m_symbol; }
    QString label() const;

    // The panel, once opened; its content, and the lock's page (placeholder only).
    TrayPanel *panel() const { return m_panel; }
    QWidget *content() const { return m_content; }
    QWidget *lockedPage() const { return m_locked; }
    bool panelVisible() const;

    // Opens the panel (at the icon, else the pointer), or closes it when it shows.
    void togglePanel();
    // Opens the panel at the pointer.
    void openPanelAtCursor();

private:
    void refresh();
    void followLock();
    void ensurePanel();
    void openPanel(const QRect &anchor);

    QPointer<AppModel> m_model;
    const ShellViews *m_views;
    Hooks m_hooks;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QString m_symbol;
    QPointer<TrayPanel> m_panel;
    QPointer<QStackedWidget> m_pages;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_locked;
};

} // namespace nubo
