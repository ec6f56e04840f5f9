/*
 * Checks the synchronisation and notification forms against the settings and the model behind
 * them. Controls are found by object name, worked as a user would, and the stored value is read
 * back; other tests go the opposite way, changing the model and reading the form. Limits and
 * parallel transfers pass through fixed tables of entries, so the tests rely on the position of an
 * entry and on the value it stores. Pausing is the one action here that has to be waited for.
 */
#include "app/settings/SyncSettings.h"
#include "app/settings/SettingsView.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "sync/PowerState.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"
#include "tests/app/settings/SettingsFixture.h"

#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace nubo::test {
namespace {

class SyncTabTest : public SettingsTest {};

FormPicker *picker(QWidget *root, const char *name) {
    return root->findChild<FormPicker *>(QString::fromLatin1(name));
}

// Picks the entry at `index` as the user does.
void choose(FormPicker *picker, int index) {
    // Moving the selection from code does not count as a user's choice in Qt, so activated is
    // emitted by hand after it; the new index must already be in place for whoever listens.
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

TEST_F(SyncTabTest, FreshSettingsShowTheDefaults) {
    SyncSettings sync(&model);
    NotificationSettings notifications(&model);
    EXPECT_EQ(picker(&sync, "upload-limit")->currentText(), QStringLiteral("Sans limite"));
    EXPECT_EQ(picker(&sync, "download-limit")->currentText(), QStringLiteral("Sans limite"));
    EXPECT_EQ(picker(&sync, "parallel-transfers")->currentText(),
              QStringLiteral("Automatique (selon le débit mesuré)"));
    EXPECT_TRUE(named<MiniSwitch>(&sync, QStringLiteral("respect-power"))->isChecked());
    for (const char *name : {"notify-transfers", "notify-conflicts", "notify-deposits"})
        EXPECT_TRUE(named<MiniSwitch>(&notifications, QString::fromLatin1(name))->isChecked()) << name;
    // Reads the entries in order, since other tests choose by position: entry 0 is no limit and
    // entry 3 is 1 Mo/s.
    const QStringList entries = [&] {
        QStringList list;
        FormPicker *rates = picker(&sync, "upload-limit");
        for (int i = 0; i < rates->count(); ++i)
            list << rates->itemText(i);
        return list;
    }();
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Sans limite"), QStringLiteral("256 Ko/s"),
                           QStringLiteral("512 Ko/s"), QStringLiteral("1 Mo/s"), QStringLiteral("2 Mo/s"),
                           QStringLiteral("5 Mo/s"), QStringLiteral("10 Mo/s"), QStringLiteral("50 Mo/s")}));
}

TEST_F(SyncTabTest, ValuesOutsideTheTablesSelectNothingAndStayStored) {
    // 300 lies between the entries for 256 and 512, -1 is below the table, and 2147483647 is the
    // largest 32-bit int.
    for (int stored : {300, -1, 2147483647}) {
        model.settings()->setUploadLimitKB(stored);
        // 300 is replaced by 5 here, a small count that the parallel transfers table does not
        // offer.
        model.settings()->setParallelTransfers(stored == 300 ? 5 : stored);
        SyncSettings sync(&model);
        EXPECT_EQ(picker(&sync, "upload-limit")->currentIndex(), -1) << stored;
        EXPECT_EQ(picker(&sync, "parallel-transfers")->currentIndex(), -1) << stored;
        EXPECT_EQ(model.settings()->uploadLimitKB(), stored);
    }
}

TEST_F(SyncTabTest, ChoosingStoresTheValueAndTheFormFollowsTheSettings) {
    SyncSettings sync(&model);
    // Entry 3 is "1 Mo/s", stored in units of 1024 bytes as 1024.
    choose(picker(&sync, "upload-limit"), 3);
    EXPECT_EQ(model.settings()->uploadLimitKB(), 1024);
    choose(picker(&sync, "download-limit"), 0);
    EXPECT_EQ(model.settings()->downloadLimitKB(), 0);
    // Position and value differ: entry 5 stores 6, because the table leaves out 5.
    choose(picker(&sync, "parallel-transfers"), 5);
    EXPECT_EQ(model.settings()->parallelTransfers(), 6);
    named<MiniSwitch>(&sync, QStringLiteral("respect-power"))->click();
    EXPECT_FALSE(model.settings()->respectPower());
    // A change made elsewhere shows at once.
    model.settings()->setDownloadLimitKB(51200);
    // 51200 is 50 × 1024, so the form, without being rebuilt, moves to the 50 Mo/s entry.
    EXPECT_EQ(picker(&sync, "download-limit")->currentText(), QStringLiteral("50 Mo/s"));

    NotificationSettings notifications(&model);
    named<MiniSwitch>(&notifications, QStringLiteral("notify-conflicts"))->click();
    EXPECT_FALSE(model.settings()->notifyConflicts());
    EXPECT_TRUE(model.settings()->notifyTransfers());
}

TEST_F(SyncTabTest, PauseGoesThroughTheModelAndDisablesSyncNow) {
    SyncSettings sync(&model);
    auto *pause = named<MiniSwitch>(&sync, QStringLiteral("sync-pause"));
    auto *now = named<QPushButton>(&sync, QStringLiteral("sync-now"));
    EXPECT_TRUE(now->isEnabled());
    pause->click();
    // The switch asks the model to pause, and the setting may change only later, so the checks
    // wait for it.
    ASSERT_TRUE(waitFor([&] { return model.settings()->syncPaused(); }));
    EXPECT_TRUE(pause->isChecked());
    EXPECT_FALSE(now->isEnabled());
    // Without an engine the button does nothing, and resuming enables it again.
    now->click();
    pause->click();
    ASSERT_TRUE(waitFor([&] { return !model.settings()->syncPaused(); }));
    EXPECT_TRUE(now->isEnabled());
}

TEST_F(SyncTabTest, RowsNowFollowThePolicyThePowerAndTheListener) {
    SyncSettings sync(&model);
    // The whole row is hidden, not just its text, so the test looks at the text's parent.
    QWidget *powerRow = named<NBOText>(&sync, QStringLiteral("power-now"))->parentWidget();
    EXPECT_TRUE(powerRow->isHidden());
    PowerState battery;
    battery.onBattery = true;
    // 0.429 is 42.9 %, which must show as 42: the level is cut, not rounded to 43.
    battery.level = 0.429;
    model.setPower(battery);
    EXPECT_FALSE(powerRow->isHidden());
    EXPECT_EQ(named<NBOText>(&sync, QStringLiteral("power-now"))->text(),
              QStringLiteral("Sur batterie · 42 %"));

    TransferPolicy policy;
    policy.concurrency = 3;
    model.setPolicy(policy);
    // Starts from the current status so that only the event channel changes.
    SyncStatus status = model.status();
    status.events = EventListener::Channel::stream;
    model.setStatus(status);
    EXPECT_EQ(named<NBOText>(&sync, QStringLiteral("concurrency-now"))->text(),
              QStringLiteral("3 simultanés · changements reçus en direct"));
}

} // namespace
} // namespace nubo::test
