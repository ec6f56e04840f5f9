#pragma once

#include "core/api/ServerAddress.h"
#include "core/api/TokenStore.h"

#include <QSettings>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#ifdef NUBO_SHAREDCONFIG_OPENSTORE
namespace nubo {
class MetadataStore;
}
#endif

// The values that the application and the Finder extension must compute alike,
// so that both talk to the same server, read the same shared settings, open the
// same mirror file and the same secret-store item. Compiled into each
// executable; openStore() only where NUBO_SHAREDCONFIG_OPENSTORE is defined.
// Every function may be called from any thread.
namespace nubo::SharedConfig {

// The built-in server address, parsed once.
const QUrl &defaultServerURL();
// The same beside its text, as the REST client is built from it.
const ServerAddress &defaultServerAddress();
// The server address of a build whose built-in address is `built`: a build
// for the loopback test server (plain HTTP to a loopback host) takes the port
// of NUBO_DEMO_PORT (`demoPort`) when it holds one, so that several demos and
// end-to-end runs, each with its own server, go on side by side. Any other
// build, and a value that is not a port, keep the built-in address.
ServerAddress serverAddressFor(const QString &built, const QByteArray &demoPort);

// The shared container: the folder named by the application identifier in the
// user's data location ($XDG_DATA_HOME), the same for both executables.
QString containerURL();

// The shared defaults suite: one settings file in the container. Each call
// gives a fresh view that has read the file anew, so that keys the other
// process wrote show up.
QString defaultsPath();
std::unique_ptr<QSettings> defaults();
// The signed-in account's identifier under "accountID"; absent when none.
std::optional<QString> accountID();

// The account id with every Unicode scalar that is not a letter, a mark or a
// number replaced by "_": u-42.x/y gives u_42_x_y.
QString folderSafeID(const QString &accountID);
// "<container>/accounts/<server host>-<safe id>/metadata.sqlite" ("server"
// when the address has no host). Only computed: nothing is created.
QString databaseURL(const QString &accountID);
QString databasePath(const QString &container, const QUrl &serverURL, const QString &accountID);

// The secret-store item of the session token (one store per process).
std::shared_ptr<TokenStore> tokenStore();

#ifdef NUBO_SHAREDCONFIG_OPENSTORE
// The mirror of the account named in the shared defaults; null when no account
// is signed in (nothing is touched then). Fails as opening the store fails.
std::unique_ptr<MetadataStore> openStore();
#endif

// The pretty host name from the host-name service, else the host name, else "Ordinateur".
QString deviceName();
QString deviceNameFrom(const QString &prettyHostName, const QString &hostName);

// "Nubo-macOS/<version> (macOS <major>.<minor>)" and "macos/<version> (<major>.<minor>)":
// the server relies on these exact forms.
QString userAgent();
QString clientHeader();
QString userAgentFor(const QString &version, const QString &systemVersion);
QString clientHeaderFor(const QString &version, const QString &systemVersion);

// The version the executable declares (QCoreApplication::applicationVersion),
// else the one Nubo was built with; "0" when neither is set.
QString applicationVersion();
// "<major>.<minor>" of the running system (VERSION_ID of os-release; a missing
// minor is 0, nothing readable gives 0.0).
QString systemVersion();
QString systemVersionFrom(const QByteArray &osRelease);

} // namespace nubo::SharedConfig
