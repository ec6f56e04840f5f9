/*
 * Drives the purge and empty-trash confirmations through a real main window. Each test sets a
 * request on the navigator, takes the message box that the confirmations object builds for it, and
 * answers it by key, by mouse or by withdrawing the request. The navigator's request and the box
 * go together: once one is gone, the other must be too. Whether a deletion really ran is read from
 * the model's items.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/Confirmations.h"
#include "app/shell/LoginView.h"
#include "app/shell/MainView.h"
#include "app/shell/RootView.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "tests/app/shell/MainViewSessionFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

using ConfirmTest = MainViewSessionTest;

// Gives null when no button carries that object name. Callers use the result without a check, so
// the object names here must match those set on the box.
QAbstractButton *buttonNamed(QMessageBox *box, const char *name) {
    for (QAbstractButton *button : box->buttons())
        if (button->objectName() == QLatin1String(name)) return button;
    return nullptr;
}

} // namespace

TEST_F(ConfirmTest, ConfirmationTextsButtonsAndEscape) {
    const DriveItem a = trashed(QStringLiteral("a.txt"));
    nav().setConfirmPurge({a});
    QMessageBox *purge = view->confirmations()->purgeBox();
    ASSERT_NE(purge, nullptr);
    EXPECT_TRUE(purge->isVisible());
    EXPECT_EQ(purge->text(), QStringLiteral("Supprimer définitivement 1 élément(s) ?"));
    EXPECT_EQ(purge->informativeText(),
              QStringLiteral("Cette action est irréversible : les fichiers et toutes leurs versions seront effacés de Nubo."));
    // Both buttons with their roles; the desktop arranges them.
    ASSERT_EQ(purge->buttons().size(), 2);
    EXPECT_EQ(buttonNamed(purge, "confirm-destructive")->text(), QStringLiteral("Supprimer définitivement"));
    EXPECT_EQ(purge->buttonRole(buttonNamed(purge, "confirm-destructive")), QMessageBox::DestructiveRole);
    EXPECT_EQ(buttonNamed(purge, "confirm-cancel")->text(), QStringLiteral("Annuler"));
    EXPECT_EQ(purge->buttonRole(buttonNamed(purge, "confirm-cancel")), QMessageBox::RejectRole);
    // The count is put in as it is: 12 gives "12 élément(s)", with the same wording as for 1.
    EXPECT_EQ(Confirmations::purgeTitle(12), QStringLiteral("Supprimer définitivement 12 élément(s) ?"));

    // Escape acts as "Annuler": the request goes, nothing is deleted.
    QTest::keyClick(purge, Qt::Key_Escape);
    EXPECT_TRUE(nav().confirmPurge().empty());
    EXPECT_EQ(view->confirmations()->purgeBox(), nullptr);
    // A deletion would finish later, so the item is checked only after the event loop has had 50
    // ms to run one.
    QTest::qWait(50);
    EXPECT_TRUE(model->item(a.id).has_value());

    nav().setConfirmEmptyTrash(true);
    QMessageBox *empty = view->confirmations()->emptyTrashBox();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("Vider la corbeille ?"));
    EXPECT_EQ(empty->informativeText(), QStringLiteral("Tout le contenu de la corbeille sera effacé définitivement de Nubo."));
    EXPECT_EQ(buttonNamed(empty, "confirm-destructive")->text(), QStringLiteral("Vider la corbeille"));
    QTest::keyClick(empty, Qt::Key_Escape);
    EXPECT_FALSE(nav().confirmEmptyTrash());
    QTest::qWait(50);
    EXPECT_TRUE(model->item(a.id).has_value());
}

TEST_F(ConfirmTest, PurgeDeletesTheItemsTakenWhenConfirmed) {
    const DriveItem a = trashed(QStringLiteral("a.txt"));
    const DriveItem b = trashed(QStringLiteral("b.txt"));
    nav().setConfirmPurge({a});
    QMessageBox *purge = view->confirmations()->purgeBox();
    ASSERT_NE(purge, nullptr);
    QTest::mouseClick(buttonNamed(purge, "confirm-destructive"), Qt::LeftButton);
    // The request is cleared by the click itself, while the deletion is still on its way.
    EXPECT_TRUE(nav().confirmPurge().empty());
    // A later request does not change the running deletion.
    nav().setConfirmPurge({b});
    // Waits without moving the fake clock, so the purge has to take the item out of the model by
    // itself.
    ASSERT_TRUE(waitUntil([&] { return !model->item(a.id).has_value(); }));
    QTest::qWait(50);
    EXPECT_TRUE(model->item(b.id).has_value());
    // The box is fetched again because the request for b opened a new one after the first was
    // answered.
    QTest::mouseClick(buttonNamed(view->confirmations()->purgeBox(), "confirm-cancel"), Qt::LeftButton);
    EXPECT_TRUE(nav().confirmPurge().empty());

    nav().setConfirmEmptyTrash(true);
    QTest::mouseClick(buttonNamed(view->confirmations()->emptyTrashBox(), "confirm-destructive"), Qt::LeftButton);
    EXPECT_FALSE(nav().confirmEmptyTrash());
    // Unlike the wait for a, this one also moves the fake clock, so the removal may arrive through
    // a later sync.
    ASSERT_TRUE(synced([&] { return !model->item(b.id).has_value(); }));
}

TEST_F(ConfirmTest, ARequestWithdrawnElsewhereClosesItsBoxAndRunsNothing) {
    const DriveItem a = trashed(QStringLiteral("a.txt"));
    nav().setConfirmPurge({a});
    // A QPointer turns null when its object is destroyed, so the end of the test can tell a
    // deleted box from one that was only dropped.
    const QPointer<QMessageBox> purge = view->confirmations()->purgeBox();
    ASSERT_NE(purge, nullptr);
    nav().setConfirmPurge({});
    EXPECT_EQ(view->confirmations()->purgeBox(), nullptr);

    nav().setConfirmEmptyTrash(true);
    const QPointer<QMessageBox> empty = view->confirmations()->emptyTrashBox();
    ASSERT_NE(empty, nullptr);
    nav().setConfirmEmptyTrash(false);
    EXPECT_EQ(view->confirmations()->emptyTrashBox(), nullptr);

    // The accessors are null at once, but the box objects may be deleted later by the event loop,
    // which runs here.
    QTest::qWait(50);
    EXPECT_TRUE(purge.isNull());
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(model->item(a.id).has_value());
}
