/*
 * Checks the tray from the pure functions outwards: the symbol and label chosen for a phase and a
 * status, then the controller built on a model, then the arithmetic that places the panel. Tests
 * that need a controller share a fixture whose model runs on a fake environment; the others pass
 * plain values and need none. A controller installs its hooks in static members of AppDelegate, so
 * they are state shared by the whole process, and the fixture empties them after each of its
 * tests.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SyncStatusText.h"
#include "app/shell/TrayController.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Symbols.h"
#include "sync/SyncStatus.h"
#include "tests/app/support/AppTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace nubo;
using namespace nubo::test;

namespace {

// The counts go in the order running, failed, conflicts, queued, so trayStatus(phase, 0, 0, 2)
// means two open conflicts and a fifth argument of 5 means five queued transfers.
SyncStatus trayStatus(SyncPhase phase, int running = 0, int failed = 0, int conflicts = 0, int queued = 0) {
    SyncStatus s;
    s.phase = std::move(phase);
    s.transfers.running = running;
    s.transfers.failed = failed;
    s.transfers.queued = queued;
    s.openConflicts = conflicts;
    return s;
}

class TrayTest : public ::testing::Test {
protected:
    TrayTest()
        : model(env.environment) {}
    // The hooks are static and outlive the controller, and closures in these tests hold references
    // to locals of the test body. Left in place, they would dangle when a later test called them.
    ~TrayTest() override {
        AppDelegate::openMainWindow = nullptr;
        AppDelegate::openAskWindow = nullptr;
    }

    // The order matters: the model is built from env.environment, so env must come first, and it
    // is destroyed after the model. Controllers get pointers to model and views and are locals of
    // the test bodies, so they go before both.
    TestEnvironment env;
    AppModel model;
    ShellViews views;
};

} // namespace

TEST(MenuBarLabel, SymbolFollowsTheFirstRowThatHolds) {
    using Phase = AppModel::Phase;
    struct Case {
        Phase phase;
        SyncStatus status;
        const char *symbol;
    };
    // Before sign-in the status has no say: launching with three running transfers still shows the
    // question mark. Once signed in, offline and paused hide the counts (3 failed keeps the wifi
    // symbol, 5 queued keeps the pause symbol), while in idle the counts decide.
    const Case cases[] = {
        {Phase::launching, trayStatus(SyncPhase::syncing(), 3), "externaldrive.badge.questionmark"},
        {Phase::signedOut, trayStatus(SyncPhase::idle()), "externaldrive.badge.questionmark"},
        // A running transfer wins over failures while idle.
        {Phase::signedIn, trayStatus(SyncPhase::idle(), 1, 1), "arrow.triangle.2.circlepath"},
        {Phase::signedIn, trayStatus(SyncPhase::idle(), 0, 1), "externaldrive.badge.exclamationmark"},
        {Phase::signedIn, trayStatus(SyncPhase::idle(), 0, 0, 2), "externaldrive.badge.exclamationmark"},
        // Negative counts from a confused engine count as none.
        {Phase::signedIn, trayStatus(SyncPhase::idle(), -4, -1, -1), "externaldrive.badge.checkmark"},
        {Phase::signedIn, trayStatus(SyncPhase::idle()), "externaldrive.badge.checkmark"},
        {Phase::signedIn, trayStatus(SyncPhase::syncing()), "arrow.triangle.2.circlepath"},
        {Phase::signedIn, trayStatus(SyncPhase::offline(), 0, 3), "externaldrive.badge.wifi"},
        {Phase::signedIn, trayStatus(SyncPhase::paused(), 0, 0, 0, 5), "pause.circle"},
        {Phase::signedIn, trayStatus(SyncPhase::needsLogin()), "externaldrive.badge.exclamationmark"},
        {Phase::signedIn, trayStatus(SyncPhase::error(QStringLiteral("x"))),
         "externaldrive.badge.exclamationmark"},
    };
    for (const Case &c : cases) {
        const QString symbol = menuBarSymbol(c.phase, c.status);
        // Both enum values go into the message as numbers, to tell which row of the table failed.
        EXPECT_EQ(symbol, QString::fromUtf8(c.symbol)) << int(c.phase) << int(c.status.phase.kind);
        // Every symbol the icon can show is drawn.
        EXPECT_FALSE(symbols::icon(symbol).isNull()) << symbol.toStdString();
    }
}

// The same failed status goes into all three calls, so the first two show that the label ignores
// it until sign-in. The third compares with syncStatusDetailText, so new wording there does not
// break this test.
TEST(MenuBarLabel, SaysTheStatusInWords) {
    const SyncStatus failed = trayStatus(SyncPhase::idle(), 0, 1);
    EXPECT_EQ(menuBarLabel(AppModel::Phase::launching, failed), QStringLiteral("Nubo : déconnecté"));
    EXPECT_EQ(menuBarLabel(AppModel::Phase::signedOut, failed), QStringLiteral("Nubo : déconnecté"));
    EXPECT_EQ(menuBarLabel(AppModel::Phase::signedIn, failed),
              QStringLiteral("Nubo : ") + syncStatusDetailText(failed));
}

TEST_F(TrayTest, EachCreationReplacesBothHooksAndReleasesTheEarlierOnes) {
    // Each closure holds a token; a released closure drops it.
    auto firstToken = std::make_shared<int>(1);
    int opened = 0;
    int asked = 0;
    {
        TrayController::Hooks hooks;
        // The token is captured by copy, so each living closure adds to its use count; the
        // counters are captured by reference, so they must outlive every call.
        hooks.openMainWindow = [firstToken, &opened] { opened += 1; };
        hooks.openAskWindow = [firstToken, &asked] { asked += 1; };
        auto first = std::make_unique<TrayController>(&model, &views, std::move(hooks));
        AppDelegate::openMainWindow();
        AppDelegate::openAskWindow();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(asked, 1);
    }
    // The hooks outlive the controller that installed them.
    ASSERT_TRUE(AppDelegate::openMainWindow);
    // One count belongs to the local pointer. Anything above it is a closure still held although
    // the controller and the local hooks are gone.
    EXPECT_GT(firstToken.use_count(), 1);

    auto secondToken = std::make_shared<int>(2);
    TrayController::Hooks hooks;
    hooks.openMainWindow = [secondToken, &opened] { opened += 10; };
    hooks.openAskWindow = [secondToken, &asked] { asked += 10; };
    TrayController second(&model, &views, std::move(hooks));
    // Back to the local pointer alone: both earlier closures are released. Had only one hook been
    // replaced, the count would still be above 1.
    EXPECT_EQ(firstToken.use_count(), 1);
    AppDelegate::openMainWindow();
    AppDelegate::openAskWindow();
    // 1 from the first controller plus 10 from the second. If the earlier closure also ran again,
    // this would be 12; if it ran instead, 2.
    EXPECT_EQ(opened, 11);
    EXPECT_EQ(asked, 11);
}

TEST_F(TrayTest, IconAndMenuFollowTheModel) {
    TrayController tray(&model, &views, {});
    EXPECT_EQ(tray.symbol(), QStringLiteral("externaldrive.badge.questionmark"));
    EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Nubo : déconnecté"));

    // No events are processed between the setters and the checks, so the symbol and the tooltip
    // must be up to date as soon as the setters return.
    model.setPhase(AppModel::Phase::signedIn);
    model.setStatus(trayStatus(SyncPhase::paused()));
    EXPECT_EQ(tray.symbol(), QStringLiteral("pause.circle"));
    EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Nubo : ") + syncStatusDetailText(model.status()));

    QStringList entries;
    // Separators become dashes, so a single list comparison checks the texts, their order and
    // where the separators stand.
    for (const QAction *action : tray.menu()->actions())
        entries << (action->isSeparator() ? "—" : action->text());
    // The extra parentheses keep the commas of the braced list from being read as macro arguments.
    EXPECT_EQ(entries, (QStringList{tray.label(), "—", "Ouvrir Nubo", "Paramètres…", "Quitter"}));
}

// No view is registered here, so the controller supplies two pages of its own in a stacked widget:
// the content and the lock page. Locking while the panel is open must switch the page at once.
TEST_F(TrayTest, PanelTogglesAndShowsOnlyTheLockWithoutAView) {
    model.setPhase(AppModel::Phase::signedIn);
    TrayController tray(&model, &views, {});
    tray.togglePanel();
    ASSERT_NE(tray.panel(), nullptr);
    EXPECT_TRUE(tray.panelVisible());
    EXPECT_EQ(tray.panel()->objectName(), QStringLiteral("menu-bar-panel"));
    EXPECT_EQ(tray.panel()->width(), TrayPanel::panelWidth);
    auto *pages = tray.panel()->findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->currentWidget(), tray.content());
    model.setLocked(true);
    EXPECT_EQ(pages->currentWidget(), tray.lockedPage());

    // Escape closes it; the next click opens the same panel again.
    QTest::keyClick(tray.panel(), Qt::Key_Escape);
    EXPECT_FALSE(tray.panelVisible());
    // Kept to show that closing only hides the panel: the next toggle must bring back this very
    // object, with no new one built.
    TrayPanel *panel = tray.panel();
    tray.togglePanel();
    EXPECT_EQ(tray.panel(), panel);
    EXPECT_TRUE(tray.panelVisible());
    tray.togglePanel();
    EXPECT_FALSE(tray.panelVisible());
}

TEST_F(TrayTest, PanelHoldsTheRegisteredViewAtItsWidth) {
    // The view is made as a child of the given parent, which therefore owns it. Its minimum height
    // of 300 has to carry through to the panel, whose width stays panelWidth.
    views.menuBarPanel = [](AppModel &, QWidget *parent) -> QWidget * {
        auto *view = new QWidget(parent);
        view->setObjectName(QStringLiteral("registered"));
        view->setMinimumHeight(300);
        return view;
    };
    TrayController tray(&model, &views, {});
    tray.togglePanel();
    ASSERT_NE(tray.panel(), nullptr);
    EXPECT_EQ(tray.content()->objectName(), QStringLiteral("registered"));
    // With a registered view the controller adds no lock page of its own.
    EXPECT_EQ(tray.lockedPage(), nullptr);
    EXPECT_EQ(tray.panel()->width(), TrayPanel::panelWidth);
    EXPECT_GE(tray.panel()->height(), 300);
}

TEST(TrayPanelPlacement, GoesUnderTheIconAndStaysOnScreen) {
    const QRect area(0, 30, 1440, 870); // y from 30 to 899
    const QSize size(348, 400);
    struct Case {
        QRect anchor;
        QPoint expected;
    };
    // QRect::center() rounds down, so the icon at 700 to 719 has its centre at 709, and 709 - 174
    // (half of 348) gives 535. At the right end 1429 - 174 = 1255 is pulled back to 1440 - 348 =
    // 1092; at the left end 9 - 174 is negative and becomes 0. Under the top bar y would be 25,
    // but the area starts at 30. The bottom icon leaves no room below, so y is 880 - 400 = 480.
    const Case cases[] = {
        // Under an icon of a top bar, centred on it.
        {QRect(700, 5, 20, 20), QPoint(535, 30)},
        // At the right end of the bar: kept inside the screen.
        {QRect(1420, 5, 20, 20), QPoint(1092, 30)},
        // At the left end.
        {QRect(0, 5, 20, 20), QPoint(0, 30)},
        // An icon in a bottom panel: above it.
        {QRect(700, 880, 20, 20), QPoint(535, 480)},
        // A pointer in the middle of the screen.
        {QRect(100, 200, 1, 1), QPoint(0, 201)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrayPanel::placement(size, c.anchor, area), c.expected) << c.anchor.x();
    // A panel taller than the screen keeps its top on it.
    EXPECT_EQ(TrayPanel::placement(QSize(348, 2000), QRect(700, 5, 20, 20), area).y(), 30);
}
