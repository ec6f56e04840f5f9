/*
 * Follows file records from the metadata mirror into a search index. SpotlightTest drives the
 * model's SpotlightIndexer over a MetadataStore, with RecordingIndex as the index, so the
 * requests, their order and the saved progress can be checked. A test calls open() first, then
 * run(); changes made to the store between two runs are what the next run picks up.
 * SearchIndexTest works on SQLiteSearchIndex alone: matching, ordering, replacing, deleting and a
 * damaged file. The final test joins both halves by running the indexer against the SQLite index.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/SearchIndex.h"
#include "app/model/SpotlightIndexer.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "platform/BuildConfig.h"
#include "platform/Completion.h"
#include "tests/app/support/AppTestSupport.h"

#include <QLocale>
#include <QSettings>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// An index that records every request and answers as the test says.
class RecordingIndex : public SearchIndex {
public:
    // For "index" and "delete", ids holds item identifiers; for "deleteDomains" it holds domain
    // names, and for "deleteAll" it is empty.
    struct Request {
        QString kind; // "index", "delete", "deleteDomains", "deleteAll"
        QStringList ids;
    };

    bool isIndexingAvailable() override { return available; }
    // Only the identifiers are kept, so the content of a record has to be checked through
    // SpotlightIndexer::searchableItem instead.
    QCoro::Task<void> indexSearchableItems(std::vector<SearchableItem> items) override {
        QStringList ids;
        for (const SearchableItem &item : items)
            ids.append(item.uniqueIdentifier);
        co_await answer(QStringLiteral("index"), ids);
    }
    QCoro::Task<void> deleteSearchableItems(QStringList identifiers) override {
        co_await answer(QStringLiteral("delete"), identifiers);
    }
    QCoro::Task<void> deleteSearchableItemsInDomains(QStringList domains) override {
        co_await answer(QStringLiteral("deleteDomains"), domains);
    }
    QCoro::Task<void> deleteAllSearchableItems() override { co_await answer(QStringLiteral("deleteAll"), {}); }
    // Both lookups answer with nothing, so a test using this index can judge a run only by its
    // requests.
    std::vector<SearchableItem> search(const QStringList &, const QString &, int) override { return {}; }
    std::vector<SearchableItem> items(const QStringList &) override { return {}; }

    // Kinds in order of arrival, which lets a test compare a whole run with one list.
    QStringList kinds() const {
        QStringList kinds;
        for (const Request &request : requests)
            kinds.append(request.kind);
        return kinds;
    }

    bool available = true;
    std::vector<Request> requests;
    // A request of this kind fails (once per listed occurrence, counted from 1).
    std::map<QString, int> failAt;
    // While set, every request waits for it.
    std::optional<Completion<void>> hold;

private:
    // Both parameters are taken by value so that they live in the coroutine's own frame across the
    // wait.
    QCoro::Task<void> answer(QString kind, QStringList ids) {
        // Recorded before the wait, so a held request is already visible to the test while its
        // caller is still suspended.
        requests.push_back({kind, ids});
        if (hold) co_await *hold;
        // The count includes the request just recorded. With failAt["index"] = 2, the first index
        // request counts 1 and passes, the second counts 2 and throws, a third counts 3 and
        // passes. Clearing requests starts the count again.
        int count = 0;
        for (const Request &request : requests)
            count += request.kind == kind ? 1 : 0;
        const auto failure = failAt.find(kind);
        if (failure != failAt.end() && failure->second == count)
            throw std::runtime_error("index refused the request");
    }
};

// The three times differ on purpose (000, 100 and 200 seconds past the same base), so a test can
// tell which of them ended up in a record.
DriveItem item(const QString &id, std::optional<QString> parent, const QString &name, ItemKind kind = ItemKind::file) {
    DriveItem made;
    made.id = id;
    made.name = name;
    made.kind = kind;
    made.parentID = std::move(parent);
    made.rev = 1;
    made.size = 1234;
    made.createdAt = Date::fromSeconds(1'700'000'000);
    made.updatedAt = Date::fromSeconds(1'700'000'100);
    made.contentAt = Date::fromSeconds(1'700'000'200);
    return made;
}

// A folder made here also carries the size and content time set by item(); the record test relies
// on that to show that both are left out for folders.
DriveItem folder(const QString &id, std::optional<QString> parent, const QString &name) {
    return item(id, std::move(parent), name, ItemKind::folder);
}

// Raises rev by one, so the copy stands for a later state of the same item.
DriveItem changed(DriveItem item) {
    item.rev += 1;
    return item;
}

// Goes through changed(), so a trashed copy of a fresh item has rev 2.
DriveItem trashed(DriveItem item) {
    item = changed(std::move(item));
    item.trashedAt = Date::fromSeconds(1'700'001'000);
    item.trashRoot = true;
    return item;
}

// Identifier of the top folder that open() puts in front of the given items; tests use it as the
// parent of top-level entries.
const QString root = QStringLiteral("root");

class SpotlightTest : public ::testing::Test {
protected:
    // The default locale is process-wide; French is needed because the records below expect kinds
    // such as "dossier". The recording index has to be in the environment before the first open(),
    // which builds the model from it.
    SpotlightTest() {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        env.environment.searchIndex = recording;
    }
    // Puts back the C locale so that tests running later in this process don't inherit French.
    ~SpotlightTest() override { QLocale::setDefault(QLocale::c()); }

    // The model over a mirror of `items` (a root folder comes first).
    void open(const std::vector<DriveItem> &items, const QString &file = QStringLiteral("mirror.sqlite")) {
        // A second open() keeps the model and swaps only the mirror, which is how a test presents
        // a new mirror to an indexer with saved progress.
        if (!model) model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(file));
        // The root counts as a change like any other item and takes one place in the first page,
        // although it isn't indexed.
        std::vector<DriveItem> all{folder(root, std::nullopt, QString())};
        all.insert(all.end(), items.begin(), items.end());
        store->upsert(all);
        model->setStore(store);
        // This setting is off by default, and a run does nothing without it.
        model->settings()->setSpotlightIndex(true);
    }

    // Blocks until the run has ended. A page refused by the index doesn't come out of here as an
    // exception; tests look at the requests and the progress instead.
    void run() { blockOn(model->spotlight()->run(model.get())); }

    // Opens the defaults anew on each call, and tells a missing key (nullopt) from one holding an
    // empty text.
    std::optional<QString> progress(const char *key) const {
        const std::unique_ptr<QSettings> defaults = AppEnvironment::openDefaults(env.container.path());
        if (!defaults->contains(QString::fromUtf8(key))) return std::nullopt;
        return defaults->value(QString::fromUtf8(key)).toString();
    }
    void setProgress(const char *key, const QVariant &value) {
        const std::unique_ptr<QSettings> defaults = AppEnvironment::openDefaults(env.container.path());
        defaults->setValue(QString::fromUtf8(key), value);
        // Written out at once, so the next run reads the altered progress.
        defaults->sync();
    }

    // Whether the run's progress is complete for the current mirror.
    void expectComplete() {
        // The generation names the mirror and the sequence the position in it; a run is complete
        // only when both match. The sequence is compared as text because progress() returns text.
        EXPECT_EQ(progress("spotlightGeneration"), store->generation());
        EXPECT_EQ(progress("spotlightSeq"), QString::number(store->seq()));
    }

    // Members are destroyed in reverse order, so the model goes before the environment it was
    // built from.
    TestEnvironment env;
    std::shared_ptr<RecordingIndex> recording = std::make_shared<RecordingIndex>();
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
};

TEST_F(SpotlightTest, ARunThatMayNotGoTouchesNeitherIndexNorProgress) {
    open({item(QStringLiteral("F"), root, QStringLiteral("a.txt"))});
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    // Each case removes one of the three conditions for a run: the setting, an available index, a
    // mirror.
    const std::vector<Case> cases = {
        {"setting off", [&] { model->settings()->setSpotlightIndex(false); }},
        {"indexing unavailable", [&] { recording->available = false; }},
        {"no mirror", [&] { model->setStore(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores all three conditions first, so a case isn't passing because of what the one
        // before it took away.
        model->setStore(store);
        model->settings()->setSpotlightIndex(true);
        recording->available = true;
        c.arrange();
        run();
        EXPECT_TRUE(recording->requests.empty());
        EXPECT_EQ(progress("spotlightSeq"), std::nullopt);
        EXPECT_EQ(progress("spotlightGeneration"), std::nullopt);
        EXPECT_FALSE(model->spotlight()->running());
    }

    // A run asked for while one is under way is dropped, not queued.
    model->setStore(store);
    model->settings()->setSpotlightIndex(true);
    recording->available = true;
    // With a completion in place, the first run stops inside its first request, which keeps it
    // under way while the second is asked for.
    recording->hold = Completion<void>();
    auto first = model->spotlight()->run(model.get());
    EXPECT_TRUE(model->spotlight()->running());
    // This returns although the hold is still set; a second run that queued behind the first would
    // block here for good.
    run();
    EXPECT_EQ(recording->kinds(), QStringList{QStringLiteral("deleteDomains")});
    // Resolving comes before the reset because the first run is waiting on this very completion.
    // With hold empty, later requests are answered without a wait.
    recording->hold->resolve();
    recording->hold.reset();
    blockOn(std::move(first));
    EXPECT_FALSE(model->spotlight()->running());
    // A single deletion and a single index request: the second run left no work behind.
    EXPECT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("index")}));
}

TEST_F(SpotlightTest, TheFirstRunRebuildsPageByPageAndTheNextFindsNothingNew) {
    std::vector<DriveItem> files;
    // 1000 files and the root make 1001 changes. In pages of 400 that is 400, 400 and 201, hence
    // the three index requests expected below.
    for (int i = 0; i < 1000; ++i)
        files.push_back(item(QStringLiteral("F%1").arg(i), root, QStringLiteral("f%1.txt").arg(i)));
    open(files);
    run();
    ASSERT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("index"),
                                               QStringLiteral("index"), QStringLiteral("index")}));
    // A rebuild first clears the application's own domain, so records left from before can't
    // survive it.
    EXPECT_EQ(recording->requests[0].ids, QStringList{QString::fromUtf8(build::appId) + QStringLiteral(".items")});
    QStringList indexed;
    for (size_t i = 1; i < recording->requests.size(); ++i) {
        EXPECT_LE(recording->requests[i].ids.size(), SpotlightIndexer::pageSize);
        indexed += recording->requests[i].ids;
    }
    EXPECT_EQ(indexed.size(), 1000); // every file, never the root
    EXPECT_FALSE(indexed.contains(root));
    expectComplete();

    // With the saved sequence equal to the store's, the second run sends nothing, not even the
    // clearing of the domain.
    recording->requests.clear();
    run();
    EXPECT_TRUE(recording->requests.empty());
    expectComplete();
}

TEST_F(SpotlightTest, AFailedPageIsHandedOverAgainByTheNextRun) {
    std::vector<DriveItem> files;
    // 600 files and the root fill one page of 400 and a second of 201.
    for (int i = 0; i < 600; ++i)
        files.push_back(item(QStringLiteral("F%1").arg(i), root, QStringLiteral("f%1.txt").arg(i)));
    open(files);
    // The second index request is the second page; the clearing of the domain has its own count.
    recording->failAt[QStringLiteral("index")] = 2;
    run();
    ASSERT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("index"),
                                               QStringLiteral("index")}));
    // The first page (the root and 399 files) was saved, the second was not.
    EXPECT_EQ(progress("spotlightSeq"), QString::number(store->changes(0, SpotlightIndexer::pageSize).seq));
    // The generation is saved along with the partial sequence; without it the next run would start
    // over instead of resuming.
    EXPECT_EQ(progress("spotlightGeneration"), store->generation());
    // Copied now, because requests is cleared before the comparison.
    const QStringList failedPage = recording->requests[2].ids;

    recording->requests.clear();
    recording->failAt.clear();
    run();
    // No "deleteDomains" here: the run resumes after the saved page and hands over only the rest.
    ASSERT_EQ(recording->kinds(), QStringList{QStringLiteral("index")});
    EXPECT_EQ(recording->requests[0].ids, failedPage);
    expectComplete();
}

TEST_F(SpotlightTest, SavedProgressCountsOnlyForItsOwnMirrorAndANonZeroSequence) {
    open({item(QStringLiteral("F"), root, QStringLiteral("a.txt"))});
    run();
    const QString firstGeneration = store->generation();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool rebuilds;
    };
    // The first case is the control. A sequence of 0, a text that isn't a number, or a sequence
    // with no generation beside it all count as no progress. The last case opens another file, so
    // the saved generation belongs to a different mirror; open() also replaces the fixture's
    // store, which expectComplete() then reads.
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, false},
        {"sequence 0 with the same generation", [&] { setProgress("spotlightSeq", 0); }, true},
        {"a sequence that is no number", [&] { setProgress("spotlightSeq", QStringLiteral("beaucoup")); }, true},
        {"no generation saved", [&] { setProgress("spotlightSeq", 1); AppEnvironment::openDefaults(env.container.path())->remove(QStringLiteral("spotlightGeneration")); }, true},
        {"a mirror made anew", [&] { open({item(QStringLiteral("F"), root, QStringLiteral("a.txt"))}, QStringLiteral("new.sqlite")); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the progress up to date first, so that only the arrangement can cause the
        // rebuild.
        run(); // complete for the current mirror
        recording->requests.clear();
        c.arrange();
        run();
        if (c.rebuilds) {
            EXPECT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("index")}));
            // A failed EXPECT doesn't end the test, and back() on an empty vector is undefined.
            if (!recording->requests.empty()) {
                EXPECT_EQ(recording->requests.back().ids, QStringList{QStringLiteral("F")});
            }
        } else {
            EXPECT_TRUE(recording->requests.empty());
        }
        expectComplete();
    }
    // Shows that the last case really had a mirror with another generation and didn't pass by
    // reopening the same one.
    EXPECT_NE(store->generation(), firstGeneration);
}

TEST_F(SpotlightTest, TrashedAndRemovedItemsLeaveTheIndexAndComeBackWhenRestored) {
    const DriveItem report = item(QStringLiteral("F"), root, QStringLiteral("rapport.pdf"));
    const DriveItem local = folder(QStringLiteral("local-1234"), root, QStringLiteral("Nouveau dossier"));
    open({report, local, item(QStringLiteral("G"), root, QStringLiteral("gone.txt"))});
    run();
    // The new folder is missing from the request although it was in the mirror with the two files.
    EXPECT_EQ(recording->requests.back().ids, QStringList{QStringLiteral("F")} << QStringLiteral("G"));

    // The root and a folder the server has not made yet are neither indexed nor deleted.
    recording->requests.clear();
    // Raising rev makes both items appear as changes, so the run has something to look at and to
    // pass over. The progress must still move on, or these changes would be read again by each
    // later run.
    store->upsert({changed(store->item(root).value()), changed(local)});
    run();
    EXPECT_TRUE(recording->requests.empty());
    expectComplete();

    store->upsert({trashed(report)});
    store->remove({QStringLiteral("G")});
    run();
    // Removed ids first, then trashed ones.
    ASSERT_EQ(recording->kinds(), QStringList{QStringLiteral("delete")});
    // F was trashed before G was removed, yet G comes first: the identifiers are grouped by cause,
    // not by the order of the changes.
    EXPECT_EQ(recording->requests[0].ids, (QStringList{QStringLiteral("G"), QStringLiteral("F")}));

    recording->requests.clear();
    // Two steps up from the original give rev 3, above the rev 2 of the trashed copy.
    DriveItem restored = changed(changed(report));
    store->upsert({restored});
    run();
    ASSERT_EQ(recording->kinds(), QStringList{QStringLiteral("index")});
    EXPECT_EQ(recording->requests[0].ids, QStringList{QStringLiteral("F")});
}

TEST_F(SpotlightTest, TheRecordSaysWhatTheMirrorKnowsOfTheItem) {
    // The report lies two folders deep (root, Docs, 2024) and has an upper-case extension, which
    // tests both the path and the lowering of the keyword.
    DriveItem report = item(QStringLiteral("R"), QStringLiteral("Y"), QStringLiteral("Rapport.PDF"));
    DriveItem starred = item(QStringLiteral("S"), root, QStringLiteral("photo.JPG"));
    starred.starred = true;
    open({folder(QStringLiteral("D"), root, QStringLiteral("Docs")), folder(QStringLiteral("Y"), QStringLiteral("D"), QStringLiteral("2024")),
          report, starred, item(QStringLiteral("N"), root, QStringLiteral("LISEZMOI")),
          item(QStringLiteral("U"), root, QStringLiteral("données.zzqx"))});
    struct Case {
        QString id;
        QString contentType;
        std::optional<QString> kind;
        QString path;
        std::optional<qint64> fileSize;
        QStringList keywords;
        Date modified;
    };
    const Date content = Date::fromSeconds(1'700'000'200);
    // The path names the folders above the item and leaves out the item itself: R gives "Nubo ›
    // Docs › 2024", while D, right under the root, gives "Nubo". Keywords are "Nubo", then the
    // extension in lower case if there is one, then "favori" for a starred item. Files take their
    // modification date from contentAt, folders from updatedAt, and folders have no size. An
    // unknown extension such as zzqx still becomes a keyword, though the type falls back to
    // application/octet-stream.
    const std::vector<Case> cases = {
        {QStringLiteral("R"), QStringLiteral("application/pdf"), QStringLiteral("document PDF"),
         QStringLiteral("Nubo › Docs › 2024"), 1234, {QStringLiteral("Nubo"), QStringLiteral("pdf")}, content},
        {QStringLiteral("S"), QStringLiteral("image/jpeg"), QStringLiteral("image JPEG"), QStringLiteral("Nubo"), 1234,
         {QStringLiteral("Nubo"), QStringLiteral("jpg"), QStringLiteral("favori")}, content},
        {QStringLiteral("D"), QStringLiteral("inode/directory"), QStringLiteral("dossier"), QStringLiteral("Nubo"),
         std::nullopt, {QStringLiteral("Nubo")}, Date::fromSeconds(1'700'000'100)},
        {QStringLiteral("Y"), QStringLiteral("inode/directory"), QStringLiteral("dossier"),
         QStringLiteral("Nubo › Docs"), std::nullopt, {QStringLiteral("Nubo")}, Date::fromSeconds(1'700'000'100)},
        {QStringLiteral("N"), QStringLiteral("application/octet-stream"), QStringLiteral("inconnu"),
         QStringLiteral("Nubo"), 1234, {QStringLiteral("Nubo")}, content},
        {QStringLiteral("U"), QStringLiteral("application/octet-stream"), QStringLiteral("inconnu"),
         QStringLiteral("Nubo"), 1234, {QStringLiteral("Nubo"), QStringLiteral("zzqx")}, content},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const DriveItem stored = store->item(c.id).value();
        const SearchableItem record = SpotlightIndexer::searchableItem(stored, *store);
        EXPECT_EQ(record.uniqueIdentifier, c.id);
        EXPECT_EQ(record.domainIdentifier, QString::fromUtf8(build::appId) + QStringLiteral(".items"));
        const SearchAttributes &a = record.attributes;
        EXPECT_EQ(a.contentType, c.contentType);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.title, stored.name);
        EXPECT_EQ(a.displayName, stored.name);
        EXPECT_EQ(a.path, c.path);
        EXPECT_EQ(a.fileSize, c.fileSize);
        EXPECT_EQ(a.keywords, c.keywords);
        EXPECT_EQ(a.containerTitle, QStringLiteral("Nubo"));
        EXPECT_EQ(a.containerDisplayName, QStringLiteral("Nubo"));
        EXPECT_EQ(a.contentCreationDate, Date::fromSeconds(1'700'000'000));
        EXPECT_EQ(a.contentModificationDate, c.modified);
    }

    // A mirror that cannot give the folders above an item: the path "Nubo".
    store->db()->exec("DROP TABLE items");
    // Uses the local copy, since the store can't return the item after its table is gone. The
    // lookup failure must shorten the path, not throw.
    EXPECT_EQ(SpotlightIndexer::searchableItem(report, *store).attributes.path, QStringLiteral("Nubo"));
}

TEST_F(SpotlightTest, ResettingEmptiesTheIndexAndForgetsTheProgress) {
    open({item(QStringLiteral("F"), root, QStringLiteral("a.txt"))});
    run();
    recording->requests.clear();
    // The refused clearing must not stop the reset: deleteAll still follows and the progress is
    // still removed.
    recording->failAt[QStringLiteral("deleteDomains")] = 1; // ignored
    blockOn(model->spotlight()->reset());
    EXPECT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("deleteAll")}));
    EXPECT_EQ(progress("spotlightSeq"), std::nullopt);
    EXPECT_EQ(progress("spotlightGeneration"), std::nullopt);

    recording->requests.clear();
    // Without this, the first clearing of the next run would be refused too, because the count
    // starts again with the emptied requests.
    recording->failAt.clear();
    run();
    // With no progress saved, the run after a reset is a full rebuild although the mirror itself
    // is unchanged.
    EXPECT_EQ(recording->kinds(), (QStringList{QStringLiteral("deleteDomains"), QStringLiteral("index")}));
}

// ---- the SQLite index ----

class SearchIndexTest : public ::testing::Test {
protected:
    // Title and display name get the same text, and the path is the same for each record, so
    // results differ by title, keywords and domain.
    static SearchableItem record(const QString &id, const QString &title, QStringList keywords = {},
                                 QString domain = SpotlightIndexer::itemDomain()) {
        SearchableItem item;
        item.uniqueIdentifier = id;
        item.domainIdentifier = std::move(domain);
        item.attributes.contentType = QStringLiteral("text/plain");
        item.attributes.title = title;
        item.attributes.displayName = title;
        item.attributes.path = QStringLiteral("Nubo › Docs");
        item.attributes.keywords = std::move(keywords);
        return item;
    }
    // Sorted, so comparisons made with it ignore rank; the ordering test below collects
    // identifiers unsorted for that reason.
    static QStringList ids(const std::vector<SearchableItem> &items) {
        QStringList found;
        for (const SearchableItem &item : items)
            found.append(item.uniqueIdentifier);
        found.sort();
        return found;
    }

    // Must stay declared before the index, which takes its file path from it. On destruction the
    // index goes first, while its directory still exists.
    TempDir folder;
    SQLiteSearchIndex index{folder.file(QStringLiteral("index.sqlite"))};
};

TEST_F(SearchIndexTest, TermsAreTextForTheFullTextSearchWhateverTheyHold) {
    // The titles hold what SQLite's full-text query language treats as syntax: operator words,
    // brackets, quotes, a star, a colon, a hyphen. Record 6 matches "rapport" but sits in another
    // domain, so it must not appear in the results.
    std::vector<SearchableItem> records = {
        record(QStringLiteral("1"), QStringLiteral("Rapport annuel.pdf"), {QStringLiteral("Nubo"), QStringLiteral("pdf")}),
        record(QStringLiteral("2"), QStringLiteral("Notes (brouillon).txt")),
        record(QStringLiteral("3"), QStringLiteral("AND OR NOT NEAR.md")),
        record(QStringLiteral("4"), QStringLiteral("c’est l’été \"chaud\".jpg")),
        record(QStringLiteral("5"), QStringLiteral("a*b:c-d.txt")),
        record(QStringLiteral("6"), QStringLiteral("Rapport.pdf"), {}, QStringLiteral("other.domain")),
        // A decomposed name matches a composed term.
        record(QStringLiteral("7"), QStringLiteral("Re\u0301sume\u0301.odt")),
    };
    blockOn(index.indexSearchableItems(records));
    struct Case {
        QStringList terms;
        QStringList expected;
    };
    // Terms match the beginnings of words, without regard to case or accents, and all of them must
    // match: "rap" finds 1, "ete" finds 4, "rapport" with "brouillon" finds nothing. "NOT" is
    // plain text and finds both "Notes" and "NOT". "title:rapport" isn't a column filter and finds
    // nothing. A term without letters or digits finds nothing alone and is ignored beside others.
    // The term with a NUL inside isn't cut there: "no" alone would also find 3 through "NOT".
    const std::vector<Case> cases = {
        {{QStringLiteral("rap")}, {QStringLiteral("1")}},
        {{QStringLiteral("RAPPORT"), QStringLiteral("ann")}, {QStringLiteral("1")}},
        {{QStringLiteral("rapport"), QStringLiteral("brouillon")}, {}},
        {{QStringLiteral("pdf")}, {QStringLiteral("1")}},
        {{QStringLiteral("(brouillon)")}, {QStringLiteral("2")}},
        {{QStringLiteral("brouillon)")}, {QStringLiteral("2")}},
        {{QStringLiteral("NOT")}, {QStringLiteral("2"), QStringLiteral("3")}},
        {{QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NEAR")}, {QStringLiteral("3")}},
        {{QStringLiteral("NEAR(a b)")}, {}},
        {{QStringLiteral("ete")}, {QStringLiteral("4")}},
        {{QStringLiteral("\"chaud")}, {QStringLiteral("4")}},
        {{QStringLiteral("\"")}, {}},
        {{QStringLiteral("a*b")}, {QStringLiteral("5")}},
        {{QStringLiteral("b:c")}, {QStringLiteral("5")}},
        {{QStringLiteral("title:rapport")}, {}},
        {{QStringLiteral("-d")}, {QStringLiteral("5")}},
        {{QStringLiteral("-")}, {}},
        {{QStringLiteral("*")}, {}},
        {{QStringLiteral("rapport"), QStringLiteral("-")}, {QStringLiteral("1")}},
        {{QStringLiteral("no") + QChar(u'\0') + QStringLiteral("tes")}, {QStringLiteral("2")}},
        {{QString(QChar(u'\0'))}, {}},
        {{QStringLiteral("résumé")}, {QStringLiteral("7")}},
        {{}, {}},
        {{QString(), QStringLiteral("  ")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.terms.join(u'|').toStdString());
        EXPECT_EQ(ids(index.search(c.terms, SpotlightIndexer::itemDomain(), 50)), c.expected);
    }
}

TEST_F(SearchIndexTest, RecordsAreReplacedByIdentifierAndDeletedByIdentifierDomainOrAll) {
    blockOn(index.indexSearchableItems({record(QStringLiteral("1"), QStringLiteral("ancien nom"))}));
    // Same identifier as the record above, so this must replace it and not add a second one.
    SearchableItem renamed = record(QStringLiteral("1"), QStringLiteral("nouveau nom"), {QStringLiteral("Nubo")});
    renamed.attributes.fileSize = 42;
    renamed.attributes.kind = QStringLiteral("document texte");
    // The half second checks that times are stored with their fraction; the comparison of whole
    // records below would fail otherwise.
    renamed.attributes.contentCreationDate = Date::fromSeconds(1'700'000'000.5);
    std::vector<SearchableItem> more = {renamed, record(QStringLiteral("2"), QStringLiteral("deux")),
                                        record(QStringLiteral("3"), QStringLiteral("trois"), {}, QStringLiteral("autre"))};
    blockOn(index.indexSearchableItems(more));
    // The words of the old title must leave the full-text data too, not just the stored record.
    EXPECT_TRUE(index.search({QStringLiteral("ancien")}, SpotlightIndexer::itemDomain(), 10).empty());
    // An unknown identifier is skipped: two are asked for and one record comes back, with no empty
    // placeholder.
    const std::vector<SearchableItem> read = index.items({QStringLiteral("inconnu"), QStringLiteral("1")});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], renamed);

    // Deleting an identifier that isn't there is no error, and the known one beside it is still
    // deleted.
    blockOn(index.deleteSearchableItems({QStringLiteral("2"), QStringLiteral("inconnu")}));
    EXPECT_EQ(ids(index.items({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")})),
              (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    // Record 3 is the only one in this domain; record 1, in the default domain, has to stay.
    blockOn(index.deleteSearchableItemsInDomains({QStringLiteral("autre")}));
    EXPECT_EQ(ids(index.items({QStringLiteral("1"), QStringLiteral("3")})), QStringList{QStringLiteral("1")});
    blockOn(index.deleteAllSearchableItems());
    EXPECT_TRUE(index.items({QStringLiteral("1")}).empty());
    // Checked by search as well as by identifier, so that words left behind in the full-text data
    // would show.
    EXPECT_TRUE(index.search({QStringLiteral("nouveau")}, SpotlightIndexer::itemDomain(), 10).empty());
}

TEST_F(SearchIndexTest, APageIsTheStartOfTheWholeOrderByRankThenTitle) {
    const QString other = QStringLiteral("other.domain");
    // Ranks tie by the word's count and the title's length; another domain
    // holds some of the best.
    const std::vector<SearchableItem> records = {
        record(QStringLiteral("o1"), QStringLiteral("plan plan"), {}, other),
        record(QStringLiteral("o2"), QStringLiteral("Plan plan"), {}, other),
        record(QStringLiteral("o3"), QStringLiteral("plan"), {}, other),
        record(QStringLiteral("a1"), QStringLiteral("plan")),
        record(QStringLiteral("a2"), QStringLiteral("Plan")),
        record(QStringLiteral("a3"), QStringLiteral("PLAN")),
        record(QStringLiteral("b1"), QStringLiteral("plan a")),
        record(QStringLiteral("b2"), QStringLiteral("plan b")),
        record(QStringLiteral("b3"), QStringLiteral("b plan")),
        record(QStringLiteral("b4"), QStringLiteral("plan c")),
        record(QStringLiteral("c1"), QStringLiteral("plan x y")),
        record(QStringLiteral("c2"), QStringLiteral("x plan y")),
        record(QStringLiteral("p1"), QStringLiteral("plan plan")),
        record(QStringLiteral("n1"), QStringLiteral("planche")),
        record(QStringLiteral("r"), QStringLiteral("plan")),
        record(QStringLiteral("gone"), QStringLiteral("plan")),
        record(QStringLiteral("z"), QStringLiteral("rien")),
    };
    blockOn(index.indexSearchableItems(records));
    // Renamed after indexing, and removed (as a trashed item is).
    blockOn(index.indexSearchableItems({record(QStringLiteral("r"), QStringLiteral("x y plan"))}));
    // This title was just "plan", so a deleted record that still counted would turn up near the
    // top.
    blockOn(index.deleteSearchableItems({QStringLiteral("gone")}));

    const auto inOrder = [](const std::vector<SearchableItem> &items) {
        QStringList found;
        for (const SearchableItem &item : items)
            found.append(item.uniqueIdentifier);
        return found;
    };
    const QStringList plan{QStringLiteral("plan")};
    const QStringList whole = inOrder(index.search(plan, SpotlightIndexer::itemDomain(), 100));
    // p1 leads because its short title holds the word twice. One-word titles follow, tied in rank
    // and sorted by title with capitals first: PLAN, Plan, plan, planche. Then come the two-word
    // titles, "b plan" before "plan a", and the three-word ones. r stands last under its new title
    // "x y plan"; under the old one it would be among the first.
    EXPECT_EQ(whole, QStringLiteral("p1 a3 a2 a1 n1 b3 b1 b2 b4 c1 c2 r").split(u' '));
    // Runs to one past the twelve matches, so a limit larger than the result is covered too. A
    // limit may only cut the list, not change its order, even where it falls inside a group of
    // equal ranks.
    for (int limit = 1; limit <= whole.size() + 1; ++limit) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(inOrder(index.search(plan, SpotlightIndexer::itemDomain(), limit)), whole.mid(0, limit));
    }
    // Capitals sort first among equal ranks, so "Plan plan" (o2) precedes "plan plan" (o1); o3
    // falls to the limit.
    EXPECT_EQ(inOrder(index.search(plan, other, 2)), QStringLiteral("o2 o1").split(u' '));
    // Both "b plan" and "plan b" hold the two terms; the title decides, so b3 is the one kept.
    EXPECT_EQ(inOrder(index.search({QStringLiteral("plan"), QStringLiteral("b")}, SpotlightIndexer::itemDomain(), 1)),
              QStringList{QStringLiteral("b3")});
}

TEST_F(SearchIndexTest, ADamagedFileMakesIndexingUnavailableUntilEverythingIsDeleted) {
    // Overwrites the database with bytes that aren't an SQLite file, while the index object
    // already exists.
    writeFile(index.path(), QByteArray(8192, 'x'));
    EXPECT_FALSE(index.isIndexingAvailable());
    EXPECT_THROW(blockOn(index.indexSearchableItems({record(QStringLiteral("1"), QStringLiteral("un"))})),
                 std::exception);
    // Reading from the damaged file gives empty results, whereas indexing above throws, so callers
    // learn of a lost write but can still search.
    EXPECT_TRUE(index.search({QStringLiteral("un")}, SpotlightIndexer::itemDomain(), 10).empty());
    EXPECT_TRUE(index.items({QStringLiteral("1")}).empty());

    // Deleting everything is the way back: it works on the damaged file, and the same index object
    // is usable afterwards without being built again.
    blockOn(index.deleteAllSearchableItems());
    EXPECT_TRUE(index.isIndexingAvailable());
    blockOn(index.indexSearchableItems({record(QStringLiteral("1"), QStringLiteral("un"))}));
    EXPECT_EQ(ids(index.search({QStringLiteral("un")}, SpotlightIndexer::itemDomain(), 10)),
              QStringList{QStringLiteral("1")});
}

TEST_F(SpotlightTest, ARealIndexFollowsTheMirror) {
    // Has to come before open(), which makes the model from the environment; the recording index
    // isn't used in this test.
    env.environment.searchIndex = std::make_shared<SQLiteSearchIndex>(env.container.file(QStringLiteral("index.sqlite")));
    const DriveItem report = item(QStringLiteral("R"), QStringLiteral("D"), QStringLiteral("Rapport.PDF"));
    open({folder(QStringLiteral("D"), root, QStringLiteral("Docs")), report});
    // The reference is into an object reached through the model, and the model stays in place to
    // the end of the test.
    SearchIndex &index = *model->spotlight()->index();
    run();
    EXPECT_EQ(index.search({QStringLiteral("rapp")}, SpotlightIndexer::itemDomain(), 10).size(), 1u);
    // Trashing must take the record out of the real index, so the same search that just found it
    // comes back empty.
    store->upsert({trashed(report)});
    run();
    EXPECT_TRUE(index.search({QStringLiteral("rapp")}, SpotlightIndexer::itemDomain(), 10).empty());
    // rev 3 again, above the trashed copy's 2, so the store sees a newer state that is no longer
    // in the trash.
    store->upsert({changed(changed(report))});
    run();
    EXPECT_EQ(index.items({QStringLiteral("R")}).size(), 1u);
    blockOn(model->spotlight()->reset());
    // Asks for the folder as well, since folders below the root are indexed too and a reset has to
    // clear them.
    EXPECT_TRUE(index.items({QStringLiteral("R"), QStringLiteral("D")}).empty());
}

} // namespace
