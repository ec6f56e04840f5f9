#pragma once

#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace nubo::test {

// A D-Bus bus of the test's own: a dbus-daemon started for it and ended with
// it. scripts/test runs the tests at once on one session bus, so a test that
// owns a well-known name (a stand-in for a desktop service, or one of the
// application's own names), or expects nobody to own one, runs on one of
// these: another test cannot take the name, answer in its place or hear its
// signals. The bus starts services only from `servicesFolder` (none when it
// is empty), with `environment`.
class PrivateBus {
public:
    explicit PrivateBus(const QString &servicesFolder = {},
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty while the bus runs; otherwise why it does not (the test skips).
    const QString &unavailable() const { return m_unavailable; }
    const QString &address() const { return m_address; }
    // A connection to the bus, one per `name` (made on first use, closed
    // with the bus): each has a unique name of its own on the bus.
    QDBusConnection connection(const QString &name = QStringLiteral("main"));

private:
    TempDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_unavailable;
    QString m_prefix;
    QStringList m_connections;
};

} // namespace nubo::test
