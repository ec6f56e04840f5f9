/*
 * Drives two dialogs, one that asks for a name and one that picks a destination folder, through
 * real key presses, clicks and widget lookups. The name sheet previews the stored form of what is
 * typed but passes the typed text itself to its callback. The move sheet builds its tree from the
 * local mirror, leaves out the folders being moved and allows confirming only when at least one
 * item would change place. Its fixture attaches a small mirror to the model before a sheet is
 * built, and callbacks record into locals so that each test can tell whether an action ran.
 */
#include "app/model/AppModel.h"
#include "app/ui/Components.h"
#include "app/ui/MoveSheet.h"
#include "app/ui/NameSheet.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using namespace nubo;
using namespace nubo::test;

namespace {

// The parent is required here, so the root itself is built with driveItem and nullopt instead.
DriveItem folder(const QString &id, const QString &name, const QString &parent) {
    return driveItem(id, name, ItemKind::folder, parent);
}

// A window for a sheet to sit on, shown.
std::unique_ptr<QMainWindow> sheetParent() {
    // Sheets created on the stack take this window as their Qt parent, so they must be destroyed
    // before it. Otherwise the window would delete objects it did not allocate.
    auto window = std::make_unique<QMainWindow>();
    window->resize(800, 600);
    window->show();
    return window;
}

// ---- the name sheet ----

TEST(NameSheetPreview, SaysUnderWhichNameTheDriveStoresWhatWasTyped) {
    // A missing shown value means no preview is expected, for one of two reasons: the name is kept
    // apart from surrounding spaces, or nothing usable remains.
    struct Case {
        const char *typed;
        std::optional<const char *> shown; // between the guillemets
    };
    // The order of the clean-up shows in two rows. "  mot.  " loses its spaces and then the dot,
    // and losing the dot is enough to call for a preview. The tabs around "onglet" turn into
    // underscores instead of being trimmed like spaces.
    const Case cases[] = {
        {"a/b", "a_b"},
        {"  mot  ", std::nullopt},           // only surrounding spaces go
        {"mot.", "mot"},                      // a trailing dot goes
        {"  mot.  ", "mot"},
        {"deux  mots", "deux mots"},          // inner runs of spaces become one
        {"rapport.pdf", std::nullopt},        // nothing to change
        {"", std::nullopt},                   // nothing typed
        {"   ", std::nullopt},                // nothing usable
        {"...", std::nullopt},
        {"\tonglet\t", "_onglet_"},          // tabs are no characters a name keeps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<QString> preview = NameSheet::previewText(QString::fromUtf8(c.typed));
        if (!c.shown) {
            EXPECT_EQ(preview, std::nullopt);
            continue;
        }
        // With value_or, a missing preview fails the comparison as an empty string instead of
        // reading an empty optional.
        EXPECT_EQ(readText(preview.value_or(QString())), QStringLiteral("Sera enregistré sous « ") + QString::fromUtf8(*c.shown) +
                               QStringLiteral(" » (caractères non admis remplacés)."));
    }
}

TEST(NameSheetCommit, ReturnHandsOverTheTextAsTypedAndCloses) {
    auto window = sheetParent();
    QStringList ran;
    // Allocated on the heap because WA_DeleteOnClose makes the sheet delete itself, which must not
    // happen to a local. The guarded pointer below becomes null when it does.
    auto *sheet = new NameSheet(QStringLiteral("Renommer <b>x</b>"), QStringLiteral("Renommer"), QStringLiteral("x"),
                                [&ran](const QString &name) { ran.append(name); }, window.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NameSheet> alive(sheet);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The heading is the caller's text, markup and all.
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Renommer <b>x</b>"));

    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("name-field"));
    ASSERT_TRUE(field);
    // Focus arrives through window system events, so it is waited for. The field must have it
    // without a click, so that the user can type at once.
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Nom"));
    EXPECT_FALSE(sheet->previewLine()->isVisible());

    field->clear();
    // Typing a/b shows a_b in the preview, yet the callback below receives a/b: the replacement is
    // only announced here, not applied by the sheet.
    QTest::keyClicks(field, QStringLiteral("a/b"));
    EXPECT_TRUE(sheet->previewLine()->isVisible());
    EXPECT_EQ(readText(sheet->previewLine()->text()),
              QStringLiteral("Sera enregistré sous « a_b » (caractères non admis remplacés)."));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ran, QStringList{QStringLiteral("a/b")});
    // Deletion on close is deferred to the event loop, so the test has to let events run.
    EXPECT_TRUE(waitUntil([&] { return !alive; }));
}

TEST(NameSheetCommit, AnUnusableNameCannotBeCommitted) {
    auto window = sheetParent();
    int ran = 0;
    // The initial name is usable, so the action starts enabled and the changes below can be put
    // down to the edits.
    NameSheet sheet(QStringLiteral("Nouveau dossier"), QStringLiteral("Créer"), QStringLiteral("Dossier"),
                    [&ran](const QString &) { ++ran; }, window.get());
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QLineEdit *field = sheet.field();
    EXPECT_TRUE(sheet.actionButton()->isEnabled());

    // Cleared: no preview, the action disabled, Return leaves the sheet open.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(sheet.previewLine()->isVisible());
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    // Dots only are no name either.
    QTest::keyClicks(field, QStringLiteral(".."));
    // The same rule governs the button and the Return key: a name that cleans up to nothing
    // disables one and makes the other do nothing. The final count proves that neither attempt
    // reached the callback.
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(ran, 0);
}

TEST(NameSheetCommit, EscapeAndCancelCloseWithoutRunning) {
    auto window = sheetParent();
    // Each pass builds its own sheet and counter, so the second way out is not tested on a dialog
    // that is already closed.
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Annuler");
        int ran = 0;
        NameSheet sheet(QStringLiteral("Renommer"), QStringLiteral("Renommer"), QStringLiteral("plan.pdf"),
                        [&ran](const QString &) { ++ran; }, window.get());
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (escape)
            QTest::keyClick(sheet.field(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(sheet.isVisible());
        // The result is checked as well as the visibility, since a confirmed sheet would be hidden
        // too.
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        EXPECT_EQ(ran, 0);
    }
}

// ---- the move sheet ----

// A mirror: root ─ A ─ A1 ─ A1a, A ─ a.txt, B ─ B1, C (only subfolder A… moved), a file at the root.
class MoveSheetTest : public ::testing::Test {
protected:
    // The model is given the mirror here, before any sheet exists, so a sheet can read its folders
    // as it is built. The member env is declared first because the model is initialised from it.
    MoveSheetTest()
        : model(env.environment) {
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        store->upsert({driveItem(QStringLiteral("root"), QString(), ItemKind::folder, std::nullopt),
                       folder(QStringLiteral("A"), QStringLiteral("Archives"), QStringLiteral("root")),
                       folder(QStringLiteral("A1"), QStringLiteral("2024"), QStringLiteral("A")),
                       folder(QStringLiteral("A1a"), QStringLiteral("Mars"), QStringLiteral("A1")),
                       driveItem(QStringLiteral("a.txt"), QStringLiteral("a.txt"), ItemKind::file, QStringLiteral("A")),
                       folder(QStringLiteral("B"), QStringLiteral("Bureau <b>gras</b>"), QStringLiteral("root")),
                       folder(QStringLiteral("B1"), QStringLiteral("Notes"), QStringLiteral("B")),
                       folder(QStringLiteral("C"), QStringLiteral("Courrier"), QStringLiteral("root")),
                       folder(QStringLiteral("C1"), QStringLiteral("Reçu"), QStringLiteral("C")),
                       driveItem(QStringLiteral("x"), QStringLiteral("x.pdf"), ItemKind::file, QStringLiteral("root"))});
        // The tree starts from this stored id, not from a search for an item without a parent.
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setStore(store);
        window = sheetParent();
    }

    // The id must be in the mirror, because the optional is dereferenced unchecked.
    DriveItem item(const QString &id) const { return *store->item(id); }

    // The rows as "name" lines, children indented by two spaces.
    static QStringList rows(const QTreeView *tree) {
        QStringList lines;
        // The cast is unchecked and relies on the sheet filling its tree through a
        // QStandardItemModel.
        auto *rows = static_cast<QStandardItemModel *>(tree->model());
        // A std::function gives the lambda a name it can call itself by. Notes, one level below
        // Bureau, comes out as "  Notes", so a single list comparison checks names, order and
        // depth.
        std::function<void(QStandardItem *, int)> walk = [&](QStandardItem *parent, int depth) {
            for (int i = 0; i < parent->rowCount(); ++i) {
                lines.append(QString(depth * 2, u' ') + readText(parent->child(i)->text()));
                walk(parent->child(i), depth + 1);
            }
        };
        // The invisible root is not a row, so its children are the top level at depth 0.
        walk(rows->invisibleRootItem(), 0);
        return lines;
    }

    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
    std::unique_ptr<QMainWindow> window;
};

TEST_F(MoveSheetTest, HeadingNamesOneItemOrCountsThem) {
    EXPECT_EQ(readText(MoveSheet::headingText({item(QStringLiteral("x"))})), QStringLiteral("Déplacer « x.pdf » vers…"));
    EXPECT_EQ(MoveSheet::headingText({item(QStringLiteral("x")), item(QStringLiteral("A")), item(QStringLiteral("B"))}),
              QStringLiteral("Déplacer 3 éléments vers…"));
    // Only a single item is named; an empty list is counted like a list of several.
    EXPECT_EQ(MoveSheet::headingText({}), QStringLiteral("Déplacer 0 éléments vers…"));
    MoveSheet sheet(&model, {item(QStringLiteral("B"))}, nullptr, window.get());
    EXPECT_EQ(readText(sheet.heading()->text()), QStringLiteral("Déplacer « Bureau <b>gras</b> » vers…"));
}

TEST_F(MoveSheetTest, TheTreeLeavesOutFilesAndTheMovedFoldersWithWhatTheyHold) {
    // Moving A1 also removes Mars, which it holds, and leaves Archives with just a file. Moving C1
    // leaves Courrier with nothing. Both parents stay listed, since they are still possible
    // destinations.
    MoveSheet sheet(&model, {item(QStringLiteral("A1")), item(QStringLiteral("C1"))}, nullptr, window.get());
    sheet.show();
    // The root row stands beside the top-level folders; names show as they are.
    EXPECT_EQ(rows(sheet.tree()), (QStringList{QStringLiteral("Mon Drive"), QStringLiteral("Archives"),
                                               QStringLiteral("Bureau <b>gras</b>"), QStringLiteral("  Notes"),
                                               QStringLiteral("Courrier")}));
    auto *rowsModel = static_cast<QStandardItemModel *>(sheet.tree()->model());
    // Folders whose only subfolders move show no disclosure; the others start closed.
    EXPECT_FALSE(rowsModel->hasChildren(rowsModel->index(1, 0)));
    // Rows follow the list above: 0 is Mon Drive, 1 Archives, 2 Bureau and 3 Courrier.
    EXPECT_FALSE(rowsModel->hasChildren(rowsModel->index(3, 0)));
    EXPECT_TRUE(rowsModel->hasChildren(rowsModel->index(2, 0)));
    EXPECT_FALSE(sheet.tree()->isExpanded(rowsModel->index(2, 0)));

    // Moving a top-level folder: neither it nor anything inside it is listed; its siblings are.
    const std::vector<MoveSheet::Node> tree =
        MoveSheet::folderTree(store.get(), QStringLiteral("root"), {QStringLiteral("A")});
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].id, QStringLiteral("B"));
    EXPECT_EQ(tree[1].id, QStringLiteral("C"));
}

TEST_F(MoveSheetTest, FoldersDeeperThanTwelveLevelsAndLoopsEnd) {
    // A chain of 14 folders below the root.
    std::vector<DriveItem> chain;
    // Each new folder becomes the parent of the next, so L1 hangs below the root and L14 is the
    // deepest. The two looping folders cannot be reached from the root and do not affect the first
    // count.
    QString parent = QStringLiteral("root");
    for (int level = 1; level <= 14; ++level) {
        const QString id = QStringLiteral("L%1").arg(level);
        chain.push_back(folder(id, QStringLiteral("Niveau %1").arg(level), parent));
        parent = id;
    }
    // Two folders that are each other's parent.
    chain.push_back(folder(QStringLiteral("loop1"), QStringLiteral("Boucle 1"), QStringLiteral("loop2")));
    chain.push_back(folder(QStringLiteral("loop2"), QStringLiteral("Boucle 2"), QStringLiteral("loop1")));
    store->upsert(chain);

    // Counts levels by following, at each one, the first node whose id starts with the prefix. The
    // prefix is needed because L1 has the fixture's own folders beside it. The walk ends when a
    // level has no match or a node has no children.
    auto deepest = [](const std::vector<MoveSheet::Node> &nodes, const QString &prefix) {
        int levels = 0;
        const std::vector<MoveSheet::Node> *level = &nodes;
        while (true) {
            const auto it = std::find_if(level->begin(), level->end(),
                                         [&](const MoveSheet::Node &node) { return node.id.startsWith(prefix); });
            if (it == level->end()) return levels;
            ++levels;
            if (!it->children) return levels;
            level = &*it->children;
        }
    };
    // Fourteen levels exist and twelve are listed, so the two deepest folders are cut off.
    EXPECT_EQ(deepest(MoveSheet::folderTree(store.get(), QStringLiteral("root"), {}), QStringLiteral("L")), 12);
    // Starting from loop1, the tree alternates loop2, loop1, loop2 and so on. Only the depth limit
    // ends it, which keeps a damaged mirror from recursing forever.
    EXPECT_EQ(deepest(MoveSheet::folderTree(store.get(), QStringLiteral("loop1"), {}), QStringLiteral("loop")), 12);
}

TEST_F(MoveSheetTest, DeplacerIsEnabledOnlyWhenSomethingWouldMove) {
    // The two items have different parents, A and B. In the mixed rows one item is already at the
    // target, and the move is allowed because the other is not.
    const DriveItem inA = item(QStringLiteral("a.txt"));
    const DriveItem inB = item(QStringLiteral("B1"));
    // With no parent, this item matches no target, so even the root counts as a move.
    DriveItem orphan = driveItem(QStringLiteral("o"), QStringLiteral("o"), ItemKind::file, std::nullopt);
    struct Case {
        const char *name;
        std::vector<DriveItem> items;
        std::optional<QString> target;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing chosen", {inA}, std::nullopt, false},
        {"no items", {}, QStringLiteral("B"), false},
        {"already there", {inA}, QStringLiteral("A"), false},
        {"elsewhere", {inA}, QStringLiteral("B"), true},
        {"two folders, the first", {inA, inB}, QStringLiteral("A"), true},
        {"two folders, the second", {inA, inB}, QStringLiteral("B"), true},
        {"an item without a parent", {orphan}, QStringLiteral("root"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MoveSheet::canMove(c.items, c.target), c.enabled);
    }

    // The same through the sheet's selection.
    MoveSheet sheet(&model, {inA}, nullptr, window.get());
    // A new sheet has no destination chosen, so there is nothing to confirm yet.
    EXPECT_FALSE(sheet.moveButton()->isEnabled());
    ASSERT_TRUE(sheet.select(QStringLiteral("A")));
    EXPECT_EQ(sheet.target(), std::optional<QString>(QStringLiteral("A")));
    EXPECT_FALSE(sheet.moveButton()->isEnabled());
    // The root row is selected by the root's real id. For a file lying in A this is a true move,
    // so the button becomes enabled.
    ASSERT_TRUE(sheet.select(QStringLiteral("root")));
    EXPECT_TRUE(sheet.moveButton()->isEnabled());
}

TEST_F(MoveSheetTest, ConfirmingMovesToTheChosenFolderAndCloses) {
    std::vector<std::pair<QStringList, QString>> moves;
    // Keeps just the ids and the destination, in the order the sheet passes them. It is used by
    // both sheets below, so one list shows whether the second added anything.
    auto record = [&moves](const std::vector<DriveItem> &items, const QString &to) {
        QStringList ids;
        for (const DriveItem &moved : items)
            ids.append(moved.id);
        moves.emplace_back(ids, to);
    };
    {
        // The items come from different folders, the root and A, and neither is in B1. The scope
        // destroys this sheet before the next one is opened on the same window.
        MoveSheet sheet(&model, {item(QStringLiteral("x")), item(QStringLiteral("a.txt"))}, record, window.get());
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Return in the tree confirms.
        ASSERT_TRUE(sheet.select(QStringLiteral("B1")));
        QTest::keyClick(sheet.tree(), Qt::Key_Return);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, (QStringList{QStringLiteral("x"), QStringLiteral("a.txt")}));
    EXPECT_EQ(moves[0].second, QStringLiteral("B1"));

    // Escape moves nothing.
    MoveSheet sheet(&model, {item(QStringLiteral("x"))}, record, window.get());
    sheet.open();
    ASSERT_TRUE(sheet.select(QStringLiteral("A")));
    // A folder is selected and the move would be possible, so it is Escape alone that prevents it.
    // The list keeps its single entry from the first sheet.
    QTest::keyClick(sheet.tree(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(moves.size(), 1u);
}

TEST_F(MoveSheetTest, TheTreeIsReadOnOpeningAndAgainWhenTheMirrorChanges) {
    MoveSheet sheet(&model, {item(QStringLiteral("x"))}, nullptr, window.get());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(sheet.select(QStringLiteral("B1")));
    // Taken after showing and selecting, so the checks below compare differences and do not depend
    // on how many reads opening took.
    const int reads = sheet.reads();
    sheet.repaint();
    sheet.tree()->viewport()->repaint();
    EXPECT_EQ(sheet.reads(), reads);

    // Writing to the store does not notify the sheet by itself, so the new folder is still absent.
    // The tree is read again, once and before the call returns, when the model's revision is
    // bumped.
    store->upsert({folder(QStringLiteral("D"), QStringLiteral("Dessins"), QStringLiteral("root"))});
    EXPECT_FALSE(rows(sheet.tree()).contains(QStringLiteral("Dessins")));
    model.bumpRevision();
    EXPECT_EQ(sheet.reads(), reads + 1);
    EXPECT_TRUE(rows(sheet.tree()).contains(QStringLiteral("Dessins")));
    // The choice survives the new read.
    EXPECT_EQ(sheet.target(), std::optional<QString>(QStringLiteral("B1")));
    EXPECT_TRUE(sheet.moveButton()->isEnabled());
}

TEST_F(MoveSheetTest, SignedOutOnlyTheRootRowShows) {
    // Detaches the mirror that the fixture attached, before the sheet is built. Items already read
    // from the store stay usable.
    model.setStore(nullptr);
    MoveSheet sheet(&model, {item(QStringLiteral("x"))}, nullptr, window.get());
    EXPECT_EQ(rows(sheet.tree()), QStringList{QStringLiteral("Mon Drive")});
    // Its value is the empty id: no root can be read.
    ASSERT_TRUE(sheet.select(QString()));
    // The choice is present, even though its id is empty, which differs from nullopt, where no row
    // has been chosen.
    EXPECT_EQ(sheet.target(), std::optional<QString>(QString()));
}

} // namespace
