/*
 * Turns the system's reachability and metering facts into one current status and streams its
 * changes. Constructing a monitor starts its source, whose callback leads to update(), which
 * compares the new status with the recorded one, stores it and yields it. status() reads the
 * stored copy, while subscribers are served by the stream.
 */
#include "core/model/NetworkMonitor.h"

#include <QNetworkInformation>

namespace nubo {

SystemNetworkSource::SystemNetworkSource() = default;
SystemNetworkSource::~SystemNetworkSource() = default;

NetworkStatus SystemNetworkSource::statusFor(QNetworkInformation::Reachability reachability, bool metered) {
    return NetworkStatus{reachability != QNetworkInformation::Reachability::Disconnected, metered, false};
}

void SystemNetworkSource::start(std::function<void(NetworkStatus)> report) {
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information) return;
    const auto changed = [information, report] {
        report(statusFor(information->reachability(), information->isMetered()));
    };
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, &m_context, changed);
    QObject::connect(information, &QNetworkInformation::isMeteredChanged, &m_context, changed);
    // An Unknown reachability is not reported here, so the monitor keeps its initial status until
    // one of the two signals fires.
    if (information->reachability() != QNetworkInformation::Reachability::Unknown) changed();
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkSource> source)
    : m_current(NetworkStatus::unknown())
    , m_source(std::move(source)) {
    m_stream.yield(m_current); // the first value of every subscriber
    // Started last, because a source may report from inside start(): the initial status has to
    // enter the stream before the first real one.
    if (m_source) m_source->start([this](NetworkStatus status) { update(status); });
}

NetworkMonitor::~NetworkMonitor() {
    m_source.reset(); // no report after this point
}

NetworkStatus NetworkMonitor::status() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

Stream<NetworkStatus>::Subscription NetworkMonitor::changes() {
    return m_stream.subscribe(true);
}

QUuid NetworkMonitor::subscribe(QObject *receiver, std::function<void(const NetworkStatus &)> onValue) {
    return m_stream.subscribe(receiver, std::move(onValue), {}, true);
}

void NetworkMonitor::unsubscribe(const QUuid &id) {
    m_stream.unsubscribe(id);
}

void NetworkMonitor::update(NetworkStatus status) {
    // Updates are serialised so that subscribers hear them in the order they were recorded.
    std::lock_guard order(m_updateMutex);
    {
        // Held only for the comparison and the store, so status() never waits for the yield below.
        std::lock_guard lock(m_mutex);
        if (m_current == status) return;
        m_current = status;
    }
    // The stream only buffers or posts, so no subscriber code runs under these locks.
    m_stream.yield(status);
}

} // namespace nubo
