/*
 * Pins down the HTTP request that each client call sends and what the client makes of the answer.
 * The table tests pass EndpointCase rows to check, which scripts one 200 answer on the fixture's
 * server, runs the call and compares the recorded request line, headers and body exactly. The
 * later tests look at decoded values, at 200 answers that must be refused, and at requests that
 * are prepared first and sent separately. Server and client are shared by the rows of a table, so
 * recorded requests are cleared before each row and the answer is scripted before the call starts.
 */
#include "tests/core/api/ClientTestSupport.h"

using namespace nubo;
using namespace nubo::test;

namespace {

// createdAt has whole seconds while updatedAt has milliseconds, so decoding this record covers
// both date forms.
const QByteArray folderJson =
    R"({"id":"d","type":"folder","name":"Docs","parentId":"root","createdAt":"2024-05-01T12:34:56Z","updatedAt":"2024-05-01T12:34:56.123Z"})";
// A file names its parent in folderId where a folder uses parentId. The id "f" is what the
// expected paths, queries and bodies show when fileItem() is the argument.
const QByteArray fileJson =
    R"({"id":"f","type":"file","name":"a.txt","folderId":"d","createdAt":"2024-05-01T12:34:56Z","updatedAt":"2024-05-01T12:34:56Z"})";
// Besides serving the list calls, this is how the server says that an item asked for by id was not
// found; see the "gone" case below.
const QByteArray listJson = R"({"folders":[],"files":[]})";
// The record holds no url: the link travels beside the share in the answers to creation and
// rotation. The folder cases use this file share too, since the tables only need it to decode.
const QByteArray shareJson =
    R"({"id":"s","type":"file","targetId":"f","targetName":"a.txt","label":"","canDownload":true,"hasPassword":false,"viewCount":0,"downloadCount":0,"singleUse":false,"createdAt":"2024-05-01T12:34:56Z","status":"active"})";
// The accented title makes the decoder handle text outside ASCII.
const QByteArray portalJson =
    R"({"id":"p","folderId":"d","title":"Dépôt","description":"","instructions":"","hasPassword":false,"active":true,"maxFileBytes":10,"maxTotalBytes":100,"maxFilesPerSubmission":5,"allowedExtensions":[],"subfolderPerSubmission":false,"notifyOwner":true,"bytesReceived":0,"submissions":0,"createdAt":"2024-05-01T12:34:56Z","state":"open"})";
// Serves for creation and for status alike, as both calls decode the same upload record.
const QByteArray uploadJson = R"({"id":"u","name":"a.txt","size":10,"received":0,"status":"open"})";

// Gives calls with different result types one common type, so that they fit in one table. Only the
// value is dropped: an exception from the request or from decoding passes through co_await, so a
// row whose answer does not decode still fails. The task is a by-value parameter, which keeps it
// alive in this coroutine's frame while it is awaited.
template <class T> QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Goes through the client's own decoder, so the item carries the kind by which calls choose
// between folder and file: update() on it goes to /folders/d, and shares() filters by folderId.
DriveItem folderItem() {
    return APIClient::decode<DriveItem>(folderJson);
}
DriveItem fileItem() {
    return APIClient::decode<DriveItem>(fileJson);
}

// One endpoint: what it must send, and an answer that decodes.
struct EndpointCase {
    // Appears only in failure messages, through SCOPED_TRACE.
    const char *name;
    // A plain function pointer, so the lambdas in the tables cannot capture anything; the client
    // reaches them as the parameter.
    QCoro::Task<void> (*call)(const APIClient &);
    // Used twice: to script the reply and to build the expected request line.
    QByteArray method;
    QByteArray target;              // raw, with the query
    // In the rows a bare {} means absent, whereas "{}" in quotes is a body of two characters, the
    // empty JSON object. Mixing them up changes both the body check and the Content-Type check.
    std::optional<QByteArray> body; // absent: no body and no Content-Type
    // Sent with status 200. It has to suit the call's result type, because a decoding error fails
    // the row.
    QByteArray answer;
};

// Adds the table runner to the scripted server and client of the base fixture.
class EndpointTest : public ScriptedClientTest {
protected:
    // Runs the rows in order against the same client and server. A failing row does not stop the
    // ones after it.
    void check(const std::vector<EndpointCase> &cases) {
        for (const EndpointCase &c : cases) {
            SCOPED_TRACE(c.name);
            // Without this the requests of earlier rows would still be on record when this row's
            // request is read.
            server.clearRequests();
            // Replies are scripted by path alone, while the request line is compared with its
            // query. For "/api/v1/shares?fileId=f" the '?' is at index 14, which leaves
            // "/api/v1/shares"; with no '?' indexOf gives -1 and the whole target is used.
            const QByteArray path =
                c.target.left(c.target.indexOf('?') < 0 ? c.target.size() : c.target.indexOf('?'));
            // Has to come before the call, because blockOn waits for the answer.
            reply(c.method, path, 200, c.answer);
            // Catching here reports the error under the row's name and lets the request still be
            // compared, which often shows why the call failed.
            try {
                blockOn(c.call(*client));
            } catch (const std::exception &error) {
                ADD_FAILURE() << "failed: " << error.what();
            }
            const RecordedRequest recorded = onlyRequest();
            // Compares the raw text, so percent-encoding and the order of query keys count, not
            // just their meaning.
            EXPECT_EQ(recorded.requestLine, c.method + ' ' + c.target + " HTTP/1.1");
            // These three headers are expected on every row, so a plain GET carries the CSRF
            // header as well.
            EXPECT_EQ(recorded.header("Authorization"), "Bearer tok-1");
            EXPECT_EQ(recorded.header("Accept"), "application/json");
            EXPECT_EQ(recorded.header("X-NBO-CSRF"), "1");
            // An absent body and an empty one look the same here; the Content-Type check that
            // follows tells them apart.
            EXPECT_EQ(recorded.body, c.body.value_or(QByteArray()));
            EXPECT_EQ(recorded.header("Content-Type"),
                      c.body ? QByteArray("application/json") : QByteArray());
        }
    }
};

} // namespace

// An id fills exactly one path segment, so the slash in "s/1" must become %2F or it would address
// another route. Writes with nothing to say, DELETE included, still send "{}" with a JSON content
// type. An optional argument left out leaves its key out: updateFile with two nullopt values sends
// "{}", while starred false is sent as false.
TEST_F(EndpointTest, AccountItemsAndChangeFeed) {
    using C = const APIClient &;
    // For markNotificationsRead, nullopt and an empty list differ: the first sends "{}", the
    // second {"ids":[]}. A Selection always writes both id lists, even when one is empty, and
    // onConflict appears only if a policy is passed, as move and copy show. The single-item call
    // uses the same endpoint as items(), with the id placed in the list that matches its kind.
    check({
        {"authState",
         [](C c) { return discard(c.authState()); },
         "GET",
         "/api/v1/auth/state",
         {},
         R"({"authenticated":true})"},
        {"logout", [](C c) { return discard(c.logout()); }, "POST", "/api/v1/auth/logout", "{}", "{}"},
        {"sessions", [](C c) { return discard(c.sessions()); }, "GET", "/api/v1/account/sessions", {}, "[]"},
        {"revokeSession", [](C c) { return discard(c.revokeSession("s/1")); }, "DELETE",
         "/api/v1/account/sessions/s%2F1", "{}", "{}"},
        {"notifications",
         [](C c) { return discard(c.notifications()); },
         "GET",
         "/api/v1/notifications",
         {},
         "[]"},
        {"markRead none", [](C c) { return discard(c.markNotificationsRead(std::nullopt)); }, "POST",
         "/api/v1/notifications/read", "{}", "{}"},
        {"markRead empty", [](C c) { return discard(c.markNotificationsRead(std::vector<QString>{})); },
         "POST", "/api/v1/notifications/read", R"({"ids":[]})", "{}"},
        {"markRead two",
         [](C c) {
             // The ids keep the order of the vector.
             return discard(c.markNotificationsRead(std::vector<QString>{"a", "b"}));
         },
         "POST", "/api/v1/notifications/read", R"({"ids":["a","b"]})", "{}"},
        {"listFolder",
         [](C c) { return discard(c.listFolder("root")); },
         "GET",
         "/api/v1/folders/root",
         {},
         R"({"folder":)" + folderJson + R"(,"breadcrumbs":[],"folders":[],"files":[)" + fileJson + "]}"},
        {"createFolder",
         [](C c) { return discard(c.createFolder("d", "Nouveau dossier", ConflictPolicy::rename)); }, "POST",
         "/api/v1/folders", R"({"parentId":"d","name":"Nouveau dossier","onConflict":"rename"})", folderJson},
        {"updateFolder name", [](C c) { return discard(c.updateFolder("d", "N", std::nullopt)); }, "PATCH",
         "/api/v1/folders/d", R"({"name":"N"})", folderJson},
        {"updateFile nothing", [](C c) { return discard(c.updateFile("f", std::nullopt, std::nullopt)); },
         "PATCH", "/api/v1/files/f", "{}", fileJson},
        {"updateFile both", [](C c) { return discard(c.updateFile("f", "b.txt", true)); }, "PATCH",
         "/api/v1/files/f", R"({"name":"b.txt","starred":true})", fileJson},
        {"update folder", [](C c) { return discard(c.update(folderItem(), std::nullopt, false)); }, "PATCH",
         "/api/v1/folders/d", R"({"starred":false})", folderJson},
        {"update file", [](C c) { return discard(c.update(fileItem(), "x", std::nullopt)); }, "PATCH",
         "/api/v1/files/f", R"({"name":"x"})", fileJson},
        {"fileDetails",
         [](C c) { return discard(c.fileDetails("f")); },
         "GET",
         "/api/v1/files/f",
         {},
         R"({"file":)" + fileJson + R"(,"path":[],"shares":0,"versions":[]})"},
        {"move", [](C c) { return discard(c.move(Selection({"f"}, {}), "d", ConflictPolicy::fail)); }, "POST",
         "/api/v1/move", R"({"fileIds":["f"],"folderIds":[],"destinationId":"d","onConflict":"fail"})", "{}"},
        {"copy", [](C c) { return discard(c.copy(Selection({}, {"d"}), "root")); }, "POST", "/api/v1/copy",
         R"({"fileIds":[],"folderIds":["d"],"destinationId":"root"})", R"({"files":3,"folders":1})"},
        {"trash", [](C c) { return discard(c.trash(Selection({"f"}, {"d"}))); }, "POST", "/api/v1/trash",
         R"({"fileIds":["f"],"folderIds":["d"]})", "{}"},
        {"restore", [](C c) { return discard(c.restore(Selection({"f"}, {}))); }, "POST", "/api/v1/restore",
         R"({"fileIds":["f"],"folderIds":[]})", "{}"},
        {"purge", [](C c) { return discard(c.purge(Selection({}, {"d"}))); }, "POST", "/api/v1/purge",
         R"({"fileIds":[],"folderIds":["d"]})", "{}"},
        {"emptyTrash", [](C c) { return discard(c.emptyTrash()); }, "POST", "/api/v1/purge",
         R"({"all":true})", "{}"},
        {"trashList", [](C c) { return discard(c.trashList()); }, "GET", "/api/v1/trash", {}, listJson},
        {"recent", [](C c) { return discard(c.recent()); }, "GET", "/api/v1/recent", {}, listJson},
        {"starred", [](C c) { return discard(c.starred()); }, "GET", "/api/v1/starred", {}, listJson},
        {"search",
         [](C c) {
             // The text holds characters with a meaning of their own in a query. '+' must become
             // %2B, since form decoding reads a bare '+' as a space; '&' becomes %26 so that it
             // does not start a new key, and spaces become %20.
             SearchQuery query("rapport+2024 & co");
             // A true flag is written as starred=1, not as "true".
             query.starred = true;
             // Zero is a set value and must be sent as minSize=0; dropping it as if it were unset
             // would fail the row. The expected keys are in alphabetical order, kind, minSize, q,
             // starred, whatever the order of assignment, and kind=any is there without being set.
             query.minSize = 0;
             return discard(c.search(query));
         },
         "GET",
         "/api/v1/search?kind=any&minSize=0&q=rapport%2B2024%20%26%20co&starred=1",
         {},
         listJson},
        {"syncCursor",
         [](C c) { return discard(c.syncCursor()); },
         "GET",
         "/api/v1/sync/cursor",
         {},
         R"({"head":42,"rootId":"root"})"},
        {"changes",
         [](C c) { return discard(c.changes(0, 1000)); },
         "GET",
         "/api/v1/sync/changes?limit=1000&since=0",
         {},
         R"({"items":[],"deleted":[],"cursor":0,"more":false,"head":0,"rootId":"r"})"},
        {"items", [](C c) { return discard(c.items(Selection({"f"}, {}))); }, "POST", "/api/v1/sync/items",
         R"({"fileIds":["f"],"folderIds":[]})", listJson},
        {"item folder", [](C c) { return discard(c.item("x", ItemKind::folder)); }, "POST",
         "/api/v1/sync/items", R"({"fileIds":[],"folderIds":["x"]})", listJson},
    });
}

// Covers the life of an upload from creation to completion, conversion or abort, then the stored
// versions. A space in a version id is encoded in the path: "v 1" becomes v%201.
TEST_F(EndpointTest, UploadsAndVersions) {
    using C = const APIClient &;
    // The plain creation sends neither fileId nor baseVersionId; they are added after onConflict
    // only when given. Conversion nests the new name inside asNewFile, and completion answers with
    // the finished file inside the upload record.
    check({
        {"createUpload",
         [](C c) { return discard(c.createUpload("d", "a.txt", 10, ConflictPolicy::version)); }, "POST",
         "/api/v1/uploads", R"({"folderId":"d","name":"a.txt","size":10,"onConflict":"version"})",
         uploadJson},
        {"createUpload replacing",
         [](C c) {
             // The size is above the 32-bit limit of 4294967295, and it must be written as plain
             // digits: a narrower integer or a form such as 5e+09 would fail the comparison.
             return discard(c.createUpload("d", "a.txt", 5000000000, ConflictPolicy::fail, "f", "v3"));
         },
         "POST", "/api/v1/uploads",
         R"({"folderId":"d","name":"a.txt","size":5000000000,"onConflict":"fail","fileId":"f","baseVersionId":"v3"})",
         uploadJson},
        {"uploadStatus",
         [](C c) { return discard(c.uploadStatus("u")); },
         "GET",
         "/api/v1/uploads/u",
         {},
         uploadJson},
        {"completeUpload", [](C c) { return discard(c.completeUpload("u", "abc")); }, "POST",
         "/api/v1/uploads/u/complete", R"({"sha256":"abc"})",
         R"({"id":"u","status":"done","file":)" + fileJson + "}"},
        {"convert", [](C c) { return discard(c.convertUploadToNewFile("u", "a (2).txt")); }, "PATCH",
         "/api/v1/uploads/u/options", R"({"asNewFile":{"name":"a (2).txt"}})", "{}"},
        {"abort", [](C c) { return discard(c.abortUpload("u")); }, "DELETE", "/api/v1/uploads/u", "{}", "{}"},
        {"restoreVersion", [](C c) { return discard(c.restoreVersion("f", "v 1")); }, "POST",
         "/api/v1/files/f/versions/v%201/restore", "{}", fileJson},
        {"deleteVersion", [](C c) { return discard(c.deleteVersion("f", "v1")); }, "DELETE",
         "/api/v1/files/f/versions/v1", "{}", "{}"},
    });
}

// The kind of item picks the filter key: a folder gives folderId=d, a file gives fileId=f, and
// nullopt gives no query at all. For links of both sorts, revoking and deleting share one DELETE
// route, and the true flag adds purge=1.
TEST_F(EndpointTest, ShareAndDepositLinks) {
    using C = const APIClient &;
    // Setting keys come first in a creation body and the target's id last. Untouched settings add
    // nothing, so a default ShareSettings on a file sends just {"fileId":"f"}, and a default
    // PortalSettings sends "{}".
    check({
        {"shares all",
         [](C c) { return discard(c.shares(std::nullopt)); },
         "GET",
         "/api/v1/shares",
         {},
         "[]"},
        {"shares folder",
         [](C c) { return discard(c.shares(folderItem())); },
         "GET",
         "/api/v1/shares?folderId=d",
         {},
         "[" + shareJson + "]"},
        {"shares file",
         [](C c) { return discard(c.shares(fileItem())); },
         "GET",
         "/api/v1/shares?fileId=f",
         {},
         "[]"},
        {"createShare folder",
         [](C c) {
             // Starts with every setting untouched, so just the two assigned below reach the body.
             ShareSettings settings;
             settings.label = "Équipe";
             // The outer TriState is set while the inner optional is empty, which is written as
             // null. That differs from leaving maxViews alone, where the key is missing, as in the
             // next row.
             settings.maxViews = TriState<qint64>(std::optional<qint64>());
             return discard(c.createShare(folderItem(), settings));
         },
         "POST", "/api/v1/shares", R"({"label":"Équipe","maxViews":null,"folderId":"d"})",
         R"({"share":)" + shareJson + R"(,"url":"https://h.example/s/abc"})"},
        {"createShare file", [](C c) { return discard(c.createShare(fileItem(), ShareSettings())); }, "POST",
         "/api/v1/shares", R"({"fileId":"f"})",
         R"({"share":)" + shareJson + R"(,"url":"https://h.example/s/abc"})"},
        {"updateShare",
         [](C c) {
             ShareSettings settings;
             // False is an explicit choice and is sent; the other settings stay out of the PATCH
             // so that the server has nothing to change for them.
             settings.canDownload = false;
             return discard(c.updateShare("s", settings));
         },
         "PATCH", "/api/v1/shares/s", R"({"canDownload":false})", shareJson},
        {"revokeShare", [](C c) { return discard(c.revokeShare("s", false)); }, "DELETE", "/api/v1/shares/s",
         "{}", "{}"},
        {"deleteShare", [](C c) { return discard(c.revokeShare("s", true)); }, "DELETE",
         "/api/v1/shares/s?purge=1", "{}", "{}"},
        {"rotateShare", [](C c) { return discard(c.rotateShare("s")); }, "POST", "/api/v1/shares/s/rotate",
         "{}", R"({"url":"https://h.example/s/new"})"},
        {"shareEvents",
         [](C c) { return discard(c.shareEvents("s")); },
         "GET",
         "/api/v1/shares/s/events",
         {},
         "[]"},
        {"portals",
         [](C c) { return discard(c.portals()); },
         "GET",
         "/api/v1/requests",
         {},
         "[" + portalJson + "]"},
        {"createPortal",
         [](C c) {
             // The folder is part of the settings here, unlike createShare, which takes the item
             // as an argument of its own. The answer holds the portal under "request", not
             // "share".
             PortalSettings settings;
             settings.folderId = "d";
             settings.title = "Dépôt";
             // Must reach the body as false rather than be taken for an unset field.
             settings.active = false;
             return discard(c.createPortal(settings));
         },
         "POST", "/api/v1/requests", R"({"folderId":"d","title":"Dépôt","active":false})",
         R"({"request":)" + portalJson + R"(,"url":"https://h.example/r/abc"})"},
        {"updatePortal", [](C c) { return discard(c.updatePortal("p", PortalSettings())); }, "PATCH",
         "/api/v1/requests/p", "{}", portalJson},
        {"updatePortal dates",
         [](C c) {
             PortalSettings settings;
             // The half second must survive as .500Z; whole-second formatting would lose it.
             settings.expiresAt = std::optional(Date::fromSeconds(1893456000.5)); // dates: UTC, milliseconds
             // An explicit clear, written as null. The body has password before expiresAt although
             // it is assigned second: the encoder fixes the key order, not the caller.
             settings.password = cleared<QString>();
             return discard(c.updatePortal("p", settings));
         },
         "PATCH", "/api/v1/requests/p", R"({"password":null,"expiresAt":"2030-01-01T00:00:00.500Z"})",
         portalJson},
        {"revokePortal", [](C c) { return discard(c.revokePortal("p", false)); }, "DELETE",
         "/api/v1/requests/p", "{}", "{}"},
        {"deletePortal", [](C c) { return discard(c.revokePortal("p", true)); }, "DELETE",
         "/api/v1/requests/p?purge=1", "{}", "{}"},
        {"rotatePortal", [](C c) { return discard(c.rotatePortal("p")); }, "POST",
         "/api/v1/requests/p/rotate", "{}", R"({"url":"https://h.example/r/new"})"},
        {"submissions",
         [](C c) { return discard(c.portalSubmissions("p")); },
         "GET",
         "/api/v1/requests/p/submissions",
         {},
         "[]"},
    });
}

// Looks at the values that come back, which the tables throw away. Each reply is scripted just
// before the one call that uses it.
TEST_F(EndpointTest, AnswersDecodeIntoTheirRecords) {
    // Both lists are filled, so asking for a folder has to give the folder and not the file beside
    // it.
    reply("POST", "/api/v1/sync/items", 200,
          R"({"folders":[)" + folderJson + R"(],"files":[)" + fileJson + "]}");
    const std::optional<DriveItem> first = blockOn(client->item("d", ItemKind::folder));
    // Stops the test here if nothing came back, since the next line dereferences the optional.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "d");

    // With the folder list empty, the item has to be taken from files.
    reply("POST", "/api/v1/sync/items", 200, R"({"folders":[],"files":[)" + fileJson + "]}");
    EXPECT_EQ(blockOn(client->item("f", ItemKind::file))->id, "f");

    // Two empty lists are a valid answer meaning that the item is gone, so the result is nullopt
    // and not an exception.
    reply("POST", "/api/v1/sync/items", 200, listJson);
    EXPECT_EQ(blockOn(client->item("gone", ItemKind::file)), std::nullopt);

    // The counts are the server's own: one id was sent and three files come back, so the result
    // cannot be derived from the selection.
    reply("POST", "/api/v1/copy", 200, R"({"files":3,"folders":1})");
    const APIClient::CopyCount count = blockOn(client->copy(Selection({"f"}, {}), "d"));
    EXPECT_EQ(count.files, 3);
    EXPECT_EQ(count.folders, 1);

    // The link has a query of its own, which must come through unchanged.
    reply("POST", "/api/v1/shares/s/rotate", 200, R"({"url":"https://h.example/s/new?x=1"})");
    EXPECT_EQ(blockOn(client->rotateShare("s")), QUrl("https://h.example/s/new?x=1"));

    // Share and link are separate keys of one answer and must both end up in the result.
    reply("POST", "/api/v1/shares", 200, R"({"share":)" + shareJson + R"(,"url":"https://h.example/s/abc"})");
    const APIClient::CreatedShare created = blockOn(client->createShare(fileItem(), ShareSettings()));
    EXPECT_EQ(created.share.id, "s");
    EXPECT_EQ(created.url, QUrl("https://h.example/s/abc"));

    // An empty array is a valid list, not a decoding failure.
    reply("GET", "/api/v1/requests", 200, "[]");
    EXPECT_TRUE(blockOn(client->portals()).empty());
}

// Each answer arrives with status 200, so the failure can only come from reading the body. It must
// show as invalidResponse and not as a default value or an empty list.
TEST_F(EndpointTest, AnswersThatDoNotDecodeAreInvalid) {
    using C = const APIClient &;
    // Holds the path without a query because the request itself is not checked here, only scripted
    // for.
    struct Case {
        const char *name;
        QCoro::Task<void> (*call)(const APIClient &);
        QByteArray method;
        QByteArray path;
        // Some rows are near misses. "{}" is a good answer to abortUpload elsewhere, yet an empty
        // body is refused. A url key that holds "" fails like a missing one, and [{"id":1}] fails
        // the whole list because of one element.
        QByteArray answer;
    } cases[] = {
        {"copy without folders", [](C c) { return discard(c.copy(Selection(), "d")); }, "POST",
         "/api/v1/copy", R"({"files":1})"},
        {"rotation without url", [](C c) { return discard(c.rotateShare("s")); }, "POST",
         "/api/v1/shares/s/rotate", "{}"},
        {"rotation with a non-address", [](C c) { return discard(c.rotatePortal("p")); }, "POST",
         "/api/v1/requests/p/rotate", R"({"url":""})"},
        {"list where an object is due", [](C c) { return discard(c.shares(std::nullopt)); }, "GET",
         "/api/v1/shares", "{}"},
        {"abort answered empty", [](C c) { return discard(c.abortUpload("u")); }, "DELETE",
         "/api/v1/uploads/u", ""},
        {"deleteVersion answered empty", [](C c) { return discard(c.deleteVersion("f", "v")); }, "DELETE",
         "/api/v1/files/f/versions/v", ""},
        {"one bad element", [](C c) { return discard(c.sessions()); }, "GET", "/api/v1/account/sessions",
         R"([{"id":1}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.method, c.path, 200, c.answer);
        // Compares the kind alone, so the wording of the message may change freely.
        EXPECT_EQ(failureOf(c.call(*client)).kind(), DriveError::Kind::invalidResponse);
    }
}

// These methods build a request without sending it, so most checks read the HTTPRequest directly;
// one request is then sent to see what is added on the way.
TEST_F(EndpointTest, PreparedRequestsCarryTheirOwnHeaders) {
    struct Case {
        // When given, it is appended to the query after download=1, as v=v2.
        std::optional<QString> version;
        // The first byte wanted. Zero and negative values mean the whole file and give no Range
        // header; 5 gives "bytes=5-", open to the end.
        qint64 from;
        // Passed without quotes; the header adds them, so abc becomes "abc" in quotes. It only
        // matters with a range: in the first row "tag" is given but the start is 0, so no If-Range
        // is sent. An empty tag still counts as given and yields a bare pair of quotes.
        std::optional<QString> etag;
        QByteArray target;
        QByteArray range;
        QByteArray ifRange;
        bool hasIfRange;
    } cases[] = {
        {std::nullopt, 0, "tag", "/api/v1/files/f%2F1/content?download=1", "", "", false},
        {std::nullopt, -3, std::nullopt, "/api/v1/files/f%2F1/content?download=1", "", "", false},
        {std::nullopt, 5, std::nullopt, "/api/v1/files/f%2F1/content?download=1", "bytes=5-", "", false},
        {"v2", 1024, "abc", "/api/v1/files/f%2F1/content?download=1&v=v2", "bytes=1024-", "\"abc\"", true},
        {std::nullopt, 7, "", "/api/v1/files/f%2F1/content?download=1", "bytes=7-", "\"\"", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString() + " from " + std::to_string(c.from));
        // The slash in "f/1" belongs to the id and must come out as %2F.
        const HTTPRequest request = client->contentRequest("f/1", c.version, c.from, c.etag);
        // Dropping scheme and authority keeps the server's address out of the comparison;
        // toEncoded leaves %2F as it is.
        EXPECT_EQ(request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority), c.target);
        EXPECT_EQ(request.header("Range"), c.range);
        // header() reads as empty when the header is missing, so presence needs its own check.
        EXPECT_EQ(request.hasHeader("Range"), !c.range.isEmpty());
        EXPECT_EQ(request.hasHeader("If-Range"), c.hasIfRange);
        EXPECT_EQ(request.header("If-Range"), c.ifRange);
        EXPECT_EQ(request.header("Accept"), "*/*");
    }

    // On the wire: no "Accept: application/json", and no compression asked for.
    server.enqueue("GET", "/api/v1/files/f/content", ScriptedReply::json(206, "abc"));
    // A 206 must count as success here; otherwise blockOn would throw and end the test.
    blockOn(client->data(client->contentRequest("f", std::nullopt, 3, "e1")));
    // The list is compared in order. The request's own Accept stands in place of the JSON one, and
    // Range and If-Range come after the headers common to the client's calls.
    EXPECT_EQ(clientHeaders(onlyRequest()),
              QByteArrayList({"User-Agent: " + testUserAgent.toLatin1(), "Accept: */*",
                              "X-NBO-Client: " + testClientHeader.toLatin1(), "X-NBO-CSRF: 1",
                              "Authorization: Bearer tok-1", "Range: bytes=3-", "If-Range: \"e1\""}));
    // Range offsets count bytes of the chosen representation. Were the content compressed on the
    // way, byte 3 of the transfer would not be byte 3 of the file, and a resumed download would
    // not fit together.
    EXPECT_EQ(onlyRequest().header("Accept-Encoding"), "identity");

    const HTTPRequest thumb = client->thumbnailRequest("f");
    EXPECT_EQ(thumb.url.path(QUrl::FullyEncoded), "/api/v1/files/f/preview/thumb");
    EXPECT_EQ(thumb.header("Accept"), "image/jpeg");
    // Unlike content, a thumbnail request has neither a download flag nor a version.
    EXPECT_FALSE(thumb.url.hasQuery());

    // The offset, here 4 * 1024 * 1024, goes into the query and not into a Range header.
    const HTTPRequest chunk = client->chunkRequest("u", 4194304, "c0ffee");
    EXPECT_EQ(chunk.method, "PATCH");
    EXPECT_EQ(chunk.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority),
              "/api/v1/uploads/u?offset=4194304");
    EXPECT_EQ(chunk.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(chunk.header("X-Chunk-SHA256"), "c0ffee");
    // The prepared request holds no bytes; the sender has to supply the chunk itself.
    EXPECT_FALSE(chunk.body);
    // Without a checksum the header is left out entirely, not sent empty. Offset 0 is the normal
    // first chunk.
    EXPECT_FALSE(client->chunkRequest("u", 0).hasHeader("X-Chunk-SHA256"));
}
