// Fuzz targets of the second family: its JSON value, its records, the server
// features and the server-sent-event parser.
#include "tests/fuzz/FuzzDriver.h"
#include "tests/fuzz/RecordProperties.h"

#include "nextapi/AIAsk.h"
#include "nextapi/NextAI.h"
#include "nextapi/NextAccount.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextFiles.h"
#include "nextapi/NextGrants.h"
#include "nextapi/NextJSON.h"
#include "nextapi/NextMembers.h"
#include "nextapi/NextSearch.h"
#include "nextapi/NextStorage.h"
#include "nextapi/NextUploads.h"
#include "nextapi/NextVersions.h"
#include "nextapi/ServerMeta.h"
#include "nextapi/ServerSentEvents.h"

namespace nubo::fuzz {
namespace {

// Passed explicitly to each call here, since decodesAndRoundTrips falls back to DateProfile::Core
// when it is given no profile.
constexpr json::DateProfile next = json::DateProfile::Next;

NUBO_FUZZ_TARGET("next-values", nextValues) {
    decodesAndRoundTrips<NextJSON>(input.toByteArray(), next);
}

// One input is tried as each of these types in turn. A type that cannot decode it gives an empty
// optional, so the next one still gets its try; a FuzzFailure ends the input at once, and the
// types after it are not reached.
NUBO_FUZZ_TARGET("next-records", nextRecords) {
    const QByteArray body = input.toByteArray();
    // Looks at the decoded value itself, because the round trip compares only written texts.
    if (const auto file = decodesAndRoundTrips<NextFile>(body, next))
        require(!file->id.contains(QChar(0)), "a file identifier holds a NUL");
    decodesAndRoundTrips<NextFolder>(body, next);
    decodesAndRoundTrips<NextCrumb>(body, next);
    decodesAndRoundTrips<std::vector<SharedGrant>>(body, next);
    decodesAndRoundTrips<std::vector<OutgoingShare>>(body, next);
    decodesAndRoundTrips<SharedListing>(body, next);
    decodesAndRoundTrips<SharedFileDetails>(body, next);
    decodesAndRoundTrips<FolderMembers>(body, next);
    decodesAndRoundTrips<SearchResults>(body, next);
    decodesAndRoundTrips<SemanticResults>(body, next);
    decodesAndRoundTrips<FileTextStatus>(body, next);
    decodesAndRoundTrips<IndexStatus>(body, next);
    decodesAndRoundTrips<ActivityPage>(body, next);
    decodesAndRoundTrips<std::vector<SmartCollection>>(body, next);
    decodesAndRoundTrips<CollectionItems>(body, next);
    decodesAndRoundTrips<StorageOverview>(body, next);
    decodesAndRoundTrips<StorageFolder>(body, next);
    decodesAndRoundTrips<Duplicates>(body, next);
    decodesAndRoundTrips<UploadHistory>(body, next);
    decodesAndRoundTrips<NextUploadResult>(body, next);
    decodesAndRoundTrips<VersionList>(body, next);
    decodesAndRoundTrips<AIProviders>(body, next);
    decodesAndRoundTrips<AISuggestions>(body, next);
    decodesAndRoundTrips<ClientInfo>(body, next);
    decodesAndRoundTrips<std::vector<NextLoginSession>>(body, next);
    decodesAndRoundTrips<AISource>(body, next);
    decodesAndRoundTrips<AIDone>(body, next);
}

// The answers of has() do not matter: it is asked about each feature so that a crash or an
// exception on unusual decoded metadata fails the input.
NUBO_FUZZ_TARGET("server-meta", serverMeta) {
    const auto meta = decodesAndRoundTrips<ServerMeta>(input.toByteArray(), next);
    if (!meta) return;
    for (const ServerMeta::Feature feature : ServerMeta::allFeatures())
        (void)meta->has(feature);
}

// The body of an event stream, cut into lines as the reader cuts it.
NUBO_FUZZ_TARGET("server-sent-events", serverSentEvents) {
    // One parser takes all the lines of an input, so what it keeps from one line meets the next,
    // as in a real stream.
    SSEParser parser;
    QList<QByteArray> lines = input.toByteArray().split('\n');
    // split() gives at least one piece, even for an empty input, so there is a last one to remove.
    // "a\nb" feeds only "a"; "a\n" splits into "a" and an empty piece, and loses just the empty
    // one.
    lines.removeLast(); // an unfinished last line is never fed
    for (QByteArray &line : lines) {
        // Takes off a single carriage return: "a\r\r\n" is fed as "a\r".
        if (line.endsWith('\r')) line.chop(1);
        if (const std::optional<SSEMessage> message = parser.feed(QString::fromUtf8(line))) {
            require(!message->event.isEmpty(), "a message without an event name");
            (void)message->dataAs<NextJSON>();
        }
    }
}

} // namespace
} // namespace nubo::fuzz
