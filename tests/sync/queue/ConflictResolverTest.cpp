// The conflict register and the four settlements, against a scripted server.
#include "QueueFixture.h"

#include "core/model/Hashing.h"
#include "platform/Json.h"
#include "sync/ConflictResolver.h"
#include "testserver/ScriptedServer.h"

#include <QDir>
#include <QFileInfo>

namespace nubo::test {
namespace {

using testserver::ScriptedReply;

const QByteArray itemsPath = "/api/v1/sync/items";

// An empty list gives {"folders":[],"files":[]}, which is how the server says that the item asked
// for does not exist.
QByteArray listing(const std::vector<DriveItem> &files) {
    QByteArray body = "{\"folders\":[],\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) body += ',';
        body += json::encode(files[i]);
    }
    return body + "]}";
}

// Works on its own copy of the item, so the fixture's constants stay live. The trash date is the
// only field that sets the result apart from the live item.
DriveItem trashed(DriveItem item) {
    item.trashedAt = Date::fromSeconds(1'650'000'000);
    return item;
}

// Builds a resolver over a real store in a temporary folder, with the scripted server as its only
// counterpart. A test records a conflict, queues the answers the settlement will ask for, runs it
// to its end with blockOn, then compares the requests made and the stored conflict with what it
// expects.
class ConflictResolverTest : public ::testing::Test {
protected:
    ConflictResolverTest()
        : store(std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite")))) {
        server.start();
        resolver = std::make_unique<ConflictResolver>(clientOf(server.baseUrl()), store);
    }
    // Lets the engines' watchdogs, cancelled at the end of a transfer, wind down.
    ~ConflictResolverTest() override { settle(); }

    // The server's answers to the next item lookups, in order; absent: not found.
    void lookups(const std::vector<std::optional<DriveItem>> &answers) {
        // Each answer becomes a reply of its own, holding one file or none. The order must follow
        // the resolver's: it asks for the device's copy first and for the server item second, so
        // {copy, server1} answers them in that order.
        for (const auto &answer : answers)
            server.enqueue("POST", itemsPath,
                           ScriptedReply::json(200, listing(answer ? std::vector<DriveItem>{*answer}
                                                                   : std::vector<DriveItem>{})));
    }
    void ok(const QByteArray &method, const QByteArray &path) {
        server.enqueue(method, path, ScriptedReply::json(200, "{\"ok\":true}"));
    }

    // Method and path of every request, in order.
    QStringList calls() const {
        QStringList out;
        for (const testserver::RecordedRequest &r : server.requests())
            out << QString::fromLatin1(r.method + ' ' + r.path());
        return out;
    }
    // Gives the body of the first request that matches, and an empty one if there is none. Tests
    // that loop over cases must clear the recorded requests between them, or they would read an
    // earlier case's body.
    QByteArray bodyOf(const QString &call) const {
        for (const testserver::RecordedRequest &r : server.requests())
            if (QString::fromLatin1(r.method + ' ' + r.path()) == call) return r.body;
        return {};
    }

    // Searches settled conflicts as well as open ones, so it can be used before and after a
    // settlement.
    SyncConflict stored(const QString &id) const {
        for (const SyncConflict &c : resolver->conflicts(false))
            if (c.id == id) return c;
        // The function returns a value, so it cannot use a fatal assertion. The failure is noted
        // and the caller goes on with an empty conflict.
        ADD_FAILURE() << "no conflict " << id.toStdString();
        return {};
    }

    // The usual starting point: server item S1 and the device's copy C1, both in F1, in conflict
    // over their content.
    SyncConflict recordWithCopy() {
        return resolver->record(server1.id, server1.name, copy, QStringLiteral("content"), QString());
    }

    // The error text a failed settlement ends with.
    template <class T> QString failureOf(QCoro::Task<T> task) {
        // Only a DriveError counts as a failed settlement; another exception passes through to the
        // test. Success returns a marker text, so it can't be mistaken for an error whose
        // description is empty.
        try {
            blockOn(std::move(task));
        } catch (const DriveError &e) {
            return e.errorDescription();
        }
        return QStringLiteral("(no failure)");
    }

    // Declared first, so the manual clock is there before the store and the resolver are built and
    // goes away after them.
    ManualTime time;
    TempDir dir;
    std::shared_ptr<MetadataStore> store;
    testserver::ScriptedServer server;
    std::unique_ptr<ConflictResolver> resolver;
    // Size and hash belong to the five bytes "serve", and those of the copy below to the four
    // bytes "mine". As the hashes differ, this pair can't be settled as equal content unless a
    // test changes one of them.
    const DriveItem server1 =
        fileItem("S1", "Plan.txt", "F1", 5, Hashing::sha256Hex(QByteArrayView("serve")));
    const DriveItem copy = fileItem("C1", "Plan (conflit Poste 2024-05-01 10.00).txt", "F1", 4,
                                    Hashing::sha256Hex(QByteArrayView("mine")));
};

// The list is capped but the count is not: of 600 open conflicts, I0 to I599, the newest 500 are
// listed from I599 down to I100, while openCount still says 600.
TEST_F(ConflictResolverTest, RecordsAndListsTheNewestFiveHundred) {
    EXPECT_TRUE(resolver->conflicts(true).empty());
    for (int i = 0; i < 600; ++i) {
        resolver->record(QStringLiteral("I%1").arg(i), QStringLiteral("n"), std::nullopt, "content",
                         QString());
        // Gives each conflict a detection time of its own, so that newest first has a single
        // possible order.
        time->advance(1);
    }
    std::vector<SyncConflict> open = resolver->conflicts(true);
    ASSERT_EQ(open.size(), 500u);
    EXPECT_EQ(open.front().itemID, QStringLiteral("I599"));
    EXPECT_EQ(open.back().itemID, QStringLiteral("I100"));
    EXPECT_EQ(resolver->openCount(), 600);
}

// Compares the record as returned with the one read back, so a field lost or altered on its way
// through the table shows up. The missing copy must be stored as NULL, not as an empty id, since
// copyID is expected to be unset when read back.
TEST_F(ConflictResolverTest, ARecordWithoutCopyStoresNoCopy) {
    SyncConflict c = resolver->record("I1", "Budget.ods", std::nullopt, "content", "modifié ailleurs");
    EXPECT_TRUE(store->db()->scalar("SELECT copy_id FROM conflicts").isNull());
    EXPECT_EQ(store->db()->scalar("SELECT copy_name FROM conflicts").text(), QString());
    SyncConflict listed = stored(c.id);
    EXPECT_EQ(listed, c);
    EXPECT_FALSE(listed.copyID);
    EXPECT_TRUE(listed.isOpen());
    EXPECT_EQ(listed.detail, QStringLiteral("modifié ailleurs"));
    EXPECT_EQ(listed.detectedAt, time->now());
    // 36 characters is the length of a UUID with hyphens and without braces; the next check asks
    // for capitals.
    EXPECT_EQ(c.id.size(), 36);
    EXPECT_EQ(c.id, c.id.toUpper());
}

// Two conflicts over the same item are separate records: settling the first must leave the second
// open. A settled conflict may be settled again, and the later choice and time replace the earlier
// ones.
TEST_F(ConflictResolverTest, KeepBothSettlesWithoutServerCallsAndSettlingAgainOverwrites) {
    SyncConflict first = recordWithCopy();
    SyncConflict second = recordWithCopy();
    EXPECT_EQ(resolver->openCount(), 2);
    blockOn(resolver->resolve(first, ConflictChoice::keepBoth));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(resolver->openCount(), 1);
    EXPECT_EQ(stored(first.id).resolution, QStringLiteral("keepBoth"));
    EXPECT_EQ(stored(first.id).resolvedAt, time->now());
    EXPECT_EQ(resolver->conflicts(true), std::vector<SyncConflict>{second});

    // Without this step the second settlement would carry the same time as the first, and the last
    // check would pass even if the time had not been rewritten.
    time->advance(60);
    // The copy is answered as not found, so keepServer has nothing to trash and needs no further
    // reply.
    lookups({std::nullopt});
    blockOn(resolver->resolve(first, ConflictChoice::keepServer));
    EXPECT_EQ(stored(first.id).resolution, QStringLiteral("keepServer"));
    EXPECT_EQ(stored(first.id).resolvedAt, time->now());
}

// Only a copy that still exists and is outside the trash leads to a trash request. In the other
// three cases the choice settles all the same, because the server item is already the one that
// remains.
TEST_F(ConflictResolverTest, KeepServerTrashesOnlyALiveCopy) {
    // The expected calls also steer the script: a case with two of them is the one that needs a
    // trash reply.
    struct Case {
        const char *label;
        bool withCopy;
        std::optional<DriveItem> lookup;
        QStringList calls;
    };
    const Case cases[] = {
        {"no copy", false, std::nullopt, {}},
        {"copy gone", true, std::nullopt, {"POST /api/v1/sync/items"}},
        {"copy trashed", true, trashed(copy), {"POST /api/v1/sync/items"}},
        {"live copy", true, copy, {"POST /api/v1/sync/items", "POST /api/v1/trash"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Makes calls() and bodyOf() see the requests of this case alone.
        server.clearRequests();
        SyncConflict conflict = resolver->record(
            server1.id, server1.name, c.withCopy ? std::optional(copy) : std::nullopt, "content", QString());
        // A conflict without a copy asks the server nothing. Queuing an answer for it would leave
        // one over, ahead of the answer meant for the next case.
        if (c.withCopy) lookups({c.lookup});
        if (c.calls.size() == 2) ok("POST", "/api/v1/trash");
        blockOn(resolver->resolve(conflict, ConflictChoice::keepServer));
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(stored(conflict.id).resolution, QStringLiteral("keepServer"));
    }
    // Reads the requests of the last case, the live copy: the trashed file must be the copy C1,
    // not the server item S1.
    EXPECT_EQ(bodyOf("POST /api/v1/trash"), QByteArray(R"({"fileIds":["C1"],"folderIds":[]})"));
}

// A copy that is gone and one that lies in the trash count the same: keepMine has nothing to put
// in place, fails with the same text and leaves the conflict open for another choice.
TEST_F(ConflictResolverTest, KeepMineFailsWhenTheCopyIsGone) {
    for (const std::optional<DriveItem> &lookup :
         {std::optional<DriveItem>(), std::optional(trashed(copy))}) {
        SyncConflict conflict = recordWithCopy();
        lookups({lookup});
        EXPECT_EQ(failureOf(resolver->resolve(conflict, ConflictChoice::keepMine)),
                  QStringLiteral("la copie de cet appareil n’existe plus"));
        EXPECT_TRUE(stored(conflict.id).isOpen());
    }
    // With no copy recorded the failure comes before the first lookup, which is why no answer is
    // queued and no request may be seen.
    SyncConflict noCopy = resolver->record("S1", "Plan.txt", std::nullopt, "content", QString());
    server.clearRequests();
    EXPECT_EQ(failureOf(resolver->resolve(noCopy, ConflictChoice::keepMine)),
              QStringLiteral("la copie de cet appareil n’existe plus"));
    EXPECT_TRUE(server.requests().isEmpty());
}

// Follows the steps that depend on the server item. If it is live, it is trashed first, as it
// still holds the name the copy is to take; the copy is then moved if its folder differs, and
// renamed last. If it is gone or trashed, the copy is only renamed where it is.
TEST_F(ConflictResolverTest, KeepMinePutsTheCopyInTheServerItemsPlace) {
    // The copy lies in F2 while the server item is in F1, so taking its place needs a move. In the
    // trashed case the same copy stays in F2.
    DriveItem elsewhere = copy;
    elsewhere.parentID = QStringLiteral("F2");
    struct Case {
        const char *label;
        DriveItem copy;
        std::optional<DriveItem> server;
        QStringList calls;
    };
    const QString lookup = "POST /api/v1/sync/items", trash = "POST /api/v1/trash",
                  move = "POST /api/v1/move", rename = "PATCH /api/v1/files/C1";
    const Case cases[] = {
        {"server item gone", copy, std::nullopt, {lookup, lookup, rename}},
        {"server item trashed", elsewhere, trashed(server1), {lookup, lookup, rename}},
        {"same folder", copy, server1, {lookup, lookup, trash, rename}},
        {"other folder", elsewhere, server1, {lookup, lookup, trash, move, rename}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        server.clearRequests();
        SyncConflict conflict = recordWithCopy();
        // First the answer for the copy, then the one for the server item; both are looked up
        // before anything is changed.
        lookups({c.copy, c.server});
        // These two replies are queued even for cases that don't use them. They are the same in
        // each round, so it makes no difference which round's reply answers a later request.
        ok("POST", "/api/v1/trash");
        ok("POST", "/api/v1/move");
        // The server's answer to the rename: the case's copy under the server item's name.
        DriveItem renamed = c.copy;
        renamed.name = server1.name;
        server.enqueue("PATCH", "/api/v1/files/C1", ScriptedReply::json(200, json::encode(renamed)));
        blockOn(resolver->resolve(conflict, ConflictChoice::keepMine));
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(stored(conflict.id).resolution, QStringLiteral("keepMine"));
        if (c.calls.contains(trash)) {
            EXPECT_EQ(bodyOf(trash), QByteArray(R"({"fileIds":["S1"],"folderIds":[]})"));
        }
        // The destination is the server item's folder F1. With "onConflict":"rename" a name
        // already taken there doesn't stop the move; the final name is set by the rename that
        // follows.
        if (c.calls.contains(move)) {
            EXPECT_EQ(bodyOf(move),
                      QByteArray(
                          R"({"fileIds":["C1"],"folderIds":[],"destinationId":"F1","onConflict":"rename"})"));
        }
        EXPECT_EQ(bodyOf(rename), QByteArray(R"({"name":"Plan.txt"})"));
    }
}

// The last of five steps fails, after the server item was trashed and the copy moved. The conflict
// must stay open, since the copy has not yet taken the name.
TEST_F(ConflictResolverTest, KeepMineWhoseRenameIsRefusedLeavesTheConflictOpen) {
    DriveItem elsewhere = copy;
    elsewhere.parentID = QStringLiteral("F2");
    SyncConflict conflict = recordWithCopy();
    lookups({elsewhere, server1});
    ok("POST", "/api/v1/trash");
    ok("POST", "/api/v1/move");
    server.enqueue("PATCH", "/api/v1/files/C1",
                   ScriptedReply::json(409, R"({"error":"name_conflict","message":"taken"})"));
    // The text shown is the app's own wording for name_conflict, not the server's "taken".
    EXPECT_EQ(failureOf(resolver->resolve(conflict, ConflictChoice::keepMine)),
              QStringLiteral("Un élément porte déjà ce nom à cet endroit."));
    EXPECT_EQ(calls().size(), 5);
    EXPECT_TRUE(stored(conflict.id).isOpen());
}

// Adds the script for sending the copy's bytes as a new version of the server item: download the
// copy, open an upload session, send one chunk, complete it, then trash the copy. The transfer
// works in a folder under dir, which must be left empty whether it succeeds or fails.
class NewVersionTest : public ConflictResolverTest {
protected:
    // Hides the free function settle() inside this class and its tests. The base class destructor
    // still calls the free one, as it does not see this member.
    QCoro::Task<DriveItem> settle(const SyncConflict &conflict) {
        return resolver->resolveKeepingMineAsNewVersion(conflict, dir.file(QStringLiteral("work")),
                                                        QStringLiteral("Poste"));
    }
    // The body is the four bytes whose size and hash the copy's record carries, so the download
    // agrees with the item.
    void serveCopyContent() {
        ScriptedReply content;
        content.headers = {{"Content-Type", "application/octet-stream"}};
        content.body = "mine";
        server.enqueue("GET", "/api/v1/files/C1/content", content);
    }
    // A new file's upload session, one chunk and its completion.
    void acceptUpload(const QByteArray &uploadID, const DriveItem &stored) {
        // Reports 4 of 4 bytes received, so the single chunk is the whole file. The reply that
        // creates the session is not queued here, because a test may want a refusal in front of
        // it.
        server.enqueue(
            "PATCH", "/api/v1/uploads/" + uploadID,
            ScriptedReply::json(200, R"({"id":")" + uploadID +
                                         R"(","name":"x","size":4,"received":4,"status":"active"})"));
        server.enqueue("POST", "/api/v1/uploads/" + uploadID + "/complete",
                       ScriptedReply::json(200, R"({"id":")" + uploadID + R"(","status":"done","file":)" +
                                                    json::encode(stored) + "}"));
    }
    // The answer to opening a session: nothing received yet, so sending starts at byte 0.
    ScriptedReply session(const QByteArray &uploadID) const {
        return ScriptedReply::json(200, R"({"id":")" + uploadID +
                                            R"(","name":"x","size":4,"received":0,"status":"active"})");
    }
    // A folder that was never made and one that is empty both count as cleaned up.
    bool workFolderLeft() const {
        return QFileInfo::exists(dir.file(QStringLiteral("work/conflicts"))) &&
               !QDir(dir.file(QStringLiteral("work/conflicts")))
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

// When both sides hold the same bytes there is nothing to send. The copy is trashed, the server
// item is returned unchanged, and the conflict still counts as settled by a new version.
TEST_F(NewVersionTest, EqualHashesSettleWithoutTransfer) {
    DriveItem same = server1;
    same.sha256 = copy.sha256;
    SyncConflict conflict = recordWithCopy();
    lookups({copy, same});
    ok("POST", "/api/v1/trash");
    EXPECT_EQ(blockOn(settle(conflict)), same);
    EXPECT_EQ(calls(),
              QStringList({"POST /api/v1/sync/items", "POST /api/v1/sync/items", "POST /api/v1/trash"}));
    EXPECT_EQ(bodyOf("POST /api/v1/trash"), QByteArray(R"({"fileIds":["C1"],"folderIds":[]})"));
    EXPECT_EQ(stored(conflict.id).resolution, QStringLiteral("keepMineVersion"));
    // The test never put S1 into the store, so finding it there shows that the settlement wrote
    // it.
    EXPECT_EQ(store->item("S1"), same);
}

// An empty hash means the content is unknown. Treating two of them as equal would trash the
// device's copy without sending its bytes.
TEST_F(NewVersionTest, TwoEmptyHashesAreNotTheSameContent) {
    DriveItem blankServer = server1;
    blankServer.sha256.clear();
    DriveItem blankCopy = copy;
    blankCopy.sha256.clear();
    SyncConflict conflict = recordWithCopy();
    lookups({blankCopy, blankServer});
    // The refused download shows that a transfer was attempted. The failure must leave the copy,
    // the open conflict and an empty work folder.
    server.enqueue("GET", "/api/v1/files/C1/content",
                   ScriptedReply::json(404, R"({"error":"not_found","message":"gone"})"));
    EXPECT_EQ(failureOf(settle(conflict)), DriveError::server(404, "not_found", "gone").errorDescription());
    EXPECT_FALSE(calls().contains("POST /api/v1/trash")); // the device's copy stays
    EXPECT_TRUE(stored(conflict.id).isOpen());
    EXPECT_FALSE(workFolderLeft());
}

// With the server item in the trash there is nothing to add a version to, so the call falls back
// to keepMine and returns the renamed copy. The stored resolution is the one of the path really
// taken.
TEST_F(NewVersionTest, AGoneServerItemSettlesAsKeepMine) {
    SyncConflict conflict = recordWithCopy();
    DriveItem renamed = copy;
    renamed.name = server1.name;
    // Five lookups: copy and server item for the new version, both again for keepMine, and last
    // the renamed copy that is returned.
    lookups({copy, trashed(server1), copy, trashed(server1), renamed});
    server.enqueue("PATCH", "/api/v1/files/C1", ScriptedReply::json(200, json::encode(renamed)));
    EXPECT_EQ(blockOn(settle(conflict)), renamed);
    EXPECT_EQ(stored(conflict.id).resolution, QStringLiteral("keepMine"));
    EXPECT_FALSE(calls().contains("POST /api/v1/trash"));
}

// The whole path without a fault. The copy is trashed because its bytes now live on as a version
// of S1, and the new state of S1 is both returned and stored.
TEST_F(NewVersionTest, SendsTheCopyAsTheNewVersionAndTrashesIt) {
    SyncConflict conflict = recordWithCopy();
    // Still S1 with its name and folder, but with the copy's hash and size and a higher revision,
    // 9 instead of 1.
    DriveItem newVersion = server1;
    newVersion.sha256 = copy.sha256;
    newVersion.size = 4;
    newVersion.rev = 9;
    lookups({copy, server1});
    serveCopyContent();
    server.enqueue("POST", "/api/v1/uploads", session("up-1"));
    acceptUpload("up-1", newVersion);
    ok("POST", "/api/v1/trash");
    EXPECT_EQ(blockOn(settle(conflict)), newVersion);
    // The fileId makes the upload a version of S1 rather than a new file. Only these two fields
    // are looked for, so the rest of the request may change freely.
    const QByteArray create = bodyOf("POST /api/v1/uploads");
    EXPECT_TRUE(create.contains(R"("fileId":"S1")")) << create.toStdString();
    EXPECT_TRUE(create.contains(R"("folderId":"F1")")) << create.toStdString();
    EXPECT_EQ(bodyOf("POST /api/v1/trash"), QByteArray(R"({"fileIds":["C1"],"folderIds":[]})"));
    EXPECT_EQ(stored(conflict.id).resolution, QStringLiteral("keepMineVersion"));
    EXPECT_EQ(store->item("S1"), newVersion);
    EXPECT_FALSE(workFolderLeft());
}

// The server item changed again between the lookup and the upload. The extra file C2 made by the
// engine is trashed, while the recorded copy C1 is kept, so the open conflict can be settled later
// from the same starting point.
TEST_F(NewVersionTest, AServerItemThatMovesOnAgainLeavesTheConflictOpen) {
    SyncConflict conflict = recordWithCopy();
    lookups({copy, server1});
    serveCopyContent();
    // The new version is refused: the engine stores the bytes as one more copy.
    server.enqueue(
        "POST", "/api/v1/uploads",
        ScriptedReply::json(409, R"({"error":"version_conflict","message":"moved","sha256":"00"})"));
    // Answers the second attempt to open a session; the refusal queued above it is used up by the
    // first.
    server.enqueue("POST", "/api/v1/uploads", session("up-2"));
    const DriveItem extra = fileItem("C2", "Plan (conflit Poste).txt", "F1", 4, copy.sha256);
    acceptUpload("up-2", extra);
    ok("POST", "/api/v1/trash");
    try {
        blockOn(settle(conflict));
        FAIL() << "settled";
    } catch (const DriveError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("version_conflict"));
        EXPECT_EQ(e.status(), 409);
        // The error is raised with an empty message, so the server's "moved" does not come
        // through.
        EXPECT_EQ(e.message(), QString());
    }
    EXPECT_EQ(bodyOf("POST /api/v1/trash"), QByteArray(R"({"fileIds":["C2"],"folderIds":[]})"));
    EXPECT_TRUE(stored(conflict.id).isOpen());
    EXPECT_FALSE(workFolderLeft());
}

// Each choice must survive the way to its word and back. The match is case-sensitive, and
// "keepMineVersion" is refused: it is stored as a resolution but is not one of the choices.
TEST(ConflictChoiceTest, ReadsExactlyItsThreeWords) {
    for (ConflictChoice choice : allConflictChoices)
        EXPECT_EQ(conflictChoiceFromRawValue(rawValue(choice)), choice);
    EXPECT_FALSE(conflictChoiceFromRawValue(u"keepboth"));
    EXPECT_FALSE(conflictChoiceFromRawValue(u"keepMineVersion"));
    // Pins keepMine to the second place of the list.
    EXPECT_EQ(rawValue(allConflictChoices[1]), QStringLiteral("keepMine"));
}

} // namespace
} // namespace nubo::test
