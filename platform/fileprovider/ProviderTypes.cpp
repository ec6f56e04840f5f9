#include "platform/fileprovider/ProviderTypes.h"

#include "platform/fileprovider/ProviderItem.h"

namespace nubo::fp {

ProviderError::ProviderError(QString domain, int code, std::optional<QString> description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description)) {
    m_what = QStringLiteral("%1 %2").arg(m_domain).arg(m_code).toStdString();
    if (m_description) m_what += ": " + m_description->toStdString();
}

ProviderError ProviderError::provider(int code, std::optional<QString> description) {
    return ProviderError(errorDomain::provider, code, std::move(description));
}

ProviderError ProviderError::general(int code) {
    return ProviderError(errorDomain::general, code);
}

ProviderError ProviderError::collision(std::shared_ptr<const ProviderItem> existing) {
    ProviderError error = provider(errorCode::filenameCollision);
    error.m_collidingItem = std::move(existing);
    return error;
}

} // namespace nubo::fp
