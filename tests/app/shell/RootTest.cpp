/*
 * Opens real root windows over an AppModel and checks which navigator, screen, title, toolbar and
 * lock cover each one has. The plain tests change the model's phase or a navigator's section and
 * read the window back at once. The lock tests put a fake authority on a private bus, so a prompt
 * for the owner becomes a counted check whose answer the test picks. That answer must be set
 * before the step that prompts. Prompts cross the bus, so their effects are awaited with
 * waitUntil.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/Confirmations.h"
#include "app/shell/LockCover.h"
#include "app/shell/LockedView.h"
#include "app/shell/LoginView.h"
#include "app/shell/MainView.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SheetRouter.h"
#include "app/ui/NameSheet.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "core/model/ShownText.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/FakeAuthority.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Members are built in declaration order, so env exists when the model's constructor reads
// env.environment. The windows are locals of each test and go before the model and views whose raw
// pointers they hold.
class RootTest : public ::testing::Test {
protected:
    RootTest()
        : model(env.environment) {}

    // The caller owns the window. Showing it is part of opening: a window that was never shown
    // holds no navigator, as the first test checks.
    std::unique_ptr<RootView> open() {
        auto window = std::make_unique<RootView>(&model, &views);
        window->show();
        return window;
    }
    // activateWindow only asks the window system, so setActiveWindow also changes Qt's own record,
    // and the wait lets the activation arrive before the caller reads activeNav().
    static void activate(QWidget *window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }

    TestEnvironment env;
    AppModel model;
    ShellViews views;
};

} // namespace

TEST_F(RootTest, WindowsClaimAndGiveBackTheirNavigators) {
    EXPECT_EQ(model.activeNav(), nullptr);
    // Not on screen yet: no navigator and nothing shown.
    RootView hidden(&model, &views);
    EXPECT_EQ(hidden.nav(), nullptr);
    EXPECT_EQ(hidden.centralWidget()->objectName(), QStringLiteral("empty-view"));

    // This step gives the primary navigator a back history before any window shows it. The
    // canGoBack() checks below use that history to tell the primary navigator from a new one.
    model.nav()->navigate(QStringLiteral("folder-1"), Navigator::Direction::deeper);
    auto first = open();
    EXPECT_EQ(first->nav(), model.nav());
    EXPECT_EQ(model.activeNav(), model.nav());
    EXPECT_EQ(first->size(), QSize(1180, 760));
    EXPECT_EQ(first->minimumSize(), QSize(900, 540));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Nubo"));

    auto second = open();
    ASSERT_NE(second->nav(), nullptr);
    EXPECT_NE(second->nav(), model.nav());
    // A further window starts in the folder the primary navigator is in but with a history of its
    // own: folder-1 is there, the step that led to it is not.
    EXPECT_EQ(second->nav()->folderID(), QStringLiteral("folder-1"));
    EXPECT_FALSE(second->nav()->canGoBack());

    // The primary window closes: the next window gets the primary navigator again, as it was left.
    first->close();
    // close() does not destroy the window here, the unique_ptr still holds it. So the navigator is
    // given back on closing and does not wait for the destructor.
    EXPECT_EQ(first->nav(), nullptr);
    EXPECT_FALSE(model.primaryNavigatorClaimed());
    // The second window is still open and keeps its own navigator. The third gets the primary one
    // because the claim is free, and the back step made before the first window opened is still in
    // it.
    auto third = open();
    EXPECT_EQ(third->nav(), model.nav());
    EXPECT_TRUE(third->nav()->canGoBack());
}

TEST_F(RootTest, ActiveNavigatorFollowsActivationAndClearsOnClose) {
    auto first = open();
    auto second = open();
    // Both windows are on screen, so the tests activate each one explicitly and do not rely on the
    // order in which they were shown.
    activate(second.get());
    EXPECT_EQ(model.activeNav(), second->nav());
    activate(first.get());
    EXPECT_EQ(model.activeNav(), first->nav());
    activate(second.get());
    Navigator *secondNav = second->nav();
    EXPECT_EQ(model.activeNav(), secondNav);
    second->close();
    // Read straight after the close: the entry is cleared and not passed on to the window that is
    // still open. The first window has to be activated again to fill it.
    EXPECT_EQ(model.activeNav(), nullptr);
    activate(first.get());
    EXPECT_EQ(model.activeNav(), first->nav());
}

TEST_F(RootTest, ThePhaseChoosesTheScreen) {
    auto window = open();
    // The model starts in its launching phase. Each setPhase() below has swapped the content by
    // the time it returns, so nothing is awaited.
    EXPECT_EQ(window->content()->objectName(), QStringLiteral("launching-view"));
    EXPECT_NE(window->content()->findChild<BusyIndicator *>(), nullptr);
    model.setPhase(AppModel::Phase::signedOut);
    EXPECT_NE(window->loginView(), nullptr);
    model.setPhase(AppModel::Phase::signedIn);
    ASSERT_NE(window->mainView(), nullptr);
    // Signing out and in again keeps the window's navigator.
    Navigator *nav = window->nav();
    model.setPhase(AppModel::Phase::signedOut);
    model.setPhase(AppModel::Phase::signedIn);
    EXPECT_EQ(window->nav(), nav);
}

TEST_F(RootTest, ARoutedViewGivesTheWindowItsTitleAndToolbar) {
    // The factory has to be registered before the storage section is chosen. The view brings its
    // title, subtitle and toolbar in a WindowChrome child, and the window picks them up from
    // there.
    views.details[DetailView::storage] = [](AppModel &, Navigator &, QWidget *parent) {
        auto *view = new QWidget(parent);
        auto *chrome = new WindowChrome(view);
        chrome->setToolBar(new QToolBar);
        chrome->setTitle(QStringLiteral("Stockage [*] & <b>"));
        chrome->setSubtitle(QStringLiteral("ligne\nsuivante"));
        return view;
    };
    auto window = open();
    model.setPhase(AppModel::Phase::signedIn);
    // The storage view is not routed yet, so the window still has its plain title.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nubo"));
    window->nav()->setSection(SidebarItem::storage);
    // Qt reads [*] in a window title as the place of the modified mark, and a doubled [*][*] as
    // the literal text, so the title has to carry it twice. The line break in the subtitle becomes
    // a space, which keeps the title on one line.
    EXPECT_EQ(readText(window->windowTitle()), QStringLiteral("Stockage [*][*] & <b> — ligne suivante"));
    const auto bars = window->findChildren<QToolBar *>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_TRUE(bars.first()->isVisible());
    window->nav()->setSection(SidebarItem::drive);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nubo"));
    // The title changes with the section, but the bar is looked for only after a turn of the event
    // loop, so that deferred deletions can run first.
    QTest::qWait(0);
    EXPECT_TRUE(window->findChildren<QToolBar *>().isEmpty());
}

// ---- the lock ----

class LockWithAuthorityTest : public ::testing::Test {
protected:
    LockWithAuthorityTest()
        : served(bus, FakeAuthority::serviceName(), FakeAuthority::objectPath(), &authority) {
        // The private bus must be in the environment before the model is built from it. This is
        // why the model is created in the body and held by pointer, unlike the plain member in
        // RootTest.
        env.environment.systemBus = bus.connection();
        model = std::make_unique<AppModel>(env.environment);
    }
    ~LockWithAuthorityTest() override {
        // The window works on the raw model pointer it was given in open(), so it goes first. The
        // model then goes while the bus and the authority are still there.
        window.reset();
        model.reset();
    }

    void open() {
        window = std::make_unique<RootView>(model.get(), &views);
        window->show();
    }
    // A running total for the whole test: waiting for checks() == 3 means two earlier prompts plus
    // a new one.
    size_t checks() const { return authority.checks.size(); }

    // The authority's name on a bus of the test's own, as the system bus.
    PrivateBus bus;
    FakeAuthority authority;
    BusService served;
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    ShellViews views;
    std::unique_ptr<RootView> window;
};

TEST_F(LockWithAuthorityTest, NoLockScreenUntilSignedIn) {
    // unavailable() is empty when the service is up. Otherwise it holds the reason, and the test
    // is skipped with that text instead of failing.
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    // The prompt stays pending, as while the user reads it.
    authority.answer = FakeAuthority::Answer::hold;
    open();
    // The lock flag is set while the model is still launching. It stays set through the signed-out
    // phase without a lock screen or a prompt, and the login view stays usable.
    model->setLocked(true);
    EXPECT_EQ(window->lockedView(), nullptr);
    model->setPhase(AppModel::Phase::signedOut);
    EXPECT_EQ(window->lockedView(), nullptr);
    EXPECT_TRUE(window->loginView()->isEnabled());
    EXPECT_EQ(checks(), 0u);

    // An open preview closes when the lock comes on.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QFile note(files.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("contenu");
    note.close();
    QuickLookCoordinator::shared()->show(QUrl::fromLocalFile(note.fileName()));
    ASSERT_NE(QuickLookCoordinator::shared()->panel(), nullptr);
    EXPECT_TRUE(QuickLookCoordinator::shared()->panel()->isVisible());

    // Signing in with the flag already set is what brings the lock on. The lock screen is up and
    // the preview hidden when setPhase() returns, so both are read without waiting.
    model->setPhase(AppModel::Phase::signedIn);
    ASSERT_NE(window->lockedView(), nullptr);
    EXPECT_TRUE(window->lockedView()->isVisible());
    EXPECT_FALSE(QuickLookCoordinator::shared()->panel()->isVisible());
    // The content is out of reach, the lock covers it and holds the focus.
    EXPECT_FALSE(window->mainView()->isEnabled());
    EXPECT_EQ(window->lockedView()->geometry(), window->rect());
    // Focus may be on the lock view, on its button or on a widget inside it. It may also be
    // nowhere, because focusWidget() is null while the application has no active window.
    EXPECT_TRUE(window->lockedView()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == nullptr || window->lockedView()->hasFocus() ||
                window->lockedView()->unlockButton()->hasFocus());
    // The prompt goes over the bus and has to be awaited. Its answer is held back, so the model
    // must still be locked afterwards.
    ASSERT_TRUE(waitUntil([&] { return checks() == 1; }));
    EXPECT_TRUE(model->locked());

    // For a person to look at: NUBO_SHELL_SHOTS=<folder> keeps the window as drawn.
    if (const QString folder = qEnvironmentVariable("NUBO_SHELL_SHOTS"); !folder.isEmpty()) {
        window->resize(RootView::defaultWidth, RootView::defaultHeight);
        QTest::qWait(50);
        // The variable only goes into the file name here. When it is unset, the picture is saved
        // as lock-light.png.
        const QString appearance = qEnvironmentVariable("NUBO_APPEARANCE", QStringLiteral("light"));
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/lock-") + appearance + QStringLiteral(".png")));
    }
}

TEST_F(LockWithAuthorityTest, OnePromptPerAppearanceAndOneMorePerClickOrReturn) {
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    authority.answer = FakeAuthority::Answer::dismissed;
    model->setPhase(AppModel::Phase::signedIn);
    // Locked before the window exists, so the window's first appearance is already under the lock
    // and must prompt once by itself.
    model->setLocked(true);
    open();
    ASSERT_NE(window->lockedView(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return checks() == 1; }));
    // A short pause in which a second, unwanted prompt would turn up. Without it the count of 1
    // would be read too early to prove anything.
    QTest::qWait(50);
    // Dismissed: the lock stays, nothing is said.
    EXPECT_TRUE(model->locked());
    EXPECT_EQ(checks(), 1u);
    EXPECT_EQ(window->lockedView()->prompts(), 1);

    QTest::mouseClick(window->lockedView()->unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return checks() == 2; }));
    // The key goes to the lock view itself, not to its button, so Return must work wherever the
    // focus is inside the lock screen.
    QTest::keyClick(window->lockedView(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return checks() == 3; }));

    // Minimising and restoring the window is no new appearance.
    window->showMinimized();
    window->showNormal();
    QTest::qWait(50);
    EXPECT_EQ(checks(), 3u);

    // Accepted: the lock goes.
    authority.answer = FakeAuthority::Answer::authorized;
    // The fourth check, and the first one that is answered with yes.
    QTest::mouseClick(window->lockedView()->unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->locked(); }));
    ASSERT_TRUE(waitUntil([&] { return window->lockedView() == nullptr; }));
    EXPECT_TRUE(window->mainView()->isEnabled());

    // Locked again later: a new appearance prompts by itself once more.
    authority.answer = FakeAuthority::Answer::hold;
    model->setLocked(true);
    // One prompt for the first appearance, two for the click and the Return key, one for the
    // accepted click, and the fifth for this new appearance, without any click.
    ASSERT_TRUE(waitUntil([&] { return checks() == 5; }));
    // The screen goes (signed out): its pending prompt is withdrawn.
    model->setPhase(AppModel::Phase::signedOut);
    ASSERT_TRUE(waitUntil([&] { return !authority.cancelled.isEmpty(); }));
}

namespace {

// Counts the times a window comes on screen.
class ShowCounter : public QObject {
public:
    // installEventFilter takes no ownership. The counter lives on the test's stack, and Qt drops
    // the filter when the counter is destroyed.
    explicit ShowCounter(QWidget *watched) { watched->installEventFilter(this); }
    // Counts from the moment the filter is installed, so a widget that is already visible starts
    // at 0.
    int shows = 0;

protected:
    // Counting catches a brief show that isVisible() would miss once the widget is hidden again.
    // Returning false lets the event go on to the widget, which behaves as if unwatched.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

} // namespace

TEST_F(LockWithAuthorityTest, SheetsHideUnderTheLockAndComeBackAsTheyWereLeft) {
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    authority.answer = FakeAuthority::Answer::dismissed;
    model->setPhase(AppModel::Phase::signedIn);
    open();
    // A sheet with a name half typed.
    window->nav()->setSheet(SheetKind::newFolder(QStringLiteral("root")));
    auto *sheet = qobject_cast<NameSheet *>(window->mainView()->sheets()->sheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // Selecting all makes the typed text replace whatever the field was filled with.
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("Budget 2026"));
    // Position 6 is just after "Budget", while typing left the cursor at 11, the end of the text.
    // A sheet that was rebuilt or refilled would hardly come back with the cursor here.
    sheet->field()->setCursorPosition(6);
    ShowCounter sheetShows(sheet);

    model->setLocked(true);
    ASSERT_NE(window->lockedView(), nullptr);
    EXPECT_FALSE(sheet->isVisible());
    // The cover keeps a list of the widgets it has hidden, and this list decides what comes back
    // after the lock.
    EXPECT_EQ(window->lockCover()->held(), QList<QWidget *>{sheet});
    // A confirmation asked for under the lock waits unseen.
    window->nav()->setConfirmEmptyTrash(true);
    QMessageBox *box = window->mainView()->confirmations()->emptyTrashBox();
    ASSERT_NE(box, nullptr);
    ShowCounter boxShows(box);
    // Time for a box that ignores the lock to appear. The counter would also record one that was
    // shown and hidden again.
    QTest::qWait(50);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(boxShows.shows, 0);
    // Nothing blocks the window: its lock screen's prompt is reachable.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    // The first check comes from the lock screen appearing, the second from the click. Both are
    // dismissed, and neither may bring the sheet back, not even for a moment.
    ASSERT_TRUE(waitUntil([&] { return checks() == 1; }));
    QTest::mouseClick(window->lockedView()->unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return checks() == 2; }));
    EXPECT_EQ(sheetShows.shows, 0);
    EXPECT_FALSE(sheet->isVisible());

    // Unlocked: the same sheet as it was left, then the waiting box.
    authority.answer = FakeAuthority::Answer::authorized;
    QTest::mouseClick(window->lockedView()->unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->locked(); }));
    // Compared by address: it has to be the same dialog. One show and no more means it came back
    // in a single step.
    EXPECT_EQ(window->mainView()->sheets()->sheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheetShows.shows, 1);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Budget 2026"));
    EXPECT_EQ(sheet->field()->cursorPosition(), 6);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(boxShows.shows, 1);
    EXPECT_TRUE(window->lockCover()->held().isEmpty());

    // Answered under a later lock, the box is not shown again after it.
    authority.answer = FakeAuthority::Answer::hold;
    model->setLocked(true);
    EXPECT_FALSE(box->isVisible());
    // The box is answered while hidden. It must leave the cover's list, or the next unlock would
    // ask the question again. The sheet was not answered and stays in the list.
    box->reject();
    ASSERT_TRUE(waitUntil([&] { return !window->nav()->confirmEmptyTrash(); }));
    EXPECT_EQ(window->lockCover()->held(), QList<QWidget *>{sheet});
}

TEST_F(RootTest, WithoutAnyWayToCheckTheOwnerTheLockLiftsAtOnce) {
    // No system bus in this environment: nothing can check the owner.
    model.setPhase(AppModel::Phase::signedIn);
    model.setLocked(true);
    auto window = open();
    // Nothing in the test clears the flag or clicks the button, so the lock has to lift by itself.
    // Otherwise a user without a working check would be shut out for good.
    ASSERT_TRUE(waitUntil([&] { return !model.locked(); }));
    ASSERT_TRUE(waitUntil([&] { return window->lockedView() == nullptr; }));
}
