/*
 * Checks the passkey sign-in from the authenticator's answer to the assertion or error that the
 * sign-in receives. The presenter turns a challenge into a request, hands it to a provider, and
 * converts the credential or the PasskeyError that comes back; a fake provider supplies these
 * answers and records the requests. The security-key provider is tested through its helpers for
 * the origin, the client data and the CBOR wrapping. One last test runs it with no key connected.
 */
#include "app/model/AppModel.h"
#include "app/model/Fido2PasskeyProvider.h"
#include "app/model/PasskeyPresenter.h"
#include "core/model/DriveError.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <variant>

using namespace nubo;
using namespace nubo::test;

namespace {

// An authenticator that gives the answer the test sets and records what it was asked.
class FakePasskeys : public PasskeyProvider {
public:
    // The request is recorded first, so it is kept even when the answer is an error. An exception
    // thrown in the coroutine is held by the task and comes out where the task is awaited. The
    // credential is returned as a copy, which leaves the answer usable for further calls.
    QCoro::Task<PasskeyCredential> assertion(PasskeyRequest request, CancellationToken) override {
        requests.push_back(request);
        if (const auto *error = std::get_if<PasskeyError>(&answer)) throw *error;
        co_return PasskeyCredential(std::get<PasskeyCredential>(answer));
    }

    std::variant<PasskeyCredential, PasskeyError> answer = PasskeyCredential{};
    std::vector<PasskeyRequest> requests;
};

// A credential with each field filled in. The tests start from it and take away one field at a
// time.
PasskeyCredential complete() {
    return PasskeyCredential{"cred-id", "{\"type\":\"webauthn.get\"}", QByteArray(37, 'a'), QByteArray("sig"),
                             QByteArray("user-7")};
}

// The explicit length keeps the three bytes exact. The first two were chosen well for the client
// data test below, as they encode to the characters that differ between base64 and base64url.
PasskeyChallenge challenge(std::vector<QByteArray> allowed = {}) {
    return PasskeyChallenge{QStringLiteral("ch-1"), QByteArray("\xfb\xff\x01", 3), QStringLiteral("drive.example.org"),
                            std::move(allowed)};
}

TEST(PasskeyPresenterTest, EachAnswerOfTheAuthenticatorBecomesAnAssertionOrTheErrorTheSignInShows) {
    auto provider = std::make_shared<FakePasskeys>();
    PasskeyPresenter presenter(provider);
    PasskeyCredential withoutUser = complete();
    // The user handle is optional: without it the assertion is still made and carries no handle.
    // Missing authenticator data or a missing signature is an error instead.
    withoutUser.userHandle.reset();
    PasskeyCredential withoutData = complete();
    withoutData.authenticatorData.reset();
    PasskeyCredential emptyData = complete();
    // Present but empty, which must be refused in the same way as absent.
    emptyData.authenticatorData = QByteArray();
    PasskeyCredential withoutSignature = complete();
    withoutSignature.signature.reset();
    const QString unexpected = QStringLiteral("réponse de passkey inattendue");
    struct Case {
        const char *name;
        std::variant<PasskeyCredential, PasskeyError> answer;
        std::optional<PasskeyAssertion> assertion;
        std::optional<DriveError> error;
    };
    // Code 1001 means a cancellation only within the provider's own error domain; the same number
    // from libfido2 is an ordinary error. Other failures keep the provider's text and code, so «
    // refusé » with 1001 reads « Passkey : refusé (1001) ».
    const std::vector<Case> cases = {
        {"a complete answer", complete(),
         PasskeyAssertion{"cred-id", "{\"type\":\"webauthn.get\"}", QByteArray(37, 'a'), "sig", QByteArray("user-7")},
         std::nullopt},
        {"no user handle", withoutUser,
         PasskeyAssertion{"cred-id", "{\"type\":\"webauthn.get\"}", QByteArray(37, 'a'), "sig", std::nullopt},
         std::nullopt},
        {"no authenticator data", withoutData, std::nullopt, DriveError::local(unexpected)},
        {"empty authenticator data", emptyData, std::nullopt, DriveError::local(unexpected)},
        {"no signature", withoutSignature, std::nullopt, DriveError::local(unexpected)},
        {"the provider's own cancellation",
         PasskeyError(PasskeyProvider::errorDomain(), 1001, QStringLiteral("annulé")), std::nullopt,
         DriveError::cancelled()},
        {"code 1001 of another domain",
         PasskeyError(QStringLiteral("libfido2"), 1001, QStringLiteral("refusé")), std::nullopt,
         DriveError::local(QStringLiteral("Passkey : refusé (1001)"))},
        {"another code of the provider's domain",
         PasskeyError(PasskeyProvider::errorDomain(), 1, QStringLiteral("aucune clé de sécurité n’est branchée")),
         std::nullopt, DriveError::local(QStringLiteral("Passkey : aucune clé de sécurité n’est branchée (1)"))},
        {"a key's error", PasskeyError(QStringLiteral("libfido2"), -7, QStringLiteral("FIDO_ERR_INVALID_ARGUMENT")),
         std::nullopt, DriveError::local(QStringLiteral("Passkey : FIDO_ERR_INVALID_ARGUMENT (-7)"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter is shared by all cases, so the answer has to be replaced before each call.
        provider->answer = c.answer;
        try {
            const PasskeyAssertion assertion = blockOn(presenter.assertion(challenge()));
            // Reached when no exception came. If the case expected an error, its assertion is
            // empty and the test stops here before dereferencing it; the catch block makes the
            // same check the other way round.
            ASSERT_TRUE(c.assertion.has_value());
            EXPECT_EQ(assertion.credentialID, c.assertion->credentialID);
            EXPECT_EQ(assertion.clientDataJSON, c.assertion->clientDataJSON);
            EXPECT_EQ(assertion.authenticatorData, c.assertion->authenticatorData);
            EXPECT_EQ(assertion.signature, c.assertion->signature);
            EXPECT_EQ(assertion.userHandle, c.assertion->userHandle);
        } catch (const DriveError &error) {
            ASSERT_TRUE(c.error.has_value()) << error.what();
            EXPECT_EQ(error, *c.error) << error.what();
        }
    }
}

TEST(PasskeyPresenterTest, TheRequestAlwaysRequiresUserVerification) {
    auto provider = std::make_shared<FakePasskeys>();
    provider->answer = complete();
    TestEnvironment env;
    // Must be set before the model is built, as the model takes its passkey provider from this
    // environment.
    env.environment.passkeys = provider;
    AppModel model(env.environment);
    blockOn(model.passkeys()->assertion(challenge()));
    blockOn(model.passkeys()->assertion(challenge({"first", "second"})));
    ASSERT_EQ(provider->requests.size(), 2u);
    // Compares the whole request: relying party, challenge bytes, no allowed credentials, and user
    // verification required.
    EXPECT_EQ(provider->requests[0],
              (PasskeyRequest{QStringLiteral("drive.example.org"), QByteArray("\xfb\xff\x01", 3), {}, true}));
    EXPECT_EQ(provider->requests[1].allowedCredentials, (std::vector<QByteArray>{"first", "second"}));
    EXPECT_TRUE(provider->requests[1].userVerificationRequired);
}

TEST(Fido2PasskeyProviderTest, TheClientDataNamesTheChallengeAndTheServersOrigin) {
    struct Case {
        const char *server;
        const char *origin;
    };
    // The origin keeps the scheme, host and port and drops the path. Scheme and host become lower
    // case, and a port is left out only when it is the default of its own scheme: 443 goes for
    // https but stays for http. An IPv6 host keeps its brackets.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
        {"https://drive.example.org/", "https://drive.example.org"},
        {"https://drive.example.org:443/api/", "https://drive.example.org"},
        {"HTTPS://Drive.Example.ORG:8443", "https://drive.example.org:8443"},
        {"http://[::1]:80/", "http://[::1]"},
        {"http://localhost:443/", "http://localhost:443"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(Fido2PasskeyProvider::origin(QUrl(QString::fromUtf8(c.server))), QString::fromUtf8(c.origin));
    }
    // The bytes fb ff 01 split into the six-bit values 62, 63, 60 and 1, which base64url writes as
    // "-_8B"; plain base64 would begin with "+/". The whole JSON is compared byte for byte, so
    // member order and spacing matter too.
    EXPECT_EQ(Fido2PasskeyProvider::clientDataJSON(QByteArray("\xfb\xff\x01", 3),
                                                   QUrl(QStringLiteral("http://127.0.0.1:8787/"))),
              QByteArray(R"({"type":"webauthn.get","challenge":"-_8B","origin":"http://127.0.0.1:8787","crossOrigin":false})"));
}

TEST(Fido2PasskeyProviderTest, AuthenticatorDataComesOutOfItsCBORByteString) {
    const QByteArray data37(37, 'd');
    const QByteArray data300(300, 'e');
    struct Case {
        const char *name;
        QByteArray cbor;
        std::optional<QByteArray> expected;
    };
    // In CBOR, the first byte holds the type in its top three bits and the length in the other
    // five. 0x45 is a byte string of 5 bytes; 0x58, 0x59, 0x5a and 0x5b announce a length in the
    // next 1, 2, 4 or 8 bytes, so 01 2c means 300. The string must fill the input exactly. Lengths
    // are given explicitly where a literal contains zero bytes, and "\x45" stands apart because
    // the hex escape would absorb the digits after it.
    const std::vector<Case> cases = {
        {"short length", QByteArray("\x45") + "12345", QByteArray("12345")},
        {"empty string", QByteArray("\x40"), QByteArray()},
        {"one-byte length", QByteArray("\x58\x25") + data37, data37},
        {"two-byte length", QByteArray("\x59\x01\x2c", 3) + data300, data300},
        {"four-byte length", QByteArray("\x5a\x00\x00\x00\x25", 5) + data37, data37},
        {"eight-byte length", QByteArray("\x5b\x00\x00\x00\x00\x00\x00\x00\x25", 9) + data37, data37},
        {"too short", QByteArray("\x58\x25") + data37.left(36), std::nullopt},
        {"bytes left over", QByteArray("\x45") + "123456", std::nullopt},
        {"length cut off", QByteArray("\x59\x01"), std::nullopt},
        {"a text string", QByteArray("\x65") + "12345", std::nullopt},
        {"indefinite length", QByteArray("\x5f\x41x\xff", 4), std::nullopt},
        {"raw authenticator data", data37, std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty byte string is a valid result and differs from nullopt, which means the input
        // was refused.
        EXPECT_EQ(Fido2PasskeyProvider::unwrapByteString(c.cbor), c.expected);
    }
}

TEST(Fido2PasskeyProviderTest, WithoutAKeyTheAnswerIsTheNoDeviceError) {
    // Uses the real provider, so the test expects a machine with no security key plugged in.
    Fido2PasskeyProvider provider(QUrl(QStringLiteral("http://127.0.0.1:8787/")), std::make_shared<WindowHooks>());
    try {
        blockOn(provider.assertion(PasskeyPresenter::request(challenge()), CancellationToken::none()));
        FAIL() << "a key answered";
    } catch (const PasskeyError &error) {
        EXPECT_EQ(error.domain(), PasskeyProvider::errorDomain());
        EXPECT_EQ(error.code(), Fido2PasskeyProvider::noDeviceCode);
        // Follows the error on to the text the user sees, where the code appears in brackets.
        EXPECT_EQ(PasskeyPresenter::failure(error).errorDescription(),
                  QStringLiteral("Passkey : aucune clé de sécurité n’est branchée (1)"));
    }
}

} // namespace
