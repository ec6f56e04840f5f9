/*
 * Runs the settings window against a real settings file and a fake login item. The fixture gives
 * each view its own QSettings on one file in a temporary folder, so a test can close a view, open
 * another and compare what is shown with what was written. Choosing a tab writes its tag, while a
 * stored tag that the window does not know opens the general tab. The title follows the tab, and
 * the model's lock swaps the tabs for the locked page.
 */
#include "app/settings/SettingsView.h"
#include "app/ui/AppDelegate.h"
#include "tests/app/settings/SettingsFixture.h"

#include <QSettings>
#include <QTabBar>
#include <QTabWidget>

namespace nubo::test {
namespace {

class SettingsViewTest : public SettingsTest {
protected:
    // Opens the same file anew on each call. QSettings objects on one file within a process see
    // each other's changes at once, so a test can read back what a view wrote without a sync.
    std::unique_ptr<QSettings> store() const {
        return std::make_unique<QSettings>(dir.path() + QStringLiteral("/app.ini"), QSettings::IniFormat);
    }
    QString storedTag() const { return store()->value(SettingsView::storeKey()).toString(); }
    TempDir dir;
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
};

TEST_F(SettingsViewTest, TheChosenTabIsRememberedAcrossWindows) {
    {
        SettingsView view(&model, nullptr, store(), login);
        EXPECT_EQ(view.currentTag(), QStringLiteral("general"));
        // Opening alone writes nothing; the key appears with the first choice.
        EXPECT_FALSE(store()->contains(SettingsView::storeKey()));
        ASSERT_TRUE(view.selectTag(QStringLiteral("notifications")));
        EXPECT_EQ(storedTag(), QStringLiteral("notifications"));
    }
    SettingsView again(&model, nullptr, store(), login);
    EXPECT_EQ(again.currentTag(), QStringLiteral("notifications"));
    EXPECT_EQ(again.tabs()->tabText(again.tabs()->currentIndex()), QStringLiteral("Notifications"));
}

TEST_F(SettingsViewTest, AnUnknownTagOpensGeneralAndStaysStored) {
    for (const QString &garbage : {QStringLiteral("compte"), QString(), QStringLiteral("\u0000x")}) {
        store()->setValue(SettingsView::storeKey(), garbage);
        SettingsView view(&model, nullptr, store(), login);
        EXPECT_EQ(view.currentTag(), QStringLiteral("general"));
        EXPECT_EQ(storedTag(), garbage);
        EXPECT_FALSE(view.selectTag(garbage));
    }
}

TEST_F(SettingsViewTest, TheWindowTitleIsTheTabsLabel) {
    QWidget window;
    // The window is the view's parent and deletes it when the test ends.
    auto *view = new SettingsView(&model, &window, store(), login);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Général"));
    view->selectTag(QStringLiteral("sync"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Synchronisation"));
}

TEST_F(SettingsViewTest, WhileLockedOnlyTheLockedPageShows) {
    SettingsView view(&model, nullptr, store(), login);
    view.selectTag(QStringLiteral("sync"));
    model.setLocked(true);
    EXPECT_TRUE(view.showsLockedPage());
    EXPECT_FALSE(view.tabs()->isVisibleTo(&view));
    EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("settings-open-nubo")), nullptr);
    model.setLocked(false);
    EXPECT_FALSE(view.showsLockedPage());
    EXPECT_EQ(view.currentTag(), QStringLiteral("sync"));
}

TEST_F(SettingsViewTest, OpenNuboOnTheLockedPageBringsAMainWindow) {
    model.setLocked(true);
    SettingsView view(&model, nullptr, store(), login);
    int shown = 0;
    // openMainWindow outlives the test, so the former function is put back before the lambda's
    // reference to the local counter dies.
    const auto before = AppDelegate::openMainWindow;
    AppDelegate::openMainWindow = [&shown] { ++shown; };
    view.findChild<QAbstractButton *>(QStringLiteral("settings-open-nubo"))->click();
    AppDelegate::openMainWindow = before;
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace nubo::test
