#include "core/model/DriveItem.h"

#include "core/model/NameRules.h"
#include "core/model/RecordFields.h"

namespace nubo {

using ::qHash;

QString rawValue(ItemKind kind) {
    return json::enumText(kind, itemKindNames);
}

std::optional<ItemKind> itemKindFromRawValue(QStringView text) {
    return json::enumFromText(text, itemKindNames);
}

size_t qHash(ItemKind kind, size_t seed) {
    return qHash(rawValue(kind), seed);
}

QString DriveItem::fileExtension() const {
    return isFolder() ? QString() : NameRules::fileExtension(name);
}

namespace {

QString parentKey(ItemKind kind) {
    return kind == ItemKind::folder ? QStringLiteral("parentId") : QStringLiteral("folderId");
}

} // namespace

DriveItem DriveItem::decode(const json::Reader &r) {
    DriveItem item;
    item.id = r.requiredId(QStringLiteral("id"));
    item.kind = r.required<ItemKind>(QStringLiteral("type"));
    item.name = r.required<QString>(QStringLiteral("name"));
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
