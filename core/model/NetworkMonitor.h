#pragma once

#include "platform/Stream.h"

#include <QNetworkInformation>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace nubo {

struct NetworkStatus {
    bool online = true;
    bool expensive = false;
    bool constrained = false;

    // What is assumed before anything is known: online, neither expensive nor constrained.
    static constexpr NetworkStatus unknown() { return NetworkStatus{}; }

    bool operator==(const NetworkStatus &) const = default;
};

// Where network facts come from. start() is called once; the source then
// reports every status it learns through `report`, from any thread.
class NetworkSource {
public:
    virtual ~NetworkSource() = default;
    virtual void start(std::function<void(NetworkStatus)> report) = 0;
};

// The system's facts through QNetworkInformation, when a backend loads
// (NetworkManager gives reachability and metered connections). Without one,
// nothing is reported and the status stays unknown. Only a hint: real
// request failures decide whether the server is reachable.
class SystemNetworkSource : public NetworkSource {
public:
    SystemNetworkSource();
    ~SystemNetworkSource() override;
    void start(std::function<void(NetworkStatus)> report) override;

    // Online, Site, Local and Unknown count as reachable (a self-hosted server
    // is often on the local network); Disconnected does not. Never constrained.
    static NetworkStatus statusFor(QNetworkInformation::Reachability reachability, bool metered);

private:
    QObject m_context; // ends the connections with the source
};

// Watches the network from construction to destruction and tells subscribers
// about real changes only.
class NetworkMonitor {
public:
    explicit NetworkMonitor(std::unique_ptr<NetworkSource> source = std::make_unique<SystemNetworkSource>());
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor &) = delete;
    NetworkMonitor &operator=(const NetworkMonitor &) = delete;

    NetworkStatus status() const;

    // A new subscription whose first value is the current status, followed by
    // every change; it leaves the monitor when dropped.
    Stream<NetworkStatus>::Subscription changes();
    // The same, delivered to `onValue` on `receiver`'s thread until it is destroyed.
    QUuid subscribe(QObject *receiver, std::function<void(const NetworkStatus &)> onValue);
    void unsubscribe(const QUuid &id);
    int subscriberCount() const { return m_stream.subscriberCount(); }

    // Records a status from the source; subscribers hear it only when it differs.
    void update(NetworkStatus status);

private:
    std::mutex m_updateMutex;
    mutable std::mutex m_mutex;
    NetworkStatus m_current;
    Stream<NetworkStatus> m_stream;
    std::unique_ptr<NetworkSource> m_source;
};

} // namespace nubo
