// Share links and deposit links ("requests").
#include "testserver/CoreState.h"

#include "platform/Clock.h"
#include "platform/IsoDate.h"

#include <QDateTime>

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

enum class Field { text, boolean, integer, date, password };

struct Setting {
    const char *key;
    Field field;
    bool clearable; // JSON null removes the value
};

const Setting shareSettings[] = {
    {"label", Field::text, false},          {"canDownload", Field::boolean, false},
    {"singleUse", Field::boolean, false},   {"password", Field::password, true},
    {"expiresAt", Field::date, true},       {"maxViews", Field::integer, true},
    {"maxDownloads", Field::integer, true},
};

const Setting portalSettings[] = {
    {"title", Field::text, false},
    {"description", Field::text, false},
    {"instructions", Field::text, false},
    {"active", Field::boolean, false},
    {"maxFileBytes", Field::integer, false},
    {"maxTotalBytes", Field::integer, false},
    {"maxFilesPerSubmission", Field::integer, false},
    {"subfolderPerSubmission", Field::boolean, false},
    {"notifyOwner", Field::boolean, false},
    {"password", Field::password, true},
    {"expiresAt", Field::date, true},
};

// A link's times follow the shared clock, so that a test can carry a link past its expiry.
Date linkNow() {
    return Clock::shared()->now();
}

std::optional<Date> dateOf(const QJsonValue &value) {
    const QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return at.isValid() ? std::optional(Date::fromQDateTime(at)) : std::nullopt;
}

bool expired(const QJsonObject &link, Date now) {
    const std::optional<Date> expiresAt = dateOf(link.value("expiresAt"));
    return expiresAt && *expiresAt <= now;
}

// The link as its owner sees it at `now`: the state word follows revocation and expiry.
QJsonObject shownShare(QJsonObject link, Date now) {
    link.insert("status", link.contains("revokedAt") ? "revoked" : expired(link, now) ? "expired" : "active");
    return link;
}

QJsonObject shownPortal(QJsonObject portal, Date now) {
    const QString state = portal.contains("revokedAt")      ? QStringLiteral("revoked")
                          : expired(portal, now)            ? QStringLiteral("expired")
                          : portal.value("active").toBool() ? QStringLiteral("open")
                                                            : QStringLiteral("paused");
    portal.insert("state", state);
    return portal;
}

using Shown = QJsonObject (*)(QJsonObject, Date);

bool fits(const QJsonValue &value, Field field) {
    switch (field) {
    case Field::text:
    case Field::password:
        return value.isString();
    case Field::boolean:
        return value.isBool();
    case Field::integer:
        return value.isDouble() && value.toDouble() == double(value.toInteger()) && value.toInteger() >= 0;
    case Field::date:
        return value.isString() && QDateTime::fromString(value.toString(), Qt::ISODateWithMs).isValid();
    }
    return false;
}

// Copies the settings present in the body into `record`; false (answered) on a bad value.
template <std::size_t N> bool applySettings(Call &call, QJsonObject &record, const Setting (&settings)[N]) {
    for (const Setting &setting : settings) {
        const QString key = QString::fromLatin1(setting.key);
        if (!call.json.contains(key)) continue;
        const QJsonValue value = call.json.value(key);
        if (value.isNull() && setting.clearable) {
            if (setting.field == Field::password)
                record.insert("hasPassword", false);
            else
                record.remove(key);
            continue;
        }
        if (!fits(value, setting.field)) {
            call.sendError(400, "bad_request", "invalid value for " + key);
            return false;
        }
        if (setting.field == Field::date && *dateOf(value) <= linkNow()) {
            call.sendError(400, "bad_expiry", "the expiry must lie in the future");
            return false;
        }
        if (setting.field == Field::password)
            record.insert("hasPassword", !value.toString().isEmpty());
        else
            record.insert(key, value);
    }
    return true;
}

// The caller's link of that kind, or an answered 404.
QJsonObject *ownLink(State &state, Call &call, QHash<QString, QJsonObject> &links) {
    auto found = links.find(call.param("id"));
    if (found == links.end() || state.linkOwner.value(found.key()) != call.accountId) {
        call.sendError(404, "not_found", "no such link");
        return nullptr;
    }
    return &found.value();
}

QString newLink(State &state, Call &call, QHash<QString, QJsonObject> &links, QJsonObject record) {
    const QString id = record.value("id").toString();
    links.insert(id, record);
    state.linkOwner.insert(id, call.accountId);
    state.linkToken.insert(id, randomText(16));
    return state.linkToken.value(id);
}

void revokeLink(State &state, Call &call, QHash<QString, QJsonObject> &links) {
    QJsonObject *link = ownLink(state, call, links);
    if (!link) return;
    if (call.query("purge") == QLatin1String("1")) {
        links.remove(call.param("id"));
        state.linkOwner.remove(call.param("id"));
        state.linkToken.remove(call.param("id"));
    } else {
        link->insert("revokedAt", isoString(linkNow()));
        if (link->contains("active")) link->insert("active", false);
    }
    sendOk(call);
}

void rotateLink(State &state, Call &call, QHash<QString, QJsonObject> &links, const char *kind) {
    if (!ownLink(state, call, links) || !call.requireJsonObject()) return;
    const QString token = randomText(16);
    state.linkToken.insert(call.param("id"), token);
    call.send(200, {{"url", state.linkURL(kind, token)}});
}

QJsonArray linksOf(State &state, const QString &account, const QHash<QString, QJsonObject> &links,
                   Shown shown, const std::function<bool(const QJsonObject &)> &keep) {
    QList<QJsonObject> list;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (state.linkOwner.value(it.key()) == account && keep(it.value())) list.append(it.value());
    }
    // Oldest first; links made at the same instant in the order they were made.
    const auto order = [](const QJsonObject &link) {
        return std::pair(link.value("createdAt").toString(),
                         link.value("id").toString().section(u'-', 1).toLongLong());
    };
    std::sort(list.begin(), list.end(),
              [&](const QJsonObject &a, const QJsonObject &b) { return order(a) < order(b); });
    const Date now = linkNow();
    QJsonArray array;
    for (const QJsonObject &link : list)
        array.append(shown(link, now));
    return array;
}

// ---- Share links ----

void listShares(State &state, Call &call) {
    const QString target = call.request.has_param("fileId")     ? call.query("fileId")
                           : call.request.has_param("folderId") ? call.query("folderId")
                                                                : QString();
    sendJsonValue(call, 200,
                  linksOf(state, call.accountId, state.shares, shownShare, [&](const QJsonObject &link) {
                      return target.isEmpty() || link.value("targetId").toString() == target;
                  }));
}

void createShare(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    const bool folder = call.json.contains("folderId");
    const QString target = call.json.value(folder ? "folderId" : "fileId").toString();
    const QJsonObject *item = state.item(call.accountId, target);
    if (!item || isFolder(*item) != folder) return call.sendError(404, "not_found", "no such item to share");
    QJsonObject link{{"id", state.newId(QStringLiteral("sh-"))},
                     {"type", item->value("type")},
                     {"targetId", target},
                     {"targetName", item->value("name")},
                     {"label", ""},
                     {"canDownload", true},
                     {"hasPassword", false},
                     {"viewCount", 0},
                     {"downloadCount", 0},
                     {"singleUse", false},
                     {"createdAt", isoString(linkNow())}};
    if (!applySettings(call, link, shareSettings)) return;
    const QString token = newLink(state, call, state.shares, link);
    call.send(200, {{"share", shownShare(link, linkNow())}, {"url", state.linkURL("s", token)}});
}

void updateShare(State &state, Call &call) {
    QJsonObject *link = ownLink(state, call, state.shares);
    if (!link || !call.requireJsonObject()) return;
    if (call.json.contains("fileId") || call.json.contains("folderId"))
        return call.sendError(400, "bad_request", "a link keeps its item");
    QJsonObject changed = *link;
    if (!applySettings(call, changed, shareSettings)) return;
    *link = changed;
    call.send(200, shownShare(changed, linkNow()));
}

void revokeShare(State &state, Call &call) {
    revokeLink(state, call, state.shares);
}

void rotateShare(State &state, Call &call) {
    rotateLink(state, call, state.shares, "s");
}

void shareEvents(State &state, Call &call) {
    if (ownLink(state, call, state.shares)) sendJsonValue(call, 200, QJsonArray());
}

// ---- Deposit links ----

void listPortals(State &state, Call &call) {
    sendJsonValue(
        call, 200,
        linksOf(state, call.accountId, state.portals, shownPortal, [](const QJsonObject &) { return true; }));
}

void createPortal(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    const QJsonObject *folder = state.item(call.accountId, call.json.value("folderId").toString());
    if (!folder || !isFolder(*folder)) return call.sendError(404, "not_found", "no such folder");
    if (call.json.value("title").toString().trimmed().isEmpty())
        return call.sendError(400, "bad_request", "a deposit link needs a title");
    QJsonObject portal{{"id", state.newId(QStringLiteral("rq-"))},
                       {"folderId", folder->value("id")},
                       {"folderName", folder->value("name")},
                       {"title", ""},
                       {"description", ""},
                       {"instructions", ""},
                       {"hasPassword", false},
                       {"active", true},
                       {"maxFileBytes", qint64(1) << 30},
                       {"maxTotalBytes", qint64(10) << 30},
                       {"maxFilesPerSubmission", 20},
                       {"allowedExtensions", QJsonArray()},
                       {"subfolderPerSubmission", true},
                       {"notifyOwner", true},
                       {"bytesReceived", 0},
                       {"submissions", 0},
                       {"createdAt", isoString(linkNow())}};
    if (!applySettings(call, portal, portalSettings)) return;
    if (call.json.contains("allowedExtensions"))
        portal.insert("allowedExtensions", call.json.value("allowedExtensions"));
    const QString token = newLink(state, call, state.portals, portal);
    call.send(200, {{"request", shownPortal(portal, linkNow())}, {"url", state.linkURL("r", token)}});
}

void updatePortal(State &state, Call &call) {
    QJsonObject *portal = ownLink(state, call, state.portals);
    if (!portal || !call.requireJsonObject()) return;
    QJsonObject changed = *portal;
    if (!applySettings(call, changed, portalSettings)) return;
    if (call.json.contains("allowedExtensions"))
        changed.insert("allowedExtensions", call.json.value("allowedExtensions"));
    *portal = changed;
    call.send(200, shownPortal(changed, linkNow()));
}

void revokePortal(State &state, Call &call) {
    revokeLink(state, call, state.portals);
}

void rotatePortal(State &state, Call &call) {
    rotateLink(state, call, state.portals, "r");
}

void portalSubmissions(State &state, Call &call) {
    if (ownLink(state, call, state.portals)) sendJsonValue(call, 200, QJsonArray());
}

} // namespace

void addLinkRoutes(DriveServer &server, const std::shared_ptr<State> &state) {
    addCoreRoute(server, state, "GET", "/shares", listShares);
    addCoreRoute(server, state, "POST", "/shares", createShare);
    addCoreRoute(server, state, "PATCH", "/shares/{id}", updateShare);
    addCoreRoute(server, state, "DELETE", "/shares/{id}", revokeShare);
    addCoreRoute(server, state, "POST", "/shares/{id}/rotate", rotateShare);
    addCoreRoute(server, state, "GET", "/shares/{id}/events", shareEvents);
    addCoreRoute(server, state, "GET", "/requests", listPortals);
    addCoreRoute(server, state, "POST", "/requests", createPortal);
    addCoreRoute(server, state, "PATCH", "/requests/{id}", updatePortal);
    addCoreRoute(server, state, "DELETE", "/requests/{id}", revokePortal);
    addCoreRoute(server, state, "POST", "/requests/{id}/rotate", rotatePortal);
    addCoreRoute(server, state, "GET", "/requests/{id}/submissions", portalSubmissions);
}

} // namespace nubo::testserver
