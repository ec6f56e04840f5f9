#include "tests/app/ask/AskFixture.h"
#include "tests/app/support/FakeAuthority.h"

#include "app/ask/AskView.h"
#include "app/model/SheetKind.h"
#include "app/shell/LockCover.h"
#include "app/shell/MainView.h"
#include "app/shell/RootView.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"

#include <QDialog>
#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// A signed-in model whose lock screen asks a polkit of the test's own, which
// holds its answer: the lock stays until the test lifts it.
class AskLockTest : public SessionTest {
protected:
    AskLockTest()
        : served(bus, FakeAuthority::serviceName(), FakeAuthority::objectPath(), &authority) {
        authority.answer = FakeAuthority::Answer::hold;
        awaitStop(model->stop());
        env.environment.systemBus = bus.connection();
        model = std::make_unique<AppModel>(env.environment);
    }

    PrivateBus bus;
    FakeAuthority authority;
    BusService served;
};

} // namespace

TEST_F(AskLockTest, TheSheetHidesUnderTheLockAndComesBackUnchanged) {
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    startSession();
    ShellViews views;
    views.ask = [](AppModel &model, Navigator *nav, const std::optional<DriveItem> &item,
                   std::function<void()> onOpen, std::function<void()> onClose,
                   QWidget *parent) -> QWidget * {
        return new AskView(&model, nav, item, std::move(onOpen), std::move(onClose), parent);
    };
    RootView window(model.get(), &views);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.mainView() != nullptr; }));
    window.nav()->setSheet(SheetKind::ask(std::nullopt));
    QDialog *sheet = window.mainView()->sheets()->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("ask-sheet"));
    EXPECT_EQ(sheet->size(), QSize(SheetRouter::askWidth, SheetRouter::askHeight));
    auto *panel = sheet->findChild<AskView *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->body()->currentWidget() == panel->conversation(); }));
    panel->field()->setPlainText(QStringLiteral("Une question en cours"));
    ASSERT_TRUE(sheet->isVisible());

    model->setLocked(true);
    EXPECT_FALSE(sheet->isVisible()) << "no drive names stay on screen under the lock";
    EXPECT_EQ(window.lockCover()->held(), QList<QWidget *>{sheet});
    EXPECT_EQ(window.mainView()->sheets()->sheet(), sheet) << "hidden, not closed";

    model->setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->findChild<AskView *>(), panel);
    EXPECT_EQ(panel->field()->toPlainText(), QStringLiteral("Une question en cours"));
}
