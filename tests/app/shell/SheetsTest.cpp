/*
 * Works the name and move sheets through their fields and buttons in a signed-in main view, then
 * looks at the model for the result. Each part sets a sheet on the navigator, fetches the dialog
 * from the sheet router, clicks its action button and expects the change. The parts build on each
 * other: the folder created first is the target of the move, and the renamed file is what gets
 * moved. Local changes are read right after the click, only the folder's arrival from the server
 * is awaited.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/SheetRouter.h"
#include "app/ui/Components.h"
#include "app/ui/MoveSheet.h"
#include "app/ui/NameSheet.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "tests/app/shell/MainViewSessionFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

using SheetsTest = MainViewSessionTest;

} // namespace

TEST_F(SheetsTest, NameSheetsCreateAndRename) {
    // The root folder's id comes from the store's own records. It is empty if none is stored.
    const QString root = model->store()->meta(QStringLiteral("root")).value_or(QString());
    nav().setSheet(SheetKind::newFolder(root));
    auto *sheet = qobject_cast<NameSheet *>(view->sheets()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Créer"));
    sheet->field()->setText(QStringLiteral("Projets"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    // The new folder becomes the selection, and that is where the test gets its id from. The size
    // is asserted first because begin() of an empty selection must not be read.
    ASSERT_EQ(nav().selection().size(), 1);
    const std::optional<DriveItem> made = model->item(*nav().selection().begin());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, QStringLiteral("Projets"));
    EXPECT_FALSE(nav().sheet());

    const DriveItem file = seeded(QStringLiteral("a.txt"));
    nav().setSheet(SheetKind::rename(file));
    sheet = qobject_cast<NameSheet *>(view->sheets()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(readText(sheet->heading()->text()), QStringLiteral("Renommer « a.txt »"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("a.txt"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Renommer"));
    sheet->field()->setText(QStringLiteral("b.txt"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    EXPECT_EQ(model->item(file.id)->name, QStringLiteral("b.txt"));

    // "Déplacer" hands the items and the chosen folder to the model's move.
    nav().setSheet(SheetKind::move({*model->item(file.id)}));
    auto *mover = qobject_cast<MoveSheet *>(view->sheets()->sheet());
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(readText(mover->heading()->text()), QStringLiteral("Déplacer « b.txt » vers…"));
    // The tree is the mirror's: the new folder shows once the server has made it (under the server's id).
    const auto projets = [&] {
        // Looks the folder up by name on every call, since the id it had when it was made locally
        // may have been replaced. An empty result means it is not in the tree yet.
        for (const MoveSheet::Node &node : MoveSheet::folderTree(model->store().get(), root, {}))
            if (node.name == QStringLiteral("Projets")) return node.id;
        return QString();
    };
    // The order matters: select() is only tried once there is an id to select, and the wait goes
    // on until it succeeds.
    ASSERT_TRUE(synced([&] { return !projets().isEmpty() && mover->select(projets()); }));
    ASSERT_TRUE(mover->moveButton()->isEnabled());
    QTest::mouseClick(mover->moveButton(), Qt::LeftButton);
    EXPECT_EQ(model->item(file.id)->parentID, std::optional<QString>(projets()));
    EXPECT_FALSE(nav().sheet());
}
