#pragma once

#include "app/model/PasskeyProvider.h"
#include "core/api/SignIn.h"

#include <QObject>

#include <memory>

namespace nubo {

class DriveError;

// Runs the passkey request of a sign-in: turns the server's challenge into a
// request for the authenticator (user verification required), and its answer
// into the assertion the server verifies, or into the DriveError the sign-in
// shows: its cancellation is DriveError::cancelled, an answer without
// authenticator data or signature is "réponse de passkey inattendue", any
// other failure "Passkey : " + description + " (" + code + ")". It neither
// talks to the server nor stores anything. Used on the GUI thread.
class PasskeyPresenter : public QObject {
    Q_OBJECT
public:
    explicit PasskeyPresenter(std::shared_ptr<PasskeyProvider> provider, QObject *parent = nullptr);

    // The user's assertion for `challenge`. (The design's assert(_:); assert
    // is a macro in C++.) Throws DriveError, or CancelledError when `token`
    // was cancelled.
    QCoro::Task<PasskeyAssertion> assertion(PasskeyChallenge challenge,
                                            CancellationToken token = CancellationToken::none());

    static PasskeyRequest request(const PasskeyChallenge &challenge);
    // The assertion an answer gives; throws the DriveError of an unexpected one.
    static PasskeyAssertion assertionFrom(const PasskeyCredential &credential);
    static DriveError failure(const PasskeyError &error);

    const std::shared_ptr<PasskeyProvider> &provider() const { return m_provider; }

private:
    std::shared_ptr<PasskeyProvider> m_provider;
};

} // namespace nubo
