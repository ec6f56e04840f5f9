/*
 * Checks that a sheet disappears while the application is locked and comes back as the same widget
 * with its typed text. Each test opens a real window, puts a sheet up through the navigator,
 * switches the lock on and off on the model, and compares the widget and its content before and
 * after. Hiding is expected at once, whereas the return is waited for. The lock's authority sits
 * on a private bus and withholds its answer, so no outside reply can lift the lock halfway.
 */
#include "tests/app/ask/AskFixture.h"
#include "tests/app/support/FakeAuthority.h"

#include "app/ask/AskView.h"
#include "app/ask/CollectionEditor.h"
#include "app/ask/CollectionViews.h"
#include "app/ask/SuggestionsSheet.h"
#include "app/model/SheetKind.h"
#include "app/shell/LockCover.h"
#include "app/shell/MainView.h"
#include "app/shell/RootView.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"

#include <QDialog>
#include <QLineEdit>
#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// A signed-in model whose lock screen asks a polkit of the test's own, which
// holds its answer: the lock stays until the test lifts it.
class AskLockTest : public SessionTest {
protected:
    // The base fixture's model was built with another system bus, so it is stopped and replaced.
    // The bus has to be in the environment before the new model is made from it, and the authority
    // is told to hold before anything can ask it.
    AskLockTest()
        : served(bus, FakeAuthority::serviceName(), FakeAuthority::objectPath(), &authority) {
        authority.answer = FakeAuthority::Answer::hold;
        awaitStop(model->stop());
        env.environment.systemBus = bus.connection();
        model = std::make_unique<AppModel>(env.environment);
    }

    // The order matters: served is built from the bus and the authority, so it comes after both
    // and is destroyed before them.
    PrivateBus bus;
    FakeAuthority authority;
    BusService served;
};

} // namespace

TEST_F(AskLockTest, TheSheetHidesUnderTheLockAndComesBackUnchanged) {
    // Where the private bus or its service cannot be set up, the test is skipped instead of
    // failing.
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    startSession();
    // Declared before the window, which is given its address, so it outlives the window. The ask
    // entry is the one this test needs.
    ShellViews views;
    views.ask = [](AppModel &model, Navigator *nav, const std::optional<DriveItem> &item,
                   std::function<void()> onOpen, std::function<void()> onClose,
                   QWidget *parent) -> QWidget * {
        return new AskView(&model, nav, item, std::move(onOpen), std::move(onClose), parent);
    };
    RootView window(model.get(), &views);
    window.show();
    // The main view appears some time after the window is shown, and the navigator's sheet needs
    // it.
    ASSERT_TRUE(waitUntil([&] { return window.mainView() != nullptr; }));
    window.nav()->setSheet(SheetKind::ask(std::nullopt));
    QDialog *sheet = window.mainView()->sheets()->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("ask-sheet"));
    EXPECT_EQ(sheet->size(), QSize(SheetRouter::askWidth, SheetRouter::askHeight));
    auto *panel = sheet->findChild<AskView *>();
    ASSERT_NE(panel, nullptr);
    // The text is typed once the conversation page is in front, so that a later page change cannot
    // be mistaken for an effect of the lock.
    ASSERT_TRUE(waitUntil([&] { return panel->body()->currentWidget() == panel->conversation(); }));
    panel->field()->setPlainText(QStringLiteral("Une question en cours"));
    ASSERT_TRUE(sheet->isVisible());

    model->setLocked(true);
    EXPECT_FALSE(sheet->isVisible()) << "no drive names stay on screen under the lock";
    // The cover keeps a list of what it hid, and the router still owns the sheet; together they
    // allow the same widget to return.
    EXPECT_EQ(window.lockCover()->held(), QList<QWidget *>{sheet});
    EXPECT_EQ(window.mainView()->sheets()->sheet(), sheet) << "hidden, not closed";

    model->setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    // The same pointer as before: a rebuilt panel would have lost the question in progress.
    EXPECT_EQ(sheet->findChild<AskView *>(), panel);
    EXPECT_EQ(panel->field()->toPlainText(), QStringLiteral("Une question en cours"));
}

TEST_F(AskLockTest, CollectionSheetsHideUnderTheLockAndComeBackUnchanged) {
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    startSession();
    ShellViews views;
    registerCollectionViews(views);
    RootView window(model.get(), &views);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.mainView() != nullptr; }));

    window.nav()->setSheet(SheetKind::collection(std::nullopt));
    // Here the sheet is the editor itself, not a dialog around a panel, so the cast also proves
    // that the right kind was opened.
    auto *editor = qobject_cast<CollectionEditor *>(window.mainView()->sheets()->sheet());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), QSize(CollectionEditor::sheetWidth, CollectionEditor::sheetHeight));
    editor->nameField()->setText(QStringLiteral("En cours"));
    model->setLocked(true);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(window.mainView()->sheets()->sheet(), editor) << "hidden, not closed";
    model->setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("En cours"));

    // The editor is still open at this point. The new sheet takes its place, and the wait lasts
    // until the router reports the new type.
    window.nav()->setSheet(SheetKind::suggest({}));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SuggestionsSheet *>(window.mainView()->sheets()->sheet()); }));
    QDialog *suggestions = window.mainView()->sheets()->sheet();
    EXPECT_EQ(suggestions->objectName(), QStringLiteral("suggestions-sheet"));
    // The second sheet goes through the same lock cycle, which also shows that the cover works
    // again after an earlier unlock.
    model->setLocked(true);
    EXPECT_FALSE(suggestions->isVisible());
    model->setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return suggestions->isVisible(); }));
}
