/*
 * Runs whole client flows over HTTP against a drive server that keeps state: sign-in, folders,
 * uploads, versions, shares and refusals. Each test has its own server, routes and token store.
 * The client reads its token from that store, so a test changes who it is by writing there.
 * Through the routes a test adds or reads content without going through the client. Steps inside a
 * test build on the state left by earlier ones, so their order matters.
 */
#include "core/model/Hashing.h"
#include "tests/core/api/ClientTestSupport.h"
#include "testserver/CoreRoutes.h"

#include <QJsonDocument>

using namespace nubo;
using namespace nubo::test;
using testserver::CoreRoutes;
using testserver::DeviceDecision;
using testserver::DeviceLinkInfo;
using testserver::DriveServer;

namespace {

// The stateful drive with the core family, and a client signed in as its dev account.
class EndToEndTest : public ::testing::Test {
protected:
    // The client needs the base URL of a running server, so it is built here and not as a member
    // initializer.
    void SetUp() override {
        server.start();
        client = std::make_unique<APIClient>(server.baseUrl(), tokens, testUserAgent, std::nullopt,
                                             testClientHeader);
    }

    // Hands back the raw answer, for checks on status, headers and body. An error answer is thrown
    // out of blockOn and fails the test, so expected refusals go through
    // failureOf(client->data(...)) instead.
    APIClient::Answer send(HTTPRequest request) { return blockOn(client->data(std::move(request))); }

    // The order of these members matters: the routes and the token store are both built from the
    // server. Destruction runs backwards, so the client goes first and the server last.
    DriveServer server;
    CoreRoutes routes{server};
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>(server.devToken());
    std::unique_ptr<APIClient> client;
};

} // namespace

TEST_F(EndToEndTest, SignsInWithADeviceCodeAndOut) {
    // The fixture starts signed in. Without this, a token found later would not prove that the
    // link stored it.
    tokens->deleteToken();
    std::atomic<int> polls = 0;
    routes.setDeviceApproval([&polls](const DeviceLinkInfo &link) {
        polls = link.polls;
        // The count includes the poll being answered: the first call sees 1 and stays pending, the
        // second sees 2 and approves. The name check also shows that the accent survived the trip
        // to the server.
        return link.deviceName == QStringLiteral("Mac de Léa") && link.polls >= 2 ? DeviceDecision::approve
                                                                                  : DeviceDecision::pending;
    });

    const DeviceLinkStart start = blockOn(client->startDeviceLink(QStringLiteral("Mac de Léa")));
    EXPECT_EQ(start.userCode.size(), 9);
    EXPECT_TRUE(start.verifyUrl.toString().startsWith(server.baseUrl().toString()));
    EXPECT_EQ(blockOn(client->pollDeviceLink(start.deviceCode)), DeviceLinkStatus::pending);
    // A pending answer must leave the store empty; the token arrives with the approval.
    EXPECT_EQ(tokens->readToken(), std::nullopt);
    EXPECT_EQ(blockOn(client->pollDeviceLink(start.deviceCode)), DeviceLinkStatus::approved);
    EXPECT_EQ(polls, 2);
    ASSERT_TRUE(tokens->readToken());
    // A link signs in once.
    EXPECT_EQ(failureOf(client->pollDeviceLink(start.deviceCode)).code(), "device_code_invalid");

    const AuthState state = blockOn(client->authState());
    EXPECT_TRUE(state.authenticated);
    ASSERT_TRUE(state.user);
    EXPECT_EQ(state.user->id, server.devAccountId());

    const std::vector<DeviceSession> sessions = blockOn(client->sessions());
    // The account may have other sessions, so the one behind this client's token is found by its
    // flag. It must carry the name given at the start of the link and the client's own user agent.
    const auto mine =
        std::find_if(sessions.begin(), sessions.end(), [](const DeviceSession &s) { return s.current; });
    ASSERT_NE(mine, sessions.end());
    EXPECT_EQ(mine->deviceName, QStringLiteral("Mac de Léa"));
    EXPECT_EQ(mine->kind, QStringLiteral("device"));
    EXPECT_EQ(mine->userAgent, testUserAgent);

    // Copied before signing out, which empties the store. Writing it back afterwards is what tells
    // a token the server revoked from one the client merely dropped.
    const QString token = *tokens->readToken();
    EXPECT_TRUE(blockOn(client->signOut()));
    EXPECT_EQ(tokens->readToken(), std::nullopt);
    // The server forgot the token: the old one is refused.
    tokens->writeToken(token);
    // The same dead token shows in two ways: authState answers normally with authenticated false,
    // while a call that needs an account fails.
    EXPECT_FALSE(blockOn(client->authState()).authenticated);
    EXPECT_EQ(failureOf(client->listFolder(routes.rootId())).kind(), DriveError::Kind::unauthenticated);
}

TEST_F(EndToEndTest, SignsInWithAPasskey) {
    tokens->deleteToken();
    const PasskeyChallenge challenge = blockOn(client->loginChallenge());
    EXPECT_EQ(challenge.relyingParty, "127.0.0.1");
    ASSERT_EQ(challenge.allowedCredentials.size(), 1u);

    // Builds an assertion around whichever challenge it is given, so the two attempts below differ
    // in nothing but the challenge. The challenge travels inside the client data as base64url
    // text.
    const auto assertionFor = [&](const QByteArray &signedChallenge) {
        const QByteArray clientData =
            QJsonDocument(QJsonObject{{"type", "webauthn.get"}, {"challenge", base64URL(signedChallenge)}})
                .toJson(QJsonDocument::Compact);
        return PasskeyAssertion{challenge.allowedCredentials.front(), clientData, QByteArray(37, '\1'),
                                QByteArray("signature"), std::nullopt};
    };
    // An assertion for another challenge is refused, and the challenge is spent.
    EXPECT_EQ(failureOf(client->completeLogin(challenge, assertionFor("other"), "Mac")).code(),
              "authentication_failed");
    // This attempt carries the right challenge, so its refusal can come only from the failed
    // attempt before it having used the challenge up.
    EXPECT_EQ(failureOf(client->completeLogin(challenge, assertionFor(challenge.challenge), "Mac")).code(),
              "challenge_expired");

    // A spent challenge cannot be retried, so a login after a failure has to begin with a new one.
    const PasskeyChallenge fresh = blockOn(client->loginChallenge());
    const QByteArray clientData =
        QJsonDocument(QJsonObject{{"type", "webauthn.get"}, {"challenge", base64URL(fresh.challenge)}})
            .toJson(QJsonDocument::Compact);
    blockOn(client->completeLogin(fresh,
                                  PasskeyAssertion{QByteArray("cred"), clientData, QByteArray("ad"),
                                                   QByteArray("sig"), QByteArray("user")},
                                  "Mac"));
    ASSERT_TRUE(tokens->readToken());
    EXPECT_TRUE(blockOn(client->authState()).authenticated);
}

TEST_F(EndToEndTest, ListsAndChangesFolders) {
    const QString root = routes.rootId();
    const DriveItem docs = blockOn(client->createFolder(root, "Documents", ConflictPolicy::fail));
    EXPECT_EQ(docs.parentID, root);
    // Names clash without regard to case: "documents" meets the existing "Documents". With the
    // fail policy that is a 409, with the rename policy the server picks the free name "Documents
    // (2)".
    const DriveError taken = failureOf(client->createFolder(root, "documents", ConflictPolicy::fail));
    EXPECT_EQ(taken.status(), 409);
    EXPECT_EQ(taken.code(), "name_conflict");
    EXPECT_EQ(blockOn(client->createFolder(root, "Documents", ConflictPolicy::rename)).name, "Documents (2)");

    // Added in reverse order, so finding a.txt first below shows that the listing sorts by name
    // and does not follow insertion.
    routes.addFile("b.txt", "bbb", docs.id);
    routes.addFile("a.txt", "a", docs.id);
    const DriveItem sub = blockOn(client->createFolder(docs.id, "Sous-dossier", ConflictPolicy::fail));
    const FolderListing listing = blockOn(client->listFolder(docs.id));
    EXPECT_EQ(listing.folder.id, docs.id);
    // The trail runs from the root down to the listed folder itself, hence two entries for a
    // folder directly under the root.
    ASSERT_EQ(listing.breadcrumbs.size(), 2u);
    EXPECT_EQ(listing.breadcrumbs.back().id, docs.id);
    ASSERT_EQ(listing.folders.size(), 1u);
    EXPECT_EQ(listing.folders.front().id, sub.id);
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.files.front().name, "a.txt");
    EXPECT_EQ(listing.files.back().size, 3);
    // Read as it arrives: the same listing, the children handed out in its order.
    FolderListing streamed;
    // The returned head carries the folder and its breadcrumbs; the children come through the
    // callback, which sorts them by part into the two lists compared below.
    const FolderListing head =
        blockOn(client->streamFolder(docs.id, [&](FolderListingReader::Part part, DriveItem item) {
            (part == FolderListingReader::Part::files ? streamed.files : streamed.folders)
                .push_back(std::move(item));
        }));
    EXPECT_EQ(head.folder, listing.folder);
    EXPECT_EQ(head.breadcrumbs, listing.breadcrumbs);
    EXPECT_EQ(streamed.folders, listing.folders);
    EXPECT_EQ(streamed.files, listing.files);
    // A caller may switch between the two ways of reading, so a missing folder must give the same
    // code in both.
    EXPECT_EQ(failureOf(client->streamFolder(QStringLiteral("nowhere"), [](auto, DriveItem) {})).code(),
              failureOf(client->listFolder(QStringLiteral("nowhere"))).code());

    const DriveItem starred = blockOn(client->update(listing.files.front(), std::nullopt, true));
    EXPECT_TRUE(starred.starred);
    // The listing still holds the item as it was before the update, so the two revisions can be
    // compared.
    EXPECT_GT(starred.rev, listing.files.front().rev);
    EXPECT_EQ(blockOn(client->starred()).files.size(), 1u);

    // The target lies inside the folder being moved; accepting this would cut both off from the
    // root in a loop.
    const DriveError intoSelf =
        failureOf(client->move(Selection({}, {docs.id}), sub.id, ConflictPolicy::fail));
    EXPECT_EQ(intoSelf.code(), "move_into_self");

    blockOn(client->trash(Selection({}, {docs.id})));
    // Only the folder that was trashed is listed. Its subfolder counts as trashed too, but is not
    // a trash root, as the checks below show.
    EXPECT_EQ(blockOn(client->trashList()).folders.size(), 1u);
    const std::optional<DriveItem> trashedChild = blockOn(client->item(sub.id, ItemKind::folder));
    ASSERT_TRUE(trashedChild);
    EXPECT_TRUE(trashedChild->isTrashed());
    EXPECT_FALSE(trashedChild->trashRoot);

    // The change feed carries everything, page by page.
    const SyncCursor cursor = blockOn(client->syncCursor());
    EXPECT_EQ(cursor.rootId, root);
    ChangePage page = blockOn(client->changes(0, 3));
    EXPECT_TRUE(page.more);
    // The limit of 3 covers changed and deleted entries together, so a full page may mix both.
    EXPECT_EQ(page.items.size() + page.deleted.size(), 3u);
    qint64 position = page.cursor;
    // Each page's cursor is where the next one starts. Nothing changes the drive during the loop,
    // so the last page ends exactly at the head read before it.
    while (page.more) {
        page = blockOn(client->changes(position, 3));
        position = page.cursor;
    }
    EXPECT_EQ(position, cursor.head);

    blockOn(client->emptyTrash());
    // An item that is gone for good comes back as an empty optional, not as an error.
    EXPECT_EQ(blockOn(client->item(sub.id, ItemKind::folder)), std::nullopt);
    // Reading on from the old position finds the purge, so a client that was up to date learns of
    // it as deletions.
    const ChangePage after = blockOn(client->changes(position, 1000));
    EXPECT_FALSE(after.deleted.empty());
}

TEST_F(EndToEndTest, UploadsInChunksAndDownloadsARange) {
    QByteArray bytes;
    // Counting text, "0,1,2,", differs from place to place, so a chunk stored at the wrong offset
    // would change the digest. The loop stops at 2,500,002 bytes, which is no multiple of the
    // chunk size.
    for (int i = 0; bytes.size() < 2'500'000; ++i)
        bytes += QByteArray::number(i) + ',';
    const qint64 chunkSize = 1 << 20;
    const UploadSession session =
        blockOn(client->createUpload(routes.rootId(), "rapport.pdf", bytes.size(), ConflictPolicy::fail));
    EXPECT_EQ(session.received, 0);

    // A chunk whose digest does not match is refused and changes nothing; so
    // is a completion before every byte arrived, which keeps the session open.
    HTTPRequest bad = client->chunkRequest(session.id, 0, sha256Hex("other"));
    bad.body = bytes.left(chunkSize);
    const DriveError corrupt = failureOf(client->data(bad));
    EXPECT_EQ(corrupt.status(), 422);
    EXPECT_EQ(corrupt.code(), "chunk_corrupt");
    const DriveError early = failureOf(client->completeUpload(session.id, sha256Hex(bytes)));
    EXPECT_EQ(early.status(), 409);
    EXPECT_EQ(early.code(), "upload_incomplete");
    EXPECT_EQ(blockOn(client->uploadStatus(session.id)).status, "active");

    // Three chunks go out, at 0, 1,048,576 and 2,097,152. mid() stops at the end of the data, so
    // the last one holds 402,850 bytes.
    for (qint64 offset = 0; offset < bytes.size(); offset += chunkSize) {
        const QByteArray chunk = bytes.mid(offset, chunkSize);
        HTTPRequest request = client->chunkRequest(session.id, offset, sha256Hex(chunk));
        request.body = chunk;
        send(request);
    }
    EXPECT_EQ(blockOn(client->uploadStatus(session.id)).received, bytes.size());
    // A wrong digest for the whole file is refused without closing the session: the next call
    // completes the same one, with no chunk sent again.
    EXPECT_EQ(failureOf(client->completeUpload(session.id, sha256Hex("other"))).code(), "checksum_mismatch");
    const UploadResult result = blockOn(client->completeUpload(session.id, sha256Hex(bytes)));
    EXPECT_EQ(result.created, true);
    EXPECT_EQ(result.file.size, bytes.size());
    EXPECT_EQ(result.file.sha256, sha256Hex(bytes));
    EXPECT_EQ(routes.content(result.file.id), bytes);
    EXPECT_EQ(blockOn(client->uploadStatus(session.id)).status, "done");
    // Once completed, a session can no longer be aborted, so a late abort cannot undo the file.
    EXPECT_EQ(failureOf(client->abortUpload(session.id)).code(), "upload_closed");

    // Resuming a download: the range holds while the entity tag, the content's
    // digest, matches; past the end the server says it has nothing more.
    const APIClient::Answer ranged =
        send(client->contentRequest(result.file.id, std::nullopt, 1000, result.file.sha256));
    EXPECT_EQ(ranged.response.statusCode, 206);
    EXPECT_EQ(ranged.response.header("ETag"), '"' + sha256Hex(bytes).toLatin1() + '"');
    EXPECT_EQ(ranged.body, bytes.mid(1000));
    // The last position is inclusive, hence size minus one: "bytes 1000-2500001/2500002".
    EXPECT_EQ(ranged.response.header("Content-Range"),
              "bytes 1000-" + QByteArray::number(bytes.size() - 1) + '/' + QByteArray::number(bytes.size()));
    const APIClient::Answer stale = send(client->contentRequest(result.file.id, std::nullopt, 1000, "stale"));
    // With a tag that no longer matches, the offset is ignored and the whole content comes with
    // 200. A resuming caller must look at the status before appending to what it has.
    EXPECT_EQ(stale.response.statusCode, 200);
    EXPECT_EQ(stale.body.size(), bytes.size());
    // Offsets start at 0, so an offset equal to the size is the first one past the last byte.
    const DriveError beyond = failureOf(
        client->data(client->contentRequest(result.file.id, std::nullopt, bytes.size(), sha256Hex(bytes))));
    EXPECT_EQ(beyond.status(), 416);

    // A new version through the same file, then the first one back.
    const UploadSession second =
        blockOn(client->createUpload(routes.rootId(), "rapport.pdf", 3, ConflictPolicy::version));
    EXPECT_EQ(second.fileId, result.file.id);
    // The digest of a chunk is optional; here only the completion checks the content.
    HTTPRequest small = client->chunkRequest(second.id, 0);
    small.body = "new";
    send(small);
    EXPECT_EQ(blockOn(client->completeUpload(second.id, sha256Hex("new"))).file.versionCount, 2);
    const FileDetails details = blockOn(client->fileDetails(result.file.id));
    ASSERT_EQ(details.versions.size(), 2u);
    // Versions come newest first: the back is the first upload, the front the current one, which
    // cannot be deleted.
    const FileVersion &old = details.versions.back();
    EXPECT_FALSE(old.current);
    const APIClient::Answer oldBytes = send(client->contentRequest(result.file.id, old.id));
    EXPECT_EQ(oldBytes.body, bytes);
    EXPECT_EQ(failureOf(client->deleteVersion(result.file.id, details.versions.front().id)).code(),
              "current_version");
    const DriveItem restored = blockOn(client->restoreVersion(result.file.id, old.id));
    EXPECT_EQ(restored.sha256, sha256Hex(bytes));
    // Restoring adds a version on top with the old bytes and keeps the others, so the count goes
    // from 2 to 3.
    EXPECT_EQ(restored.versionCount, 3);
}

TEST_F(EndToEndTest, CompletionAgainstAChangedFileCanBecomeANewFile) {
    const QString file = routes.addFile("plan.txt", "v1");
    const FileDetails details = blockOn(client->fileDetails(file));
    const QString base = details.file.versionID.value();
    // A change to another file does not make the base version of plan.txt stale: both sessions
    // below still open from it.
    routes.addFile("other.txt", "x");

    const UploadSession mine =
        blockOn(client->createUpload(routes.rootId(), "plan.txt", 2, ConflictPolicy::fail, file, base));
    // Someone else changes the file meanwhile.
    const UploadSession theirs =
        blockOn(client->createUpload(routes.rootId(), "plan.txt", 2, ConflictPolicy::fail, file, base));
    // Both sessions hold all their bytes before either completes, so the conflict below comes from
    // the order of completion alone. Theirs goes first and replaces the base version that mine was
    // opened from.
    for (const UploadSession &session : {theirs, mine}) {
        HTTPRequest chunk =
            client->chunkRequest(session.id, 0, sha256Hex(session.id == mine.id ? "me" : "th"));
        chunk.body = session.id == mine.id ? "me" : "th";
        send(chunk);
    }
    blockOn(client->completeUpload(theirs.id, sha256Hex("th")));
    EXPECT_EQ(failureOf(client->completeUpload(mine.id, sha256Hex("me"))).code(), "version_conflict");
    // The refused session keeps its bytes. Once converted, it completes without a new upload and
    // under its own file id, leaving the other side's "th" in place.
    blockOn(client->convertUploadToNewFile(mine.id, "plan (conflit).txt"));
    const UploadResult kept = blockOn(client->completeUpload(mine.id, sha256Hex("me")));
    EXPECT_EQ(kept.file.name, "plan (conflit).txt");
    EXPECT_NE(kept.file.id, file);
    EXPECT_EQ(routes.content(file), "th");

    // A session opened from the stale version is refused at once, naming the current content.
    const DriveError stale =
        failureOf(client->createUpload(routes.rootId(), "plan.txt", 2, ConflictPolicy::rename, file, base));
    // Even the rename policy does not get round a stale base: it settles name clashes, not version
    // conflicts.
    EXPECT_EQ(stale.status(), 409);
    EXPECT_EQ(stale.code(), "version_conflict");
    // Asserted first because at() needs the key to be there. The digest lets a caller compare the
    // current content with its own without downloading it.
    ASSERT_TRUE(stale.extra().contains(QStringLiteral("sha256")));
    EXPECT_EQ(stale.extra().at(QStringLiteral("sha256")).string().value_or(QString()), sha256Hex("th"));
}

TEST_F(EndToEndTest, SharesAFileByLink) {
    const QString file = routes.addFile("photo.jpg", "jpeg");
    const DriveItem item = *blockOn(client->item(file, ItemKind::file));
    EXPECT_EQ(item.previewKind, "image");
    ASSERT_TRUE(item.hasThumbnail);
    const APIClient::Answer thumbnail = send(client->thumbnailRequest(file));
    EXPECT_EQ(thumbnail.response.header("Content-Type"), "image/jpeg");
    // JPEG data starts with the bytes FF D8, so this checks the body as well as the declared type.
    EXPECT_TRUE(thumbnail.body.startsWith("\xFF\xD8"));
    EXPECT_EQ(failureOf(client->data(client->thumbnailRequest(routes.addFile("a.txt", "a")))).code(),
              "not_found");

    ShareSettings settings;
    settings.label = QStringLiteral("Pour Léa");
    settings.maxViews = TriState<qint64>(std::optional<qint64>(5));
    const APIClient::CreatedShare created = blockOn(client->createShare(item, settings));
    EXPECT_TRUE(created.share.isActive());
    EXPECT_EQ(created.share.targetId, file);
    EXPECT_EQ(created.share.label, QStringLiteral("Pour Léa"));
    EXPECT_EQ(created.share.maxViews, 5);
    EXPECT_TRUE(created.url.toString().startsWith(server.baseUrl().toString() + "s/"));

    ShareSettings change;
    // A TriState holding an empty optional clears the limit, while a default one, as set for
    // expiresAt further down, leaves the field alone. The earlier TriState with 5 set it.
    change.maxViews = TriState<qint64>(std::optional<qint64>());
    change.expiresAt = TriState<Date>(std::optional<Date>(Date::fromSeconds(1)));
    // An expiry one second after the epoch is long past, so the update is refused. The same change
    // then goes through once the expiry is left out.
    EXPECT_EQ(failureOf(client->updateShare(created.share.id, change)).code(), "bad_expiry");
    change.expiresAt = TriState<Date>();
    EXPECT_EQ(blockOn(client->updateShare(created.share.id, change)).maxViews, std::nullopt);

    EXPECT_EQ(blockOn(client->shares(item)).size(), 1u);
    EXPECT_EQ(blockOn(client->fileDetails(file)).shares, 1);
    const QUrl rotated = blockOn(client->rotateShare(created.share.id));
    // Rotating replaces the link but not the share: the id from its creation still works below.
    EXPECT_NE(rotated, created.url);

    // With false the share stays in the list as revoked; with true it leaves the list altogether.
    blockOn(client->revokeShare(created.share.id, false));
    EXPECT_EQ(blockOn(client->shares(std::nullopt)).front().status, "revoked");
    blockOn(client->revokeShare(created.share.id, true));
    EXPECT_TRUE(blockOn(client->shares(std::nullopt)).empty());
    // The search ignores case: "PHOTO" finds photo.jpg.
    EXPECT_TRUE(blockOn(client->search(SearchQuery("PHOTO"))).files.size() == 1);
}

TEST_F(EndToEndTest, RefusesWhatTheCoreFamilyMustNotAccept) {
    // A changing call without "X-NBO-CSRF".
    HTTPRequest noCsrf = client->request("POST", "/folders", {},
                                         QByteArray(R"({"parentId":"x","name":"n","onConflict":"fail"})"));
    // The client puts this header on the request itself, so it has to be taken off. The token is
    // still valid here, which keeps the 403 apart from a sign-in failure.
    noCsrf.removeHeader("X-NBO-CSRF");
    const DriveError csrf = failureOf(client->data(noCsrf));
    EXPECT_EQ(csrf.status(), 403);
    EXPECT_EQ(csrf.code(), "csrf");

    // An unknown token.
    tokens->writeToken("forged");
    // The client picks up the replaced token without being rebuilt. This step comes last because
    // the valid token is now gone from the store.
    EXPECT_EQ(failureOf(client->recent()).kind(), DriveError::Kind::unauthenticated);
}
