#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace nubo {

// What an authenticator is asked to sign: the relying party, the server's
// challenge, the credentials the server accepts (any of the relying party's
// when empty) and whether the user must be verified.
struct PasskeyRequest {
    QString relyingParty;
    QByteArray challenge;
    std::vector<QByteArray> allowedCredentials;
    bool userVerificationRequired = true;
    bool operator==(const PasskeyRequest &) const = default;
};

// What an authenticator answered; what it left out is absent.
struct PasskeyCredential {
    QByteArray credentialID;
    QByteArray clientDataJSON;
    std::optional<QByteArray> authenticatorData;
    std::optional<QByteArray> signature;
    std::optional<QByteArray> userHandle;
};

// An authenticator's failure: a domain, a code and a description for the
// user. The provider's own cancellation (the user gave up) is code 1001 of
// PasskeyProvider::errorDomain().
class PasskeyError : public std::exception {
public:
    PasskeyError(QString domain, int code, QString description);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    std::string m_what;
};

// The authenticator that answers passkey challenges.
class PasskeyProvider {
public:
    static constexpr int cancelledCode = 1001;
    // "<application id>.passkey"
    static QString errorDomain();

    virtual ~PasskeyProvider() = default;
    // The signed assertion; throws PasskeyError, or CancelledError when
    // `token` was cancelled.
    virtual QCoro::Task<PasskeyCredential> assertion(PasskeyRequest request, CancellationToken token) = 0;
};

} // namespace nubo
