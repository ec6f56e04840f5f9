#pragma once

#include "core/api/ServerAddress.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace nubo {

namespace fp {
class ProviderDomains;
} // namespace fp

class AppModel;
class NetworkSource;
class NotificationBackend;
class PasskeyProvider;
class PowerSource;
class SearchIndex;
class TokenStore;

// What the application does to windows outside the model. The window shell
// fills these in; until it does, each is a no-op. Called on the GUI thread.
struct WindowHooks {
    // Brings a main window forward, opening one when none can be shown.
    std::function<void()> showMainWindow;
    // Shows or hides the floating drop zone as the model's state says.
    std::function<void(AppModel &)> updateDropZone;
    // Hides the floating drop zone.
    std::function<void()> hideDropZone;
    // Asks the user for their security key's PIN; none when they give up.
    std::function<QCoro::Task<std::optional<QString>>()> askSecurityKeyPIN;
};

// Every platform-facing part of the application, handed to AppModel's
// constructor. A part left empty is the real one (see completed()); tests pass
// fakes. What the model would otherwise take from a process-wide singleton is
// a member here, so each test gets fresh ones.
struct AppEnvironment {
    // The built-in server address, as written and parsed.
    ServerAddress serverURL;
    // The shared container folder (mirror, work, cache, shared defaults).
    QString container;
    // The user's Downloads folder, where downloads go (made when missing).
    QString downloads;
    // Opens the shared defaults suite: a fresh view of the file each call.
    std::function<std::unique_ptr<QSettings>()> defaults;
    // Where the session token is kept.
    std::shared_ptr<TokenStore> tokens;
    // Makes the network source of the model's network monitor.
    std::function<std::unique_ptr<NetworkSource>()> networkSource;
    // The machine's power, handed to the sync engine and read by the policy refresh.
    std::shared_ptr<PowerSource> powerSource;
    // Where local notifications go.
    std::shared_ptr<NotificationBackend> notifications;
    // Window operations of the shell; never null once completed.
    std::shared_ptr<WindowHooks> windows;
    // The host that shows the drive's domain in the file manager.
    std::shared_ptr<fp::ProviderDomains> providerDomains;
    // The desktop search index of the drive's items.
    std::shared_ptr<SearchIndex> searchIndex;
    // The system bus (polkit); tests hand over their private bus, or a
    // connection that is not connected.
    std::optional<QDBusConnection> systemBus;
    // The authenticator that answers passkey challenges.
    std::shared_ptr<PasskeyProvider> passkeys;
    // The only bus name whose change signal (the extension's, see
    // fp::ChangeSignalWatcher) the model hears; empty for any sender, as the
    // file-provider daemon's name is not known beforehand. Tests that share
    // a session bus name their own connection, so that another test's
    // signal does not reach them.
    QString extensionSender;

    // This environment with every empty part replaced by the real one: the
    // built-in address, the container in the XDG data folder, the user's
    // Downloads folder (XDG_DOWNLOAD_DIR), the defaults
    // file in the container, the Secret Service token store, the system's
    // network information, the batteries and power profile, notifications
    // over D-Bus on the session bus, no-op window hooks, the file-provider
    // daemon on the session bus, the search index file in the container, the
    // system bus and the first security key through libfido2.
    // The defaults and the index follow the container, so a test that only
    // sets the container gets its own of both.
    AppEnvironment completed() const;

    // The defaults file inside `container`, opened afresh.
    static std::unique_ptr<QSettings> openDefaults(const QString &container);
    // The search index file inside `container`.
    static QString searchIndexPath(const QString &container);
};

} // namespace nubo
