/*
 * Turns the server's answers about folders, files, versions, account and storage into plain
 * structs. Each struct has a decode that pulls its members by name from a json::Reader. The two
 * list answers also have a decodeText that walks the raw text once with a PullReader and returns
 * nothing as soon as it can't vouch for the result, leaving the text to decode. Both routes must
 * therefore agree on keys and on which members are needed. Equality and hashing of a record work
 * on the same set of fields.
 */
#include "core/model/Listing.h"

#include "core/model/RecordFields.h"

#include <limits>

namespace nubo {

namespace {

// Copies both lists and leaves them intact, so each call costs a copy of every item; keep the
// result rather than calling again in a loop.
std::vector<DriveItem> concatenated(const std::vector<DriveItem> &first,
                                    const std::vector<DriveItem> &second) {
    std::vector<DriveItem> all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

} // namespace

std::vector<DriveItem> FolderListing::children() const {
    return concatenated(folders, files);
}

FolderListing FolderListing::decode(const json::Reader &r) {
    FolderListing listing;
    listing.folder = r.required<DriveItem>(QStringLiteral("folder"));
    listing.breadcrumbs = r.required<std::vector<Crumb>>(QStringLiteral("breadcrumbs"));
    listing.folders = r.required<std::vector<DriveItem>>(QStringLiteral("folders"));
    listing.files = r.required<std::vector<DriveItem>>(QStringLiteral("files"));
    return listing;
}

std::optional<FolderListing> FolderListing::decodeText(QByteArrayView body, json::DateProfile profile) {
    try {
        json::PullReader reader(body);
        FolderListing listing;
        // One flag per needed member, because an empty list and a missing one look alike in the
        // listing itself. The three array flags are set by readArray, which takes them by
        // reference.
        bool folder = false, breadcrumbs = false, folders = false, files = false;
        const auto item = [&] { return DriveItem::read(reader, profile); };
        reader.beginDocument();
        QByteArrayView key;
        while (reader.nextKey(key)) {
            if (key == QByteArrayView("folder")) {
                // A repeated folder isn't settled here: for {"folder":A,"folder":B} the function
                // gives up and decode decides what the text means.
                if (folder) return std::nullopt;
                folder = true;
                listing.folder = item();
            } else if (key == QByteArrayView("breadcrumbs")) {
                listing.breadcrumbs = reader.readArray(breadcrumbs, [&] { return Crumb::read(reader); });
            } else if (key == QByteArrayView("folders")) {
                listing.folders = reader.readArray(folders, item);
            } else if (key == QByteArrayView("files")) {
                listing.files = reader.readArray(files, item);
            } else {
                // The value of an unknown key still has to be consumed, or nextKey would start in
                // the middle of it.
                reader.skip();
            }
        }
        reader.endDocument();
        // A missing member isn't reported from here; the empty result sends the text to decode,
        // whose failure can name it.
        if (!folder || !breadcrumbs || !folders || !files) return std::nullopt;
        return listing;
    } catch (const json::PullReader::Declined &) {
        // Only Declined means "try the other way". Any other exception passes through to the
        // caller.
        return std::nullopt;
    }
}

// Works like FolderListing::decodeText with two needed members instead of four. Keys such as
// "folder" and "breadcrumbs" are skipped as unknown, so the text of a full folder listing can be
// read as an ItemList too.
std::optional<ItemList> ItemList::decodeText(QByteArrayView body, json::DateProfile profile) {
    try {
        json::PullReader reader(body);
        ItemList list;
        bool folders = false, files = false;
        const auto item = [&] { return DriveItem::read(reader, profile); };
        reader.beginDocument();
        QByteArrayView key;
        while (reader.nextKey(key)) {
            if (key == QByteArrayView("folders"))
                list.folders = reader.readArray(folders, item);
            else if (key == QByteArrayView("files"))
                list.files = reader.readArray(files, item);
            else
                reader.skip();
        }
        reader.endDocument();
        // Both lists must be present, even if empty: {"folders":[]} alone yields nothing.
        if (!folders || !files) return std::nullopt;
        return list;
    } catch (const json::PullReader::Declined &) {
        return std::nullopt;
    }
}

std::vector<DriveItem> ItemList::all() const {
    return concatenated(folders, files);
}

ItemList ItemList::decode(const json::Reader &r) {
    ItemList list;
    list.folders = r.required<std::vector<DriveItem>>(QStringLiteral("folders"));
    list.files = r.required<std::vector<DriveItem>>(QStringLiteral("files"));
    return list;
}

Account Account::decode(const json::Reader &r) {
    Account account;
    account.id = r.requiredId(QStringLiteral("id"));
    account.email = r.required<QString>(QStringLiteral("email"));
    account.displayName = r.required<QString>(QStringLiteral("display_name"));
    account.role = r.required<QString>(QStringLiteral("role"));
    account.locale = r.required<QString>(QStringLiteral("locale"));
    return account;
}

// Writes the same five keys that decode requires, so an encoded account can be read back. Renaming
// a key in one of them without the other breaks that round trip.
void Account::encode(json::Writer &w) const {
    w.add(QStringLiteral("id"), id)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("display_name"), displayName)
        .add(QStringLiteral("role"), role)
        .add(QStringLiteral("locale"), locale);
}

bool Account::operator==(const Account &other) const {
    // Comparison and qHash both go through fields(). A member added to the struct but not to that
    // tuple is ignored by both, so two accounts differing only there count as equal.
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const Account &account, size_t seed) {
    return record::hashFields(seed, account.fields());
}

qint64 Quota::free() const {
    qint64 difference = 0;
    // The builtin returns true when the exact difference doesn't fit. With a negative used it can
    // only be too large, so the maximum is returned: limit at the maximum and used -1. Otherwise
    // it can only be too small, as with limit -2 and used at the maximum, and gives 0.
    if (__builtin_sub_overflow(limit, used, &difference))
        return used < 0 ? std::numeric_limits<qint64>::max() : 0; // out of range: saturate
    // Use beyond the limit is no free space rather than a negative amount: limit 100 and used 130
    // give 0.
    return difference < 0 ? 0 : difference;
}

Quota Quota::decode(const json::Reader &r) {
    Quota quota;
    quota.limit = r.required<qint64>(QStringLiteral("limit"));
    quota.used = r.required<qint64>(QStringLiteral("used"));
    return quota;
}

void Quota::encode(json::Writer &w) const {
    w.add(QStringLiteral("limit"), limit).add(QStringLiteral("used"), used);
}

size_t qHash(const Quota &quota, size_t seed) {
    // Lists the same two members that the defaulted comparison covers; a new member of Quota has
    // to be added here by hand.
    return record::hashFields(seed, std::tie(quota.limit, quota.used));
}

AuthState AuthState::decode(const json::Reader &r) {
    AuthState state;
    state.authenticated = r.required<bool>(QStringLiteral("authenticated"));
    // From here on the members may be absent and then stay empty optionals, so a caller can tell
    // an unsaid recovery from one that is false.
    state.recovery = r.optional<bool>(QStringLiteral("recovery"));
    state.kind = r.optional<QString>(QStringLiteral("kind"));
    state.user = r.optional<Account>(QStringLiteral("user"));
    state.quota = r.optional<Quota>(QStringLiteral("quota"));
    state.freshAuth = r.optional<bool>(QStringLiteral("freshAuth"));
    return state;
}

FileVersion FileVersion::decode(const json::Reader &r) {
    FileVersion version;
    version.id = r.requiredId(QStringLiteral("id"));
    version.seq = r.required<qint64>(QStringLiteral("seq"));
    version.size = r.required<qint64>(QStringLiteral("size"));
    version.sha256 = r.required<QString>(QStringLiteral("sha256"));
    version.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    version.note = r.required<QString>(QStringLiteral("note"));
    version.current = r.required<bool>(QStringLiteral("current"));
    return version;
}

bool FileVersion::operator==(const FileVersion &other) const {
    return record::sameFields(fields(), other.fields());
}

// Must stay in step with operator==: equal versions have to hash equally, or a QHash lookup misses
// them.
size_t qHash(const FileVersion &version, size_t seed) {
    return record::hashFields(seed, version.fields());
}

// Has no decodeText, so details are read through the Reader alone. The versions keep the order of
// the answer.
FileDetails FileDetails::decode(const json::Reader &r) {
    FileDetails details;
    details.file = r.required<DriveItem>(QStringLiteral("file"));
    details.path = r.required<std::vector<Crumb>>(QStringLiteral("path"));
    details.shares = r.required<qint64>(QStringLiteral("shares"));
    details.versions = r.required<std::vector<FileVersion>>(QStringLiteral("versions"));
    return details;
}

} // namespace nubo
