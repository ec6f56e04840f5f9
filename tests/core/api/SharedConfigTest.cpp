/*
 * Checks how build constants, environment and account id become paths, addresses, header values
 * and an opened store. Most tests feed plain values to functions and compare the result. The last
 * one walks through real files: no account and no store at first, then an account written to the
 * shared settings and a store opened for it. Application version and XDG_DATA_HOME belong to the
 * whole process, so the tests that change them put them back.
 */
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "platform/BuildConfig.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace nubo;
namespace Config = nubo::SharedConfig;

// Each character that is not a letter, mark or number is replaced by one "_", never dropped or
// merged with its neighbours.
TEST(SharedConfig, FolderSafeIdKeepsLettersMarksAndNumbersOnly) {
    struct Case {
        QString id;
        QString safe;
    } cases[] = {
        {"u-42.x/y", "u_42_x_y"},
        {u"Élodie٣"_qs, u"Élodie٣"_qs},
        {u"e\u0301 a"_qs, u"e\u0301_a"_qs}, // a combining accent stays, a space does not
        {"../../etc", "______etc"},         // can never leave "accounts"
        {u"x😀y"_qs, "x_y"},                 // one scalar, one "_"
        {"", ""},
        {u"Ⅻ²"_qs, u"Ⅻ²"_qs}, // number letters and other numbers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(Config::folderSafeID(c.id), c.safe);
        // Lengths are compared in code points, because QString::size() counts UTF-16 units: the
        // emoji is two units but one code point, and becomes one "_".
        EXPECT_EQ(Config::folderSafeID(c.id).toUcs4().size(), c.id.toUcs4().size());
    }
}

// Port and path of the server address play no part, so the first two rows give the same file. An
// address without a host uses "server", and an empty account still leaves the dash. In "a/../b"
// the four characters between the letters give four underscores.
TEST(SharedConfig, MirrorPathDependsOnHostAndSafeIdOnly) {
    const QString container = "/data/org.nubo.Nubo";
    struct Case {
        QUrl server;
        QString account;
        QString path;
    } cases[] = {
        {QUrl("https://drive.example.org/"), "u-42",
         "/data/org.nubo.Nubo/accounts/drive.example.org-u_42/metadata.sqlite"},
        {QUrl("https://drive.example.org:8443/nubo/"), "u-42",
         "/data/org.nubo.Nubo/accounts/drive.example.org-u_42/metadata.sqlite"},
        {QUrl("file:///srv/drive"), "a/../b", "/data/org.nubo.Nubo/accounts/server-a____b/metadata.sqlite"},
        {QUrl("https://drive.example.org/"), "",
         "/data/org.nubo.Nubo/accounts/drive.example.org-/metadata.sqlite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(Config::databasePath(container, c.server, c.account), c.path);
    }
}

// The port is replaced only for plain http on a loopback host, and only by a whole number from 1
// to 65535. Path and IPv6 brackets are kept. "80@evil" shows why the value must be parsed as a
// number: pasted in as text, it would make "evil" the host.
TEST(SharedConfig, OnlyALoopbackBuildTakesTheDemoPort) {
    struct Case {
        QString built;
        QByteArray demoPort;
        QString address;
    } cases[] = {
        {"http://127.0.0.1:8787/", "", "http://127.0.0.1:8787/"},
        {"http://127.0.0.1:8787/", "21034", "http://127.0.0.1:21034/"},
        {"http://localhost:8787/api/", "9000", "http://localhost:9000/api/"},
        {"http://[::1]:8787/", "9000", "http://[::1]:9000/"},
        // A real server's address never moves, nor does a plain address elsewhere.
        {"https://drive.example.org/", "9000", "https://drive.example.org/"},
        {"https://127.0.0.1:8787/", "9000", "https://127.0.0.1:8787/"},
        {"http://drive.example.org:8787/", "9000", "http://drive.example.org:8787/"},
        // Not a port: the built-in address stays.
        {"http://127.0.0.1:8787/", "0", "http://127.0.0.1:8787/"},
        {"http://127.0.0.1:8787/", "65536", "http://127.0.0.1:8787/"},
        {"http://127.0.0.1:8787/", "80@evil", "http://127.0.0.1:8787/"},
        {"http://127.0.0.1:8787/", "-1", "http://127.0.0.1:8787/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.built + " " + QString::fromLatin1(c.demoPort)).toStdString());
        const ServerAddress address = Config::serverAddressFor(c.built, c.demoPort);
        EXPECT_EQ(address.url, QUrl(c.address));
        // The text is compared as well as the URL, so the two cannot drift apart.
        EXPECT_EQ(address.text, c.address);
    }
}

TEST(SharedConfig, UserAgentAndClientHeaderKeepTheirExactForms) {
    EXPECT_EQ(Config::userAgentFor("0", "14.5"), "Nubo-macOS/0 (macOS 14.5)");
    EXPECT_EQ(Config::clientHeaderFor("0", "14.5"), "macos/0 (14.5)");
    EXPECT_EQ(Config::userAgentFor("1.2.3", "12.0"), "Nubo-macOS/1.2.3 (macOS 12.0)");

    // The version is reduced to major and minor numbers, whatever the quoting. "12" gains a zero
    // minor, "22.04" becomes 22.4 because the minor part is read as a number, and the third part
    // of 14.5.1 is dropped. A missing or non-numeric value gives 0.0.
    struct Case {
        QByteArray osRelease;
        QString version;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0"},
        {"VERSION_ID=22.04\n", "22.4"},
        {"VERSION_ID='14.5.1'\n", "14.5"},
        {"NAME=Debian\n", "0.0"},
        {"VERSION_ID=rolling\n", "0.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Config::systemVersionFrom(c.osRelease), c.version) << c.osRelease.constData();

    // This process declares no version of its own: the built one is sent.
    EXPECT_EQ(Config::applicationVersion(), NUBO_VERSION);
    // Only the start is compared, since the rest depends on the machine running the test.
    EXPECT_TRUE(Config::userAgent().startsWith("Nubo-macOS/" NUBO_VERSION " (macOS "));
    EXPECT_TRUE(Config::clientHeader().startsWith("macos/" NUBO_VERSION " ("));
    // A version declared by the application wins over the built one, and it is read on each call,
    // not remembered from the calls above.
    QCoreApplication::setApplicationVersion("2.5");
    EXPECT_EQ(Config::applicationVersion(), "2.5");
    // Process-wide, so later tests would otherwise see 2.5.
    QCoreApplication::setApplicationVersion(QString());
}

TEST(SharedConfig, DeviceNamePrefersThePrettyName) {
    EXPECT_EQ(Config::deviceNameFrom("Salon de Léa", "lea-pc"), "Salon de Léa");
    EXPECT_EQ(Config::deviceNameFrom("", "lea-pc"), "lea-pc");
    EXPECT_EQ(Config::deviceNameFrom("", ""), "Ordinateur");
    // The real name differs between machines, so only its presence can be checked.
    EXPECT_FALSE(Config::deviceName().isEmpty());
}

TEST(SharedConfig, TheTokenStoreIsTheSharedSessionItem) {
    // The cast reaches the keychain accessors and fails if another kind of store is returned.
    auto store = std::dynamic_pointer_cast<KeychainTokenStore>(Config::tokenStore());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->service(), NUBO_APP_ID);
    EXPECT_EQ(store->account(), "device-session");
    EXPECT_EQ(store->accessGroup(), QString(NUBO_APP_GROUP) + ".shared");
    // Compares pointers: repeated calls must hand out the same store object.
    EXPECT_EQ(Config::tokenStore(), Config::tokenStore());
}

TEST(SharedConfig, OpensTheStoreOfTheAccountNamedInTheSharedDefaults) {
    test::TempDir home;
    // Saved before the change so that it can be put back at the end.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());

    EXPECT_EQ(Config::containerURL(), home.path() + "/" NUBO_APP_ID);
    EXPECT_EQ(Config::accountID(), std::nullopt);
    // Without an account there is no store to name, and asking for one must not create folders as
    // a side effect.
    EXPECT_EQ(Config::openStore(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(Config::containerURL())); // nothing touched

    // The other process writes the account; a fresh view sees it.
    {
        // The inner scope matters: QSettings writes pending changes to disk at the latest when it
        // is destroyed, so the file is complete before it is read below.
        QSettings writer(Config::defaultsPath(), QSettings::IniFormat);
        writer.setValue("accountID", "u/1");
    }
    // The earlier nullopt must not have been cached.
    EXPECT_EQ(Config::accountID(), "u/1");
    std::unique_ptr<MetadataStore> store = Config::openStore();
    ASSERT_TRUE(store);
    // The account "u/1" appears as u_1 in the folder name, so its slash adds no directory level.
    EXPECT_EQ(Config::databaseURL("u/1"), home.path() + "/" NUBO_APP_ID "/accounts/" +
                                              Config::defaultServerURL().host() + "-u_1/metadata.sqlite");
    EXPECT_TRUE(QFileInfo::exists(Config::databaseURL("u/1")));
    // Closes the database before the environment changes back and the temporary folder goes away.
    store.reset();

    qputenv("XDG_DATA_HOME", previous);
}
