#include "core/store/LocalSearch.h"
#include "core/store/ItemRow.h"
#include "tests/core/store/StoreFixture.h"

#include <functional>

using namespace nubo;
using namespace nubo::test;

namespace {

// root ─ f1 "Projets" ─ r1 "Rapport annuel 2024.pdf"   (updated 300, 5 bytes)
//      │              ├ r2 "rapport_2024.PDF"          (500, 5 bytes)
//      │              ├ sub "Archives" ─ r3 "Rapport 2024 final.pdf" (400)
//      │              ├ tr "Corbeille" (trashed) ─ r4 "Rapport 2024.pdf" (600)
//      │              ├ r5 "Rapport 2024.docx"
//      │              └ r6 "Rapport 2023.pdf"
//      ├ r7 "Rapport 2024.pdf" (700)
//      └ odd names, sizes and stars for the other filters
class LocalSearchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        addRoot();
        DriveItem starredFolder = makeFolder("fav", "Favoris", "root");
        starredFolder.starred = true;
        DriveItem starredFile = makeFile("star", "étoile.txt", "root", 7, 150);
        starredFile.starred = true;
        store->upsert({
            makeFolder("f1", "Projets", "root"),
            makeFile("r1", "Rapport annuel 2024.pdf", "f1", 5, 300),
            makeFile("r2", "rapport_2024.PDF", "f1", 5, 500),
            makeFolder("sub", "Archives", "f1"),
            makeFile("r3", "Rapport 2024 final.pdf", "sub", 50, 400),
            trashed(makeFolder("tr", "Corbeille", "f1")),
            makeFile("r4", "Rapport 2024.pdf", "tr", 60, 600),
            makeFile("r5", "Rapport 2024.docx", "f1", 70, 100),
            makeFile("r6", "Rapport 2023.pdf", "f1", 80, 100),
            makeFile("r7", "Rapport 2024.pdf", "root", 90, 700),
            makeFile("pct", "100% sûr.txt", "root", 1, 110),
            makeFile("p2", "1000 sur.txt", "root", 2, 120),
            makeFile("u1", "a_b.txt", "root", 3, 130),
            makeFile("u2", "axb.txt", "root", 4, 140),
            makeFile("bs", "back\\slash.txt", "root", 6, 160),
            makeFile("bx", "backxslash.txt", "root", 6, 170),
            makeFile("q", "it's \"quoted\".txt", "root", 8, 180),
            makeFile("c1", "Café.md", "root", 9, 190),
            makeFile("c2", "CAFE.log", "root", 10, 200),
            makeFile("c3", "cafe noir.txt", "root", 11, 210),
            starredFolder,
            starredFile,
        });
    }

    QStringList run(const LocalSearch &search) { return idsOf(store->search(search)); }
};

LocalSearch with(const QString &text, const std::function<void(LocalSearch &)> &change = {}) {
    LocalSearch search(text);
    if (change) change(search);
    return search;
}

TEST_F(LocalSearchTest, WorkedExampleReturnsFilesBelowTheFolderNewestFirst) {
    LocalSearch search(QStringLiteral("Rapport 2024"));
    search.folderID = QStringLiteral("f1");
    search.category = FileCategory::pdf;
    search.sort = SortKey::updated;
    search.ascending = false;
    search.limit = 50;
    search.offset = 0;
    // r4 lies below a trashed folder, r5 is no pdf, r6 lacks 2024, r7 is outside.
    EXPECT_EQ(run(search), (QStringList{"r2", "r3", "r1"}));
    search.offset = 1;
    search.limit = 1;
    EXPECT_EQ(run(search), QStringList{"r3"});
}

TEST_F(LocalSearchTest, ReadsAnswerTheSameWhileAListingLeavesTheirIndexesOut) {
    const auto reads = [&] {
        std::vector<QStringList> answers;
        for (const char *text : {"rapport", "a", "2024"})
            for (SortKey key : {SortKey::name, SortKey::updated, SortKey::size, SortKey::kind})
                for (bool ascending : {true, false})
                    answers.push_back(run(with(QString::fromUtf8(text), [&](LocalSearch &search) {
                        search.sort = key;
                        search.ascending = ascending;
                        search.limit = 4;
                        search.offset = 1;
                    })));
        answers.push_back(idsOf(store->recent(6)));
        answers.push_back(idsOf(store->largestFiles(6)));
        answers.push_back(idsOf(store->children(QStringLiteral("root"), 100, 0)));
        // The folder index is left out too: what reads by parent.
        answers.push_back(idsOf(store->children(QStringLiteral("f1"), 2, 1)));
        QStringList unordered = idsOf(store->unorderedChildren(QStringLiteral("f1"), 100));
        unordered.sort();
        answers.push_back(unordered);
        QStringList below = store->subtreeIDs(QStringLiteral("f1"), false);
        below.sort();
        answers.push_back(below);
        below = store->subtreeIDs(QStringLiteral("f1"), true);
        below.sort();
        answers.push_back(below);
        QStringList files = idsOf(store->subtreeFiles(QStringLiteral("f1")));
        files.sort();
        answers.push_back(files);
        answers.push_back(idsOf(store->path(QStringLiteral("r3"))));
        answers.push_back(idsOf(store->starred()));
        const std::optional<DriveItem> child =
            store->child(QStringLiteral("f1"), QStringLiteral("RAPPORT_2024.pdf"));
        answers.push_back(child ? QStringList{child->id} : QStringList{});
        return answers;
    };
    const std::vector<QStringList> indexed = reads();
    ASSERT_EQ(indexed.back(), QStringList{"r2"});
    store->setListing(true);
    EXPECT_EQ(reads(), indexed);
    store->setListing(false);
    EXPECT_EQ(reads(), indexed);
}

TEST_F(LocalSearchTest, TextMatchesLiterallyAndFolded) {
    struct Case {
        const char *text;
        QStringList ids; // in name order
    };
    const Case cases[] = {
        {"100%", {"pct"}},            // % is no wildcard
        {"a_b", {"u1"}},              // _ is no wildcard
        {"back\\slash", {"bs"}},      // a backslash matches only itself
        {"it's \"quoted\"", {"q"}},   // quotes are plain text
        {"Café", {"c3", "c2", "c1"}}, // the same folding on both sides
        {"CAFE noir", {"c3"}},        // every word must occur
        {"noir   cafe", {"c3"}},      // in any order, runs of spaces split
        {"ÉTOILE", {"star"}},
        {"'; DROP TABLE items; --", {}},
        {"zzz", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(with(QString::fromUtf8(c.text))), c.ids) << c.text;
    EXPECT_EQ(store->counts().files, 18); // nothing was dropped
}

TEST_F(LocalSearchTest, TextWithNulMatchesUpToIt) {
    // The pattern binds whole, but SQLite's LIKE reads a pattern only up to a
    // NUL: "%voris", names ending in "voris".
    const QString text = QStringLiteral("VORIS") + QChar(0) + QStringLiteral("zzz");
    EXPECT_EQ(run(with(text)), QStringList{"fav"});
}

TEST_F(LocalSearchTest, FiltersCombineAndNeverReplaceOneAnother) {
    struct Case {
        const char *label;
        LocalSearch search;
        QStringList ids;
    };
    const Case cases[] = {
        {"category folder",
         with("", [](LocalSearch &s) { s.category = FileCategory::folder; }),
         {"sub", "fav", "f1"}},
        {"folder and an extension",
         with("",
              [](LocalSearch &s) {
                  s.category = FileCategory::folder;
                  s.fileExtension = QStringLiteral("pdf");
              }),
         {}},
        {"pdf and docx",
         with("",
              [](LocalSearch &s) {
                  s.category = FileCategory::pdf;
                  s.fileExtension = QStringLiteral("docx");
              }),
         {}},
        {"extension normalised",
         with("2024", [](LocalSearch &s) { s.fileExtension = QStringLiteral(".PDF "); }),
         {"r3", "r4", "r7", "r1", "r2"}},
        {"extension of dots only",
         with("2024", [](LocalSearch &s) { s.fileExtension = QStringLiteral(".."); }),
         {"r3", "r5", "r4", "r7", "r1", "r2"}},
        {"min size files only", with("", [](LocalSearch &s) { s.minSize = 80; }), {"r6", "r7"}},
        {"max size", with("", [](LocalSearch &s) { s.maxSize = 2; }), {"pct", "p2"}},
        {"modified after is inclusive",
         with("rapport", [](LocalSearch &s) { s.modifiedAfter = Date{500}; }),
         {"r4", "r7", "r2"}},
        {"modified before is exclusive",
         with("rapport", [](LocalSearch &s) { s.modifiedBefore = Date{300}; }),
         {"r6", "r5"}},
        {"starred", with("", [](LocalSearch &s) { s.starredOnly = true; }), {"fav", "star"}},
        {"only ids",
         with("",
              [](LocalSearch &s) {
                  s.onlyIDs = QSet<QString>{"r7", "c1", "root", "r4"};
              }),
         {"c1", "r4", "r7"}},
        {"only ids empty", with("", [](LocalSearch &s) { s.onlyIDs = QSet<QString>{}; }), {}},
        {"folder scope never lists the folder",
         with("",
              [](LocalSearch &s) {
                  s.folderID = QStringLiteral("f1");
                  s.category = FileCategory::folder;
              }),
         {"sub"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.search), c.ids) << c.label;
}

TEST_F(LocalSearchTest, SortsAndDirections) {
    const auto only = [](SortKey key, bool ascending) {
        return with("", [=](LocalSearch &s) {
            s.onlyIDs = QSet<QString>{"f1", "sub", "r1", "r2", "r5", "r7"};
            s.sort = key;
            s.ascending = ascending;
        });
    };
    // r1, r2 tie at 5 bytes: folded name then id.
    EXPECT_EQ(run(only(SortKey::size, true)), (QStringList{"sub", "f1", "r1", "r2", "r5", "r7"}));
    EXPECT_EQ(run(only(SortKey::size, false)), (QStringList{"sub", "f1", "r7", "r5", "r1", "r2"}));
    EXPECT_EQ(run(only(SortKey::updated, false)), (QStringList{"f1", "sub", "r7", "r2", "r1", "r5"}));
    EXPECT_EQ(run(only(SortKey::name, true)), (QStringList{"sub", "f1", "r5", "r7", "r1", "r2"}));
    EXPECT_EQ(run(only(SortKey::name, false)), (QStringList{"f1", "sub", "r2", "r1", "r7", "r5"}));
    EXPECT_EQ(run(only(SortKey::kind, true)), (QStringList{"sub", "f1", "r5", "r7", "r1", "r2"}));
}

TEST_F(LocalSearchTest, EmptySearchListsEveryUntrashedItemButTheRoot) {
    LocalSearch all;
    all.limit = 1000;
    const QStringList ids = run(all);
    EXPECT_EQ(ids.size(), 21);
    EXPECT_FALSE(ids.contains("root"));
    EXPECT_FALSE(ids.contains("tr"));
    all.limit = 3;
    EXPECT_EQ(run(all).size(), 3);
}

// A generated tree of folders and files whose names share words in several
// cases and accents (so that many names fold to the same key), some
// trashed: a search by name that walks the names in their order pages
// through the same rows, in the same order, as the statement that reads
// every match and sorts it.
class WalkedNameSearchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        addRoot();
        const QStringList words{"Été",      "ete", "ÉTÉ",  "facture", "Facture", "noël", "Noel",
                                "budget",   "ça",  "cafe", "Café",    "a_b",     "100%", "ﬁn",
                                "ｗｉｄｅ", "x",   "zoë",  "Zoe",     "rapport", "2024"};
        std::vector<DriveItem> items;
        QStringList folders{QStringLiteral("root")};
        quint32 state = 52;
        const auto next = [&](quint32 bound) {
            state = state * 1'664'525u + 1'013'904'223u;
            return (state >> 8) % bound;
        };
        for (int i = 0; i < 1500; ++i) {
            QStringList parts;
            for (quint32 n = 1 + next(3); n > 0; --n)
                parts << words[qsizetype(next(quint32(words.size())))];
            // Every tenth name repeats an earlier one exactly: ties broken by id.
            const QString id =
                QStringLiteral("i%1").arg(next(100'000), 5, 10, QLatin1Char('0')) + QString::number(i);
            const QString parent = folders[qsizetype(next(quint32(folders.size())))];
            const bool folder = next(5) == 0;
            const QString name = i % 10 == 9
                                     ? items[size_t(next(quint32(items.size())))].name
                                     : parts.join(u' ') + (folder ? QString() : QStringLiteral(".pdf"));
            DriveItem item = folder ? makeFolder(id, name, parent) : makeFile(id, name, parent, i, 1000 + i);
            item.starred = next(7) == 0;
            if (next(20) == 0) item = trashed(item);
            if (folder) folders << id;
            items.push_back(item);
        }
        store->upsert(items);
        someFolder = folders[folders.size() / 2];
    }
    struct Page {
        qint64 limit, offset;
    };
    // The search for `text` on `page`, with filter 0 (none), 1 (starred),
    // 2 (below some folder), 3 (folders only) or 4 (PDF files only).
    LocalSearch variant(const char *text, int filter, Page page) const {
        LocalSearch search(QString::fromUtf8(text));
        search.limit = page.limit;
        search.offset = page.offset;
        if (filter == 1) search.starredOnly = true;
        if (filter == 2) search.folderID = someFolder;
        if (filter == 3) search.category = FileCategory::folder;
        if (filter == 4) search.category = FileCategory::pdf;
        return search;
    }
    std::vector<DriveItem> run(const LocalSearch &search, bool walk) {
        const SearchStatement statement = searchStatement(search, walk);
        EXPECT_EQ(statement.sql.contains(QStringLiteral("INDEXED BY")), walk);
        return itemrow::items(db(), statement.sql, statement.args);
    }
    QString someFolder;
};

TEST_F(WalkedNameSearchTest, PagesAreThoseOfTheWholeSortedMatch) {
    const char *texts[] = {
        "ete",  "ÉTÉ", "été facture", "facture",  "noel budget", "ca",  "café",   "a_b",  "100%", "fin",
        "wide", "x",   "e",           "zoe 2024", "rapport",     "pdf", "absent", ".pdf", "2"};
    const Page pages[] = {{2000, 0}, {1, 0}, {7, 3}, {50, 0}, {50, 50}, {50, 280}, {0, 0}, {10, 5000}};
    int compared = 0, nonEmpty = 0;
    for (const char *text : texts) {
        for (int filter = 0; filter < 4; ++filter) {
            for (const Page page : pages) {
                const LocalSearch search = variant(text, filter, page);
                const QStringList walked = idsOf(run(search, true));
                EXPECT_EQ(walked, idsOf(run(search, false)))
                    << text << " filter " << filter << " page " << page.limit << "+" << page.offset;
                ++compared;
                nonEmpty += walked.isEmpty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(nonEmpty, compared / 3);
    // Every boundary of a page, ties of folded names across it included,
    // with the folders and without them.
    const std::pair<const char *, bool> sweeps[] = {
        {"ete", false}, {"café fac", false}, {"x", false}, {"ete", true}, {"x", true}};
    for (const auto &[text, filesOnly] : sweeps) {
        LocalSearch search(QString::fromUtf8(text));
        if (filesOnly) search.category = FileCategory::pdf;
        search.limit = 100'000;
        const QStringList whole = idsOf(run(search, false));
        ASSERT_FALSE(whole.isEmpty()) << text;
        for (qint64 limit : {1, 3}) {
            search.limit = limit;
            for (search.offset = 0; search.offset < whole.size(); ++search.offset)
                ASSERT_EQ(idsOf(run(search, true)), whole.mid(search.offset, limit))
                    << text << " " << limit << "+" << search.offset;
        }
    }
    // The whole answer of a frequent word holds both kinds and ties.
    LocalSearch all(QStringLiteral("ete"));
    all.limit = 5000;
    const std::vector<DriveItem> found = run(all, true);
    ASSERT_GT(found.size(), 300u);
    EXPECT_TRUE(found.front().isFolder());
    EXPECT_FALSE(found.back().isFolder());
    // The store runs the walk where its indexes are, and the scan while a
    // listing leaves them out, with the same rows.
    all.limit = 120;
    all.offset = 40;
    const QStringList expected = idsOf(run(all, false));
    EXPECT_EQ(idsOf(store->search(all)), expected);
    store->setListing(true);
    EXPECT_EQ(idsOf(store->search(all)), expected);
    store->setListing(false);
    EXPECT_EQ(idsOf(store->search(all)), expected);
    // The folders by name stay in step through a listing, which writes
    // folder rows: one new, one renamed away, one trashed, one removed.
    ASSERT_TRUE(found[3].isFolder());
    store->setListing(true);
    DriveItem renamed = found[0];
    renamed.name = QStringLiteral("hiver");
    renamed.rev += 1;
    DriveItem gone = found[1];
    gone.rev += 1;
    store->upsert({makeFolder(QStringLiteral("new-ete"), QStringLiteral("Été neuf"), someFolder), renamed,
                   trashed(gone)});
    store->remove({found[2].id});
    store->setListing(false);
    all.offset = 0;
    all.limit = 5000;
    const QStringList walked = idsOf(run(all, true));
    EXPECT_EQ(walked, idsOf(run(all, false)));
    EXPECT_TRUE(walked.contains(QStringLiteral("new-ete")));
    EXPECT_FALSE(walked.contains(found[0].id) || walked.contains(found[1].id) ||
                 walked.contains(found[2].id));
    EXPECT_EQ(db().scalar("PRAGMA integrity_check").text(), QStringLiteral("ok"));
}

// The same search cut into ranges of name keys, each read by a reader of its
// own: for bounds on a name shared by several items, between names, outside
// every name, one range and many, the pages are those of the one statement.
TEST_F(WalkedNameSearchTest, RangesReadSideBySideGiveTheSamePages) {
    QStringList keys = idsOf({});
    for (const SQLRow &row : db().query("SELECT DISTINCT name_key FROM items ORDER BY name_key"))
        keys << row[0].text().value_or(QString());
    ASSERT_GT(keys.size(), 100);
    const auto at = [&](double share) { return keys[qsizetype(double(keys.size()) * share)]; };
    const std::vector<QStringList> boundSets = {
        {at(0.25), at(0.5), at(0.75)},                                    // names on the bounds
        {at(0.3) + QStringLiteral(" "), at(0.6) + QChar(0x10)},           // between names
        {QString(QChar(1)), at(0.5), QString(QChar(0xFFFD)).repeated(3)}, // before and after all
        {at(0.5)},
        {},
    };
    QStringList many;
    for (qsizetype k = 1; k < keys.size(); k += 37)
        many << keys[k];
    const char *texts[] = {"ete", "été facture", "noel budget", "ca",  "wide",
                           "x",   "zoe 2024",    "absent",      ".pdf"};
    const Page pages[] = {{2000, 0}, {1, 0}, {7, 3}, {50, 280}, {0, 0}, {10, 5000}};
    const auto compare = [&](const LocalSearch &search, const QStringList &bounds, const std::string &what) {
        const std::optional<std::vector<DriveItem>> ranged = store->searchInRanges(search, bounds);
        ASSERT_TRUE(ranged) << what;
        EXPECT_EQ(idsOf(*ranged), idsOf(run(search, false))) << what;
    };
    for (size_t set = 0; set <= boundSets.size(); ++set) {
        const QStringList &bounds = set < boundSets.size() ? boundSets[set] : many;
        for (const char *text : texts)
            for (int filter = 0; filter < 5; ++filter)
                for (const Page page : pages) {
                    compare(variant(text, filter, page), bounds,
                            std::string(text) + " bounds " + std::to_string(set) + " filter " +
                                std::to_string(filter) + " page " + std::to_string(page.limit) + "+" +
                                std::to_string(page.offset));
                }
    }
    // Every boundary of a page across the ranges' bounds.
    for (const char *text : {"ete", "x"}) {
        LocalSearch search(QString::fromUtf8(text));
        search.limit = 100'000;
        const QStringList whole = idsOf(run(search, false));
        for (qint64 limit : {1, 3}) {
            search.limit = limit;
            for (search.offset = 0; search.offset < whole.size(); ++search.offset) {
                const std::optional<std::vector<DriveItem>> ranged =
                    store->searchInRanges(search, boundSets[0]);
                ASSERT_TRUE(ranged);
                ASSERT_EQ(idsOf(*ranged), whole.mid(search.offset, limit))
                    << text << " " << limit << "+" << search.offset;
            }
        }
    }
    // A search that does not walk the names is not cut.
    LocalSearch bySize(QStringLiteral("ete"));
    bySize.sort = SortKey::size;
    EXPECT_FALSE(store->searchInRanges(bySize, boundSets[0]));
}

// A write between the views of the first range and of the last would give
// ranges of two states of the mirror: here a file renamed from the last
// range into the first would be in neither. The search is then not cut;
// search() answers with the state after the write.
TEST_F(WalkedNameSearchTest, AWriteBetweenTheRangesViewsIsNotMixedIntoThePage) {
    store->upsert(
        {makeFile(QStringLiteral("moved"), QStringLiteral("zzz facture.pdf"), QStringLiteral("root"), 1, 1)});
    LocalSearch search(QStringLiteral("facture"));
    search.limit = 100'000;
    const QStringList bounds{QStringLiteral("h"), QStringLiteral("p")};
    const std::optional<std::vector<DriveItem>> before = store->searchInRanges(search, bounds);
    ASSERT_TRUE(before);
    ASSERT_TRUE(idsOf(*before).contains(QStringLiteral("moved")));
    EXPECT_EQ(idsOf(*before), idsOf(run(search, false)));
    const auto rename = [&](int view) {
        if (view == 0)
            store->upsert({makeFile(QStringLiteral("moved"), QStringLiteral("aaa facture.pdf"),
                                    QStringLiteral("root"), 1, 2)});
    };
    EXPECT_FALSE(store->searchInRanges(search, bounds, rename));
    const QStringList after = idsOf(store->search(search));
    EXPECT_EQ(after, idsOf(run(search, false)));
    EXPECT_TRUE(after.contains(QStringLiteral("moved")));
    // Writes before the views are read by every range.
    const std::optional<std::vector<DriveItem>> again = store->searchInRanges(search, bounds);
    ASSERT_TRUE(again);
    EXPECT_EQ(idsOf(*again), after);
}

// A mirror large enough to be searched in ranges (rows spread over a wide
// span of the table's order): the store's own search cuts it with bounds
// from its sample of the names and answers as the one statement does.
TEST_F(WalkedNameSearchTest, TheStoreCutsALargeMirrorsSearchWithTheSameRows) {
    db().run("UPDATE items SET rowid = rowid * 1000 + 1000000");
    for (const char *text : {"ete", "noel budget", "x", "absent"}) {
        LocalSearch search(QString::fromUtf8(text));
        for (const qint64 limit : {2000, 5})
            for (const qint64 offset : {0, 3, 140}) {
                search.limit = limit;
                search.offset = offset;
                EXPECT_EQ(idsOf(store->search(search)), idsOf(run(search, false)))
                    << text << " " << limit << "+" << offset;
            }
    }
}

TEST(LocalSearchValueTest, IsEmpty) {
    EXPECT_TRUE(LocalSearch().isEmpty());
    EXPECT_TRUE(LocalSearch(QStringLiteral("  \t\u00a0")).isEmpty());
    EXPECT_FALSE(LocalSearch(QStringLiteral(" \n ")).isEmpty()); // line breaks are not trimmed
    LocalSearch search(QStringLiteral("  "));
    search.folderID = QStringLiteral("f");
    search.sort = SortKey::size;
    EXPECT_TRUE(search.isEmpty());
    search.fileExtension = QString();
    EXPECT_FALSE(search.isEmpty());
    search.fileExtension.reset();
    search.onlyIDs = QSet<QString>{};
    EXPECT_FALSE(search.isEmpty());
}

TEST(FileCategoryTest, OfItemsAndRawValues) {
    struct Case {
        DriveItem item;
        FileCategory category;
    };
    const Case cases[] = {
        {makeFile("1", "Photo.JPG", "p"), FileCategory::image},
        {makeFile("2", "backup.tar.gz", "p"), FileCategory::archive},
        {makeFile("3", "notes", "p"), FileCategory::any},
        {makeFile("4", "clip.xyz", "p"), FileCategory::any},
        {makeFile("5", "data.numbers", "p"), FileCategory::sheet},
        {makeFolder("6", "Photos.jpg", "p"), FileCategory::folder},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileCategoryOf(c.item), c.category) << c.item.name.toStdString();

    QSet<QString> seen;
    for (FileCategory category : allFileCategories) {
        EXPECT_EQ(fileCategoryFromRawValue(rawValue(category)), category);
        for (const QString &extension : extensions(category)) {
            EXPECT_EQ(extension, extension.toLower());
            EXPECT_FALSE(seen.contains(extension)) << extension.toStdString(); // the lists are disjoint
            seen.insert(extension);
        }
    }
    EXPECT_EQ(fileCategoryFromRawValue(u"PDF"), std::nullopt);
    EXPECT_EQ(rawValue(allFileCategories.front()), QStringLiteral("any"));
    for (SortKey key : allSortKeys)
        EXPECT_EQ(sortKeyFromRawValue(rawValue(key)), key);
    EXPECT_EQ(sortKeyFromRawValue(u"Name"), std::nullopt);
}

} // namespace
