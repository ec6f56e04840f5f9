// The ProviderDomains calls of the daemon over the session bus, through the
// application's D-Bus client: registry, locations, paths, reads, eviction,
// and what happens to written contents when a domain goes away.
#include "tests/fileprovider/daemon/DaemonFixture.h"

#include "platform/SignalWait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>

#include <cerrno>
#include <sys/mount.h>

namespace nubo::test {
namespace {

using Fault = testserver::DriveServer::Fault;

// The whole registry as a test expects it: exactly one entry. Vectors compare by length as well as
// by element, so a leftover or doubled registration fails the check too.
std::vector<fp::RegisteredDomain> only(const QString &identifier, bool enabled) {
    return {{identifier, QString(), enabled}};
}

// Uploads are refused as by a server that is down.
Fault refuseUploads(const httplib::Request &request) {
    // A default Fault lets the request through, so listings and downloads go on working while
    // uploads fail.
    if (request.path.find("/uploads") == std::string::npos) return {};
    Fault fault;
    fault.kind = Fault::Kind::status;
    fault.status = 503;
    fault.body = QJsonObject{{"error", "unavailable"}, {"message", "down"}};
    return fault;
}

// The daemon runs when a test body starts, but no domain is added yet: each test decides when
// registration and mounting happen, and what lies in the folder before.
class DomainsTest : public DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        // A skip in the base SetUp() only returns from that function. Without this check the
        // daemon would be started even where FUSE cannot mount.
        if (!IsSkipped()) seedAndStart();
    }

    std::vector<fp::RegisteredDomain> domains() { return blockOn(client->domains(CancellationToken())); }

    // Runs the call and hands back the ProviderError it throws, so that a test can look at domain,
    // code and description, which EXPECT_THROW would not allow. An exception of another type is
    // not caught here and fails the test.
    template <class Call> fp::ProviderError failure(Call call) {
        try {
            call();
        } catch (const fp::ProviderError &error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        // The test has already failed by now; this value only lets it run on to its other checks.
        return fp::ProviderError::general(0);
    }

    QString registryPath() const { return containerPath() + QStringLiteral("/fileprovider/domains.json"); }
};

TEST_F(DomainsTest, DomainsAreAddedShownAndRemoved) {
    // Made before the first addDomain(), since a spy records only what is emitted after its
    // creation.
    QSignalSpy changes(client.get(), &fp::ProviderDomains::domainChanged);
    EXPECT_TRUE(domains().empty());
    addDomain();
    EXPECT_EQ(domains(), only(domain, true));
    // The signal comes over the bus apart from the call's answer, so its arrival is waited for.
    EXPECT_TRUE(waitUntil([&] { return changes.size() == 1; }));
    EXPECT_EQ(changes.first().first().toString(), domain);
    EXPECT_EQ(namesIn(mountPoint()), QStringList{QStringLiteral("Docs")});
    // Adding it again changes nothing.
    addDomain();
    EXPECT_EQ(domains(), only(domain, true));

    // An absent result means that no unsent contents had to be kept; otherwise the result is the
    // folder holding them.
    EXPECT_EQ(blockOn(client->remove(domain, CancellationToken())), std::nullopt);
    EXPECT_TRUE(domains().empty());
    EXPECT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_FALSE(QFileInfo::exists(mountPoint())) << "the location's folder stays behind";
    // Removing what is not there is no error.
    EXPECT_EQ(blockOn(client->remove(domain, CancellationToken())), std::nullopt);
}

TEST_F(DomainsTest, PathsAndReadsGoThroughTheLocationAndUnknownsFail) {
    addDomain();
    const auto path = [&](const QString &item) { return blockOn(client->userVisiblePath(domain, item, CancellationToken())); };
    EXPECT_EQ(path(fp::containers::root), mountPoint());
    EXPECT_EQ(path(docs), mountPoint() + QStringLiteral("/Docs"));
    // An item below a folder nobody looked at yet.
    EXPECT_EQ(path(report), mountPoint() + QStringLiteral("/Docs/report.txt"));

    // The coordinated read fetches; reading the path afterwards does not.
    const QString readable = blockOn(client->coordinatedRead(mountPoint() + QStringLiteral("/Docs/report.txt"),
                                                             CancellationToken()));
    EXPECT_EQ(readable, mountPoint() + QStringLiteral("/Docs/report.txt"));
    // Counted before and after readFile(): 1 here shows that the coordinated read fetched, and
    // still 1 below shows that the plain read used that copy.
    EXPECT_EQ(downloadsOf(report), 1);
    EXPECT_EQ(readFile(readable), routes->content(report));
    EXPECT_EQ(downloadsOf(report), 1);

    // An error code has its meaning only within its error domain, so each case carries both. This
    // member is the error domain; the calls below use the fixture's field of the same name, the
    // provider domain.
    struct Case {
        const char *what;
        std::function<void()> call;
        QString domain;
        int code;
    };
    const QString elsewhere = dir.file(QStringLiteral("elsewhere.txt"));
    const std::vector<Case> cases = {
        {"path in an unknown domain", [&] { blockOn(client->userVisiblePath(QStringLiteral("other"), report, CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::providerNotFound},
        {"path of an unknown item", [&] { blockOn(client->userVisiblePath(domain, QStringLiteral("no-such-id"), CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::noSuchItem},
        {"eviction in an unknown domain", [&] { blockOn(client->evict(QStringLiteral("other"), report, CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::providerNotFound},
        {"signal to an unknown domain", [&] { blockOn(client->signalEnumerator(QStringLiteral("other"), fp::containers::workingSet, CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::providerNotFound},
        {"read outside every location", [&] { blockOn(client->coordinatedRead(elsewhere, CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::noSuchItem},
        {"read of a missing name", [&] { blockOn(client->coordinatedRead(mountPoint() + QStringLiteral("/Docs/none"), CancellationToken())); },
         fp::errorDomain::provider, fp::errorCode::noSuchItem},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and `what` tells
    // which one failed.
    for (const Case &c : cases) {
        const fp::ProviderError error = failure(c.call);
        EXPECT_TRUE(error.is(c.domain, c.code)) << c.what << ": " << error.what();
    }
}

TEST_F(DomainsTest, AFolderUnmountedOutsideLeavesTheDomainRegisteredAndDisabled) {
    addDomain();
    QSignalSpy changes(client.get(), &fp::ProviderDomains::domainChanged);
    // Detaches the mount without any call to the daemon, which has to notice the loss by itself.
    // MNT_DETACH works even while something still uses the folder.
    ASSERT_EQ(::umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH), 0);
    EXPECT_TRUE(waitUntil([&] { return changes.size() == 1; }));
    EXPECT_EQ(domains(), only(domain, false));
    const fp::ProviderError error = failure([&] { blockOn(client->userVisiblePath(domain, report, CancellationToken())); });
    // A disabled domain answers differently from an unknown one, which gives providerNotFound.
    EXPECT_TRUE(error.is(fp::errorDomain::provider, fp::errorCode::domainDisabled)) << error.what();
    // Adding it again mounts it again.
    addDomain();
    EXPECT_EQ(domains(), only(domain, true));
    EXPECT_EQ(namesIn(mountPoint()), QStringList{QStringLiteral("Docs")});
}

TEST_F(DomainsTest, AFolderInTheWayIsRefusedAndNothingIsRegistered) {
    QDir().mkpath(mountPoint());
    // An empty file is enough: its name alone makes the folder non-empty.
    QFile inTheWay(mountPoint() + QStringLiteral("/mine.txt"));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    const fp::ProviderError error = failure([&] { addDomain(); });
    // The description is optional, so its presence is tested before it is read. The fragment holds
    // a typographic apostrophe and has to match the daemon's message exactly.
    EXPECT_TRUE(error.description() && error.description()->contains(QStringLiteral("n’est pas vide"))) << error.what();
    EXPECT_TRUE(domains().empty());
    EXPECT_TRUE(QFileInfo::exists(mountPoint() + QStringLiteral("/mine.txt")));
}

TEST_F(DomainsTest, RemovingKeepsWhatWasNotHandedOverAndReturnsItsFolder) {
    addDomain();
    // Set before the write, because the upload is tried while the file is being closed. The 503
    // then comes back to the writer as EHOSTUNREACH.
    setFault(refuseUploads);
    const QByteArray draft = "a draft the server never got";
    EXPECT_EQ(writeFile(mountPoint() + QStringLiteral("/Docs/draft.txt"), draft), EHOSTUNREACH);
    // The failed hand-over does not drop the contents: the folder still serves them.
    EXPECT_EQ(readFile(mountPoint() + QStringLiteral("/Docs/draft.txt")), draft);
    // Never handed over at removal, even with the server back.
    setFault(nullptr);
    const std::optional<QString> kept = blockOn(client->remove(domain, CancellationToken()));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->startsWith(containerPath())) << kept->toStdString();
    // The kept folder repeats the paths of the location, so Docs/draft.txt is found under the same
    // relative name.
    QFile copy(*kept + QStringLiteral("/Docs/draft.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << kept->toStdString();
    EXPECT_EQ(copy.readAll(), draft);
    EXPECT_TRUE(routes->filesNamed(QStringLiteral("draft.txt")).isEmpty());
}

TEST_F(DomainsTest, StoppingHandsOverWhatWasWrittenOrKeepsItForRemoval) {
    addDomain();
    setFault(refuseUploads);
    EXPECT_EQ(writeFile(mountPoint() + QStringLiteral("/late.txt"), QByteArray("late")), EHOSTUNREACH);
    setFault(nullptr);
    // The server accepts uploads again, so the stop sends the file. stopDaemon() returns once the
    // process has ended, which is why the server can be checked without waiting.
    EXPECT_EQ(stopDaemon(), 0);
    const QStringList named = routes->filesNamed(QStringLiteral("late.txt"));
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(routes->content(named.first()), QByteArray("late"));
    // Nothing unsent remains, so not even the parent folder for kept files is there.
    EXPECT_FALSE(QDir(containerPath() + QStringLiteral("/fileprovider/dirty")).exists());

    // The server still refuses when the daemon stops: the file is kept, and
    // the removal that comes after a restart reports it.
    startDaemon();
    setFault(refuseUploads);
    EXPECT_EQ(writeFile(mountPoint() + QStringLiteral("/Docs/unsent.txt"), QByteArray("unsent")), EHOSTUNREACH);
    // The fault has to last until the daemon has ended; lifted earlier, the stop would upload the
    // file as it did above.
    EXPECT_EQ(stopDaemon(), 0);
    // Lifted before the restart, so the empty result at the end shows that the new run does not
    // upload the kept file by itself, even with the server reachable.
    setFault(nullptr);
    startDaemon();
    EXPECT_EQ(domains(), only(domain, true));
    // The kept file is not shown in the folder again; only the server's items are.
    EXPECT_EQ(namesIn(mountPoint() + QStringLiteral("/Docs")), QStringList{QStringLiteral("report.txt")});
    const std::optional<QString> kept = blockOn(client->remove(domain, CancellationToken()));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->startsWith(containerPath() + QStringLiteral("/fileprovider/dirty/"))) << kept->toStdString();
    QFile copy(*kept + QStringLiteral("/Docs/unsent.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << kept->toStdString();
    EXPECT_EQ(copy.readAll(), QByteArray("unsent"));
    EXPECT_TRUE(routes->filesNamed(QStringLiteral("unsent.txt")).isEmpty());
}

TEST_F(DomainsTest, TheRegistrySurvivesARestartAndADamagedFile) {
    addDomain();
    EXPECT_EQ(stopDaemon(), 0);
    startDaemon();
    EXPECT_EQ(domains(), only(domain, true));
    EXPECT_EQ(namesIn(mountPoint()), QStringList{QStringLiteral("Docs")});
    EXPECT_EQ(stopDaemon(), 0);

    // Damaged while no daemon runs, so that the next start has to read these bytes.
    QFile registry(registryPath());
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The JSON breaks off inside the first entry, so it cannot be parsed.
    registry.write("{\"version\":1,\"domains\":[{\"identifier\":");
    registry.close();
    startDaemon();
    EXPECT_TRUE(domains().empty());
    EXPECT_FALSE(QFileInfo::exists(registryPath()));
    // The unreadable registry is moved aside under a new name, not deleted, and a single start
    // makes a single such file.
    EXPECT_EQ(QDir(QFileInfo(registryPath()).absolutePath()).entryList({QStringLiteral("domains.json.damaged-*")}).size(), 1);
    addDomain();
    EXPECT_EQ(domains(), only(domain, true));
}

TEST_F(DomainsTest, AResolvedErrorRetriesTheHandOver) {
    addDomain();
    setFault(refuseUploads);
    EXPECT_EQ(writeFile(mountPoint() + QStringLiteral("/Docs/retry.txt"), QByteArray("again")), EHOSTUNREACH);
    // Lifted before the signal, or the retry would be refused again.
    setFault(nullptr);
    blockOn(client->signalErrorResolved(domain, fp::errorCode::serverUnreachable, CancellationToken()));
    // The upload may end after the signal's call has returned, so the server is polled.
    EXPECT_TRUE(waitUntil([&] { return routes->filesNamed(QStringLiteral("retry.txt")).size() == 1; }));
    // value(0) gives an empty id when the list is empty, where first() would assert, so a failed
    // wait above is reported without ending the run.
    EXPECT_EQ(routes->content(routes->filesNamed(QStringLiteral("retry.txt")).value(0)), QByteArray("again"));
    // Its log names the error in words and the domain it was resolved for.
    EXPECT_TRUE(
        daemonLog().contains(QStringLiteral("domain nubo: the error serverUnreachable (-1004) is resolved")))
        << qPrintable(daemonLog());
    // Nothing is left to keep.
    EXPECT_EQ(blockOn(client->remove(domain, CancellationToken())), std::nullopt);
}

} // namespace
} // namespace nubo::test
