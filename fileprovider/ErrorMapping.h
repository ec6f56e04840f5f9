#pragma once

#include "platform/fileprovider/ProviderTypes.h"

#include <exception>

namespace nubo {

// The error the host receives for any failure of a request: errors already in
// the provider or the general domain pass unchanged, everything else is read
// as a DriveError and given the provider code that tells the host what to do.
fp::ProviderError fileProviderError(std::exception_ptr error);

// A failure as it is, in the host's error form (no mapping): provider errors
// unchanged, anything else in the extension's own domain with its text.
fp::ProviderError bridgedError(std::exception_ptr error);

// The extension's own error domain, for failures handed over unmapped.
inline const QString extensionErrorDomain = QStringLiteral("nubo.fileprovider");

} // namespace nubo
