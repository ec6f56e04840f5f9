#include "app/ui/Appearance.h"
#include "app/ui/Bridges.h"
#include "app/ui/MainWindows.h"
#include "app/ui/RenameField.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QSet>
#include <QStringListModel>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nubo;
using nubo::test::waitUntil;

namespace {

// The shared registry emptied before and after a test.
struct CleanRegistry {
    CleanRegistry() { AnchorRegistry::shared().clear(); }
    ~CleanRegistry() { AnchorRegistry::shared().clear(); }
};

std::unique_ptr<QMainWindow> shownWindow(const QRect &geometry = QRect(100, 100, 400, 300)) {
    auto window = std::make_unique<QMainWindow>();
    window->setGeometry(geometry);
    window->setCentralWidget(new QWidget);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// ---- the anchor registry ----

TEST(AnchorRegistryTest, PrunesDeadEntriesOnlyPastTheLimit) {
    CleanRegistry clean;
    AnchorRegistry &registry = AnchorRegistry::shared();
    for (const int dead : {1000, 0}) {
        SCOPED_TRACE(dead);
        registry.clear();
        std::vector<std::unique_ptr<QWidget>> views;
        for (int i = 0; i < AnchorRegistry::pruneLimit; ++i) {
            views.push_back(std::make_unique<QWidget>());
            registry.registerView(views.back().get(), QString::number(i));
        }
        for (int i = 0; i < dead; ++i)
            views[size_t(i)].reset();
        // Dead entries wait for a registration past the limit.
        EXPECT_EQ(registry.count(), AnchorRegistry::pruneLimit);
        QWidget last;
        registry.registerView(&last, QStringLiteral("last"));
        EXPECT_EQ(registry.count(), AnchorRegistry::pruneLimit + 1 - dead);
        EXPECT_TRUE(registry.contains(QStringLiteral("last")));
        registry.clear();
    }
}

TEST(AnchorRegistryTest, UnregisterRemovesOnlyItsOwnLiveEntry) {
    CleanRegistry clean;
    AnchorRegistry &registry = AnchorRegistry::shared();
    const QString id = QStringLiteral("f1");
    QWidget cell;
    QWidget other;
    registry.registerView(&cell, id);
    registry.unregisterView(&other, id);
    EXPECT_TRUE(registry.contains(id));
    registry.unregisterView(&cell, QStringLiteral("f2"));
    EXPECT_TRUE(registry.contains(id));
    registry.unregisterView(&cell, id);
    EXPECT_FALSE(registry.contains(id));

    // A new anchor for the id takes the entry; the old anchor's end leaves it alone.
    QWidget newCell;
    {
        QWidget oldCell;
        auto *old = new FrameAnchor(&oldCell, id);
        new FrameAnchor(&newCell, id);
        delete old;
        EXPECT_TRUE(registry.contains(id));
    }
    EXPECT_TRUE(registry.contains(id));
    // An anchor goes with its widget, and takes its entry along.
    {
        QWidget cellOfItsOwn;
        new FrameAnchor(&cellOfItsOwn, QStringLiteral("own"));
        EXPECT_TRUE(registry.contains(QStringLiteral("own")));
    }
    EXPECT_FALSE(registry.contains(QStringLiteral("own")));
    // A widget gone without unregistering leaves a dead entry until pruned.
    {
        QWidget gone;
        registry.registerView(&gone, QStringLiteral("dead"));
    }
    EXPECT_TRUE(registry.contains(QStringLiteral("dead")));
    EXPECT_EQ(registry.screenFrame(QStringLiteral("dead")), std::nullopt);
    EXPECT_EQ(registry.snapshot(QStringLiteral("dead")), std::nullopt);

    // setId moves the anchor's entry.
    QWidget moving;
    FrameAnchor anchor(&moving, QStringLiteral("a"));
    anchor.setId(QStringLiteral("b"));
    EXPECT_FALSE(registry.contains(QStringLiteral("a")));
    EXPECT_TRUE(registry.contains(QStringLiteral("b")));

    // A row entry is removed only with its own view and row.
    QStringListModel names({QStringLiteral("un"), QStringLiteral("deux")});
    QListView list;
    list.setModel(&names);
    registry.registerRow(&list, names.index(0), QStringLiteral("r"));
    registry.unregisterRow(&list, names.index(1), QStringLiteral("r"));
    registry.unregisterView(&list, QStringLiteral("r"));
    EXPECT_TRUE(registry.contains(QStringLiteral("r")));
    registry.unregisterRow(&list, names.index(0), QStringLiteral("r"));
    EXPECT_FALSE(registry.contains(QStringLiteral("r")));
}

TEST(AnchorRegistryTest, FramesOnlyForShownAnchorsInsideTheirWindow) {
    CleanRegistry clean;
    AnchorRegistry &registry = AnchorRegistry::shared();
    auto window = shownWindow();
    QWidget *content = window->centralWidget();
    auto *cell = new QWidget(content);
    cell->setGeometry(20, 30, 60, 40);
    cell->show();
    FrameAnchor anchor(cell, QStringLiteral("in"));
    const std::optional<QRect> frame = registry.screenFrame(QStringLiteral("in"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, QRect(cell->mapToGlobal(QPoint(0, 0)), QSize(60, 40)));
    const std::optional<QPixmap> picture = registry.snapshot(QStringLiteral("in"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->deviceIndependentSize().toSize(), content->size());

    // Scrolled out of the window: no frame, but still a picture.
    cell->move(1000, 1000);
    EXPECT_EQ(registry.screenFrame(QStringLiteral("in")), std::nullopt);
    EXPECT_TRUE(registry.snapshot(QStringLiteral("in")));
    // Half inside: the whole rectangle.
    cell->move(380, 30);
    ASSERT_TRUE(registry.screenFrame(QStringLiteral("in")));
    EXPECT_EQ(registry.screenFrame(QStringLiteral("in"))->width(), 60);
    // Under a hidden ancestor: none.
    content->hide();
    EXPECT_EQ(registry.screenFrame(QStringLiteral("in")), std::nullopt);
    content->show();

    // A row anchors at its visual rectangle, and dies with the row.
    QStringListModel names({QStringLiteral("un"), QStringLiteral("deux")});
    auto *list = new QListView(content);
    list->setGeometry(0, 100, 200, 150);
    list->setModel(&names);
    list->show();
    registry.registerRow(list, names.index(1), QStringLiteral("row"));
    const QRect row = list->visualRect(names.index(1));
    EXPECT_EQ(registry.screenFrame(QStringLiteral("row")),
              QRect(list->viewport()->mapToGlobal(row.topLeft()), row.size()));
    names.removeRows(1, 1);
    EXPECT_EQ(registry.screenFrame(QStringLiteral("row")), std::nullopt);
    EXPECT_TRUE(registry.contains(QStringLiteral("row")));
}

// ---- the key catcher ----

TEST(KeyCatcherTest, OffersOwnWindowKeysOnceAndAConsumedKeyFiresNoShortcut) {
    auto window = shownWindow();
    auto *field = new QLineEdit(window->centralWidget());
    field->show();
    QList<int> offered;
    QSet<int> consumed = {Qt::Key_F5, Qt::Key_Space};
    KeyCatcher catcher(window->centralWidget(), [&](QKeyEvent *event) {
        offered.append(event->key());
        return consumed.contains(event->key());
    });
    int fired = 0;
    auto *action = new QAction(window.get());
    action->setShortcut(QKeySequence(Qt::Key_F5));
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&fired] { ++fired; });

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    // Consumed: no shortcut fires, and the press goes no further.
    QTest::keyClick(field, Qt::Key_F5);
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(offered, (QList<int>{Qt::Key_F5, Qt::Key_Space}));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(field->text(), QString());

    // Not consumed: the shortcut takes it, after the handler saw it once.
    consumed.clear();
    offered.clear();
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(offered, QList<int>{Qt::Key_F5});
    EXPECT_EQ(fired, 1);
    // A plain key reaches the field after the handler saw it once.
    offered.clear();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(offered, QList<int>{Qt::Key_A});
    EXPECT_EQ(field->text(), QStringLiteral("a"));

    // Another window's keys are never offered.
    auto other = shownWindow(QRect(600, 100, 200, 200));
    auto *otherField = new QLineEdit(other->centralWidget());
    otherField->show();
    offered.clear();
    QTest::keyClick(otherField, Qt::Key_B);
    EXPECT_TRUE(offered.isEmpty());

    // A window-modal dialog on the window takes its keys.
    QDialog sheet(window.get());
    sheet.setWindowModality(Qt::WindowModal);
    auto *sheetField = new QLineEdit(&sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    offered.clear();
    QTest::keyClick(sheetField, Qt::Key_C);
    QTest::keyClick(field, Qt::Key_D);
    EXPECT_TRUE(offered.isEmpty());
    sheet.hide();
    QTest::keyClick(field, Qt::Key_E);
    EXPECT_EQ(offered, QList<int>{Qt::Key_E});

    // A sheet on another window leaves this one's keys alone.
    QDialog otherSheet(other.get());
    otherSheet.setWindowModality(Qt::WindowModal);
    otherSheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherSheet));
    offered.clear();
    QTest::keyClick(field, Qt::Key_F);
    EXPECT_EQ(offered, QList<int>{Qt::Key_F});
}

// ---- the window reader ----

TEST(WindowReaderTest, ReportsTheWindowAsTheWidgetMoves) {
    QWidget first;
    QWidget second;
    auto *holder = new QWidget;
    auto *view = new QWidget(holder);
    QList<QWidget *> seen;
    auto *reader = new WindowReader(view, [&seen](QWidget *window) { seen.append(window); });
    EXPECT_EQ(reader->window(), holder);
    holder->setParent(&first);
    holder->setParent(&second);
    EXPECT_EQ(seen, (QList<QWidget *>{holder, &first, &second}));
    EXPECT_EQ(reader->window(), &second);
    view->setParent(nullptr);
    EXPECT_EQ(seen.last(), nullptr);
    delete view;
    delete holder;
}

// ---- the rename field ----

TEST(RenameFieldTest, SelectsTheNameWithoutItsExtension) {
    struct Case {
        const char *name;
        bool folder;
        int length;
    };
    const Case cases[] = {
        {"rapport.final.pdf", false, 13}, // rapport.final
        {"archives.2024", true, 13},      // a folder: the whole name
        {".profile", false, 8},           // a leading dot starts the name
        {"notes", false, 5},
        {"photo.", false, 5},
        {"😀😀.txt", false, 4},            // two characters outside the BMP: 4 UTF-16 units
        {"archive.tar.gz", false, 11},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenameField::selectionLength(QString::fromUtf8(c.name), c.folder), c.length);
    }

    // In a window, one turn later: focused, the selection from the start.
    auto window = shownWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *field = new RenameField(QStringLiteral("😀😀.txt"), false, Qt::AlignLeft, nullptr, nullptr,
                                  window->centralWidget());
    field->show();
    EXPECT_EQ(field->objectName(), QStringLiteral("inline-rename"));
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_TRUE(waitUntil([&] { return field->hasSelectedText(); }));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectionStart(), 0);
    EXPECT_EQ(field->selectedText(), QStringLiteral("😀😀"));
}

TEST(RenameFieldTest, CommitsOrCancelsExactlyOnce) {
    auto window = shownWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *elsewhere = new QLineEdit(window->centralWidget());
    elsewhere->setGeometry(0, 200, 100, 24);
    elsewhere->show();
    enum class Ending { escape, ret, clickElsewhere };
    struct Case {
        const char *name;
        Ending ending;
        QStringList commits;
        int cancels;
    };
    const Case cases[] = {
        {"Escape, then the focus goes", Ending::escape, {}, 1},
        {"Return, then the focus goes", Ending::ret, {QStringLiteral("plan v2.pdf")}, 0},
        {"the focus goes", Ending::clickElsewhere, {QStringLiteral("plan v2.pdf")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList commits;
        int cancels = 0;
        auto *field = new RenameField(
            QStringLiteral("plan.pdf"), false, Qt::AlignLeft, [&commits](const QString &text) { commits.append(text); },
            [&cancels] { ++cancels; }, window->centralWidget());
        field->setGeometry(0, 0, 200, 24);
        field->show();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus() && field->hasSelectedText(); }));
        QTest::keyClicks(field, QStringLiteral("plan v2"));
        if (c.ending == Ending::escape) QTest::keyClick(field, Qt::Key_Escape);
        if (c.ending == Ending::ret) QTest::keyClick(field, Qt::Key_Return);
        elsewhere->setFocus(Qt::MouseFocusReason);
        field->hide();
        delete field;
        EXPECT_EQ(commits, c.commits);
        EXPECT_EQ(cancels, c.cancels);
    }
}

// ---- search fields and the target window ----

TEST(FocusSearchTest, TheToolbarsFieldFirstElseTheFirstFoundInTheWindow) {
    auto window = shownWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *toolbar = window->addToolBar(QStringLiteral("Outils"));
    toolbar->addWidget(new QLineEdit); // not marked: no search field
    auto *column = new QVBoxLayout(window->centralWidget());
    auto *plain = new QLineEdit;
    auto *hiddenSearch = new QLineEdit;
    auto *search = new QLineEdit;
    auto *later = new QLineEdit;
    for (QLineEdit *field : {plain, hiddenSearch, search, later})
        column->addWidget(field);
    markSearchField(hiddenSearch);
    markSearchField(search);
    markSearchField(later);
    hiddenSearch->hide();
    search->setText(QStringLiteral("facture"));

    // Widgets added to a shown window show one turn later.
    QTest::qWait(0);
    // No search in the toolbar: the first shown one of the window, its text selected.
    focusSearch(window.get());
    EXPECT_TRUE(waitUntil([&] { return search->hasFocus(); }));
    EXPECT_EQ(search->selectedText(), QStringLiteral("facture"));

    auto *toolbarSearch = new QLineEdit;
    markSearchField(toolbarSearch);
    toolbar->addWidget(toolbarSearch);
    QTest::qWait(0);
    focusSearch(window.get());
    EXPECT_TRUE(waitUntil([&] { return toolbarSearch->hasFocus(); }));

    // Nothing without a window.
    focusSearch(nullptr);
    EXPECT_TRUE(toolbarSearch->hasFocus());
}

TEST(TargetWindowTest, TheActiveWindowElseTheLastActiveMainWindowElseTheFirstOpened) {
    // The registry follows windows from its first use on (the delegate makes it at launch).
    MainWindows::instance();
    auto first = shownWindow();
    auto second = shownWindow(QRect(600, 100, 300, 200));
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    EXPECT_EQ(targetWindow(), second.get());
    EXPECT_EQ(MainWindows::lastActive(), second.get());

    // A dialog that is active is the target; the main window behind it stays the last active one.
    QDialog dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(targetWindow(), &dialog);
    EXPECT_EQ(MainWindows::lastActive(), second.get());

    // The last active main window hidden: the first one opened of those that show.
    second->hide();
    EXPECT_EQ(MainWindows::lastActive(), nullptr);
    EXPECT_EQ(MainWindows::ordered().value(0), first.get());
}

} // namespace
