/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon with it and reads the
 * bus's address from the daemon's output. Connections are then opened on demand by name. A failed
 * start leaves a reason and an empty address instead of throwing, and connection() then returns an
 * unconnected object.
 */
#include "tests/support/PrivateBus.h"

#include <QFile>
#include <QUuid>

namespace nubo::test {

// Qt keeps connection names for the whole process, so the random prefix keeps "main" on one bus
// apart from "main" on another.
PrivateBus::PrivateBus(const QString &servicesFolder, const QProcessEnvironment &environment)
    : m_prefix(QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + u'-') {
    QFile config(m_dir.file(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_unavailable = QStringLiteral("the bus's configuration cannot be written");
        return;
    }
    const QString services =
        servicesFolder.isEmpty() ? QString() : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(servicesFolder);
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
%2  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(m_dir.path(), services)
                     .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    m_daemon.setProcessEnvironment(environment);
    // Without forking, the daemon stays this QProcess's child, so the destructor can end it. The
    // address goes to standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // Waits for a complete line, so a partly written address is never read.
    if (!m_daemon.waitForStarted() || !waitUntil([&] { return m_daemon.canReadLine(); }, 10000)) {
        m_unavailable = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
}

PrivateBus::~PrivateBus() {
    // Connections are closed while the daemon still runs, which also removes their names from Qt's
    // registry.
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
}

QDBusConnection PrivateBus::connection(const QString &name) {
    const QString full = m_prefix + name;
    if (!m_connections.contains(full)) {
        if (m_address.isEmpty()) return QDBusConnection(full); // not connected
        m_connections.append(full);
        return QDBusConnection::connectToBus(m_address, full);
    }
    return QDBusConnection(full);
}

} // namespace nubo::test
