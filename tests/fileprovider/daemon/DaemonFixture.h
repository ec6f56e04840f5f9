#pragma once

#include "core/api/APIClient.h"
#include "core/store/MetadataStore.h"
#include "platform/fileprovider/DBusProviderDomains.h"
#include "platform/fileprovider/DomainsBus.h"
#include "tests/support/TestSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::test {

// Why FUSE mounts cannot be tested here; absent when they can.
std::optional<QString> fuseUnavailable();

// The daemon `nubo-fileprovider` as a second process on the test run's
// private session bus, under a bus name of its own, against the stateful
// test drive, with its own shared container (defaults, account, mirror
// filled by the sync engine), cache and mount folder. The test talks to it
// through the application's D-Bus client and to its folders through plain
// POSIX calls.
class DaemonFixture : public ::testing::Test {
protected:
    static inline const QString domain = QStringLiteral("nubo");

    void SetUp() override;
    void TearDown() override;

    // Starts the daemon and waits until it serves its bus name and has
    // mounted the registered domains.
    void startDaemon();
    // Asks it to stop and waits until it ended; gives its exit code.
    int stopDaemon();
    // Adds the test domain and gives its folder.
    QString addDomain();
    // Brings the test's mirror up to the server (one sync pass).
    void syncMirror();
    // The drive most tests start from (a folder "Docs" holding
    // "report.txt"), in the mirror, and the daemon serving it.
    void seedAndStart();

    // A server folder, and a server file with these bytes (root when empty).
    QString serverFolder(const QString &name, const QString &parent = {});
    QString serverFile(const QString &name, const QByteArray &bytes, const QString &parent = {});
    // The server's record of an item, as the API gives it; absent when gone.
    std::optional<DriveItem> serverItem(const QString &id, ItemKind kind);
    // How many content downloads of that file the server was asked for.
    int downloadsOf(const QString &fileId) const;
    // A failure (or a wait) the server applies to requests from now on.
    void setFault(std::function<testserver::DriveServer::Fault(const httplib::Request &)> fault);

    QString mountPoint() const { return m_mountRoot + QStringLiteral("/Nubo"); }
    QString path(const QString &relative) const { return mountPoint() + u'/' + relative; }
    QString daemonLog() const;
    QString containerPath() const;

    TempDir dir;
    std::unique_ptr<testserver::DriveServer> drive;
    std::unique_ptr<testserver::CoreRoutes> routes;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<MetadataStore> mirror;
    std::unique_ptr<fp::DBusProviderDomains> client;
    QString busName;
    QProcess daemon;
    QString docs;   // after seedAndStart()
    QString report; // after seedAndStart()

private:
    testserver::DriveServer::Fault observe(const httplib::Request &request);

    mutable std::mutex m_observed;
    QHash<QString, int> m_downloads;
    std::function<testserver::DriveServer::Fault(const httplib::Request &)> m_fault;
    QString m_mountRoot;
    QByteArray m_previousDataHome;
    QByteArray m_previousCacheHome;
};

// Reads a whole file with POSIX calls; absent with errno set when it fails.
std::optional<QByteArray> readFile(const QString &path);
// Writes a whole file with open, write and close; the errno of the first
// failing call, 0 on success.
int writeFile(const QString &path, const QByteArray &bytes, int flags = 0);
// The names in a folder, sorted, "." and ".." left out.
QStringList namesIn(const QString &folder);

} // namespace nubo::test
