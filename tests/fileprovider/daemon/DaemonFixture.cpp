/*
 * Runs the real daemon as a separate process against a drive server living in the test, with both
 * sides sharing one data folder under the test's temporary directory. SetUp prepares the server,
 * mirror and bus client but does not start the daemon, so a test can first put items on the server
 * and call syncMirror. startDaemon then waits until the daemon answers on the bus, and addDomain
 * mounts a folder. Every server request passes through observe, which counts downloads and lets a
 * test inject faults. TearDown stops the daemon before the server it talks to.
 */
#include "tests/fileprovider/daemon/DaemonFixture.h"

#include "core/api/TokenStore.h"
#include "core/model/NetworkMonitor.h"
#include "core/sharedconfig/SharedConfig.h"
#include "platform/BuildConfig.h"
#include "sync/SyncEngine.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::test {

// Returns the reason the tests cannot run here, or nothing when they can. The checks cover the
// FUSE device, the right to mount and the session bus, and the first that fails gives the reason.
std::optional<QString> fuseUnavailable() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("/dev/fuse is missing or not usable: ") + QString::fromLocal8Bit(strerror(errno));
    // Root can mount directly. Another user depends on fusermount3, which can only do so with its
    // setuid bit set, so its presence alone is not enough.
    if (geteuid() != 0) {
        struct stat helper {};
        if (::stat("/usr/bin/fusermount3", &helper) != 0 || !(helper.st_mode & S_ISUID))
            return QStringLiteral("no right to mount: not root, and no setuid /usr/bin/fusermount3");
    }
    if (!QDBusConnection::sessionBus().isConnected()) return QStringLiteral("no session bus");
    return std::nullopt;
}

void DaemonFixture::SetUp() {
    // The skip leaves SetUp at once, but TearDown still runs. The pointers are then null and
    // m_mountRoot is empty, which is why TearDown tests for both.
    if (const std::optional<QString> reason = fuseUnavailable()) GTEST_SKIP() << reason->toStdString();
    // The daemon and the test share one container (defaults, account, mirror).
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    m_previousCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_DATA_HOME", dir.file(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.file(QStringLiteral("cache")).toUtf8());
    m_mountRoot = dir.file(QStringLiteral("mnt"));

    drive = std::make_unique<testserver::DriveServer>();
    routes = std::make_unique<testserver::CoreRoutes>(*drive);
    // Installed before the server starts, so no request can go by uncounted.
    drive->setFaultPlan([this](const httplib::Request &request) { return observe(request); });
    drive->start();

    auto defaults = SharedConfig::defaults();
    defaults->setValue(QStringLiteral("accountID"), drive->devAccountId());
    // Written out now because the daemon is another process and reads the account from storage,
    // not from this object.
    defaults->sync();
    SessionConfiguration configuration = APIClient::defaultConfiguration();
    configuration.resourceTimeout = 0;
    api = std::make_shared<APIClient>(drive->baseUrl(), std::make_shared<MemoryTokenStore>(drive->devToken()),
                                      QStringLiteral("NuboTests"), configuration);
    mirror = std::make_shared<MetadataStore>(SharedConfig::databaseURL(drive->devAccountId()));

    QFile token(dir.file(QStringLiteral("token")));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    // Access is narrowed to the owner while the file is still empty, before the token goes in.
    token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    token.write(drive->devToken().toUtf8());
    token.close();

    // The process id keeps test programs running side by side on one session bus from claiming the
    // same name.
    busName = fp::domainsBus::serviceName() + QStringLiteral(".Test") + QString::number(QCoreApplication::applicationPid());
    client = std::make_unique<fp::DBusProviderDomains>(QDBusConnection::sessionBus(), busName);
}

void DaemonFixture::TearDown() {
    // Stopping unmounts cleanly and ends without a sanitizer report.
    if (daemon.state() != QProcess::NotRunning) {
        // Skipped when a test has already stopped the daemon itself. Otherwise a crash or a
        // non-zero exit fails the test here.
        EXPECT_EQ(stopDaemon(), 0);
    }
    // A daemon that failed must not leave its folder mounted.
    for (const QString &mounted : QDir(m_mountRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ::umount2(QFile::encodeName(m_mountRoot + u'/' + mounted).constData(), MNT_FORCE | MNT_DETACH);
    client.reset();
    mirror.reset();
    api.reset();
    if (drive) drive->stop();
    // The routes were built on a reference to the server, so they go first.
    routes.reset();
    drive.reset();
    if (!m_mountRoot.isEmpty()) {
        qputenv("XDG_DATA_HOME", m_previousDataHome);
        qputenv("XDG_CACHE_HOME", m_previousCacheHome);
    }
    if (HasFailure()) std::fprintf(stderr, "daemon log:\n%s\n", qPrintable(daemonLog()));
}

// Called by the server for each request, while the test's own thread reads the counts and changes
// the fault; hence the lock. A GET of /api/v1/files/f1/content counts as one download of f1, and
// it is counted before the fault applies, so a download made to fail counts too.
testserver::DriveServer::Fault DaemonFixture::observe(const httplib::Request &request) {
    static const QRegularExpression content(QStringLiteral("^/api/v1/files/([^/]+)/content$"));
    const QString target = QString::fromStdString(request.path);
    std::function<testserver::DriveServer::Fault(const httplib::Request &)> fault;
    {
        std::lock_guard lock(m_observed);
        if (const auto match = content.match(target); match.hasMatch() && request.method == "GET")
            ++m_downloads[match.captured(1)];
        // Copied under the lock but called after it is released, so a fault may block, or call
        // downloadsOf, without holding up other requests or deadlocking.
        fault = m_fault;
    }
    return fault ? fault(request) : testserver::DriveServer::Fault{};
}

// Replaces the previous fault, and an empty function removes it. A request already past the copy
// in observe still uses the old one.
void DaemonFixture::setFault(std::function<testserver::DriveServer::Fault(const httplib::Request &)> fault) {
    std::lock_guard lock(m_observed);
    m_fault = std::move(fault);
}

int DaemonFixture::downloadsOf(const QString &fileId) const {
    std::lock_guard lock(m_observed);
    // A file that was never downloaded gives 0.
    return m_downloads.value(fileId);
}

void DaemonFixture::startDaemon() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.file(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("org.nubo.Nubo.*=true"));
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier runs when a test restarts the daemon, so the log
    // printed on failure covers them all.
    daemon.setStandardOutputFile(dir.file(QStringLiteral("daemon.log")), QIODevice::Append);
    daemon.start(QStringLiteral(NUBO_DAEMON),
                 {QStringLiteral("--foreground"), QStringLiteral("--mount-root"), m_mountRoot,
                  QStringLiteral("--bus-name"), busName, QStringLiteral("--server-url"),
                  drive->baseUrl().toString(), QStringLiteral("--token-file"), dir.file(QStringLiteral("token"))});
    ASSERT_TRUE(daemon.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Also ends when the process has exited, so a daemon that fails at startup is reported at once
    // with its log instead of after the full wait.
    ASSERT_TRUE(waitUntil([&] { return bus->isServiceRegistered(busName).value() || daemon.state() == QProcess::NotRunning; }));
    ASSERT_EQ(daemon.state(), QProcess::Running) << qPrintable(daemonLog());
    // It answers once the registered domains are mounted.
    blockOn(client->domains(CancellationToken()));
}

// Returns the daemon's exit code, or -1 if it crashed or had to be killed. When it is not running,
// the code of its last run is returned.
int DaemonFixture::stopDaemon() {
    if (daemon.state() == QProcess::NotRunning) return daemon.exitCode();
    // Asks for an orderly end (SIGTERM), which gives the daemon the chance to unmount. Killing it
    // is kept for when the 60 seconds run out.
    daemon.terminate();
    EXPECT_TRUE(waitUntil([&] { return daemon.state() == QProcess::NotRunning; }, 60000)) << "the daemon did not stop";
    if (daemon.state() != QProcess::NotRunning) {
        daemon.kill();
        daemon.waitForFinished();
        return -1;
    }
    // Its bus name goes when the bus has seen it leave.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Without this wait, a startDaemon right afterwards could take the old registration for the
    // new daemon's.
    EXPECT_TRUE(waitUntil([&] { return !bus->isServiceRegistered(busName).value(); }));
    return daemon.exitStatus() == QProcess::NormalExit ? daemon.exitCode() : -1;
}

QString DaemonFixture::addDomain() {
    fp::Domain added{domain, QString()};
    blockOn(client->add(added, CancellationToken()));
    return mountPoint();
}

// Brings the mirror level with the server by one pass of a temporary engine. The engine is stopped
// before it goes out of scope, so it does not go on writing beside the daemon.
void DaemonFixture::syncMirror() {
    auto network = std::make_shared<NetworkMonitor>(nullptr);
    SyncEngine engine(api, mirror, network, dir.file(QStringLiteral("work")), QStringLiteral("Test"), nullptr, 30);
    blockOn(engine.syncOnce());
    blockOn(engine.stop());
}

// The order matters: the items must exist before the sync, and the mirror must be filled before
// the daemon opens it.
void DaemonFixture::seedAndStart() {
    docs = serverFolder(QStringLiteral("Docs"));
    report = serverFile(QStringLiteral("report.txt"), QByteArray("the annual report"), docs);
    syncMirror();
    startDaemon();
}

// An empty parent means the root. A name already taken is refused rather than changed, so a test
// never works with a folder named differently from what it asked for.
QString DaemonFixture::serverFolder(const QString &name, const QString &parent) {
    return blockOn(api->createFolder(parent.isEmpty() ? routes->rootId() : parent, name, ConflictPolicy::fail)).id;
}

QString DaemonFixture::serverFile(const QString &name, const QByteArray &bytes, const QString &parent) {
    return routes->addFile(name, bytes, parent);
}

// Asks the server itself, not the mirror, so a test can check that a change really arrived there.
std::optional<DriveItem> DaemonFixture::serverItem(const QString &id, ItemKind kind) {
    return blockOn(api->item(id, kind));
}

QString DaemonFixture::daemonLog() const {
    QFile log(dir.file(QStringLiteral("daemon.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString DaemonFixture::containerPath() const {
    return SharedConfig::containerURL();
}

// An empty file gives an empty array, while a failure gives no value and leaves the cause in
// errno. Bytes read before a failure are dropped.
std::optional<QByteArray> readFile(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    ssize_t read = 0;
    while ((read = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, read);
    // close may overwrite errno, so the error of the read is kept aside and put back for the
    // caller.
    const int error = errno;
    ::close(fd);
    if (read < 0) {
        errno = error;
        return std::nullopt;
    }
    return bytes;
}

// Returns 0 or the errno of the step that failed. The file is created if needed but not truncated
// unless flags has O_TRUNC: writing "ab" over "wxyz" leaves "abyz".
int writeFile(const QString &path, const QByteArray &bytes, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return errno;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        done += written;
    }
    // On a FUSE mount an error can first show at close, when the file is flushed, so its result
    // counts as part of the write.
    return ::close(fd) == 0 ? 0 : errno;
}

// Hidden and system entries are included, so a stray temporary file shows up in a comparison.
// Sorting is case-sensitive: "Docs" comes before "a.txt".
QStringList namesIn(const QString &folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace nubo::test
