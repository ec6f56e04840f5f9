/*
 * Decodes the account's signed-in sessions and server notifications from a json::Reader, and gives
 * both records equality and hashing. Each decode() fills a default record member by member, and
 * the comparisons and hashes then work on the tuple from fields(), so a new member belongs in both
 * places.
 */
#include "core/model/DeviceSession.h"

#include "core/model/RecordFields.h"

namespace nubo {

DeviceSession DeviceSession::decode(const json::Reader &r) {
    DeviceSession session;
    session.id = r.requiredId(QStringLiteral("id"));
    session.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    session.lastSeenAt = r.required<Date>(QStringLiteral("lastSeenAt"));
    session.ip = r.required<QString>(QStringLiteral("ip"));
    session.userAgent = r.required<QString>(QStringLiteral("userAgent"));
    session.method = r.required<QString>(QStringLiteral("method"));
    // This and the device name may be absent; the other members of a session are required.
    session.kind = r.optional<QString>(QStringLiteral("kind"));
    session.deviceName = r.optional<QString>(QStringLiteral("deviceName"));
    session.current = r.required<bool>(QStringLiteral("current"));
    return session;
}

bool DeviceSession::operator==(const DeviceSession &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const DeviceSession &s, size_t seed) {
    return record::hashFields(seed, s.fields());
}

ServerNotification ServerNotification::decode(const json::Reader &r) {
    ServerNotification notification;
    notification.id = r.requiredId(QStringLiteral("id"));
    notification.kind = r.required<QString>(QStringLiteral("kind"));
    // Kept as a generic JSON object, with `kind` as plain text, so a notification of a kind this
    // program does not know still decodes and its data stays available.
    notification.data = r.required<JSONValue::Object>(QStringLiteral("data"));
    notification.read = r.required<bool>(QStringLiteral("read"));
    notification.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    return notification;
}

bool ServerNotification::operator==(const ServerNotification &other) const {
    return record::sameFields(fields(), other.fields());
}

// Covers the same fields as operator==, `data` and `read` included, so marking a notification as
// read changes what it is equal to.
size_t qHash(const ServerNotification &n, size_t seed) {
    return record::hashFields(seed, n.fields());
}

} // namespace nubo
