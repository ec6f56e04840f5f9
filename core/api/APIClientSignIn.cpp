// Passkey and device-code sign-in, and sign-out.
#include "core/api/APIClient.h"

#include "core/model/Hashing.h"
#include "platform/Log.h"

namespace nubo {

namespace {

// The answer of both options requests.
struct Options {
    // Only `id` is read from an entry, still as text; challenge() turns it into bytes.
    struct Credential {
        QString id;
        static constexpr const char *typeName = "AllowedCredential";
        static Credential decode(const json::Reader &r) {
            return Credential{r.required<QString>(QStringLiteral("id"))};
        }
    };
    // Only `challenge` has to be there. For a missing `rpId` or `allowCredentials`, challenge()
    // falls back to the host of the base URL and to an empty list.
    struct O {
        QString challenge;
        std::optional<QString> rpId;
        std::optional<std::vector<Credential>> allowCredentials;
        static constexpr const char *typeName = "PublicKeyOptions";
        static O decode(const json::Reader &r) {
            O o;
            o.challenge = r.required<QString>(QStringLiteral("challenge"));
            o.rpId = r.optional<QString>(QStringLiteral("rpId"));
            o.allowCredentials = r.optional<std::vector<Credential>>(QStringLiteral("allowCredentials"));
            return o;
        }
    };
    QString challengeId;
    O options;
    static constexpr const char *typeName = "LoginOptions";
    static Options decode(const json::Reader &r) {
        Options options;
        options.challengeId = r.required<QString>(QStringLiteral("challengeId"));
        options.options = r.required<O>(QStringLiteral("options"));
        return options;
    }
};

struct LoginAnswer {
    QString token;
    static constexpr const char *typeName = "LoginAnswer";
    static LoginAnswer decode(const json::Reader &r) {
        return LoginAnswer{r.required<QString>(QStringLiteral("token"))};
    }
};

// `token` is optional because a pending or denied answer has no use for one; pollDeviceLink()
// insists on it only for "approved".
struct PollAnswer {
    QString status;
    std::optional<QString> token;
    static constexpr const char *typeName = "DevicePollAnswer";
    static PollAnswer decode(const json::Reader &r) {
        PollAnswer answer;
        answer.status = r.required<QString>(QStringLiteral("status"));
        answer.token = r.optional<QString>(QStringLiteral("token"));
        return answer;
    }
};

// Binary fields travel as base64url strings, since JSON has no type for raw bytes.
JSONValue text(QByteArrayView bytes) {
    return JSONValue::fromString(base64URL(bytes));
}

} // namespace

// Builds the JSON form of a WebAuthn assertion, which completeLogin() and completeReauth() both
// send under "response".
JSONValue PasskeyAssertion::responseJSON() const {
    JSONValue::Object response{{QStringLiteral("clientDataJSON"), text(clientDataJSON)},
                               {QStringLiteral("authenticatorData"), text(authenticatorData)},
                               {QStringLiteral("signature"), text(signature)}};
    // Left out altogether when the authenticator gave none, rather than sent as null or an empty
    // string.
    if (userHandle) response.emplace(QStringLiteral("userHandle"), text(*userHandle));
    // One encoded value serves both `id` and `rawId`, so the two cannot differ.
    const JSONValue id = text(credentialID);
    return JSONValue::fromObject(
        {{QStringLiteral("id"), id},
         {QStringLiteral("rawId"), id},
         {QStringLiteral("type"), JSONValue::fromString(QStringLiteral("public-key"))},
         {QStringLiteral("authenticatorAttachment"), JSONValue::fromString(QStringLiteral("platform"))},
         {QStringLiteral("clientExtensionResults"), JSONValue::fromObject({})},
         {QStringLiteral("response"), JSONValue::fromObject(std::move(response))}});
}

// All five members are required. `verifyUrl` goes through absoluteURL() with the reader instead of
// being taken as plain text like the two codes.
DeviceLinkStart DeviceLinkStart::decode(const json::Reader &r) {
    DeviceLinkStart start;
    start.deviceCode = r.required<QString>(QStringLiteral("deviceCode"));
    start.userCode = r.required<QString>(QStringLiteral("userCode"));
    start.verifyUrl = absoluteURL(r, QStringLiteral("verifyUrl"));
    start.expiresInS = r.required<qint64>(QStringLiteral("expiresInS"));
    start.intervalS = r.required<qint64>(QStringLiteral("intervalS"));
    return start;
}

// ---- Passkey ----

QCoro::Task<PasskeyChallenge> APIClient::challenge(QString path, bool authenticated, Token token) const {
    // The options request carries no body; `authenticated` is handed on and is the only thing
    // besides the path that differs between login and reauthentication.
    const Options answer = co_await sendEmpty<Options>("POST", path, {}, authenticated, token);
    const std::optional<QByteArray> bytes = fromBase64URL(answer.options.challenge);
    // Only a missing `rpId` is replaced by the host. One that is present but empty stays empty and
    // is refused by the next check.
    const QString relyingParty = answer.options.rpId.value_or(m_baseURL.host());
    if (!bytes || relyingParty.isEmpty()) throw DriveError::invalidResponse(QStringLiteral("challenge"));

    PasskeyChallenge result;
    result.challengeID = answer.challengeId;
    result.challenge = *bytes;
    result.relyingParty = relyingParty;
    for (const Options::Credential &credential :
         answer.options.allowCredentials.value_or(std::vector<Options::Credential>{})) {
        // An id that does not decode is skipped instead of failing the sign-in: of three ids with
        // one unreadable, two remain in the list.
        if (std::optional<QByteArray> id = fromBase64URL(credential.id))
            result.allowedCredentials.push_back(*id);
    }
    co_return result;
}

// Sent without authentication, as there is no session yet at this point.
QCoro::Task<PasskeyChallenge> APIClient::loginChallenge(Token token) const {
    co_return co_await challenge(QStringLiteral("/auth/login/options"), false, token);
}

// Sent as the signed-in user, unlike loginChallenge(), because it confirms an existing session.
QCoro::Task<PasskeyChallenge> APIClient::reauthChallenge(Token token) const {
    co_return co_await challenge(QStringLiteral("/auth/reauth/options"), true, token);
}

// `challenge` must be the one the assertion was made for: its ID is sent along so that the server
// can match the two. The device name goes into a nested "client" object.
QCoro::Task<void> APIClient::completeLogin(PasskeyChallenge challenge, PasskeyAssertion assertion,
                                           QString deviceName, Token token) const {
    json::Writer client;
    client.add(QStringLiteral("kind"), QStringLiteral("native")).add(QStringLiteral("name"), deviceName);
    json::Writer body;
    body.add(QStringLiteral("challengeId"), challenge.challengeID)
        .add(QStringLiteral("response"), assertion.responseJSON())
        .add(QStringLiteral("client"), client);
    const LoginAnswer answer = co_await send<LoginAnswer>("POST", QStringLiteral("/auth/login/verify"), {},
                                                          std::move(body), false, token);
    // Reached only after the answer was received and decoded; when send() throws, the stored token
    // is left as it was.
    m_tokens->writeToken(answer.token);
}

// Mirrors completeLogin() without the "client" part. The answer brings no new token, so the stored
// one stays in use.
QCoro::Task<void> APIClient::completeReauth(PasskeyChallenge challenge, PasskeyAssertion assertion,
                                            Token token) const {
    json::Writer body;
    body.add(QStringLiteral("challengeId"), challenge.challengeID)
        .add(QStringLiteral("response"), assertion.responseJSON());
    co_await send<OK>("POST", QStringLiteral("/auth/reauth/verify"), {}, std::move(body), true, token);
}

// ---- Device code and sign-out ----

QCoro::Task<DeviceLinkStart> APIClient::startDeviceLink(QString deviceName, Token token) const {
    // The name is a top-level member here, not nested in "client" as in completeLogin(). The
    // `deviceCode` of the result is what pollDeviceLink() needs.
    json::Writer body;
    body.add(QStringLiteral("name"), deviceName);
    co_return co_await send<DeviceLinkStart>("POST", QStringLiteral("/auth/device/start"), {},
                                             std::move(body), false, token);
}

// Asks once and does not wait or repeat; a caller that gets `pending` has to call again. The
// session token is stored before `approved` is returned, so a caller seeing that value is already
// signed in.
QCoro::Task<DeviceLinkStatus> APIClient::pollDeviceLink(QString deviceCode, Token token) const {
    json::Writer body;
    body.add(QStringLiteral("deviceCode"), deviceCode);
    const PollAnswer answer = co_await send<PollAnswer>("POST", QStringLiteral("/auth/device/poll"), {},
                                                        std::move(body), false, token);
    if (answer.status == QLatin1String("approved")) {
        // An approval without a token cannot start a session, so it counts as an invalid answer
        // and nothing is stored.
        if (!answer.token) throw DriveError::invalidResponse(QStringLiteral("jeton absent"));
        m_tokens->writeToken(*answer.token);
        co_return DeviceLinkStatus::approved;
    }
    if (answer.status == QLatin1String("pending")) co_return DeviceLinkStatus::pending;
    if (answer.status == QLatin1String("denied")) co_return DeviceLinkStatus::denied;
    // Reached for every status other than the three above, so a word this code does not know also
    // ends the polling as expired.
    co_return DeviceLinkStatus::expired;
}

// The request goes out first, while the token is still stored. Its failure is only logged, so
// signing out also works offline; the result tells solely whether the local token was deleted.
QCoro::Task<bool> APIClient::signOut() const {
    try {
        co_await logout();
    } catch (const std::exception &error) {
        qCInfo(lcApp, "sign-out request failed: %s", qUtf8Printable(DriveError::wrap(error).code()));
    }
    try {
        m_tokens->deleteToken();
        co_return true;
    } catch (const std::exception &error) {
        qCWarning(lcApp, "sign-out could not delete the session token: %s", error.what());
        co_return false;
    }
}

} // namespace nubo
