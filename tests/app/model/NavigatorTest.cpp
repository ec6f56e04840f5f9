/*
 * Covers the browsing state of one window: section, open folder, back and forward history,
 * selection, search, filter and sheet. A Navigator needs no model or store, so the tests drive it
 * directly and count its signals with QSignalSpy. navigate() is the main path: it returns to the
 * drive section, records the folder being left and clears what belonged to it, while goBack() and
 * goForward() move entries between the two stacks. The remaining tests pin the identity and
 * equality of sheets, and the raw values, titles and symbols of the sidebar.
 */
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "core/model/DriveItem.h"
#include "core/store/LocalSearch.h"
#include "nextapi/NextSearch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nubo;

namespace {

using Direction = Navigator::Direction;

// Returns an optional because folder IDs are optional in the navigator: std::nullopt stands for
// the root of the drive, so it can be compared and stored in the history like any other folder.
std::optional<QString> id(const char *text) {
    return QString::fromUtf8(text);
}

DriveItem item(const char *identifier, const char *name = "a.txt") {
    DriveItem made;
    made.id = QString::fromUtf8(identifier);
    made.name = QString::fromUtf8(name);
    made.parentID = QStringLiteral("root");
    return made;
}

// Puts a navigator in a state where every field that a section change clears holds something.
void dirty(Navigator &nav) {
    nav.setSelection({QStringLiteral("x")});
    // The anchor, the sheet and the inspector flag are fields that a section change keeps. They
    // are filled as well, so that a test can tell a kept value from one that was never set.
    nav.setAnchorID(id("x"));
    nav.setRenamingID(id("x"));
    nav.setSearchText(QStringLiteral("rapport"));
    LocalSearch filter;
    filter.starredOnly = true;
    nav.setFilter(filter);
    nav.setSheet(SheetKind::newFolder(QStringLiteral("root")));
    nav.setShowInspector(true);
    // A section change resets the direction to lateral, so it has to start from something else for
    // the reset to show.
    nav.setDirection(Direction::deeper);
}

TEST(NavigatorTest, ANewNavigatorStartsAtTheRootOfTheDrive) {
    Navigator nav;
    EXPECT_EQ(nav.section(), SidebarItem::drive);
    EXPECT_EQ(nav.folderID(), std::nullopt);
    EXPECT_TRUE(nav.selection().isEmpty());
    EXPECT_TRUE(nav.searchEverywhere());
    EXPECT_EQ(nav.searchScope(), SearchScope::all);
    EXPECT_EQ(nav.direction(), Direction::lateral);
    EXPECT_EQ(nav.transferFilter(), TransferFilter::all);
    EXPECT_TRUE(nav.backStack().empty());
    EXPECT_TRUE(nav.forwardStack().empty());
    EXPECT_FALSE(nav.canGoBack());
    EXPECT_FALSE(nav.canGoForward());
    EXPECT_FALSE(nav.isSearching());
    EXPECT_FALSE(nav.sheet().has_value());
}

TEST(NavigatorTest, SectionChangesClearTheBrowsingStateAndRedirectDownloads) {
    struct Case {
        SidebarItem from;
        SidebarItem to;
        SidebarItem section;
        TransferFilter filter;
        bool cleared;
    };
    // Columns are the starting section, the section asked for, the section and transfer filter
    // expected afterwards, and whether the browsing state is cleared. Downloads is never a resting
    // place: asking for it lands in transfers with the downloads filter on.
    const Case cases[] = {
        {SidebarItem::drive, SidebarItem::recent, SidebarItem::recent, TransferFilter::all, true},
        {SidebarItem::drive, SidebarItem::downloads, SidebarItem::transfers, TransferFilter::downloads, true},
        // From transfers, downloads is still a change (and back): everything clears.
        {SidebarItem::transfers, SidebarItem::downloads, SidebarItem::transfers, TransferFilter::downloads, true},
        {SidebarItem::trash, SidebarItem::trash, SidebarItem::trash, TransferFilter::all, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.to).toStdString());
        Navigator nav;
        nav.setSection(c.from);
        // navigate() always ends in the drive section, so the starting section has to be set again
        // afterwards. The detour leaves folder A open and the root in the back stack, which the
        // checks on kept state rely on.
        nav.navigate(id("A"), Direction::deeper);
        nav.setSection(c.from);
        dirty(nav);
        // Created after dirty(), whose own setFilter() call would otherwise be counted. The filter
        // signals on each write, so the trash to trash case also proves that an unchanged section
        // does not touch it.
        QSignalSpy filterSpy(&nav, &Navigator::filterChanged);
        nav.setSection(c.to);
        EXPECT_EQ(nav.section(), c.section);
        EXPECT_EQ(nav.transferFilter(), c.filter);
        EXPECT_EQ(nav.selection().isEmpty(), c.cleared);
        EXPECT_EQ(nav.searchText().isEmpty(), c.cleared);
        EXPECT_EQ(nav.filter().isEmpty(), c.cleared);
        EXPECT_EQ(!nav.renamingID().has_value(), c.cleared);
        EXPECT_EQ(nav.direction(), c.cleared ? Direction::lateral : Direction::deeper);
        EXPECT_EQ(filterSpy.count() > 0, c.cleared);
        // What a section change keeps.
        EXPECT_EQ(nav.folderID(), id("A"));
        EXPECT_EQ(nav.backStack().size(), 1u);
        EXPECT_EQ(nav.anchorID(), id("x"));
        EXPECT_TRUE(nav.sheet().has_value());
        EXPECT_TRUE(nav.showInspector());
    }
}

// Folder A stays open behind the favorites section, so navigating to it is only a section change.
// The requested direction is ignored in favour of lateral, and nothing is pushed; otherwise the
// back stack would hold A while A is already shown, and going back would seem to do nothing.
TEST(NavigatorTest, NavigatingToTheOpenFolderFromAnotherSectionOnlySwitchesSection) {
    Navigator nav;
    nav.navigate(id("A"), Direction::deeper);
    nav.setSection(SidebarItem::favorites);
    nav.setSearchText(QStringLiteral("x"));
    // Attached after the setup, so the first navigation to A is not counted.
    QSignalSpy back(&nav, &Navigator::backStackChanged);
    QSignalSpy folder(&nav, &Navigator::folderIDChanged);
    nav.navigate(id("A"), Direction::deeper);
    EXPECT_EQ(nav.section(), SidebarItem::drive);
    EXPECT_TRUE(nav.searchText().isEmpty());
    EXPECT_EQ(nav.direction(), Direction::lateral);
    EXPECT_EQ(nav.folderID(), id("A"));
    EXPECT_EQ(back.count(), 0);
    EXPECT_EQ(folder.count(), 0);
    EXPECT_EQ(nav.backStack(), std::vector<std::optional<QString>>{std::nullopt});
}

TEST(NavigatorTest, HistoryKeepsTheLastHundredFolders) {
    Navigator nav;
    // The 101 moves record the folder left each time: the root, then f1 to f100. That is one more
    // than the limit of 100, so the oldest entry is dropped, while f101 is the open folder and is
    // not in the stack.
    for (int i = 1; i <= 101; ++i)
        nav.navigate(QStringLiteral("f%1").arg(i), Direction::deeper);
    // The root (the first recorded folder) is gone; f1 … f100 remain.
    ASSERT_EQ(nav.backStack().size(), 100u);
    EXPECT_EQ(nav.backStack().front(), id("f1"));
    EXPECT_EQ(nav.backStack().back(), id("f100"));
    EXPECT_TRUE(nav.forwardStack().empty());
    // Going forward after going back does not trim.
    nav.goBack();
    nav.goForward();
    EXPECT_EQ(nav.backStack().size(), 100u);
}

TEST(NavigatorTest, BackAndForwardMoveBetweenTheStacks) {
    Navigator nav;
    nav.setSelection({QStringLiteral("s")});
    nav.setAnchorID(id("s"));
    nav.navigate(id("A"), Direction::deeper);
    EXPECT_TRUE(nav.selection().isEmpty());
    // Navigation clears the selection but not the anchor, so the anchor may name an item that is
    // not in the folder now open.
    EXPECT_EQ(nav.anchorID(), id("s"));

    // Starts after the move to A, so the two signals expected below are one for going back and one
    // for going forward.
    QSignalSpy folder(&nav, &Navigator::folderIDChanged);
    nav.goBack();
    EXPECT_EQ(nav.folderID(), std::nullopt);
    EXPECT_EQ(nav.forwardStack(), std::vector<std::optional<QString>>{id("A")});
    EXPECT_TRUE(nav.backStack().empty());
    EXPECT_EQ(nav.direction(), Direction::shallower);
    EXPECT_FALSE(nav.canGoBack());
    EXPECT_TRUE(nav.canGoForward());

    nav.goForward();
    EXPECT_EQ(nav.folderID(), id("A"));
    EXPECT_EQ(nav.direction(), Direction::deeper);
    EXPECT_TRUE(nav.forwardStack().empty());
    EXPECT_EQ(folder.count(), 2);

    // A new navigation empties the forward history.
    nav.goBack();
    nav.navigate(id("B"), Direction::deeper);
    EXPECT_TRUE(nav.forwardStack().empty());
    EXPECT_EQ(nav.backStack(), std::vector<std::optional<QString>>{std::nullopt});
}

// Two moves and one step back leave A open with one entry on each side, so both directions would
// be possible in the drive section. In the trash they are refused because of the section alone,
// and the calls themselves do nothing, so a caller that skips canGoBack() cannot change the hidden
// folder. Both stacks are kept for the return to the drive.
TEST(NavigatorTest, HistoryOnlyMovesInTheDriveSection) {
    Navigator nav;
    nav.navigate(id("A"), Direction::deeper);
    nav.navigate(id("B"), Direction::deeper);
    nav.goBack();
    nav.setSection(SidebarItem::trash);
    EXPECT_FALSE(nav.canGoBack());
    EXPECT_FALSE(nav.canGoForward());
    nav.goBack();
    nav.goForward();
    EXPECT_EQ(nav.folderID(), id("A"));
    EXPECT_EQ(nav.backStack().size(), 1u);
    EXPECT_EQ(nav.forwardStack().size(), 1u);
    EXPECT_EQ(nav.section(), SidebarItem::trash);
}

TEST(NavigatorTest, WritesOfEqualValuesAreSilent) {
    Navigator nav;
    QSignalSpy selection(&nav, &Navigator::selectionChanged);
    QSignalSpy search(&nav, &Navigator::searchTextChanged);
    QSignalSpy folder(&nav, &Navigator::folderIDChanged);
    QSignalSpy filter(&nav, &Navigator::filterChanged);
    // Texts compare under canonical equivalence: a composed and a decomposed "é".
    nav.setSearchText(QStringLiteral("caf\u00e9"));
    nav.setSearchText(QStringLiteral("cafe\u0301"));
    // The two sets hold the same names in a different order and with "é" encoded differently, so
    // they must count as equal. Comparing code units would see two different selections.
    nav.setSelection({QStringLiteral("\u00e9"), QStringLiteral("b")});
    nav.setSelection({QStringLiteral("b"), QStringLiteral("e\u0301")});
    // The folder is already the root, so this write is silent. The next one opens A and also
    // clears the selection, as setFolderID() does on a real change; repeating it does neither.
    nav.setFolderID(std::nullopt);
    nav.setFolderID(id("A"));
    nav.setFolderID(id("A"));
    // The filter signals every write.
    nav.setFilter(nav.filter());
    nav.setFilter(nav.filter());
    EXPECT_EQ(search.count(), 1);
    EXPECT_EQ(selection.count(), 2); // the second set, then the folder change clearing it
    EXPECT_EQ(folder.count(), 1);
    EXPECT_EQ(filter.count(), 2);
}

// Text counts as a search when something is left after removing tabs and Unicode spaces such as
// the no-break space and the em space. A line break is not removed, so QString::trimmed() would
// not give the same answer: it strips "\n" too.
TEST(NavigatorTest, IsSearchingTrimsOnlySpacesAndTabs) {
    struct Case {
        QString text;
        bool searching;
    };
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral(" \t "), false},
        {QStringLiteral("\u00a0\u2003"), false},
        {QStringLiteral("\n"), true},
        {QStringLiteral("  a "), true},
    };
    for (const Case &c : cases) {
        Navigator nav;
        nav.setSearchText(c.text);
        EXPECT_EQ(nav.isSearching(), c.searching) << c.text.toStdString();
    }
    // A filter is enough on its own: this navigator has no search text and still counts as
    // searching.
    Navigator filtered;
    LocalSearch filter;
    filter.category = FileCategory::pdf;
    filtered.setFilter(filter);
    EXPECT_TRUE(filtered.isSearching());
}

// A sheet's ID says which sheet is presented, while equality also looks at the payload. Renaming
// the item from a.txt to b.txt keeps the ID "rename-f1" but makes the sheets unequal, so the
// navigator signals and the open sheet can show the new name.
TEST(NavigatorTest, SheetsCompareByPayloadAndPresentByID) {
    Navigator nav;
    QSignalSpy spy(&nav, &Navigator::sheetChanged);
    DriveItem a = item("f1", "a.txt");
    nav.setSheet(SheetKind::rename(a));
    nav.setSheet(SheetKind::rename(a));
    EXPECT_EQ(spy.count(), 1);
    DriveItem renamed = a;
    renamed.name = QStringLiteral("b.txt");
    nav.setSheet(SheetKind::rename(renamed)); // same id, other payload: a change
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(SheetKind::rename(a).id(), SheetKind::rename(renamed).id());
    EXPECT_NE(SheetKind::rename(a), SheetKind::rename(renamed));
    // Closing signals once; the second write finds no sheet and is silent, which brings the total
    // to three.
    nav.setSheet(std::nullopt);
    nav.setSheet(std::nullopt);
    EXPECT_EQ(spy.count(), 3);
}

TEST(NavigatorTest, SheetIDs) {
    SyncConflict conflict;
    conflict.id = QStringLiteral("C-1");
    SmartCollection collection;
    collection.id = QStringLiteral("k");
    // The ID is a prefix for the kind of sheet followed by the payload's ID. Lists are joined
    // without a separator, so {a, bc} and {ab, c} both give "move-abc", and an empty list leaves
    // the bare prefix. An absent collection or item has a fixed word in its place.
    const std::pair<SheetKind, const char *> cases[] = {
        {SheetKind::newFolder(QStringLiteral("p")), "new-p"},
        {SheetKind::rename(item("f")), "rename-f"},
        {SheetKind::move({item("a"), item("bc")}), "move-abc"},
        {SheetKind::move({item("ab"), item("c")}), "move-abc"},
        {SheetKind::move({}), "move-"},
        {SheetKind::share(item("f")), "share-f"},
        {SheetKind::portal(item("d")), "portal-d"},
        {SheetKind::versions(item("f")), "versions-f"},
        {SheetKind::conflict(conflict), "conflict-C-1"},
        {SheetKind::members(item("d")), "members-d"},
        {SheetKind::collection(collection), "collection-k"},
        {SheetKind::collection(std::nullopt), "collection-new"},
        {SheetKind::ask(item("f")), "ask-f"},
        {SheetKind::ask(std::nullopt), "ask-drive"},
        {SheetKind::suggest({item("a"), item("b")}), "suggest-ab"},
    };
    for (const auto &[sheet, expected] : cases)
        EXPECT_EQ(sheet.id(), QString::fromUtf8(expected));
    // Same case and equal payload, or not.
    EXPECT_EQ(SheetKind::ask(std::nullopt), SheetKind::ask(std::nullopt));
    EXPECT_NE(SheetKind::ask(std::nullopt), SheetKind::ask(item("f")));
    // The same item in two kinds of sheet is not equal: the kind is compared as well as the
    // payload.
    EXPECT_NE(SheetKind::share(item("f")), SheetKind::versions(item("f")));
    // These two share the ID "move-abc", so equality cannot be decided from the ID.
    EXPECT_NE(SheetKind::move({item("a"), item("bc")}), SheetKind::move({item("ab"), item("c")}));
}

TEST(SidebarTest, SectionsAndFiltersByRawValue) {
    // Each row gives raw value, title and symbol, in the order of allSidebarItems. The loop takes
    // its length from that array and indexes this table with it, so a new section needs its row
    // here at the same position.
    const char *expected[][3] = {
        {"drive", "Mon Drive", "externaldrive"},
        {"recent", "Récents", "clock"},
        {"shared", "Partagés", "link"},
        {"portals", "Portails", "tray.and.arrow.down"},
        {"favorites", "Favoris", "star"},
        {"offline", "Hors ligne", "arrow.down.circle"},
        {"downloads", "Téléchargements", "arrow.down.circle"},
        {"transfers", "Transferts", "arrow.up.arrow.down"},
        {"conflicts", "Conflits", "exclamationmark.triangle"},
        {"trash", "Corbeille", "trash"},
        {"storage", "Stockage", "chart.pie"},
        {"collections", "Collections", "square.stack.3d.up"},
        {"sharedWithMe", "Partagés avec moi", "person.2"},
        {"activity", "Activité", "clock.arrow.circlepath"},
        {"admin", "Administration", "server.rack"},
    };
    QStringList local;
    for (std::size_t i = 0; i < allSidebarItems.size(); ++i) {
        const SidebarItem section = allSidebarItems[i];
        EXPECT_EQ(rawValue(section), QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(title(section), QString::fromUtf8(expected[i][1]));
        EXPECT_EQ(symbol(section), QString::fromUtf8(expected[i][2]));
        // Reading the raw value back must give the same section, which also fails if two sections
        // share a raw value.
        EXPECT_EQ(sidebarItemFromRawValue(rawValue(section)), section);
        if (showsLocalItems(section)) local << rawValue(section);
    }
    // The names are collected in sidebar order, so this checks both which sections show local
    // items and their sequence.
    EXPECT_EQ(local, (QStringList{"drive", "recent", "favorites", "offline", "trash"}));
    // Lookup is case-sensitive, and unknown or empty text gives no section instead of a default
    // one.
    EXPECT_EQ(sidebarItemFromRawValue(u"Drive"), std::nullopt);
    EXPECT_EQ(sidebarItemFromRawValue(u""), std::nullopt);
    for (const TransferFilter filter : allTransferFilters)
        EXPECT_EQ(transferFilterFromRawValue(rawValue(filter)), filter);
    // The round trip above would still pass if a raw value were renamed on both sides, so one is
    // spelled out here.
    EXPECT_EQ(rawValue(TransferFilter::issues), QStringLiteral("issues"));
    EXPECT_EQ(transferFilterFromRawValue(u"errors"), std::nullopt);
}

} // namespace
