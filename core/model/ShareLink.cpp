/*
 * Reads share links and their recorded accesses from JSON, and writes the settings that create or
 * change a link. Comparing and hashing both records goes through fields(), so a member added to a
 * struct but not to that tuple would count in neither. Settings travel outwards only: encode() is
 * write() without a target, and a body that creates a link also names the shared item.
 */
#include "core/model/ShareLink.h"

#include "core/model/RecordFields.h"

namespace nubo {

ShareLink ShareLink::decode(const json::Reader &r) {
    ShareLink link;
    link.id = r.requiredId(QStringLiteral("id"));
    link.type = r.required<ItemKind>(QStringLiteral("type"));
    link.targetId = r.optionalId(QStringLiteral("targetId"));
    link.targetName = r.required<QString>(QStringLiteral("targetName"));
    link.label = r.required<QString>(QStringLiteral("label"));
    link.canDownload = r.required<bool>(QStringLiteral("canDownload"));
    link.hasPassword = r.required<bool>(QStringLiteral("hasPassword"));
    link.expiresAt = r.optional<Date>(QStringLiteral("expiresAt"));
    // An absent limit stays nullopt, which keeps it apart from a limit of 0. The counters are
    // required, so they have no such third case.
    link.maxViews = r.optional<qint64>(QStringLiteral("maxViews"));
    link.viewCount = r.required<qint64>(QStringLiteral("viewCount"));
    link.maxDownloads = r.optional<qint64>(QStringLiteral("maxDownloads"));
    link.downloadCount = r.required<qint64>(QStringLiteral("downloadCount"));
    link.singleUse = r.required<bool>(QStringLiteral("singleUse"));
    link.revokedAt = r.optional<Date>(QStringLiteral("revokedAt"));
    link.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    link.lastAccessAt = r.optional<Date>(QStringLiteral("lastAccessAt"));
    // Kept as the server's own word and not mapped to an enum, so a status unknown to this client
    // still decodes; isActive() is then false.
    link.status = r.required<QString>(QStringLiteral("status"));
    return link;
}

bool ShareLink::operator==(const ShareLink &other) const {
    return record::sameFields(fields(), other.fields());
}

// Must cover the same fields as operator==, because QHash and QSet rely on equal links having
// equal hashes.
size_t qHash(const ShareLink &link, size_t seed) {
    return record::hashFields(seed, link.fields());
}

ShareAccessEvent ShareAccessEvent::decode(const json::Reader &r) {
    ShareAccessEvent event;
    event.id = r.requiredId(QStringLiteral("id"));
    event.at = r.required<Date>(QStringLiteral("at"));
    event.kind = r.required<QString>(QStringLiteral("kind"));
    event.ok = r.required<bool>(QStringLiteral("ok"));
    event.ip = r.required<QString>(QStringLiteral("ip"));
    event.userAgent = r.required<QString>(QStringLiteral("userAgent"));
    event.detail = r.required<QString>(QStringLiteral("detail"));
    return event;
}

bool ShareAccessEvent::operator==(const ShareAccessEvent &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const ShareAccessEvent &event, size_t seed) {
    return record::hashFields(seed, event.fields());
}

void ShareSettings::write(json::Writer &w, const std::optional<Target> &target) const {
    w.addOptional(QStringLiteral("label"), label)
        .addOptional(QStringLiteral("canDownload"), canDownload)
        .addOptional(QStringLiteral("singleUse"), singleUse);
    // These four have a third state beside absent and set. For maxViews, an untouched field leaves
    // the key out, a cleared one sends null, and a value of 5 sends 5.
    record::addTriState(w, QStringLiteral("password"), password);
    record::addTriState(w, QStringLiteral("expiresAt"), expiresAt);
    record::addTriState(w, QStringLiteral("maxViews"), maxViews);
    record::addTriState(w, QStringLiteral("maxDownloads"), maxDownloads);
    // One target gives one key: a folder is sent under "folderId", any other kind under "fileId".
    // These two names come from shareSettingsKeyNames, whereas the settings above spell theirs as
    // literals, so renaming one of those keys means changing both places.
    if (target) w.add(rawValue(target->kind == ItemKind::folder ? K::folderId : K::fileId), target->id);
}

QString rawValue(ShareSettings::K key) {
    return json::enumText(key, shareSettingsKeyNames);
}

std::optional<ShareSettings::K> shareSettingsKeyFromRawValue(QStringView text) {
    return json::enumFromText(text, shareSettingsKeyNames);
}

size_t qHash(ShareSettings::K key, size_t seed) {
    return ::qHash(rawValue(key), seed);
}

bool ShareSettings::operator==(const ShareSettings &other) const {
    return record::sameFields(fields(), other.fields());
}

} // namespace nubo
