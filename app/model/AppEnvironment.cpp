/*
 * Replaces the empty parts of an AppEnvironment with the real platform ones and derives the
 * defaults file and the search index from the container folder. completed() fills a copy and keeps
 * the parts already set. Its order matters: the container comes before the defaults and the index
 * built on it, and the address and window hooks before the passkey provider.
 */
#include "app/model/AppEnvironment.h"

#include "app/model/Fido2PasskeyProvider.h"
#include "app/model/Notifier.h"
#include "app/model/SearchIndex.h"
#include "core/model/NetworkMonitor.h"
#include "core/sharedconfig/SharedConfig.h"
#include "platform/BuildConfig.h"
#include "platform/fileprovider/DBusProviderDomains.h"
#include "sync/PowerSupplies.h"

#include <QSettings>
#include <QStandardPaths>

namespace nubo {

std::unique_ptr<QSettings> AppEnvironment::openDefaults(const QString &container) {
    // The shared container goes through SharedConfig; another folder gets an ini file of its own,
    // named after the app group.
    if (container == SharedConfig::containerURL()) return SharedConfig::defaults();
    const QString path = container + u'/' + QString::fromUtf8(build::appGroup) + QStringLiteral(".ini");
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->sync();
    return settings;
}

QString AppEnvironment::searchIndexPath(const QString &container) {
    return container + QStringLiteral("/search-index.sqlite");
}

AppEnvironment AppEnvironment::completed() const {
    AppEnvironment env = *this;
    if (env.serverURL.url.isEmpty()) env.serverURL = SharedConfig::defaultServerAddress();
    if (env.container.isEmpty()) env.container = SharedConfig::containerURL();
    if (env.downloads.isEmpty())
        env.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The container is captured by value because the closure outlives this local copy.
    if (!env.defaults) env.defaults = [container = env.container] { return openDefaults(container); };
    if (!env.tokens) env.tokens = SharedConfig::tokenStore();
    if (!env.networkSource) env.networkSource = [] { return std::make_unique<SystemNetworkSource>(); };
    if (!env.powerSource) env.powerSource = std::make_shared<SystemPowerSource>();
    if (!env.notifications) env.notifications = std::make_shared<DBusNotificationBackend>();
    if (!env.windows) env.windows = std::make_shared<WindowHooks>();
    if (!env.providerDomains) env.providerDomains = std::make_shared<fp::DBusProviderDomains>();
    // Must follow the container's default above: an empty container would put the index at
    // "/search-index.sqlite".
    if (!env.searchIndex) env.searchIndex = std::make_shared<SQLiteSearchIndex>(searchIndexPath(env.container));
    if (!env.systemBus) env.systemBus = QDBusConnection::systemBus();
    if (!env.passkeys) env.passkeys = std::make_shared<Fido2PasskeyProvider>(env.serverURL.url, env.windows);
    return env;
}

} // namespace nubo
