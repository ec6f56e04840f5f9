// Share links and deposit links ("requests").
#include "testserver/CoreState.h"

#include "platform/Clock.h"
#include "platform/IsoDate.h"

#include <QDateTime>
#include <QFileInfo>

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

// Decides two things in applySettings: which check `fits` makes of the JSON value, and how the
// value is stored. Passwords and dates get extra steps there, the other kinds are copied as they
// came.
enum class Field { text, boolean, integer, date, password, texts, depositorFields };

// One row of the tables below, which list what a client may set. applySettings looks up these keys
// alone, so anything else in a body, such as "viewCount" or "revokedAt", is passed over without an
// error.
struct Setting {
    const char *key;
    Field field;
    bool clearable; // JSON null removes the value
};

// The two limits are clearable because `exhausted` tests for the key itself: with the key gone
// there is no limit, while a stored 0 would mean that no use is left.
const Setting shareSettings[] = {
    {"label", Field::text, false},          {"canDownload", Field::boolean, false},
    {"singleUse", Field::boolean, false},   {"password", Field::password, true},
    {"expiresAt", Field::date, true},       {"maxViews", Field::integer, true},
    {"maxDownloads", Field::integer, true},
};

// The byte limits can't be cleared. shownPortal and fileRefusal read them with toInteger, which
// gives 0 for a missing key, so a link without "maxTotalBytes" would count as full at once.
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
    {"allowedExtensions", Field::texts, false},
    // What the form sends beside the settings, kept and listed as sent.
    {"confirmationMessage", Field::text, false},
    {"brandName", Field::text, false},
    {"retentionNote", Field::text, false},
    {"submissionsPerHour", Field::integer, false},
    {"maxSubmissions", Field::integer, true},
    {"fields", Field::depositorFields, false},
    {"requireConsent", Field::boolean, false},
    {"consentText", Field::text, false},
};

// A link's times follow the shared clock, so that a test can carry a link past its expiry.
Date linkNow() {
    return Clock::shared()->now();
}

// A missing key arrives as an undefined value, whose toString is empty and parses to no valid
// time. "No expiry" and "not a date" therefore both come back as nullopt.
std::optional<Date> dateOf(const QJsonValue &value) {
    const QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return at.isValid() ? std::optional(Date::fromQDateTime(at)) : std::nullopt;
}

// A link is expired from the very instant of "expiresAt" on, not just after it. applySettings
// compares in the same way, so it can't accept an expiry that has already been reached.
bool expired(const QJsonObject &link, Date now) {
    const std::optional<Date> expiresAt = dateOf(link.value("expiresAt"));
    return expiresAt && *expiresAt <= now;
}

// Any of the link's limits is used up: its one use, its views or its downloads.
bool exhausted(const QJsonObject &link) {
    // With "maxViews" 3 the link is used up as soon as "viewCount" is 3, so the fourth view is
    // refused. The contains tests matter, since an absent limit would read as 0 and exhaust each
    // link from the start. A single-use link adds views and downloads together: opening its page
    // once also spends the download.
    const qint64 views = link.value("viewCount").toInteger();
    const qint64 downloads = link.value("downloadCount").toInteger();
    return (link.value("singleUse").toBool() && views + downloads > 0) ||
           (link.contains("maxViews") && views >= link.value("maxViews").toInteger()) ||
           (link.contains("maxDownloads") && downloads >= link.value("maxDownloads").toInteger());
}

// A link keeps the digest of its password under a key that no answer shows.
const QLatin1String passwordKey("passwordSha256");

// Keeps "hasPassword" and the digest in step, which passwordHolds relies on: it looks at the flag
// first and at the digest only when the flag is set. An empty password means no protection and
// drops both.
void setPassword(QJsonObject &link, const QString &password) {
    link.insert("hasPassword", !password.isEmpty());
    if (password.isEmpty())
        link.remove(passwordKey);
    else
        link.insert(passwordKey, sha256Hex(password.toUtf8()));
}

// The link as its owner sees it at `now`: the state word follows revocation,
// expiry and the limits.
QJsonObject shownShare(QJsonObject link, Date now) {
    // The first match wins, so a revoked link stays "revoked" even when it has expired too.
    // shareRefusal uses the same word, which keeps what the owner reads and what an outsider meets
    // in agreement.
    const QString status = link.contains("revokedAt") ? QStringLiteral("revoked")
                           : expired(link, now)       ? QStringLiteral("expired")
                           : exhausted(link)          ? QStringLiteral("exhausted")
                                                      : QStringLiteral("active");
    // `link` is a copy. The status goes into the answer and not into the stored record, where it
    // would go stale as the clock moves, and removing the digest here leaves the stored one in
    // place.
    link.insert("status", status);
    link.remove(passwordKey);
    return link;
}

// Works out the state on a copy, as shownShare does. `deposit` takes files only in the state
// "open", so a new state word added here closes the link for depositors unless `deposit` is
// changed as well.
QJsonObject shownPortal(QJsonObject portal, Date now) {
    // Reaching the total exactly is already full: with a limit of 100 bytes and 100 received, not
    // even an empty file gets in. Full is tested before "active", so a paused link that is also
    // full shows "full".
    const bool full = portal.value("bytesReceived").toInteger() >= portal.value("maxTotalBytes").toInteger();
    const QString state = portal.contains("revokedAt")      ? QStringLiteral("revoked")
                          : expired(portal, now)            ? QStringLiteral("expired")
                          : full                            ? QStringLiteral("full")
                          : portal.value("active").toBool() ? QStringLiteral("open")
                                                            : QStringLiteral("paused");
    portal.insert("state", state);
    portal.remove(passwordKey);
    return portal;
}

using Shown = QJsonObject (*)(QJsonObject, Date);

// An empty array passes, which is how a client lifts the restriction on extensions again.
bool allTexts(const QJsonValue &value) {
    if (!value.isArray()) return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isString(); });
}

// What a deposit link asks of its depositors: "off", "optional" or
// "required" for "name", "email" and "reference", and a list "custom".
bool depositorFields(const QJsonValue &value) {
    // All three words must be present, since a missing key reads as an empty string and that is
    // not in the list. "custom" may be left out; when sent it has to be an array, whose elements
    // are not looked at.
    if (!value.isObject()) return false;
    const QJsonObject fields = value.toObject();
    static const QStringList words{QStringLiteral("off"), QStringLiteral("optional"), QStringLiteral("required")};
    for (const char *key : {"name", "email", "reference"})
        if (!words.contains(fields.value(QLatin1String(key)).toString())) return false;
    return !fields.contains("custom") || fields.value("custom").isArray();
}

// Checks the JSON type and range of one value without changing it. Null fits no kind, so null for
// a setting that is not clearable ends as a 400.
bool fits(const QJsonValue &value, Field field) {
    switch (field) {
    case Field::text:
    case Field::password:
        return value.isString();
    case Field::boolean:
        return value.isBool();
    case Field::integer:
        // JSON has one number type, so whole numbers have to be told apart by value. For 2.5
        // toInteger falls back to 0, the two sides differ and the value is refused; 20 and 20.0
        // both pass, -1 fails the last test.
        return value.isDouble() && value.toDouble() == double(value.toInteger()) && value.toInteger() >= 0;
    case Field::date:
        // Parses with the same format as dateOf, so a date accepted here is sure to give dateOf a
        // value. applySettings depends on that when it dereferences the result.
        return value.isString() && QDateTime::fromString(value.toString(), Qt::ISODateWithMs).isValid();
    case Field::texts:
        return allTexts(value);
    case Field::depositorFields:
        return depositorFields(value);
    }
    return false;
}

// Copies the settings present in the body into `record`; false (answered) on a bad value.
template <std::size_t N> bool applySettings(Call &call, QJsonObject &record, const Setting (&settings)[N]) {
    // Writes into `record` as it goes, so after a bad value the earlier settings are already
    // changed. Callers must therefore pass a record that is not stored yet, or a copy, and store
    // it only on true.
    for (const Setting &setting : settings) {
        const QString key = QString::fromLatin1(setting.key);
        if (!call.json.contains(key)) continue;
        const QJsonValue value = call.json.value(key);
        // For example, {"maxViews": null} lifts the limit, while {"label": null} goes on to `fits`
        // and is answered with 400.
        if (value.isNull() && setting.clearable) {
            // Removing the key "password" would do nothing, as the record holds a digest and a
            // flag instead. setPassword with an empty string clears both.
            if (setting.field == Field::password)
                setPassword(record, QString());
            else
                record.remove(key);
            continue;
        }
        if (!fits(value, setting.field)) {
            call.sendError(400, "bad_request", "invalid value for " + key);
            return false;
        }
        // Has to come after `fits`, because dateOf gives no value for an unreadable date and
        // dereferencing it would be undefined.
        if (setting.field == Field::date && *dateOf(value) <= linkNow()) {
            call.sendError(400, "bad_expiry", "the expiry must lie in the future");
            return false;
        }
        if (setting.field == Field::password)
            setPassword(record, value.toString());
        else
            record.insert(key, value);
    }
    return true;
}

// The caller's link of that kind, or an answered 404.
QJsonObject *ownLink(State &state, Call &call, QHash<QString, QJsonObject> &links) {
    // A link of another account gets the same 404 as an unknown id, so the answer does not tell
    // that it exists. The returned pointer leads into `links` and is good only until an entry is
    // added to or removed from that hash.
    auto found = links.find(call.param("id"));
    if (found == links.end() || state.linkOwner.value(found.key()) != call.accountId) {
        call.sendError(404, "not_found", "no such link");
        return nullptr;
    }
    return &found.value();
}

// Files a finished record under its own "id" and returns the fresh token for the address. Owners
// and tokens of both kinds of link share one map each, so ids must differ across kinds; the
// prefixes "sh-" and "rq-" see to that.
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
    // Purging forgets the link and all that is kept under its id, so its address then answers 404.
    // Events belong to share links and submissions to deposit links; removing the one that does
    // not apply has no effect. `link` dangles after the first removal and must not be used in this
    // branch.
    if (call.query("purge") == QLatin1String("1")) {
        links.remove(call.param("id"));
        state.linkOwner.remove(call.param("id"));
        state.linkToken.remove(call.param("id"));
        state.shareEvents.remove(call.param("id"));
        state.submissions.remove(call.param("id"));
    } else {
        // Without a purge the record stays, with its owner and token. The owner still finds it in
        // the list as "revoked", and its public address answers 410 and not 404.
        link->insert("revokedAt", isoString(linkNow()));
        // Deposit links carry "active" and share links do not; the test keeps the key from being
        // added to a share link.
        if (link->contains("active")) link->insert("active", false);
    }
    sendOk(call);
}

// Overwrites the one token kept for the link, so the old address stops working at once, while
// counters, settings and history stay. `kind` is the path letter of the public route, "s" or "r".
// A revoked link gets a new address too, but remains revoked.
void rotateLink(State &state, Call &call, QHash<QString, QJsonObject> &links, const char *kind) {
    if (!ownLink(state, call, links) || !call.requireJsonObject()) return;
    const QString token = randomText(16);
    state.linkToken.insert(call.param("id"), token);
    call.send(200, {{"url", state.linkURL(kind, token)}});
}

QJsonArray linksOf(State &state, const QString &account, const QHash<QString, QJsonObject> &links,
                   Shown shown, const std::function<bool(const QJsonObject &)> &keep) {
    // The hash yields links in no useful order, so the matches are copied out and sorted before
    // they are shown.
    QList<QJsonObject> list;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (state.linkOwner.value(it.key()) == account && keep(it.value())) list.append(it.value());
    }
    // Oldest first; links made at the same instant in the order they were made.
    const auto order = [](const QJsonObject &link) {
        // The number after the dash is compared as a number: "sh-2" comes before "sh-10", which a
        // comparison of text would turn round. It matters when a test holds the clock still and
        // several links get the same "createdAt".
        return std::pair(link.value("createdAt").toString(),
                         link.value("id").toString().section(u'-', 1).toLongLong());
    };
    std::sort(list.begin(), list.end(),
              [&](const QJsonObject &a, const QJsonObject &b) { return order(a) < order(b); });
    // Read once, so that all links in one answer are judged at the same instant.
    const Date now = linkNow();
    QJsonArray array;
    for (const QJsonObject &link : list)
        array.append(shown(link, now));
    return array;
}

// ---- Share links ----

void listShares(State &state, Call &call) {
    // "fileId" wins when both are given. With neither, or with an empty value, the target is empty
    // and the filter below lets each link of the account through.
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
    // The presence of "folderId" decides what is being shared, and it wins over "fileId". The type
    // check below then refuses a file's id sent as "folderId", and the reverse, with 404.
    const bool folder = call.json.contains("folderId");
    const QString target = call.json.value(folder ? "folderId" : "fileId").toString();
    const QJsonObject *item = state.item(call.accountId, target);
    if (!item || isFolder(*item) != folder) return call.sendError(404, "not_found", "no such item to share");
    // These defaults hold for whatever the body leaves out. The target's name and type are copied,
    // so the list of links needs no lookup of the item.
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
    // Nothing is stored before this check has passed, so a refused request leaves no link behind.
    if (!applySettings(call, link, shareSettings)) return;
    const QString token = newLink(state, call, state.shares, link);
    // The address is given out here and again by rotateShare. The records that listShares returns
    // do not contain the token.
    call.send(200, {{"share", shownShare(link, linkNow())}, {"url", state.linkURL("s", token)}});
}

void updateShare(State &state, Call &call) {
    // Counters and "revokedAt" are in no settings table, so an update can't reset or revive them
    // directly. Raising a limit does reopen a used-up link: with 3 views and "maxViews" changed
    // from 3 to 5 it is active again.
    QJsonObject *link = ownLink(state, call, state.shares);
    if (!link || !call.requireJsonObject()) return;
    if (call.json.contains("fileId") || call.json.contains("folderId"))
        return call.sendError(400, "bad_request", "a link keeps its item");
    // The settings go into a copy first, so that one bad value leaves the stored link as it was,
    // including the settings before it in the table.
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

// What happened through a link, newest first.
QJsonArray newestFirst(const QJsonArray &records) {
    // Records are appended as they happen, so turning the list round is enough and no timestamps
    // need comparing.
    QJsonArray result;
    for (const QJsonValue &record : records)
        result.prepend(record);
    return result;
}

void shareEvents(State &state, Call &call) {
    // On failure ownLink has already sent the 404, so there is nothing left to answer here.
    if (ownLink(state, call, state.shares))
        sendJsonValue(call, 200, newestFirst(state.shareEvents.value(call.param("id"))));
}

// ---- Deposit links ----

void listPortals(State &state, Call &call) {
    sendJsonValue(
        call, 200,
        linksOf(state, call.accountId, state.portals, shownPortal, [](const QJsonObject &) { return true; }));
}

// POST /requests: "root" as the folder stands for the account's root folder.
void createPortal(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    QString folderId = call.json.value("folderId").toString();
    // Done before the lookup, since "root" is not an item's id. The record below takes the id from
    // the folder found, so "root" itself is not stored.
    if (folderId == QLatin1String("root")) folderId = state.rootFor(call.accountId);
    const QJsonObject *folder = state.item(call.accountId, folderId);
    if (!folder || !isFolder(*folder)) return call.sendError(404, "not_found", "no such folder");
    // Checked apart from the table, where a missing key is simply skipped and an empty text is
    // valid. A title that is not a string reads as empty and is refused here as well.
    if (call.json.value("title").toString().trimmed().isEmpty())
        return call.sendError(400, "bad_request", "a deposit link needs a title");
    // The limits default to 1 GiB a file and 10 GiB in total. The qint64 casts are needed: 10
    // shifted left by 30 does not fit a 32-bit int.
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
    const QString token = newLink(state, call, state.portals, portal);
    call.send(200, {{"request", shownPortal(portal, linkNow())}, {"url", state.linkURL("r", token)}});
}

void updatePortal(State &state, Call &call) {
    QJsonObject *portal = ownLink(state, call, state.portals);
    if (!portal || !call.requireJsonObject()) return;
    // Changed as a copy for the same reason as in updateShare. A "folderId" in the body has no row
    // in the table and is ignored, so the receiving folder stays the same.
    QJsonObject changed = *portal;
    if (!applySettings(call, changed, portalSettings)) return;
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
    if (ownLink(state, call, state.portals))
        sendJsonValue(call, 200, newestFirst(state.submissions.value(call.param("id"))));
}

// ---- At a link's public address ----

// The id of the link of that kind whose address ends in `token`; empty when none.
QString linkAt(const State &state, const QHash<QString, QJsonObject> &links, const QString &token) {
    // Tokens of both kinds lie in one map, so the contains test is what keeps a share link's token
    // from opening as a deposit link, and the reverse.
    for (auto it = state.linkToken.cbegin(); it != state.linkToken.cend(); ++it) {
        if (it.value() == token && links.contains(it.key())) return it.key();
    }
    return {};
}

// A protected link wants its password in "X-NBO-Password".
bool passwordHolds(const QJsonObject &link, const Call &call) {
    if (!link.value("hasPassword").toBool()) return true;
    // The header's bytes are hashed as received, while setPassword hashed UTF-8. A password beyond
    // ASCII therefore matches only when the client sends it as UTF-8.
    const QByteArray given = QByteArray::fromStdString(call.request.get_header_value("X-NBO-Password"));
    return sha256Hex(given) == link.value(passwordKey).toString();
}

// The status and code go to the outsider, the detail into the event that the owner reads.
struct Refusal {
    int status;
    QString code;
    QString detail; // the access event's explanation
};

// Why an outsider may not open (or download) the shared item; nothing when they may.
std::optional<Refusal> shareRefusal(const QJsonObject &link, const QJsonObject *item, const Call &call,
                                    bool download, Date now) {
    // The order decides what an outsider learns. A link that is no longer active answers 410, such
    // as "link_expired", before any password is asked for, and whether downloads are allowed shows
    // only after the password is right.
    const QString status = shownShare(link, now).value("status").toString();
    if (status != QLatin1String("active")) return Refusal{410, "link_" + status, status};
    if (!item || item->contains("trashedAt")) return Refusal{404, "not_found", "gone"};
    if (!passwordHolds(link, call)) return Refusal{401, "password_required", "password"};
    // A shared folder can be viewed but not downloaded, whatever "canDownload" says.
    if (download && (!link.value("canDownload").toBool() || isFolder(*item)))
        return Refusal{403, "download_forbidden", "download"};
    return std::nullopt;
}

// GET /s/{token}: an outsider opens a share link, or with "download=1" fetches
// the shared file. Every attempt at a known link is an access event.
void openShare(State &state, Call &call) {
    const QString id = linkAt(state, state.shares, call.param("token"));
    // Without a link there is no owner to record an event for, so an unknown token leaves no
    // trace.
    if (id.isEmpty()) return call.sendError(404, "not_found", "no such link");
    QJsonObject &link = state.shares[id];
    const QString itemId = link.value("targetId").toString();
    const QJsonObject *item = state.item(state.linkOwner.value(id), itemId);
    const bool download = call.query("download") == QLatin1String("1");
    const Date now = linkNow();
    // Judged before the counter moves. With "maxViews" 1 the first view is checked against 0 and
    // allowed, and the second is checked against 1 and refused.
    const std::optional<Refusal> refusal = shareRefusal(link, item, call, download, now);
    state.shareEvents[id].append(
        QJsonObject{{"id", state.newId(QStringLiteral("ev-"))},
                    {"at", isoString(now)},
                    {"kind", download ? "download" : "view"},
                    {"ok", !refusal},
                    {"ip", QString::fromStdString(call.request.remote_addr)},
                    {"userAgent", QString::fromStdString(call.request.get_header_value("User-Agent"))},
                    {"detail", refusal ? refusal->detail : QString()}});
    // Set for refused attempts too, in contrast to the counters below, which move only when the
    // link opens.
    link.insert("lastAccessAt", isoString(now));
    if (refusal) return call.sendError(refusal->status, refusal->code, "the link does not open");
    const char *counter = download ? "downloadCount" : "viewCount";
    link.insert(counter, link.value(counter).toInteger() + 1);
    if (!download) {
        return call.send(200, {{"type", item->value("type")},
                               {"name", item->value("name")},
                               {"size", item->value("size")},
                               {"canDownload", link.value("canDownload")}});
    }
    call.response.status = 200;
    // Sends the newest version at this moment, so a link follows its file when new content is
    // uploaded later.
    sendContent(call.response, state.currentContent(itemId));
}

// Why the deposit link refuses a file of `size` bytes named `name`; empty when it takes it.
QString fileRefusal(const QJsonObject &portal, const QString &name, qint64 size) {
    // The first reason that applies is the one reported. A file may fill the total exactly: with a
    // limit of 100 and 90 received, 10 bytes are taken and 11 are "quota".
    if (size > portal.value("maxFileBytes").toInteger()) return QStringLiteral("too_large");
    if (portal.value("bytesReceived").toInteger() + size > portal.value("maxTotalBytes").toInteger())
        return QStringLiteral("quota");
    const QStringList allowed = stringList(portal.value("allowedExtensions"));
    // Takes what follows the last dot, so "a.tar.gz" counts as "gz" and must be listed in that
    // form.
    const QString extension = QFileInfo(name).suffix().toLower();
    const bool listed = std::any_of(allowed.cbegin(), allowed.cend(), [&](const QString &entry) {
        // Entries may be written with or without the dot and in either case: ".PDF" and "pdf" both
        // match "scan.Pdf".
        return entry.toLower().remove(0, entry.startsWith(u'.') ? 1 : 0) == extension;
    });
    return allowed.isEmpty() || listed ? QString() : QStringLiteral("extension");
}

// POST /r/{token}?filename=...[&name=&email=&reference=]: an outsider deposits
// one file (the body) through a deposit link. The deposit is recorded whether
// the file is placed or refused; a placed file lands in the receiving folder,
// or in a folder of its own there, and the owner is told when they asked to be.
void deposit(State &state, Call &call) {
    const QString id = linkAt(state, state.portals, call.param("token"));
    if (id.isEmpty()) return call.sendError(404, "not_found", "no such link");
    QJsonObject &portal = state.portals[id];
    const Date now = linkNow();
    const QString word = shownPortal(portal, now).value("state").toString();
    // This and the refusals up to the folder check answer at once and leave no submission. Only a
    // file turned down by fileRefusal below is recorded as rejected.
    if (word != QLatin1String("open")) return call.sendError(410, "request_" + word, "no deposits now");
    if (!passwordHolds(portal, call)) return call.sendError(401, "password_required", "password wanted");
    const QString fileName = call.query("filename");
    if (!validName(fileName)) return call.sendError(400, "bad_request", "filename is required");
    const QString account = state.linkOwner.value(id);
    const QJsonObject *folder = state.item(account, portal.value("folderId").toString());
    if (!folder || folder->contains("trashedAt"))
        return call.sendError(404, "not_found", "the receiving folder is gone");

    const QByteArray bytes = QByteArray::fromStdString(call.request.body);
    const QString refusal = fileRefusal(portal, fileName, bytes.size());
    const qint64 number = portal.value("submissions").toInteger() + 1;
    // Refused files use up a number as well. The number is padded to at least four digits: 7 gives
    // "DEP-0007" and 12345 gives "DEP-12345".
    const QString ref = QStringLiteral("DEP-%1").arg(number, 4, 10, QChar(u'0'));
    const QString depositor = call.query("name");
    QJsonObject submission{{"id", state.newId(QStringLiteral("sub-"))},
                           {"ref", ref},
                           {"status", refusal.isEmpty() ? "completed" : "rejected"},
                           {"name", depositor},
                           {"email", call.query("email")},
                           {"reference", call.query("reference")},
                           {"createdAt", isoString(now)},
                           {"completedAt", isoString(now)},
                           {"files", 1},
                           {"placed", refusal.isEmpty() ? 1 : 0},
                           {"rejected", refusal.isEmpty() ? 0 : 1},
                           {"bytes", refusal.isEmpty() ? qint64(bytes.size()) : 0}};
    portal.insert("submissions", number);
    if (refusal.isEmpty()) {
        // Read before the saves below, which insert into the item table that `folder` points into.
        QString target = folder->value("id").toString();
        if (portal.value("subfolderPerSubmission").toBool()) {
            const QString name =
                depositor.trimmed().isEmpty() ? ref : ref + QStringLiteral(" – ") + depositor;
            const QJsonObject own =
                state.newItem(QStringLiteral("folder"), state.freeName(account, target, name), target);
            // The folder is stored before the file goes in, so that the file's parent exists when
            // the file is named and saved.
            state.save(account, own);
            target = own.value("id").toString();
        }
        QJsonObject file =
            state.newItem(QStringLiteral("file"), state.freeName(account, target, fileName), target);
        // Must come before the save, since it sets the size and digest on `file` that the save
        // stores and counts towards the account's use.
        state.addVersion(file, bytes);
        state.save(account, file);
        submission.insert("folderId", target);
        // Only placed files count towards the total; a refused one takes nothing from it.
        portal.insert("bytesReceived", portal.value("bytesReceived").toInteger() + bytes.size());
        if (portal.value("notifyOwner").toBool())
            state.notify(account, QStringLiteral("request.submission"),
                         {{"name", depositor}, {"placed", 1}, {"title", portal.value("title")}});
    }
    // Appended last, so that the stored record includes the "folderId" set when the file was
    // placed.
    state.submissions[id].append(submission);
    if (!refusal.isEmpty())
        return call.send(422, {{"error", "file_rejected"}, {"message", refusal}, {"submission", submission}});
    call.send(200, {{"submission", submission}});
}

} // namespace

// Each handler registered here runs with the drive locked. The last two are for outsiders, which
// leaves out the "/api/v1" prefix and the token and CSRF checks. Their paths have to agree with
// the "s" and "r" given to linkURL, or the addresses handed out lead nowhere.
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
    addCoreRoute(server, state, "GET", "/s/{token}", openShare, Access::outsider);
    addCoreRoute(server, state, "POST", "/r/{token}", deposit, Access::outsider);
}

} // namespace nubo::testserver
