/*
 * Checks which rows the browser lists for each section, folder, search and filter, in what order,
 * and the titles and prompts that go with them. The fixture fills a small mirror, and a test sets
 * the navigator's state and then reads the rows. Sorting is held against written lists or against
 * a slower reference sort built in the test, including the path that reuses sort values kept by
 * the table's model. The navigator keeps its state from case to case, so the loops set or reset
 * what the next case depends on, with the section set before the search text.
 */
#include "tests/app/browser/BrowserFixture.h"

#include "core/store/LocalSearch.h"
#include "core/store/TextOrder.h"

#include <algorithm>
#include <limits>
#include <string>

using namespace nubo;
using namespace nubo::test;

namespace {

// A small drive: two folders, files at the root and below, a favourite, a
// pinned folder and a trashed file.
class RowsTest : public BrowserTest {
protected:
    // Files take their size and then their time after the parent: alpha.txt has size 30 and time
    // 200. The tree is F1 at the root, F2 in F1 and x in F2, so x lies two levels below the pinned
    // folder.
    RowsTest() {
        put({folder("F1", "Archives", QStringLiteral("root"), 300), folder("F2", "budget", QStringLiteral("F1"), 50),
             file("a", "alpha.txt", QStringLiteral("root"), 30, 200),
             starred(file("z", "Zèbre.pdf", QStringLiteral("root"), 5, 400)),
             file("e", "été.png", QStringLiteral("root"), 1000, 150), file("n", "note.md", QStringLiteral("F1"), 7, 600),
             file("x", "xeno.txt", QStringLiteral("F2"), 3, 50), trashed(file("t", "old.txt", QStringLiteral("root")))});
        store->setPinned(QStringLiteral("F1"), true);
    }
};

} // namespace

TEST_F(RowsTest, EachSectionListsItsRowsAndSearchesItsOwnScope) {
    struct Case {
        const char *name;
        SidebarItem section;
        std::optional<QString> folder;
        QString search;
        bool everywhere;
        QStringList expected;
    };
    // At the root the folded names give "alpha.txt", "ete.png", "zebre.pdf", hence a, e, z after
    // the folder. Recent goes by time: n 600, z 400, a 200, e 150, x 50, with both folders left
    // out.
    const Case cases[] = {
        {"drive root: folders first, then names without case or accents", SidebarItem::drive, {}, {}, true,
         {"F1", "a", "e", "z"}},
        {"drive folder", SidebarItem::drive, QStringLiteral("F1"), {}, true, {"F2", "n"}},
        {"recent: files only, latest first", SidebarItem::recent, {}, {}, true, {"n", "z", "a", "e", "x"}},
        {"favourites", SidebarItem::favorites, {}, {}, true, {"z"}},
        {"offline: the pins", SidebarItem::offline, {}, {}, true, {"F1"}},
        {"trash: its roots", SidebarItem::trash, {}, {}, true, {"t"}},
        {"a section without items", SidebarItem::transfers, {}, {}, true, {}},
        {"drive search everywhere", SidebarItem::drive, QStringLiteral("F2"), QStringLiteral("note"), true, {"n"}},
        {"drive search within the open folder", SidebarItem::drive, QStringLiteral("F2"), QStringLiteral("note"), false,
         {}},
        {"drive search within the open folder's subtree", SidebarItem::drive, QStringLiteral("F1"),
         QStringLiteral("xeno"), false, {"x"}},
        {"recent search covers the whole mirror", SidebarItem::recent, {}, QStringLiteral("budget"), true, {"F2"}},
        {"favourites search: starred only", SidebarItem::favorites, {}, QStringLiteral("alpha"), true, {}},
        {"favourites search finds the favourite", SidebarItem::favorites, {}, QStringLiteral("zebre"), true, {"z"}},
        {"offline search: below pinned folders", SidebarItem::offline, {}, QStringLiteral("xeno"), true, {"x"}},
        {"offline search: nothing outside the pins", SidebarItem::offline, {}, QStringLiteral("alpha"), true, {}},
        {"trash search by folded name", SidebarItem::trash, {}, QStringLiteral("OLD"), true, {"t"}},
        {"trash search: only the trash", SidebarItem::trash, {}, QStringLiteral("alp"), true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The section comes first because changing it clears the search; set later, it would wipe
        // the text of the case.
        nav().setSection(c.section);
        // The other sections run with no folder, as left by the reset at the end of the loop.
        if (c.section == SidebarItem::drive) nav().setFolderID(c.folder);
        nav().setSearchText(c.search);
        nav().setSearchEverywhere(c.everywhere);
        EXPECT_EQ(rows(), c.expected);
        nav().setSection(SidebarItem::storage); // clears the search for the next case
        // Leaves no folder open, so a case for another section does not inherit F1 or F2.
        nav().setFolderID(std::nullopt);
    }
}

TEST_F(RowsTest, TheTrashFiltersByTheTextAsTypedAndIgnoresTheFilterBar) {
    nav().setSection(SidebarItem::trash);
    LocalSearch filter;
    filter.category = FileCategory::image; // would exclude old.txt anywhere else
    nav().setFilter(filter);
    // The filter alone counts as a search, though the trash then lists its file regardless of the
    // category.
    EXPECT_TRUE(nav().isSearching());
    EXPECT_EQ(rows(), QStringList{"t"});
    // A lone space still filters the trash: no name holds one.
    nav().setSearchText(QStringLiteral(" "));
    // The space is compared as typed and "old.txt" has none, so nothing matches. Trimming it would
    // bring the row back.
    EXPECT_EQ(rows(), QStringList{});
}

TEST_F(RowsTest, SortingMovesFoldersFirstAndRecentKeepsTheMirrorsOrderByName) {
    auto order = [](BrowserSort key, bool ascending) { return sortOrderFor({key, ascending}); };
    struct Case {
        const char *name;
        SidebarItem section;
        BrowserSortOrder order;
        QStringList expected;
    };
    // Sizes are z 5, a 30, e 1000 and times e 150, a 200, z 400. Kind goes by label and not by
    // extension: pdf, png, txt would give z, e, a, while the labels give z, a, e. In the recent
    // list a sort by name changes nothing in either direction, but by size it gives x 3, z 5, n 7,
    // a 30, e 1000.
    const Case cases[] = {
        {"name descending", SidebarItem::drive, order(BrowserSort::name, false), {"F1", "z", "e", "a"}},
        {"size ascending", SidebarItem::drive, order(BrowserSort::size, true), {"F1", "z", "a", "e"}},
        {"size descending: folders still first", SidebarItem::drive, order(BrowserSort::size, false),
         {"F1", "e", "a", "z"}},
        {"modified ascending", SidebarItem::drive, order(BrowserSort::modified, true), {"F1", "e", "a", "z"}},
        {"kind ascending", SidebarItem::drive, order(BrowserSort::kind, true), {"F1", "z", "a", "e"}},
        {"recent by name keeps the store's order", SidebarItem::recent, order(BrowserSort::name, true),
         {"n", "z", "a", "e", "x"}},
        {"recent by name descending too", SidebarItem::recent, order(BrowserSort::name, false),
         {"n", "z", "a", "e", "x"}},
        {"recent by size sorts", SidebarItem::recent, order(BrowserSort::size, true), {"x", "z", "n", "a", "e"}},
        {"an empty order keeps the store's order, folders first", SidebarItem::drive, {}, {"F1", "a", "e", "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No case opens a folder or searches, so setting the section is all the reset needed.
        nav().setSection(c.section);
        EXPECT_EQ(rows(c.order), c.expected);
    }
}

TEST_F(RowsTest, FurtherComparatorsBreakTiesAndTextsCompareByScalars) {
    // Equal sizes fall back to the second comparator.
    put({file("s1", "b.txt", QStringLiteral("F2"), 8, 10), file("s2", "a.txt", QStringLiteral("F2"), 8, 20),
         // U+E000 sorts before U+1F600 by scalar, after it by UTF-16 unit.
         file("u1", QStringLiteral("\U0001F600.txt"), QStringLiteral("F2"), 1, 1),
         file("u2", QStringLiteral("\uE000.txt"), QStringLiteral("F2"), 1, 1)});
    nav().navigate(QStringLiteral("F2"), Navigator::Direction::deeper);
    const BrowserSortOrder bySizeThenName = {{BrowserSort::size, false}, {BrowserSort::name, true}};
    // By size, s1 and s2 tie at 8, x follows with 3, and u1 and u2 tie at 1. The names then put
    // a.txt before b.txt and U+E000 before U+1F600. Compared by UTF-16 units the last two would
    // swap, as U+1F600 begins with the unit D83D, which is below E000.
    EXPECT_EQ(rows(bySizeThenName), (QStringList{"s2", "s1", "x", "u2", "u1"}));
    // Sorting by name alone happens to give the same list, since "xeno.txt" falls between b.txt
    // and the two special characters.
    EXPECT_EQ(rows(), (QStringList{"s2", "s1", "x", "u2", "u1"}));
}

TEST(BrowserSortTest, RawValuesSelectionAndHeaderClicks) {
    QStringList raw;
    for (BrowserSort sort : allBrowserSorts)
        raw.append(rawValue(sort));
    EXPECT_EQ(raw, (QStringList{"name", "modified", "size", "kind"}));
    // Each raw value must lead back to its own key.
    for (BrowserSort sort : allBrowserSorts)
        EXPECT_EQ(browserSortFromRawValue(rawValue(sort)), sort);
    // The match is exact: another case, an empty text or a trailing space gives no key.
    for (const char *other : {"Name", "", "date", "name "})
        EXPECT_FALSE(browserSortFromRawValue(QString::fromUtf8(other)));

    // An empty order reads as name ascending, and of several comparators only the first is
    // reported.
    EXPECT_EQ(sortSelection({}), (SortSelection{BrowserSort::name, true}));
    EXPECT_EQ(sortSelection({{BrowserSort::size, false}, {BrowserSort::name, true}}),
              (SortSelection{BrowserSort::size, false}));
    EXPECT_EQ(sortOrderFor({BrowserSort::kind, false}), (BrowserSortOrder{{BrowserSort::kind, false}}));
    // A header click puts its key first, turning it when it was first already.
    const BrowserSortOrder byName = defaultSortOrder();
    // A key that was not first starts ascending, and the old order stays behind it to break ties.
    const BrowserSortOrder bySize = sortOrderAfterHeaderClick(byName, BrowserSort::size);
    EXPECT_EQ(bySize, (BrowserSortOrder{{BrowserSort::size, true}, {BrowserSort::name, true}}));
    // The second click turns only the size; the name behind it stays ascending and is not added
    // twice.
    EXPECT_EQ(sortOrderAfterHeaderClick(bySize, BrowserSort::size),
              (BrowserSortOrder{{BrowserSort::size, false}, {BrowserSort::name, true}}));
}

TEST_F(RowsTest, TitlesSubtitlesAndPrompts) {
    // The root now holds F1 and E plus a, z and e, hence 2 folders and 3 files with the trashed
    // one left out. F2 holds xeno.txt and seul.txt.
    put({folder("E", "Vide"), file("one", "seul.txt", QStringLiteral("F2"))});
    struct Case {
        const char *name;
        SidebarItem section;
        std::optional<QString> folder;
        QString search;
        QString title;
        QString subtitle;
    };
    // A count of zero is dropped from a folder's subtitle, so F2 reads "2 fichiers" and an empty
    // folder reads nothing. A search does state its zero, in the singular as French has it. The
    // text ".txt" finds alpha, xeno and seul, not the trashed old.txt.
    const Case cases[] = {
        {"drive root", SidebarItem::drive, {}, {}, "Mon Drive", "2 dossiers, 3 fichiers"},
        {"a folder: its name, one of each", SidebarItem::drive, QStringLiteral("F1"), {}, "Archives",
         "1 dossier, 1 fichier"},
        {"one subfolder, two files", SidebarItem::drive, QStringLiteral("F2"), {}, "budget", "2 fichiers"},
        {"an empty folder has no subtitle", SidebarItem::drive, QStringLiteral("E"), {}, "Vide", ""},
        {"the root folder by its id", SidebarItem::drive, QStringLiteral("root"), {}, "Mon Drive",
         "2 dossiers, 3 fichiers"},
        {"an unknown folder", SidebarItem::drive, QStringLiteral("nowhere"), {}, "Mon Drive", ""},
        {"no result is singular", SidebarItem::drive, {}, QStringLiteral("zzz"), "Mon Drive", "0 résultat"},
        {"one result", SidebarItem::drive, {}, QStringLiteral("xeno"), "Mon Drive", "1 résultat"},
        {"three results, the trashed one aside", SidebarItem::drive, {}, QStringLiteral(".txt"), "Mon Drive", "3 résultats"},
        {"other sections: the title alone", SidebarItem::favorites, {}, {}, "Favoris", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nav().setSection(c.section);
        nav().setFolderID(c.folder);
        nav().setSearchText(c.search);
        // The subtitle counts the rows it is handed, so they are read once the section, folder and
        // search of the case are in place.
        const std::vector<BrowserRow> shown = browserRows(model, nav(), defaultSortOrder());
        EXPECT_EQ(browserTitle(model, nav()), c.title);
        EXPECT_EQ(browserSubtitle(model, nav(), shown), c.subtitle);
        // Leaving the section clears the search; the folder is set anew by every case.
        nav().setSection(SidebarItem::storage);
    }

    nav().setSection(SidebarItem::trash);
    EXPECT_EQ(searchPrompt(model, nav()), "Rechercher dans la corbeille");
    nav().setSection(SidebarItem::recent);
    EXPECT_EQ(searchPrompt(model, nav()), "Rechercher");
    nav().setSection(SidebarItem::drive);
    EXPECT_EQ(searchPrompt(model, nav()), "Rechercher");
    // The drive's prompt mentions contents only once the server announces the feature. Up to here
    // the same section gave the plain prompt.
    model.setMeta(metaWith({ServerMeta::Feature::contentSearch}));
    EXPECT_EQ(searchPrompt(model, nav()), "Noms et contenu des documents");
}

// The conditions are taken away one at a time and put back before the next, so each refusal has a
// single cause.
TEST_F(RowsTest, ServerContentSearchNeedsTheFeatureTheNetworkNoFilterAndText) {
    model.setMeta(metaWith({ServerMeta::Feature::contentSearch}));
    nav().setSection(SidebarItem::drive);
    nav().setSearchText(QStringLiteral("  \t"));
    EXPECT_FALSE(usesServerContentSearch(model, nav())) << "spaces and tabs are no search";
    nav().setSearchText(QStringLiteral("\n"));
    EXPECT_TRUE(usesServerContentSearch(model, nav())) << "a line break is not trimmed";
    nav().setSearchText(QStringLiteral(" rapport "));
    EXPECT_TRUE(usesServerContentSearch(model, nav()));
    EXPECT_EQ(browserSubtitle(model, nav(), {}), "Recherche dans les noms et le contenu");
    model.setOnline(false);
    EXPECT_FALSE(usesServerContentSearch(model, nav()));
    // Back online before the filter is tried, or the next check would pass for the wrong reason.
    model.setOnline(true);
    LocalSearch filter;
    filter.starredOnly = true;
    nav().setFilter(filter);
    EXPECT_FALSE(usesServerContentSearch(model, nav()));
    // A search with no text and no criteria stands for no filter.
    nav().setFilter(LocalSearch(QString()));
    nav().setSection(SidebarItem::recent);
    // Typed again because the change of section cleared it. Without text the check would pass
    // whatever the section.
    nav().setSearchText(QStringLiteral("rapport"));
    EXPECT_FALSE(usesServerContentSearch(model, nav()));
    nav().setSection(SidebarItem::drive);
    // Text and section are right again, so the feature missing from the new meta is the only thing
    // lacking.
    nav().setSearchText(QStringLiteral("rapport"));
    model.setMeta(metaWith({}));
    EXPECT_FALSE(usesServerContentSearch(model, nav()));
}

TEST_F(RowsTest, AFailingOrMissingMirrorGivesNoRowsAndNoFolder) {
    nav().setSection(SidebarItem::drive);
    // The store stays open but its queries for items now fail, which has to show as empty lists
    // and not as an error.
    store->db()->exec(QStringLiteral("DROP TABLE items"));
    for (SidebarItem section : {SidebarItem::drive, SidebarItem::recent, SidebarItem::favorites, SidebarItem::offline,
                                SidebarItem::trash}) {
        nav().setSection(section);
        EXPECT_EQ(rows(), QStringList{});
        // The search goes through other queries than the plain listing, so each section is tried
        // both ways.
        nav().setSearchText(QStringLiteral("a"));
        EXPECT_EQ(rows(), QStringList{});
    }
    // From here on there is no store to ask at all, unlike the failing one above.
    model.setStore(nullptr);
    nav().setSection(SidebarItem::drive);
    EXPECT_FALSE(currentFolderID(model, nav()));
    EXPECT_EQ(rows(), QStringList{});
    EXPECT_TRUE(selectedItems(model, {QStringLiteral("a")}).empty());
}

// By kind, rows compare by their labels: extensions that share a label tie
// (then keep their positions), a folder's label sorts among the files' only
// after the folders come first, in either direction.
TEST(BrowserRowsKindTest, RowsSortByTheirLabelsAndTiesKeepTheirPositions) {
    // Extensions such as .jpg, .jpeg and .JPG are there as likely ties, and "e" has none. The
    // expected order is computed from kind(), so the list does not settle which labels are shared.
    const QStringList names = {"a.jpg",  "b.jpeg", "c.pdf", "d.JPG", "e",     "f.txt", "g.md",
                               "h.docx", "i.zip",  "j.csv", "k.png", "l.tar.gz", "m.PDF"};
    std::vector<BrowserRow> rows;
    for (const QString &name : names) {
        DriveItem item;
        item.id = name;
        item.name = name;
        // The position is the row's index in this list, taken before the row is added, and is what
        // ties fall back on.
        rows.push_back(BrowserRow{item, qsizetype(rows.size()), {}});
    }
    DriveItem folder;
    folder.id = QStringLiteral("dossier");
    folder.name = folder.id;
    folder.kind = ItemKind::folder;
    // Added last, at position 13, so putting folders first has to carry it over every file in both
    // directions.
    rows.push_back(BrowserRow{folder, qsizetype(rows.size()), {}});
    for (const bool ascending : {true, false}) {
        std::vector<BrowserRow> expected = rows;
        // The reference spells the rule out in full: folder first, then label by scalar, then
        // position. Only the label comparison turns with the direction; the other two stay as they
        // are.
        std::stable_sort(expected.begin(), expected.end(), [&](const BrowserRow &a, const BrowserRow &b) {
            if (a.item.isFolder() != b.item.isFolder()) return a.item.isFolder();
            const std::u32string x = scalarKey(a.kind()), y = scalarKey(b.kind());
            if (x != y) return ascending ? x < y : y < x;
            return a.position < b.position;
        });
        std::vector<BrowserRow> sorted = rows;
        sortBrowserRows(sorted, sortOrderFor({BrowserSort::kind, ascending}));
        EXPECT_EQ(sorted, expected) << (ascending ? "ascending" : "descending");
    }
}

// The table's model keeps the rows' sort values between sorts: every sort
// again gives the order a fresh sort of the same rows gives, also after the
// rows were updated in place, replaced by as many others, or moved by hand.
TEST_F(RowsTest, RowsSortedAgainWithTheirKeptValuesMatchAFreshSort) {
    // The section decides how ties end. In the drive they go by name and then by id.
    nav().setSection(SidebarItem::drive);
    const auto row = [](const char *id, const char *name, qint64 size, bool isFolder = false) {
        DriveItem item;
        item.id = QString::fromUtf8(id);
        item.name = QString::fromUtf8(name);
        item.size = size;
        // The remainder gives some equal dates: sizes 40 and 5 both leave 5, so rows 1 and 6 tie
        // when sorted by date.
        item.contentAt = Date{double(size % 7)};
        item.kind = isFolder ? ItemKind::folder : ItemKind::file;
        return item;
    };
    std::vector<DriveItem> items = {row("1", "été.png", 40),   row("2", "Alpha.txt", 10),
                                    row("3", "beta.md", 30),   row("4", "Dossier", 0, true),
                                    row("5", "alpha.txt", 20), row("6", "zèbre.pdf", 5)};
    const auto rowsOf = [](const std::vector<DriveItem> &list) {
        std::vector<BrowserRow> made;
        for (const DriveItem &item : list)
            made.push_back(BrowserRow{item, qsizetype(made.size()), {}});
        return made;
    };
    const auto ids = [](const std::vector<BrowserRow> &list) {
        QStringList found;
        for (const BrowserRow &shown : list)
            found << shown.id();
        return found;
    };
    BrowserItemModel table(nullptr);
    // Sorts the table's rows again by every key, each direction, against a fresh sort of a copy.
    const auto sortsAsFresh = [&](const char *step) {
        // The sorts run one after another on the same table, so each starts from the order the
        // last one left and from the values kept since.
        for (const BrowserSort key : allBrowserSorts) {
            for (const bool ascending : {true, false}) {
                const BrowserSortOrder order = sortOrderFor({key, ascending});
                // A copy of the rows as they stand now, sorted without any kept values, is the
                // measure for the table's own sort.
                std::vector<BrowserRow> fresh = table.rows();
                sortSectionRows(fresh, nav(), order);
                // The callback gets the rows with their kept values and returns an order; the
                // table then moves the rows itself.
                table.reorderRows([&](const std::vector<BrowserRow> &rows, BrowserSortKeys &keys) {
                    return sortSectionOrder(rows, nav(), order, keys);
                });
                EXPECT_EQ(ids(table.rows()), ids(fresh)) << step << ", key " << int(key) << ", " << ascending;
                // The lookup from id to row has to follow every reorder, or a selection by id
                // would land on another row.
                for (int i = 0; i < int(fresh.size()); ++i)
                    EXPECT_EQ(table.rowOf(fresh[size_t(i)].id()), i) << step;
            }
        }
    };

    std::vector<BrowserRow> read = rowsOf(items);
    BrowserSortKeys keys;
    // The sort leaves the rows alone and returns their order, filling the keys as it goes;
    // moveRowsInto then applies that order.
    moveRowsInto(read, sortSectionOrder(read, nav(), defaultSortOrder(), keys));
    // The folder comes first. "Alpha.txt" and "alpha.txt" are equal once folded, so their ids
    // decide, 2 before 5; beta, été and zèbre follow.
    EXPECT_EQ(ids(read), (QStringList{"4", "2", "5", "3", "1", "6"}));
    // The keys go in with the rows, so the table's first sorts can already draw on them.
    table.setRows(read, std::move(keys));
    sortsAsFresh("as read");

    // The same ids in the same order, with new names and sizes.
    std::vector<BrowserRow> updated = table.rows();
    // Sizes are mirrored, 10 becoming 90 and 40 becoming 60, so values kept from before would sort
    // the wrong way round.
    for (BrowserRow &shown : updated) {
        shown.item.name = QStringLiteral("x") + shown.item.name;
        shown.item.size = 100 - shown.item.size;
    }
    updated.front().item.name = QStringLiteral("aaa");
    // No keys are passed this time: values kept for the same ids must not be used for names and
    // sizes that have changed.
    table.setRows(updated);
    sortsAsFresh("updated in place");

    // As many rows, one of them another item.
    items.erase(items.begin() + 2);
    // Row 3 is gone and row 7 is new, so the count is still six and cannot tell the table that its
    // rows differ.
    items.push_back(row("7", "Beta.md", 7));
    table.setRows(rowsOf(items));
    sortsAsFresh("one replaced");

    // Moved by hand, without their values.
    table.reorderRows([](std::vector<BrowserRow> &list) { std::reverse(list.begin(), list.end()); });
    // Reversing the rows leaves every kept value at the place of another row, so reusing them by
    // place would give a wrong order.
    sortsAsFresh("moved by hand");
}

TEST_F(RowsTest, NamesSortAsTheirWholeFoldedKeysWhereverTheyDiffer) {
    nav().setSection(SidebarItem::drive);
    // Names that differ only after their first 8 or 16 units, names that begin others, names equal
    // once folded (told apart by id), U+E000 against a surrogate pair far into the name, and many
    // names made of few words, as a large folder has.
    QStringList names = {"Rapport",
                         "Rapport annuel",
                         "rapport annuel 2023",
                         "Rapport annuel 2022",
                         "RAPPORT ANNUEL 2022",
                         "Rapport annuel 2022 (copie)",
                         QStringLiteral("Rapport annuel \uE000"),
                         QStringLiteral("Rapport annuel \U0001F600"),
                         QStringLiteral("Rapport annuel é"),
                         "Rapport annuel e",
                         "Rapp",
                         "",
                         "Été",
                         "ete",
                         "abcdefgh",
                         "abcdefghi",
                         "abcdefg"};
    const QStringList words = {"facture", "photo", "notes", "été", "Plan", "plan"};
    // Few words in many combinations give long shared beginnings: i = 13 makes "photo notes 6",
    // from 13 % 6 = 1, 13 / 6 = 2 and 13 % 7 = 6.
    for (int i = 0; i < 120; ++i)
        names << words[i % 6] + u' ' + words[(i / 6) % 6] + u' ' + QString::number(i % 7);
    std::vector<BrowserRow> read;
    for (qsizetype i = 0; i < names.size(); ++i) {
        DriveItem item;
        // Ids in another order than the positions, so that ties show which one decides.
        item.id = QStringLiteral("id%1").arg((i * 37) % names.size(), 3, 10, QChar(u'0'));
        item.name = names[i];
        // Every ninth row is a folder, so both groups hold names from the fixed list and from the
        // generated one.
        item.kind = i % 9 == 0 ? ItemKind::folder : ItemKind::file;
        read.push_back(BrowserRow{item, i, {}});
    }
    const auto ids = [](const std::vector<BrowserRow> &list) {
        QStringList found;
        for (const BrowserRow &shown : list)
            found << shown.id();
        return found;
    };
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        std::vector<BrowserRow> sorted = read;
        sortSectionRows(sorted, nav(), sortOrderFor({BrowserSort::name, ascending}));
        // The reference: folders first, whole keys in scalar order, then ids (ascending either way).
        std::vector<BrowserRow> reference = read;
        std::stable_sort(reference.begin(), reference.end(), [&](const BrowserRow &a, const BrowserRow &b) {
            // Comes before the direction is looked at, so folders lead in a descending list too.
            if (a.item.isFolder() != b.item.isFolder()) return a.item.isFolder();
            // Compares the folded keys over their full length, which a sort that looks at a short
            // beginning first must agree with.
            if (const int c = compareScalars(a.nameKey(), b.nameKey()); c != 0)
                return ascending ? c < 0 : c > 0;
            // "Rapport annuel 2022" at index 3 has id111 and "RAPPORT ANNUEL 2022" at index 4 has
            // id011. Their folded names are equal, so the later row comes first, which a tie
            // broken by position would not give.
            return scalarKey(a.id()) < scalarKey(b.id());
        });
        EXPECT_EQ(ids(sorted), ids(reference));
    }
}

TEST_F(RowsTest, OneComparatorSortsAsTheSameComparatorTwice) {
    // One comparator takes a path of its own; the same one twice takes the general one, which
    // must give the same order. Ties on every key, dates either side of zero (both zeros among
    // them), sizes from zero to the largest, folders, names equal once folded.
    const double dates[] = {-86400.5, -0.0, 0.0, 1.5e9, 1.5e9, -1e-300};
    // Equal sizes, 7 twice and 0 twice, leave the order to the tie rule; the largest value must
    // still sort as a number like the others.
    const qint64 sizes[] = {0, 7, 7, std::numeric_limits<qint64>::max(), 1, 0};
    const QStringList names = {"Été.txt", "ete.txt", "b.PDF", "a.pdf", "dossier", "Z.txt", "z.txt", "c"};
    std::vector<BrowserRow> read;
    // 17 and 13 share no factor with 40, so ids and positions are each unique but run in different
    // orders. Row 2 has id r34 and position 26, row 3 has r11 and position 39: by id row 3 leads,
    // by position row 2.
    for (int i = 0; i < 40; ++i) {
        DriveItem item;
        item.id = QStringLiteral("r%1").arg((i * 17) % 40, 2, 10, QChar(u'0'));
        item.name = names[i % names.size()];
        item.kind = i % 7 == 3 ? ItemKind::folder : ItemKind::file;
        item.size = sizes[i % 6];
        // Neighbours share a date, and rows 2 to 5 hold the two zeros, which compare equal as
        // numbers although their bits differ. The other date changes every three rows, so mixing
        // up the two fields can show.
        item.contentAt = Date{dates[(i / 2) % 6]};
        item.updatedAt = Date{dates[(i / 3) % 6]};
        read.push_back(BrowserRow{item, (i * 13) % 40, {}});
    }
    const auto ids = [](const std::vector<BrowserRow> &list) {
        QStringList found;
        for (const BrowserRow &shown : list)
            found << shown.id();
        return found;
    };
    // A folder's listing (ties by name, then id) and a list of its own order (ties by position).
    for (const SidebarItem section : {SidebarItem::drive, SidebarItem::favorites}) {
        // The two sections end their ties differently, so both ways are compared for every key and
        // direction.
        nav().setSection(section);
        for (const BrowserSort key : allBrowserSorts) {
            for (const bool ascending : {true, false}) {
                SCOPED_TRACE(std::to_string(int(section)) + ", key " + std::to_string(int(key)) +
                             (ascending ? ", ascending" : ", descending"));
                const SortComparator comparator{key, ascending};
                std::vector<BrowserRow> once = read, twice = read;
                sortSectionRows(once, nav(), {comparator});
                // The second comparator is consulted only where the first finds a tie, and there
                // it ties as well, so it cannot change the order. Any difference comes from the
                // path taken.
                sortSectionRows(twice, nav(), {comparator, comparator});
                EXPECT_EQ(ids(once), ids(twice));
            }
        }
    }
}
