/*
 * Turns failures into one error type and answers questions about them by kind. The named factories
 * go through the private constructor, which also fixes the what() text; wrap() sorts a caught
 * exception into one of those kinds. The accessors then choose by kind which stored fields to
 * expose.
 */
#include "nextapi/NextError.h"

#include "platform/Cancellation.h"

namespace nubo {

NextError::NextError(Kind kind, QString text, int status, QString code, NextJSON::Object extra)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_status(status)
    , m_code(std::move(code))
    , m_extra(std::move(extra)) {
    // Has to follow the member initialisers, since errorDescription() reads kind, text and code.
    // what() returns a pointer into this string, so it converts nothing when called.
    m_what = errorDescription().toStdString();
}

NextError NextError::offline(QString text) {
    return NextError(Kind::offline, std::move(text));
}

NextError NextError::server(int status, QString code, QString message, NextJSON::Object extra) {
    return NextError(Kind::server, std::move(message), status, std::move(code), std::move(extra));
}

NextError NextError::invalidResponse(QString text) {
    return NextError(Kind::invalidResponse, std::move(text));
}

NextError NextError::unauthenticated() {
    return NextError(Kind::unauthenticated, {});
}

NextError NextError::cancelled() {
    return NextError(Kind::cancelled, {});
}

NextError NextError::wrap(std::exception_ptr error) {
    try {
        // Rethrowing recovers the concrete type; `error` must not be null. The NextError handler
        // has to precede that of its base std::exception, or kind, status and code would be lost.
        std::rethrow_exception(error);
    } catch (const NextError &nextError) {
        return nextError;
    } catch (const CancelledError &) {
        return cancelled();
    } catch (const std::exception &other) {
        return invalidResponse(QString::fromUtf8(other.what()));
    } catch (...) {
        return invalidResponse(QStringLiteral("unknown failure"));
    }
}

QString NextError::code() const {
    switch (m_kind) {
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::server:
        return m_code;
    case Kind::invalidResponse:
        return QStringLiteral("invalid_response");
    case Kind::unauthenticated:
        return QStringLiteral("unauthenticated");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

QString NextError::errorDescription() const {
    switch (m_kind) {
    case Kind::offline:
    case Kind::invalidResponse:
        return m_text;
    case Kind::server:
        // With an empty message and code "busy", the description is "busy".
        return m_text.isEmpty() ? m_code : m_text;
    case Kind::unauthenticated:
    case Kind::cancelled:
        return code();
    }
    return {};
}

std::optional<int> NextError::status() const {
    // Keeps the 0 stored for the other kinds from passing as a status.
    if (m_kind != Kind::server) return std::nullopt;
    return m_status;
}

std::optional<double> NextError::retryAfterSeconds() const {
    const auto it = m_extra.constFind(QStringLiteral("retryAfterS"));
    if (it == m_extra.constEnd()) return std::nullopt;
    return it->doubleValue();
}

bool NextError::operator==(const NextError &other) const {
    // m_what is not compared because it follows from kind, text and code.
    return m_kind == other.m_kind && m_text == other.m_text && m_status == other.m_status &&
           m_code == other.m_code && m_extra == other.m_extra;
}

} // namespace nubo
