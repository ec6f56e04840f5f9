/*
 * Records folder creations while the server address is dead, replays them against a live test
 * server, then compares the server with the local mirror. The fixture starts the server and points
 * an API client at it. The test pulls the mirror, queues work through a journal whose client
 * cannot connect, and gives the same store to a second journal that can. The queue lives in that
 * store, so the second journal finds what the first one recorded.
 */
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "sync/ChangeDetector.h"
#include "sync/OperationJournal.h"
#include "tests/sync/journal/MirrorFixture.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/ScriptedServer.h"

using namespace nubo;
using Result = OperationJournal::RunResult;

namespace {

// The journal against the stateful drive server.
class JournalEndToEnd : public test::MirrorFixture {
protected:
    // The client is built from the address of the started server, so the start comes first.
    JournalEndToEnd() {
        server.start();
        api = client(server.baseUrl());
    }

    std::shared_ptr<APIClient> client(const QUrl &address) const {
        return std::make_shared<APIClient>(address, tokens, QStringLiteral("Nubo-test/1"));
    }
    // The address of a server that has gone away.
    static QUrl unreachable() {
        // The address is read while the server still runs; after the stop, requests sent there
        // fail to connect.
        testserver::ScriptedServer gone;
        gone.start();
        const QUrl address = gone.baseUrl();
        gone.stop();
        return address;
    }
    void pull() { test::blockOn(ChangeDetector(api, store).pull(1000, 100)); }
    // An items row counts once even when both its id and its parent are local.
    qint64 rowsNamingLocalIDs() const {
        return count(
            "SELECT (SELECT COUNT(*) FROM items WHERE id LIKE 'local-%' OR parent_id LIKE 'local-%') + "
            "(SELECT COUNT(*) FROM transfers WHERE parent_id LIKE 'local-%') + "
            "(SELECT COUNT(*) FROM pins WHERE id LIKE 'local-%')");
    }

    // Declaration order matters: the routes hold on to the server, so it must be constructed
    // before them and destroyed after them.
    testserver::DriveServer server{QStringLiteral("dev-token")};
    testserver::CoreRoutes routes{server};
    std::shared_ptr<MemoryTokenStore> tokens =
        std::make_shared<MemoryTokenStore>(QStringLiteral("dev-token"));
    std::shared_ptr<APIClient> api;
};

TEST_F(JournalEndToEnd, FoldersMadeOfflineAreCreatedOnceEachWhenTheConnectionComesBack) {
    pull();
    const QString root = routes.rootId();
    ASSERT_TRUE(store->item(root));
    // Meanwhile another device takes the name this one is about to choose.
    test::blockOn(api->createFolder(root, QStringLiteral("Projets"), ConflictPolicy::fail));

    OperationJournal offline(client(unreachable()), store);
    const DriveItem outer = offline.createFolder(root, QStringLiteral("Projets"));
    // The parent here is itself a local identifier, so the replay has to create the outer folder
    // first and use its server identifier for this one.
    const DriveItem inner = offline.createFolder(outer.id, QStringLiteral("Sous-dossier"));
    // A queued upload and a pin also point at the local folder, so the identifier swap is tested
    // outside the items table too.
    db().run("INSERT INTO transfers (id, direction, state, parent_id, name, local_path, created_at, "
             "updated_at, ord) "
             "VALUES ('T1', 'upload', 'queued', ?, 'photo.jpg', '/tmp/photo.jpg', 0, 0, 1)",
             {outer.id});
    store->setPinned(outer.id, true);
    // A lost connection is not a failed operation: both rows stay pending for the next run.
    EXPECT_EQ(test::blockOn(offline.run()), (Result{0, 0, true}));
    EXPECT_EQ(offline.pendingCount(), 2);

    OperationJournal journal(api, store);
    EXPECT_EQ(test::blockOn(journal.run()), (Result{2, 0, false}));
    pull();

    const QString outerID = journal.resolve(outer.id);
    const QString innerID = journal.resolve(inner.id);
    EXPECT_FALSE(OperationJournal::isLocal(outerID));
    EXPECT_FALSE(OperationJournal::isLocal(innerID));

    // On the server: one folder per offline folder, under the server parent, renamed by the server.
    const FolderListing top = test::blockOn(api->listFolder(root));
    // The other device's folder plus the replayed one; a folder created twice would make three.
    ASSERT_EQ(top.folders.size(), 2u);
    const FolderListing inside = test::blockOn(api->listFolder(outerID));
    ASSERT_EQ(inside.folders.size(), 1u);
    EXPECT_EQ(inside.folders[0].id, innerID);
    EXPECT_EQ(inside.folders[0].name, QStringLiteral("Sous-dossier"));

    // In the mirror: server identifiers only.
    EXPECT_EQ(stored(outerID).name, QStringLiteral("Projets (2)"));
    EXPECT_EQ(stored(innerID).parentID, outerID);
    EXPECT_EQ(db().scalar("SELECT parent_id FROM transfers WHERE id = 'T1'").text(), outerID);
    EXPECT_TRUE(store->isPinnedItself(outerID));
    EXPECT_EQ(rowsNamingLocalIDs(), 0);
    EXPECT_EQ(journal.pendingCount(), 0);
}

} // namespace
