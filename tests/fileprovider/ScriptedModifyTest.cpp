// Modifications (and creations) whose server answers are scripted: name
// collisions, base versions, conflict copies, listings that fail, and
// requests that need no write.
#include "tests/fileprovider/ExtensionHost.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

// The version the fixture's file carries in the mirror and, unless a test replaces it, in the
// scripted replies. An upload that names it as base has taken the server's version.
const QString serverVersion = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Shaped like a version id but different from serverVersion, so a test can tell from the request
// which of the two was sent as the base.
const QString finderVersion = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Each test queues server answers, runs one change through the extension, then checks both the
// answer and the exact requests sent. The file f1 is in the mirror beforehand, but the server
// knows nothing beyond what the test scripts.
class ScriptedModifyTest : public ExtensionHost {
protected:
    void SetUp() override {
        ExtensionHost::SetUp();
        file = fileItem(QStringLiteral("f1"), root, QStringLiteral("doc.txt"));
        file.versionID = serverVersion;
        mirror().upsert({file});
    }
    // The item as the host describes it: the identifier of the fixture's file with a name of the
    // test's choosing. No parent is set, so a test that passes the parent field must fill it in
    // first.
    std::shared_ptr<fp::TemplateItem> hostFile(const QString &name = QStringLiteral("doc.txt")) const {
        auto item = std::make_shared<fp::TemplateItem>();
        item->identifier = file.id;
        item->name = name;
        item->type = fp::ContentType::data();
        return item;
    }
    // Scripts the item lookup, which is a POST to /sync/items. Tests queue several of these in the
    // order the extension will read them, so the state can change between two reads.
    void replyItem(const DriveItem &item, int times = 1) {
        reply("POST", "/sync/items", 200, itemListJSON({}, {item}), times);
    }
    // Gives method and path in order of arrival. Paths here carry the /api/v1 prefix, while the
    // paths given to reply() leave it out.
    QList<QByteArray> requestLines() const {
        QList<QByteArray> lines;
        for (const auto &request : server.requests())
            lines.append(request.method + ' ' + request.path());
        return lines;
    }
    // The index counts only requests whose method and path match, because index-- is evaluated
    // last in the condition: index 1 means the second match, whatever lies between. Without a
    // match the object is empty, so a comparison with an expected text fails instead of crashing.
    QJsonObject bodyOf(const QByteArray &method, const QByteArray &path, int index = 0) const {
        for (const auto &request : server.requests()) {
            if (request.method == method && request.path() == "/api/v1" + path && index-- == 0)
                return QJsonDocument::fromJson(request.body).object();
        }
        return {};
    }
    // One upload session through to its end, answering `result`.
    void replyUpload(const QString &id, qint64 size, const DriveItem &result) {
        // The session opens with nothing received. The size must be the byte count of the contents
        // the test uploads, such as 9 for "new bytes" or 4 for "mine".
        const QByteArray session =
            QStringLiteral(R"({"id":"%1","name":"x","size":%2,"received":%3,"status":"%4"})")
                .arg(id)
                .arg(size)
                .arg(0)
                .arg(QStringLiteral("active"))
                .toUtf8();
        reply("POST", "/uploads", 200, session);
        QByteArray done = session;
        // A textual replacement, so it depends on the template writing "received":0 without a
        // space. For a size of 9 the PATCH answer then says "received":9, which is the whole file.
        done.replace("\"received\":0", "\"received\":" + QByteArray::number(size));
        reply("PATCH", "/uploads/" + id.toUtf8(), 200, done);
        reply("POST", "/uploads/" + id.toUtf8() + "/complete", 200,
              R"({"id":")" + id.toUtf8() + R"(","status":"done","file":)" + itemJSON(result) + "}");
    }

    DriveItem file;
};

TEST_F(ScriptedModifyTest, ARenameOntoATakenNameNamesTheItemInTheWay) {
    // Upper case with combining accents (E followed by U+0301), whereas the host's name below is
    // in lower case with precomposed letters. The two match only if both case and Unicode form are
    // ignored.
    DriveItem other = fileItem(QStringLiteral("f9"), root, QStringLiteral("RE\u0301SUME\u0301.TXT"));
    replyItem(file, 2);
    replyError("PATCH", "/files/f1", 409, QStringLiteral("name_conflict"));
    // The listing also holds the renamed file itself, so the colliding item has to be picked by
    // name and not by position.
    reply("GET", "/folders/root-id", 200, listingJSON(folderItem(root, std::nullopt), {file, other}));
    const ChangeAnswer answer =
        modify(hostFile(QString::fromUtf8("R\xC3\xA9sum\xC3\xA9.txt")), {}, fp::field::filename);
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, filenameCollision));
    ASSERT_TRUE(answer.error->collidingItem());
    EXPECT_EQ(answer.error->collidingItem()->itemIdentifier(), QStringLiteral("f9"));
    // The name is sent as the host gave it.
    EXPECT_EQ(bodyOf("PATCH", "/files/f1").value("name").toString(),
              QString::fromUtf8("R\xC3\xA9sum\xC3\xA9.txt"));

    // Without such a child, the refusal itself is reported.
    server.clearRequests();
    // The requests were cleared, and the whole exchange is scripted again for the second rename.
    replyItem(file, 2);
    replyError("PATCH", "/files/f1", 409, QStringLiteral("name_conflict"));
    // The only child is the file being renamed, still called doc.txt, so nothing in the listing
    // explains a conflict over taken.txt.
    reply("GET", "/folders/root-id", 200, listingJSON(folderItem(root, std::nullopt), {file}));
    const ChangeAnswer refused = modify(hostFile(QStringLiteral("taken.txt")), {}, fp::field::filename);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), cannotSynchronize);
    EXPECT_EQ(refused.error->description(), QStringLiteral("Un élément porte déjà ce nom à cet endroit."));
}

// A modification that changes nothing still succeeds and returns the server's item, after a single
// lookup and no write.
TEST_F(ScriptedModifyTest, RequestsWithoutARealChangeWriteNothing) {
    const int signalsBefore = changeSignals();
    const struct {
        QString name;
        int fields;
    } cases[] = {
        {QStringLiteral("doc.txt  "), fp::field::filename}, // cleans to the server's name
        {QStringLiteral("doc.txt"), fp::field::tagData | fp::field::favoriteRank}, // ignored fields
        {QStringLiteral("doc.txt"), fp::field::contents},                          // no contents file
    };
    for (const auto &c : cases) {
        server.clearRequests();
        replyItem(file);
        const ChangeAnswer answer = modify(hostFile(c.name), {}, c.fields);
        ASSERT_FALSE(answer.error);
        EXPECT_EQ(answer.item->filename(), QStringLiteral("doc.txt"));
        // Comparing the whole list also rules out a PATCH, an upload or a second lookup.
        EXPECT_EQ(requestLines(), QList<QByteArray>{"POST /api/v1/sync/items"});
    }
    // One signal for each of the three cases, even though nothing was written. A case added to the
    // table raises this count.
    expectChangeSignalsSince(signalsBefore, 3);
}

// With the may-already-exist option a same-named folder of the parent is
// adopted (the name compared in its cleaned form), and a listing that cannot
// be had is no reason not to create; without the option the parent is not
// listed at all. The server always gets the name as the host gave it.
TEST_F(ScriptedModifyTest, CreationsListTheParentOnlyWhenTheItemMayAlreadyExist) {
    // The trailing spaces matter: they must be ignored when compared with "DOCS", yet still be
    // present in the name that is posted.
    const QString name = QStringLiteral("Docs  ");
    const DriveItem made = folderItem(QStringLiteral("new"), root, name);
    const DriveItem existing = folderItem(QStringLiteral("old"), root, QStringLiteral("DOCS"));
    const DriveItem rootFolder = folderItem(root, std::nullopt);
    const int mayExist = fp::createOption::mayAlreadyExist;
    const struct {
        int options;
        int listingStatus; // 0: not scripted
        QString result;
        QList<QByteArray> requests;
    } cases[] = {
        {mayExist, 200, existing.id, {"GET /api/v1/folders/root-id"}},
        {mayExist, 403, made.id, {"GET /api/v1/folders/root-id", "POST /api/v1/folders"}},
        {0, 0, made.id, {"POST /api/v1/folders"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listingStatus);
        server.clearRequests();
        if (c.listingStatus == 200)
            reply("GET", "/folders/root-id", 200, listingJSON(rootFolder, {existing}));
        else if (c.listingStatus)
            replyError("GET", "/folders/root-id", c.listingStatus, QStringLiteral("forbidden"));
        // The creation is scripted only where one is expected. In the adoption case the result
        // must come from the listing alone.
        if (c.result == made.id) reply("POST", "/folders", 200, itemJSON(made));
        const ChangeAnswer answer =
            create(name, fp::containers::root, fp::ContentType::folder(), std::nullopt, c.options);
        ASSERT_FALSE(answer.error) << answer.error->what();
        EXPECT_EQ(answer.item->itemIdentifier(), c.result);
        EXPECT_EQ(requestLines(), c.requests);
        if (c.result == made.id) {
            // The body still has both trailing spaces, so cleaning is confined to the comparison.
            EXPECT_EQ(bodyOf("POST", "/folders").value("name").toString(), name);
        }
    }
}

// An upload must say which version the edit started from. A version id from the host is passed on
// as it is, and other content versions give way to the version the server reports.
TEST_F(ScriptedModifyTest, EditsNameTheirBaseVersion) {
    const QString contents = localFile(QStringLiteral("edit"), "new bytes");
    DriveItem stored = file;
    // Differs from both versions above, so the last check proves that the answer describes the
    // item after the upload and not the one looked up before it.
    stored.versionID = QStringLiteral("99999999-2222-3333-4444-555555555555");
    const struct {
        QByteArray base;
        QString expected;
    } cases[] = {
        {finderVersion.toUtf8(), finderVersion}, // made by this extension
        {QByteArray(64, 'a'), serverVersion},    // a digest: the server's current version
        {"folder", serverVersion},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base.constData());
        server.clearRequests();
        replyItem(file);
        // Each case gets its own session id (up0, up1, up2), since the id is part of the scripted
        // paths.
        replyUpload(QStringLiteral("up%1").arg(n++), 9, stored);
        // Answers the lookup that follows the upload, and must therefore be queued after the one
        // holding the old version.
        replyItem(stored);
        const ChangeAnswer answer = modify(hostFile(), {c.base, "1|0|0"}, fp::field::contents, contents);
        ASSERT_FALSE(answer.error) << answer.error->what();
        EXPECT_FALSE(answer.fetchContents);
        const QJsonObject created = bodyOf("POST", "/uploads");
        EXPECT_EQ(created.value("baseVersionId").toString(), c.expected);
        EXPECT_EQ(created.value("fileId").toString(), file.id);
        EXPECT_EQ(answer.item->itemVersion().content, stored.versionID->toUtf8());
    }
}

// The server refuses the edit because the file has moved on. The bytes are uploaded as a new file,
// the original keeps its identity, and the conflict is recorded.
TEST_F(ScriptedModifyTest, ALostRaceKeepsTheEditAsAConflictCopy) {
    DriveItem copy = fileItem(QStringLiteral("copy-1"), root, QStringLiteral("doc (conflit Mac 2026).txt"));
    replyItem(file);
    // The first POST to /uploads meets this refusal. The second, scripted by replyUpload below,
    // opens the session for the copy, so the order of these two lines matters.
    reply("POST", "/uploads", 409,
          R"({"error":"version_conflict","message":"moved on","sha256":")" + QByteArray(64, 'b') + R"("})");
    replyUpload(QStringLiteral("up-copy"), 4, copy);
    replyItem(file);
    const ChangeAnswer answer = modify(hostFile(), {finderVersion.toUtf8(), "1|0|0"}, fp::field::contents,
                                       localFile(QStringLiteral("m"), "mine"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    // The host still holds the losing bytes under f1, so it is told to fetch the server's
    // contents.
    EXPECT_TRUE(answer.fetchContents);
    EXPECT_EQ(answer.item->itemIdentifier(), file.id);
    // The copy is already in the mirror, without waiting for a later pull.
    EXPECT_TRUE(mirror().item(QStringLiteral("copy-1")));
    // The copy is an item the host did not ask for, and the signal on the working set is what
    // makes it look for changes.
    EXPECT_EQ(manager->signalledContainers(), QStringList{fp::containers::workingSet});
    const auto rows = mirror().db()->query("SELECT item_id, item_name, copy_id, kind, detail FROM conflicts");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["item_id"].text(), file.id);
    // The row names the original file, not the copy, whose name already contains the conflict
    // suffix.
    EXPECT_EQ(rows[0]["item_name"].text(), QStringLiteral("doc.txt"));
    EXPECT_EQ(rows[0]["copy_id"].text(), QStringLiteral("copy-1"));
    EXPECT_EQ(rows[0]["kind"].text(), QStringLiteral("content"));
    EXPECT_EQ(rows[0]["detail"].text(),
              QStringLiteral("modifié dans le gestionnaire de fichiers pendant qu’un autre appareil modifiait le fichier"));
}

// Whether a parent change becomes a restore, a move or no write depends on where the server says
// the item is, not on what the host believes.
TEST_F(ScriptedModifyTest, MovesFollowTheServersState) {
    DriveItem trashed = file;
    trashed.trashedAt = Date::fromSeconds(10);
    trashed.trashRoot = true;
    DriveItem restored = file;
    // The restored item already sits in "docs", the very parent the host asks for. With another
    // parent here a move would have to follow.
    restored.parentID = QStringLiteral("docs");
    // Out of the trash into "docs": restore, read back, already there: no move.
    replyItem(trashed);
    reply("POST", "/restore", 200, "{}");
    // Two answers: one for the read after the restore and one for the final read. With the trashed
    // lookup that makes the three expected below.
    replyItem(restored, 2);
    auto host = hostFile();
    host->parent = QStringLiteral("docs");
    EXPECT_FALSE(modify(host, {}, fp::field::parent).error);
    EXPECT_EQ(requestLines(), (QList<QByteArray>{"POST /api/v1/sync/items", "POST /api/v1/restore",
                                                 "POST /api/v1/sync/items", "POST /api/v1/sync/items"}));
    // The trash again for an item already there: no call, but a read at the end.
    server.clearRequests();
    replyItem(trashed, 2);
    // The host's trash container is compared with the server's trashed state, which the looked-up
    // item already has.
    host->parent = fp::containers::trash;
    EXPECT_FALSE(modify(host, {}, fp::field::parent).error);
    EXPECT_EQ(requestLines(), (QList<QByteArray>{"POST /api/v1/sync/items", "POST /api/v1/sync/items"}));
    // A move elsewhere renames on conflict.
    server.clearRequests();
    replyItem(file, 2);
    reply("POST", "/move", 200, "{}");
    host->parent = QStringLiteral("other");
    EXPECT_FALSE(modify(host, {}, fp::field::parent).error);
    // The requests were cleared before this step, so the first /move found is the one just made.
    EXPECT_EQ(bodyOf("POST", "/move").value("onConflict").toString(), QStringLiteral("rename"));
    EXPECT_EQ(bodyOf("POST", "/move").value("destinationId").toString(), QStringLiteral("other"));
}

} // namespace
} // namespace nubo::test
