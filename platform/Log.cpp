/*
 * Gives each declared logging category its definition, named at compile time.
 */
#include "platform/Log.h"

#include "platform/BuildConfig.h"

Q_LOGGING_CATEGORY(lcApp, NUBO_APP_ID ".app")
Q_LOGGING_CATEGORY(lcFileProvider, NUBO_APP_ID ".fileprovider")
