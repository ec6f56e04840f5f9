#pragma once

#include "core/model/JSONValue.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace nubo {

// What the platform's passkey service needs to produce an assertion.
struct PasskeyChallenge {
    QString challengeID;  // the server's identifier of this challenge, sent back with the assertion
    QByteArray challenge; // the raw bytes the authenticator signs
    QString relyingParty; // a domain
    // Raw credential ids the server accepts, in its order; empty: any of the relying party.
    std::vector<QByteArray> allowedCredentials;

    bool operator==(const PasskeyChallenge &) const = default;
};

// The platform's answer to a challenge.
struct PasskeyAssertion {
    QByteArray credentialID;
    QByteArray clientDataJSON;
    QByteArray authenticatorData;
    QByteArray signature;
    std::optional<QByteArray> userHandle;

    // The WebAuthn response object the server verifies: binary fields in
    // URL-safe Base64, "userHandle" only when there is one.
    JSONValue responseJSON() const;
};

// The server's answer to the start of a device-code sign-in.
struct DeviceLinkStart {
    QString deviceCode; // the code this device polls with
    QString userCode;   // the code the user confirms in the browser
    QUrl verifyUrl;     // the page where the user approves this device
    qint64 expiresInS = 0;
    qint64 intervalS = 0;

    bool operator==(const DeviceLinkStart &) const = default;

    static constexpr const char *typeName = "DeviceLinkStart";
    static DeviceLinkStart decode(const json::Reader &r);
};

// The outcome of one poll of a device link.
enum class DeviceLinkStatus { pending, denied, expired, approved };

} // namespace nubo
