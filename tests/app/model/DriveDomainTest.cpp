/*
 * Checks how DriveDomain speaks to the host that shows the drive in the file system: registering
 * and removing the domain, finding an item's place, reading and copying files through it, and
 * sending signals. Most tests use a host in memory that logs its calls and can be told to fail, so
 * they compare both the result and what the host was asked. Revealing and stopping need a real bus
 * and run on a private one, or are skipped where none can be had. The last test ties the domain to
 * the model, which must use the host given by the environment.
 */
#include "app/model/AppModel.h"
#include "app/model/DriveDomain.h"
#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "core/model/Hashing.h"
#include "platform/fileprovider/DBusProviderDomains.h"
#include "platform/fileprovider/DomainsBus.h"
#include "tests/app/support/AppTestSupport.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

using namespace nubo;
using namespace nubo::test;

namespace {

using Call = MemoryProviderDomains::Call;

// The identifier the domain is registered under. It has the same spelling as the namespace but is
// a string constant of this file.
const QString nubo = QStringLiteral("nubo");

// Name and parent are filled in for completeness; the addresses expected below follow from the id
// alone.
DriveItem itemWithID(const QString &id, std::optional<QString> parent = QStringLiteral("root")) {
    DriveItem item;
    item.id = id;
    item.name = id + QStringLiteral(".txt");
    item.parentID = std::move(parent);
    return item;
}

class DriveDomainTest : public ::testing::Test {
protected:
    // The members are initialised in the order of their declaration, so env must stay first: host
    // refers into it and domain takes its hosts and windows from it.
    DriveDomainTest()
        : host(*env.domains)
        , domain(env.domains, env.environment.windows) {}

    // The folder the host gives the domain. Expected paths and URLs below are built from it.
    QString location() const { return host.location; }

    TestEnvironment env;
    MemoryProviderDomains &host;
    DriveDomain domain;
};

TEST_F(DriveDomainTest, TheDomainIsRecognisedByItsIdentifierAlone) {
    struct Case {
        const char *name;
        // Each entry holds the identifier, a display name and whether the domain is switched on.
        std::vector<fp::RegisteredDomain> registry;
        bool listingFails;
        DriveDomain::State expected;
    };
    // "NUBO" does not match, so the comparison is exact. Registered and switched on are two
    // separate answers, and a host that cannot list its domains counts as having none, without an
    // error.
    const std::vector<Case> cases = {
        {"nothing registered", {}, false, {false, false}},
        {"other domains only", {{QStringLiteral("other"), QString(), true}, {QStringLiteral("NUBO"), QString(), true}},
         false, {false, false}},
        {"registered and switched on", {{QStringLiteral("other"), QString(), false}, {nubo, QString(), true}}, false,
         {true, true}},
        {"registered, switched off by the user", {{nubo, QString(), false}}, false, {true, false}},
        {"the host cannot list its domains", {{nubo, QString(), true}}, true, {false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.registry = c.registry;
        // The domain and its host are shared by all rows, so a failure set for one row has to be
        // taken back before the next.
        host.clearFailures();
        if (c.listingFails) host.fail(QStringLiteral("domains"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize));
        EXPECT_EQ(blockOn(domain.isDomainEnabled()), c.expected);
        EXPECT_EQ(blockOn(domain.isDomainRegistered()), c.expected.registered);
    }
}

TEST_F(DriveDomainTest, AddingRegistersOnceAndPassesTheHostsRefusalOn) {
    blockOn(domain.addDomain());
    blockOn(domain.addDomain());
    // The second call finds the domain registered and on, and asks nothing of the host. The
    // display name is passed empty.
    EXPECT_EQ(host.callsOf(QStringLiteral("add")), (std::vector<Call>{{QStringLiteral("add"), {nubo, QString()}}}));
    EXPECT_EQ(blockOn(domain.isDomainEnabled()), (DriveDomain::State{true, true}));

    // Registered and off (its folder unmounted): the host is asked again,
    // which switches it on.
    host.setEnabled(nubo, false);
    blockOn(domain.addDomain());
    EXPECT_EQ(host.callsOf(QStringLiteral("add")).size(), 2u);
    EXPECT_EQ(blockOn(domain.isDomainEnabled()), (DriveDomain::State{true, true}));

    // A host that cannot list its domains is asked to add all the same.
    host.registry.clear();
    // The log is emptied so that the count below starts at 0 and not at the 2 calls made so far.
    host.calls.clear();
    host.fail(QStringLiteral("domains"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize));
    blockOn(domain.addDomain());
    EXPECT_EQ(host.callsOf(QStringLiteral("add")).size(), 1u);

    // The listing has to work again here, so that the error can come from add alone.
    host.clearFailures();
    host.registry.clear();
    host.fail(QStringLiteral("add"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                                                 QStringLiteral("FUSE manque")));
    try {
        // Unlike a failed listing, a refused registration reaches the caller, and with the host's
        // own words.
        blockOn(domain.addDomain());
        FAIL() << "the refusal was not thrown";
    } catch (const fp::ProviderError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("FUSE manque"));
    }
}

TEST_F(DriveDomainTest, RemovingGivesTheFolderOfKeptChangesAndAsksNothingWhenUnregistered) {
    // Nothing is registered yet: no folder comes back, and the host is not even asked to remove.
    EXPECT_EQ(blockOn(domain.removeDomain()), std::nullopt);
    EXPECT_TRUE(host.callsOf(QStringLiteral("remove")).empty());

    host.registerDomain(nubo);
    // The space in the path checks that the folder is turned into a proper file URL.
    host.keptFolder = QStringLiteral("/tmp/kept changes");
    EXPECT_EQ(blockOn(domain.removeDomain()), QUrl::fromLocalFile(QStringLiteral("/tmp/kept changes")));
    EXPECT_FALSE(blockOn(domain.isDomainRegistered()));

    // Registered anew, since the removal above took the domain out. With no folder of kept changes
    // the answer is empty, which is a success and not a failure.
    host.registerDomain(nubo);
    host.keptFolder.reset();
    EXPECT_EQ(blockOn(domain.removeDomain()), std::nullopt);

    host.registerDomain(nubo);
    host.fail(QStringLiteral("remove"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize));
    EXPECT_THROW(blockOn(domain.removeDomain()), fp::ProviderError);
}

TEST_F(DriveDomainTest, AnItemIsAddressedAsTheRootContainerOnlyWhenItIsTheGivenRoot) {
    host.registerDomain(nubo);
    // A trap for the root: if it were looked up by its own id, this path would appear in the URL.
    host.paths[QStringLiteral("R")] = QStringLiteral("should not be used");
    host.paths[QStringLiteral("F")] = QStringLiteral("Docs/F.txt");
    const QUrl root = QUrl::fromLocalFile(location());
    struct Case {
        const char *name;
        QString id;
        std::optional<QString> rootID;
        std::optional<QUrl> expected;
        // What the host has to be asked for, beside the URL: the result alone would not tell which
        // identifier was used.
        QString askedFor;
    };
    // "R" becomes the root container when the given root id is also "R", and its URL is then the
    // location itself. Without a root id the domain cannot tell, and "R" is looked up like other
    // items. "G" has no path, so the host is asked and the answer is empty.
    const std::vector<Case> cases = {
        {"the root by the mirror's root id", QStringLiteral("R"), QStringLiteral("R"), root, fp::containers::root},
        {"the root without a root id", QStringLiteral("R"), std::nullopt,
         QUrl::fromLocalFile(location() + QStringLiteral("/should not be used")), QStringLiteral("R")},
        {"an item", QStringLiteral("F"), QStringLiteral("R"),
         QUrl::fromLocalFile(location() + QStringLiteral("/Docs/F.txt")), QStringLiteral("F")},
        {"an item the host cannot place", QStringLiteral("G"), QStringLiteral("R"), std::nullopt, QStringLiteral("G")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison below is with the complete log of path requests, so calls of the row
        // before must not remain.
        host.calls.clear();
        EXPECT_EQ(blockOn(domain.userVisibleURL(itemWithID(c.id), c.rootID)), c.expected);
        EXPECT_EQ(host.callsOf(QStringLiteral("userVisiblePath")),
                  (std::vector<Call>{{QStringLiteral("userVisiblePath"), {nubo, c.askedFor}}}));
    }

    // Not registered, or switched off: no URL, nothing thrown.
    host.setEnabled(nubo, false);
    EXPECT_EQ(blockOn(domain.userVisibleURL(itemWithID(QStringLiteral("F")), std::nullopt)), std::nullopt);
    host.registry.clear();
    EXPECT_EQ(blockOn(domain.userVisibleURL(itemWithID(QStringLiteral("F")), std::nullopt)), std::nullopt);
}

TEST_F(DriveDomainTest, SignalsGoToTheHostAndTheirFailuresStayQuiet) {
    // There is no wait between the signals and the checks, so the memory host has to log each call
    // before signal returns.
    domain.signal(fp::containers::workingSet); // not registered: nothing but the attempt
    host.registerDomain(nubo);
    domain.signal(fp::containers::workingSet);
    domain.signalResolved(fp::errorCode::notAuthenticated);
    // The failure is set for the second code only; its call is still logged, and nothing is thrown
    // here.
    host.fail(QStringLiteral("signalErrorResolved"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize));
    domain.signalResolved(fp::errorCode::serverUnreachable);
    // Two attempts, one before the registration and one after: the domain does not check for
    // itself first.
    EXPECT_EQ(host.callsOf(QStringLiteral("signalEnumerator")),
              (std::vector<Call>(2, {QStringLiteral("signalEnumerator"), {nubo, fp::containers::workingSet}})));
    EXPECT_EQ(host.callsOf(QStringLiteral("signalErrorResolved")),
              (std::vector<Call>{{QStringLiteral("signalErrorResolved"), {nubo, QStringLiteral("-1000")}},
                                 {QStringLiteral("signalErrorResolved"), {nubo, QStringLiteral("-1004")}}}));
}

TEST_F(DriveDomainTest, MaterialisingReadsThroughTheHostOnlyWhenTheDomainIsRegistered) {
    host.paths[QStringLiteral("F")] = QStringLiteral("F.txt");
    writeFile(location() + QStringLiteral("/F.txt"), "contents");
    // Without a registration this ends quietly and no read is asked for, although the file exists
    // on disk.
    blockOn(domain.materialize(QStringLiteral("F")));
    EXPECT_TRUE(host.callsOf(QStringLiteral("coordinatedRead")).empty());

    host.registerDomain(nubo);
    blockOn(domain.materialize(QStringLiteral("F")));
    EXPECT_EQ(host.callsOf(QStringLiteral("coordinatedRead")),
              (std::vector<Call>{{QStringLiteral("coordinatedRead"), {location() + QStringLiteral("/F.txt")}}}));

    // An item without a path, a location switched off, a read that fails: thrown.
    EXPECT_THROW(blockOn(domain.materialize(QStringLiteral("G"))), fp::ProviderError);
    // The host now gives a path where no file stands. The host has done its part, so the error is
    // the drive's own and not a provider error.
    host.readable[location() + QStringLiteral("/F.txt")] = location() + QStringLiteral("/gone");
    EXPECT_THROW(blockOn(domain.materialize(QStringLiteral("F"))), DriveError);
    // Registered but off is an error here, unlike not registered, which was passed over above.
    host.setEnabled(nubo, false);
    EXPECT_THROW(blockOn(domain.materialize(QStringLiteral("F"))), fp::ProviderError);
}

TEST_F(DriveDomainTest, VerifiedCopiesKeepOnlyMatchingContents) {
    host.registerDomain(nubo);
    const QString source = location() + QStringLiteral("/Docs/rapport.pdf");
    writeFile(source, "contenu du rapport");
    // The source may be executed by owner and group. The copies must not inherit that, as the
    // check of their permissions shows.
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup);
    const QString digest = Hashing::sha256Hex("contenu du rapport");
    struct Case {
        const char *name;
        QString expected;
        bool accepted;
    };
    // An empty digest means there is nothing to compare with. Any other text has to match in full,
    // upper or lower case: 63 of the 64 digits, or text that is no digest at all, counts as a
    // mismatch and not as a missing digest.
    const std::vector<Case> cases = {
        {"no expected digest", QString(), true},
        {"the digest", digest, true},
        {"the digest in upper case", digest.toUpper(), true},
        {"another digest", Hashing::sha256Hex("autre chose"), false},
        {"a digest one digit short", digest.left(63), false},
        {"a text that is no digest", QStringLiteral("pas un condensat"), false},
        {"64 characters that are not hex", QString(64, u'z'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that no copy of an earlier row is taken for a result of
        // this one.
        const TempDir cache;
        // Missing folders are made; an earlier file in the way is replaced.
        const QString destination = cache.path() + QStringLiteral("/cache/F-v1/rapport.pdf");
        writeFile(destination, "an older copy");
        QFile::setPermissions(cache.path() + QStringLiteral("/cache/F-v1"), QFile::ReadOwner | QFile::WriteOwner |
                                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                                QFile::ExeOther);
        const QString fresh = cache.path() + QStringLiteral("/made/by/the/copy/rapport.pdf");
        // Both situations are run for each digest: a target that already holds a file, and one
        // whose folders do not exist yet.
        for (const QString &target : {destination, fresh}) {
            const auto copy = [&] {
                blockOn(domain.copyVerified(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target), c.expected));
            };
            if (c.accepted) {
                copy();
                EXPECT_EQ(readFile(target), QByteArray("contenu du rapport"));
                // The mask keeps the bits for user, group and others and leaves out the owner
                // bits, which Qt reports separately. What remains must be read and write for the
                // user alone.
                EXPECT_EQ(QFileInfo(target).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
            } else {
                try {
                    copy();
                    ADD_FAILURE() << "a mismatch was accepted";
                } catch (const DriveError &error) {
                    EXPECT_EQ(error.kind(), DriveError::Kind::integrity);
                    EXPECT_EQ(error.detail(), QStringLiteral("la copie locale ne correspond pas à la version du serveur"));
                }
                // After a mismatch nothing is left at the target, not even the older copy that
                // stood there before.
                EXPECT_FALSE(QFileInfo::exists(target));
            }
        }
        // Holds for refused copies too, since the folders are made in either case. The outermost
        // and the innermost new folder are checked, so the ones on the way must not be left out of
        // mind when this changes.
        for (const QString &made : {QStringLiteral("/made"), QStringLiteral("/made/by/the/copy")})
            EXPECT_EQ(QFileInfo(cache.path() + made).permissions() & 0x0777,
                      QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }
    // Seven digests with two targets each give 14 reads: a copy goes through the host whether or
    // not it is accepted afterwards.
    EXPECT_EQ(host.callsOf(QStringLiteral("coordinatedRead")).size(), 2 * cases.size());

    // The host refusing the read, and a destination folder that cannot be made.
    const TempDir cache;
    // This path lies outside the domain's folder. The refusal comes from the host, hence the other
    // type of error than below.
    EXPECT_THROW(blockOn(domain.copyVerified(QUrl::fromLocalFile(QStringLiteral("/elsewhere/x")),
                                             QUrl::fromLocalFile(cache.file(QStringLiteral("x"))), QString())),
                 fp::ProviderError);
    // A plain file stands where the folder would have to be, so it cannot be created.
    writeFile(cache.file(QStringLiteral("file")), "a file, not a folder");
    EXPECT_THROW(blockOn(domain.copyVerified(QUrl::fromLocalFile(source),
                                             QUrl::fromLocalFile(cache.file(QStringLiteral("file/x"))), QString())),
                 DriveError);
}

// A file manager on its own connection to the session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each call received, with the URIs of that call.
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

TEST_F(DriveDomainTest, RevealingSelectsTheItemInTheFileManagerOrOpensItsFolder) {
    host.registerDomain(nubo);
    // An accent and a space in the name, so that the encoding of the URI is put to the test.
    host.paths[QStringLiteral("F")] = QStringLiteral("Docs/été 2024.txt");
    const QUrl item = QUrl::fromLocalFile(location() + QStringLiteral("/Docs/été 2024.txt"));
    OpenedURLs opened;

    // The file manager on a bus of the test's own.
    FakeFileManager manager;
    PrivateBus bus;
    BusService served(bus, QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"), &manager);
    // A machine without a usable bus skips the test instead of failing it.
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    // A second domain over the same host, but with the private bus, so the file manager of the
    // desktop running the tests is not called.
    DriveDomain revealing(env.domains, env.environment.windows, bus.connection());
    EXPECT_TRUE(blockOn(revealing.reveal(itemWithID(QStringLiteral("F")), QStringLiteral("R"))));
    // Taking the service down also prepares the next step, where the call finds nobody to answer.
    served.stop();
    ASSERT_EQ(manager.shown.size(), 1);
    // The URI is sent fully encoded, with the space as %20. Since the file manager took the call,
    // no folder is opened in addition.
    EXPECT_EQ(manager.shown[0], QStringList{item.toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened.urls.isEmpty());

    // No file manager on the bus: the item's folder opens instead.
    EXPECT_TRUE(blockOn(revealing.reveal(itemWithID(QStringLiteral("F")), QStringLiteral("R"))));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(location() + QStringLiteral("/Docs"))});

    // Without a path there is nothing to reveal.
    opened.urls.clear();
    // The host has no path for "G", so the answer is false, and the fallback to a folder is not
    // tried either.
    EXPECT_FALSE(blockOn(revealing.reveal(itemWithID(QStringLiteral("G")), QStringLiteral("R"))));
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(DriveDomainTest, TheRootOpensInTheFileManager) {
    OpenedURLs opened;
    // One URL is expected after two calls, which shows that this first one opened nothing.
    blockOn(domain.openRootInFinder()); // not registered: nothing
    host.registerDomain(nubo);
    blockOn(domain.openRootInFinder());
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(location())});
}

// A domains host on the bus that takes every call and never answers, as a
// host that hangs would (the caller would wait for its time-out, a minute).
class SilentHost : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Returning true tells the bus library that the message is dealt with, so it sends no error
    // reply of its own, and the caller goes on waiting.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override {
        ++calls;
        return true;
    }
    // Atomic, so the test can read it whichever thread the messages are handled on.
    std::atomic<int> calls = 0;
};

// Sets the flag when the task has ended, so the test can wait with a limit of its own instead of
// blocking on stop. The task is taken by value and lives in this coroutine's frame; the flag has
// to outlive the wait.
QCoro::Task<void> flagDomainStopped(QCoro::Task<void> stopping, bool *stopped) {
    co_await std::move(stopping);
    *stopped = true;
}

TEST_F(DriveDomainTest, StoppingEndsTheSignalsStillWaitingForTheHostsAnswer) {
    SilentHost silent;
    const QString service = QStringLiteral("org.nubo.Tests.SilentHost");
    PrivateBus bus;
    BusService served(bus, service, fp::domainsBus::objectPath(), &silent);
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    const DriveDomain overBus(std::make_shared<fp::DBusProviderDomains>(bus.connection(), service),
                              env.environment.windows);
    overBus.signal(fp::containers::workingSet);
    overBus.signalResolved(fp::errorCode::notAuthenticated);
    // Both calls must have reached the host before stop is called. Otherwise there would be no
    // open answer for it to end, and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return silent.calls == 2; }));

    bool stopped = false;
    flagDomainStopped(overBus.stop(), &stopped);
    // Five seconds is far below the minute a call would wait for its own time-out, so passing
    // means that stop ended the waits.
    EXPECT_TRUE(waitUntil([&] { return stopped; }, 5000));
    // Once stopped, nothing more is sent.
    overBus.signal(fp::containers::workingSet);
    // Lets the event loop run, so that a message sent after all would have time to arrive and be
    // counted.
    settle();
    EXPECT_EQ(silent.calls, 2);
}

TEST_F(DriveDomainTest, TheModelHasOneDomainOverTheEnvironmentsHost) {
    AppModel model(env.environment);
    // Registered after the model was built, directly on the host: the model sees it because both
    // share one host.
    host.registerDomain(nubo);
    EXPECT_TRUE(blockOn(model.driveDomain().isDomainRegistered()));
    // The very same object is expected, not one that behaves alike.
    EXPECT_EQ(model.driveDomain().provider(), env.environment.providerDomains);
}

} // namespace

#include "DriveDomainTest.moc"
