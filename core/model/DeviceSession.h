#pragma once

// Records about the account rather than its files: signed-in sessions and
// server notifications.

#include "core/model/JSONValue.h"
#include "core/model/RecordSupport.h"

#include <optional>
#include <tuple>

namespace nubo {

// One signed-in session of the account.
struct DeviceSession {
    QString id;
    Date createdAt;
    Date lastSeenAt;
    QString ip;
    QString userAgent;
    QString method;
    std::optional<QString> kind; // "device" for an installed application
    std::optional<QString> deviceName;
    bool current = false; // the session that made this request

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(id, createdAt, lastSeenAt, ip, userAgent, method, kind, deviceName, current);
    }
    bool operator==(const DeviceSession &other) const;

    static constexpr const char *typeName = "DeviceSession";
    static DeviceSession decode(const json::Reader &r);
};

size_t qHash(const DeviceSession &session, size_t seed = 0);

// One notification the server keeps for the account.
struct ServerNotification {
    QString id;
    QString kind; // e.g. "request.submission"
    JSONValue::Object data;
    bool read = false;
    Date createdAt;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(id, kind, data, read, createdAt); }
    bool operator==(const ServerNotification &other) const;

    static constexpr const char *typeName = "ServerNotification";
    static ServerNotification decode(const json::Reader &r);
};

size_t qHash(const ServerNotification &notification, size_t seed = 0);

} // namespace nubo
