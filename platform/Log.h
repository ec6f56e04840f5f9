#pragma once

#include <QLoggingCategory>

// Logging categories under the application identifier: "<id>.app" in the
// application and the libraries, "<id>.fileprovider" in the extension.
// Short English messages; never a token, a password or a request body.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcFileProvider)
