/*
 * Composes the error's what() text once, from the members because the parameters are already moved
 * from, and derives the error domain from the application id.
 */
#include "app/model/PasskeyProvider.h"

#include "platform/BuildConfig.h"

namespace nubo {

PasskeyError::PasskeyError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_what(QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(m_description).toStdString()) {}

QString PasskeyProvider::errorDomain() {
    return QString::fromUtf8(build::appId) + QStringLiteral(".passkey");
}

} // namespace nubo
