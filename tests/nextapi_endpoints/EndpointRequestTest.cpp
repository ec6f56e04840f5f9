// What each endpoint operation sends, byte for byte, and how it reads the answer.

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

#include <QCryptographicHash>

#include <functional>
#include <limits>

using namespace nubo;
using nubo::test::blockOn;
using nubo::test::endpointClient;
using nubo::test::nextFailureOf;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

// Runs an operation to its end and drops the result, so that operations with different return
// types fit the single Call signature. A failed operation throws out of blockOn, which means that
// the reply in a row has to decode or the test stops there.
template <class T> void run(QCoro::Task<T> task) {
    blockOn(std::move(task));
}

using Call = std::function<void(NextClient)>;

// These bodies carry little more than what the decoders insist on. The table compares what was
// sent and not what was read, so one body can serve several operations as long as it decodes.
constexpr const char *okBody = R"({"ok":true})";
// Has no "type", so sharedUpdateItem reads it as a file. A file needs its name as well as its id.
constexpr const char *fileBody = R"({"id":"f","name":"n"})";
// An id is enough for a folder, unlike for a file.
constexpr const char *folderBody = R"({"id":"d"})";
// Says "editor" whichever role the call asked for; the answer's role is not compared with the
// request.
constexpr const char *memberBody = R"({"grantId":"g","userId":"u","displayName":"U","role":"editor"})";
constexpr const char *uploadBody = R"({"id":"u1","name":"n","size":1,"received":0,"status":"active"})";
constexpr const char *resultBody = R"({"id":"u1","status":"done","file":{"id":"f","name":"n"}})";
// The name is required, while a rule with an empty list of conditions is accepted.
constexpr const char *collectionBody = R"({"id":"c","name":"C","rule":{"match":"all","conditions":[]}})";
constexpr const char *itemsBody = R"({"files":[],"total":0})";
// "more" has to be present even when there are no events; a page without it is rejected.
constexpr const char *pageBody = R"({"events":[],"more":false})";
// A null pointer and not an empty string, because the check branches on the pointer. It differs
// from "{}", which stands for a JSON object that is sent with nothing in it.
constexpr const char *noBody = nullptr;

// One row of the table: a call, the answer it gets, and the request it must have produced. The
// strings are literals, so keeping plain pointers to them is fine for the whole run.
struct Shape {
    const char *what;
    Call call;
    // Sent with status 200. It has to fit the type the operation returns, or the call throws
    // before its request is compared.
    const char *reply;
    // The complete first line of the request, so method, path, escaping and the order of the query
    // are compared together. In the rows with several parameters these stand in alphabetical
    // order, whatever order the call sets them in.
    const char *requestLine;
    const char *body; // noBody: none sent, and no Content-Type
    // Stands last so that rows with a JSON body can leave it out. The row that appends a chunk
    // overrides it, since it sends raw bytes. It is not looked at when `body` is null.
    const char *contentType = "application/json";
};

// Shared by two search rows and returned by value, so the second can change its copy freely. Sent
// as it is, it gives from, in, minSize=1024, q=report and starred=1.
SearchParameters reportSearch() {
    SearchParameters p("report", SearchScope::content);
    p.starred = true;
    p.minSize = 1024;
    // Seconds since the Unix epoch. In the query the time gains milliseconds and its colons are
    // escaped: 2025-03-01T08%3A30%3A00.000Z.
    p.from = Date{1740817800}; // 2025-03-01T08:30:00Z
    return p;
}

CollectionRule sizeRule() {
    // The number is held as a double but written without a fraction, as 1048576. The unset last
    // member does not appear in the JSON at all.
    return CollectionRule{"all", {{"size", "gt", RuleValue::number(1048576.0)}}, std::nullopt};
}

// The table is built on the first call and the same object is returned by reference afterwards.
// Several rows check how text gets into a URL: the id "s 1" becomes s%201, "f?1" becomes f%3F1 so
// that it cannot start a query, and "a+b" becomes a%2Bb, because a bare plus is often read as a
// space.
const std::vector<Shape> &shapes() {
    using namespace nubo::next;
    // The rows also pin down what the client leaves to the server. Numbers go out unchanged even
    // when they make little sense: a limit of 0 or -1, an offset of -4, a distance of -1. An unset
    // optional is normally left out, while an empty text is sent as such, as in "q=" and "state=".
    // The workspace name tells three things apart: null clears it, an empty string is sent as an
    // empty string, and a text sets it.
    static const std::vector<Shape> table = {
        // Sessions and account
        {"sessions", [](NextClient c) { run(sessions(c)); }, "[]", "GET /api/v1/account/sessions HTTP/1.1",
         noBody},
        {"revoke a session", [](NextClient c) { run(revokeSession(c, "s 1")); }, okBody,
         "DELETE /api/v1/account/sessions/s%201 HTTP/1.1", noBody},
        {"update the account, nothing set", [](NextClient c) { run(updateAccount(c, {})); }, okBody,
         "PATCH /api/v1/account HTTP/1.1", "{}"},
        {"update the account",
         [](NextClient c) {
             // The values stand for the display name, the locale and external AI, in that order.
             // The row before passes nothing and sends "{}", so unset fields are left out and not
             // written as null. setExternalAI uses the same route with just its one field.
             run(updateAccount(c, {"Ann", "fr", true}));
         },
         okBody, "PATCH /api/v1/account HTTP/1.1",
         R"({"displayName":"Ann","locale":"fr","aiExternal":true})"},
        {"external AI off", [](NextClient c) { run(setExternalAI(c, false)); }, okBody,
         "PATCH /api/v1/account HTTP/1.1", R"({"aiExternal":false})"},
        // Search
        {"search by name, empty text", [](NextClient c) { run(search(c, "", SearchScope::name)); },
         R"({"folders":[],"files":[]})", "GET /api/v1/search?in=name&q= HTTP/1.1", noBody},
        {"search with filters", [](NextClient c) { run(search(c, reportSearch())); },
         R"({"folders":[],"files":[]})",
         "GET /api/v1/search?from=2025-03-01T08%3A30%3A00.000Z&in=content&minSize=1024&q=report&starred=1 "
         "HTTP/1.1",
         noBody},
        {"search, starred false is not sent",
         [](NextClient c) {
             SearchParameters p = reportSearch();
             // Drops the parameter from the query altogether; it does not turn into starred=0.
             p.starred = false;
             // Goes out as maxSize=-5: a negative size is neither refused nor clamped on this
             // side.
             p.maxSize = -5;
             p.sort = "name";
             p.dir = "asc";
             p.kind = "pdf";
             // The same moment as `from`, so both parameters must show the same text.
             p.to = Date{1740817800};
             run(search(c, p));
         },
         R"({"folders":[],"files":[]})",
         "GET "
         "/api/v1/"
         "search?dir=asc&from=2025-03-01T08%3A30%3A00.000Z&in=content&kind=pdf&maxSize=-5&minSize=1024&q="
         "report&sort=name&to=2025-03-01T08%3A30%3A00.000Z HTTP/1.1",
         noBody},
        {"semantic search, limit 0", [](NextClient c) { run(semanticSearch(c, "a+b", 0)); },
         R"({"available":false,"hits":[]})", "GET /api/v1/search/semantic?limit=0&q=a%2Bb HTTP/1.1", noBody},
        {"file text", [](NextClient c) { run(fileText(c, "f?1")); }, R"({"status":"ready"})",
         "GET /api/v1/files/f%3F1/text HTTP/1.1", noBody},
        {"index status", [](NextClient c) { run(indexStatus(c)); },
         R"({"content":{"ready":0,"pending":0,"failed":0,"unsupported":0},"semantic":{"available":false}})",
         "GET /api/v1/index/status HTTP/1.1", noBody},
        // Members
        {"resolve a user", [](NextClient c) { run(resolveUser(c, "a@b.c")); },
         R"({"userId":"u","displayName":"U"})", "POST /api/v1/collab/resolve HTTP/1.1",
         R"({"email":"a@b.c"})"},
        {"members", [](NextClient c) { run(members(c, "d1")); }, R"({"folder":{"id":"d"},"members":[]})",
         "GET /api/v1/folders/d1/members HTTP/1.1", noBody},
        {"add a member", [](NextClient c) { run(addMember(c, "d1", "a@b.c", GrantRole::uploader)); },
         memberBody, "POST /api/v1/folders/d1/members HTTP/1.1", R"({"email":"a@b.c","role":"uploader"})"},
        {"add a member with a one-space e-mail and a workspace",
         [](NextClient c) { run(addMember(c, "d1", " ", GrantRole::viewer, "Projects")); }, memberBody,
         "POST /api/v1/folders/d1/members HTTP/1.1",
         R"({"email":" ","role":"viewer","workspaceName":"Projects"})"},
        {"add a member by user id: the id is not sent",
         [](NextClient c) {
             // "u9" must not turn up in the body: the server is told the e-mail address alone. The
             // empty workspace name is kept as "", whereas the first row that adds a member leaves
             // the field out because it gives no name.
             run(addMember(c, "d1", QString("u9"), QString("a@b.c"), GrantRole::editor, QString("")));
         },
         memberBody, "POST /api/v1/folders/d1/members HTTP/1.1",
         R"({"email":"a@b.c","role":"editor","workspaceName":""})"},
        {"change a role", [](NextClient c) { run(updateMember(c, "d1", "u1", GrantRole::viewer)); },
         memberBody, "PATCH /api/v1/folders/d1/members/u1 HTTP/1.1", R"({"role":"viewer"})"},
        {"remove a member", [](NextClient c) { run(removeMember(c, "d1", "u1")); }, okBody,
         "DELETE /api/v1/folders/d1/members/u1 HTTP/1.1", noBody},
        {"clear the workspace name", [](NextClient c) { run(setWorkspaceName(c, "d1", std::nullopt)); },
         folderBody, "PATCH /api/v1/folders/d1/workspace HTTP/1.1", R"({"name":null})"},
        {"empty workspace name", [](NextClient c) { run(setWorkspaceName(c, "d1", QString(""))); },
         folderBody, "PATCH /api/v1/folders/d1/workspace HTTP/1.1", R"({"name":""})"},
        // Grants
        {"outgoing shares", [](NextClient c) { run(outgoingShares(c)); }, "[]",
         "GET /api/v1/collab/outgoing HTTP/1.1", noBody},
        {"shared with me", [](NextClient c) { run(sharedWithMe(c)); }, "[]",
         "GET /api/v1/shared-with-me HTTP/1.1", noBody},
        {"grant top folder", [](NextClient c) { run(sharedChildren(c, "g1", std::nullopt)); },
         R"({"grantId":"g","role":"viewer","folder":{"id":"d"},"breadcrumbs":[],"folders":[],"files":[]})",
         "GET /api/v1/shared/g1/children HTTP/1.1", noBody},
        {"grant sub-folder", [](NextClient c) { run(sharedChildren(c, "g1", QString("f1"))); },
         R"({"grantId":"g","role":"viewer","folder":{"id":"d"},"breadcrumbs":[],"folders":[],"files":[]})",
         "GET /api/v1/shared/g1/children?folderId=f1 HTTP/1.1", noBody},
        {"grant file", [](NextClient c) { run(sharedFile(c, "g1", "f1")); },
         R"({"grantId":"g","role":"viewer","file":{"id":"f","name":"n"}})",
         "GET /api/v1/shared/g1/files/f1 HTTP/1.1", noBody},
        {"create a folder at the top",
         [](NextClient c) { run(sharedCreateFolder(c, "g1", std::nullopt, "New", "rename")); }, folderBody,
         "POST /api/v1/shared/g1/folders HTTP/1.1", R"({"name":"New","onConflict":"rename"})"},
        {"create a sub-folder",
         [](NextClient c) { run(sharedCreateFolder(c, "g1", QString("p"), "New", "rename")); }, folderBody,
         "POST /api/v1/shared/g1/folders HTTP/1.1", R"({"parentId":"p","name":"New","onConflict":"rename"})"},
        {"rename an item",
         [](NextClient c) { run(sharedUpdateItem(c, "g1", "i1", QString("B"), std::nullopt, std::nullopt)); },
         fileBody, "PATCH /api/v1/shared/g1/items/i1 HTTP/1.1", R"({"name":"B"})"},
        {"update nothing",
         [](NextClient c) { run(sharedUpdateItem(c, "g1", "i1", std::nullopt, std::nullopt, std::nullopt)); },
         fileBody, "PATCH /api/v1/shared/g1/items/i1 HTTP/1.1", "{}"},
        {"trash two files",
         [](NextClient c) {
             // The empty list of folders is still written, as "folderIds":[], and the file ids
             // keep their order.
             run(sharedTrash(c, "g1", {"a", "b"}, {}));
         },
         "{}", "POST /api/v1/shared/g1/trash HTTP/1.1", R"({"fileIds":["a","b"],"folderIds":[]})"},
        // Activity
        {"account activity", [](NextClient c) { run(accountActivity(c, std::nullopt, 80)); }, pageBody,
         "GET /api/v1/activity?limit=80 HTTP/1.1", noBody},
        {"account activity after an event",
         [](NextClient c) { run(accountActivity(c, QString("e-123"), 80)); }, pageBody,
         "GET /api/v1/activity?before=e-123&limit=80 HTTP/1.1", noBody},
        {"file activity, limit 0, a date-like cursor",
         [](NextClient c) { run(fileActivity(c, "f1", QString("2024-05-01"), 0)); }, pageBody,
         "GET /api/v1/files/f1/activity?before=2024-05-01&limit=0 HTTP/1.1", noBody},
        {"folder activity", [](NextClient c) { run(folderActivity(c, "d1", std::nullopt, 12)); }, pageBody,
         "GET /api/v1/folders/d1/activity?limit=12 HTTP/1.1", noBody},
        {"grant activity", [](NextClient c) { run(sharedActivity(c, "g1", std::nullopt, -1)); }, pageBody,
         "GET /api/v1/shared/g1/activity?limit=-1 HTTP/1.1", noBody},
        // Uploads
        {"upload history", [](NextClient c) { run(uploadHistory(c, "active", 50)); }, R"({"uploads":[]})",
         "GET /api/v1/uploads?limit=50&state=active HTTP/1.1", noBody},
        {"upload history, empty state", [](NextClient c) { run(uploadHistory(c, "", -2)); },
         R"({"uploads":[]})", "GET /api/v1/uploads?limit=-2&state= HTTP/1.1", noBody},
        {"announce an upload",
         [](NextClient c) { run(sharedCreateUpload(c, "g1", QString("d"), "a.txt", 12, std::nullopt)); },
         uploadBody, "POST /api/v1/shared/g1/uploads HTTP/1.1",
         R"({"folderId":"d","name":"a.txt","size":12})"},
        {"read an upload", [](NextClient c) { run(sharedUpload(c, "g1", "u1")); }, uploadBody,
         "GET /api/v1/shared/g1/uploads/u1 HTTP/1.1", noBody},
        {"append at a negative offset", [](NextClient c) { run(sharedAppend(c, "g1", "u1", -4, "abc")); },
         uploadBody, "PATCH /api/v1/shared/g1/uploads/u1?offset=-4 HTTP/1.1", "abc",
         "application/octet-stream"},
        {"complete without digest",
         [](NextClient c) { run(sharedCompleteUpload(c, "g1", "u1", std::nullopt)); }, resultBody,
         "POST /api/v1/shared/g1/uploads/u1/complete HTTP/1.1", "{}"},
        {"complete with digest",
         [](NextClient c) { run(sharedCompleteUpload(c, "g1", "u1", QString("ab"))); }, resultBody,
         "POST /api/v1/shared/g1/uploads/u1/complete HTTP/1.1", R"({"sha256":"ab"})"},
        {"abort an upload", [](NextClient c) { run(sharedAbortUpload(c, "g1", "u1")); }, okBody,
         "DELETE /api/v1/shared/g1/uploads/u1 HTTP/1.1", noBody},
        // Collections
        {"collections", [](NextClient c) { run(collections(c)); }, "[]", "GET /api/v1/collections HTTP/1.1",
         noBody},
        {"create a collection with a name only",
         [](NextClient c) {
             // Just the name is set, so the body holds that one field. The next row sends an
             // untouched draft and gets "{}".
             CollectionDraft draft;
             draft.name = "Photos";
             run(createCollection(c, draft));
         },
         collectionBody, "POST /api/v1/collections HTTP/1.1", R"({"name":"Photos"})"},
        {"update a collection with an empty draft", [](NextClient c) { run(updateCollection(c, "c1", {})); },
         collectionBody, "PATCH /api/v1/collections/c1 HTTP/1.1", "{}"},
        {"delete a collection", [](NextClient c) { run(deleteCollection(c, "c1")); }, "{}",
         "DELETE /api/v1/collections/c1 HTTP/1.1", noBody},
        {"collection items", [](NextClient c) { run(collectionItems(c, "c1", 200, 0)); }, itemsBody,
         "GET /api/v1/collections/c1/items?limit=200&offset=0 HTTP/1.1", noBody},
        {"preview a rule", [](NextClient c) { run(previewCollection(c, sizeRule(), 20)); }, itemsBody,
         "POST /api/v1/collections/preview HTTP/1.1",
         R"({"rule":{"match":"all","conditions":[{"field":"size","op":"gt","value":1048576}]},"limit":20})"},
        // Storage
        {"storage of the top folder", [](NextClient c) { run(storageFolder(c, "root")); },
         R"({"folder":{"id":"root"},"breadcrumbs":[],"total":{"files":0,"bytes":0},"direct":{"files":0,"bytes":0},"children":[],"files":[]})",
         "GET /api/v1/storage/folder/root HTTP/1.1", noBody},
        {"storage of an empty folder id", [](NextClient c) { run(storageFolder(c, "")); },
         R"({"folder":{"id":"root"},"breadcrumbs":[],"total":{"files":0,"bytes":0},"direct":{"files":0,"bytes":0},"children":[],"files":[]})",
         "GET /api/v1/storage/folder/ HTTP/1.1", noBody},
        {"exact duplicates", [](NextClient c) { run(duplicates(c, DuplicateMode::exact)); },
         R"({"groups":[]})", "GET /api/v1/duplicates?mode=exact HTTP/1.1", noBody},
        {"similar images within 6", [](NextClient c) { run(duplicates(c, DuplicateMode::similarImages, 6)); },
         R"({"groups":[]})", "GET /api/v1/duplicates?distance=6&mode=similar-images HTTP/1.1", noBody},
        {"similar images, negative distance",
         [](NextClient c) { run(duplicates(c, DuplicateMode::similarImages, -1)); }, R"({"groups":[]})",
         "GET /api/v1/duplicates?distance=-1&mode=similar-images HTTP/1.1", noBody},
        // Versions
        {"versions", [](NextClient c) { run(versions(c, "f1")); }, R"({"fileId":"f1","versions":[]})",
         "GET /api/v1/files/f1/versions HTTP/1.1", noBody},
        {"restore a version", [](NextClient c) { run(restoreVersion(c, "f1", "v1")); }, fileBody,
         "POST /api/v1/files/f1/versions/v1/restore HTTP/1.1", "{}"},
        // Administration and AI
        {"admin status", [](NextClient c) { run(adminSystem(c)); }, "{}", "GET /api/v1/admin/system HTTP/1.1",
         noBody},
        {"AI providers", [](NextClient c) { run(aiProviders(c)); },
         R"({"enabled":true,"externalAllowed":false,"providers":[]})", "GET /api/v1/ai/providers HTTP/1.1",
         noBody},
        {"suggestions without provider and model",
         [](NextClient c) {
             // The repeated id is sent twice; duplicates are not removed on this side. Provider
             // and model are unset here and therefore absent from the body, while the row after
             // this one gives both.
             run(aiSuggest(c, {"a", "a"}));
         },
         R"({"suggestions":[]})", "POST /api/v1/ai/suggest HTTP/1.1", R"({"fileIds":["a","a"]})"},
        {"suggestions with provider and model",
         [](NextClient c) { run(aiSuggest(c, {}, QString("p"), QString("m"))); }, R"({"suggestions":[]})",
         "POST /api/v1/ai/suggest HTTP/1.1", R"({"fileIds":[],"provider":"p","model":"m"})"},
    };
    return table;
}

// GoogleTest makes a new fixture object for each test, so queued replies and recorded requests do
// not carry over from one test to the next. Within a test they pile up until clearRequests is
// called.
class EndpointRequestTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // The one request that `call` sent, answered with `reply`.
    RecordedRequest requestOf(const Call &call, int status, const QByteArray &reply) {
        // Forgets the requests of earlier rows, so that the count below is about this call alone.
        server.clearRequests();
        // The wildcards answer whatever arrives. A wrong method or path then shows up as a
        // difference in the request line and not as a failed call.
        server.enqueue("*", "*", ScriptedReply::json(status, reply));
        call(client());
        const QList<RecordedRequest> requests = server.requests();
        // A call that sends twice, or not at all, is reported here. This cannot be an ASSERT,
        // which needs a function returning void.
        EXPECT_EQ(requests.size(), 1);
        // With nothing recorded, an empty request is returned, so the caller's comparisons fail in
        // the normal way and no element is read from an empty list.
        return requests.isEmpty() ? RecordedRequest() : requests.last();
    }

    // Makes a new client on each call. It needs the server to be running, because it asks for its
    // address, and it uses the default token of endpointClient, which shows up as "Bearer tok-1".
    NextClient client() { return endpointClient(server.baseUrl()); }

    ScriptedServer server;
};

} // namespace

TEST_F(EndpointRequestTest, EveryOperationSendsItsRequest) {
    // One bad comparison does not stop the loop, and the trace names the row it belongs to.
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.what);
        const RecordedRequest request = requestOf(shape.call, 200, shape.reply);
        EXPECT_EQ(request.requestLine, shape.requestLine);
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("X-NBO-Client"), "linux/1.0 (6.1)");
        // Tests the pointer and not the text, so a row with "{}" takes this branch and must have
        // sent exactly those two characters.
        if (shape.body) {
            EXPECT_EQ(request.body, shape.body);
            EXPECT_EQ(request.header("Content-Type"), shape.contentType);
        } else {
            EXPECT_TRUE(request.body.isEmpty());
            // A request without a body must not announce a content type either.
            EXPECT_TRUE(request.header("Content-Type").isEmpty());
        }
    }
}

// The table has no column for this header, so it gets a test of its own. The digest covers the
// chunk that is being sent, here the three bytes "abc", and not the whole upload.
TEST_F(EndpointRequestTest, ChunksCarryTheirDigest) {
    const RecordedRequest request =
        requestOf([](NextClient c) { run(next::sharedAppend(c, "g1", "u1", 0, "abc")); }, 200, uploadBody);
    // The SHA-256 of "abc" in lower-case hex, written out so that the header is not compared with
    // the result of the same hashing code.
    EXPECT_EQ(request.header("X-Chunk-SHA256"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The server reports success here, but the body does not have the promised form. The call must
// then fail as an invalid response whose text begins with the type that could not be read; lists
// are named as Array<...>. Unknown roles count as unreadable too: "owner" among the members or
// "admin" in a grant makes the whole list fail. An update answered with type "Folder" is read as a
// file, because the word is compared with its case, and then fails for want of a name.
TEST_F(EndpointRequestTest, AnswersThatDoNotFitNameTheirRecord) {
    using namespace nubo::next;
    const struct {
        const char *what;
        // Returns the error and not the result, which lets operations with different return types
        // share one table.
        std::function<NextError(NextClient)> call;
        // A success status in each row. The 204 shows that an empty body is not taken as an
        // acknowledgement even where HTTP allows no body: these calls want a JSON object.
        int status;
        const char *reply;
        // Compared with the start of the error text, so most rows leave the detail after the colon
        // open. The row with type "Folder" spells it out as "name: missing".
        const char *prefix;
    } cases[] = {
        {"session without current", [](NextClient c) { return nextFailureOf(sessions(c)); }, 200,
         R"([{"id":"s","createdAt":"2024-05-01T08:30:00Z","lastSeenAt":"2024-05-01T08:30:00Z","ip":"x","userAgent":"u","method":"m"}])",
         "Array<NextSession>: "},
        {"acknowledgement with an empty 200",
         [](NextClient c) { return nextFailureOf(revokeSession(c, "s")); }, 200, "", "OK: "},
        {"acknowledgement that is an array",
         [](NextClient c) { return nextFailureOf(removeMember(c, "d", "u")); }, 200, "[]", "OK: "},
        {"delete with an empty 204", [](NextClient c) { return nextFailureOf(deleteCollection(c, "c")); },
         204, "", "OK: "},
        {"semantic without hits", [](NextClient c) { return nextFailureOf(semanticSearch(c, "q", 3)); }, 200,
         R"({"available":true})", "SemanticResults: "},
        {"member list with an owner", [](NextClient c) { return nextFailureOf(members(c, "d")); }, 200,
         R"({"folder":{"id":"d"},"members":[{"grantId":"g","userId":"u","displayName":"U","role":"owner"}]})",
         "FolderMembers: "},
        {"grants with an admin", [](NextClient c) { return nextFailureOf(sharedWithMe(c)); }, 200,
         R"([{"grantId":"g","role":"admin","owner":{"displayName":"O"},"folder":{"id":"d","name":"D"}}])",
         "Array<SharedGrant>: "},
        {"update answered as a folder without id",
         [](NextClient c) { return nextFailureOf(sharedUpdateItem(c, "g", "i", QString("n"), {}, {})); }, 200,
         R"({"type":"folder","name":"x"})", "NextFolder: "},
        {"update answered with type Folder",
         [](NextClient c) { return nextFailureOf(sharedUpdateItem(c, "g", "i", QString("n"), {}, {})); }, 200,
         R"({"type":"Folder","id":"d"})", "NextFile: name: missing"},
        {"trash with an empty answer",
         [](NextClient c) { return nextFailureOf(sharedTrash(c, "g", {}, {})); }, 200, "", "OK: "},
        {"page without more", [](NextClient c) { return nextFailureOf(accountActivity(c, {}, 1)); }, 200,
         R"({"events":[]})", "ActivityPage: "},
        {"history without uploads", [](NextClient c) { return nextFailureOf(uploadHistory(c, "a", 1)); }, 200,
         "{}", "UploadHistory: "},
        {"collections with one unnamed", [](NextClient c) { return nextFailureOf(collections(c)); }, 200,
         R"([{"id":"c","rule":{"match":"all","conditions":[]}}])", "Array<SmartCollection>: "},
        {"duplicates without groups",
         [](NextClient c) { return nextFailureOf(duplicates(c, DuplicateMode::exact)); }, 200, "{}",
         "Duplicates: "},
        {"versions without versions", [](NextClient c) { return nextFailureOf(versions(c, "f")); }, 200,
         R"({"fileId":"f"})", "VersionList: "},
        {"restore answered without a file",
         [](NextClient c) { return nextFailureOf(restoreVersion(c, "f", "v")); }, 200, "{}", "NextFile: "},
        {"admin status as an array", [](NextClient c) { return nextFailureOf(adminSystem(c)); }, 200, "[]",
         "Dictionary<String, NextJSON>: "},
        {"catalogue without enabled", [](NextClient c) { return nextFailureOf(aiProviders(c)); }, 200,
         R"({"externalAllowed":false,"providers":[]})", "AIProviders: "},
        {"suggestions without suggestions", [](NextClient c) { return nextFailureOf(aiSuggest(c, {})); }, 200,
         "{}", "AISuggestions: "},
        {"storage overview that is not an object",
         [](NextClient c) { return nextFailureOf(storageOverview(c)); }, 200, "1", "StorageOverview: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the recorded requests of earlier cases would stay in the list.
        server.clearRequests();
        // The wildcards are enough because the requests themselves are compared in another test;
        // here the answer is what counts.
        server.enqueue("*", "*", ScriptedReply::json(c.status, c.reply));
        const NextError error = c.call(client());
        EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
        // Prints the real text on failure, since a failed startsWith alone would just say "false".
        EXPECT_TRUE(error.text().startsWith(QString::fromUtf8(c.prefix))) << error.text().toStdString();
    }
}

// The opposite of the test before: answers that fit are read, and the values that need a decision
// on the way are checked.
TEST_F(EndpointRequestTest, AnswersDecode) {
    using namespace nubo::next;
    server.enqueue(
        "GET", "/api/v1/shared-with-me",
        ScriptedReply::json(
            200,
            R"([{"grantId":"g","role":"uploader","owner":{"displayName":"O"},"folder":{"id":"d","name":"D","workspaceName":"W"},"createdAt":"2024-05-01"}])"));
    const std::vector<SharedGrant> grants = blockOn(sharedWithMe(client()));
    // Must stop the test on failure, as the next lines read element 0.
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].role, GrantRole::uploader);
    // The folder has both a name, "D", and a workspace name, "W"; the workspace name is the one
    // shown.
    EXPECT_EQ(grants[0].displayName(), "W");

    server.enqueue("PATCH", "/api/v1/shared/g/items/i",
                   ScriptedReply::json(200, R"({"type":"folder","id":"d","name":"D"})"));
    // The answer to an update can be a folder or a file, and the result is a variant of both. The
    // "type" in the JSON decides which, and "folder" is the word that selects the folder.
    const SharedItem folder = blockOn(sharedUpdateItem(client(), "g", "i", QString("D"), {}, {}));
    ASSERT_TRUE(std::holds_alternative<NextFolder>(folder));
    EXPECT_EQ(std::get<NextFolder>(folder).name, "D");
    // A file is the fallback. It is chosen for the type "file", for no type at all, and for a type
    // that is not even a string. Each piece brings its own trailing comma, so the empty one still
    // gives valid JSON: {"id":"f","name":"F"}.
    for (const char *type : {R"("type":"file",)", "", R"("type":3,)"}) {
        server.enqueue("PATCH", "/api/v1/shared/g/items/i",
                       ScriptedReply::json(200, QByteArray("{") + type + R"("id":"f","name":"F"})"));
        const SharedItem file = blockOn(sharedUpdateItem(client(), "g", "i", QString("F"), {}, {}));
        EXPECT_TRUE(std::holds_alternative<NextFile>(file)) << type;
    }

    server.enqueue("DELETE", "/api/v1/folders/d/members/u", ScriptedReply::json(200, R"({"ok":false})"));
    blockOn(removeMember(client(), "d", "u")); // "ok" is not looked at

    server.enqueue(
        "GET", "/api/v1/admin/system",
        ScriptedReply::json(
            200, R"({"version":"3.1","features":["events"],"jobs":[{"kind":"k","status":"s","count":2}]})"));
    // The fields of this answer are optional: the table gets by with "{}" for the same call. Here
    // they are filled in, so a field that is silently skipped would be noticed.
    const AdminSystem admin = blockOn(adminSystem(client()));
    EXPECT_EQ(admin.version, "3.1");
    EXPECT_EQ(admin.features, QStringList{"events"});
    EXPECT_EQ(admin.jobs.size(), 1u);

    server.enqueue(
        "GET", "/api/v1/uploads",
        ScriptedReply::json(
            200,
            R"({"uploads":[{"id":"a","name":"n","size":1,"received":0,"status":"active"},{"id":"b","name":"n","size":1,"received":1,"status":"done"}]})"));
    // The reply is queued under the bare path although the call adds a limit and a state to it.
    // The entries differ in id and status, and the second must come out second.
    const std::vector<NextUpload> uploads = blockOn(uploadHistory(client(), "all", 50));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].id, "b");
}

TEST_F(EndpointRequestTest, AddingAMemberWithoutAnAddressSendsNothing) {
    // Handed to the client and shared with it, so the test can read the count after the calls. It
    // has to stay at 0, which shows that the check on the address comes before the client does any
    // counted work.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const NextClient c = endpointClient(server.baseUrl(), QStringLiteral("tok-1"), calls);
    // A null string and an unset optional both count as no address. A single space does not: the
    // table has a row in which it is sent to the server as it is.
    for (const std::optional<QString> &email :
         {std::optional<QString>(QString()), std::optional<QString>()}) {
        const NextError error =
            nextFailureOf(next::addMember(c, "d1", QString("u1"), email, GrantRole::editor, std::nullopt));
        // The error is made on this side but looks like a refusal by the server, with status 400
        // and the code "invalid_request". Callers can therefore handle it in the same way as a
        // real one.
        EXPECT_EQ(error.kind(), NextError::Kind::server);
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.code(), "invalid_request");
        EXPECT_EQ(error.errorDescription(), "an e-mail address is required to add a member");
        EXPECT_TRUE(error.extra().isEmpty());
    }
    // Two separate proofs that the call stopped early: the client's counter and the server's own
    // list of requests.
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(EndpointRequestTest, ServerRefusalsAndMissingTokensPassUnchanged) {
    server.enqueue("GET", "/api/v1/shared/g/files/f",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"No access"})"));
    // The 403 with its code reaches the caller as it came, and is not turned into an error about
    // reading a shared file.
    const NextError refused = nextFailureOf(next::sharedFile(client(), "g", "f"));
    EXPECT_TRUE(refused.isForbidden());
    EXPECT_EQ(refused.code(), "forbidden");
    // The refused call did reach the server. Without clearing it the final check, which is about
    // the signed-out calls, could not expect an empty list.
    server.clearRequests();

    const NextClient signedOut = endpointClient(server.baseUrl(), std::nullopt);
    EXPECT_EQ(nextFailureOf(next::storageOverview(signedOut)).kind(), NextError::Kind::unauthenticated);
    // This operation just prepares a request, and yet it needs the token, because the
    // Authorization header is part of what it returns. It therefore fails while preparing.
    EXPECT_EQ(nextFailureOf(next::sharedContentRequest(signedOut, "g", "f", 0, false)).kind(),
              NextError::Kind::unauthenticated);
    EXPECT_TRUE(server.requests().isEmpty());
}

// A body that cannot be written as JSON stops the call before the network is used. The exception
// is json::EncodingError and not a NextError, so code that catches the latter alone will not see
// it.
TEST_F(EndpointRequestTest, BodiesWithoutJsonFormSendNothing) {
    CollectionRule rule = sizeRule();
    // JSON has no way to write NaN, so this one value makes the rule, and whatever contains it,
    // impossible to encode.
    rule.conditions[0].value = RuleValue::number(std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(blockOn(next::previewCollection(client(), rule, 10)), json::EncodingError);
    CollectionDraft draft;
    // The same rule nested in a draft: the error has to come through from the inner value when
    // creating and also when updating.
    draft.rule = rule;
    EXPECT_THROW(blockOn(next::createCollection(client(), draft)), json::EncodingError);
    EXPECT_THROW(blockOn(next::updateCollection(client(), "c", draft)), json::EncodingError);
    EXPECT_TRUE(server.requests().isEmpty());
}

// These operations return a request for someone else to send. The test looks at the finished
// request object directly, and the server must not have seen anything at the end.
TEST_F(EndpointRequestTest, PreparedContentRequests) {
    using namespace nubo::next;
    const struct {
        const char *what;
        // Waits for the preparation to finish and returns the request by value; nothing is sent by
        // that.
        std::function<NextRequest(NextClient)> prepare;
        const char *url;
        const char *range; // empty: no Range header
    } cases[] = {
        {"whole content", [](NextClient c) { return blockOn(sharedContentRequest(c, "g", "f", 0, false)); },
         "/api/v1/shared/g/files/f/content", ""},
        {"download from 500",
         [](NextClient c) { return blockOn(sharedContentRequest(c, "g", "f", 500, true)); },
         "/api/v1/shared/g/files/f/content?download=1", "bytes=500-"},
        {"negative start", [](NextClient c) { return blockOn(sharedContentRequest(c, "g", "f", -3, false)); },
         "/api/v1/shared/g/files/f/content", ""},
        {"preview", [](NextClient c) { return blockOn(sharedPreviewRequest(c, "g", "f", "thumb")); },
         "/api/v1/shared/g/files/f/preview/thumb", ""},
        {"version as a download",
         [](NextClient c) { return blockOn(versionContentRequest(c, "f", "v", true)); },
         "/api/v1/files/f/versions/v/content?download=1", ""},
        {"version inline", [](NextClient c) { return blockOn(versionContentRequest(c, "f", "v", false)); },
         "/api/v1/files/f/versions/v/content", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const NextRequest request = c.prepare(client());
        EXPECT_EQ(request.method, "GET");
        // Cuts off scheme, host and port, which belong to the test server, and keeps the path and
        // query in their escaped form.
        EXPECT_EQ(request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded),
                  c.url);
        EXPECT_EQ(request.header("Accept"), "*/*");
        // A start of 500 gives "bytes=500-", from that byte to the end. A start of 0 or -3 gives
        // no header, so the whole content is asked for. A header that is not set reads as empty
        // and so equals "".
        EXPECT_EQ(request.header("Range"), c.range);
        // The token is already in the prepared request, so whoever sends it does not have to add
        // it.
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
        // The body is unset and not just empty, in line with the absent Content-Type below.
        EXPECT_FALSE(request.body);
        EXPECT_TRUE(request.header("Content-Type").isEmpty());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}
