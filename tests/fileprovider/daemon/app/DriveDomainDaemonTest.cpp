// The application's DriveDomain over the D-Bus client and the real daemon:
// registration, paths, signals, a fetch through the location, a verified
// copy out of it, and removal.
#include "app/model/AppEnvironment.h"
#include "app/model/DriveDomain.h"
#include "core/model/Hashing.h"
#include "tests/fileprovider/daemon/DaemonFixture.h"

#include <QFile>
#include <QFileInfo>

namespace nubo::test {
namespace {

class DriveDomainDaemonTest : public DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        if (!IsSkipped()) seedAndStart();
    }
};

TEST_F(DriveDomainDaemonTest, TheFinderDomainWorksThroughTheDaemon) {
    auto provider = std::make_shared<fp::DBusProviderDomains>(QDBusConnection::sessionBus(), busName);
    DriveDomain drive(provider, std::make_shared<WindowHooks>());
    using State = DriveDomain::State;
    EXPECT_EQ(blockOn(drive.isDomainEnabled()), (State{false, false}));
    // Before registration nothing is read, and nothing fails.
    blockOn(drive.materialize(report));
    EXPECT_EQ(downloadsOf(report), 0);

    blockOn(drive.addDomain());
    EXPECT_EQ(blockOn(drive.isDomainEnabled()), (State{true, true}));
    const std::optional<QString> root = mirror->meta(QStringLiteral("root"));
    ASSERT_TRUE(root);
    const DriveItem file = *mirror->item(report);
    EXPECT_EQ(blockOn(drive.userVisibleURL(*mirror->item(*root), root)), QUrl::fromLocalFile(mountPoint()));
    const std::optional<QUrl> url = blockOn(drive.userVisibleURL(file, root));
    EXPECT_EQ(url, QUrl::fromLocalFile(mountPoint() + QStringLiteral("/Docs/report.txt")));

    // Materialising fetches once; the verified copy reads what was fetched.
    blockOn(drive.materialize(report));
    EXPECT_EQ(downloadsOf(report), 1);
    const QString copy = dir.file(QStringLiteral("copies/report.txt"));
    blockOn(drive.copyVerified(*url, QUrl::fromLocalFile(copy), file.sha256));
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), routes->content(report));
    EXPECT_EQ(downloadsOf(report), 1);

    // A file added on the server shows once the working set is signalled.
    serverFile(QStringLiteral("later.txt"), QByteArray("later"), docs);
    drive.signal(fp::containers::workingSet);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(mountPoint() + QStringLiteral("/Docs/later.txt")); }));
    drive.signalResolved(fp::errorCode::notAuthenticated);

    EXPECT_EQ(blockOn(drive.removeDomain()), std::nullopt);
    EXPECT_FALSE(blockOn(drive.isDomainRegistered()));
    EXPECT_EQ(blockOn(drive.userVisibleURL(file, root)), std::nullopt);
}

} // namespace
} // namespace nubo::test
