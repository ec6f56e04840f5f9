/*
 * Runs the desktop search provider as a short-lived helper process on the session bus. Calls to
 * the provider restart an idle wait; when that wait ends, or the bus name is lost, finished() is
 * emitted and run() quits its event loop. Opening a result or the application goes to the running
 * instance if there is one, and otherwise starts the program.
 */
#include "app/ui/SearchProviderMode.h"

#include "app/model/AppEnvironment.h"
#include "app/model/SearchIndex.h"
#include "app/model/SearchProvider.h"
#include "app/ui/SingleInstance.h"
#include "core/sharedconfig/SharedConfig.h"
#include "platform/Blocking.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QProcess>

namespace nubo {

SearchProviderMode::SearchProviderMode(std::shared_ptr<SearchIndex> index, QString runtimeFolder, Starter start,
                                       QObject *parent)
    : QObject(parent)
    , m_runtimeFolder(std::move(runtimeFolder))
    , m_start(std::move(start)) {
    m_provider = new SearchProvider(
        std::move(index), [this](const QString &id) { activate(id); }, [this](const QStringList &) { launch(); },
        this);
    connect(m_provider, &SearchProvider::called, this, &SearchProviderMode::used);
    connect(m_provider, &SearchProvider::nameLost, this, &SearchProviderMode::finished);
}

SearchProviderMode::~SearchProviderMode() {
    m_idle.cancel();
}

bool SearchProviderMode::publish(QDBusConnection bus) {
    if (!m_provider->publish(bus, SearchProvider::Owner::helper)) return false;
    // The wait starts with publishing, so a helper that nobody calls ends too.
    used();
    return true;
}

void SearchProviderMode::used() {
    // Each use gets a full new wait. The old one is cancelled and the new one has its own token,
    // so the cancellation does not reach it.
    m_idle.cancel();
    m_idle = CancellationToken();
    const QPointer<SearchProviderMode> self(this);
    m_tasks.spawn(this, QStringLiteral("idle"), m_idle, [self](CancellationToken token) { return idle(self, token); });
}

QCoro::Task<void> SearchProviderMode::stop() {
    return m_tasks.stop();
}

// Takes a QPointer because the object may be destroyed during the wait. A cancelled wait leaves
// without emitting finished(), so only the latest one can end the helper.
QCoro::Task<void> SearchProviderMode::idle(QPointer<SearchProviderMode> self, CancellationToken token) {
    try {
        co_await nubo::sleep(idleSeconds, token);
    } catch (const CancelledError &) {
        co_return;
    }
    if (self) emit self->finished();
}

void SearchProviderMode::activate(const QString &id) {
    // An id that cannot travel on one line is no item of ours.
    const std::optional<InstanceRequest> request = InstanceRequest::reveal(id);
    if (!request) return;
    // Both steps must succeed. If the instance goes away between the check and the send, the
    // request falls through to a fresh start, with the id passed as one argument.
    if (SingleInstance::isRunning(m_runtimeFolder) && SingleInstance::send(m_runtimeFolder, *request)) return;
    if (m_start && !m_start({QStringLiteral("--") + revealOption() + u'=' + id}))
        qCWarning(lcApp, "search provider: the application could not be started");
}

void SearchProviderMode::launch() {
    if (SingleInstance::isRunning(m_runtimeFolder) && SingleInstance::send(m_runtimeFolder, InstanceRequest::reopen()))
        return;
    if (m_start && !m_start({})) qCWarning(lcApp, "search provider: the application could not be started");
}

bool SearchProviderMode::requested(int argc, char **argv) {
    // Compares raw arguments, so it works before an application object exists. The match is exact
    // and skips argv[0], the program's own name.
    const QByteArray option = "--" + SearchProviderMode::option().toLatin1();
    for (int i = 1; i < argc; ++i)
        if (option == argv[i]) return true;
    return false;
}

int SearchProviderMode::run(int &argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Needs the application object above, and is captured by value for the starter.
    const QString program = QCoreApplication::applicationFilePath();
    auto index = std::make_shared<SQLiteSearchIndex>(AppEnvironment::searchIndexPath(SharedConfig::containerURL()));
    SearchProviderMode mode(index, SingleInstance::runtimeFolder(),
                            [program](const QStringList &arguments) { return QProcess::startDetached(program, arguments); });
    // The application serves the search itself while it runs.
    if (!mode.publish(QDBusConnection::sessionBus())) return 0;
    QObject::connect(&mode, &SearchProviderMode::finished, &app, &QCoreApplication::quit);
    const int status = app.exec();
    // Waits for the idle task to end while the mode and the application still exist; both are
    // destroyed on return.
    blockOn(mode.stop());
    return status;
}

} // namespace nubo
