/*
 * Builds the errors that extension and host exchange, and the text logs show for them. Both
 * provider() and general() go through the one constructor, and collision() goes through
 * provider(), so the what() text is composed in a single place, with describedCode() supplying its
 * code part.
 */
#include "platform/fileprovider/ProviderTypes.h"

#include "platform/fileprovider/ProviderItem.h"

namespace nubo::fp {

namespace {

// Returns a string literal, which needs no freeing, or null when the domain does not name the
// code. Codes count only within their own domain: 3072 is named under general and unnamed under
// provider.
const char *codeName(const QString &domain, int code) {
    if (domain == errorDomain::general) {
        switch (code) {
        case errorCode::userCancelled:
            return "userCancelled";
        case errorCode::featureUnsupported:
            return "featureUnsupported";
        default:
            return nullptr;
        }
    }
    if (domain != errorDomain::provider) return nullptr;
    switch (code) {
    case errorCode::notAuthenticated:
        return "notAuthenticated";
    case errorCode::filenameCollision:
        return "filenameCollision";
    case errorCode::syncAnchorExpired:
        return "syncAnchorExpired";
    case errorCode::insufficientQuota:
        return "insufficientQuota";
    case errorCode::serverUnreachable:
        return "serverUnreachable";
    case errorCode::noSuchItem:
        return "noSuchItem";
    case errorCode::versionConflict:
        return "versionConflict";
    case errorCode::providerNotFound:
        return "providerNotFound";
    case errorCode::cannotSynchronize:
        return "cannotSynchronize";
    case errorCode::excludedFromSync:
        return "excludedFromSync";
    case errorCode::domainDisabled:
        return "domainDisabled";
    default:
        return nullptr;
    }
}

} // namespace

QString describedCode(const QString &domain, int code) {
    // 3328 in the general domain gives "featureUnsupported (3328)"; in the provider domain it
    // gives plain "3328".
    if (const char *name = codeName(domain, code))
        return QStringLiteral("%1 (%2)").arg(QLatin1String(name)).arg(code);
    return QString::number(code);
}

ProviderError::ProviderError(QString domain, int code, std::optional<QString> description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description)) {
    // Reads the members because the parameters have been moved from. Composed here since what() is
    // noexcept and only hands out a pointer into m_what.
    m_what = QStringLiteral("%1 %2").arg(m_domain, describedCode(m_domain, m_code)).toStdString();
    if (m_description) m_what += ": " + m_description->toStdString();
}

ProviderError ProviderError::provider(int code, std::optional<QString> description) {
    return ProviderError(errorDomain::provider, code, std::move(description));
}

ProviderError ProviderError::general(int code) {
    return ProviderError(errorDomain::general, code);
}

// The item is attached after construction, so what() does not mention it.
ProviderError ProviderError::collision(std::shared_ptr<const ProviderItem> existing) {
    ProviderError error = provider(errorCode::filenameCollision);
    error.m_collidingItem = std::move(existing);
    return error;
}

} // namespace nubo::fp
