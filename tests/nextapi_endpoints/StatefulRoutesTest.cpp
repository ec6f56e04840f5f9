// The second family's main paths against the stateful drive: what one call changes,
// the next one sees.

#include "tests/nextapi_endpoints/EndpointTestSupport.h"

#include "nextapi/NextAI.h"
#include "nextapi/NextAccount.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextAdmin.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrantUploads.h"
#include "nextapi/NextGrants.h"
#include "nextapi/NextSearch.h"
#include "nextapi/NextStorage.h"
#include "nextapi/NextVersions.h"
#include "testserver/NextEndpointRoutes.h"

#include <QFile>

using namespace nubo;
using nubo::test::blockOn;
using nubo::test::endpointClient;
using nubo::test::nextFailureOf;
using nubo::test::sha256Hex;
using nubo::test::TempDir;
using nubo::testserver::DriveServer;
using nubo::testserver::NextEndpointRoutes;
using nubo::testserver::TestAccount;

namespace {

// Every test gets a fresh fixture from GoogleTest, hence its own server and drive, and can count
// files, sessions or events without regard to other tests. The starting state is two accounts, the
// owner and a guest without any share, and one folder holding an 11-byte report.
class StatefulRoutesTest : public ::testing::Test {
protected:
    // The folder comes before the report, whose creation needs the folder's id. Later figures rest
    // on this content: "report body" is 11 bytes long.
    void SetUp() override {
        server.start();
        guestAccount = routes.addAccount("Guest", "guest@nubo.test");
        project = routes.addFolder("Projet");
        reportId = routes.addFile("Rapport.pdf", "report body", project);
    }

    // A new client is built on each call, so nothing a test sees on the second call can come from
    // state kept in the client of the first.
    NextClient owner() { return endpointClient(server.baseUrl(), server.devToken()); }
    NextClient guest() { return endpointClient(server.baseUrl(), guestAccount.token); }

    // Shares the project with the guest in `role`; gives the guest's grant id.
    QString share(GrantRole role) {
        // The owner adds the member, but the grant id is read from the guest's side. Taking the
        // first entry presumes that the guest has no other share yet, so a test calls this once.
        blockOn(next::addMember(owner(), project, "guest@nubo.test", role));
        return blockOn(next::sharedWithMe(guest())).at(0).grantId;
    }

    DriveServer server;
    // Declared after `server`, which it takes in its initialiser: members are built in declaration
    // order and destroyed in reverse, so the server outlives the routes.
    NextEndpointRoutes routes{server};
    TestAccount guestAccount;
    QString project;
    QString reportId;
    TempDir dir;
};

} // namespace

TEST_F(StatefulRoutesTest, MembersAreAddedChangedAndRemoved) {
    // The address is found whatever its case: the account was created in lower case.
    EXPECT_EQ(blockOn(next::resolveUser(owner(), "GUEST@nubo.test")).userId, guestAccount.id);
    EXPECT_TRUE(nextFailureOf(next::resolveUser(owner(), "nobody@nubo.test")).isNotFound());

    const FolderMember added =
        blockOn(next::addMember(owner(), project, "guest@nubo.test", GrantRole::viewer, "Équipe"));
    EXPECT_EQ(added.role, GrantRole::viewer);
    EXPECT_EQ(added.email, "guest@nubo.test");
    // Adding the same account again is a conflict and leaves the list as it was, which the count
    // of one member below confirms.
    EXPECT_EQ(nextFailureOf(next::addMember(owner(), project, "guest@nubo.test", GrantRole::viewer)).status(),
              409);

    FolderMembers members = blockOn(next::members(owner(), project));
    ASSERT_EQ(members.members.size(), 1u);
    EXPECT_EQ(members.folder.displayName(), "Équipe");

    EXPECT_EQ(blockOn(next::updateMember(owner(), project, guestAccount.id, GrantRole::editor)).role,
              GrantRole::editor);
    // The editor role does not open the member list: the guest is refused with "forbidden",
    // although the folder is shared with them.
    EXPECT_TRUE(nextFailureOf(next::members(guest(), project)).isForbidden());

    EXPECT_EQ(blockOn(next::setWorkspaceName(owner(), project, QString("Atelier"))).workspaceName, "Atelier");
    // Clearing the workspace name makes displayName() fall back to the folder's own name.
    EXPECT_EQ(blockOn(next::setWorkspaceName(owner(), project, std::nullopt)).displayName(), "Projet");

    // One removal must show in three places: the owner's member list, the guest's shares and the
    // owner's outgoing shares.
    blockOn(next::removeMember(owner(), project, guestAccount.id));
    EXPECT_TRUE(blockOn(next::members(owner(), project)).members.empty());
    EXPECT_TRUE(blockOn(next::sharedWithMe(guest())).empty());
    EXPECT_TRUE(blockOn(next::outgoingShares(owner())).empty());
}

TEST_F(StatefulRoutesTest, AGuestBrowsesDownloadsAndChangesWhatTheRoleAllows) {
    // Editor is needed here, since the test goes on to create, rename, move and trash through the
    // grant.
    const QString grant = share(GrantRole::editor);
    const std::vector<OutgoingShare> outgoing = blockOn(next::outgoingShares(owner()));
    ASSERT_EQ(outgoing.size(), 1u);
    EXPECT_EQ(outgoing[0].members, 1);

    // No folder id means the top of the share, the project itself, as isGrantRoot and the later
    // parent check on "Annexes" show.
    const SharedListing top = blockOn(next::sharedChildren(guest(), grant, std::nullopt));
    EXPECT_EQ(top.folder.isGrantRoot, true);
    ASSERT_EQ(top.files.size(), 1u);
    EXPECT_EQ(blockOn(next::sharedFile(guest(), grant, reportId)).file.name, "Rapport.pdf");

    // The expected digest is passed in and the digest of what was received comes back, so the
    // check covers the content as well as the success of the call.
    const QString destination = dir.file("copy/report.pdf");
    EXPECT_EQ(blockOn(next::downloadShared(guest(), grant, reportId, destination, sha256Hex("report body"))),
              sha256Hex("report body"));
    // Taken up from an offset, the download gets the rest of the content once, with one range header.
    const NextResponse rest =
        blockOn(guest().data(blockOn(next::sharedContentRequest(guest(), grant, reportId, 3, true))));
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, "ort body");
    // All headers of that name are gathered, not just the first, so a repeated range would show up
    // as a second entry. The last position is inclusive: from offset 3 of 11 bytes come bytes 3 to
    // 10, which are the 8 bytes of "ort body".
    QByteArrayList ranges;
    for (const auto &[name, value] : rest.headers) {
        if (name.compare("Content-Range", Qt::CaseInsensitive) == 0) ranges.append(value);
    }
    EXPECT_EQ(ranges, QByteArrayList{"bytes 3-10/11"});

    const NextFolder created =
        blockOn(next::sharedCreateFolder(guest(), grant, std::nullopt, "Annexes", "rename"));
    EXPECT_EQ(created.parentId, project);
    // One call renames the file and moves it into the new folder. The next uses the same function
    // on a folder id, and the variant in the result tells which kind of item was changed.
    const SharedItem renamed = blockOn(
        next::sharedUpdateItem(guest(), grant, reportId, QString("Bilan.pdf"), created.id, std::nullopt));
    ASSERT_TRUE(std::holds_alternative<NextFile>(renamed));
    EXPECT_EQ(std::get<NextFile>(renamed).folderId, created.id);
    const SharedItem folder = blockOn(
        next::sharedUpdateItem(guest(), grant, created.id, QString("Pièces"), std::nullopt, std::nullopt));
    EXPECT_TRUE(std::holds_alternative<NextFolder>(folder));

    // The report was moved before, so the folder to look at is the new one and not the project.
    blockOn(next::sharedTrash(guest(), grant, {reportId}, {}));
    EXPECT_TRUE(routes.fileNames(created.id).isEmpty());

    const ActivityPage journal = blockOn(next::sharedActivity(guest(), grant, std::nullopt, 10));
    ASSERT_FALSE(journal.events.empty());
    // The front event is the rename of the report, although the folder's rename and the trashing
    // came later in the test.
    EXPECT_EQ(journal.events.front().action, "file.renamed");
    EXPECT_TRUE(journal.events.front().viaGrant());
}

TEST_F(StatefulRoutesTest, RolesLimitTheGuest) {
    const QString grant = share(GrantRole::uploader);
    // An uploader may add files but not list the folder, so even the top of the share is refused.
    EXPECT_TRUE(nextFailureOf(next::sharedChildren(guest(), grant, std::nullopt)).isForbidden());
    blockOn(next::updateMember(owner(), project, guestAccount.id, GrantRole::viewer));
    // The grant id from before the role change still works: changing a member's role keeps the
    // grant and takes effect on the next call.
    EXPECT_EQ(blockOn(next::sharedChildren(guest(), grant, std::nullopt)).role, GrantRole::viewer);
    EXPECT_TRUE(
        nextFailureOf(next::sharedCreateFolder(guest(), grant, std::nullopt, "X", "rename")).isForbidden());
    EXPECT_TRUE(nextFailureOf(next::sharedCreateUpload(guest(), grant, std::nullopt, "x", 1, std::nullopt))
                    .isForbidden());
    // A grant id is valid for its recipient. The owner of the folder gets "not found" with it,
    // where a lack of rights would give "forbidden".
    EXPECT_TRUE(nextFailureOf(next::sharedChildren(owner(), grant, std::nullopt)).isNotFound());
}

TEST_F(StatefulRoutesTest, UploadsIntoAGrantAreCheckedAndResumed) {
    const QString grant = share(GrantRole::uploader);
    QByteArray bytes(10 * 1024 * 1024, Qt::Uninitialized);
    // The buffer starts uninitialised, so each byte has to be set. The period of 253 does not
    // divide a block whose size is a power of two, so blocks put together in the wrong order would
    // not compare equal.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 253);
    const QString path = dir.file("big.bin");
    {
        // The inner scope closes the file, and so flushes it, before the upload opens the same
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const NextUploadResult result =
        blockOn(next::uploadShared(guest(), grant, path, {}, {}, {}, {}, 4 * 1024 * 1024, {}));
    EXPECT_EQ(result.status, "completed");
    EXPECT_EQ(routes.content(result.file.id), bytes);

    // A chunk whose digest header lies is refused; an upload taken up goes on where it stopped.
    const NextUpload announced = blockOn(
        next::sharedCreateUpload(guest(), grant, std::nullopt, "again.bin", bytes.size(), std::nullopt));
    // The server now holds 3,000,000 of 10,485,760 bytes. The following call sends the remaining
    // 7,485,760 and five more, which would end at 10,485,765, so the whole chunk is refused, not
    // just its tail.
    blockOn(next::sharedAppend(guest(), grant, announced.id, 0, bytes.left(3000000)));
    // A chunk that goes beyond the announced size is refused, and none of it is kept.
    EXPECT_EQ(
        nextFailureOf(next::sharedAppend(guest(), grant, announced.id, 3000000, bytes.mid(3000000) + "extra"))
            .code(),
        "too_large");
    // Completing too early is an error but does not end the upload: it is taken up again just
    // below under the same id.
    EXPECT_EQ(nextFailureOf(next::sharedCompleteUpload(guest(), grant, announced.id, sha256Hex(bytes))).code(),
              "incomplete");
    std::vector<std::pair<qint64, qint64>> progress;
    // Passing the announced id takes up that upload; the first call left this argument empty and
    // so began a new one. The callback holds `progress` by reference, which is sound because
    // blockOn finishes the task within this statement.
    const NextUploadResult resumed = blockOn(
        next::uploadShared(guest(), grant, path, {}, {}, {}, announced.id, 4 * 1024 * 1024,
                           [&progress](qint64 held, qint64 size) { progress.emplace_back(held, size); }));
    EXPECT_EQ(resumed.id, announced.id);
    // Progress starts at what the server already holds. A first report of 0 would mean the upload
    // began again, and a higher one that the refused chunk had been kept.
    EXPECT_EQ(progress.front().first, 3000000);
    EXPECT_EQ(routes.content(resumed.file.id), bytes);

    const std::vector<NextUpload> history = blockOn(next::uploadHistory(guest(), "completed", 10));
    // Two entries, not three: the resumed upload completed under its own id and left nothing
    // active.
    EXPECT_EQ(history.size(), 2u);
    EXPECT_TRUE(blockOn(next::uploadHistory(guest(), "active", 10)).empty());
}

TEST_F(StatefulRoutesTest, CollectionsEvaluateTheirRules) {
    routes.addFile("photo.jpg", QByteArray(5000, 'p'), project);
    routes.addFile("notes.txt", "short");
    // Of the three files just the 5000-byte photo exceeds 1000 bytes; the report has 11 and the
    // notes have 5.
    const CollectionRule large{"all", {{"size", "gt", RuleValue::number(1000)}}, std::nullopt};

    const CollectionItems preview = blockOn(next::previewCollection(owner(), large, 10));
    EXPECT_EQ(preview.total, 1);
    // A preview evaluates a rule that is not stored, so there is no collection to name. Items of a
    // saved collection do carry one, as checked further down.
    EXPECT_FALSE(preview.collection);

    CollectionDraft draft;
    draft.name = "Gros fichiers";
    draft.color = "teal";
    draft.rule = large;
    const SmartCollection created = blockOn(next::createCollection(owner(), draft));
    EXPECT_EQ(created.rule, large);
    EXPECT_EQ(blockOn(next::collections(owner())).at(0).count, 1);

    // The draft sets nothing but the rule. An update leaves unset fields alone, hence the old name
    // in the answer.
    CollectionDraft anyText;
    anyText.rule =
        CollectionRule{"any",
                       {{"ext", "is", RuleValue::string("txt")}, {"kind", "is", RuleValue::string("pdf")}},
                       CollectionRule::Sort{"name", "asc"}};
    EXPECT_EQ(blockOn(next::updateCollection(owner(), created.id, anyText)).name, "Gros fichiers");
    // A page of one item from offset 0, while `total` still counts both matches: the text file by
    // extension, the report by kind.
    const CollectionItems items = blockOn(next::collectionItems(owner(), created.id, 1, 0));
    EXPECT_EQ(items.total, 2);
    ASSERT_EQ(items.files.size(), 1u);
    // Ascending order puts "Rapport.pdf" before "notes.txt", as comparing character codes does:
    // "R" is 82 and "n" is 110. An order that ignores case would turn the two round.
    EXPECT_EQ(items.files[0].name, "Rapport.pdf");
    EXPECT_EQ(items.collection->id, created.id);

    blockOn(next::deleteCollection(owner(), created.id));
    EXPECT_TRUE(blockOn(next::collections(owner())).empty());
    EXPECT_EQ(routes.fileNames(project).size(), 2); // deleting a collection removes no file
}

TEST_F(StatefulRoutesTest, StorageFiguresAndDuplicates) {
    // The copy equals the report's first content. Once the report has a new version, the two live
    // files differ, and the old version does not count as a duplicate: hence no groups at first.
    routes.addFile("copie.pdf", "report body");
    routes.addVersion(reportId, "report body, longer");
    const StorageOverview overview = blockOn(next::storageOverview(owner()));
    EXPECT_EQ(overview.counts.files, 2);
    EXPECT_EQ(overview.oldVersionBytes, 11);
    // Live bytes are the copy's 11 and the 19 of the report's current version. The 11 bytes it had
    // before count as old version bytes only.
    EXPECT_EQ(overview.liveBytes, 11 + 19);
    EXPECT_EQ(overview.duplicates.groups, 0);

    routes.addFile("troisième.pdf", "report body, longer", project);
    const Duplicates exact = blockOn(next::duplicates(owner(), DuplicateMode::exact));
    ASSERT_EQ(exact.groups.size(), 1u);
    // A group of exact duplicates is identified by the digest of the content its files share, here
    // the report's current version and the third file.
    EXPECT_EQ(exact.groups[0].id(), sha256Hex("report body, longer"));
    EXPECT_EQ(exact.groups[0].distinctNames, true);
    EXPECT_TRUE(blockOn(next::duplicates(owner(), DuplicateMode::similarImages, 4)).groups.empty());

    const StorageFolder root = blockOn(next::storageFolder(owner(), "root"));
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].id(), project);
    // `total` includes subfolders and `direct` does not: the copy lies at the root, the other two
    // files in the project.
    EXPECT_EQ(root.total.files, 3);
    EXPECT_EQ(root.direct.files, 1);
}

TEST_F(StatefulRoutesTest, VersionsAreListedDownloadedAndRestored) {
    routes.addVersion(reportId, "second");
    const VersionList list = blockOn(next::versions(owner(), reportId));
    ASSERT_EQ(list.versions.size(), 2u);
    // The list runs from newest to oldest, so the original content is at the back. The reference
    // stays valid because `list` lives until the end of the test.
    const VersionInfo &first = list.versions.back();
    EXPECT_FALSE(first.current);
    EXPECT_EQ(first.createdBy->me, true);

    const QString destination = dir.file("v1.pdf");
    EXPECT_EQ(blockOn(next::downloadVersion(owner(), reportId, first.id, destination, first.sha256)),
              first.sha256);
    const NextFile restored = blockOn(next::restoreVersion(owner(), reportId, first.id));
    // Restoring adds a third version with the first one's content; it neither removes the second
    // nor moves the first. The new version comes to the front of the list with its note.
    EXPECT_EQ(restored.versions, 3);
    EXPECT_EQ(routes.content(reportId), "report body");
    EXPECT_EQ(blockOn(next::versions(owner(), reportId)).versions.front().note, "restored from version 1");
    EXPECT_EQ(blockOn(next::fileActivity(owner(), reportId, std::nullopt, 1)).events.at(0).action,
              "file.version_restored");
}

TEST_F(StatefulRoutesTest, AccountSearchJournalAdministrationAndAI) {
    std::vector<NextLoginSession> sessions = blockOn(next::sessions(owner()));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[0].current);
    EXPECT_EQ(sessions[0].client->platform, "linux");
    blockOn(next::revokeSession(owner(), sessions[1].id));
    EXPECT_EQ(blockOn(next::sessions(owner())).size(), 1u);
    // `sessions` is the list fetched before the removal, so its second entry still gives the
    // revoked id, and using it again finds nothing.
    EXPECT_TRUE(nextFailureOf(next::revokeSession(owner(), sessions[1].id)).isNotFound());

    EXPECT_FALSE(blockOn(next::aiProviders(owner())).externalAllowed);
    blockOn(next::setExternalAI(owner(), true));
    EXPECT_TRUE(blockOn(next::aiProviders(owner())).externalAllowed);
    // An id that fits no file is passed over and does not fail the call: two ids go in, one
    // suggestion comes out.
    const AISuggestions suggestions = blockOn(next::aiSuggest(owner(), {reportId, "unknown"}));
    ASSERT_EQ(suggestions.suggestions.size(), 1u);
    EXPECT_EQ(suggestions.suggestions[0].name, "rapport.pdf");

    const SearchResults byName = blockOn(next::search(owner(), "rapp", SearchScope::name));
    ASSERT_EQ(byName.files.size(), 1u);
    const auto runs = byName.files[0].match->snippetRuns();
    // The search ignores case, but the runs keep the spelling of the name: "Rapp" is marked, and
    // the rest of "Rapport.pdf" forms the second run.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "Rapp");
    EXPECT_TRUE(runs[0].matched);
    EXPECT_TRUE(blockOn(next::search(owner(), "body", SearchScope::name)).files.empty());
    EXPECT_EQ(blockOn(next::search(owner(), "body", SearchScope::content)).files.size(), 1u);
    EXPECT_EQ(blockOn(next::fileText(owner(), reportId)).chars, 11);

    for (int i = 0; i < 3; ++i)
        routes.addFile(QStringLiteral("f%1.txt").arg(i), "x");
    const ActivityPage first = blockOn(next::accountActivity(owner(), std::nullopt, 2));
    EXPECT_TRUE(first.more);
    ASSERT_EQ(first.events.size(), 2u);
    // The id of the last event on one page asks for the page after it. The second page holds 2
    // events under a limit of 10, so the journal ends there and `more` is false.
    const ActivityPage rest = blockOn(next::accountActivity(owner(), first.events.back().id, 10));
    EXPECT_FALSE(rest.more);
    EXPECT_EQ(rest.events.size(), 2u);

    // The report is for administrators: others hear of no such route.
    EXPECT_TRUE(nextFailureOf(next::adminSystem(owner())).isNotFound());
    {
        testserver::DriveState &drive = server.state();
        // The drive state is changed under its mutex, and the block frees the lock before the next
        // request, so a handler that takes the same mutex is not kept waiting.
        std::lock_guard lock(drive.mutex);
        drive.accounts[server.devAccountId()].insert(QStringLiteral("role"), QStringLiteral("admin"));
    }
    // The same token got "not found" a moment ago, so the role is looked up at the time of the
    // call and not fixed in the token.
    const AdminSystem admin = blockOn(next::adminSystem(owner()));
    EXPECT_EQ(admin.worker->alive, true);
    EXPECT_EQ(admin.jobs.size(), 3u);
}

TEST_F(StatefulRoutesTest, SearchByMeaningRanksTheLinesOfTextDocuments) {
    // While switched off, the search still answers normally and says so in `available`, so a
    // client need not treat this as an error.
    EXPECT_FALSE(blockOn(next::semanticSearch(owner(), "budget", 20)).available)
        << "off until the test says so";
    routes.setSemanticSearch(true);
    const QString notes =
        routes.addFile("Notes.md", "# Réunion\n- Le budget du site est voté.\n- Mise en ligne le 15.");
    const QString plan = routes.addFile("Plan.txt", "Le site aura trois pages.");
    routes.addFile("Budget.csv.zip", "budget budget");
    // The last line of the notes shares "mise en ligne" with the query, while the plan shares
    // "site". The better line becomes the passage, without its list dash, and the notes rank
    // first.
    const SemanticResults results = blockOn(next::semanticSearch(owner(), "la mise en ligne du site", 20));
    EXPECT_TRUE(results.available);
    ASSERT_EQ(results.hits.size(), 2u) << "text documents only, one hit each";
    EXPECT_EQ(results.hits[0].file.id, notes);
    EXPECT_EQ(results.hits[0].passage.text, "Mise en ligne le 15.");
    EXPECT_EQ(results.hits[1].file.id, plan);
    EXPECT_GT(results.hits[0].score, results.hits[1].score);
    // The limit cuts the ranked list: two hits become one.
    EXPECT_EQ(blockOn(next::semanticSearch(owner(), "la mise en ligne du site", 1)).hits.size(), 1u);
    EXPECT_TRUE(blockOn(next::semanticSearch(owner(), "zzz", 20)).hits.empty());
    EXPECT_TRUE(blockOn(next::semanticSearch(guest(), "site", 20)).hits.empty()) << "another account's files";
    EXPECT_EQ(
        nextFailureOf(next::semanticSearch(endpointClient(server.baseUrl(), "wrong"), "site", 20)).kind(),
        NextError::Kind::unauthenticated);
}

namespace {

// The parameters are taken by value because a coroutine may resume after the caller's temporaries
// are gone; references to them would then dangle.
QCoro::Task<NextResponse> sendWithCsrf(NextClient client, QByteArray method, QString path) {
    // Named values, not temporaries, go into the awaited call (g++ 12).
    const QByteArray json("application/json");
    const NextQuery noQuery;
    NextHeaders headers{{"X-NBO-CSRF", "1"}};
    std::optional<QByteArray> body;
    // A body goes out with POST alone; GET and DELETE are sent without one.
    if (method == "POST") body = QByteArray("{}");
    NextRequest request = co_await client.request(method, path, noQuery, body, json, headers);
    co_return co_await client.data(std::move(request));
}

} // namespace

TEST_F(StatefulRoutesTest, SharedPathsAnswerOnlyCallsOfTheSecondFamily) {
    // The id must be a real one, so that the 404 for the restore path comes from the extra header
    // and not from an unknown version.
    const QString version = blockOn(next::versions(owner(), reportId)).versions.at(0).id;
    const struct {
        QByteArray method;
        QString path;
    } paths[] = {
        {"GET", "/search"},
        {"GET", "/account/sessions"},
        {"DELETE", "/account/sessions/s1"},
        {"POST", "/files/" + reportId + "/versions/" + version + "/restore"},
    };
    for (const auto &p : paths) {
        SCOPED_TRACE(p.path.toStdString());
        // A core call carries "X-NBO-CSRF": these routes do not answer it.
        const NextError error = nextFailureOf(sendWithCsrf(owner(), p.method, p.path));
        EXPECT_EQ(error.status(), 404);
    }
    // The refused calls must also have had no effect: both sessions remain, and the proper restore
    // gives version 2, where a restore that had slipped through would make it 3.
    EXPECT_EQ(blockOn(next::sessions(owner())).size(), 2u);
    EXPECT_EQ(blockOn(next::restoreVersion(owner(), reportId, version)).versions, 2);
}
