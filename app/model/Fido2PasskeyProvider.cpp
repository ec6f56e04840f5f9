/*
 * Signs WebAuthn assertions with a USB security key. A call to assertion() creates a Device,
 * remembers it weakly and hands it to signWith(), a coroutine that opens the key on the one-thread
 * pool, asks for a PIN if needed, builds the client data, signs on the same pool and closes the
 * key. The Device is shared by the coroutine, the cancel callback and the pool jobs, and its mutex
 * keeps the handle from being freed while another thread cancels it. Failures reach the caller as
 * PasskeyError or as the token's own cancellation.
 */
#include "app/model/Fido2PasskeyProvider.h"

#include "app/model/AppEnvironment.h"
#include "core/model/Hashing.h"
#include "platform/Background.h"
#include "platform/Json.h"

#include <QThreadPool>

#include <fido.h>

#include <mutex>

namespace nubo {

namespace {

// Descriptions for the key's answers a user can act on; libfido2's own text
// for the rest.
QString describeFidoError(int code) {
    switch (code) {
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_PIN_NOT_SET:
        return QStringLiteral("la clé de sécurité demande son code PIN");
    case FIDO_ERR_PIN_INVALID:
        return QStringLiteral("code PIN incorrect");
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
    case FIDO_ERR_UV_BLOCKED:
        return QStringLiteral("la clé de sécurité est bloquée");
    case FIDO_ERR_NO_CREDENTIALS:
        return QStringLiteral("cette clé de sécurité ne détient aucune passkey de ce compte");
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT:
        return QStringLiteral("la clé de sécurité n’a pas été touchée à temps");
    case FIDO_ERR_OPERATION_DENIED:
        return QStringLiteral("la clé de sécurité a refusé l’opération");
    case FIDO_ERR_UNSUPPORTED_OPTION:
        return QStringLiteral("la clé de sécurité ne sait pas vérifier l’utilisateur");
    default:
        return QString::fromUtf8(fido_strerr(code));
    }
}

// A cancel reported by the key becomes the general cancelled code, so callers need not know
// libfido2's codes; other codes keep their number under the libfido2 domain.
PasskeyError fidoError(int code) {
    if (code == FIDO_ERR_KEEPALIVE_CANCEL)
        return PasskeyError(PasskeyProvider::errorDomain(), PasskeyProvider::cancelledCode,
                            QStringLiteral("opération annulée"));
    return PasskeyError(Fido2PasskeyProvider::fidoErrorDomain(), code, describeFidoError(code));
}

// Makes a deep copy, so the result outlives the assertion that owns the memory. A null pointer or
// zero length gives an empty array.
QByteArray bytes(const unsigned char *data, size_t length) {
    return data && length > 0 ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(length)) : QByteArray();
}

// Lets unique_ptr release an assertion on every exit from sign(), exceptions included; libfido2
// wants the address of the pointer, here that of the parameter.
struct AssertFree {
    void operator()(fido_assert_t *assertion) const { fido_assert_free(&assertion); }
};

} // namespace

// One key in use. The blocking calls run on the provider's thread without the
// lock; the lock only guards opening, cancelling and closing.
struct Fido2PasskeyProvider::Device {
    std::mutex mutex;
    // Null until openFirst() has created the handle and again after close(); close() and cancel()
    // test it under the mutex.
    fido_dev_t *dev = nullptr;

    ~Device() { close(); }

    // May be called repeatedly: fido_dev_free() sets dev to null, so the destructor finds nothing
    // to do after signWith() has closed the key.
    void close() {
        std::lock_guard lock(mutex);
        if (!dev) return;
        fido_dev_close(dev);
        fido_dev_free(&dev);
    }

    // Called from another thread while sign() blocks in fido_dev_get_assert(), which then returns
    // with an error. Before the key is open this does nothing, which is why signWith() checks the
    // token again after opening.
    void cancel() {
        std::lock_guard lock(mutex);
        if (dev) fido_dev_cancel(dev);
    }

    // Opens the first key; gives whether it verifies the user by PIN only.
    bool openFirst() {
        static std::once_flag initialised;
        // libfido2 needs its initialisation before other calls; call_once keeps it to one run per
        // process, even with several providers.
        std::call_once(initialised, [] { fido_init(0); });
        constexpr size_t most = 16;
        fido_dev_info_t *list = fido_dev_info_new(most);
        size_t found = 0;
        // A list that could not be allocated is treated like a failed listing and ends in the same
        // "no key" error.
        const int listed = list ? fido_dev_info_manifest(list, most, &found) : FIDO_ERR_INTERNAL;
        if (listed != FIDO_OK || found == 0) {
            fido_dev_info_free(&list, most);
            throw PasskeyError(PasskeyProvider::errorDomain(), noDeviceCode,
                               QStringLiteral("aucune clé de sécurité n’est branchée"));
        }
        // The path belongs to the list, so it is copied before the list is freed.
        const QByteArray path = fido_dev_info_path(fido_dev_info_ptr(list, 0));
        fido_dev_info_free(&list, most);

        // Locked only from here, as listing does not touch dev. A cancel arriving during the
        // opening waits until it is over.
        std::lock_guard lock(mutex);
        dev = fido_dev_new();
        const int opened = dev ? fido_dev_open(dev, path.constData()) : FIDO_ERR_INTERNAL;
        if (opened != FIDO_OK) {
            // Resets dev to null, so that a later close() does not close a handle that never
            // opened.
            fido_dev_free(&dev);
            throw fidoError(opened);
        }
        // True only for a key with a PIN set and no built-in verification such as a fingerprint. A
        // key with neither gives false, and no PIN is asked for.
        return fido_dev_has_pin(dev) && !fido_dev_has_uv(dev);
    }

    // Blocks until the key answers, and holds no lock meanwhile, since cancel() needs it. The
    // caller must have opened the key and must not close it before this returns.
    PasskeyCredential sign(const PasskeyRequest &request, const QByteArray &clientData,
                           const std::optional<QString> &pin) {
        const std::unique_ptr<fido_assert_t, AssertFree> assertion(fido_assert_new());
        if (!assertion) throw fidoError(FIDO_ERR_INTERNAL);
        Hashing::Hasher hasher;
        hasher.update(clientData);
        const QByteArray hash = hasher.finish();
        const QByteArray rp = request.relyingParty.toUtf8();
        // Each later step runs only while status is still FIDO_OK, so the first failure is the one
        // thrown.
        int status = fido_assert_set_clientdata_hash(
            assertion.get(), reinterpret_cast<const unsigned char *>(hash.constData()), size_t(hash.size()));
        if (status == FIDO_OK) status = fido_assert_set_rp(assertion.get(), rp.constData());
        for (const QByteArray &credential : request.allowedCredentials)
            if (status == FIDO_OK)
                status = fido_assert_allow_cred(assertion.get(),
                                                reinterpret_cast<const unsigned char *>(credential.constData()),
                                                size_t(credential.size()));
        // A PIN verifies the user by itself; asking for the key's own
        // verification as well is refused by older keys.
        const fido_opt_t verify = pin || !request.userVerificationRequired ? FIDO_OPT_OMIT : FIDO_OPT_TRUE;
        if (status == FIDO_OK) status = fido_assert_set_uv(assertion.get(), verify);
        if (status != FIDO_OK) throw fidoError(status);

        const QByteArray pinText = pin ? pin->toUtf8() : QByteArray();
        // A null pointer means that no PIN is given, which differs from an empty PIN.
        status = fido_dev_get_assert(dev, assertion.get(), pin ? pinText.constData() : nullptr);
        if (status != FIDO_OK) throw fidoError(status);

        PasskeyCredential answer;
        answer.clientDataJSON = clientData;
        // Without an assertion the answer carries the client data alone.
        if (fido_assert_count(assertion.get()) < 1) return answer;
        const fido_assert_t *a = assertion.get();
        answer.credentialID = bytes(fido_assert_id_ptr(a, 0), fido_assert_id_len(a, 0));
        // A key may leave out the credential when only one was allowed.
        if (answer.credentialID.isEmpty() && request.allowedCredentials.size() == 1)
            answer.credentialID = request.allowedCredentials.front();
        // The authenticator data comes wrapped in a CBOR byte string; anything that is not exactly
        // one such string yields none.
        answer.authenticatorData =
            unwrapByteString(bytes(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0)));
        if (const QByteArray signature = bytes(fido_assert_sig_ptr(a, 0), fido_assert_sig_len(a, 0));
            !signature.isEmpty())
            answer.signature = signature;
        // The user handle stays unset when the key sends no user ID, rather than being set to an
        // empty value.
        if (const QByteArray user = bytes(fido_assert_user_id_ptr(a, 0), fido_assert_user_id_len(a, 0));
            !user.isEmpty())
            answer.userHandle = user;
        return answer;
    }
};

// Static, with its arguments taken by value, so the coroutine frame owns all it uses and never
// reads the provider, which may be destroyed while this is suspended.
QCoro::Task<PasskeyCredential> Fido2PasskeyProvider::signWith(std::shared_ptr<QThreadPool> pool,
                                                              std::shared_ptr<WindowHooks> windows, QUrl server,
                                                              std::shared_ptr<Device> device, PasskeyRequest request,
                                                              CancellationToken token) {
    token.throwIfCancelled();
    // The callback holds its own reference to the device, and the registration lasts as long as
    // the coroutine's body.
    const CancelRegistration onCancel(token, [device] { device->cancel(); });
    try {
        std::function<bool()> open = [device] { return device->openFirst(); };
        const bool needsPin = co_await inBackground<bool>(std::move(open), pool.get());
        token.throwIfCancelled();
        std::optional<QString> pin;
        if (needsPin && windows && windows->askSecurityKeyPIN) {
            pin = co_await windows->askSecurityKeyPIN();
            token.throwIfCancelled();
            // A prompt closed without a PIN counts as a cancellation, not as a key error.
            if (!pin)
                throw PasskeyError(PasskeyProvider::errorDomain(), PasskeyProvider::cancelledCode,
                                   QStringLiteral("code PIN non saisi"));
        }
        const QByteArray clientData = Fido2PasskeyProvider::clientDataJSON(request.challenge, server);
        // Captures copies, because the job runs on the pool's thread.
        std::function<PasskeyCredential()> sign = [device, request, clientData, pin] {
            return device->sign(request, clientData, pin);
        };
        PasskeyCredential credential = co_await inBackground<PasskeyCredential>(std::move(sign), pool.get());
        device->close();
        co_return credential;
    } catch (...) {
        // The key is released first. If the token was cancelled, its cancellation then replaces
        // whatever error the interrupted call produced; otherwise the original exception goes on.
        device->close();
        token.throwIfCancelled();
        throw;
    }
}

QString Fido2PasskeyProvider::fidoErrorDomain() {
    return QStringLiteral("libfido2");
}

Fido2PasskeyProvider::Fido2PasskeyProvider(QUrl serverURL, std::shared_ptr<WindowHooks> windows)
    : m_serverURL(std::move(serverURL))
    , m_windows(std::move(windows))
    , m_pool(std::make_shared<QThreadPool>()) {
    // With one thread, blocking key calls run one after another and never occupy the global pool.
    m_pool->setMaxThreadCount(1);
}

// Ends calls still waiting for a touch. Devices whose operation is over have expired and are
// skipped.
Fido2PasskeyProvider::~Fido2PasskeyProvider() {
    for (const std::weak_ptr<Device> &weak : m_devices)
        if (const std::shared_ptr<Device> device = weak.lock()) device->cancel();
}

// Not a coroutine itself: the members are copied into signWith() during the call. Expired entries
// are dropped first, so the list does not grow with each sign-in.
QCoro::Task<PasskeyCredential> Fido2PasskeyProvider::assertion(PasskeyRequest request, CancellationToken token) {
    auto device = std::make_shared<Device>();
    std::erase_if(m_devices, [](const std::weak_ptr<Device> &weak) { return weak.expired(); });
    m_devices.push_back(device);
    return signWith(m_pool, m_windows, m_serverURL, std::move(device), std::move(request), std::move(token));
}

QString Fido2PasskeyProvider::origin(const QUrl &serverURL) {
    QUrl origin;
    origin.setScheme(serverURL.scheme().toLower());
    origin.setHost(serverURL.host());
    const int port = serverURL.port();
    const bool defaultPort = (origin.scheme() == QLatin1String("https") && port == 443) ||
                             (origin.scheme() == QLatin1String("http") && port == 80);
    // QUrl gives -1 when the address names no port. An https address with port 443 loses it, one
    // with 8443 keeps it; path and query are never copied.
    if (port != -1 && !defaultPort) origin.setPort(port);
    return origin.toString(QUrl::FullyEncoded);
}

// sign() hashes these exact bytes and returns them in the answer, so they must not be serialised a
// second time.
QByteArray Fido2PasskeyProvider::clientDataJSON(const QByteArray &challenge, const QUrl &serverURL) {
    json::Writer writer;
    writer.add(QStringLiteral("type"), QStringLiteral("webauthn.get"));
    writer.add(QStringLiteral("challenge"), base64URL(challenge));
    writer.add(QStringLiteral("origin"), origin(serverURL));
    writer.add(QStringLiteral("crossOrigin"), false);
    return writer.toJson();
}

// Example: the head 0x58 has major type 2 and info 24, so one length byte follows. If that is
// 0x25, the length is 37, the header takes 2 bytes, and the input must be 39 bytes long.
std::optional<QByteArray> Fido2PasskeyProvider::unwrapByteString(const QByteArray &cbor) {
    if (cbor.isEmpty()) return std::nullopt;
    const auto head = static_cast<unsigned char>(cbor[0]);
    if ((head >> 5) != 2) return std::nullopt; // major type 2: a byte string
    const unsigned info = head & 0x1f;
    quint64 length = 0;
    qsizetype header = 1;
    if (info < 24) {
        length = info;
    } else if (info <= 27) {
        const qsizetype size = qsizetype(1) << (info - 24); // 1, 2, 4 or 8 bytes
        // Ensures that the length bytes exist before they are read, and that the subtraction below
        // cannot go negative.
        if (cbor.size() < 1 + size) return std::nullopt;
        for (qsizetype i = 0; i < size; ++i)
            length = (length << 8) | static_cast<unsigned char>(cbor[1 + i]);
        header += size;
    } else {
        return std::nullopt; // indefinite or reserved lengths
    }
    // Truncated input and trailing bytes are both refused.
    if (length != quint64(cbor.size() - header)) return std::nullopt;
    return cbor.mid(header);
}

} // namespace nubo
