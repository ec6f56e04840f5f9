/*
 * Opens the application's windows over one shared model and one set of view builders, and keeps
 * them in step with sign-in, lock and settings. Windows receive plain pointers to the builders
 * held here, so the destructor deletes them while those still exist. Windows are set to delete
 * themselves on close and are held by guarded pointers, so a closed one reads as null and the next
 * request builds another. The question window listens to the model by itself, while the settings
 * window is covered and uncovered from here. The delegate's hooks are static, so they capture a
 * guarded pointer and are cleared at the end.
 */
#include "app/shell/NuboApp.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/shell/LockCover.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/TrayController.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/MainWindows.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int askPanelMinimumWidth = 520;
constexpr int askPanelMinimumHeight = 560;
constexpr int askPlaceholderMinimumHeight = 400;
constexpr qreal askPlaceholderWidth = 420;

// A window that is never a main window, showing one view or its placeholder.
QWidget *auxiliaryWindow(const QString &name, const QString &title, QWidget *content) {
    // The window has no parent, so nothing deletes it but its own close or the holder of the
    // returned pointer. The content becomes its child and goes with it.
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    MainWindows::setNeverMain(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(window);
    layout->addWidget(content);
    return window;
}

void bringForward(QWidget *window) {
    // A window that the lock hides comes when the lock lifts.
    if (!LockCover::show(window)) return;
    MainWindows::bringForward(window);
}

} // namespace

// ---- AskWindow ----

AskWindow::AskWindow(AppModel *model, const ShellViews *views, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_views(views) {
    setObjectName(QStringLiteral("ask-window"));
    setWindowTitle(QStringLiteral("Demander à mon Drive"));
    MainWindows::setNeverMain(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both signals are needed because the panel depends on both values. The direct call below
    // builds the first content, since no signal may come for the state already in force.
    connect(model, &AppModel::phaseChanged, this, &AskWindow::follow);
    connect(model, &AppModel::lockedChanged, this, &AskWindow::follow);
    follow();
    resize(defaultWidth, defaultHeight);
}

void AskWindow::follow() {
    if (!m_model) return;
    const bool panel = m_model->phase() == AppModel::Phase::signedIn && !m_model->locked();
    // A signal that leaves the answer unchanged keeps the current content, and with it a question
    // being asked. The content test lets the first call through: m_panel starts false, which would
    // otherwise match a signed-out start and leave the window empty.
    if (m_content && panel == m_panel) return;
    m_panel = panel;
    QWidget *next = nullptr;
    if (panel) {
        // A fresh panel, with a question session of its own.
        if (m_views && m_views->ask) next = m_views->ask(*m_model, nullptr, std::nullopt, {}, {}, this);
        if (!next) next = new PlaceholderPage(QStringLiteral("AskView"), this);
        next->setMinimumSize(askPanelMinimumWidth, askPanelMinimumHeight);
    } else {
        next = new NBOEmptyState(
            QStringLiteral("sparkles"), QStringLiteral("Nubo AI"),
            QStringLiteral("Connectez-vous à Nubo pour poser des questions à vos documents."),
            askPlaceholderWidth, {}, this);
        next->setObjectName(QStringLiteral("ask-placeholder"));
        next->setMinimumSize(askPanelMinimumWidth, askPlaceholderMinimumHeight);
    }
    // The old content leaves the layout and hides at once, so the two are not laid out together.
    // Its deletion waits for the event loop, as a handler inside it may still be running.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = next;
    layout()->addWidget(next);
    next->show();
    // The window takes over the minimum of what it shows: 520 by 560 with the panel, but 520 by
    // 400 with the placeholder.
    setMinimumSize(next->minimumSize());
}

void AskWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

// ---- NuboApp ----

NuboApp::NuboApp(AppEnvironment environment, ShellViews views, QObject *parent)
    : QObject(parent)
    , m_delegate(std::make_unique<AppDelegate>())
    , m_model(std::make_unique<AppModel>(std::move(environment)))
    , m_views(std::move(views)) {
    // Code outside the views opens a main window through the delegate's hook.
    const QPointer<NuboApp> self(this);
    // The hook captures a guarded pointer instead of this, so a copy of it called after the
    // application object has gone does nothing.
    AppDelegate::openMainWindow = [self] {
        if (self) self->openMainWindow();
    };
    connect(m_model->settings(), &AppSettings::showMenuBarIconChanged, this, &NuboApp::followMenuBarIcon);
    connect(m_model.get(), &AppModel::lockedChanged, this, &NuboApp::followLock);
    connect(m_model.get(), &AppModel::phaseChanged, this, &NuboApp::followLock);
    followMenuBarIcon();
}

// The hooks go first, so nothing opens a window during the teardown. The tray controller is a
// child of this object, but QObject deletes children only after the members are destroyed, too
// late for something built on the model and the views; hence the explicit delete.
NuboApp::~NuboApp() {
    AppDelegate::openMainWindow = nullptr;
    AppDelegate::openAskWindow = nullptr;
    for (const QPointer<RootView> &window : std::as_const(m_windows))
        delete window.data();
    delete m_ask.data();
    delete m_settings.data();
    delete m_tray.data();
}

void NuboApp::launch(bool loginItem) {
    if (!loginItem) openMainWindow();
    m_delegate->applicationDidFinishLaunching(loginItem);
}

QCoro::Task<void> NuboApp::stop() {
    return stopParts(QPointer<AppDelegate>(m_delegate.get()), QPointer<AppModel>(m_model.get()));
}

// Static, with guarded pointers as parameters: the coroutine's frame holds copies and never
// touches this. If the model is destroyed while the delegate's part is awaited, the second test
// skips it.
QCoro::Task<void> NuboApp::stopParts(QPointer<AppDelegate> delegate, QPointer<AppModel> model) {
    if (delegate) co_await delegate->stop();
    if (model) co_await model->stop();
}

RootView *NuboApp::openMainWindow() {
    auto *window = new RootView(m_model.get(), &m_views);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_windows.append(window);
    // Connected before the window is shown, so that its first appearance is not missed.
    connect(window, &RootView::appeared, this, [this, window] { windowAppeared(window); });
    bringForward(window);
    return window;
}

void NuboApp::windowAppeared(RootView *window) {
    // Each root view that comes on screen installs the opener of the "ask" window.
    const QPointer<NuboApp> self(this);
    // Until a main window has appeared, for example after a start at login, this class leaves the
    // hook unset. The status icon does not depend on it, as its own hook calls openAskWindow
    // directly.
    AppDelegate::openAskWindow = [self] {
        if (self) self->openAskWindow();
    };
    // The start-up of a main window: the model goes to the delegate, and the
    // bootstrap does its work for the first window only.
    m_delegate->setModel(m_model.get());
    m_model->startBootstrap();
    Q_EMIT mainWindowStarted(window);
}

AskWindow *NuboApp::openAskWindow() {
    if (!m_ask) {
        m_ask = new AskWindow(m_model.get(), &m_views);
        m_ask->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringForward(m_ask);
    return m_ask;
}

QWidget *NuboApp::openSettingsWindow() {
    if (!m_settings) {
        QWidget *content = m_views.settings ? m_views.settings(*m_model, nullptr) : nullptr;
        if (!content) content = new PlaceholderPage(QStringLiteral("SettingsView"));
        m_settings = auxiliaryWindow(QStringLiteral("settings-window"), QStringLiteral("Réglages"), content);
        // The content's size hint counts only above the floor of 620 by 460: a hint of 500 by 700
        // gives 620 by 700.
        m_settings->resize(std::max(content->sizeHint().width(), 620),
                           std::max(content->sizeHint().height(), 460));
        // The settings show the account and act on the drive: hidden while locked.
        new LockCover(m_settings, LockCover::Scope::window);
        // A new cover has not heard earlier lock signals, so it gets the present state before the
        // window is brought forward.
        followLock();
    }
    bringForward(m_settings);
    return m_settings;
}

QList<RootView *> NuboApp::mainWindows() const {
    QList<RootView *> windows;
    // A deleted window stays in the list as a null entry and is skipped, as is one without a
    // navigator.
    for (const QPointer<RootView> &window : m_windows)
        if (window && window->nav()) windows.append(window);
    return windows;
}

void NuboApp::followMenuBarIcon() {
    const bool shown = m_model->settings()->showMenuBarIcon();
    if (shown && !m_tray) {
        const QPointer<NuboApp> self(this);
        TrayController::Hooks hooks;
        hooks.openMainWindow = [self] {
            if (self) self->openMainWindow();
        };
        hooks.openAskWindow = [self] {
            if (self) self->openAskWindow();
        };
        hooks.openSettings = [self] {
            if (self) self->openSettingsWindow();
        };
        m_tray = new TrayController(m_model.get(), &m_views, std::move(hooks), this);
    } else if (!shown && m_tray) {
        // Deleting the controller also clears the guarded pointer, so switching the setting on
        // again builds a new one.
        delete m_tray.data();
    }
}

QSystemTrayIcon *NuboApp::trayIcon() const {
    return m_tray ? m_tray->icon() : nullptr;
}

QWidget *NuboApp::trayPanel() const {
    return m_tray ? m_tray->panel() : nullptr;
}

QWidget *NuboApp::trayContent() const {
    return m_tray ? m_tray->content() : nullptr;
}

QWidget *NuboApp::trayLocked() const {
    return m_tray ? m_tray->lockedPage() : nullptr;
}

void NuboApp::toggleTrayPanel() {
    if (m_tray) m_tray->togglePanel();
}

bool NuboApp::lockShows() const {
    return m_model->locked() && m_model->phase() == AppModel::Phase::signedIn;
}

void NuboApp::followLock() {
    const bool locked = lockShows();
    // Without a settings window there is nothing to do: openSettingsWindow calls this again once
    // it has made one.
    if (m_settings)
        if (LockCover *cover = LockCover::of(m_settings)) cover->setCovered(locked);
}

} // namespace nubo
