// Fuzz targets of the core library: the records of the core family, change
// pages applied to a mirror, error bodies, ISO dates, the name rules and
// path safety.
#include "tests/fuzz/FuzzDriver.h"
#include "tests/fuzz/RecordProperties.h"

#include "core/api/APIClient.h"
#include "core/model/ChangePage.h"
#include "core/model/DepositPortal.h"
#include "core/model/DeviceSession.h"
#include "core/model/DriveError.h"
#include "core/model/JSONValue.h"
#include "core/model/Listing.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "core/model/Requests.h"
#include "core/model/ShareLink.h"
#include "core/store/MetadataStore.h"
#include "platform/IsoDate.h"
#include "platform/Text.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace nubo::fuzz {
namespace {

// A QString can carry U+0000 in the middle of its text, so this looks at the whole string rather
// than stopping where a C string would end.
bool holdsNul(const QString &text) {
    return text.contains(QChar(0));
}
// An absent value counts as holding no NUL, which lets optional identifiers go through the same
// check as mandatory ones.
bool holdsNul(const std::optional<QString> &text) {
    return text && holdsNul(*text);
}

// Only identifiers are held to this rule. An item's name may still contain a NUL here without
// failing the target.
void requireIdentifiers(const DriveItem &item) {
    require(!holdsNul(item.id) && !holdsNul(item.parentID) && !holdsNul(item.versionID),
            "an item identifier holds a NUL");
}

// The same bytes are offered to each record type in turn, so one corpus serves them all and an
// input that suits none of them is simply refused by each. Items and change pages get a further
// look at their identifiers, including those of deleted entries and the root.
NUBO_FUZZ_TARGET("core-records", coreRecords) {
    const QByteArray body = input.toByteArray();
    if (const auto item = decodesAndRoundTrips<DriveItem>(body)) requireIdentifiers(*item);
    if (const auto page = decodesAndRoundTrips<ChangePage>(body)) {
        for (const DriveItem &item : page->items)
            requireIdentifiers(item);
        for (const ChangePage::Deleted &gone : page->deleted)
            require(!holdsNul(gone.id), "a deleted identifier holds a NUL");
        require(!holdsNul(page->rootId), "the root identifier holds a NUL");
    }
    decodesAndRoundTrips<Crumb>(body);
    decodesAndRoundTrips<SyncCursor>(body);
    decodesAndRoundTrips<FolderListing>(body);
    decodesAndRoundTrips<ItemList>(body);
    decodesAndRoundTrips<Account>(body);
    decodesAndRoundTrips<Quota>(body);
    decodesAndRoundTrips<AuthState>(body);
    decodesAndRoundTrips<FileVersion>(body);
    decodesAndRoundTrips<FileDetails>(body);
    decodesAndRoundTrips<Selection>(body);
    decodesAndRoundTrips<UploadSession>(body);
    decodesAndRoundTrips<UploadResult>(body);
    decodesAndRoundTrips<ShareLink>(body);
    decodesAndRoundTrips<ShareAccessEvent>(body);
    decodesAndRoundTrips<DepositPortal>(body);
    decodesAndRoundTrips<PortalSubmission>(body);
    decodesAndRoundTrips<DeviceSession>(body);
    decodesAndRoundTrips<ServerNotification>(body);
    decodesAndRoundTrips<JSONValue>(body);
    decodesAndRoundTrips<std::vector<DriveItem>>(body);
}

// The four-iterator form of std::equal also compares lengths, so a list that is a prefix of the
// other does not match: one item against two gives false instead of reading past the shorter one.
template <class T> bool sameFields(const std::vector<T> &a, const std::vector<T> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const T &x, const T &y) { return x.fields() == y.fields(); });
}

// The slower reference path: parse the whole body into a document, then decode the value from it.
// Only a DecodingError becomes an empty result; another exception leaves the target and is
// reported by the driver as unexpected.
template <class T> std::optional<T> documentValue(const QByteArray &body) {
    try {
        return json::decodeValue<T>(json::detail::parse(body, json::typeNameOf<T>()));
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

// Listings and change pages read straight from their text are the ones the
// document path reads, to the last code unit; wherever that path fails,
// the text is left to it.
NUBO_FUZZ_TARGET("listing-texts", listingTexts) {
    const QByteArray body = input.toByteArray();
    const json::DateProfile core = json::DateProfile::Core;
    // The comparison runs one way. If the text reader accepts the body, the document path must
    // accept it too and agree on each list; if the text reader returns nothing, there is nothing
    // to compare and the input passes.
    if (const auto quick = FolderListing::decodeText(body, core)) {
        const auto document = documentValue<FolderListing>(body);
        require(document && quick->folder.fields() == document->folder.fields() &&
                    sameFields(quick->breadcrumbs, document->breadcrumbs) &&
                    sameFields(quick->folders, document->folders) &&
                    sameFields(quick->files, document->files),
                "a listing read from its text differs from the document path's");
    }
    if (const auto quick = ItemList::decodeText(body, core)) {
        const auto document = documentValue<ItemList>(body);
        require(document && sameFields(quick->folders, document->folders) &&
                    sameFields(quick->files, document->files),
                "an item list read from its text differs from the document path's");
    }
    // Besides the two lists, the scalars that steer a sync are compared, since a page with the
    // right items but another cursor or `more` would still lead to a different next request.
    if (const auto quick = ChangePage::decodeText(body, core)) {
        const auto document = documentValue<ChangePage>(body);
        require(document && sameFields(quick->items, document->items) &&
                    sameFields(quick->deleted, document->deleted) && quick->cursor == document->cursor &&
                    quick->more == document->more && quick->head == document->head &&
                    quick->rootId == document->rootId,
                "a change page read from its text differs from the document path's");
    }
}

// One mirror for every input, emptied in between.
MetadataStore &fuzzMirror() {
    // Both statics are built on the first call and destroyed in reverse order, so the store goes
    // before the temporary folder that holds its database. Callers have to reset the mirror
    // themselves.
    static QTemporaryDir dir;
    static MetadataStore store(QDir(dir.path()).filePath(QStringLiteral("metadata.sqlite")));
    return store;
}

// A decoded change page applied to a mirror that holds the root and one file:
// the write succeeds and touches only the rows the page names.
NUBO_FUZZ_TARGET("change-pages", changePages) {
    std::optional<ChangePage> page;
    try {
        page = json::decode<ChangePage>(input.toByteArray());
    } catch (const json::DecodingError &) {
        // A body that is no change page is a normal outcome, not a failure, and returning here
        // also spares the database work.
        return;
    }
    MetadataStore &store = fuzzMirror();
    // Rows left by the previous input would make a failure depend on the order of inputs. Emptying
    // first lets a saved artifact reproduce it alone.
    store.resetMirror();
    DriveItem root;
    root.id = QStringLiteral("root");
    root.kind = ItemKind::folder;
    root.name = QStringLiteral("Racine");
    DriveItem file;
    file.id = QStringLiteral("f");
    file.name = QStringLiteral("fichier.txt");
    file.parentID = root.id;
    store.upsert({root, file});
    // There is no try around this, so an exception from the store reaches the driver and counts as
    // a failure.
    store.apply(*page);

    // The root counts as named through the page's rootId, an item or a deletion. The file counts
    // only through the last two.
    bool namesRoot = page->rootId == root.id, namesFile = false;
    for (const DriveItem &item : page->items) {
        namesRoot = namesRoot || item.id == root.id;
        namesFile = namesFile || item.id == file.id;
    }
    for (const ChangePage::Deleted &gone : page->deleted) {
        namesRoot = namesRoot || gone.id == root.id;
        namesFile = namesFile || gone.id == file.id;
    }
    // A page that names only "f" still has to leave the root exactly as it was stored.
    if (!namesRoot) require(store.item(root.id) == root, "a page that does not name the root changed it");
    // The file is checked only when its folder is untouched too, because a change to the root may
    // reach what lies in it. A page deleting "root" therefore skips both checks, while one naming
    // only an unrelated id faces both.
    if (!namesRoot && !namesFile)
        require(store.item(file.id) == file, "a page that does not name a file or its folder changed it");
    for (const DriveItem &item : page->items) {
        // An item of the page may be missing after the write, for instance when the page also
        // deletes it, so absence is accepted and only a row with a different id fails.
        const std::optional<DriveItem> stored = store.item(item.id);
        require(!stored || stored->id == item.id, "a row came back under another identifier");
    }
    (void)store.changes(0, 100);
}

// An error body under every status a request can end with: always a DriveError,
// whatever the body holds.
NUBO_FUZZ_TARGET("error-bodies", errorBodies) {
    const QByteArray body = input.toByteArray();
    for (const int status : {400, 401, 403, 404, 409, 413, 416, 429, 500, 503}) {
        HTTPResponse response;
        response.statusCode = status;
        // The start of the fuzzed body doubles as the header value, so the reading of Retry-After
        // meets arbitrary bytes as well.
        response.headers = {{"Retry-After", body.left(12)}};
        try {
            (void)APIClient::check(body, response);
            // Reached only if the check returned normally. The catch below takes DriveError, so
            // this failure passes it and reaches the driver, as does an exception of another type.
            throw FuzzFailure("status " + std::to_string(status) + " passed the check");
        } catch (const DriveError &) {
            // The server's own code and message, however empty, or a failure of ours.
        }
    }
}

// A date read in either profile writes one form, which reads back to itself.
NUBO_FUZZ_TARGET("iso-dates", isoDates) {
    const QString text = QString::fromUtf8(input.toByteArray());
    for (const json::DateProfile profile : {json::DateProfile::Core, json::DateProfile::Next}) {
        const std::optional<Date> date = parseIsoDate(text, profile);
        if (!date) continue;
        const QString written = isoString(*date);
        if (written.isEmpty()) continue; // out of the writable range
        // The written form is read in the Core profile whichever profile accepted the original
        // text, so a date first read as Next must also come out readable as Core.
        const std::optional<Date> again = parseIsoDate(written, json::DateProfile::Core);
        require(again.has_value(), "the written form does not read: " + written);
        // Texts are compared, not instants: precision lost in the first writing is allowed, but a
        // second writing must not change anything more.
        require(isoString(*again) == written, "the written form moves: " + written);
    }
}

// The name rules on any text: sanitize is stable and leaves no dot or blank at
// an end, names keep to 255 bytes, keys are stable, splits join up again.
NUBO_FUZZ_TARGET("name-rules", nameRules) {
    const QString name = text::fromUtf8(input.toByteArray());
    const QString fallback = QStringLiteral("sans-nom");
    // The fallback is for names of which nothing usable remains. It is passed again on each later
    // sanitize call, so that the stability checks compare like with like.
    const QString clean = NameRules::sanitize(name, fallback);
    require(NameRules::sanitize(clean, fallback) == clean, "sanitize moves its own result: " + clean);
    // The emptiness test comes first because front() needs a character, and the back() calls in
    // the next check rely on it as well.
    require(!clean.isEmpty() && clean.front() != u'.', "a clean name starts with a dot: " + clean);
    require(clean.back() != u'.' && !clean.back().isSpace(),
            "a clean name ends with a dot or blank: " + clean);
    require(NameRules::utf8Length(clean) <= NameRules::maxNameBytes, "a clean name is too long");
    // utf8Length has to agree with a real encoding, otherwise the byte limit checked just above
    // would be measured with the wrong ruler.
    require(NameRules::utf8Length(clean) == clean.toUtf8().size(), "UTF-8 lengths disagree");

    const QString key = NameRules::key(name);
    require(NameRules::key(key) == key, "key moves its own result");
    require(NameRules::searchKey(NameRules::searchKey(name)) == NameRules::searchKey(name),
            "searchKey moves its own result");
    const NameRules::Split split = NameRules::splitExtension(name);
    // The raw name is split, not the clean one, and the parts are joined with nothing between
    // them. For "a.txt" the dot must therefore survive in one of the two parts.
    require(split.stem + split.ext == name, "the split does not join up");

    const QString cleanKey = NameRules::key(clean);
    // The predicate declares exactly one key taken, that of the clean name itself. nextFree must
    // thus move off its starting name, and the result must have another key and still be clean.
    const QString free =
        NameRules::nextFree(clean, [&](const QString &candidate) { return candidate == cleanKey; });
    require(NameRules::key(free) != cleanKey, "nextFree gave a taken name");
    require(NameRules::sanitize(free, fallback) == free, "nextFree gave an unclean name: " + free);
    // The raw name is passed for both text arguments, so each meets hostile text. The fixed
    // instant and UTC keep the result dependent on the input alone, whatever the machine's clock
    // or zone.
    const QString copy =
        NameRules::conflictCopyName(name, name, Date::fromSeconds(1'700'000'000), QTimeZone::utc());
    require(NameRules::sanitize(copy, fallback) == copy, "a conflict copy name is unclean: " + copy);
    require(NameRules::utf8Length(copy) <= NameRules::maxNameBytes, "a conflict copy name is too long");
}

// A child of a folder made from any name stays inside the folder, or is refused.
NUBO_FUZZ_TARGET("path-safety", pathSafety) {
    static QTemporaryDir dir;
    const QString folder = dir.path();
    const QString name = text::fromUtf8(input.toByteArray());
    QString child;
    try {
        child = PathSafety::child(folder, name);
    } catch (const PathSafety::Violation &) {
        // Refusing the name is one of the two valid outcomes. The checks below apply only to names
        // that were accepted.
        return;
    }
    require(PathSafety::isSafeComponent(name), "an unsafe component was accepted");
    // The slash matters: without it a sibling such as "/tmp/ab" would pass as a child of "/tmp/a".
    require(child.startsWith(folder + u'/'), "a child outside its folder: " + child);
    require(PathSafety::contains(folder, child), "a child its folder does not contain: " + child);
}

} // namespace
} // namespace nubo::fuzz
