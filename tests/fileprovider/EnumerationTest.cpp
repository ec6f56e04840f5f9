// Listing folders, the working set and the trash in pages, change batches
// since a sync anchor, and the host's materialised and pending sets.
#include "tests/fileprovider/ExtensionHost.h"

namespace nubo::test {
namespace {

using namespace fp::errorCode;

class EnumerationTest : public ExtensionHost {
protected:
    // `count` files in the folder, named so that they sort by number.
    void fillFolder(const QString &folder, int count, int localEvery = 0) {
        std::vector<DriveItem> rows;
        for (int i = 0; i < count; ++i) {
            const bool local = localEvery > 0 && i % localEvery == 0;
            const QString id = (local ? QStringLiteral("local-") : QStringLiteral("f")) + QString::number(i);
            rows.push_back(fileItem(id, folder, QStringLiteral("n%1.txt").arg(i, 4, 10, QLatin1Char('0'))));
        }
        mirror().upsert(rows);
    }
    void replyListing(const DriveItem &folder, const std::vector<DriveItem> &children = {}) {
        reply("GET", "/folders/" + folder.id.toUtf8(), 200, listingJSON(folder, children));
    }
    QString generation() { return mirror().meta(QStringLiteral("generation")).value_or(QString()); }
    fp::SyncAnchor anchorAt(qint64 seq) { return (generation() + u':' + QString::number(seq)).toUtf8(); }
    int requestsTo(const QByteArray &prefix) const {
        int n = 0;
        for (const auto &request : server.requests())
            n += request.path().startsWith("/api/v1" + prefix) ? 1 : 0;
        return n;
    }
};

TEST_F(EnumerationTest, FolderPagesHold500RowsAndOnlyTheFirstAsksTheServer) {
    const DriveItem docs = folderItem(QStringLiteral("docs"), root);
    mirror().upsert({docs});
    fillFolder(QStringLiteral("docs"), 500, 100); // 5 journal-local rows among them
    replyListing(docs);
    const PageAnswer first = list(QStringLiteral("docs"));
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.ids.size(), 495);
    EXPECT_FALSE(first.ids.contains(QStringLiteral("local-0")));
    EXPECT_EQ(first.next, QByteArray("500"));
    EXPECT_EQ(requestsTo("/folders/docs"), 1);

    const PageAnswer second = list(QStringLiteral("docs"), *first.next);
    EXPECT_TRUE(second.ids.isEmpty());
    EXPECT_FALSE(second.next);
    EXPECT_EQ(requestsTo("/folders/docs"), 1);
}

TEST_F(EnumerationTest, PageTokensAreDecimalOffsetsAndAnythingElseStartsOver) {
    const DriveItem docs = folderItem(QStringLiteral("docs"), root);
    mirror().upsert({docs});
    fillFolder(QStringLiteral("docs"), 3);
    const struct {
        QByteArray page;
        int items;
        bool refreshes;
    } cases[] = {
        {fp::page::initialSortedByName, 3, true},
        {fp::page::initialSortedByDate, 3, true},
        {"abc", 3, true},
        {"", 3, true},
        {"-2", 3, true},
        {"+1", 2, false},
        {"2", 1, false},
        {"1000", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page.constData());
        server.clearRequests();
        if (c.refreshes) replyListing(docs);
        const PageAnswer answer = list(QStringLiteral("docs"), c.page);
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.ids.size(), c.items);
        EXPECT_EQ(requestsTo("/folders/"), c.refreshes ? 1 : 0);
    }
}

TEST_F(EnumerationTest, TheFirstPageWritesTheServersListingIntoTheMirror) {
    const DriveItem docs = folderItem(QStringLiteral("docs"), root);
    replyListing(docs, {folderItem(QStringLiteral("sub"), QStringLiteral("docs"), QStringLiteral("zeta")),
                        fileItem(QStringLiteral("a"), QStringLiteral("docs"), QStringLiteral("alpha.txt"))});
    const PageAnswer answer = list(QStringLiteral("docs"));
    EXPECT_EQ(answer.ids, (QStringList{QStringLiteral("sub"), QStringLiteral("a")})); // folders first
    EXPECT_TRUE(mirror().item(QStringLiteral("docs")));
    EXPECT_EQ(mirror().item(QStringLiteral("a"))->name, QStringLiteral("alpha.txt"));
}

// What the host sees of an item, field by field.
QString describe(const fp::ItemRef &item) {
    const fp::ItemVersion version = item->itemVersion();
    return QStringList{item->itemIdentifier(),
                       item->parentItemIdentifier(),
                       item->filename(),
                       QString::number(item->documentSize().value_or(-1)),
                       QString::number(item->contentModificationDate().value_or(Date()).secondsSince1970),
                       QString::number(item->creationDate().value_or(Date()).secondsSince1970),
                       QString::fromUtf8(version.content),
                       QString::fromUtf8(version.metadata)}
        .join(u'|');
}

// The same of a mirror row, unpinned and without a link.
QString describe(const DriveItem &row) {
    const bool folder = row.isFolder();
    return QStringList{row.id,
                       row.parentID.value_or(QString()),
                       row.name,
                       QString::number(folder ? -1 : row.size),
                       QString::number((folder ? row.updatedAt : row.contentAt).secondsSince1970),
                       QString::number(row.createdAt.secondsSince1970),
                       folder ? QStringLiteral("folder") : row.versionID.value_or(row.sha256),
                       QString::number(row.rev) + QStringLiteral("|0|0")}
        .join(u'|');
}

// `item` at revision `rev`, with another size.
DriveItem changed(DriveItem item, qint64 rev) {
    item.size = 77777;
    item.rev = rev;
    return item;
}

QStringList described(const std::vector<PageAnswer> &pages) {
    QStringList all;
    for (const PageAnswer &page : pages) {
        for (const fp::ItemRef &item : page.items)
            all << describe(item);
    }
    return all;
}

// A folder's pages are the mirror's children once the listing is written,
// whether they come from the mirror or, when the mirror already holds what
// the server listed, from the listing itself; a mirror that changes between
// two pages is read again.
TEST_F(EnumerationTest, FolderPagesAreTheMirrorsChildrenAfterTheListing) {
    // 1,100 files and two folders in a folder of each case's own: three pages.
    const auto childrenOf = [](const QString &folder) {
        std::vector<DriveItem> children{
            folderItem(folder + QStringLiteral("-b"), folder, QStringLiteral("b")),
            folderItem(folder + QStringLiteral("-a"), folder, QStringLiteral("a"))};
        for (int i = 0; i < 1100; ++i) {
            DriveItem file = fileItem(folder + QStringLiteral("-f%1").arg(i), folder,
                                      QStringLiteral("n%1.txt").arg(1099 - i, 4, 10, QLatin1Char('0')), 3);
            file.size = i;
            file.updatedAt = file.contentAt = Date::fromSeconds(1000 + i);
            children.push_back(file);
        }
        return children;
    };
    // Positions in the children above: 700 lies on the first page, 52 on the last.
    const struct {
        const char *name;
        std::function<void(std::vector<DriveItem> &mirrored, std::vector<DriveItem> &listed)> shape;
        bool changesBetweenPages;
        bool writes; // the listing changes the mirror
    } cases[] = {
        {"in step", [](auto &, auto &) {}, false, false},
        {"a child newer in the mirror",
         [](auto &mirrored, auto &) { mirrored[700] = changed(mirrored[700], 4); }, false, false},
        {"a child newer on the server", [&](auto &, auto &listed) { listed[52] = changed(listed[52], 4); },
         false, true},
        {"a child only in the mirror", [](auto &, auto &listed) { listed.erase(listed.begin() + 9); }, false,
         false},
        {"a child only on the server", [](auto &mirrored, auto &) { mirrored.erase(mirrored.begin() + 9); },
         false, true},
        {"a revision of 0", [](auto &, auto &listed) { listed[3].rev = 0; }, false, true},
        {"the mirror changes between pages", [](auto &, auto &) {}, true, false},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("docs%1").arg(number++);
        const DriveItem folder = folderItem(id, root);
        const std::vector<DriveItem> children = childrenOf(id);
        std::vector<DriveItem> mirrored = children;
        std::vector<DriveItem> listed = children;
        c.shape(mirrored, listed);
        mirrored.push_back(folder);
        mirror().upsert(mirrored);
        replyListing(folder, listed);
        const qint64 before = mirror().seq();

        const auto between = [&] {
            if (c.changesBetweenPages) mirror().upsert({changed(children[52], 9)});
        };
        const std::vector<PageAnswer> pages = listPages(id, between);
        ASSERT_EQ(pages.size(), 3u);
        for (const PageAnswer &page : pages)
            ASSERT_FALSE(page.error);
        EXPECT_EQ(pages[0].items.size(), 500u);
        EXPECT_EQ(mirror().seq() != before, c.writes || c.changesBetweenPages);

        // The mirror's children as they stand now.
        QStringList want;
        for (const DriveItem &row : mirror().children(id, 5000, 0))
            want << describe(row);
        EXPECT_EQ(described(pages), want);
    }
}

// The text of a folder's listing as the test server writes it (its members in
// the order of their names: the children before the folder's own row).
QByteArray serverListingJSON(const DriveItem &folder, const std::vector<DriveItem> &files) {
    return "{\"breadcrumbs\":[],\"files\":" + json::encode(files) + ",\"folder\":" + json::encode(folder) +
           ",\"folders\":[]}";
}

// `body` in pieces of 4 KiB, from `tail` on only after a long pause, and from
// `end` on after another: the pages whose rows came before are handed out in
// the meantime.
testserver::ScriptedReply withLateTail(const QByteArray &body, qsizetype tail, qsizetype end = -1) {
    testserver::ScriptedReply reply = testserver::ScriptedReply::json(200, QByteArray());
    for (qsizetype at = 0; at < tail; at += 4096)
        reply.chunks.append({0, body.mid(at, std::min<qsizetype>(4096, tail - at))});
    if (end < 0) end = body.size();
    reply.chunks.append({400, body.mid(tail, end - tail)});
    if (end < body.size()) reply.chunks.append({200, body.mid(end)});
    return reply;
}

// Each item's last description in the pages, by identifier: what the host
// holds once it has applied every page.
QMap<QString, QString> heldAfter(const std::vector<PageAnswer> &pages) {
    QMap<QString, QString> held;
    for (const PageAnswer &page : pages) {
        for (const fp::ItemRef &item : page.items)
            held.insert(item->itemIdentifier(), describe(item));
    }
    return held;
}

// A listing is compared with the mirror page by page as it arrives: full pages
// that are the mirror's go out before its end, and what the host holds at the
// end is the mirror's children once the listing is written, as when the
// listing came whole, wherever a difference lies (before or after the pages
// handed out, in the listing's order or not).
TEST_F(EnumerationTest, AListingComparedPageByPageAsItArrivesEndsAsAWholeOne) {
    const auto filesOf = [](const QString &folder) {
        std::vector<DriveItem> files;
        for (int i = 0; i < 1500; ++i)
            files.push_back(fileItem(folder + QStringLiteral("-f%1").arg(i), folder,
                                     QStringLiteral("n%1.txt").arg(i, 4, 10, QLatin1Char('0')), 3));
        return files;
    };
    // Rows 0-999 make the two full pages; 1200 lies on the last one.
    const struct {
        const char *name;
        std::function<void(DriveItem &folder, std::vector<DriveItem> &mirrored,
                           std::vector<DriveItem> &listed)>
            shape;
        bool changesBetweenPages;
        bool writes;
        bool early; // the first page goes out before the listing's end is written
    } cases[] = {
        {"in step", [](auto &, auto &, auto &) {}, false, false, true},
        {"newer on the server on the last page",
         [&](auto &, auto &, auto &listed) { listed[1200] = changed(listed[1200], 4); }, false, true, true},
        {"newer on the server on the first page",
         [&](auto &, auto &, auto &listed) { listed[100] = changed(listed[100], 4); }, false, true, false},
        {"only on the server, on the last page",
         [](auto &folder, auto &, auto &listed) {
             listed.insert(listed.begin() + 1200, fileItem(folder.id + QStringLiteral("-new"), folder.id,
                                                           QStringLiteral("n1199b.txt"), 2));
         },
         false, true, true},
        {"only on the server, sent last and sorting first",
         [](auto &folder, auto &, auto &listed) {
             listed.push_back(
                 fileItem(folder.id + QStringLiteral("-first"), folder.id, QStringLiteral("a.txt"), 2));
         },
         false, true, true},
        {"a last page not full, then a child only on the server",
         [](auto &folder, auto &mirrored, auto &listed) {
             mirrored.pop_back();
             listed.back() =
                 fileItem(folder.id + QStringLiteral("-z"), folder.id, QStringLiteral("z.txt"), 2);
         },
         false, true, true},
        {"only in the mirror, on the last page",
         [](auto &, auto &, auto &listed) { listed.erase(listed.begin() + 1200); }, false, false, true},
        {"a revision of 0 on the last page", [](auto &, auto &, auto &listed) { listed[1200].rev = 0; },
         false, true, true},
        {"the folder's own row newer on the server", [](auto &folder, auto &, auto &) { folder.rev = 9; },
         false, true, true},
        {"the mirror changes between pages", [](auto &, auto &, auto &) {}, true, false, true},
    };
    int number = 0;
    for (const auto &c : cases) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (late ? ", in pieces" : ", whole"));
            const QString id = QStringLiteral("stream%1").arg(number++);
            DriveItem folder = folderItem(id, root);
            folder.rev = 1;
            const std::vector<DriveItem> files = filesOf(id);
            std::vector<DriveItem> mirrored = files;
            std::vector<DriveItem> listed = files;
            DriveItem listedFolder = folder;
            c.shape(listedFolder, mirrored, listed);
            mirrored.push_back(folder);
            mirror().upsert(mirrored);
            const QByteArray body = serverListingJSON(listedFolder, listed);
            // Late: the rows of the last page, then the last row and the folder's own.
            const qsizetype tail = body.indexOf(json::encode(listed[1000]));
            const qsizetype end = body.lastIndexOf(json::encode(listed.back()));
            server.enqueue("GET", "/api/v1/folders/" + id.toUtf8(),
                           late ? withLateTail(body, tail, end) : testserver::ScriptedReply::json(200, body));
            const qint64 before = mirror().seq();
            std::optional<qint64> afterFirst;
            const auto between = [&] {
                if (!afterFirst) afterFirst = mirror().seq();
                if (c.changesBetweenPages) mirror().upsert({changed(files[1200], 9)});
            };
            const std::vector<PageAnswer> pages = listPages(id, between);
            for (const PageAnswer &page : pages)
                ASSERT_FALSE(page.error);
            EXPECT_EQ(pages[0].items.size(), 500u);
            EXPECT_EQ(mirror().seq() != before, c.writes || c.changesBetweenPages);
            // Whole, the text may still come in several reads: only its late tail is sure to come after.
            if (late && c.writes) {
                EXPECT_EQ(*afterFirst == before, c.early);
            }

            QMap<QString, QString> want;
            for (const DriveItem &row : mirror().children(id, -1, 0))
                want.insert(row.id, describe(row));
            EXPECT_EQ(heldAfter(pages), want);
        }
    }
}

// A listing that fails after pages went out ends as a listing that failed
// before its first page: cut off, the folder the mirror knows is served from
// the mirror; refused, the enumeration ends with the error.
TEST_F(EnumerationTest, AListingThatFailsAfterPagesWentOutEndsAsAWholeOneThatFailed) {
    std::vector<DriveItem> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(fileItem(QStringLiteral("f%1").arg(i), QStringLiteral("docs"),
                                 QStringLiteral("n%1.txt").arg(i, 4, 10, QLatin1Char('0')), 3));
    const DriveItem docs = folderItem(QStringLiteral("docs"), root);
    std::vector<DriveItem> mirrored = files;
    mirrored.push_back(docs);
    mirror().upsert(mirrored);
    // On the server, the last page's rows are newer.
    std::vector<DriveItem> listed = files;
    for (size_t i = 1000; i < listed.size(); ++i)
        listed[i].rev = 5;
    const QByteArray body = serverListingJSON(docs, listed);
    const qsizetype tail = body.indexOf(json::encode(listed[1000]));

    testserver::ScriptedReply cut = withLateTail(body, tail);
    cut.dropAfterBodyBytes = tail + 100; // the connection ends inside the last page
    testserver::ScriptedReply damaged = withLateTail(body, tail);
    damaged.chunks.back().bytes[50] = ']';
    const qint64 before = mirror().seq();

    server.enqueue("GET", "/api/v1/folders/docs", cut);
    const std::vector<PageAnswer> served = listPages(QStringLiteral("docs"));
    for (const PageAnswer &page : served)
        ASSERT_FALSE(page.error);
    QMap<QString, QString> want;
    for (const DriveItem &row : mirror().children(QStringLiteral("docs"), -1, 0))
        want.insert(row.id, describe(row));
    EXPECT_EQ(heldAfter(served), want);
    EXPECT_EQ(mirror().seq(), before);

    server.enqueue("GET", "/api/v1/folders/docs", damaged);
    const std::vector<PageAnswer> refused = listPages(QStringLiteral("docs"));
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_FALSE(refused[1].error);
    ASSERT_TRUE(refused[2].error);
    EXPECT_EQ(mirror().seq(), before);
}

TEST_F(EnumerationTest, TheRootBeforeItsIdentifierIsKnownIsListedAsRoot) {
    mirror().setMeta(QStringLiteral("root"), std::nullopt);
    server.enqueue(
        "GET", "/api/v1/folders/root",
        testserver::ScriptedReply::json(
            200, listingJSON(folderItem(root, std::nullopt), {fileItem(QStringLiteral("top"), root)})));
    const PageAnswer answer = list(fp::containers::root);
    ASSERT_FALSE(answer.error);
    // The root's own identifier is still unknown: items cannot be made yet.
    EXPECT_TRUE(answer.ids.isEmpty());
    EXPECT_EQ(requestsTo("/folders/root"), 1);
    // Its rows were written under the server's identifier, so once it is known they show.
    mirror().setMeta(QStringLiteral("root"), root);
    EXPECT_EQ(list(fp::containers::root, "1").ids, QStringList());
    EXPECT_EQ(list(fp::containers::root, "+0").error->code(), noSuchItem); // the server has no answer queued
    EXPECT_EQ(mirror().children(root, 10, 0).size(), 1u);
}

TEST_F(EnumerationTest, OfflineTheMirrorServesFoldersItKnows) {
    mirror().upsert(
        {folderItem(QStringLiteral("docs"), root), fileItem(QStringLiteral("a"), QStringLiteral("docs"))});
    server.stop();
    const PageAnswer known = list(QStringLiteral("docs"));
    EXPECT_FALSE(known.error);
    EXPECT_EQ(known.ids, QStringList{QStringLiteral("a")});
    const PageAnswer unknown = list(QStringLiteral("elsewhere"));
    ASSERT_TRUE(unknown.error);
    EXPECT_TRUE(unknown.error->is(fp::errorDomain::provider, serverUnreachable));
}

TEST_F(EnumerationTest, AFolderTheServerRefusesEndsTheEnumeration) {
    mirror().upsert({folderItem(QStringLiteral("docs"), root)});
    replyError("GET", "/folders/docs", 404, QStringLiteral("not_found"));
    EXPECT_EQ(list(QStringLiteral("docs")).error->code(), noSuchItem);
}

TEST_F(EnumerationTest, WorkingSetAndTrash) {
    DriveItem trashed = folderItem(QStringLiteral("old"), root);
    trashed.trashedAt = Date::fromSeconds(50);
    trashed.trashRoot = true;
    DriveItem newer = fileItem(QStringLiteral("newer"), root);
    newer.trashedAt = Date::fromSeconds(90);
    newer.trashRoot = true;
    DriveItem inside = fileItem(QStringLiteral("inside"), QStringLiteral("old"));
    inside.trashedAt = Date::fromSeconds(50);
    mirror().upsert({trashed, newer, inside, fileItem(QStringLiteral("live"), root),
                     folderItem(QStringLiteral("local-1"), root),
                     fileItem(QStringLiteral("x"), QStringLiteral("local-1"))});

    const PageAnswer working = list(fp::containers::workingSet);
    EXPECT_EQ(working.ids, (QStringList{QStringLiteral("inside"), QStringLiteral("live"),
                                        QStringLiteral("newer"), QStringLiteral("old")}));
    EXPECT_EQ(working.items[3]->parentItemIdentifier(), fp::containers::trash);

    const PageAnswer trash = list(fp::containers::trash);
    EXPECT_EQ(trash.ids, (QStringList{QStringLiteral("newer"), QStringLiteral("old")}));
    EXPECT_EQ(list(fp::containers::trash, "1").ids, QStringList{QStringLiteral("old")});
    // Only first pages pull the change feed.
    EXPECT_EQ(requestsTo("/sync/"), 2);
}

TEST_F(EnumerationTest, APagesItemsCarryThePinsAndLinksALookUpGivesThem) {
    const DriveItem docs = folderItem(QStringLiteral("docs"), root);
    const DriveItem kept = folderItem(QStringLiteral("kept"), QStringLiteral("docs"));
    mirror().upsert({docs, kept, fileItem(QStringLiteral("deep"), QStringLiteral("kept"))});
    mirror().setPinned(QStringLiteral("kept"), true);
    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral("linked,kept"));
    DriveItem starred = fileItem(QStringLiteral("starred"), QStringLiteral("docs"));
    starred.starred = true;
    const std::vector<DriveItem> children{kept, fileItem(QStringLiteral("linked"), QStringLiteral("docs")),
                                          starred, fileItem(QStringLiteral("plain"), QStringLiteral("docs"))};
    mirror().upsert(children);
    mirror().setPinned(QStringLiteral("plain"), true);
    replyListing(docs, children);
    const PageAnswer page = list(QStringLiteral("docs"));
    ASSERT_FALSE(page.error);
    ASSERT_EQ(page.items.size(), 4u);
    QStringList pinned;
    for (const fp::ItemRef &item : page.items) {
        SCOPED_TRACE(qPrintable(item->itemIdentifier()));
        const fp::ItemRef alone = lookUp(item->itemIdentifier()).item;
        ASSERT_TRUE(alone);
        EXPECT_EQ(item->contentPolicy(), alone->contentPolicy());
        EXPECT_EQ(item->itemVersion().metadata, alone->itemVersion().metadata);
        EXPECT_EQ(item->decorations(), alone->decorations());
        if (item->contentPolicy() == 3) pinned << item->itemIdentifier();
    }
    EXPECT_EQ(pinned, (QStringList{QStringLiteral("kept"), QStringLiteral("plain")}));
    // Within the pinned folder, its files are pinned through it.
    replyListing(kept, {fileItem(QStringLiteral("deep"), QStringLiteral("kept"))});
    EXPECT_EQ(list(QStringLiteral("kept")).items.at(0)->contentPolicy(), 3);
}

TEST_F(EnumerationTest, AnchorsOfAnotherMirrorOrMalformedAreExpired) {
    const QString gen = generation();
    ASSERT_FALSE(gen.isEmpty());
    const QByteArray rejected[] = {"other:1",
                                   (gen + QStringLiteral(":1:2")).toUtf8(),
                                   ":7",
                                   (gen + QStringLiteral(":x")).toUtf8(),
                                   (gen + QStringLiteral(":")).toUtf8(),
                                   QByteArray()};
    for (const QByteArray &anchor : rejected) {
        SCOPED_TRACE(anchor.constData());
        const ChangesAnswer answer = changes(fp::containers::workingSet, anchor);
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, syncAnchorExpired));
    }
    EXPECT_EQ(requestsTo("/sync/"), 0);
    EXPECT_FALSE(changes(fp::containers::workingSet, anchorAt(0)).error);
    EXPECT_FALSE(changes(fp::containers::workingSet, (gen + QStringLiteral(":+0")).toUtf8()).error);
    EXPECT_EQ(currentAnchor(fp::containers::workingSet), anchorAt(mirror().seq()));

    // A mirror without a generation expires every anchor, its own ones too.
    mirror().setMeta(QStringLiteral("generation"), QString());
    EXPECT_EQ(currentAnchor(fp::containers::workingSet),
              QByteArray(":") + QByteArray::number(mirror().seq()));
    EXPECT_EQ(changes(fp::containers::workingSet, currentAnchor(fp::containers::workingSet)).error->code(),
              syncAnchorExpired);
}

TEST_F(EnumerationTest, ChangesComeInBatchesOf500AndFollowTheScope) {
    mirror().upsert({folderItem(QStringLiteral("a"), root), folderItem(QStringLiteral("b"), root)});
    const qint64 start = mirror().seq();
    fillFolder(QStringLiteral("a"), 501);
    const ChangesAnswer first = changes(fp::containers::workingSet, anchorAt(start));
    EXPECT_EQ(first.updated.size(), 500);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.anchor, anchorAt(start + 500));
    const ChangesAnswer rest = changes(fp::containers::workingSet, *first.anchor);
    EXPECT_EQ(rest.updated.size(), 1);
    EXPECT_FALSE(rest.more);

    // A move out of "a" reaches "b" and the working set, not "a"; deletions reach all.
    const qint64 before = mirror().seq();
    DriveItem moved = *mirror().item(QStringLiteral("f1"));
    moved.parentID = QStringLiteral("b");
    moved.rev = 9;
    mirror().upsert({moved});
    mirror().remove({QStringLiteral("f2"), QStringLiteral("local-9")});
    const ChangesAnswer inA = changes(QStringLiteral("a"), anchorAt(before));
    EXPECT_TRUE(inA.updated.isEmpty());
    EXPECT_EQ(inA.deleted, QStringList{QStringLiteral("f2")});
    EXPECT_EQ(changes(QStringLiteral("b"), anchorAt(before)).updated, QStringList{QStringLiteral("f1")});
    EXPECT_EQ(changes(fp::containers::workingSet, anchorAt(before)).updated,
              QStringList{QStringLiteral("f1")});
    EXPECT_TRUE(changes(fp::containers::trash, anchorAt(before)).updated.isEmpty());
}

TEST_F(EnumerationTest, MaterialisedAndPendingSetsReachTheMirror) {
    mirror().upsert({fileItem(QStringLiteral("a"), root), fileItem(QStringLiteral("b"), root)});
    manager->setMaterializedItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The host's set fails on its second page: what came before still counts.
    manager->setSetEnumeratorFailure(2, 1);
    const int signalsBefore = changeSignals();
    int completions = 0;
    extension->materializedItemsDidChange([&] { ++completions; });
    ASSERT_TRUE(waitUntil([&] { return completions > 0; }));
    EXPECT_EQ(mirror().materializedIDs(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(manager->lastSetEnumerator()->invalidated());

    manager->setSetEnumeratorFailure(2, std::nullopt);
    manager->setPendingItems({QStringLiteral("x"), fp::containers::root, QStringLiteral("y")});
    extension->pendingItemsDidChange([&] { ++completions; });
    ASSERT_TRUE(waitUntil([&] { return completions > 1; }));
    EXPECT_EQ(mirror().meta(QStringLiteral("fp_pending")), QStringLiteral("3"));
    settle();
    EXPECT_EQ(completions, 2);
    expectChangeSignalsSince(signalsBefore, 2);

    // Signed out, the notifications complete without touching anything.
    setToken(std::nullopt);
    extension->pendingItemsDidChange([&] { ++completions; });
    EXPECT_EQ(completions, 3);
}

} // namespace
} // namespace nubo::test
