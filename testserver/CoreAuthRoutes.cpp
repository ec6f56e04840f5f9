// Sign-in (passkey and device code), sign-out, device sessions and notifications.
#include "testserver/CoreState.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

const QString devCredential = QStringLiteral("bnCwki1gNKCpK3ZxFXOgbYqrdX"); // "nubo-dev-credential"

// Decodes one field strictly: a missing field, a non-string, an empty string and text with a
// character outside the URL-safe alphabet all give nullopt. Without the abort flag Qt would skip
// bad characters and return the rest.
std::optional<QByteArray> fromBase64URL(const QJsonValue &value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// A WebAuthn assertion for the issued challenge: the fields a real server
// reads, in URL-safe Base64, and client data that names the challenge.
bool wellFormedAssertion(const QJsonValue &value, const QString &challenge) {
    // toObject() gives an empty object for a value of another type, so a body without a usable
    // response fails the type comparison below.
    const QJsonObject assertion = value.toObject();
    const QJsonObject response = assertion.value("response").toObject();
    if (assertion.value("type").toString() != QLatin1String("public-key") ||
        !fromBase64URL(assertion.value("id")) || assertion.value("id") != assertion.value("rawId") ||
        !fromBase64URL(response.value("authenticatorData")) || !fromBase64URL(response.value("signature")))
        return false;
    const std::optional<QByteArray> clientData = fromBase64URL(response.value("clientDataJSON"));
    if (!clientData) return false;
    // Bytes that decode but hold no JSON object parse to an empty one, whose empty type fails the
    // comparison.
    const QJsonObject client = QJsonDocument::fromJson(*clientData).object();
    return client.value("type").toString() == QLatin1String("webauthn.get") &&
           client.value("challenge").toString() == challenge;
}

// The token stays out of the answer; a client names a session by its id, as revokeSession expects.
// Which one is current depends on who asks, so the caller decides.
QJsonObject sessionJson(const State::Session &session, bool current) {
    QJsonObject json{{"id", session.id},
                     {"createdAt", session.createdAt},
                     {"lastSeenAt", session.lastSeenAt},
                     {"ip", "127.0.0.1"},
                     {"userAgent", session.userAgent},
                     {"method", session.method},
                     {"kind", session.kind},
                     {"current", current}};
    if (!session.deviceName.isEmpty()) json.insert("deviceName", session.deviceName);
    return json;
}

// A new session for the dev account; its token.
QString openSession(State &state, const Call &call, const QString &method, const QString &kind,
                    const QString &deviceName) {
    const QString account = state.server.devAccountId();
    // With a preset signInToken every sign-in gets that same token, so several sessions can share
    // it.
    QString token = state.signInToken;
    if (token.isEmpty()) token = state.drive.issueToken(account);
    else state.drive.tokens.insert(token, account); // again, after a sign-out
    const QString stamp = state.now();
    // The values are positional and have to follow the field order of State::Session. The stamp
    // serves as both createdAt and lastSeenAt.
    state.sessions.append({state.newId(QStringLiteral("sess-")), token, account, stamp, stamp,
                           QString::fromStdString(call.request.get_header_value("User-Agent")), method, kind,
                           deviceName});
    return token;
}

// Stores a fresh challenge under a new id, along with whether it is for login or reauth. It stays
// in state.challenges until verify() takes it.
void options(State &state, Call &call, bool reauth) {
    if (!call.requireJsonObject()) return;
    const QString id = state.newId(QStringLiteral("chal-"));
    const QString challenge = randomText(32);
    state.challenges.insert(id, {challenge, reauth});
    const QJsonArray allowed{QJsonObject{{"type", "public-key"}, {"id", devCredential}}};
    call.send(200, {{"challengeId", id},
                    {"options", QJsonObject{{"challenge", challenge},
                                            {"timeout", 60000},
                                            {"userVerification", "required"},
                                            {"allowCredentials", allowed}}}});
}

// The challenge named by the body, consumed; false (answered) when unknown or invalid.
bool verify(State &state, Call &call, bool reauth) {
    if (!call.requireJsonObject()) return false;
    const QString id = call.json.value("challengeId").toString();
    // A login challenge cannot serve a reauth or the other way round. The check comes before
    // take(), so an id sent to the wrong route stays usable on the right one.
    if (!state.challenges.contains(id) || state.challenges.value(id).reauth != reauth) {
        call.sendError(400, "challenge_expired", "unknown or expired challenge");
        return false;
    }
    // Taken out before the assertion is examined, so a challenge gets one try: after a 401 the
    // client has to ask for new options.
    const State::Challenge challenge = state.challenges.take(id);
    if (!wellFormedAssertion(call.json.value("response"), challenge.challenge)) {
        call.sendError(401, "authentication_failed", "assertion refused");
        return false;
    }
    return true;
}

// A missing or unknown token gets a 200 with authenticated false, not an error, because signed-out
// clients ask here too.
void authState(State &state, Call &call) {
    const QString token = call.bearerToken();
    const QString account = state.drive.tokens.value(token);
    if (account.isEmpty()) {
        call.send(200, {{"authenticated", false}});
        return;
    }
    const qint64 used = state.usedBy.value(account);
    // sessionOf can return null; a token with no session entry still gets the full answer, and
    // only the time stamp is skipped.
    if (State::Session *session = state.sessionOf(token)) session->lastSeenAt = state.now();
    // The limit is 10 * 2^30 = 10737418240. The qint64 cast comes before the shift because that
    // number does not fit a 32-bit int.
    call.send(200, {{"authenticated", true},
                    {"kind", "session"},
                    {"user", state.drive.accounts.value(account)},
                    {"quota", QJsonObject{{"limit", qint64(10) << 30}, {"used", used}}}});
}

void loginOptions(State &state, Call &call) {
    options(state, call, false);
}

void loginVerify(State &state, Call &call) {
    // The challenge is spent here, before client is checked. A good assertion with no client kind
    // or name gets a 400, and the next try needs a new challenge.
    if (!verify(state, call, false)) return;
    const QJsonObject client = call.json.value("client").toObject();
    if (!client.value("kind").isString() || !client.value("name").isString()) {
        call.sendError(400, "bad_request", "client must name its kind and name");
        return;
    }
    // Any other kind, even an unknown one, is recorded as a browser.
    const bool native = client.value("kind").toString() == QLatin1String("native");
    const QString token = openSession(state, call, QStringLiteral("passkey"),
                                      native ? QStringLiteral("device") : QStringLiteral("browser"),
                                      client.value("name").toString());
    call.send(200, {{"token", token}, {"user", state.drive.accounts.value(state.server.devAccountId())}});
}

void reauthOptions(State &state, Call &call) {
    options(state, call, true);
}

void reauthVerify(State &state, Call &call) {
    if (verify(state, call, true)) sendOk(call);
}

void deviceStart(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    if (!call.json.value("name").isString()) {
        call.sendError(400, "bad_request", "name must be a text");
        return;
    }
    const QString deviceCode = randomText(24);
    QString userCode;
    // Eight letters with a dash in front of the fifth, such as ABCD-EFGH. bounded(26) gives 0 to
    // 25, which is A to Z.
    for (int i = 0; i < 8; ++i) {
        if (i == 4) userCode += u'-';
        userCode += QChar(u'A' + QRandomGenerator::global()->bounded(26));
    }
    state.deviceLinks.insert(deviceCode, {userCode, call.json.value("name").toString()});
    call.send(200,
              {{"deviceCode", deviceCode},
               {"userCode", userCode},
               {"verifyUrl", state.server.baseUrl().toString() + QStringLiteral("device?code=") + userCode},
               {"expiresInS", 600},
               {"intervalS", 1}});
}

// Only an approved link opens a session. Denied and expired links stay in the map and repeat their
// status at later polls, without asking deviceApproval again.
void devicePoll(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    const QString code = call.json.value("deviceCode").toString();
    auto found = state.deviceLinks.find(code);
    if (found == state.deviceLinks.end()) {
        call.sendError(400, "device_code_invalid", "unknown device code");
        return;
    }
    // A reference into the map, so the new status and poll count are kept. It and the iterator are
    // used until the erase, so nothing called in between may add or remove links.
    State::DeviceLink &link = found.value();
    if (link.status == QLatin1String("pending")) {
        // Counted before the callback runs, so it sees 1 on the first poll and can, for example,
        // approve once polls reaches 3. With no callback set the link stays pending.
        ++link.polls;
        const DeviceDecision decision =
            state.deviceApproval ? state.deviceApproval({link.userCode, link.deviceName, link.polls})
                                 : DeviceDecision::pending;
        if (decision == DeviceDecision::approve) link.status = QStringLiteral("approved");
        if (decision == DeviceDecision::deny) link.status = QStringLiteral("denied");
        if (decision == DeviceDecision::expire) link.status = QStringLiteral("expired");
    }
    if (link.status != QLatin1String("approved")) {
        call.send(200, {{"status", link.status}});
        return;
    }
    // openSession reads link.deviceName, so it has to run before the erase. A further poll with
    // the same code gets device_code_invalid.
    const QString token =
        openSession(state, call, QStringLiteral("device_code"), QStringLiteral("device"), link.deviceName);
    state.deviceLinks.erase(found); // a link signs in once
    call.send(200, {{"status", "approved"}, {"token", token}});
}

void logout(State &state, Call &call) {
    const QString token = call.bearerToken();
    state.drive.tokens.remove(token);
    // Removes every match, not just the first: with a preset signInToken several entries can hold
    // the same token.
    state.sessions.removeIf([&](const State::Session &session) { return session.token == token; });
    sendOk(call);
}

void sessions(State &state, Call &call) {
    const QString token = call.bearerToken();
    QJsonArray list;
    for (const State::Session &session : state.sessions) {
        if (session.account == call.accountId) list.append(sessionJson(session, session.token == token));
    }
    sendJsonValue(call, 200, list);
}

// A session of another account gets the same 404 as an unknown id. takeAt shifts the list under
// the index, so the loop has to end right after it.
void revokeSession(State &state, Call &call) {
    const QString id = call.param("id");
    for (qsizetype i = 0; i < state.sessions.size(); ++i) {
        if (state.sessions.at(i).id == id && state.sessions.at(i).account == call.accountId) {
            state.drive.tokens.remove(state.sessions.takeAt(i).token);
            sendOk(call);
            return;
        }
    }
    call.sendError(404, "not_found", "no such session");
}

void notifications(State &state, Call &call) {
    sendJsonValue(call, 200, state.notifications.value(call.accountId));
}

void markNotificationsRead(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    // A body without ids means all; an empty ids list marks nothing.
    const bool all = !call.json.contains("ids");
    const QStringList ids = stringList(call.json.value("ids"));
    QJsonArray &list = state.notifications[call.accountId];
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject notification = list.at(i).toObject();
        if (all || ids.contains(notification.value("id").toString())) notification.insert("read", true);
        list[i] = notification;
    }
    sendOk(call);
}

} // namespace

// The sign-in routes and /auth/state are open because their callers may have no token yet. The
// session routes spell out Access::session because the family argument comes after it.
void addAuthRoutes(DriveServer &server, const std::shared_ptr<State> &state) {
    using F = DriveServer::Family;
    addCoreRoute(server, state, "GET", "/auth/state", authState, Access::open);
    addCoreRoute(server, state, "POST", "/auth/login/options", loginOptions, Access::open);
    addCoreRoute(server, state, "POST", "/auth/login/verify", loginVerify, Access::open);
    addCoreRoute(server, state, "POST", "/auth/reauth/options", reauthOptions);
    addCoreRoute(server, state, "POST", "/auth/reauth/verify", reauthVerify);
    addCoreRoute(server, state, "POST", "/auth/device/start", deviceStart, Access::open);
    addCoreRoute(server, state, "POST", "/auth/device/poll", devicePoll, Access::open);
    addCoreRoute(server, state, "POST", "/auth/logout", logout);
    addCoreRoute(server, state, "GET", "/account/sessions", sessions, Access::session, F::core);
    addCoreRoute(server, state, "DELETE", "/account/sessions/{id}", revokeSession, Access::session, F::core);
    addCoreRoute(server, state, "GET", "/notifications", notifications);
    addCoreRoute(server, state, "POST", "/notifications/read", markNotificationsRead);
}

} // namespace nubo::testserver
