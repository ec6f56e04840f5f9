/*
 * Turns a failure in a file-system call into the errno the kernel gets back. A ProviderError is
 * looked up by domain and code in one table. The exception form rethrows whatever is being
 * handled, sorts it by type and uses that table for provider errors.
 */
#include "fileprovider/daemon/ErrnoMapping.h"

#include "platform/Cancellation.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstring>

namespace nubo::fphost {

int errnoFor(const fp::ProviderError &error) {
    using namespace fp::errorCode;
    struct Row {
        const QString &domain;
        int code;
        int error;
    };
    static const Row table[] = {
        {fp::errorDomain::provider, notAuthenticated, EACCES},
        {fp::errorDomain::provider, noSuchItem, ENOENT},
        {fp::errorDomain::provider, serverUnreachable, EHOSTUNREACH},
        {fp::errorDomain::provider, insufficientQuota, ENOSPC},
        {fp::errorDomain::provider, filenameCollision, EEXIST},
        {fp::errorDomain::provider, versionConflict, EBUSY},
        {fp::errorDomain::provider, cannotSynchronize, EIO},
        {fp::errorDomain::provider, excludedFromSync, EPERM},
        {fp::errorDomain::general, userCancelled, EINTR},
        {fp::errorDomain::general, featureUnsupported, EOPNOTSUPP},
    };
    // A domain and code without a row end as EIO; serverUnreachable in the provider domain has one
    // and gives EHOSTUNREACH.
    for (const Row &row : table) {
        if (error.is(row.domain, row.code)) return row.error;
    }
    return EIO;
}

int errnoForCurrentException(const char *operation) {
    try {
        // Rethrows the exception in flight, so this may only be called inside a catch block;
        // elsewhere a bare throw ends the process.
        throw;
    } catch (const fp::ProviderError &error) {
        const int mapped = errnoFor(error);
        qCInfo(lcFileProvider, "%s: %s gives %s", operation, error.what(), strerrorname_np(mapped));
        return mapped;
    } catch (const SystemError &error) {
        // Must precede the std::exception handler, which would also match SystemError and give
        // EIO.
        return error.code();
    } catch (const CancelledError &) {
        qCInfo(lcFileProvider, "%s: cancelled", operation);
        return EINTR;
    } catch (const std::exception &error) {
        qCWarning(lcFileProvider, "%s: %s gives EIO", operation, error.what());
        return EIO;
    } catch (...) {
        qCWarning(lcFileProvider, "%s failed, gives EIO", operation);
        return EIO;
    }
}

} // namespace nubo::fphost
