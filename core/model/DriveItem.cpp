/*
 * Turns drive items and path crumbs into JSON and back, and compares and hashes them. There are
 * two ways in: decode() asks a json::Reader for members by name, while read() walks the text once
 * with a PullReader, parks the members it knows and builds the item when the object has ended.
 * Both apply the same defaults and the same rule for the parent, so a change to one has to be made
 * in the other. encode() writes the member names both of them look for. Equality and hashing go
 * through the tuple from fields(), whatever the JSON looked like.
 */
#include "core/model/DriveItem.h"

#include "core/model/NameRules.h"
#include "core/model/RecordFields.h"

namespace nubo {

using ::qHash;

// Shares the itemKindNames table with the way back below, so a kind needs its row there to work in
// both directions.
QString rawValue(ItemKind kind) {
    return json::enumText(kind, itemKindNames);
}

std::optional<ItemKind> itemKindFromRawValue(QStringView text) {
    return json::enumFromText(text, itemKindNames);
}

// Hashes the text rather than the enum's number, so reordering the enumerators leaves the hash for
// a given seed unchanged.
size_t qHash(ItemKind kind, size_t seed) {
    return qHash(rawValue(kind), seed);
}

// The kind is tested first: a folder named "photos.old" has no extension, although its name has a
// dot.
QString DriveItem::fileExtension() const {
    return isFolder() ? QString() : NameRules::fileExtension(name);
}

namespace {

// A folder and a file name their parent under different keys. decode() and encode() both ask here,
// which keeps what is written readable again.
QString parentKey(ItemKind kind) {
    return kind == ItemKind::folder ? QStringLiteral("parentId") : QStringLiteral("folderId");
}

} // namespace

DriveItem DriveItem::decode(const json::Reader &r) {
    DriveItem item;
    item.id = r.requiredId(QStringLiteral("id"));
    item.kind = r.required<ItemKind>(QStringLiteral("type"));
    item.name = r.required<QString>(QStringLiteral("name"));
    // The kind must be known by now, as it picks the key and the strictness. A folder without
    // "parentId" is accepted and becomes the root, for which isRoot() holds; a file without
    // "folderId" is refused.
    if (item.kind == ItemKind::folder)
        item.parentID = r.optionalId(parentKey(item.kind));
    else
        item.parentID = r.requiredId(parentKey(item.kind));
    item.size = r.value<qint64>(QStringLiteral("size"), 0);
    item.sha256 = r.value<QString>(QStringLiteral("sha256"), QString());
    item.versionID = r.optionalId(QStringLiteral("versionId"));
    item.versionSeq = r.value<qint64>(QStringLiteral("versionSeq"), 1);
    item.versionCount = r.value<qint64>(QStringLiteral("versions"), 1);
    item.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    item.updatedAt = r.required<Date>(QStringLiteral("updatedAt"));
    // Falls back on the item's own updatedAt, so this has to come after the line that sets it.
    item.contentAt = r.value<Date>(QStringLiteral("contentAt"), item.updatedAt);
    item.starred = r.value<bool>(QStringLiteral("starred"), false);
    item.trashedAt = r.optional<Date>(QStringLiteral("trashedAt"));
    item.trashRoot = r.value<bool>(QStringLiteral("trashRoot"), false);
    item.rev = r.value<qint64>(QStringLiteral("rev"), 0);
    item.scan = r.value<QString>(QStringLiteral("scan"), QStringLiteral("clean"));
    item.hasThumbnail = r.value<bool>(QStringLiteral("thumb"), false);
    item.previewKind = r.value<QString>(QStringLiteral("kind"), QStringLiteral("none"));
    return item;
}

namespace {

using Member = json::PullReader::Member;

// The members DriveItem::decode reads, by their place in a DriveItem's text.
enum ItemKey {
    // These values index the member array in read(), so they must stay contiguous from 0.
    idKey,
    typeKey,
    nameKey,
    parentIdKey,
    folderIdKey,
    sizeKey,
    sha256Key,
    versionIdKey,
    versionSeqKey,
    versionsKey,
    createdAtKey,
    updatedAtKey,
    contentAtKey,
    starredKey,
    trashedAtKey,
    trashRootKey,
    revKey,
    scanKey,
    thumbKey,
    kindKey,
    // Counts the keys above by its position, 20 at present, and gives the array its size; a new
    // key belongs before it. otherKey has the same value, one past the last valid index.
    itemKeyCount,
    otherKey = itemKeyCount
};

// Sorts by length first, so a key is compared only with names as long as itself: "rev" takes one
// comparison, "trashRoot" six, and a key of 12 bytes none. A new name must go under the case of
// its exact length, or it is never found.
ItemKey itemKey(QByteArrayView key) {
    const auto is = [&key](const char *name) { return key == QByteArrayView(name); };
    switch (key.size()) {
    case 2:
        return is("id") ? idKey : otherKey;
    case 3:
        return is("rev") ? revKey : otherKey;
    case 4:
        if (is("type")) return typeKey;
        if (is("name")) return nameKey;
        if (is("size")) return sizeKey;
        if (is("scan")) return scanKey;
        if (is("kind")) return kindKey;
        return otherKey;
    case 5:
        return is("thumb") ? thumbKey : otherKey;
    case 6:
        return is("sha256") ? sha256Key : otherKey;
    case 7:
        return is("starred") ? starredKey : otherKey;
    case 8:
        if (is("parentId")) return parentIdKey;
        if (is("folderId")) return folderIdKey;
        if (is("versions")) return versionsKey;
        return otherKey;
    case 9:
        if (is("versionId")) return versionIdKey;
        if (is("createdAt")) return createdAtKey;
        if (is("updatedAt")) return updatedAtKey;
        if (is("contentAt")) return contentAtKey;
        if (is("trashedAt")) return trashedAtKey;
        if (is("trashRoot")) return trashRootKey;
        return otherKey;
    case 10:
        return is("versionSeq") ? versionSeqKey : otherKey;
    default:
        return otherKey;
    }
}

// A text that is most often one of a few words, without a string of its own then.
QString commonText(const Member &member, const QString &fallback, std::initializer_list<QString> usual) {
    if (!member.present()) return fallback;
    // The raw bytes equal the text only where nothing is escaped. An escaped spelling of a usual
    // word therefore goes on to requiredString() below, as does a member that is not a string.
    if (member.state == Member::State::string && !member.text.escaped) {
        for (const QString &word : usual) {
            // A match returns the caller's QString, whose data is shared, so no new text is
            // allocated.
            if (member.text.raw.size() == word.size() && QLatin1StringView(member.text.raw) == word)
                return word;
        }
    }
    return member.requiredString();
}

} // namespace

DriveItem DriveItem::read(json::PullReader &reader, json::DateProfile profile) {
    // Parks the members until the object has ended, because their order in the text is free:
    // "folderId" may come before the "type" that decides whether it counts.
    Member members[itemKeyCount];
    reader.enterObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        const ItemKey which = itemKey(key);
        // This test also guards the array, since otherKey would index past its end.
        if (which == otherKey)
            reader.skip();
        else
            reader.read(members[which]);
    }
    // In decode's order, with its defaults.
    DriveItem item;
    item.id = members[idKey].requiredId();
    const Member &type = members[typeKey];
    if (type.state != Member::State::string) throw json::PullReader::Declined{};
    // The kinds are spelled out here instead of taken from itemKindNames, so a new kind needs a
    // branch of its own; until then its items are declined.
    if (type.text == "file")
        item.kind = ItemKind::file;
    else if (type.text == "folder")
        item.kind = ItemKind::folder;
    else
        throw json::PullReader::Declined{};
    item.name = members[nameKey].requiredString();
    // Both parent members may have been parked; only the one that fits the kind is looked at, as
    // in decode().
    if (item.kind == ItemKind::folder)
        item.parentID = members[parentIdKey].optionalId();
    else
        item.parentID = members[folderIdKey].requiredId();
    item.size = members[sizeKey].integerOr(0);
    item.sha256 = members[sha256Key].stringOr(QString());
    item.versionID = members[versionIdKey].optionalId();
    item.versionSeq = members[versionSeqKey].integerOr(1);
    item.versionCount = members[versionsKey].integerOr(1);
    item.createdAt = members[createdAtKey].requiredDate(profile);
    item.updatedAt = members[updatedAtKey].requiredDate(profile);
    item.contentAt = members[contentAtKey].dateOr(item.updatedAt, profile);
    item.starred = members[starredKey].boolOr(false);
    item.trashedAt = members[trashedAtKey].optionalDate(profile);
    item.trashRoot = members[trashRootKey].boolOr(false);
    item.rev = members[revKey].integerOr(0);
    // Built once and then shared by the items that carry the usual word or lack the member.
    static const QString clean = QStringLiteral("clean");
    static const QString none = QStringLiteral("none");
    item.scan = commonText(members[scanKey], clean, {clean});
    item.hasThumbnail = members[thumbKey].boolOr(false);
    item.previewKind = commonText(members[kindKey], none, {none});
    return item;
}

// A member renamed here must be renamed in decode() and itemKey() too, or it comes back as its
// default or fails as missing.
void DriveItem::encode(json::Writer &w) const {
    w.add(QStringLiteral("id"), id)
        .add(QStringLiteral("type"), kind)
        .add(QStringLiteral("name"), name)
        .addOptional(parentKey(kind), parentID)
        .add(QStringLiteral("size"), size)
        .add(QStringLiteral("sha256"), sha256)
        .addOptional(QStringLiteral("versionId"), versionID)
        .add(QStringLiteral("versionSeq"), versionSeq)
        .add(QStringLiteral("versions"), versionCount)
        .add(QStringLiteral("contentAt"), contentAt)
        .add(QStringLiteral("createdAt"), createdAt)
        .add(QStringLiteral("updatedAt"), updatedAt)
        .add(QStringLiteral("starred"), starred)
        .addOptional(QStringLiteral("trashedAt"), trashedAt)
        .add(QStringLiteral("trashRoot"), trashRoot)
        .add(QStringLiteral("rev"), rev)
        .add(QStringLiteral("scan"), scan)
        .add(QStringLiteral("thumb"), hasThumbnail)
        .add(QStringLiteral("kind"), previewKind);
}

// A field left out of fields() counts neither here nor in the hash below.
bool DriveItem::operator==(const DriveItem &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const DriveItem &item, size_t seed) {
    return record::hashFields(seed, item.fields());
}

Crumb Crumb::decode(const json::Reader &r) {
    Crumb crumb;
    crumb.id = r.requiredId(QStringLiteral("id"));
    crumb.name = r.required<QString>(QStringLiteral("name"));
    return crumb;
}

// Two locals do for the table used by DriveItem::read(), and again the members may come in either
// order.
Crumb Crumb::read(json::PullReader &reader) {
    Member id, name;
    reader.enterObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (key == QByteArrayView("id"))
            reader.read(id);
        else if (key == QByteArrayView("name"))
            reader.read(name);
        else
            reader.skip();
    }
    // A missing id or name shows only here, when the reader has already passed the whole object.
    Crumb crumb;
    crumb.id = id.requiredId();
    crumb.name = name.requiredString();
    return crumb;
}

void Crumb::encode(json::Writer &w) const {
    w.add(QStringLiteral("id"), id).add(QStringLiteral("name"), name);
}

bool Crumb::operator==(const Crumb &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const Crumb &crumb, size_t seed) {
    return record::hashFields(seed, crumb.fields());
}

} // namespace nubo
