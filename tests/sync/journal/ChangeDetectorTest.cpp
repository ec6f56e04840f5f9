#include "sync/ChangeDetector.h"
#include "tests/sync/journal/ServerFixture.h"

#include <QTimer>

#include <thread>

using namespace nubo;
using test::MirrorFixture;
using test::ScriptedReply;

namespace {

TEST(ChangeKind, RawValuesAreTheCaseNames) {
    const ChangeKind all[] = {ChangeKind::created, ChangeKind::contentChanged, ChangeKind::renamed,
                              ChangeKind::moved,   ChangeKind::trashed,        ChangeKind::restored,
                              ChangeKind::deleted, ChangeKind::metadata};
    for (ChangeKind kind : all)
        EXPECT_EQ(changeKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(ChangeKind::contentChanged), QStringLiteral("contentChanged"));
    EXPECT_FALSE(changeKindFromRawValue(u"Created"));
}

TEST(ChangeDetectorClassify, FirstMatchingRuleDecides) {
    DriveItem file =
        MirrorFixture::file(QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("Caf\u00e9.txt"));
    file.versionID = QStringLiteral("v1");
    file.sha256 = QStringLiteral("aa");
    const DriveItem folder =
        MirrorFixture::folder(QStringLiteral("d"), QStringLiteral("p"), QStringLiteral("Docs"));
    const Date when = Date::fromSeconds(1000);

    const auto with = [](DriveItem item, auto change) {
        change(item);
        return item;
    };
    const struct {
        const char *what;
        std::optional<DriveItem> old;
        DriveItem item;
        ChangeKind kind;
    } cases[] = {
        {"no row", std::nullopt, file, ChangeKind::created},
        {"trashed and moved", file,
         with(file,
              [&](DriveItem &i) {
                  i.trashedAt = when;
                  i.parentID = QStringLiteral("q");
              }),
         ChangeKind::trashed},
        {"restored elsewhere", with(file, [&](DriveItem &i) { i.trashedAt = when; }),
         with(file, [](DriveItem &i) { i.parentID = QStringLiteral("q"); }), ChangeKind::restored},
        {"still trashed, renamed", with(file, [&](DriveItem &i) { i.trashedAt = when; }),
         with(file,
              [&](DriveItem &i) {
                  i.trashedAt = when;
                  i.name = QStringLiteral("x");
              }),
         ChangeKind::renamed},
        {"new version and renamed", file,
         with(file,
              [](DriveItem &i) {
                  i.versionID = QStringLiteral("v2");
                  i.name = QStringLiteral("x");
              }),
         ChangeKind::contentChanged},
        {"version appears", with(file, [](DriveItem &i) { i.versionID.reset(); }), file,
         ChangeKind::contentChanged},
        {"version disappears", file, with(file, [](DriveItem &i) { i.versionID.reset(); }),
         ChangeKind::contentChanged},
        {"same version, other hash", file, with(file, [](DriveItem &i) { i.sha256 = QStringLiteral("bb"); }),
         ChangeKind::contentChanged},
        {"folder hash changes", folder,
         with(folder,
              [](DriveItem &i) {
                  i.sha256 = QStringLiteral("bb");
                  i.versionID = QStringLiteral("v9");
              }),
         ChangeKind::metadata},
        {"moved and renamed", file,
         with(file,
              [](DriveItem &i) {
                  i.parentID = QStringLiteral("q");
                  i.name = QStringLiteral("x");
              }),
         ChangeKind::moved},
        {"parent disappears", folder, with(folder, [](DriveItem &i) { i.parentID.reset(); }),
         ChangeKind::moved},
        {"renamed in case", folder, with(folder, [](DriveItem &i) { i.name = QStringLiteral("DOCS"); }),
         ChangeKind::renamed},
        {"name decomposed only", file,
         with(file, [](DriveItem &i) { i.name = QStringLiteral("Cafe\u0301.txt"); }), ChangeKind::metadata},
        {"starred", file,
         with(file,
              [](DriveItem &i) {
                  i.starred = true;
                  i.rev = 9;
              }),
         ChangeKind::metadata},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChangeDetector::classify(c.old, c.item), c.kind) << c.what;
}

class ChangeDetectorPull : public test::ServerFixture {
protected:
    static QByteArray page(const std::vector<DriveItem> &items, const QJsonArray &deleted, qint64 cursor,
                           bool more, qint64 head) {
        return changesPage(items, deleted, cursor, more, head);
    }
    static QJsonObject gone(const char *id, const char *type) {
        return QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
                           {QStringLiteral("type"), QString::fromUtf8(type)},
                           {QStringLiteral("rev"), 99}};
    }
    // The page's text with its keys in the order of the server's own answers:
    // "cursor", "deleted" and "head" before "items".
    static QByteArray startFirst(const QByteArray &page) {
        return QJsonDocument(QJsonDocument::fromJson(page).object()).toJson(QJsonDocument::Compact);
    }
    // That text sent up to "items" at once and the rest after `delayMs`.
    static ScriptedReply slowItems(const QByteArray &page, int delayMs) {
        const QByteArray text = startFirst(page);
        const qsizetype split = text.indexOf(R"("items")");
        ScriptedReply reply = ScriptedReply::json(200, text.left(split));
        reply.chunks.append({delayMs, text.mid(split)});
        return reply;
    }
    PulledChanges pull(int maxPages) { return test::blockOn(detector.pull(1000, maxPages)); }
    std::vector<QString> sinceSent() const {
        std::vector<QString> out;
        for (const test::RecordedRequest &request : requests())
            out.push_back(queryOf(request, "since"));
        return out;
    }

    ChangeDetector detector{api, store};
};

TEST_F(ChangeDetectorPull, NoPagesAskedMeansNoRequest) {
    EXPECT_TRUE(pull(0).empty());
    EXPECT_TRUE(pull(-3).empty());
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(ChangeDetectorPull, ReportsEachPageAgainstTheMirrorBeforeApplyingIt) {
    store->upsert({folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine")),
                   file(QStringLiteral("same"), QStringLiteral("root"), QStringLiteral("same.txt"), 5),
                   file(QStringLiteral("old"), QStringLiteral("root"), QStringLiteral("old.txt"), 5),
                   folder(QStringLiteral("dir"), QStringLiteral("root"), QStringLiteral("Dossier"), 5)});
    store->setCursor(10);
    const DriveItem fresh =
        file(QStringLiteral("new"), QStringLiteral("root"), QStringLiteral("new.txt"), 11);
    DriveItem renamed =
        file(QStringLiteral("old"), QStringLiteral("root"), QStringLiteral("renamed.txt"), 12);
    DriveItem sameRev =
        file(QStringLiteral("same"), QStringLiteral("root"), QStringLiteral("ignored.txt"), 5);
    reply("GET", "/sync/changes", 200,
          page({fresh, sameRev, renamed}, QJsonArray{gone("dir", "file"), gone("unknown", "file")}, 20, true,
               30));
    // The second page sees the first one applied: "new" is no longer created.
    DriveItem moved = fresh;
    moved.parentID = QStringLiteral("elsewhere");
    moved.rev = 21;
    reply("GET", "/sync/changes", 200, page({moved}, {}, 30, false, 30));

    const std::vector<DetectedChange> expected = {
        {QStringLiteral("new"), QStringLiteral("new.txt"), false, ChangeKind::created},
        {QStringLiteral("old"), QStringLiteral("renamed.txt"), false, ChangeKind::renamed},
        {QStringLiteral("dir"), QStringLiteral("Dossier"), true,
         ChangeKind::deleted}, // mirror's name and kind
        {QStringLiteral("new"), QStringLiteral("new.txt"), false, ChangeKind::moved},
    };
    EXPECT_EQ(pull(5), PulledChanges{expected});
    EXPECT_EQ(sinceSent(), (std::vector<QString>{QStringLiteral("10"), QStringLiteral("20")}));
    EXPECT_EQ(queryOf(requests().first(), "limit"), QStringLiteral("1000"));
    EXPECT_EQ(store->cursor(), 30);
    EXPECT_EQ(stored(QStringLiteral("same")).name, QStringLiteral("same.txt"));
    EXPECT_FALSE(store->item(QStringLiteral("dir")));
    EXPECT_EQ(stored(QStringLiteral("new")).parentID, QStringLiteral("elsewhere"));
}

TEST_F(ChangeDetectorPull, PageLimitStopsAFeedWithMore) {
    for (int i = 1; i <= 3; ++i)
        reply("GET", "/sync/changes", 200, page({}, {}, i * 10, true, 100));
    EXPECT_TRUE(pull(2).empty());
    EXPECT_EQ(sinceSent(), (std::vector<QString>{QStringLiteral("0"), QStringLiteral("10")}));
    EXPECT_EQ(store->cursor(), 20);
}

// Another process that moves the mirror while a page is on its way: the page,
// asked for from where the mirror stood, is left alone and the feed is asked
// for again from where the mirror stands now.
TEST_F(ChangeDetectorPull, APageAskedForFromAMovedMirrorIsDroppedAndAskedForAgain) {
    test::ScriptedReply slow = test::ScriptedReply::json(
        200, page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)}, {}, 10,
                  false, 10));
    slow.delayMs = 400;
    server.enqueue("GET", "/api/v1/sync/changes", slow);
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("b"), QStringLiteral("root"), QStringLiteral("b.txt"), 2)}, {}, 12, false,
               12));
    QTimer::singleShot(100, [this] { store->setCursor(5); });
    const PulledChanges found = pull(5);
    EXPECT_EQ(sinceSent(), (std::vector<QString>{QStringLiteral("0"), QStringLiteral("5")}));
    ASSERT_EQ(found.changes.size(), 1u);
    EXPECT_EQ(found.changes.front().id, QStringLiteral("b"));
    EXPECT_EQ(found.listed, 0);
    EXPECT_FALSE(store->item(QStringLiteral("a")));
    EXPECT_EQ(store->cursor(), 12);
}

TEST_F(ChangeDetectorPull, AFeedGoneBackwardsStartsTheMirrorOver) {
    store->upsert({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 40)});
    store->setCursor(50);
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("ghost"), QStringLiteral("root"), QStringLiteral("g"), 3)}, {}, 8, false,
               8));
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 4)}, {}, 8, false,
               8));

    // The listing from 0 that follows is counted.
    EXPECT_EQ(pull(5), (PulledChanges{{}, 1}));
    EXPECT_EQ(sinceSent(), (std::vector<QString>{QStringLiteral("50"), QStringLiteral("0")}));
    EXPECT_FALSE(store->item(QStringLiteral("ghost"))); // the backwards page is dropped
    EXPECT_EQ(stored(QStringLiteral("a")).rev, 4);
    EXPECT_EQ(store->cursor(), 8);
}

TEST_F(ChangeDetectorPull, WithOnePageABackwardsFeedOnlyResets) {
    store->upsert({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 40)});
    store->setCursor(50);
    reply("GET", "/sync/changes", 200, page({}, {}, 8, false, 8));
    EXPECT_TRUE(pull(1).empty());
    EXPECT_EQ(requests().size(), 1);
    EXPECT_FALSE(store->item(QStringLiteral("a")));
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones WHERE id = 'a'"), 1);
}

TEST_F(ChangeDetectorPull, AListingFromTheBeginningIsMarkedUntilItsLastPage) {
    // While the mark is set the sorting indexes are left out (the store's
    // tests cover what that does); here they follow the mark.
    const auto sortingIndexes = [&] {
        return count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                     "('items_name', 'items_updated', 'items_size')");
    };
    EXPECT_FALSE(ChangeDetector::isListing(*store));
    // A first listing cut short by the page limit is not complete.
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)}, {}, 10, true,
               30));
    pull(1);
    EXPECT_TRUE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 0);
    // A page further on that has more keeps the mark; the last one ends it.
    reply("GET", "/sync/changes", 200, page({}, {}, 20, true, 30));
    reply("GET", "/sync/changes", 200, page({}, {}, 30, false, 30));
    pull(1);
    EXPECT_TRUE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 0);
    pull(1);
    EXPECT_FALSE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 3);
    EXPECT_EQ(stored(QStringLiteral("a")).rev, 1);
    // Later pages with more do not mark a mirror that is already listed.
    reply("GET", "/sync/changes", 200, page({}, {}, 40, true, 50));
    pull(1);
    EXPECT_FALSE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 3);
    // A feed gone backwards starts the mirror over: marked from the reset on,
    // until the listing from 0 reaches the end of the feed.
    reply("GET", "/sync/changes", 200, page({}, {}, 8, false, 8));
    pull(1);
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_TRUE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 0);
    reply("GET", "/sync/changes", 200, page({}, {}, 8, false, 8));
    pull(5);
    EXPECT_EQ(store->cursor(), 8);
    EXPECT_FALSE(ChangeDetector::isListing(*store));
    EXPECT_EQ(sortingIndexes(), 3);
}

// A listing from the beginning counts its pages' entries instead of telling
// each item, from its first page to its last, a later pull that takes it up
// again included; the pages after it are told change by change again.
TEST_F(ChangeDetectorPull, AListingFromTheBeginningIsCountedNotToldItemByItem) {
    reply("GET", "/sync/changes", 200,
          page({folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine"), 1),
                file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 2)},
               {}, 10, true, 30));
    EXPECT_EQ(pull(1), (PulledChanges{{}, 2}));
    // Taken up again from the mirror's cursor, still marked as a listing.
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("b"), QStringLiteral("root"), QStringLiteral("b.txt"), 11)},
               QJsonArray{gone("a", "file")}, 20, true, 30));
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("c"), QStringLiteral("root"), QStringLiteral("c.txt"), 21)}, {}, 30,
               false, 30));
    EXPECT_EQ(pull(5), (PulledChanges{{}, 3}));
    EXPECT_FALSE(ChangeDetector::isListing(*store));
    EXPECT_FALSE(store->item(QStringLiteral("a")));
    EXPECT_EQ(stored(QStringLiteral("c")).rev, 21);
    // The listing is over: each change is told again.
    DriveItem renamed = file(QStringLiteral("b"), QStringLiteral("root"), QStringLiteral("bis.txt"), 31);
    reply("GET", "/sync/changes", 200,
          page({renamed, file(QStringLiteral("d"), QStringLiteral("root"), QStringLiteral("d.txt"), 32)}, {},
               40, false, 40));
    const std::vector<DetectedChange> expected = {
        {QStringLiteral("b"), QStringLiteral("bis.txt"), false, ChangeKind::renamed},
        {QStringLiteral("d"), QStringLiteral("d.txt"), false, ChangeKind::created},
    };
    EXPECT_EQ(pull(5), PulledChanges{expected});
}

TEST_F(ChangeDetectorPull, AFailedPageKeepsEarlierPagesApplied) {
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)}, {}, 10, true,
               20));
    reply("GET", "/sync/changes", 400, error("bad_request"));
    try {
        pull(5);
        ADD_FAILURE() << "the pull did not fail";
    } catch (const DriveError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("bad_request"));
    }
    EXPECT_EQ(store->cursor(), 10);
    EXPECT_TRUE(store->item(QStringLiteral("a")));
}

TEST_F(ChangeDetectorPull, AMirrorThatCannotBeWrittenEndsThePullBeforeThePageCounts) {
    store->setCursor(10);
    db().exec("DROP TABLE items");
    // A page to apply has the page after it asked for as its apply begins;
    // that request is dropped when the apply fails (whether the server saw
    // it by then depends on timing).
    const struct {
        const char *what;
        qint64 head;
        qsizetype requests; // at most
    } cases[] = {{"a page to apply", 30, 2}, {"a feed gone backwards", 5, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        reply("GET", "/sync/changes", 200,
              page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)}, {}, 20,
                   true, c.head));
        EXPECT_ANY_THROW(pull(5));
        EXPECT_GE(requests().size(), 1);
        EXPECT_LE(requests().size(), c.requests);
        EXPECT_EQ(store->cursor(), 10);
    }
}

TEST_F(ChangeDetectorPull, APageWithANulInAnIdentifierFailsAndLeavesTheMirrorAlone) {
    store->upsert({folder(QStringLiteral("root"), std::nullopt, QStringLiteral("Racine")),
                   file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)});
    store->setCursor(10);
    const DriveItem rootBefore = stored(QStringLiteral("root"));
    // "<the root's id>\0x", first as an item that would take the root's row,
    // then as a deletion that would remove another row.
    DriveItem impostor = folder(QStringLiteral("root"), QStringLiteral("a"), QStringLiteral("Pris"), 20);
    const QByteArray asItem =
        page({impostor}, {}, 20, false, 20).replace(R"("id":"root")", R"("id":"root\u0000x")");
    const QByteArray asDeletion =
        page({}, QJsonArray{gone("a", "file")}, 20, false, 20).replace(R"("id":"a")", R"("id":"a\u0000x")");
    for (const QByteArray &body : {asItem, asDeletion}) {
        SCOPED_TRACE(body.constData());
        reply("GET", "/sync/changes", 200, body);
        try {
            pull(5);
            ADD_FAILURE() << "the pull did not fail";
        } catch (const DriveError &e) {
            EXPECT_EQ(e.kind(), DriveError::Kind::invalidResponse);
            EXPECT_TRUE(e.detail().endsWith(QStringLiteral("id: contains a NUL character")))
                << e.detail().toStdString();
        }
        EXPECT_EQ(stored(QStringLiteral("root")), rootBefore);
        EXPECT_EQ(stored(QStringLiteral("a")).name, QStringLiteral("a.txt"));
        EXPECT_EQ(store->cursor(), 10);
        EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
    }
}

// The next page is asked for while a page is applied; when the apply fails,
// that request is dropped and the pull ends with the apply's error.
TEST_F(ChangeDetectorPull, APageThatCannotBeAppliedEndsThePullWithItsError) {
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 1)}, {}, 10, true,
               20));
    reply("GET", "/sync/changes", 200, page({}, {}, 20, false, 20));
    db().exec("DROP TABLE tombstones");
    EXPECT_THROW(pull(5), SQLiteError);
    EXPECT_EQ(store->cursor(), 0);
    EXPECT_FALSE(store->item(QStringLiteral("a")));
}

// Pages after a page that fails may already be fetched and decoded: none of
// them is applied, and the pull ends with the first page's error.
TEST_F(ChangeDetectorPull, PagesAfterAFailedOneAreNotApplied) {
    store->setCursor(10);
    const QByteArray broken =
        page({file(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.txt"), 11)}, {}, 20, true,
             40)
            .replace(R"("id":"a")", R"("id":"a\u0000x")");
    reply("GET", "/sync/changes", 200, broken);
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("b"), QStringLiteral("root"), QStringLiteral("b.txt"), 21)}, {}, 30, true,
               40));
    reply("GET", "/sync/changes", 200,
          page({file(QStringLiteral("c"), QStringLiteral("root"), QStringLiteral("c.txt"), 31)}, {}, 40,
               false, 40));
    try {
        pull(5);
        ADD_FAILURE() << "the pull did not fail";
    } catch (const DriveError &e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::invalidResponse);
    }
    EXPECT_EQ(store->cursor(), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
    // The pull's wider page cache ended with it.
    EXPECT_EQ(db().scalar("PRAGMA cache_size").intValue(), -2000);
}

// Pages already decoded when the apply gets to them share one transaction,
// each in a savepoint: a page that fails inside such a group leaves the
// pages before it applied and the cursor where they took it, with nothing
// of its own, and the next pull resumes from there to the same mirror.
TEST_F(ChangeDetectorPull, APageFailingAmongPagesAppliedTogetherKeepsThoseBeforeIt) {
    store->setCursor(10);
    const auto item = [](const char *id, qint64 rev) {
        return file(QString::fromLatin1(id), QStringLiteral("root"),
                    QString::fromLatin1(id) + QStringLiteral(".txt"), rev);
    };
    const QByteArray pages[] = {
        page({item("a", 11)}, {}, 20, true, 50),
        // "b0" is written before "b" fails.
        page({item("b0", 21), item("b", 22)}, {}, 30, true, 50),
        page({item("c", 31)}, {}, 40, true, 50),
        page({item("d", 41)}, {}, 50, false, 50),
    };
    for (const QByteArray &body : pages)
        reply("GET", "/sync/changes", 200, body);
    db().exec("CREATE TRIGGER refuse_b BEFORE INSERT ON items WHEN NEW.id = 'b' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Another connection holds the mirror's write lock until every page has
    // been asked for, so that the apply finds the pages after the first one
    // decoded and takes them into its transaction.
    SQLiteDB other(db().path());
    other.exec("BEGIN IMMEDIATE");
    std::thread holder([&] {
        EXPECT_TRUE(server.waitForRequests(4, 10'000));
        other.exec("COMMIT");
    });
    try {
        pull(10);
        ADD_FAILURE() << "the pull did not fail";
    } catch (const SQLiteError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("refused"))) << error.description().toStdString();
    }
    holder.join();
    EXPECT_EQ(store->cursor(), 20);
    EXPECT_TRUE(store->item(QStringLiteral("a")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);

    db().exec("DROP TRIGGER refuse_b");
    server.clearRequests();
    for (const QByteArray &body : {pages[1], pages[2], pages[3]})
        reply("GET", "/sync/changes", 200, body);
    const PulledChanges found = pull(10);
    EXPECT_EQ(sinceSent(),
              (std::vector<QString>{QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("40")}));
    EXPECT_EQ(found.changes.size(), 4u);
    EXPECT_EQ(store->cursor(), 50);
    for (const char *id : {"a", "b0", "b", "c", "d"})
        EXPECT_TRUE(store->item(QString::fromLatin1(id))) << id;
}

// The page after a page is asked for once that page's start has arrived,
// while its items still do; the pages are applied in the order of the feed
// whichever body ends first, and no more than one page is asked for ahead.
TEST_F(ChangeDetectorPull, ThePageAfterIsAskedForFromThePageStartAndAppliedInTurn) {
    store->setCursor(10);
    const DriveItem created = file(QStringLiteral("x"), QStringLiteral("root"), QStringLiteral("x.txt"), 21);
    DriveItem renamed = created;
    renamed.name = QStringLiteral("y.txt");
    renamed.rev = 31;
    server.enqueue("GET", "/api/v1/sync/changes", slowItems(page({created}, {}, 20, true, 40), 1500));
    reply("GET", "/sync/changes", 200, startFirst(page({renamed}, {}, 30, true, 40)));
    reply("GET", "/sync/changes", 200,
          startFirst(page({file(QStringLiteral("z"), QStringLiteral("root"), QStringLiteral("z.txt"), 35)},
                          {}, 40, false, 40)));
    // While the first page's items are held back, the second page has been
    // asked for and has arrived whole, and the third is not yet asked for.
    int askedWhileHeld = -1;
    std::thread watcher([&] {
        server.waitForRequests(3, 1200);
        askedWhileHeld = int(requests().size());
    });
    const PulledChanges found = pull(10);
    watcher.join();
    EXPECT_EQ(askedWhileHeld, 2);
    const std::vector<DetectedChange> expected = {
        {QStringLiteral("x"), QStringLiteral("x.txt"), false, ChangeKind::created},
        {QStringLiteral("x"), QStringLiteral("y.txt"), false, ChangeKind::renamed},
        {QStringLiteral("z"), QStringLiteral("z.txt"), false, ChangeKind::created},
    };
    EXPECT_EQ(found, PulledChanges{expected});
    EXPECT_EQ(sinceSent(),
              (std::vector<QString>{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30")}));
    EXPECT_EQ(stored(QStringLiteral("x")).name, QStringLiteral("y.txt"));
    EXPECT_EQ(store->cursor(), 40);
}

// A page whose body fails after its start has had the page after it asked
// for: that page is dropped unapplied, the pull ends with the failure and the
// next one resumes from the last page applied.
TEST_F(ChangeDetectorPull, APageFailingAfterItsStartDropsThePageAskedForAhead) {
    // Twice: from the beginning (a listing), then from a cursor.
    for (const qint64 base : {qint64(0), qint64(100)}) {
        SCOPED_TRACE(base);
        store->setCursor(base);
        server.clearRequests();
        const auto item = [&](const char *id, qint64 rev) {
            const QString name = QString::fromLatin1(id) + QString::number(base);
            return file(name, QStringLiteral("root"), name + QStringLiteral(".txt"), base + rev);
        };
        const auto has = [&](const char *id) {
            return store->item(QString::fromLatin1(id) + QString::number(base)).has_value();
        };
        const QByteArray pages[] = {
            startFirst(page({item("a", 1)}, {}, base + 10, true, base + 30)),
            startFirst(page({item("b", 11)}, {}, base + 20, true, base + 30)),
            startFirst(page({item("c", 21)}, {}, base + 30, false, base + 30)),
        };
        reply("GET", "/sync/changes", 200, pages[0]);
        ScriptedReply failing = slowItems(pages[1], 300);
        failing.chunks.first().bytes = R"("items":[{"id":)";
        server.enqueue("GET", "/api/v1/sync/changes", failing);
        reply("GET", "/sync/changes", 200, pages[2]);
        try {
            pull(10);
            ADD_FAILURE() << "the pull did not fail";
        } catch (const DriveError &e) {
            EXPECT_EQ(e.kind(), DriveError::Kind::invalidResponse);
        }
        const std::vector<QString> asked = sinceSent();
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[0], QString::number(base));
        EXPECT_EQ(asked[1], QString::number(base + 10));
        EXPECT_EQ(store->cursor(), base + 10);
        EXPECT_TRUE(has("a"));
        EXPECT_FALSE(has("b"));
        EXPECT_FALSE(has("c"));

        server.clearRequests();
        reply("GET", "/sync/changes", 200, pages[1]);
        reply("GET", "/sync/changes", 200, pages[2]);
        pull(10);
        EXPECT_EQ(sinceSent(),
                  (std::vector<QString>{QString::number(base + 10), QString::number(base + 20)}));
        EXPECT_EQ(store->cursor(), base + 30);
        EXPECT_TRUE(has("b"));
        EXPECT_TRUE(has("c"));
    }
}

// A last page asks for nothing after it; one whose start promised more
// (its feed goes on for other accounts) drops what it asked for.
TEST_F(ChangeDetectorPull, ALastPageLeavesNothingAskedFor) {
    const struct {
        const char *what;
        qint64 head;
        bool more;
        int maxPages;
        qsizetype requests; // at most
    } cases[] = {{"at the head", 10, false, 5, 1},
                 {"behind the head", 20, false, 5, 2},
                 {"the last page allowed", 20, true, 1, 1}};
    qint64 base = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store->setCursor(base);
        server.clearRequests();
        const QString a = QStringLiteral("a") + QString::number(base);
        const QString z = QStringLiteral("z") + QString::number(base);
        server.enqueue("GET", "/api/v1/sync/changes",
                       slowItems(page({file(a, QStringLiteral("root"), a, base + 1)}, {}, base + 10, c.more,
                                      base + c.head),
                                 200));
        reply("GET", "/sync/changes", 200,
              startFirst(
                  page({file(z, QStringLiteral("root"), z, base + 15)}, {}, base + 20, false, base + 20)));
        pull(c.maxPages);
        EXPECT_GE(requests().size(), 1);
        EXPECT_LE(requests().size(), c.requests);
        EXPECT_EQ(store->cursor(), base + 10);
        EXPECT_TRUE(store->item(a));
        EXPECT_FALSE(store->item(z));
        // The page left queued goes before the next case.
        if (requests().size() < 2) test::blockOn(api->changesBody(0, 1));
        base += 100;
    }
}

TEST_F(ChangeDetectorPull, ACancelledPullSendsNothing) {
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(test::blockOn(detector.pull(1000, 5, token)), CancelledError);
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(ChangeDetectorPull, RemoteChangesWhenTheHeadDiffersEitherWay) {
    store->setCursor(7);
    const struct {
        int head;
        bool changes;
    } cases[] = {{9, true}, {7, false}, {3, true}};
    for (const auto &c : cases) {
        reply("GET", "/sync/cursor", 200,
              QByteArray(R"({"head":)") + QByteArray::number(c.head) + R"(,"rootId":"root"})");
        EXPECT_EQ(test::blockOn(detector.hasRemoteChanges()), c.changes) << c.head;
    }
    EXPECT_EQ(store->cursor(), 7);
}

} // namespace
