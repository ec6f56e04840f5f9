#include "tests/app/support/AppTestSupport.h"

#include "core/api/TokenStore.h"
#include "platform/BuildConfig.h"
#include "sync/PowerState.h"

namespace nubo::test {

ManualNetworkSource::ManualNetworkSource(std::shared_ptr<Reporter> reporter)
    : m_reporter(std::move(reporter)) {}

void ManualNetworkSource::start(std::function<void(NetworkStatus)> report) {
    m_reporter->report = std::move(report);
}

QCoro::Task<quint32> RecordingNotifications::show(QString title, QString body, quint32 replacesId) {
    const quint32 id = refuse ? 0 : (replacesId != 0 ? replacesId : nextId++);
    shown.push_back({title, body, replacesId, id});
    co_return id;
}

TestEnvironment::TestEnvironment()
    : notifications(std::make_shared<RecordingNotifications>())
    , windows(std::make_shared<RecordingWindows>()) {
    environment.serverURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    environment.container = container.path();
    environment.tokens = std::make_shared<MemoryTokenStore>();
    network = std::make_shared<ManualNetworkSource::Reporter>();
    environment.networkSource = [reporter = network]() -> std::unique_ptr<NetworkSource> {
        return std::make_unique<ManualNetworkSource>(reporter);
    };
    environment.powerSource = std::make_shared<FixedPowerSource>();
    environment.notifications = notifications;
    environment.windows = std::make_shared<WindowHooks>();
    environment.windows->showMainWindow = [counts = windows] { ++counts->shown; };
    environment.windows->updateDropZone = [counts = windows](AppModel &) { ++counts->dropZoneUpdates; };
    environment.windows->hideDropZone = [counts = windows] { ++counts->dropZoneHides; };
}

QString TestEnvironment::defaultsPath() const {
    return container.path() + u'/' + QString::fromUtf8(build::appGroup) + QStringLiteral(".ini");
}

} // namespace nubo::test
