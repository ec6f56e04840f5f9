/*
 * Carries one passkey sign-in step from server challenge to signed assertion. The challenge
 * becomes a provider request, the awaited answer is checked and repackaged, and a PasskeyError is
 * translated into the DriveError the caller sees. The conversions are static and hold no state, so
 * the provider pointer is all the presenter keeps.
 */
#include "app/model/PasskeyPresenter.h"

#include "core/model/DriveError.h"

namespace nubo {

namespace {

// Takes the provider by value, so the coroutine keeps it alive while the user decides, even if the
// presenter is destroyed meanwhile. PasskeyError alone is translated; a CancelledError passes
// through unchanged.
QCoro::Task<PasskeyAssertion> assertionWith(std::shared_ptr<PasskeyProvider> provider, PasskeyRequest request,
                                            CancellationToken token) {
    PasskeyCredential credential;
    try {
        credential = co_await provider->assertion(std::move(request), std::move(token));
    } catch (const PasskeyError &error) {
        throw PasskeyPresenter::failure(error);
    }
    co_return PasskeyPresenter::assertionFrom(credential);
}

} // namespace

PasskeyPresenter::PasskeyPresenter(std::shared_ptr<PasskeyProvider> provider, QObject *parent)
    : QObject(parent)
    , m_provider(std::move(provider)) {}

PasskeyRequest PasskeyPresenter::request(const PasskeyChallenge &challenge) {
    return PasskeyRequest{challenge.relyingParty, challenge.challenge, challenge.allowedCredentials, true};
}

PasskeyAssertion PasskeyPresenter::assertionFrom(const PasskeyCredential &credential) {
    if (!credential.authenticatorData || credential.authenticatorData->isEmpty() || !credential.signature ||
        credential.signature->isEmpty())
        throw DriveError::local(QStringLiteral("réponse de passkey inattendue"));
    return PasskeyAssertion{credential.credentialID, credential.clientDataJSON, *credential.authenticatorData,
                            *credential.signature, credential.userHandle};
}

DriveError PasskeyPresenter::failure(const PasskeyError &error) {
    // Both parts must match, because a code has meaning only within its domain: 1001 from another
    // domain is reported as a failure ending in "(1001)".
    if (error.domain() == PasskeyProvider::errorDomain() && error.code() == PasskeyProvider::cancelledCode)
        return DriveError::cancelled();
    return DriveError::local(QStringLiteral("Passkey : ") + error.description() + QStringLiteral(" (") +
                             QString::number(error.code()) + u')');
}

QCoro::Task<PasskeyAssertion> PasskeyPresenter::assertion(PasskeyChallenge challenge, CancellationToken token) {
    return assertionWith(m_provider, request(challenge), std::move(token));
}

} // namespace nubo
