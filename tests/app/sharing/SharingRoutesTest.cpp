// The window's sheet router shows the sharing sheets for their cases once
// they are registered, and closing one clears the navigator's sheet; under
// the lock a sheet hides and comes back with what was typed.

#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/sharing/MembersSheet.h"
#include "app/sharing/PortalForm.h"
#include "app/sharing/PortalSheet.h"
#include "app/sharing/SharingViews.h"
#include "app/shell/LockCover.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QLineEdit>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

// Drives a sheet router by setting sheets on the model's navigator, then checks which widget
// appears and whether it survives being covered. The views are registered first, since the router
// is given that registry to find a sheet for each case. Control also runs the other way: a key
// pressed in the sheet must empty the navigator. Covering the window only changes visibility, so
// the widget and its fields have to be the same ones afterwards.
TEST_F(SharingTest, TheRouterShowsTheSharingSheets) {
    ShellViews views;
    registerSharingViews(views);
    QWidget window;
    window.show();
    SheetRouter router(&model, model.nav(), &views, &window);
    const DriveItem projets = folder(QStringLiteral("d-projets"), QStringLiteral("Projets"));

    model.nav()->setSheet(SheetKind::members(projets));
    ASSERT_TRUE(router.sheet());
    EXPECT_TRUE(qobject_cast<MembersSheet *>(router.sheet()));
    EXPECT_TRUE(router.sheet()->isVisible());

    model.nav()->setSheet(SheetKind::portal(projets));
    ASSERT_TRUE(router.sheet());
    EXPECT_TRUE(qobject_cast<PortalSheet *>(router.sheet()));
    // The id joins the kind of sheet with the folder's id, so d-projets gives portal-d-projets and
    // two folders give different ids.
    EXPECT_EQ(router.sheetID(), QStringLiteral("portal-d-projets"));

    QTest::keyClick(router.sheet(), Qt::Key_Escape);
    // Both ends are checked: Escape has to clear the navigator's sheet, and the router has to let
    // go of its widget in turn.
    EXPECT_FALSE(model.nav()->sheet());
    EXPECT_FALSE(router.sheet());
}

TEST_F(SharingTest, UnderTheLockASheetHidesAndKeepsWhatWasTyped) {
    ShellViews views;
    registerSharingViews(views);
    QWidget window;
    window.show();
    LockCover cover(&window);
    SheetRouter router(&model, model.nav(), &views, &window);
    const DriveItem projets = folder(QStringLiteral("d-projets"), QStringLiteral("Projets"));

    model.nav()->setSheet(SheetKind::members(projets));
    auto *members = qobject_cast<MembersSheet *>(router.sheet());
    ASSERT_TRUE(members);
    members->emailField()->setText(QStringLiteral("zoe@nubo"));
    // QLineEdit emits textEdited only for edits by the user, not for setText, so the signal is
    // sent by hand to stand in for typing.
    emit members->emailField()->textEdited(members->emailField()->text());
    cover.setCovered(true);
    EXPECT_FALSE(members->isVisible());
    cover.setCovered(false);
    EXPECT_TRUE(members->isVisible());
    EXPECT_EQ(members->emailField()->text(), QStringLiteral("zoe@nubo"));

    // Replaces the members sheet, so the members pointer is not used past this point.
    model.nav()->setSheet(SheetKind::portal(projets));
    auto *portal = qobject_cast<PortalSheet *>(router.sheet());
    ASSERT_TRUE(portal);
    // Starts from the form's current fields and changes three of them, so the later comparison of
    // the whole struct also covers the values left alone.
    PortalFields typed = portal->form()->fields();
    typed.usePassword = true;
    typed.password = QStringLiteral("tournesol");
    typed.brandName = QStringLiteral("Cabinet");
    portal->form()->setFields(typed);
    cover.setCovered(true);
    EXPECT_FALSE(portal->isVisible());
    cover.setCovered(false);
    EXPECT_TRUE(portal->isVisible());
    // Hidden is not closed: the password stays with everything else.
    EXPECT_EQ(portal->form()->fields(), typed);
    // The struct could match while the input had been emptied, so the text of the widget itself is
    // read as well.
    EXPECT_EQ(portal->findChild<QLineEdit *>(QStringLiteral("portal-password"))->text(),
              QStringLiteral("tournesol"));
}
