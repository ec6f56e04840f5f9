#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/Confirmations.h"
#include "app/shell/MainView.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Components.h"
#include "app/ui/MoveSheet.h"
#include "app/ui/NameSheet.h"
#include "core/api/APIClient.h"
#include "core/model/DriveItem.h"
#include "core/model/Requests.h"
#include "core/store/MetadataStore.h"
#include "tests/app/session/SessionFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>


using namespace nubo;
using namespace nubo::test;

namespace {

// A signed-in main window over the stateful server.
class SheetsTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        view = std::make_unique<MainView>(model.get(), model->nav(), &views);
        view->resize(1180, 760);
        view->show();
    }
    void TearDown() override { view.reset(); }

    Navigator &nav() { return *model->nav(); }
    // Lets the sync engine's rests pass until `condition` holds.
    bool synced(const std::function<bool()> &condition) {
        for (int turn = 0; turn < 40 && !condition(); ++turn) {
            time->advance(15);
            waitUntil(condition, 250);
        }
        return condition();
    }
    // A file on the server, read into the mirror.
    DriveItem seeded(const QString &name) {
        const QString id = server.core.addFile(name, "contenu");
        EXPECT_TRUE(synced([&] { return model->item(id).has_value(); }));
        return model->item(id).value_or(DriveItem{});
    }
    DriveItem trashed(const QString &name) {
        const DriveItem item = seeded(name);
        const Selection selection({item.id}, {});
        blockOn(client()->trash(selection));
        EXPECT_TRUE(synced([&] { return model->item(item.id) && model->item(item.id)->isTrashed(); }));
        return model->item(item.id).value_or(item);
    }

    ShellViews views;
    std::unique_ptr<MainView> view;
};

QAbstractButton *buttonNamed(QMessageBox *box, const char *name) {
    for (QAbstractButton *button : box->buttons())
        if (button->objectName() == QLatin1String(name)) return button;
    return nullptr;
}

} // namespace

TEST_F(SheetsTest, ConfirmationTextsButtonsAndEscape) {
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
    EXPECT_EQ(Confirmations::purgeTitle(12), QStringLiteral("Supprimer définitivement 12 élément(s) ?"));

    // Escape acts as "Annuler": the request goes, nothing is deleted.
    QTest::keyClick(purge, Qt::Key_Escape);
    EXPECT_TRUE(nav().confirmPurge().empty());
    EXPECT_EQ(view->confirmations()->purgeBox(), nullptr);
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

TEST_F(SheetsTest, PurgeDeletesTheItemsTakenWhenConfirmed) {
    const DriveItem a = trashed(QStringLiteral("a.txt"));
    const DriveItem b = trashed(QStringLiteral("b.txt"));
    nav().setConfirmPurge({a});
    QMessageBox *purge = view->confirmations()->purgeBox();
    ASSERT_NE(purge, nullptr);
    QTest::mouseClick(buttonNamed(purge, "confirm-destructive"), Qt::LeftButton);
    EXPECT_TRUE(nav().confirmPurge().empty());
    // A later request does not change the running deletion.
    nav().setConfirmPurge({b});
    ASSERT_TRUE(waitUntil([&] { return !model->item(a.id).has_value(); }));
    QTest::qWait(50);
    EXPECT_TRUE(model->item(b.id).has_value());
    QTest::mouseClick(buttonNamed(view->confirmations()->purgeBox(), "confirm-cancel"), Qt::LeftButton);
    EXPECT_TRUE(nav().confirmPurge().empty());

    nav().setConfirmEmptyTrash(true);
    QTest::mouseClick(buttonNamed(view->confirmations()->emptyTrashBox(), "confirm-destructive"), Qt::LeftButton);
    EXPECT_FALSE(nav().confirmEmptyTrash());
    ASSERT_TRUE(synced([&] { return !model->item(b.id).has_value(); }));
}

TEST_F(SheetsTest, NameSheetsCreateAndRename) {
    const QString root = model->store()->meta(QStringLiteral("root")).value_or(QString());
    nav().setSheet(SheetKind::newFolder(root));
    auto *sheet = qobject_cast<NameSheet *>(view->sheets()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Créer"));
    sheet->field()->setText(QStringLiteral("Projets"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    ASSERT_EQ(nav().selection().size(), 1);
    const std::optional<DriveItem> made = model->item(*nav().selection().begin());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, QStringLiteral("Projets"));
    EXPECT_FALSE(nav().sheet());

    const DriveItem file = seeded(QStringLiteral("a.txt"));
    nav().setSheet(SheetKind::rename(file));
    sheet = qobject_cast<NameSheet *>(view->sheets()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Renommer « a.txt »"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("a.txt"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Renommer"));
    sheet->field()->setText(QStringLiteral("b.txt"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    EXPECT_EQ(model->item(file.id)->name, QStringLiteral("b.txt"));

    // "Déplacer" hands the items and the chosen folder to the model's move.
    nav().setSheet(SheetKind::move({*model->item(file.id)}));
    auto *mover = qobject_cast<MoveSheet *>(view->sheets()->sheet());
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->heading()->text(), QStringLiteral("Déplacer « b.txt » vers…"));
    // The tree is the mirror's: the new folder shows once the server has made it (under the server's id).
    const auto projets = [&] {
        for (const MoveSheet::Node &node : MoveSheet::folderTree(model->store().get(), root, {}))
            if (node.name == QStringLiteral("Projets")) return node.id;
        return QString();
    };
    ASSERT_TRUE(synced([&] { return !projets().isEmpty() && mover->select(projets()); }));
    ASSERT_TRUE(mover->moveButton()->isEnabled());
    QTest::mouseClick(mover->moveButton(), Qt::LeftButton);
    EXPECT_EQ(model->item(file.id)->parentID, std::optional<QString>(projets()));
    EXPECT_FALSE(nav().sheet());
}
