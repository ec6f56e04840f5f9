/*
 * Implements the fakes and fixtures that the app tests share. TestEnvironment wires the fakes into
 * one AppEnvironment and keeps shared pointers to the same objects, so a test can drive or read
 * what the model is using. BusService puts an object on a private bus and takes it off again, and
 * awaitStop runs events until an asynchronous stop has ended. The remaining functions make files,
 * pictures and items for fixtures.
 */
#include "tests/app/support/AppTestSupport.h"

#include "app/model/AppModel.h"
#include "core/api/TokenStore.h"
#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "sync/PowerState.h"

#include <QBuffer>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

namespace nubo::test {

namespace {

// The task is a by-value parameter, so it lives in this coroutine's frame until it ends. The flag
// is shared because awaitStop may give up and return first; a late finish then still writes to
// valid memory.
QCoro::Task<void> markStopped(QCoro::Task<void> stopping, std::shared_ptr<bool> stopped) {
    co_await std::move(stopping);
    *stopped = true;
}

} // namespace

void awaitStop(QCoro::Task<void> stopping) {
    const auto stopped = std::make_shared<bool>(false);
    // A QCoro task starts at once and goes on after its Task object is dropped, so the result need
    // not be kept; the flag tells when it has ended.
    markStopped(std::move(stopping), stopped);
    // Null under a real clock; the rounds below then only wait.
    auto *manual = dynamic_cast<ManualClock *>(Clock::shared().get());
    // Five waits of 4000 ms make the limit of twenty seconds. The manual clock moves only after a
    // wait has run out, so a stop that ends by itself sees no change of time.
    for (int round = 0; round < 5; ++round) {
        if (waitUntil([&stopped] { return *stopped; }, 4000)) return;
        if (manual) manual->advance(AppModel::stopGraceSeconds);
    }
}

ManualNetworkSource::ManualNetworkSource(std::shared_ptr<Reporter> reporter)
    : m_reporter(std::move(reporter)) {}

void ManualNetworkSource::start(std::function<void(NetworkStatus)> report) {
    // The callback goes into the shared reporter and not into the source, so the test can report
    // after the source has been handed away. It is empty until start() runs, and a second start()
    // replaces it.
    m_reporter->report = std::move(report);
}

QCoro::Task<quint32> RecordingNotifications::show(QString title, QString body, quint32 replacesId) {
    // A replacement keeps its id and does not advance the counter: posts replacing 0, 100 and 0
    // get 100, 100 and 101. A refused post is still recorded, with id 0, and uses up no id.
    const quint32 id = refuse ? 0 : (replacesId != 0 ? replacesId : nextId++);
    shown.push_back({title, body, replacesId, id});
    co_return id;
}

TestEnvironment::TestEnvironment()
    : notifications(std::make_shared<RecordingNotifications>())
    , windows(std::make_shared<RecordingWindows>()) {
    environment.serverURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    environment.container = container.path();
    environment.downloads = home.path() + QStringLiteral("/Downloads");
    environment.tokens = std::make_shared<MemoryTokenStore>();
    network = std::make_shared<ManualNetworkSource::Reporter>();
    // Every source this factory makes shares one reporter, so `network` reaches whichever source
    // was started last.
    environment.networkSource = [reporter = network]() -> std::unique_ptr<NetworkSource> {
        return std::make_unique<ManualNetworkSource>(reporter);
    };
    environment.powerSource = std::make_shared<FixedPowerSource>();
    environment.notifications = notifications;
    environment.windows = std::make_shared<WindowHooks>();
    // The hooks copy the shared pointer, so the counters stay valid even if a hook outlives this
    // object.
    environment.windows->showMainWindow = [counts = windows] { ++counts->shown; };
    environment.windows->updateDropZone = [counts = windows](AppModel &) { ++counts->dropZoneUpdates; };
    environment.windows->hideDropZone = [counts = windows] { ++counts->dropZoneHides; };
    domains = std::make_shared<MemoryProviderDomains>(shown.path() + QStringLiteral("/Nubo"));
    environment.providerDomains = domains;
    // The tests run side by side on one session bus: the model hears only the
    // change signals of this process.
    environment.extensionSender = QDBusConnection::sessionBus().baseService();
    // No system bus: unlocking needs no authentication unless a test hands one over.
    environment.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
}

// Each step runs only if the one before it worked; the first failure sets the reason and falls
// through to the disconnect at the end. The object is registered before the name, so a client that
// sees the name already finds the object. A QDBusVirtualObject gets every message for its path;
// another object exports its slots and signals.
BusService::BusService(PrivateBus &privateBus, const QString &service, const QString &path, QObject *object)
    : m_service(service)
    , m_path(path)
    , m_connectionName(QStringLiteral("test-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // Qt finds connections by name and returns the existing one for a known name, so the random
    // name is what gives each service its own.
    QDBusConnection bus = QDBusConnection::connectToBus(privateBus.address(), m_connectionName);
    if (!privateBus.unavailable().isEmpty()) {
        m_unavailable = privateBus.unavailable();
    } else if (!bus.isConnected()) {
        m_unavailable = QStringLiteral("no connection to the test's bus");
    } else if (auto *handler = qobject_cast<QDBusVirtualObject *>(object);
               handler ? !bus.registerVirtualObject(path, handler)
                       : !bus.registerObject(path, object,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
        m_unavailable = QStringLiteral("the object cannot be registered at ") + path;
    } else if (!bus.registerService(service)) {
        bus.unregisterObject(path);
        m_unavailable = service + QStringLiteral(" has another owner on the test's bus");
    } else {
        m_serving = true;
        return;
    }
    // Reached only on failure. m_serving is still false, so the later stop() does nothing.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

BusService::~BusService() {
    stop();
}

QDBusConnection BusService::connection() const {
    // Looked up by name at each call; after stop() or a failed start the name is unknown and the
    // result is a disconnected connection.
    return QDBusConnection(m_connectionName);
}

void BusService::stop() {
    // Makes stop() repeatable, so the destructor can run after a test has stopped the service
    // itself.
    if (!m_serving) return;
    m_serving = false;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(m_service);
    bus.unregisterObject(m_path);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

DriveItem driveItem(const QString &id, const QString &name, ItemKind kind, std::optional<QString> parent) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.kind = kind;
    item.parentID = std::move(parent);
    return item;
}

// A file that is missing or cannot be opened reads the same as an empty one.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The format has no alpha channel, so the same picture can be written as PNG or JPEG. The bytes
// stay empty when Qt has no writer for the format.
QByteArray encodedImage(int width, int height, const char *format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString TestEnvironment::defaultsPath() const {
    return container.path() + u'/' + QString::fromUtf8(build::appGroup) + QStringLiteral(".ini");
}

} // namespace nubo::test
