#include "app/shell/TrayController.h"

#include "app/model/AppSettings.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SyncStatusText.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"
#include "sync/SyncStatus.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace nubo {

namespace {

// The panel's page while the application is locked, when no menu-bar view
// is registered: the lock, the way to the lock screen (a main window) and
// the way out, nothing of the drive. `dismiss` hides the panel.
QWidget *lockedBlock(std::function<void()> dismiss) {
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("menu-bar-locked"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new NBOSymbol(QStringLiteral("lock"), 28, NBOTheme::textSecondary(), block), 0,
                      Qt::AlignHCenter);
    auto *title = new NBOText(QStringLiteral("Nubo est verrouillé"), NBOTheme::callout(),
                              NBOTheme::textSecondary(), block);
    title->setMaxLines(1);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *open = new QPushButton(QStringLiteral("Ouvrir Nubo"), block);
    open->setObjectName(QStringLiteral("menu-bar-locked-open"));
    open->setProperty("accent", true);
    QObject::connect(open, &QPushButton::clicked, block, [dismiss] {
        AppDelegate::showMainWindow();
        dismiss();
    });
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    auto *quit = new QPushButton(QStringLiteral("Quitter"), block);
    quit->setObjectName(QStringLiteral("menu-bar-locked-quit"));
    quit->setFlat(true);
    QObject::connect(quit, &QPushButton::clicked, block, [] { QCoreApplication::quit(); });
    footer->addWidget(quit);
    column->addLayout(footer);
    block->setMinimumHeight(220);
    return block;
}

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

QString menuBarSymbol(AppModel::Phase phase, const SyncStatus &status) {
    if (phase != AppModel::Phase::signedIn) return QStringLiteral("externaldrive.badge.questionmark");
    const TransferSummary &summary = status.transfers;
    switch (status.phase.kind) {
    case SyncPhase::Kind::idle:
        if (summary.running >= 1) return QStringLiteral("arrow.triangle.2.circlepath");
        if (status.openConflicts >= 1 || summary.failed >= 1)
            return QStringLiteral("externaldrive.badge.exclamationmark");
        return QStringLiteral("externaldrive.badge.checkmark");
    case SyncPhase::Kind::syncing:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SyncPhase::Kind::offline:
        return QStringLiteral("externaldrive.badge.wifi");
    case SyncPhase::Kind::paused:
        return QStringLiteral("pause.circle");
    case SyncPhase::Kind::needsLogin:
    case SyncPhase::Kind::error:
        break;
    }
    return QStringLiteral("externaldrive.badge.exclamationmark");
}

QString menuBarLabel(AppModel::Phase phase, const SyncStatus &status) {
    return QStringLiteral("Nubo : ") +
           (phase == AppModel::Phase::signedIn ? syncStatusDetailText(status) : QStringLiteral("déconnecté"));
}

// ---- TrayPanel ----

TrayPanel::TrayPanel(bool popup, QWidget *parent)
    : QWidget(parent, popup ? Qt::Popup : Qt::Tool | Qt::FramelessWindowHint)
    , m_popup(popup) {
    setObjectName(QStringLiteral("menu-bar-panel"));
    setWindowTitle(QStringLiteral("Nubo"));
    setAccessibleName(QStringLiteral("Nubo"));
    setFixedWidth(panelWidth);
}

QPoint TrayPanel::placement(const QSize &size, const QRect &anchor, const QRect &area) {
    QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
    if (area.isEmpty()) return at;
    // An icon at the foot of the screen (a bottom panel): the panel goes above it.
    if (at.y() + size.height() > area.bottom() + 1) at.setY(anchor.top() - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
}

void TrayPanel::showAt(const QRect &anchor, const QRect &area) {
    adjustSize();
    move(placement(size(), anchor, area));
    show();
    raise();
    if (!m_popup) activateWindow();
}

void TrayPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TrayPanel::event(QEvent *event) {
    // The tool window of Wayland closes as a popup would once another window takes the focus.
    if (!m_popup && event->type() == QEvent::WindowDeactivate && isVisible()) hide();
    if (event->type() == QEvent::LayoutRequest) adjustSize();
    return QWidget::event(event);
}

void TrayPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
    painter.setPen(NBOTheme::hairline().resolved());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- TrayController ----

TrayController::TrayController(AppModel *model, const ShellViews *views, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_views(views)
    , m_hooks(std::move(hooks)) {
    // The icon is the first thing of the application on screen: from it
    // other code opens the main and the "ask" windows. Storing the new
    // closures releases the ones stored before.
    AppDelegate::openMainWindow = m_hooks.openMainWindow;
    AppDelegate::openAskWindow = m_hooks.openAskWindow;

    m_icon = new QSystemTrayIcon(this);
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("menu-bar-menu"));
    auto *title = m_menu->addAction(QString());
    title->setObjectName(QStringLiteral("menu-bar-menu-label"));
    connect(title, &QAction::triggered, this, &TrayController::openPanelAtCursor);
    m_menu->addSeparator();
    auto *open = m_menu->addAction(QStringLiteral("Ouvrir Nubo"));
    open->setObjectName(QStringLiteral("menu-bar-menu-open"));
    connect(open, &QAction::triggered, this, [] { AppDelegate::showMainWindow(); });
    auto *settings = m_menu->addAction(QStringLiteral("Paramètres…"));
    settings->setObjectName(QStringLiteral("menu-bar-menu-settings"));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_hooks.openSettings) m_hooks.openSettings();
    });
    auto *quit = m_menu->addAction(QStringLiteral("Quitter"));
    quit->setObjectName(QStringLiteral("menu-bar-menu-quit"));
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePanel();
    });

    connect(model, &AppModel::phaseChanged, this, &TrayController::refresh);
    connect(model, &AppModel::statusChanged, this, &TrayController::refresh);
    connect(model, &AppModel::lockedChanged, this, &TrayController::followLock);
    connect(model, &AppModel::phaseChanged, this, &TrayController::followLock);
    refresh();
    if (AppDelegate::statusIconsAvailable && AppDelegate::statusIconsAvailable()) m_icon->show();
}

TrayController::~TrayController() {
    delete m_panel.data();
    delete m_menu;
}

QString TrayController::label() const {
    return m_model ? menuBarLabel(m_model->phase(), m_model->status()) : QString();
}

bool TrayController::panelVisible() const {
    return m_panel && m_panel->isVisible();
}

void TrayController::refresh() {
    if (!m_model) return;
    const QString symbol = menuBarSymbol(m_model->phase(), m_model->status());
    if (symbol != m_symbol) {
        m_symbol = symbol;
        m_icon->setIcon(symbols::icon(symbol));
        m_icon->setProperty("symbol", symbol);
    }
    const QString words = label();
    m_icon->setToolTip(words);
    if (QAction *title = m_menu->findChild<QAction *>(QStringLiteral("menu-bar-menu-label")))
        title->setText(actionText(words));
}

void TrayController::followLock() {
    if (!m_model || !m_pages || !m_content || !m_locked) return;
    const bool locked = m_model->locked() && m_model->phase() == AppModel::Phase::signedIn;
    m_pages->setCurrentWidget(locked ? m_locked.data() : m_content.data());
}

void TrayController::ensurePanel() {
    if (m_panel || !m_model) return;
    auto *panel = new TrayPanel(!onWayland());
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QWidget *content = m_views && m_views->menuBarPanel ? m_views->menuBarPanel(*m_model, nullptr) : nullptr;
    if (content) {
        // The registered view follows the lock itself.
        content->setParent(panel);
        content->setFixedWidth(TrayPanel::panelWidth);
        layout->addWidget(content);
    } else {
        auto *pages = new QStackedWidget(panel);
        pages->setFixedWidth(TrayPanel::panelWidth);
        content = new PlaceholderPage(QStringLiteral("MenuBarView"));
        content->setMinimumHeight(220);
        pages->addWidget(content);
        const QPointer<QWidget> hide(panel);
        m_locked = lockedBlock([hide] {
            if (hide) hide->hide();
        });
        pages->addWidget(m_locked);
        layout->addWidget(pages);
        m_pages = pages;
    }
    m_panel = panel;
    m_content = content;
    followLock();
}

void TrayController::openPanel(const QRect &anchor) {
    ensurePanel();
    if (!m_panel) return;
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    m_panel->showAt(anchor, screen ? screen->availableGeometry() : QRect());
}

void TrayController::togglePanel() {
    if (panelVisible()) {
        m_panel->hide();
        return;
    }
    // At the icon when the desktop says where it is, else at the pointer.
    const QRect at = m_icon->geometry();
    openPanel(at.isValid() && !at.isEmpty() ? at : QRect(QCursor::pos(), QSize(1, 1)));
}

void TrayController::openPanelAtCursor() {
    openPanel(QRect(QCursor::pos(), QSize(1, 1)));
}

} // namespace nubo
