#pragma once

#include "app/model/PasskeyProvider.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace nubo {

struct WindowHooks;

// Passkeys on a roaming security key through libfido2: the first key found
// answers. Its calls block (until the user touches the key), so they run on a
// thread of their own; cancelling the token cancels the key's operation. The
// user is verified: by the key itself when it can, otherwise by its PIN,
// which the window hook askSecurityKeyPIN asks for (without the hook, a key
// that needs a PIN gives its error). The client data is built here, for the
// origin of the built-in server address.
class Fido2PasskeyProvider : public PasskeyProvider {
public:
    // PasskeyProvider::errorDomain(): no key is plugged in.
    static constexpr int noDeviceCode = 1;
    // The domain of libfido2's own error codes.
    static QString fidoErrorDomain();

    Fido2PasskeyProvider(QUrl serverURL, std::shared_ptr<WindowHooks> windows);
    ~Fido2PasskeyProvider() override;

    QCoro::Task<PasskeyCredential> assertion(PasskeyRequest request, CancellationToken token) override;

    // scheme://host, with ":port" only when it is not the scheme's default.
    static QString origin(const QUrl &serverURL);
    // The client data of an assertion: {"type":"webauthn.get","challenge":
    // the challenge in URL-safe Base64 without padding,"origin":…,
    // "crossOrigin":false}. Its SHA-256 is what the key signs.
    static QByteArray clientDataJSON(const QByteArray &challenge, const QUrl &serverURL);
    // The bytes of one CBOR byte string that spans all of `cbor`; none for
    // anything else (libfido2 1.12 hands the authenticator data so wrapped).
    static std::optional<QByteArray> unwrapByteString(const QByteArray &cbor);

private:
    struct Device;

    static QCoro::Task<PasskeyCredential> signWith(std::shared_ptr<QThreadPool> pool,
                                                   std::shared_ptr<WindowHooks> windows, QUrl server,
                                                   std::shared_ptr<Device> device, PasskeyRequest request,
                                                   CancellationToken token);

    QUrl m_serverURL;
    std::shared_ptr<WindowHooks> m_windows;
    std::shared_ptr<QThreadPool> m_pool;
    // The keys in use, cancelled when the provider goes.
    std::vector<std::weak_ptr<Device>> m_devices;
};

} // namespace nubo
