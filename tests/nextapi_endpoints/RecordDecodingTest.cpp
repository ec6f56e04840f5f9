// Decoding the records of the second family: which bodies fit, which fail and with
// what text, and the defaults and absences that decoding leaves.

#include "nextapi/NextAI.h"
#include "nextapi/NextAccount.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/NextSearch.h"
#include "nextapi/NextStorage.h"
#include "nextapi/NextUploads.h"
#include "nextapi/NextVersions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nubo;

namespace {

// Decodes with the Next date profile, which the rest of the tests share through this helper. A
// DecodingError is let out, so a body that does not fit fails the test that called it directly; to
// look at the error itself, go through failureOf.
template <class T> T decoded(const QByteArray &body) {
    return json::decode<T>(body, json::DateProfile::Next);
}

// The failure text of decoding `body` as T, or empty when it decodes.
template <class T> QString failureOf(const QByteArray &body) {
    // Catches DecodingError alone. Another exception type would leave the function and end the
    // table test at that row instead of being taken for an ordinary decoding failure.
    try {
        (void)decoded<T>(body);
        // The empty string is the sign of success. A row that expects a failure still notices a
        // body that decodes by mistake, because an empty text does not start with a nonempty
        // prefix.
        return {};
    } catch (const json::DecodingError &error) {
        return error.message();
    }
}

// One row of the table test. The record type is hidden in `failure`, so that rows for different
// records fit one array, and `what` is the name shown when the row fails.
struct Case {
    const char *what;
    std::function<QString(const QByteArray &)> failure;
    const char *body;
    const char *failurePrefix; // nullptr: the body decodes
};

// Turns the type parameter into a value: failureOf<T> has the same signature whatever T is, so its
// pointer fits the std::function of a Case.
template <class T> std::function<QString(const QByteArray &)> as() {
    return failureOf<T>;
}

// The inside of a session object, without braces and without `current`, so that a row can close
// the object at once or add the key first. It is a macro because adjacent string literals are
// joined at compile time, which a constant could not take part in. Its lastSeenAt is a bare date,
// so the rows also cover that form.
#define SESSION                                                                                              \
    R"("id":"s1","createdAt":"2024-05-01T08:30:00Z","lastSeenAt":"2024-05-01","ip":"::1","userAgent":"ua","method":"passkey")"

// A failure text is a path from the outer record inwards, with list positions in brackets, then
// the reason: a bad `at` in the first event reads "ActivityPage: events[0]: ActivityEvent: at:
// date: yesterday". The names are those the decoder reports, so NextLoginSession appears as
// NextSession and nested types stand without their outer type. Null in a required key reads as
// "missing", just like an absent key, while null in an optional one decodes. Where a prefix ends
// after the key, as in "NextFile: size: ", the wording of the reason is left open.
const Case cases[] = {
    // Files and folders
    {"file with id and name only", as<NextFile>(), R"({"id":"f","name":"n"})", nullptr},
    {"file with null size and starred", as<NextFile>(), R"({"id":"f","name":"n","size":null,"starred":null})",
     nullptr},
    {"file size as a string", as<NextFile>(), R"({"id":"f","name":"n","size":"12"})", "NextFile: size: "},
    {"file scan as a number", as<NextFile>(), R"({"id":"f","name":"n","scan":3})", "NextFile: scan: "},
    {"file without name", as<NextFile>(), R"({"id":"f"})", "NextFile: name: missing"},
    {"file with an unreadable date", as<NextFile>(),
     R"({"id":"f","name":"n","updatedAt":"2024-05-01 08:30:00Z"})",
     "NextFile: updatedAt: date: 2024-05-01 08:30:00Z"},
    {"file with a date without zone", as<NextFile>(),
     R"({"id":"f","name":"n","createdAt":"2024-05-01T08:30:00"})", "NextFile: createdAt: date: "},
    {"file with a match lacking where", as<NextFile>(), R"({"id":"f","name":"n","match":{"snippet":"x"}})",
     "NextFile: match: SearchMatch: where: missing"},
    {"folder without name", as<NextFolder>(), R"({"id":"d"})", nullptr},
    {"folder without id", as<NextFolder>(), R"({"name":"d"})", "NextFolder: id: missing"},
    {"crumb without name", as<NextCrumb>(), R"({"id":"d"})", "NextCrumb: name: missing"},
    {"not an object", as<NextFile>(), R"([1])", "NextFile: expected an object"},
    // Sessions
    {"session without optional members", as<std::vector<NextLoginSession>>(),
     "[{" SESSION R"(,"current":true}])", nullptr},
    {"session without current", as<std::vector<NextLoginSession>>(), "[{" SESSION "}]",
     "Array<NextSession>: [0]: NextSession: current: missing"},
    {"session with null ip", as<std::vector<NextLoginSession>>(),
     R"([{"id":"s","createdAt":"2024-05-01T08:30:00Z","lastSeenAt":"2024-05-01T08:30:00Z","ip":null}])",
     "Array<NextSession>: [0]: NextSession: ip: missing"},
    {"client without os", as<ClientInfo>(), R"({"platform":"linux","version":"1"})", nullptr},
    {"client without version", as<ClientInfo>(), R"({"platform":"linux"})", "ClientInfo: version: missing"},
    // Search
    {"semantic results, none available", as<SemanticResults>(), R"({"available":false,"hits":[]})", nullptr},
    {"semantic results without hits", as<SemanticResults>(), R"({"available":true})",
     "SemanticResults: hits: missing"},
    {"semantic hit without passage", as<SemanticResults>(),
     R"({"available":true,"hits":[{"file":{"id":"f","name":"n"},"score":0.5}]})",
     "SemanticResults: hits[0]: SemanticHit: passage: missing"},
    {"index content without enabled and empty", as<IndexStatus>(),
     R"({"content":{"ready":1,"pending":2,"failed":3,"unsupported":4},"semantic":{"available":false}})",
     nullptr},
    {"index content without pending", as<IndexStatus>(),
     R"({"content":{"ready":1,"failed":3,"unsupported":4},"semantic":{"available":false}})",
     "IndexStatus: content: Content: pending: missing"},
    {"index status without semantic", as<IndexStatus>(),
     R"({"content":{"ready":1,"pending":2,"failed":3,"unsupported":4}})", "IndexStatus: semantic: missing"},
    {"search results without files", as<SearchResults>(), R"({"folders":[]})",
     "SearchResults: files: missing"},
    // Members and grants
    {"member list with an owner", as<FolderMembers>(),
     R"({"folder":{"id":"d"},"members":[{"grantId":"g","userId":"u","displayName":"U","role":"owner"}]})",
     "FolderMembers: members[0]: FolderMember: role: unknown value \"owner\""},
    {"member without email and createdAt", as<FolderMember>(),
     R"({"grantId":"g","userId":"u","displayName":"U","role":"uploader"})", nullptr},
    {"member role in capitals", as<FolderMember>(),
     R"({"grantId":"g","userId":"u","displayName":"U","role":"Viewer"})",
     "FolderMember: role: unknown value"},
    {"grant list with an admin", as<std::vector<SharedGrant>>(),
     R"([{"grantId":"g","role":"admin","owner":{"displayName":"O"},"folder":{"id":"d","name":"D"}}])",
     "Array<SharedGrant>: [0]: SharedGrant: role: "},
    {"listing with empty lists", as<SharedListing>(),
     R"({"grantId":"g","role":"editor","folder":{"id":"d"},"breadcrumbs":[],"folders":[],"files":[]})",
     nullptr},
    {"file details without path", as<SharedFileDetails>(),
     R"({"grantId":"g","role":"viewer","file":{"id":"f","name":"n"}})", nullptr},
    {"outgoing share without members", as<std::vector<OutgoingShare>>(), R"([{"folder":{"id":"d"}}])",
     "Array<OutgoingShare>: [0]: OutgoingShare: members: missing"},
    // Activity
    {"empty page", as<ActivityPage>(), R"({"events":[],"more":false})", nullptr},
    {"page without more", as<ActivityPage>(), R"({"events":[]})", "ActivityPage: more: missing"},
    {"event with null target and meta, fractional date", as<ActivityPage>(),
     R"({"events":[{"id":"e","at":"2024-05-01T08:30:00.5Z","action":"file.uploaded","actor":{"kind":"system"},"target":null,"meta":null}],"more":true})",
     nullptr},
    {"event with an unreadable date", as<ActivityPage>(),
     R"({"events":[{"id":"e","at":"yesterday","action":"a","actor":{"kind":"system"}}],"more":true})",
     "ActivityPage: events[0]: ActivityEvent: at: date: yesterday"},
    {"actor without kind", as<ActivityPage>(),
     R"({"events":[{"id":"e","at":"2024-05-01","action":"a","actor":{}}],"more":true})",
     "ActivityPage: events[0]: ActivityEvent: actor: Actor: kind: missing"},
    {"target without type", as<ActivityEvent>(),
     R"({"id":"e","at":"2024-05-01","action":"a","actor":{"kind":"user"},"target":{"id":"f"}})",
     "ActivityEvent: target: Target: type: missing"},
    // Uploads
    {"history without uploads", as<UploadHistory>(), R"({})", "UploadHistory: uploads: missing"},
    {"upload without received", as<UploadHistory>(),
     R"({"uploads":[{"id":"u","name":"n","size":1,"status":"active"}]})",
     "UploadHistory: uploads[0]: NextUpload: received: missing"},
    {"upload size as a string", as<NextUpload>(),
     R"({"id":"u","name":"n","size":"1","received":0,"status":"active"})", "NextUpload: size: "},
    {"upload with null fileExists", as<NextUpload>(),
     R"({"id":"u","name":"n","size":1,"received":0,"status":"active","fileExists":null})", nullptr},
    {"result without file", as<NextUploadResult>(), R"({"id":"u","status":"done"})",
     "NextUploadResult: file: missing"},
    {"result with a bare file", as<NextUploadResult>(),
     R"({"id":"u","status":"done","file":{"id":"f","name":"n"}})", nullptr},
    // Collections
    {"collections with one unnamed", as<std::vector<SmartCollection>>(),
     R"([{"id":"c","rule":{"match":"all","conditions":[]}}])",
     "Array<SmartCollection>: [0]: SmartCollection: name: "},
    {"collection without rule", as<SmartCollection>(), R"({"id":"c","name":"C"})",
     "SmartCollection: rule: missing"},
    {"condition with a null value", as<CollectionRule>(),
     R"({"match":"all","conditions":[{"field":"size","op":"gt","value":null}]})",
     "CollectionRule: conditions[0]: RuleCondition: value: missing"},
    {"condition with an array value", as<RuleCondition>(), R"({"field":"name","op":"is","value":[1]})",
     "RuleCondition: value: expected a string"},
    {"rule with null sort", as<CollectionRule>(), R"({"match":"any","conditions":[],"sort":null})", nullptr},
    {"page without total", as<CollectionItems>(), R"({"files":[]})", "CollectionItems: total: missing"},
    {"page without files", as<CollectionItems>(), R"({"total":0})", "CollectionItems: files: missing"},
    {"preview page without collection, limit, offset", as<CollectionItems>(), R"({"files":[],"total":3})",
     nullptr},
    // Storage
    {"folder share with a null folder", as<StorageOverview::FolderShare>(),
     R"({"folder":null,"files":1,"bytes":2})", "FolderShare: folder: missing"},
    {"folder answer without children", as<StorageFolder>(),
     R"({"folder":{"id":"root"},"breadcrumbs":[],"total":{"files":0,"bytes":0},"direct":{"files":0,"bytes":0},"files":[]})",
     "StorageFolder: children: missing"},
    {"group without files", as<Duplicates>(), R"({"groups":[{"sha256":"ab"}]})",
     "Duplicates: groups[0]: DuplicateGroup: files: missing"},
    {"duplicates without groups", as<Duplicates>(), R"({"mode":"exact"})", "Duplicates: groups: missing"},
    {"quota with null uploading", as<StorageOverview::Quota>(), R"({"limit":10,"used":2,"uploading":null})",
     nullptr},
    {"overview without growth", as<StorageOverview>(),
     R"({"quota":{"limit":1,"used":0},"liveBytes":0,"trashBytes":0,"oldVersionBytes":0,"counts":{"files":0,"folders":0,"versions":0,"trashedFiles":0},"byKind":[],"byFolder":[],"largest":[],"duplicates":{"groups":0,"reclaimableBytes":0}})",
     "StorageOverview: growth: missing"},
    // Versions
    {"version list without versions", as<VersionList>(), R"({"fileId":"f"})",
     "VersionList: versions: missing"},
    {"version without current", as<VersionList>(),
     R"({"fileId":"f","versions":[{"id":"v","seq":1,"size":2,"sha256":"ab","createdAt":"2024-05-01T08:30:00Z"}]})",
     "VersionList: versions[0]: VersionInfo: current: missing"},
    {"version with a null sha256", as<VersionInfo>(),
     R"({"id":"v","seq":1,"size":2,"sha256":null,"createdAt":"2024-05-01T08:30:00Z","current":true})",
     "VersionInfo: sha256: missing"},
    // AI
    {"catalogue without external and default", as<AIProviders>(),
     R"({"enabled":true,"externalAllowed":false,"providers":[{"id":"p","label":"P","local":true,"configured":true,"models":[]}]})",
     nullptr},
    {"catalogue without enabled", as<AIProviders>(), R"({"externalAllowed":false,"providers":[]})",
     "AIProviders: enabled: missing"},
    {"provider without models", as<AIProviders>(),
     R"({"enabled":true,"externalAllowed":false,"providers":[{"id":"p","label":"P","local":true,"configured":true}]})",
     "AIProviders: providers[0]: AIProvider: models: missing"},
    {"suggestions without suggestions", as<AISuggestions>(), R"({"provider":"p"})",
     "AISuggestions: suggestions: missing"},
    {"suggestion with only fileId", as<AISuggestion>(), R"({"fileId":"f"})", nullptr},
    // Identifiers never hold a NUL; names may
    {"file id with a NUL", as<NextFile>(), R"({"id":"f\u0000x","name":"n"})",
     "NextFile: id: contains a NUL character"},
    {"file folderId with a NUL", as<NextFile>(), R"({"id":"f","name":"n","folderId":"root\u0000"})",
     "NextFile: folderId: contains a NUL character"},
    {"file versionId with a NUL", as<NextFile>(), R"({"id":"f","name":"n","versionId":"\u0000"})",
     "NextFile: versionId: contains a NUL character"},
    {"file tag id with a NUL", as<NextFile>(), R"({"id":"f","name":"n","tagIds":["t","t\u0000"]})",
     "NextFile: tagIds[1]: contains a NUL character"},
    {"file name with a NUL", as<NextFile>(), R"({"id":"f","name":"n\u0000x"})", nullptr},
    {"folder parentId with a NUL", as<NextFolder>(), R"({"id":"d","parentId":"r\u0000"})",
     "NextFolder: parentId: contains a NUL character"},
    {"crumb id with a NUL", as<NextCrumb>(), R"({"id":"d\u0000","name":"n"})",
     "NextCrumb: id: contains a NUL character"},
    {"listed file inside a grant with a NUL", as<SharedListing>(),
     R"({"grantId":"g","role":"editor","folder":{"id":"d"},"breadcrumbs":[],"folders":[],"files":[{"id":"\u0000","name":"n"}]})",
     "SharedListing: files[0]: NextFile: id: contains a NUL character"},
    {"grant id with a NUL", as<SharedFileDetails>(),
     R"({"grantId":"g\u0000","role":"viewer","file":{"id":"f","name":"n"}})",
     "SharedFileDetails: grantId: contains a NUL character"},
    {"member user id with a NUL", as<FolderMember>(),
     R"({"grantId":"g","userId":"u\u0000","displayName":"U","role":"uploader"})",
     "FolderMember: userId: contains a NUL character"},
    {"upload file id with a NUL", as<NextUpload>(),
     R"({"id":"u","name":"n","size":1,"received":0,"status":"active","fileId":"f\u0000"})",
     "NextUpload: fileId: contains a NUL character"},
    {"version list file id with a NUL", as<VersionList>(), R"({"fileId":"f\u0000","versions":[]})",
     "VersionList: fileId: contains a NUL character"},
    {"activity target id with a NUL", as<ActivityEvent>(),
     R"({"id":"e","at":"2024-05-01","action":"a","actor":{"kind":"user"},"target":{"type":"file","id":"\u0000"}})",
     "ActivityEvent: target: Target: id: contains a NUL character"},
    {"collection id with a NUL", as<SmartCollection>(),
     R"({"id":"c\u0000","name":"C","rule":{"match":"all","conditions":[]}})",
     "SmartCollection: id: contains a NUL character"},
};

} // namespace

// Runs the whole table. The checks are EXPECT ones, so a failing row is reported and the loop goes
// on to the next. A new case needs just a new row in `cases`.
TEST(RecordDecoding, BodiesDecodeOrFailNamingTheRecordAndKey) {
    for (const Case &c : cases) {
        // Adds the row's name to failures reported in this pass of the loop; without it they would
        // all point at the same two checks below.
        SCOPED_TRACE(c.what);
        const QString failure = c.failure(QByteArray(c.body));
        // A null prefix asks for success. Otherwise the start of the text is compared, so a row
        // may give the full message or stop early, but it must begin at the outermost record.
        if (!c.failurePrefix)
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        else
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failurePrefix))) << failure.toStdString();
    }
}

// Separates two outcomes for a key that brings no value: members with a default take it, and
// optional members stay unset. The encoding at the end shows the difference, as the first kind is
// written and the second is not.
TEST(RecordDecoding, FileDefaultsAndAbsences) {
    // Size and starred are null here while thumb and tagIds are absent, so the four checks that
    // follow show that both ways lead to the default.
    const auto file = decoded<NextFile>(R"({"id":"f","name":"n","size":null,"starred":null})");
    EXPECT_EQ(file.size, 0);
    EXPECT_FALSE(file.starred);
    EXPECT_FALSE(file.thumb);
    EXPECT_TRUE(file.tagIds.empty());
    // One set member makes the whole chain true, so a failure here does not tell which one it was.
    // The chain leaves out updatedAt and contentAt; the exact encoding below covers them, since it
    // has neither key.
    EXPECT_FALSE(file.folderId || file.sha256 || file.kind || file.createdAt || file.scan || file.versions ||
                 file.rev || file.versionId || file.versionSeq || file.match || file.dhash);
    // With no date in the body there is nothing to derive from, and modified() is empty rather
    // than some zero date.
    EXPECT_FALSE(file.modified());

    // Re-encoding writes the defaults that decoding filled in, and nothing absent.
    EXPECT_EQ(json::encode(file),
              R"({"id":"f","name":"n","size":0,"starred":false,"thumb":false,"tagIds":[]})");
    // Unlike a file, a folder may lack its name. It then becomes an empty string, not an unset
    // value, and is written back as "name":"". The comparison with QString() holds for null and
    // empty strings alike, because Qt treats them as equal.
    const auto folder = decoded<NextFolder>(R"({"id":"d"})");
    EXPECT_EQ(folder.name, QString());
    EXPECT_EQ(json::encode(folder), R"({"id":"d","name":"","starred":false})");
}

// Reads three accepted ways to write a date, one for each date member: UTC with a fraction, a time
// with an offset, and a bare day. The expected numbers are seconds since 1970 in UTC.
TEST(RecordDecoding, DatesOfTheFamilyFormsAndTheirWrittenForm) {
    const auto file = decoded<NextFile>(
        R"({"id":"f","name":"n","createdAt":"2024-05-01T08:30:00.123Z","updatedAt":"2024-05-01T10:30:00+02:00","contentAt":"2024-05-01"})");
    // A fraction such as .123 has no exact binary form, so this check allows for rounding in the
    // last places; the whole seconds below are compared exactly.
    EXPECT_DOUBLE_EQ(file.createdAt->secondsSince1970, 1714552200.123);
    // 10:30 at +02:00 is 08:30 UTC, which is 30600 seconds after the midnight 1714521600, giving
    // 1714552200.
    EXPECT_EQ(file.updatedAt->secondsSince1970, 1714552200);
    // A bare day means its midnight in UTC, not in the time zone of the machine that runs the
    // test.
    EXPECT_EQ(file.contentAt->secondsSince1970, 1714521600);
    // contentAt is the earliest of the three instants and still wins, so modified() chooses by
    // member and not by the latest time.
    EXPECT_EQ(file.modified(), file.contentAt);
    // Writing turns the date into UTC with three fraction digits, so the +02:00 of the input is
    // gone: the instant survives a round trip, but its text does not.
    EXPECT_TRUE(json::encode(file).contains(R"("updatedAt":"2024-05-01T08:30:00.000Z")"));
}

// Equality works on decoded values and reaches into nested records. `a` and `b` differ in
// match.where alone, while `c` has the values of `a` with its keys in another order and the
// default size spelled out as 0.
TEST(RecordDecoding, EqualityAndHashTakeEveryField) {
    const auto a = decoded<NextFile>(R"({"id":"f","name":"n","match":{"where":"name"}})");
    const auto b = decoded<NextFile>(R"({"id":"f","name":"n","match":{"where":"content"}})");
    const auto c = decoded<NextFile>(R"({"match":{"where":"name"},"name":"n","id":"f","size":0})");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    // Equal records must hash alike to work as keys in a hash container. Nothing is asked of the
    // hashes of `a` and `b`, because unequal values may collide.
    EXPECT_EQ(qHash(a), qHash(c));

    // A template for QString::arg, which puts plain text in place of %1, so true, false and null
    // arrive as JSON words without quotes. The bodies built from it differ in `me` and nowhere
    // else.
    const char *version =
        R"({"id":"v","seq":1,"size":2,"sha256":"ab","createdAt":"2024-05-01T08:30:00Z","current":true,"createdBy":{"me":%1}})";
    EXPECT_NE(decoded<VersionInfo>(QString::fromLatin1(version).arg("true").toUtf8()),
              decoded<VersionInfo>(QString::fromLatin1(version).arg("false").toUtf8()));
    // An author with no key at all is still an author, unlike an absent one.
    const auto empty = decoded<VersionInfo>(QString::fromLatin1(version).arg("null").toUtf8());
    // Must be an ASSERT, as the next line dereferences createdBy. The null `me` counts as absent,
    // which leaves the author equal to a default-built one.
    ASSERT_TRUE(empty.createdBy);
    EXPECT_EQ(*empty.createdBy, VersionInfo::Author{});
}

// Checks values that the records compute from their fields, such as identities and display names.
// The edge cases are mostly about empty strings, which some of these rules treat as absent and
// others do not.
TEST(RecordDecoding, DerivedMembers) {
    struct Name {
        const char *name;
        const char *extension;
    };
    // The extension is what follows the last dot, in lower case: "archive.tar.gz" gives "gz", not
    // "tar.gz", and a name without a dot gives an empty string.
    for (const Name &n : {Name{"Report.PDF", "pdf"}, Name{"archive.tar.gz", "gz"}, Name{"README", ""}}) {
        NextFile file;
        file.name = QString::fromUtf8(n.name);
        EXPECT_EQ(file.fileExtension(), QString::fromUtf8(n.extension)) << n.name;
    }

    NextFolder folder;
    folder.name = "Own";
    // An empty workspace name counts as none, so displayName() falls back to the folder's own
    // name; a nonempty one takes its place.
    folder.workspaceName = "";
    EXPECT_EQ(folder.displayName(), "Own");
    folder.workspaceName = "Team";
    EXPECT_EQ(folder.displayName(), "Team");

    // A grant shows the name of its folder by the same rule, and not the owner's name. Its
    // identity is grantId "g", not the folder's id "d".
    auto grant = decoded<SharedGrant>(
        R"({"grantId":"g","role":"uploader","owner":{"displayName":"O"},"folder":{"id":"d","name":"D","workspaceName":""}})");
    EXPECT_EQ(grant.displayName(), "D");
    EXPECT_EQ(grant.id(), "g");
    grant.folder.workspaceName = "W";
    EXPECT_EQ(grant.displayName(), "W");

    // Splices `direct` in front of the closing brace, so a nonempty argument has to bring its own
    // leading comma; the empty one leaves the key out.
    const auto share = [](const char *direct) {
        return decoded<StorageOverview::FolderShare>(
                   QByteArray(R"({"folder":{"id":"d1"},"files":1,"bytes":2)") + direct + "}")
            .id();
    };
    EXPECT_EQ(share(""), "d1");
    EXPECT_EQ(share(R"(,"direct":null)"), "d1");
    EXPECT_EQ(share(R"(,"direct":false)"), "d1");
    // Just a true `direct` adds the suffix. Two shares of folder d1 that differ in this flag thus
    // have different identities, "d1" and "d1-direct".
    EXPECT_EQ(share(R"(,"direct":true)"), "d1-direct");

    // Two hits on one file stay two entries that share one identity.
    const auto semantic = decoded<SemanticResults>(
        R"({"available":true,"hits":[{"file":{"id":"f","name":"n"},"score":1,"passage":{"text":"a"}},{"file":{"id":"f","name":"n"},"score":0.5,"passage":{"text":"b","page":2}}]})");
    // Stops the test on a wrong count, since the lines below index both hits.
    ASSERT_EQ(semantic.hits.size(), 2u);
    EXPECT_EQ(semantic.hits[0].id(), "f");
    EXPECT_EQ(semantic.hits[1].id(), "f");
    EXPECT_EQ(semantic.hits[1].passage.page, 2);

    // The identity of a group is its sha256 when that key is present, and otherwise the ids of its
    // files joined by "+", as in "x+y".
    const auto group = [](const char *body) { return decoded<DuplicateGroup>(body).id(); };
    EXPECT_EQ(group(R"({"sha256":"ab","files":[{"id":"x","name":"n"}]})"), "ab");
    EXPECT_EQ(group(R"({"files":[{"id":"x","name":"n"},{"id":"y","name":"m"}]})"), "x+y");
    EXPECT_EQ(group(R"({"files":[]})"), "");
    // Presence decides here, not content: an empty sha256 is still used, so the result is empty
    // and not "x". This is the opposite of the rule for workspaceName above.
    EXPECT_EQ(group(R"({"sha256":"","files":[{"id":"x","name":"n"}]})"), "");
}

// meta is free-form JSON, so a `via` of an unexpected type must not make the event fail to decode.
// A number, an array holding the right word, other capitals and a null meta all just give false.
TEST(RecordDecoding, ViaGrantOnlyForTheExactString) {
    const struct {
        const char *meta;
        bool via;
    } table[] = {
        {R"({"via":"grant"})", true},    {R"({"via":"Grant"})", false},   {R"({"via":1})", false},
        {R"({"via":["grant"]})", false}, {R"({"other":"grant"})", false}, {"null", false},
    };
    for (const auto &row : table) {
        // The row's text is put in as the raw value of `meta`, which is why the last row can pass
        // the bare word null.
        const auto event = decoded<ActivityEvent>(
            QByteArray(R"({"id":"e","at":"2024-05-01","action":"a","actor":{"kind":"user"},"meta":)") +
            row.meta + "}");
        EXPECT_EQ(event.viaGrant(), row.via) << row.meta;
    }
    const auto nested = decoded<ActivityEvent>(
        R"({"id":"e","at":"2024-05-01","action":"a","actor":{"kind":"user"},"meta":{"a":{"b":[1,"x",null]}}})");
    // Nested values keep their structure and types. The null inside the array stays as an element,
    // unlike a null given for an optional member, which reads as absent; dropping it would leave
    // two elements instead of three.
    EXPECT_EQ((*nested.meta)["a"], NextJSON(NextJSON::Object{{"b", NextJSON::Array{1, "x", nullptr}}}));
}

// Raw values are matched exactly, including case, and an unknown text gives nullopt rather than a
// fallback role or mode.
TEST(RecordDecoding, GrantRoles) {
    EXPECT_EQ(grantRoleFromRawValue(u"viewer"), GrantRole::viewer);
    EXPECT_EQ(grantRoleFromRawValue(u"Viewer"), std::nullopt);
    // The rights are not steps of one ladder: an uploader may upload but can neither list nor
    // write, so one right must not be inferred from another.
    const struct {
        GrantRole role;
        bool list, write, upload;
    } table[] = {{GrantRole::viewer, true, false, false},
                 {GrantRole::editor, true, true, true},
                 {GrantRole::uploader, false, false, true}};
    for (const auto &row : table) {
        EXPECT_EQ(canList(row.role), row.list);
        EXPECT_EQ(canWrite(row.role), row.write);
        EXPECT_EQ(canUpload(row.role), row.upload);
    }
    // The raw value has a hyphen where the enumerator has a capital. The loop below confirms that
    // the enumerator's own spelling is refused, as is an empty text.
    EXPECT_EQ(duplicateModeFromRawValue(u"similar-images"), DuplicateMode::similarImages);
    for (const char16_t *text : {u"similarImages", u"Exact", u""})
        EXPECT_EQ(duplicateModeFromRawValue(text), std::nullopt);
    EXPECT_EQ(searchScopeFromRawValue(u"content"), SearchScope::content);
    EXPECT_EQ(searchScopeFromRawValue(u"All"), std::nullopt);
}

// An unset optional leaves no key at all when written, neither null nor a default. An AccountPatch
// with nothing set is therefore "{}", and a draft holding just a name writes that name alone.
TEST(RecordDecoding, AbsentOptionalsAreLeftOutWhenWritten) {
    EXPECT_EQ(json::encode(decoded<Duplicates>(R"({"groups":[]})")), R"({"groups":[]})");
    EXPECT_EQ(json::encode(AccountPatch{}), "{}");
    CollectionDraft draft;
    draft.name = "Photos";
    EXPECT_EQ(json::encode(draft), R"({"name":"Photos"})");
    const auto provider =
        decoded<AIProvider>(R"({"id":"p","label":"P","local":false,"configured":true,"models":[]})");
    // A missing `usable` stays unknown: it is neither read as false nor filled in from
    // `configured`, which is true here.
    EXPECT_EQ(provider.usable, std::nullopt);
    // The JSON key is "default", a reserved word in C++, so the member is called defaultChoice.
    // Decoding does not check the choice against the list: provider "p" is accepted although
    // `providers` is empty. The parentheses around the expected value keep the comma inside its
    // braces from splitting the macro's arguments.
    EXPECT_EQ(
        decoded<AIProviders>(
            R"({"enabled":true,"externalAllowed":true,"default":{"provider":"p","model":"m"},"providers":[]})")
            .defaultChoice,
        (AIProviders::Choice{"p", "m"}));
}
