/*
 * Ties the application's life to its main windows and its model: when to open a window, when
 * closing the last one quits, what to do on activation and on waking from sleep. The model arrives
 * later through setModel, which connects its signals, tries to follow the system's sleep signal
 * and delivers a reveal that was waiting. Before that, most handlers do nothing or fall back on
 * opening a window. Work that waits runs as coroutines holding a QPointer to the delegate, and
 * those spawned in m_tasks are cancelled in the destructor.
 */
#include "app/ui/AppDelegate.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/ui/MainWindows.h"
#include "app/ui/SingleInstance.h"
#include "platform/Actor.h"
#include "platform/Clock.h"
#include "platform/TaskGroup.h"
#include "sync/SyncEngine.h"
#include "sync/TransferQueue.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace nubo {

namespace {

// The D-Bus names of systemd's login manager, whose PrepareForSleep signal carries true before the
// machine sleeps and false after it wakes.
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

// ---- the main window opener ----

bool AppDelegate::hasMainWindow() {
    return !MainWindows::ordered().isEmpty();
}

void AppDelegate::showMainWindow() {
    const QList<QWidget *> windows = MainWindows::ordered();
    if (!windows.isEmpty()) {
        MainWindows::bringForward(windows.first());
        return;
    }
    // The new window activates itself as it shows.
    if (openMainWindow) openMainWindow();
}

// ---- the delegate ----

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_state(QGuiApplication::applicationState())
    , m_tasks(std::make_unique<TaskGroup>(QStringLiteral("app delegate"))) {
    // From now on the registry sees every window that opens.
    MainWindows::instance();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    // There is no model yet, so this turns off quitting with the last window until setModel works
    // the rule out again.
    updateQuitRule();
}

AppDelegate::~AppDelegate() {
    m_tasks->cancelAll();
}

AppModel *AppDelegate::model() const {
    return m_model;
}

void AppDelegate::setModel(AppModel *model) {
    if (!model || model == m_model) return;
    m_model = model;
    std::shared_ptr<WindowHooks> hooks = model->environment().windows;
    // A hook that is already set stays. The hooks are shared, so the other holders see the one put
    // in here.
    if (hooks && !hooks->showMainWindow) hooks->showMainWindow = &AppDelegate::showMainWindow;
    connect(model->settings(), &AppSettings::showMenuBarIconChanged, this, &AppDelegate::updateQuitRule);
    // Queued, so that the rule is worked out after the model's destruction and not in the midst of
    // it.
    connect(model, &QObject::destroyed, this, &AppDelegate::updateQuitRule, Qt::QueuedConnection);
    connect(model, &AppModel::phaseChanged, this, &AppDelegate::revealPending);
    updateQuitRule();

    // Connects once at most. If the bus was not connected, the flag stays false and a later
    // setModel with another model tries again.
    if (!m_listeningForWake && model->environment().systemBus) {
        QDBusConnection bus = *model->environment().systemBus;
        // Without a system bus (a container, a minimal desktop) there is no wake to follow.
        if (bus.isConnected())
            m_listeningForWake = bus.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"),
                                             this, SLOT(onPrepareForSleep(bool)));
    }
    revealPending();
}

void AppDelegate::applicationDidFinishLaunching(bool loginItem) {
    // At login the application stays in the background until asked.
    if (loginItem) return;
    const QPointer<AppDelegate> self(this);
    m_tasks->spawn(this, QStringLiteral("launch check"),
                   [self](CancellationToken token) { return launchCheck(self, token); });
}

// The wait gives a window time to appear by itself; one is opened only if there is still none. The
// delegate may have gone meanwhile, so it is checked first.
QCoro::Task<void> AppDelegate::launchCheck(QPointer<AppDelegate> self, CancellationToken token) {
    co_await nubo::sleep(launchCheckSeconds, token);
    if (!self || hasMainWindow()) co_return;
    if (openMainWindow) openMainWindow();
}

std::function<bool()> AppDelegate::statusIconsAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

// Closing the last window quits unless a tray icon remains to bring the application back. Setting
// on and tray present: stay. Setting on but no tray, or setting off: quit. Without a model: stay.
bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return m_model && !(m_model->settings()->showMenuBarIcon() && statusIconsAvailable && statusIconsAvailable());
}

void AppDelegate::updateQuitRule() {
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

// Acts only on entering and leaving the active state. Active, inactive, hidden gives a single
// resign, at the first step.
void AppDelegate::applicationStateChanged(Qt::ApplicationState state) {
    const Qt::ApplicationState before = m_state;
    m_state = state;
    if (state == Qt::ApplicationActive && before != Qt::ApplicationActive) applicationDidBecomeActive();
    if (before == Qt::ApplicationActive && state != Qt::ApplicationActive) applicationDidResignActive();
}

void AppDelegate::applicationDidBecomeActive() {
    if (m_model) m_model->didBecomeActive();
}

void AppDelegate::applicationDidResignActive() {
    if (m_model) m_model->setLastActive(Clock::shared()->now());
}

// True asks the caller to go on and bring a window forward; false means that one has just been
// opened here, so reopen must not do it again.
bool AppDelegate::applicationShouldHandleReopen() {
    if (hasMainWindow()) return true;
    if (!openMainWindow) return true;
    openMainWindow();
    return false;
}

void AppDelegate::reopen() {
    if (applicationShouldHandleReopen()) showMainWindow();
}

void AppDelegate::reveal(const QString &id) {
    // One id waits at a time; a newer request replaces it.
    m_pendingReveal = id;
    // Without a model no main window has started yet: one opens, and brings the model.
    if (!m_model) showMainWindow();
    revealPending();
}

void AppDelegate::revealPending() {
    // While the model is launching the id stays pending, and phaseChanged brings control back
    // here.
    if (!m_pendingReveal || !m_model || m_model->phase() == AppModel::Phase::launching) return;
    // Cleared before it is used, so a nested call finds nothing and the item is not revealed
    // twice.
    const QString id = *std::exchange(m_pendingReveal, std::nullopt);
    // Signed out, the item cannot be shown: the window with the sign-in comes forward.
    if (m_model->phase() == AppModel::Phase::signedIn)
        m_model->reveal(id);
    else
        showMainWindow();
}

void AppDelegate::serve(SingleInstance *instance) {
    connect(instance, &SingleInstance::reopenRequested, this, &AppDelegate::reopen);
    connect(instance, &SingleInstance::revealRequested, this, &AppDelegate::reveal);
}

void AppDelegate::onPrepareForSleep(bool sleeping) {
    // Only the signal after waking matters here.
    if (sleeping) return;
    const QPointer<AppDelegate> self(this);
    m_tasks->spawn(this, QStringLiteral("wake"), [self](CancellationToken) { return wakeReaction(self); });
}

QCoro::Task<void> AppDelegate::wake() {
    return wakeReaction(QPointer<AppDelegate>(this));
}

QCoro::Task<void> AppDelegate::stop() {
    return m_tasks->stop();
}

QCoro::Task<void> AppDelegate::wakeReaction(QPointer<AppDelegate> self) {
    // Asks for the engine anew at each call, because the session may have changed or ended during
    // a co_await.
    auto sessionEngine = [&self]() -> std::shared_ptr<SyncEngine> {
        return self && self->m_model ? self->m_model->engine() : nullptr;
    };
    // Every queued transfer becomes due now…
    if (std::shared_ptr<SyncEngine> engine = sessionEngine()) {
        SyncEngine *e = engine.get();
        try {
            // hop runs the kick on the engine's actor; the captured shared pointer keeps the
            // engine alive until then. If the actor has gone, the error is swallowed and the pass
            // below still gets its turn.
            auto call = hop(e, [engine] { engine->transfers().kick(); });
            co_await std::move(call);
        } catch (const ActorGoneError &) {
        }
    }
    // …then a pass starts, on whatever session there is by now.
    co_await pokeEngine(sessionEngine());
    // Emitted after both steps, and only if the delegate outlived them.
    if (self) emit self->woke();
}

} // namespace nubo
