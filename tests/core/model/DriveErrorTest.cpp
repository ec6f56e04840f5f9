/*
 * Pins down the error type that other failures are turned into: its codes, the French texts shown
 * to users, which errors count as transient, equality, and the mapping from foreign exceptions.
 * Errors are either built by the named factories or obtained through wrap, which takes a
 * DriveError, a caught exception or a Qt network error code. The texts are compared literally, so
 * a change of wording must be made here as well.
 */
#include "core/model/DriveError.h"

#include "platform/Cancellation.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace nubo;

namespace {

// Shared by the offline factory's case and the C library failures, which must show the same
// sentence whatever their cause.
const QString offlineText =
    QStringLiteral("Serveur injoignable. L’opération reprendra dès le retour de la connexion.");

// Throws a real exception so that wrap sees what a catch block would see. The argument type
// decides what is thrown, so pass the concrete type and not a base class.
template <class E> DriveError wrapThrown(E error) {
    try {
        throw error;
    } catch (...) {
        return DriveError::wrap(std::current_exception());
    }
}

} // namespace

TEST(DriveError, ServerCodesShowTheirFrenchText) {
    const std::pair<const char *, const char *> table[] = {
        {"name_conflict", "Un élément porte déjà ce nom à cet endroit."},
        {"version_conflict", "Le fichier a changé sur le serveur entre-temps."},
        {"quota_exceeded", "Espace de stockage insuffisant sur Nubo."},
        {"file_too_large", "Ce fichier dépasse la taille maximale acceptée."},
        {"not_found", "Élément introuvable (supprimé ou déplacé)."},
        {"infected", "Ce fichier a été bloqué par l’antivirus."},
        {"move_into_self", "Un dossier ne peut pas être déplacé dans lui-même."},
        {"root_immutable", "Le dossier racine ne peut pas être modifié."},
        {"rate_limited", "Trop de requêtes : nouvel essai dans un instant."},
        {"reauth_required", "Confirmez avec votre passkey."},
        {"authentication_failed", "Passkey refusée."},
        {"challenge_expired", "Demande expirée, recommencez."},
        {"bad_expiry", "La date d’expiration doit être dans le futur."},
        {"current_version", "La version courante ne peut pas être supprimée."},
        {"upload_closed", "Ce téléversement n’est plus actif."},
        {"checksum_mismatch", "Le fichier reçu par le serveur diffère du fichier envoyé."},
        {"device_code_invalid", "Code inconnu ou expiré."},
    };
    for (const auto &[code, text] : table) {
        // The message "server text" differs from every row, so showing the server's wording for a
        // known code would be noticed.
        const DriveError error =
            DriveError::server(400, QString::fromUtf8(code), QStringLiteral("server text"));
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(text)) << code;
        // what() carries the same sentence as errorDescription, as UTF-8 bytes.
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(error.code(), QString::fromUtf8(code));
    }
    // Unknown codes show the server's message, also when it is empty; lookups are exact.
    EXPECT_EQ(DriveError::server(400, QStringLiteral("Not_Found"), QStringLiteral("Oups")).errorDescription(),
              QStringLiteral("Oups"));
    // No substitute text is made up: an unknown code with an empty message gives an empty
    // description.
    EXPECT_EQ(DriveError::server(400, QStringLiteral("weird"), QString()).errorDescription(), QString());
}

TEST(DriveError, FixedCasesCodesAndTexts) {
    const struct {
        DriveError error;
        const char *code;
        QString text;
        // Of the errors made on the client's side, offline is the only one in this table that
        // counts as transient.
        bool transient;
    } cases[] = {
        {DriveError::offline(QStringLiteral("timed out")), "offline", offlineText, true},
        {DriveError::invalidResponse(QStringLiteral("x")), "invalid_response",
         QStringLiteral("Réponse inattendue du serveur (x)."), false},
        {DriveError::invalidResponse(QString()), "invalid_response",
         QStringLiteral("Réponse inattendue du serveur ()."), false},
        {DriveError::integrity(QStringLiteral("x")), "integrity",
         QStringLiteral("Contrôle d’intégrité échoué : x."), false},
        {DriveError::integrity(QString()), "integrity", QStringLiteral("Contrôle d’intégrité échoué : ."),
         false},
        {DriveError::local(QStringLiteral("Disque plein")), "local", QStringLiteral("Disque plein"), false},
        {DriveError::unauthenticated(), "unauthenticated",
         QStringLiteral("La session est terminée. Reconnectez-vous."), false},
        {DriveError::cancelled(), "cancelled", QStringLiteral("Opération annulée."), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.code(), QLatin1String(c.code));
        // Empty details are put into the sentence as they are, which is why the table expects "()"
        // and " : ." in two rows.
        EXPECT_EQ(c.error.errorDescription(), c.text) << c.code;
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
        EXPECT_EQ(c.error.isTransient(), c.transient) << c.code;
        // These errors come from no HTTP answer, so they have neither a status nor extra members.
        EXPECT_FALSE(c.error.status());
        EXPECT_TRUE(c.error.extra().empty());
        EXPECT_FALSE(c.error.isNotFound());
    }
}

TEST(DriveError, ServerTransienceAndNotFound) {
    // Status 500 and above and status 429 are transient whatever the code, and "rate_limited" is
    // transient even with status 400. The row with 499 sits just below the limit of 500 and must
    // stay permanent.
    const struct {
        int status;
        const char *code;
        bool transient;
    } cases[] = {
        {503, "anything", true},       {500, "", true},   {429, "x", true}, {400, "rate_limited", true},
        {409, "name_conflict", false}, {499, "x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DriveError::server(c.status, QLatin1String(c.code), QString()).isTransient(), c.transient)
            << c.status << c.code;

    const DriveError notFound =
        DriveError::server(404, QStringLiteral("not_found"), QStringLiteral("ignored"),
                           {{QStringLiteral("id"), JSONValue::fromString("x")}});
    EXPECT_TRUE(notFound.isNotFound());
    EXPECT_FALSE(notFound.isTransient());
    EXPECT_EQ(notFound.status(), 404);
    // Additional members of the server's answer are kept beside the known code, even though the
    // message "ignored" gives way to the French text.
    EXPECT_EQ(notFound.extra().at(QStringLiteral("id")).string(), QStringLiteral("x"));
    EXPECT_EQ(notFound.errorDescription(), QStringLiteral("Élément introuvable (supprimé ou déplacé)."));
}

TEST(DriveError, EqualityComparesCaseAndPayload) {
    const DriveError a = DriveError::server(409, QStringLiteral("c"), QStringLiteral("m"),
                                            {{QStringLiteral("retryAfterS"), JSONValue::fromNumber(3)}});
    const DriveError b = DriveError::server(409, QStringLiteral("c"), QStringLiteral("m"),
                                            {{QStringLiteral("retryAfterS"), JSONValue::fromNumber(4)}});
    EXPECT_EQ(a, a);
    EXPECT_NE(a, b); // differ only in extra
    EXPECT_EQ(DriveError::cancelled(), DriveError::cancelled());
    // Two errors without any payload still differ by their kind.
    EXPECT_NE(DriveError::cancelled(), DriveError::unauthenticated());
    // The details differ although both errors would show the user the same offline sentence.
    EXPECT_NE(DriveError::offline(QStringLiteral("a")), DriveError::offline(QStringLiteral("b")));
    // The same text under another kind is another error.
    EXPECT_NE(DriveError::local(QStringLiteral("a")), DriveError::invalidResponse(QStringLiteral("a")));

    // Texts and the keys of `extra` compare under canonical equivalence ("\u00e9" and "e\u0301").
    const QString composed = QStringLiteral("\u00e9");
    // One code unit in the first string, two in this one: a plain QString comparison would call
    // them different.
    const QString decomposed = QStringLiteral("e\u0301");
    EXPECT_EQ(DriveError::local(composed), DriveError::local(decomposed));
    // The two forms appear in the code, the message, and the key and value in extra at once, so
    // each of the four has to be compared under equivalence.
    EXPECT_EQ(
        DriveError::server(400, composed, composed, {{composed, JSONValue::fromString(composed)}}),
        DriveError::server(400, decomposed, decomposed, {{decomposed, JSONValue::fromString(decomposed)}}));
    // Equivalence does not mean ignoring accents: the keys "é" and "e" remain different.
    EXPECT_NE(DriveError::server(400, QStringLiteral("c"), QString(), {{composed, JSONValue()}}),
              DriveError::server(400, QStringLiteral("c"), QString(), {{QStringLiteral("e"), JSONValue()}}));
}

TEST(DriveError, WrapMapsFailuresByMeaning) {
    const DriveError original = DriveError::server(409, QStringLiteral("name_conflict"), QString());
    // An error that is already a DriveError passes through with status and code intact, so
    // wrapping at several levels does no harm.
    EXPECT_EQ(wrapThrown(original), original);
    EXPECT_EQ(DriveError::wrap(DriveError::wrap(original)), original);

    // A cancellation keeps its own kind and is not reported as a local failure.
    EXPECT_EQ(wrapThrown(CancelledError()), DriveError::cancelled());

    // Transport failures from the C library are offline, whatever they said.
    for (int number : {ENETDOWN, ENETUNREACH, ECONNREFUSED, ECONNRESET, ETIMEDOUT, EPIPE}) {
        // The error number decides: ECONNREFUSED becomes offline, while ENOENT below becomes
        // local, though both arrive as std::system_error.
        const DriveError error = wrapThrown(std::system_error(number, std::generic_category()));
        EXPECT_EQ(error.kind(), DriveError::Kind::offline) << number;
        EXPECT_TRUE(error.isTransient());
        EXPECT_EQ(error.errorDescription(), offlineText);
    }
    // Others are local and show the platform's description unchanged.
    const DriveError missing = wrapThrown(std::system_error(ENOENT, std::generic_category(), "/x"));
    EXPECT_EQ(missing.kind(), DriveError::Kind::local);
    // The prefix "/x" given to the exception does not appear, so the text comes from the error
    // code's message and not from what().
    EXPECT_EQ(missing.errorDescription(), QString::fromLocal8Bit(std::generic_category().message(ENOENT)));

    // Qt transfer failures without an HTTP status are offline, a time-out
    // reported as "operation cancelled" included.
    for (const auto code : {QNetworkReply::ConnectionRefusedError, QNetworkReply::TimeoutError,
                            QNetworkReply::OperationCanceledError, QNetworkReply::SslHandshakeFailedError}) {
        // Even OperationCanceledError becomes offline here; the cancelled kind comes from
        // CancelledError above. The text passed in is kept as the detail, while the user sees the
        // offline sentence.
        const DriveError error = DriveError::wrap(code, QStringLiteral("Operation canceled"));
        EXPECT_EQ(error.kind(), DriveError::Kind::offline);
        EXPECT_EQ(error.detail(), QStringLiteral("Operation canceled"));
    }

    // For other standard exceptions, what() becomes the detail of a local error.
    const DriveError other = wrapThrown(std::runtime_error("Quelque chose"));
    EXPECT_EQ(other, DriveError::local(QStringLiteral("Quelque chose")));
    // A thrown int has no what() to read, yet it must still give a DriveError and not escape from
    // wrap.
    EXPECT_EQ(wrapThrown(42).kind(), DriveError::Kind::local);

    const DriveError decoding = wrapThrown(json::DecodingError("Account", "id", "missing"));
    // The type, the field and the reason are joined with colons and shown bare, without the
    // sentence that invalidResponse puts around its detail.
    EXPECT_EQ(decoding.errorDescription(), QStringLiteral("Account: id: missing"));
}
