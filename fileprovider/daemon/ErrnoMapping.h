#pragma once

#include "platform/fileprovider/ProviderTypes.h"

#include <exception>

namespace nubo::fphost {

// A file-system call refused for a reason of the file system itself (a
// folder that is not empty, a name already taken), with its errno.
class SystemError : public std::exception {
public:
    explicit SystemError(int code)
        : m_code(code) {}
    int code() const { return m_code; }
    const char *what() const noexcept override { return "refused"; }

private:
    int m_code;
};

// The errno a file-system call answers for an extension's error (one table
// for every call), and for any other failure (EIO; a cancellation EINTR).
int errnoFor(const fp::ProviderError &error);
// The same for the exception being handled, logging the mapping once, with
// the call it answers.
int errnoForCurrentException(const char *operation);

} // namespace nubo::fphost
