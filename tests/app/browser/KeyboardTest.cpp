/*
 * Checks how the browser's keyboard handler treats keys in the list, in the grid and from the
 * preview. The fixture fills the model with named items, builds a view and hands synthetic key
 * events straight to the handler. Results are read back from two places: the returned flag, which
 * tells whether the key was consumed, and the navigator's selection, anchor and rename state.
 * Type-ahead depends on a clock that the tests advance by hand. The last test goes through the
 * focused widget instead, to cover the route a real key press takes.
 */
#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserKeyboard.h"
#include "app/browser/BrowserTable.h"
#include "app/model/SheetKind.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "tests/app/browser/BrowserFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

// Eight files a … h (sorted by name) in the root, a folder "zdocs", a
// trashed file shown in the trash.
class KeyboardTest : public BrowserTest {
protected:
    // An item's id is the lower-cased first letter of its name, so "Brassica.txt" is "b" and
    // "Rapport.pdf" is "r". A file added to this list needs a first letter not yet in use, or two
    // items would share an id. The folder and the trashed file get their ids explicitly.
    KeyboardTest() {
        std::vector<DriveItem> items;
        for (const char *name : {"Brassica.txt", "Rapport.pdf", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt"})
            items.push_back(file(QString::fromUtf8(name).left(1).toLower(), QString::fromUtf8(name)));
        items.push_back(folder(QStringLiteral("zdocs"), QStringLiteral("zdocs")));
        items.push_back(trashed(file(QStringLiteral("t"), QStringLiteral("t.txt"))));
        put(items);
        model.claimNavigator();
        view = makeView();
        keyboard = view->keyboard();
    }

    // Calls the handler directly, so neither Qt's event dispatch nor the focus decides whether the
    // key arrives. The rows are fetched anew for each press and therefore follow a change of
    // section or layout made just before. The result is true when the handler consumed the key.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool fromPreview = false,
               const QString &text = {}) {
        const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        return keyboard->handleKeyDown(&event, view->rows(), fromPreview);
    }
    // Qt's key codes for these letters equal the code point of the upper-case form: 'c' gives
    // 0x43, which is Qt::Key_C. The text keeps the letter as typed, since that is what ends up in
    // the type-ahead buffer.
    bool type(QChar c) {
        return press(Qt::Key(QChar(c).toUpper().unicode()), Qt::NoModifier, false, QString(c));
    }
    QSet<QString> sel() { return nav().selection(); }
    // Each character becomes an id of its own: "cd" gives the set of "c" and "d". Longer ids such
    // as "zdocs" or "root" have to be written out as a set.
    static QSet<QString> ids(const char *letters) {
        QSet<QString> out;
        for (const char *c = letters; *c; ++c) out.insert(QString(QChar(*c)));
        return out;
    }
    // Fixes the column count, so that the expected targets of Up and Down do not depend on the
    // window's width.
    void grid(int columns) {
        model.settings()->setGridView(true);
        settle();
        view->setGridColumns(columns);
    }

    // Members are destroyed in reverse order, so the view goes before this clock, and both go
    // before what the base fixture holds.
    ManualTime time;
    std::unique_ptr<BrowserView> view;
    BrowserKeyboard *keyboard = nullptr;
};

} // namespace

TEST_F(KeyboardTest, TheGateInItsOrder) {
    nav().setSelection(ids("b"));
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case closed[] = {
        {"a section without items", [&] { nav().setSection(SidebarItem::transfers); }},
        {"a sheet", [&] { nav().setSheet(SheetKind::newFolder(QStringLiteral("root"))); }},
        {"the palette", [&] { nav().setShowPalette(true); }},
        {"the application locked", [&] { model.setLocked(true); }},
    };
    for (const Case &c : closed) {
        SCOPED_TRACE(c.name);
        nav().setSection(SidebarItem::drive);
        // With "b" selected, Escape would clear the selection and Return would start a rename,
        // both consumed. A false result below therefore comes from the closed gate and not from a
        // key that had nothing to do.
        nav().setSelection(ids("b"));
        c.arrange();
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Return})
            EXPECT_FALSE(press(key)) << key;
        EXPECT_FALSE(type(u'c'));
        // A blocker left in place would keep the gate closed for the next case and hide a failure
        // there. The section is put back at the top of the loop.
        nav().setSheet(std::nullopt);
        nav().setShowPalette(false);
        model.setLocked(false);
    }
    // A text field with the focus keeps the window's keys, not the preview's.
    nav().setSection(SidebarItem::drive);
    nav().setSelection(ids("b"));
    view->activateWindow();
    // The focus widget is reported only for an active window, so the checks on the text field need
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto *field = new QLineEdit(view.get()); // as the inline rename field is
    field->show();
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(press(Qt::Key_Escape));
    EXPECT_FALSE(type(u'c'));
    EXPECT_EQ(sel(), ids("b"));
    // From the preview: Escape leaves the selection to the panel, but ends a rename.
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::NoModifier, true));
    EXPECT_EQ(sel(), ids("b"));
    nav().setRenamingID(QStringLiteral("b"));
    // The line edit still has the focus here, so this also shows that the text field check does
    // not hold back keys from the preview.
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, true));
    EXPECT_EQ(nav().renamingID(), std::nullopt);
}

TEST_F(KeyboardTest, ConsumptionPerKeyInListGridAndPreview) {
    nav().setSelection(ids("c"));
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool fromPreview;
        bool inGrid;
        bool consumed;
    };
    const Case cases[] = {
        {"list: Down is the table's", Qt::Key_Down, Qt::NoModifier, false, false, false},
        {"list: Left", Qt::Key_Left, Qt::NoModifier, false, false, false},
        {"preview, list: Down", Qt::Key_Down, Qt::NoModifier, true, false, true},
        {"preview, list: Right", Qt::Key_Right, Qt::NoModifier, true, false, false},
        {"grid: Right", Qt::Key_Right, Qt::NoModifier, false, true, true},
        {"grid: Shift+Up", Qt::Key_Up, Qt::ShiftModifier, false, true, true},
        {"grid: keypad Down", Qt::Key_Down, Qt::KeypadModifier, false, true, true},
        {"grid: Ctrl+Down", Qt::Key_Down, Qt::ControlModifier, false, true, false},
        {"grid: Alt+Left", Qt::Key_Left, Qt::AltModifier, false, true, false},
        {"preview, grid: Left", Qt::Key_Left, Qt::NoModifier, true, true, true},
        {"Return with a modifier", Qt::Key_Return, Qt::ShiftModifier, false, false, false},
        {"Return from the preview", Qt::Key_Return, Qt::NoModifier, true, false, false},
        {"Space with Shift: no letter", Qt::Key_Space, Qt::ShiftModifier, false, false, false},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false, false, false},
        {"F2", Qt::Key_F2, Qt::NoModifier, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.settings()->setGridView(c.inGrid);
        settle();
        // An earlier case may have moved the selection, so each one starts again from the single
        // item "c".
        nav().setSelection(ids("c"));
        // Space and Tab carry the text a real key press would bring, which shows that neither
        // character is taken as type-ahead.
        const QString text = c.key == Qt::Key_Space ? QStringLiteral(" ") : c.key == Qt::Key_Tab ? QStringLiteral("\t") : QString();
        EXPECT_EQ(press(c.key, c.modifiers, c.fromPreview, text), c.consumed);
    }
    // Letters from the preview are the panel's; with Ctrl they are commands.
    EXPECT_FALSE(press(Qt::Key_D, Qt::NoModifier, true, QStringLiteral("d")));
    EXPECT_FALSE(press(Qt::Key_D, Qt::ControlModifier, false, QStringLiteral("d")));
    // Shift is part of typing a capital, so unlike Ctrl it leaves the key to type-ahead.
    EXPECT_TRUE(press(Qt::Key_D, Qt::ShiftModifier, false, QStringLiteral("D")));
}

TEST_F(KeyboardTest, GridMovesAndShiftRangesAtTheEdges) {
    grid(4);
    const std::vector<BrowserRow> rows = view->rows();
    // The eight files and the folder, without the trashed file. The positions used below run from
    // 0 to 8, so a shorter list must stop the test here.
    ASSERT_EQ(rows.size(), 9u); // b r c d e f g h zdocs? sorted by name: folders first
    QStringList order;
    for (const BrowserRow &r : rows) order.append(r.item.id);
    const auto at = [&order](int i) { return order[i]; };

    // Nothing selected, no anchor: Down selects the first, Up the last.
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(sel(), QSet<QString>{at(0)});
    nav().setSelection({});
    // Selection and anchor are both cleared, so that Up meets the same empty start as Down did.
    nav().setAnchorID(std::nullopt);
    EXPECT_TRUE(press(Qt::Key_Up));
    EXPECT_EQ(sel(), QSet<QString>{at(8)});

    // First row: Up stays; last row: Down stays; Left on the first, Right on the last.
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    // With four columns the grid rows hold 0 to 3, 4 to 7, and 8 alone. Down adds four: 1 goes to
    // 5 and 4 to 8, but 6 would reach 10, past the end, and stays at 6 instead of jumping to 8.
    // Left and Right step through the order across grid rows, so 3 goes to 4.
    const Case moves[] = {{1, Qt::Key_Up, 1}, {6, Qt::Key_Down, 6}, {0, Qt::Key_Left, 0},
                          {8, Qt::Key_Right, 8}, {1, Qt::Key_Down, 5}, {5, Qt::Key_Up, 1},
                          {3, Qt::Key_Right, 4}, {4, Qt::Key_Left, 3}, {4, Qt::Key_Down, 8}};
    for (const Case &m : moves) {
        SCOPED_TRACE(m.from);
        // The move has to start from this selection, wherever the previous press left the anchor.
        // After the first case the anchor is on 1, yet Down from 6 must give 6 and not 5.
        nav().setSelection({at(m.from)});
        EXPECT_TRUE(press(m.key));
        EXPECT_EQ(sel(), QSet<QString>{at(m.to)});
        EXPECT_EQ(nav().anchorID(), at(m.to));
        EXPECT_EQ(view->leadID(), at(m.to));
    }

    // Shift+Down twice from a clicked item: two grid rows, every item between.
    nav().setSelection({at(0)});
    nav().setAnchorID(at(0));
    // The lead moves from 0 to 4 and then to 8 while the anchor stays on 0, so the range grows to
    // all nine items.
    EXPECT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
    QSet<QString> range;
    for (int i = 0; i <= 8; ++i) range.insert(at(i));
    EXPECT_EQ(sel(), range);
    EXPECT_EQ(nav().anchorID(), at(0));
    EXPECT_EQ(view->leadID(), at(8));
    // A plain arrow then moves from the anchor, not from the lead.
    EXPECT_TRUE(press(Qt::Key_Right));
    // From the anchor 0, Right gives 1; from the lead 8 it would have stayed on 8.
    EXPECT_EQ(sel(), QSet<QString>{at(1)});

    // No rows: consumed, nothing changes.
    nav().setSection(SidebarItem::favorites);
    settle();
    ASSERT_TRUE(view->rows().empty());
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_TRUE(sel().isEmpty());
}

// Names that begin with the typed text win over names that merely contain it. Brassica comes
// before Rapport by name, so "ra" selecting Rapport shows that the prefix decides and not the
// first match in the list.
TEST_F(KeyboardTest, TypeAheadPrefixThenContainsOnTheClock) {
    // A full stop first is not taken.
    EXPECT_FALSE(press(Qt::Key_Period, Qt::NoModifier, false, QStringLiteral(".")));
    EXPECT_TRUE(keyboard->typed().isEmpty());
    EXPECT_TRUE(type(u'r'));
    time->advance(0.5);
    EXPECT_TRUE(type(u'a'));
    EXPECT_EQ(keyboard->typed(), QStringLiteral("ra"));
    EXPECT_EQ(sel(), ids("r")); // Rapport.pdf begins with "ra"; Brassica.txt only contains it
    time->advance(1.0);         // exactly one second: the buffer goes on
    EXPECT_TRUE(type(u's'));
    // The "s" comes 1.5 seconds after the "r" but 1.0 after the "a", so the pause is measured from
    // the last letter and not from the start of the buffer.
    EXPECT_EQ(keyboard->typed(), QStringLiteral("ras"));
    EXPECT_EQ(sel(), ids("b")); // only Brassica contains "ras"
    time->advance(1.01);        // more than a second: a new buffer
    EXPECT_TRUE(type(u'\u00E9')); // é finds e.txt
    // The buffer keeps the accent as typed; it is the comparison with the names that disregards
    // it.
    EXPECT_EQ(keyboard->typed(), QStringLiteral("é"));
    EXPECT_EQ(sel(), ids("e"));
    time->advance(2);
    EXPECT_TRUE(type(u'q')); // no match: consumed, nothing changes
    EXPECT_EQ(sel(), ids("e"));
    // A letter without a match still renews the time stamp, so the next letter would continue the
    // same buffer.
    EXPECT_EQ(keyboard->typedAt().secondsSince1970, Clock::shared()->now().secondsSince1970);

    // After a letter a full stop goes on.
    time->advance(2);
    EXPECT_TRUE(type(u'c'));
    EXPECT_TRUE(press(Qt::Key_Period, Qt::NoModifier, false, QStringLiteral(".")));
    EXPECT_EQ(keyboard->typed(), QStringLiteral("c."));
    EXPECT_EQ(sel(), ids("c"));
    // Two characters at once are no type-ahead.
    EXPECT_FALSE(press(Qt::Key_unknown, Qt::NoModifier, false, QStringLiteral("ab")));
}

TEST_F(KeyboardTest, ReturnRenamesOnlyWhereItMay) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::optional<QString> renaming;
    };
    const Case cases[] = {
        {"one file", [&] { nav().setSelection(ids("c")); }, QStringLiteral("c")},
        {"two items", [&] { nav().setSelection(ids("cd")); }, std::nullopt},
        {"nothing", [&] { nav().setSelection({}); }, std::nullopt},
        {"an item the mirror lacks", [&] { nav().setSelection({QStringLiteral("gone")}); }, std::nullopt},
        {"the root folder", [&] { nav().setSelection({QStringLiteral("root")}); }, std::nullopt},
        {"a trashed item",
         [&] {
             nav().setSection(SidebarItem::trash);
             nav().setSelection({QStringLiteral("t")});
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nav().setSection(SidebarItem::drive);
        nav().setRenamingID(std::nullopt);
        c.arrange();
        // Return is consumed exactly when it starts a rename.
        EXPECT_EQ(press(Qt::Key_Return), c.renaming.has_value());
        EXPECT_EQ(nav().renamingID(), c.renaming);
    }
    nav().setSection(SidebarItem::drive);
    nav().setSelection(ids("d"));
    // The keypad's Enter arrives as its own key with the keypad modifier set. That modifier must
    // not count as one, whereas Shift+Return is left alone.
    EXPECT_TRUE(press(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(nav().renamingID(), QStringLiteral("d"));
}

TEST_F(KeyboardTest, EscapeEndsARenameThenClearsTheSelection) {
    nav().setSelection(ids("c"));
    nav().setRenamingID(QStringLiteral("c"));
    // One press undoes one thing: the rename ends first and the selection survives until the next
    // Escape. Shift does not keep the key from ending the rename.
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::ShiftModifier));
    EXPECT_EQ(nav().renamingID(), std::nullopt);
    EXPECT_EQ(sel(), ids("c"));
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(sel().isEmpty());
    // With no rename and no selection left, the key is not consumed.
    EXPECT_FALSE(press(Qt::Key_Escape));
}

TEST_F(KeyboardTest, SpaceTogglesThePreview) {
    // A folder alone: consumed, nothing shown.
    nav().setSelection({QStringLiteral("zdocs")});
    EXPECT_TRUE(press(Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" ")));
    QuickLookCoordinator *quickLook = QuickLookCoordinator::shared();
    // A panel that was never created counts as not shown, hence the null check first.
    EXPECT_FALSE(quickLook->panel() && quickLook->panel()->isVisible());
}

TEST_F(KeyboardTest, WindowKeysReachTheHandlerThroughTheFocusedWidget) {
    grid(4);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->grid()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view->grid());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H);
    EXPECT_EQ(sel(), ids("h"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(sel().isEmpty());
    // In a text field letters are text.
    auto *field = new QLineEdit(view.get());
    field->show();
    field->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C);
    // Had the letter reached the handler, type-ahead would have selected c.txt.
    EXPECT_TRUE(sel().isEmpty());
    EXPECT_EQ(field->text(), QStringLiteral("c"));
}
