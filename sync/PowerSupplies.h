#pragma once

#include "sync/PowerState.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

namespace nubo {

// The battery facts of a power_supply class folder (Linux sysfs layout):
// internal batteries only (type "Battery" whose scope is not "Device"); on
// battery when the status is "Discharging", or when it is "Unknown" or missing
// and no "Mains" or USB supply is online; level from "capacity" (percent) or
// energy/charge now over full. The last internal battery decides. Missing or
// unreadable files count as absent; never fails. `lowPowerMode` is passed through.
PowerState readPowerSupplies(const QString &root, bool lowPowerMode);

// Follows power-profiles-daemon's active profile on a D-Bus connection and
// keeps whether it is "power-saver". The flag is read without any D-Bus call,
// from any thread; it is false while the service is absent. The object lives
// on the thread that made it, whose event loop delivers the bus's signals.
class PowerProfilesMonitor : public QObject {
    Q_OBJECT
public:
    explicit PowerProfilesMonitor(QDBusConnection bus, QObject *parent = nullptr);
    ~PowerProfilesMonitor() override;

    bool powerSaver() const { return m_powerSaver.load(); }

    // The bus names under which the daemon publishes itself (legacy and current).
    static QStringList serviceNames();

Q_SIGNALS:
    void changed(bool powerSaver);

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);

private:
    void query(int service);
    void setProfile(int service, const QString &profile);

    QDBusConnection m_bus;
    QString m_profiles[2]; // last known profile per service name, empty when absent
    std::atomic<bool> m_powerSaver = false;
};

// The machine's power: the batteries under `supplyRoot`, re-read at every
// state(), and the power saver flag. Without an explicit flag, it follows
// power-profiles-daemon on the system bus through a monitor made on the
// constructing thread (which must run an event loop and destroy the source).
class SystemPowerSource : public PowerSource {
public:
    static QString defaultSupplyRoot() { return QStringLiteral("/sys/class/power_supply"); }

    explicit SystemPowerSource(QString supplyRoot = defaultSupplyRoot(),
                               std::function<bool()> lowPowerMode = {});
    ~SystemPowerSource() override;

    PowerState state() const override;

private:
    QString m_root;
    std::unique_ptr<PowerProfilesMonitor> m_monitor;
    std::function<bool()> m_lowPowerMode;
};

} // namespace nubo
