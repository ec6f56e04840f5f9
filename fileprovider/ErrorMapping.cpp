/*
 * Turns a caught exception into the error form the host understands, by rethrowing it and sorting
 * it by type. One path reads the failure as a DriveError and picks a host code from its kind; the
 * other keeps the failure's own code and text. Both need a non-null exception pointer, since
 * rethrowing a null one is undefined.
 */
#include "fileprovider/ErrorMapping.h"

#include "core/model/DriveError.h"

namespace nubo {

namespace {

fp::ProviderError withDescription(int code, const DriveError &error) {
    return fp::ProviderError::provider(code, error.errorDescription());
}

fp::ProviderError mapped(const DriveError &error) {
    using namespace fp::errorCode;
    switch (error.kind()) {
    case DriveError::Kind::server: {
        const QString code = error.code();
        // The server's code is tested before the status, so quota_exceeded sent with status 507
        // reports insufficient quota, not an unreachable server.
        if (code == QLatin1String("not_found")) return fp::ProviderError::provider(noSuchItem);
        if (code == QLatin1String("quota_exceeded") || code == QLatin1String("file_too_large"))
            return fp::ProviderError::provider(insufficientQuota);
        // A missing status counts as 0 and ends as cannotSynchronize, as a 403 does; 429 and 503
        // become serverUnreachable.
        const int status = error.status().value_or(0);
        if (status == 429 || status >= 500) return fp::ProviderError::provider(serverUnreachable);
        return withDescription(cannotSynchronize, error);
    }
    case DriveError::Kind::offline:
        return fp::ProviderError::provider(serverUnreachable);
    case DriveError::Kind::integrity:
    case DriveError::Kind::invalidResponse:
    case DriveError::Kind::local:
        return withDescription(cannotSynchronize, error);
    case DriveError::Kind::unauthenticated:
        return fp::ProviderError::provider(notAuthenticated);
    case DriveError::Kind::cancelled:
        // Cancellation is the one kind reported in the general domain.
        return fp::ProviderError::general(userCancelled);
    }
    return withDescription(cannotSynchronize, error);
}

} // namespace

fp::ProviderError fileProviderError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const fp::ProviderError &already) {
        // The host understands its own two domains; any other is read as a local failure.
        if (already.domain() == fp::errorDomain::provider || already.domain() == fp::errorDomain::general)
            return already;
        return mapped(DriveError::local(already.description().value_or(QString::fromUtf8(already.what()))));
    } catch (...) {
        return mapped(DriveError::wrap(std::current_exception()));
    }
}

fp::ProviderError bridgedError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const fp::ProviderError &already) {
        // Passes in whatever domain it carries, unlike in fileProviderError.
        return already;
    } catch (const DriveError &drive) {
        // The enumerator's number becomes the code, so reordering DriveError::Kind changes the
        // codes handed over.
        return fp::ProviderError(extensionErrorDomain, int(drive.kind()), drive.errorDescription());
    } catch (const std::exception &other) {
        return fp::ProviderError(extensionErrorDomain, 0, QString::fromUtf8(other.what()));
    } catch (...) {
        return fp::ProviderError(extensionErrorDomain, 0);
    }
}

} // namespace nubo
