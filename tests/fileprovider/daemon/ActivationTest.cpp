// D-Bus starts the daemon on the application's first call, through the
// activation file the build installs; the daemon then detaches and stays
// until it is asked to stop.
#include "tests/fileprovider/daemon/DaemonFixture.h"
#include "tests/support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

namespace nubo::test {
namespace {

// Whether a FUSE folder is mounted at `path`.
bool mounted(const QString &path) {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 2 && fields[1] == QFile::encodeName(path) && fields[2].startsWith("fuse")) return true;
    }
    return false;
}

class ActivationTest : public DaemonFixture {
protected:
    void TearDown() override {
        activated.reset();
        privateBus.reset();
        DaemonFixture::TearDown();
    }

    std::unique_ptr<PrivateBus> privateBus;
    std::unique_ptr<fp::DBusProviderDomains> activated;
};

TEST_F(ActivationTest, TheFirstCallStartsTheDaemon) {
    // The file the build installs names the service and the installed program.
    QSettings installed(QStringLiteral(NUBO_SERVICE_FILE), QSettings::IniFormat);
    EXPECT_EQ(installed.value(QStringLiteral("D-BUS Service/Name")).toString(), fp::domainsBus::serviceName());
    const QString exec = installed.value(QStringLiteral("D-BUS Service/Exec")).toString();
    EXPECT_TRUE(exec.startsWith(u'/') && exec.endsWith(QStringLiteral("/nubo-fileprovider"))) << exec.toStdString();

    // The same file, pointing at the program of this build and its test
    // server, on a bus of the test's own that knows only that service.
    serverFolder(QStringLiteral("Docs"));
    syncMirror();
    const QString services = dir.file(QStringLiteral("services"));
    QDir().mkpath(services);
    QFile service(services + u'/' + fp::domainsBus::serviceName() + QStringLiteral(".service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --mount-root %3 --server-url %4 --token-file %5\n")
                      .arg(fp::domainsBus::serviceName(), QStringLiteral(NUBO_DAEMON), dir.file(QStringLiteral("mnt")),
                           drive->baseUrl().toString(), dir.file(QStringLiteral("token")))
                      .toUtf8());
    service.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.file(QStringLiteral("cache")));
    privateBus = std::make_unique<PrivateBus>(services, environment);
    ASSERT_TRUE(privateBus->unavailable().isEmpty()) << qPrintable(privateBus->unavailable());
    QDBusConnection bus = privateBus->connection(QStringLiteral("activation"));
    ASSERT_TRUE(bus.isConnected());
    EXPECT_FALSE(bus.interface()->isServiceRegistered(fp::domainsBus::serviceName()).value());

    activated = std::make_unique<fp::DBusProviderDomains>(bus);
    EXPECT_TRUE(blockOn(activated->domains(CancellationToken())).empty());
    EXPECT_TRUE(bus.interface()->isServiceRegistered(fp::domainsBus::serviceName()).value());
    fp::Domain added{domain, QString()};
    blockOn(activated->add(added, CancellationToken()));
    EXPECT_TRUE(mounted(mountPoint()));
    EXPECT_EQ(namesIn(mountPoint()), QStringList{QStringLiteral("Docs")});

    blockOn(activated->stopHost(CancellationToken()));
    EXPECT_TRUE(waitUntil([&] { return !bus.interface()->isServiceRegistered(fp::domainsBus::serviceName()).value(); }));
    EXPECT_TRUE(waitUntil([&] { return !mounted(mountPoint()); }));
}

TEST_F(ActivationTest, AServiceNobodyProvidesIsExplainedInFrench) {
    // The bus answers in English prose; the reason the user reads is French
    // and comes from the error's name.
    fp::DBusProviderDomains absent(QDBusConnection::sessionBus(), QStringLiteral("org.nubo.test.Absent"));
    try {
        blockOn(absent.domains(CancellationToken()));
        FAIL() << "an absent service answered";
    } catch (const fp::ProviderError &error) {
        ASSERT_TRUE(error.description().has_value());
        EXPECT_EQ(*error.description(), QStringLiteral("le service des emplacements de fichiers est injoignable : il "
                                                       "n’est pas installé ou n’a pas pu démarrer"));
    }
}

} // namespace
} // namespace nubo::test
