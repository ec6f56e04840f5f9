/*
 * Checks how power conditions are read and turned into limits on background work. The first tests
 * take plain state values through their derived answers. The next ones write small supply folders
 * to disk and have a source read them, with the power saver flag supplied by a callable. The last
 * one runs a fake profiles daemon on a private bus and watches a monitor follow it as it appears,
 * changes profile and leaves; those answers arrive asynchronously, so the test waits for them
 * rather than reading them at once.
 */
#include "sync/PowerState.h"
#include "sync/PowerSupplies.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <map>

using nubo::PowerState;

namespace {

// Compared for equality, so a state without a limit must report exactly this value.
constexpr int noCap = INT_MAX;

TEST(PowerState, DerivedValues) {
    struct Case {
        PowerState state;
        bool critical, low, defers;
        int cap;
    };
    // Each state gives battery use, low power mode and level. On battery both limits are
    // inclusive: 0.10 is still critical with a cap of 1, and 0.20 is still low with a cap of 2.
    // Low power mode defers work and caps it at 1 even on mains, without making the state low or
    // critical. A level of 0.05 restricts nothing off battery, and an unknown level counts as
    // neither low nor critical.
    const Case cases[] = {
        {{true, false, 0.10}, true, true, true, 1},
        {{true, false, 0.05}, true, true, true, 1},
        {{true, false, 0.15}, false, true, false, 2},
        {{true, false, 0.20}, false, true, false, 2},
        {{true, false, 0.5}, false, false, false, noCap},
        {{true, false, std::nullopt}, false, false, false, noCap},
        {{true, true, std::nullopt}, false, false, true, 1},
        {{false, true, std::nullopt}, false, false, true, 1},
        {{false, false, 0.05}, false, false, false, noCap},
        {PowerState::unconstrained(), false, false, false, noCap},
    };
    for (const auto &c : cases) {
        // An unknown level shows as -1, which no real level can be. The values are printed without
        // separators, as in truefalse0.5.
        SCOPED_TRACE(testing::Message()
                     << c.state.onBattery << c.state.lowPowerMode << c.state.level.value_or(-1));
        EXPECT_EQ(c.state.isCritical(), c.critical);
        EXPECT_EQ(c.state.isLow(), c.low);
        EXPECT_EQ(c.state.defersBackground(), c.defers);
        EXPECT_EQ(c.state.concurrencyCap(), c.cap);
    }
    // An unknown level equals another unknown one but differs from 0.0, an empty battery. The
    // extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ((PowerState{true, false, std::nullopt}), (PowerState{true, false, std::nullopt}));
    EXPECT_NE((PowerState{true, false, std::nullopt}), (PowerState{true, false, 0.0}));
}

TEST(PowerState, FixedSourceKeepsWhatItIsGiven) {
    nubo::FixedPowerSource source({true, false, 0.3});
    EXPECT_EQ(source.state(), (PowerState{true, false, 0.3}));
    // Replaces the whole state: the earlier level of 0.3 does not survive.
    source.setState({false, true, std::nullopt});
    EXPECT_EQ(source.state(), (PowerState{false, true, std::nullopt}));
}

// A power_supply folder: supply name → attribute files.
using Tree = std::map<QString, std::map<QString, QString>>;

// Writes one folder per supply and one file per attribute. An empty tree writes nothing. A failed
// ASSERT here leaves only this helper, not the calling test.
void writeTree(const QString &root, const Tree &tree) {
    for (const auto &[supply, files] : tree) {
        QDir().mkpath(root + u'/' + supply);
        for (const auto &[name, content] : files) {
            QFile file(root + u'/' + supply + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The newline imitates the kernel's attribute files, so the reader has to cope with it
            // when comparing words and parsing numbers.
            file.write(content.toUtf8() + '\n');
        }
    }
}

TEST(SystemPowerSource, ReadsFixtureTrees) {
    struct Case {
        const char *what;
        Tree tree;
        bool onBattery;
        std::optional<double> level;
    };
    // A status of Discharging means on battery; Charging and Full mean not. With an unknown or
    // missing status, an online mains or USB supply decides, and without one the machine counts as
    // on battery. The level is capacity over 100, or else the energy or charge ratio: 300 of 1000
    // gives 0.3. A full value of 0 gives no level instead of a division by zero, and 110 of 100 is
    // held to 1.0. Supplies with the scope Device are ignored.
    const Case cases[] = {
        {"no supplies", {}, false, std::nullopt},
        {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, false, std::nullopt},
        {"discharging",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "42"}}}},
         true,
         0.42},
        {"charging",
         {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "80"}}}},
         false,
         0.8},
        {"full", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}}, false, 1.0},
        {"unknown status, mains online",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}},
         false,
         std::nullopt},
        {"unknown status, mains offline",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}},
         true,
         std::nullopt},
        {"no status, usb online",
         {{"usb", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "7"}}}},
         false,
         0.07},
        {"no status, nothing online", {{"BAT0", {{"type", "Battery"}, {"capacity", "7"}}}}, true, 0.07},
        {"energy ratio",
         {{"BAT0",
           {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "25"}, {"energy_full", "100"}}}},
         true,
         0.25},
        {"charge ratio",
         {{"BAT0",
           {{"type", "Battery"}, {"status", "Discharging"}, {"charge_now", "300"}, {"charge_full", "1000"}}}},
         true,
         0.3},
        {"empty full charge",
         {{"BAT0",
           {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "5"}, {"energy_full", "0"}}}},
         true,
         std::nullopt},
        {"worn battery above full",
         {{"BAT0",
           {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "110"}, {"energy_full", "100"}}}},
         true,
         1.0},
        {"a mouse's battery is not the machine's",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"hid-mouse",
           {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "5"}}}},
         false,
         std::nullopt},
        {"the last battery decides, the level stays when it has none",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "50"}}},
          {"BAT1", {{"type", "Battery"}, {"status", "Charging"}}}},
         false,
         0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so that no supply from the one before remains.
        nubo::test::TempDir dir;
        writeTree(dir.path(), c.tree);
        bool saver = false;
        // The callable refers to saver, which is declared first and so outlives the source.
        nubo::SystemPowerSource source(dir.path(), [&saver] { return saver; });
        const PowerState state = source.state();
        EXPECT_EQ(state.onBattery, c.onBattery);
        // Stops before the dereference below if only one side has a level.
        ASSERT_EQ(state.level.has_value(), c.level.has_value());
        if (c.level) {
            EXPECT_DOUBLE_EQ(*state.level, *c.level);
        }
        EXPECT_FALSE(state.lowPowerMode);
        // The same source must see the change, so state() has to ask the callable again at each
        // call instead of keeping the first answer.
        saver = true;
        EXPECT_TRUE(source.state().lowPowerMode);
    }
}

TEST(SystemPowerSource, MissingRootIsUnconstrained) {
    // With no folder to read, the result must equal that of a machine without power limits, not an
    // error.
    nubo::SystemPowerSource source(QStringLiteral("/nonexistent/power_supply"), [] { return false; });
    EXPECT_EQ(source.state(), PowerState::unconstrained());
}

// A stand-in for power-profiles-daemon, on a connection of its own.
class FakeProfilesDaemon : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    FakeProfilesDaemon(nubo::test::PrivateBus &bus, QString profile)
        : m_bus(bus.connection(QStringLiteral("fake-ppd")))
        , m_profile(std::move(profile)) {}
    // Releases the name and the object even when a test ends early. After an explicit stop() there
    // is nothing left to release.
    ~FakeProfilesDaemon() override { stop(); }

    // The object is registered before the name, so a client that reacts to the name's appearance
    // already finds the property. If the object cannot be registered, the name is not claimed.
    bool start() {
        return m_bus.registerObject(QStringLiteral("/net/hadess/PowerProfiles"), this,
                                    QDBusConnection::ExportAllProperties) &&
               m_bus.registerService(QStringLiteral("net.hadess.PowerProfiles"));
    }
    void stop() {
        m_bus.unregisterService(QStringLiteral("net.hadess.PowerProfiles"));
        m_bus.unregisterObject(QStringLiteral("/net/hadess/PowerProfiles"));
    }
    QString activeProfile() const { return m_profile; }
    // Stores the profile before signalling, so a client that reads the property back gets the new
    // value. Qt does not send PropertiesChanged for exported properties by itself, so the signal
    // is built by hand.
    void setProfile(const QString &profile) {
        m_profile = profile;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/net/hadess/PowerProfiles"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The standard arguments: the interface, the changed properties with their values, and the
        // names of invalidated properties, here none.
        signal << QStringLiteral("net.hadess.PowerProfiles")
               << QVariantMap{{QStringLiteral("ActiveProfile"), profile}} << QStringList();
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
    QString m_profile;
};

TEST(PowerProfilesMonitor, FollowsTheDaemonOverTheBus) {
    // The daemon's name on a bus of the test's own.
    nubo::test::PrivateBus bus;
    // Without a usable private bus nothing can be checked, so the test is skipped with the reason
    // instead of failing.
    if (!bus.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(bus.unavailable());
    using nubo::test::waitUntil;

    // Present before the monitor: its first question finds the profile.
    {
        FakeProfilesDaemon daemon(bus, QStringLiteral("power-saver"));
        ASSERT_TRUE(daemon.start());
        nubo::PowerProfilesMonitor monitor(bus.connection());
        EXPECT_FALSE(monitor.powerSaver()); // never a blocking call: the answer comes later
        EXPECT_TRUE(waitUntil([&] { return monitor.powerSaver(); }));
    }

    // Absent first, then appearing, changing and leaving.
    nubo::PowerProfilesMonitor monitor(bus.connection());
    // The condition is never met, so this lets the whole delay pass while the monitor has time to
    // find no daemon.
    nubo::test::waitUntil([] { return false; }, 100);
    EXPECT_FALSE(monitor.powerSaver());
    FakeProfilesDaemon daemon(bus, QStringLiteral("balanced"));
    ASSERT_TRUE(daemon.start());
    // The flag was already false before the daemon appeared, so there is no change to wait for; a
    // fixed pause gives a wrong answer time to arrive.
    nubo::test::waitUntil([] { return false; }, 200);
    EXPECT_FALSE(monitor.powerSaver());
    daemon.setProfile(QStringLiteral("power-saver"));
    EXPECT_TRUE(waitUntil([&] { return monitor.powerSaver(); }));
    daemon.setProfile(QStringLiteral("performance"));
    EXPECT_TRUE(waitUntil([&] { return !monitor.powerSaver(); }));
    // Back to power-saver first, so that the flag is true when the daemon leaves and the last
    // check sees it fall.
    daemon.setProfile(QStringLiteral("power-saver"));
    EXPECT_TRUE(waitUntil([&] { return monitor.powerSaver(); }));
    // No signal announces a new profile here; losing the service name alone must clear the flag.
    daemon.stop();
    EXPECT_TRUE(waitUntil([&] { return !monitor.powerSaver(); }));
}

} // namespace

#include "PowerTest.moc"
