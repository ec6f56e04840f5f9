/*
 * Builds the program's single error type from server answers, network failures, system error codes
 * and caught exceptions, and gives each error a stable code and a French text. The named
 * constructors set the kind and its details, and the wrap() overloads sort foreign errors into
 * those kinds. The kind then decides what code(), isTransient() and errorDescription() answer. The
 * text is also stored in m_what when the error is built, so it must be computed again if a field
 * it depends on is set later, as server() does.
 */
#include "core/model/DriveError.h"

#include "platform/Cancellation.h"
#include "platform/Text.h"

#include <QHash>

#include <cerrno>

namespace nubo {

namespace {

// The French texts of the server codes the program knows; lookups are exact.
const QHash<QString, QString> &serverMessages() {
    // Built on the first call and shared afterwards; C++ makes this initialization happen once
    // even when several threads arrive together.
    static const QHash<QString, QString> table = {
        {QStringLiteral("name_conflict"), QStringLiteral("Un élément porte déjà ce nom à cet endroit.")},
        {QStringLiteral("version_conflict"),
         QStringLiteral("Le fichier a changé sur le serveur entre-temps.")},
        {QStringLiteral("quota_exceeded"), QStringLiteral("Espace de stockage insuffisant sur Nubo.")},
        {QStringLiteral("file_too_large"), QStringLiteral("Ce fichier dépasse la taille maximale acceptée.")},
        {QStringLiteral("not_found"), QStringLiteral("Élément introuvable (supprimé ou déplacé).")},
        {QStringLiteral("infected"), QStringLiteral("Ce fichier a été bloqué par l’antivirus.")},
        {QStringLiteral("move_into_self"),
         QStringLiteral("Un dossier ne peut pas être déplacé dans lui-même.")},
        {QStringLiteral("root_immutable"), QStringLiteral("Le dossier racine ne peut pas être modifié.")},
        {QStringLiteral("rate_limited"), QStringLiteral("Trop de requêtes : nouvel essai dans un instant.")},
        {QStringLiteral("reauth_required"), QStringLiteral("Confirmez avec votre passkey.")},
        {QStringLiteral("authentication_failed"), QStringLiteral("Passkey refusée.")},
        {QStringLiteral("challenge_expired"), QStringLiteral("Demande expirée, recommencez.")},
        {QStringLiteral("bad_expiry"), QStringLiteral("La date d’expiration doit être dans le futur.")},
        {QStringLiteral("current_version"),
         QStringLiteral("La version courante ne peut pas être supprimée.")},
        {QStringLiteral("upload_closed"), QStringLiteral("Ce téléversement n’est plus actif.")},
        {QStringLiteral("checksum_mismatch"),
         QStringLiteral("Le fichier reçu par le serveur diffère du fichier envoyé.")},
        {QStringLiteral("device_code_invalid"), QStringLiteral("Code inconnu ou expiré.")},
    };
    return table;
}

// Transport failures reported by the C library.
bool isNetworkErrno(int number) {
    switch (number) {
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNREFUSED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPIPE:
        return true;
    default:
        return false;
    }
}

bool isPosix(const std::error_category &category) {
    // Errno values are reported under either category. In a different category the same number can
    // mean something else, so wrap() checks this before it looks at the value.
    return category == std::generic_category() || category == std::system_category();
}

} // namespace

DriveError::DriveError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail)) {
    // Runs in the body, once m_kind and m_detail are set, because errorDescription() reads both.
    m_what = errorDescription().toStdString();
}

DriveError DriveError::offline(QString detail) {
    return DriveError(Kind::offline, std::move(detail));
}

DriveError DriveError::server(int status, QString code, QString message, JSONValue::Object extra) {
    DriveError error(Kind::server, QString());
    error.m_status = status;
    error.m_code = std::move(code);
    error.m_message = std::move(message);
    error.m_extra = std::move(extra);
    // The constructor made m_what while the code and message were still empty, so it is made again
    // now that they are in place.
    error.m_what = error.errorDescription().toStdString();
    return error;
}

DriveError DriveError::invalidResponse(QString detail) {
    return DriveError(Kind::invalidResponse, std::move(detail));
}

DriveError DriveError::integrity(QString detail) {
    return DriveError(Kind::integrity, std::move(detail));
}

DriveError DriveError::local(QString detail) {
    return DriveError(Kind::local, std::move(detail));
}

DriveError DriveError::unauthenticated() {
    return DriveError(Kind::unauthenticated, QString());
}

DriveError DriveError::cancelled() {
    return DriveError(Kind::cancelled, QString());
}

DriveError DriveError::wrap(std::error_code code) {
    // The system's message comes in the locale's encoding, hence fromLocal8Bit() here and not
    // fromUtf8().
    const QString description = QString::fromLocal8Bit(code.message());
    // ECONNREFUSED becomes offline and so counts as transient; ENOENT, a missing file, becomes
    // local and does not.
    if (isPosix(code.category()) && isNetworkErrno(code.value())) return offline(description);
    return local(description);
}

// The error number is not looked at: whatever it is, the result is offline, and isTransient()
// answers true for it.
DriveError DriveError::wrap(QNetworkReply::NetworkError, const QString &description) {
    return offline(description);
}

DriveError DriveError::wrap(const std::exception &error) {
    // The specific types are tested before the general fallback. A DriveError comes back as a copy
    // with its kind, status and code, so wrapping twice changes nothing; reduced to its what() it
    // would become a local error.
    if (const auto *drive = dynamic_cast<const DriveError *>(&error)) return *drive;
    if (dynamic_cast<const CancelledError *>(&error)) return cancelled();
    // Takes in the types derived from std::system_error, such as
    // std::filesystem::filesystem_error. The error code decides the kind and the text, and the
    // exception's own what() is dropped.
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) return wrap(system->code());
    return local(QString::fromUtf8(error.what()));
}

DriveError DriveError::wrap(std::exception_ptr error) {
    // Needed before the rethrow, because rethrowing a null exception_ptr is undefined behaviour.
    if (!error) return local(QStringLiteral("Erreur inconnue."));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return wrap(e);
    } catch (...) {
        // Reached by a thrown value that is not a std::exception, such as an int, which carries no
        // text to show.
        return local(QStringLiteral("Erreur inconnue."));
    }
}

QString DriveError::code() const {
    switch (m_kind) {
    case Kind::server:
        return m_code;
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::invalidResponse:
        return QStringLiteral("invalid_response");
    case Kind::integrity:
        return QStringLiteral("integrity");
    case Kind::local:
        return QStringLiteral("local");
    case Kind::unauthenticated:
        return QStringLiteral("unauthenticated");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only if m_kind holds none of the listed values. With no default in the switch,
    // compilers can warn about a kind added without a code.
    return QString();
}

std::optional<int> DriveError::status() const {
    if (m_kind == Kind::server) return m_status;
    return std::nullopt;
}

bool DriveError::isTransient() const {
    switch (m_kind) {
    case Kind::offline:
        return true;
    case Kind::server:
        // A 503 or a 429 is transient and a 404 is not. The code is tested as well, so
        // "rate_limited" counts under any status.
        return m_status >= 500 || m_status == 429 || m_code == QLatin1String("rate_limited");
    // A kind added later is not transient unless it gets a case of its own.
    default:
        return false;
    }
}

bool DriveError::isNotFound() const {
    // Goes by the server's code, not by the status: a 404 with another code answers false.
    return m_kind == Kind::server && m_code == QLatin1String("not_found");
}

QString DriveError::errorDescription() const {
    switch (m_kind) {
    case Kind::server:
        // A known code gives its French text even if the server sent a message; for an unknown
        // code the server's message is shown as it came, which may be empty.
        return serverMessages().value(m_code, m_message);
    case Kind::offline:
        // m_detail is left out of this text, yet it counts in operator==, so two offline errors
        // can read the same and still differ.
        return QStringLiteral("Serveur injoignable. L’opération reprendra dès le retour de la connexion.");
    case Kind::invalidResponse:
        return QStringLiteral("Réponse inattendue du serveur (") + m_detail + QStringLiteral(").");
    case Kind::integrity:
        return QStringLiteral("Contrôle d’intégrité échoué : ") + m_detail + u'.';
    case Kind::local:
        return m_detail;
    case Kind::unauthenticated:
        return QStringLiteral("La session est terminée. Reconnectez-vous.");
    case Kind::cancelled:
        return QStringLiteral("Opération annulée.");
    }
    return QString();
}

// m_what is not compared, since it is derived from the fields that are.
bool DriveError::operator==(const DriveError &other) const {
    // Texts and the keys of `extra` compare under canonical equivalence, like every text of the program.
    return m_kind == other.m_kind && m_status == other.m_status && text::sameText(m_detail, other.m_detail) &&
           text::sameText(m_code, other.m_code) && text::sameText(m_message, other.m_message) &&
           text::sameMembers(m_extra, other.m_extra);
}

} // namespace nubo
