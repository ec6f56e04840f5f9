/*
 * Reads the battery state from sysfs files and follows the power saver over D-Bus, then joins both
 * in one PowerState. The two halves work differently: battery files are read afresh at each
 * state() call, while the profile is pushed by bus signals and kept in an atomic flag. Both bus
 * names lead through query() or onPropertiesChanged() to setProfile(), the one place that updates
 * the flag and emits the change.
 */
#include "sync/PowerSupplies.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace nubo {

namespace {

// One attribute file of a supply, trimmed; empty when missing or unreadable
// (sysfs attributes may fail to read with EIO or ENODATA).
QString attribute(const QString &supply, const char *name) {
    QFile file(supply + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    // The files end with a newline, so without trimming a comparison with "Battery" would fail.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

std::optional<double> number(const QString &supply, const char *name) {
    bool ok = false;
    const double value = attribute(supply, name).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Both values must be present and the full one positive, which also rules out a division by zero.
// For example, 30000000 over 50000000 gives 0.6.
std::optional<double> ratio(const QString &supply, const char *now, const char *full) {
    const auto current = number(supply, now);
    const auto maximum = number(supply, full);
    if (current && maximum && *maximum > 0) return *current / *maximum;
    return std::nullopt;
}

std::optional<double> batteryLevel(const QString &supply) {
    std::optional<double> level;
    if (const auto percent = number(supply, "capacity"))
        level = *percent / 100.0;
    else if (const auto energy = ratio(supply, "energy_now", "energy_full"))
        level = energy;
    else
        level = ratio(supply, "charge_now", "charge_full");
    // The current charge can exceed the recorded full one: 5200000 over 5000000 is 1.04 and
    // becomes 1.0, keeping the level within [0, 1].
    if (level) level = std::clamp(*level, 0.0, 1.0);
    return level;
}

bool isExternalSupply(const QString &type) {
    // The prefix also takes in the more specific USB types, such as "USB_C" and "USB_PD".
    return type == QLatin1String("Mains") || type.startsWith(QLatin1String("USB"));
}

// The position in kServices is the service index used by query(), setProfile() and m_profiles.
// `name` serves both as the bus name and as the interface name.
struct ProfilesService {
    const char *name;
    const char *path;
};

// power-profiles-daemon publishes the same object under both names.
constexpr ProfilesService kServices[2] = {
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
};

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActiveProfile = QStringLiteral("ActiveProfile");

} // namespace

PowerState readPowerSupplies(const QString &root, bool lowPowerMode) {
    PowerState state;
    state.lowPowerMode = lowPowerMode;
    const QDir dir(root);
    // Sorted by name, so that with several batteries the deciding last one does not depend on
    // directory order.
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList batteries;
    bool externalOnline = false;
    for (const QString &name : names) {
        const QString supply = dir.filePath(name);
        const QString type = attribute(supply, "type");
        if (type == QLatin1String("Battery")) {
            // A battery without a scope file counts as internal; "Device" marks those of
            // peripherals such as a wireless mouse.
            if (attribute(supply, "scope") != QLatin1String("Device")) batteries.append(supply);
        } else if (isExternalSupply(type) && attribute(supply, "online") == QLatin1String("1")) {
            externalOnline = true;
        }
    }
    // A second pass is needed because an external supply may sort after a battery, and the
    // fallback below has to know about all of them. Without any battery, `onBattery` stays false
    // and the level absent.
    for (const QString &supply : batteries) {
        const QString status = attribute(supply, "status");
        // "Charging", "Full" and "Not charging" all mean not on battery, whatever the external
        // supplies say.
        state.onBattery = status == QLatin1String("Discharging") ||
                          ((status.isEmpty() || status == QLatin1String("Unknown")) && !externalOnline);
        // A battery with no readable level leaves the level found for an earlier one in place.
        if (const auto level = batteryLevel(supply)) state.level = level;
    }
    return state;
}

// ---- PowerProfilesMonitor

PowerProfilesMonitor::PowerProfilesMonitor(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    // Without a bus nothing is subscribed, the profiles stay empty and powerSaver() stays false.
    if (!m_bus.isConnected()) return;
    for (int i = 0; i < 2; ++i) {
        const QString name = QString::fromLatin1(kServices[i].name);
        auto *watcher = new QDBusServiceWatcher(
            name, m_bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        // A daemon that starts or restarts later is asked again, and one that leaves the bus has
        // its profile cleared, so a stale "power-saver" cannot persist.
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this, i] { query(i); });
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this, i] { setProfile(i, QString()); });
        m_bus.connect(name, QString::fromLatin1(kServices[i].path), kPropertiesInterface,
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        // A daemon already running sends no registration signal, hence this first query. It comes
        // after the subscription so that a change in between is not missed.
        query(i);
    }
}

PowerProfilesMonitor::~PowerProfilesMonitor() {
    if (!m_bus.isConnected()) return;
    for (const auto &service : kServices)
        m_bus.disconnect(QString::fromLatin1(service.name), QString::fromLatin1(service.path),
                         kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

QStringList PowerProfilesMonitor::serviceNames() {
    return {QString::fromLatin1(kServices[0].name), QString::fromLatin1(kServices[1].name)};
}

// Asks for the active profile without blocking the thread; the answer comes through the event
// loop. An error, such as an absent service, is stored as an empty profile.
void PowerProfilesMonitor::query(int service) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kServices[service].name),
                                                       QString::fromLatin1(kServices[service].path),
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << QString::fromLatin1(kServices[service].name) << kActiveProfile;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        setProfile(service, reply.isError() ? QString() : reply.value().variant().toString());
        // The watcher is still emitting its own signal here, so it must not be deleted directly.
        w->deleteLater();
    });
}

// The interface name tells which of the two services has changed. A property may arrive with its
// new value or only be listed as invalidated, in which case the value has to be fetched.
void PowerProfilesMonitor::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &invalidated) {
    for (int i = 0; i < 2; ++i) {
        if (interface != QLatin1String(kServices[i].name)) continue;
        if (changed.contains(kActiveProfile))
            setProfile(i, changed.value(kActiveProfile).toString());
        else if (invalidated.contains(kActiveProfile))
            query(i);
    }
}

// The flag is on when either name reports the saver. If both do and one disappears, the flag stays
// on and nothing is emitted, because exchange() returns the old value and only a real flip emits
// the signal.
void PowerProfilesMonitor::setProfile(int service, const QString &profile) {
    m_profiles[service] = profile;
    const QLatin1String saver("power-saver");
    const bool on = m_profiles[0] == saver || m_profiles[1] == saver;
    if (m_powerSaver.exchange(on) != on) Q_EMIT changed(on);
}

// ---- SystemPowerSource

SystemPowerSource::SystemPowerSource(QString supplyRoot, std::function<bool()> lowPowerMode)
    : m_root(std::move(supplyRoot))
    , m_lowPowerMode(std::move(lowPowerMode)) {
    if (!m_lowPowerMode) {
        m_monitor = std::make_unique<PowerProfilesMonitor>(QDBusConnection::systemBus());
        // The raw pointer stays valid because the monitor belongs to the same object as the
        // function that captures it.
        m_lowPowerMode = [monitor = m_monitor.get()] { return monitor->powerSaver(); };
    }
}

SystemPowerSource::~SystemPowerSource() = default;

PowerState SystemPowerSource::state() const {
    return readPowerSupplies(m_root, m_lowPowerMode());
}

} // namespace nubo
