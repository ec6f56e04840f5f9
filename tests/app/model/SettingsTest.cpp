/*
 * Pins down how AppSettings reads, stores and announces preferences kept in an INI file. Two
 * tables pair a key with its getter, setter, change signal and default, and the tests loop over
 * them to check defaults, stored values, assignments and signals alike. Calling open() again on
 * the same TestEnvironment builds a second AppSettings over the same storage, which is how a later
 * start of the application is imitated. The last tests feed in hand-written text and check the
 * lenient conversion to booleans and integers.
 */
#include "app/model/AppSettings.h"
#include "tests/app/support/AppTestSupport.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

// Each test gets its own TestEnvironment, so keys written by one test don't show up in another.
class SettingsTest : public ::testing::Test {
protected:
    std::unique_ptr<AppSettings> open() { return std::make_unique<AppSettings>(AppEnvironment::openDefaults(env.container.path())); }
    // The file as another process would read it.
    std::unique_ptr<QSettings> file() const {
        // Values set through this object reach the disk at the latest when it is destroyed, so a
        // test that writes with it has to let it go before calling open().
        return std::make_unique<QSettings>(env.defaultsPath(), QSettings::IniFormat);
    }
    void writeFile(const QByteArray &text) const {
        // A failed ASSERT_TRUE leaves only writeFile, not the calling test, which would then go on
        // with whatever file is there. The QFile destructor flushes and closes the file, so the
        // text is complete on return.
        QFile out(env.defaultsPath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }

    TestEnvironment env;
};

// The Boolean settings with their accessors, setters, signals and defaults.
struct BooleanSetting {
    // Key in the INI file; it also labels failures, since the loops hide which row went wrong.
    const char *key;
    bool (AppSettings::*get)() const;
    void (AppSettings::*set)(bool);
    void (AppSettings::*changed)();
    // What the getter returns while the key is missing. The tests use the opposite value to tell a
    // stored or assigned value from the default.
    bool absent;
};

// A row added here is covered by the default, stored value, assignment and read-back tests without
// further code.
const BooleanSetting booleans[] = {
    {"finderIntegration", &AppSettings::finderIntegration, &AppSettings::setFinderIntegration,
     &AppSettings::finderIntegrationChanged, true},
    {"notifyTransfers", &AppSettings::notifyTransfers, &AppSettings::setNotifyTransfers,
     &AppSettings::notifyTransfersChanged, true},
    {"notifyConflicts", &AppSettings::notifyConflicts, &AppSettings::setNotifyConflicts,
     &AppSettings::notifyConflictsChanged, true},
    {"notifyDeposits", &AppSettings::notifyDeposits, &AppSettings::setNotifyDeposits,
     &AppSettings::notifyDepositsChanged, true},
    {"biometricLock", &AppSettings::biometricLock, &AppSettings::setBiometricLock,
     &AppSettings::biometricLockChanged, false},
    {"syncPaused", &AppSettings::syncPaused, &AppSettings::setSyncPaused, &AppSettings::syncPausedChanged, false},
    {"showMenuBarIcon", &AppSettings::showMenuBarIcon, &AppSettings::setShowMenuBarIcon,
     &AppSettings::showMenuBarIconChanged, true},
    {"gridView", &AppSettings::gridView, &AppSettings::setGridView, &AppSettings::gridViewChanged, false},
    {"respectPower", &AppSettings::respectPower, &AppSettings::setRespectPower, &AppSettings::respectPowerChanged,
     true},
    {"dropZone", &AppSettings::dropZone, &AppSettings::setDropZone, &AppSettings::dropZoneChanged, false},
    {"spotlightIndex", &AppSettings::spotlightIndex, &AppSettings::setSpotlightIndex,
     &AppSettings::spotlightIndexChanged, false},
};

struct IntegerSetting {
    const char *key;
    int (AppSettings::*get)() const;
    void (AppSettings::*set)(int);
    void (AppSettings::*changed)();
    // Must not be 7: the assignment test sets 7 and expects exactly one change signal from it.
    int absent;
};

const IntegerSetting integers[] = {
    {"uploadLimitKB", &AppSettings::uploadLimitKB, &AppSettings::setUploadLimitKB,
     &AppSettings::uploadLimitKBChanged, 0},
    {"downloadLimitKB", &AppSettings::downloadLimitKB, &AppSettings::setDownloadLimitKB,
     &AppSettings::downloadLimitKBChanged, 0},
    {"parallelTransfers", &AppSettings::parallelTransfers, &AppSettings::setParallelTransfers,
     &AppSettings::parallelTransfersChanged, 0},
    {"gridSize", &AppSettings::gridSize, &AppSettings::setGridSize, &AppSettings::gridSizeChanged, 1},
};

TEST_F(SettingsTest, FreshInstallationHasTheDefaultsAndWritesNothing) {
    auto settings = open();
    // The getters run before the file is checked, so a getter that saved its default on first read
    // would be caught below.
    for (const BooleanSetting &s : booleans)
        EXPECT_EQ((settings.get()->*s.get)(), s.absent) << s.key;
    for (const IntegerSetting &s : integers)
        EXPECT_EQ((settings.get()->*s.get)(), s.absent) << s.key;
    EXPECT_EQ(settings->dropZoneFolderID(), std::nullopt);
    EXPECT_TRUE(file()->allKeys().isEmpty());
}

TEST_F(SettingsTest, StoredValuesWinOverDefaults) {
    // A stored false stays false where the default is true, and the reverse;
    // a stored 0 grid size reads 0 although an absent one reads 1.
    {
        // The inner scope destroys the writer, and so flushes it, before the settings are opened.
        auto f = file();
        for (const BooleanSetting &s : booleans)
            f->setValue(QLatin1StringView(s.key), !s.absent);
        // Only gridSize can tell stored from absent here, as its default is 1; for the other three
        // integers 0 is also the default.
        for (const IntegerSetting &s : integers)
            f->setValue(QLatin1StringView(s.key), 0);
        f->setValue(QStringLiteral("dropZoneFolderID"), QStringLiteral("dossier-7"));
    }
    auto settings = open();
    for (const BooleanSetting &s : booleans)
        EXPECT_EQ((settings.get()->*s.get)(), !s.absent) << s.key;
    for (const IntegerSetting &s : integers)
        EXPECT_EQ((settings.get()->*s.get)(), 0) << s.key;
    EXPECT_EQ(settings->dropZoneFolderID(), QStringLiteral("dossier-7"));
}

TEST_F(SettingsTest, EveryAssignmentReachesTheFileButOnlyChangesAreSignalled) {
    auto settings = open();
    for (const BooleanSetting &s : booleans) {
        // A new spy for each row starts its count at 0, so signals of earlier rows don't add up.
        QSignalSpy spy(settings.get(), s.changed);
        (settings.get()->*s.set)(s.absent); // the current value: written, not signalled
        EXPECT_EQ(spy.count(), 0) << s.key;
        // The value hasn't changed, so the key can be in the file only because the setter writes
        // regardless.
        EXPECT_TRUE(file()->contains(QLatin1StringView(s.key))) << s.key;
        (settings.get()->*s.set)(!s.absent);
        EXPECT_EQ(spy.count(), 1) << s.key;
        EXPECT_EQ((settings.get()->*s.get)(), !s.absent) << s.key;
    }
    for (const IntegerSetting &s : integers) {
        QSignalSpy spy(settings.get(), s.changed);
        (settings.get()->*s.set)(s.absent);
        EXPECT_EQ(spy.count(), 0) << s.key;
        EXPECT_TRUE(file()->contains(QLatin1StringView(s.key))) << s.key;
        (settings.get()->*s.set)(7);
        (settings.get()->*s.set)(7);
        // The first 7 differs from the default (0 or 1) and signals; the second equals the current
        // value and doesn't, so the count is 1.
        EXPECT_EQ(spy.count(), 1) << s.key;
    }
    // An assigned 0 and a never-assigned limit read alike: no limit.
    EXPECT_EQ(open()->uploadLimitKB(), 7);
    // The loop above left 7 in the file. Going back to 0 has to overwrite it, not be skipped as a
    // default.
    settings->setUploadLimitKB(0);
    EXPECT_EQ(open()->uploadLimitKB(), 0);
}

TEST_F(SettingsTest, ValuesAreReadBackByALaterConstruction) {
    {
        // The first object is destroyed at the end of this scope, so the values checked below
        // can't come from its memory.
        auto settings = open();
        for (const BooleanSetting &s : booleans)
            (settings.get()->*s.set)(!s.absent);
        settings->setUploadLimitKB(512);
        settings->setDownloadLimitKB(-3); // stored as given: readers interpret it
        settings->setParallelTransfers(4);
        settings->setGridSize(9); // not clamped here: the browser clamps where it picks the tile
        settings->setDropZoneFolderID(QStringLiteral("f-1"));
    }
    auto settings = open();
    for (const BooleanSetting &s : booleans)
        EXPECT_EQ((settings.get()->*s.get)(), !s.absent) << s.key;
    EXPECT_EQ(settings->uploadLimitKB(), 512);
    EXPECT_EQ(settings->downloadLimitKB(), -3);
    EXPECT_EQ(settings->parallelTransfers(), 4);
    EXPECT_EQ(settings->gridSize(), 9);
    EXPECT_EQ(settings->dropZoneFolderID(), QStringLiteral("f-1"));
}

TEST_F(SettingsTest, NoFolderRemovesTheKey) {
    auto settings = open();
    QSignalSpy spy(settings.get(), &AppSettings::dropZoneFolderIDChanged);
    settings->setDropZoneFolderID(QStringLiteral("f-1"));
    EXPECT_TRUE(file()->contains(QStringLiteral("dropZoneFolderID")));
    settings->setDropZoneFolderID(std::nullopt);
    EXPECT_FALSE(file()->contains(QStringLiteral("dropZoneFolderID")));
    settings->setDropZoneFolderID(std::nullopt);
    // Three assignments follow the spy, but only two change anything: none to "f-1", then "f-1" to
    // none. Assigning none again is silent.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(open()->dropZoneFolderID(), std::nullopt);
}

TEST_F(SettingsTest, AHandEditedFileReadsAsTheReadingsSay) {
    // The lines without an equals sign, without a key and with binary bytes must not stop the
    // valid lines from being read. Keys outside a named group belong to [General] in QSettings.
    writeFile("garbage without equals sign\n"
              "[General]\n"
              "=value without key\n"
              "finderIntegration=no\n"
              "notifyTransfers=  YES please\n"
              "notifyConflicts=0\n"
              "notifyDeposits=-0007\n"
              "biometricLock=maybe\n"
              "uploadLimitKB= 12kb\n"
              "downloadLimitKB=beaucoup\n"
              "parallelTransfers=99999999999999999999\n"
              "gridSize=-2.9\n"
              "dropZoneFolderID=\n"
              "\x01\x02\xff binary line\n");
    auto settings = open();
    EXPECT_FALSE(settings->finderIntegration());
    EXPECT_TRUE(settings->notifyTransfers());
    EXPECT_FALSE(settings->notifyConflicts());
    // "-0007" counts as true: the sign and the zeros are passed over and the 7 decides.
    EXPECT_TRUE(settings->notifyDeposits());
    EXPECT_FALSE(settings->biometricLock());
    EXPECT_EQ(settings->uploadLimitKB(), 12);
    EXPECT_EQ(settings->downloadLimitKB(), 0);
    // Twenty digits don't fit an int, so the reading stops at the largest int instead of wrapping.
    EXPECT_EQ(settings->parallelTransfers(), std::numeric_limits<int>::max());
    // Digits are read up to the point, so -2.9 gives -2 and isn't rounded to -3.
    EXPECT_EQ(settings->gridSize(), -2);
    // An empty value is a folder ID that is present but empty, unlike a missing key, which gives
    // nullopt.
    EXPECT_EQ(settings->dropZoneFolderID(), QString());
    EXPECT_TRUE(settings->showMenuBarIcon()); // absent keys keep their defaults
}

TEST(SettingsReadings, TextsReadAsBooleansAndIntegers) {
    struct Case {
        const char *text;
        bool boolean;
        int integer;
    };
    // Leading blanks and a sign are skipped and text after the digits is ignored: "-12x" is true
    // and -12, "9abc" is true and 9. "0.5" is false and 0, because reading ends at the point.
    // Words such as "true" or "Yes" have no leading digits, so as integers they are 0.
    const Case cases[] = {
        {"true", true, 0},   {"false", false, 0}, {"1", true, 1},          {"0", false, 0},
        {"007", true, 7},    {"+3", true, 3},     {"-12x", true, -12},     {"  t", true, 0},
        {"Yes", true, 0},    {"no", false, 0},    {"", false, 0},          {"-99999999999", true, std::numeric_limits<int>::min()},
        {"0.5", false, 0},   {"9abc", true, 9},   {"\t42", true, 42},      {"x1", false, 0},
    };
    for (const Case &c : cases) {
        const QVariant value = QString::fromUtf8(c.text);
        EXPECT_EQ(AppSettings::booleanReading(value), c.boolean) << c.text;
        EXPECT_EQ(AppSettings::integerReading(value), c.integer) << c.text;
    }
    // An invalid QVariant, which is what a missing key yields, reads as false and 0.
    EXPECT_FALSE(AppSettings::booleanReading(QVariant()));
    EXPECT_EQ(AppSettings::integerReading(QVariant()), 0);
    // QSettings turns an unquoted comma in an INI value into a string list, so "12, 3" arrives as
    // two strings; the first one counts.
    EXPECT_EQ(AppSettings::integerReading(QStringList{QStringLiteral("12"), QStringLiteral("3")}), 12);
}

} // namespace
