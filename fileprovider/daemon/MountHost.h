#pragma once

#include "fileprovider/daemon/DomainRegistry.h"
#include "fileprovider/daemon/DriveFilesystem.h"
#include "platform/TaskGroup.h"
#include "platform/fileprovider/ProviderDomains.h"

#include <QUrl>

#include <functional>
#include <map>
#include <memory>

namespace nubo::fp {
class ChangeSignalWatcher;
}

namespace nubo::fphost {

// The daemon's side of ProviderDomains: the registry of domains, and one
// mounted location with its own extension instance (loaded from the plug-in
// the way the system would) for each enabled domain. Lives on the daemon's
// main thread.
class MountHost : public fp::ProviderDomains {
    Q_OBJECT
public:
    struct Options {
        QString pluginPath;
        QString registryPath;
        // Locations are made here, each named after its domain's display name.
        QString mountRoot;
        // Each domain's cache is a folder named by its identifier in here.
        QString cacheRoot;
        // Written contents that could not be handed over are kept in here,
        // in a folder per domain named by its identifier.
        QString dirtyRoot;
        // A test host's server and token, handed to the extensions.
        std::optional<QUrl> serverURL;
        std::function<std::optional<QString>()> readToken;
        // The one bus name whose change signals are heard (such as this
        // process's own connection); empty for any sender.
        QString changeSender;
    };

    explicit MountHost(Options options, QObject *parent = nullptr);
    ~MountHost() override;

    // Reads the registry and mounts every registered domain (a domain that
    // cannot be mounted stays registered and disabled, with a log line).
    void start();
    // Unmounts every domain, handing over what was written.
    QCoro::Task<void> stop();
    // The location folder of a domain.
    QString mountPointOf(const fp::Domain &domain) const;

    QCoro::Task<std::vector<fp::RegisteredDomain>> domains(CancellationToken token) override;
    QCoro::Task<void> add(fp::Domain domain, CancellationToken token) override;
    QCoro::Task<std::optional<QString>> remove(QString identifier, CancellationToken token) override;
    QCoro::Task<QString> userVisiblePath(QString domain, fp::ItemID item, CancellationToken token) override;
    QCoro::Task<void> signalEnumerator(QString domain, fp::ItemID container, CancellationToken token) override;
    QCoro::Task<void> signalErrorResolved(QString domain, int code, CancellationToken token) override;
    QCoro::Task<void> evict(QString domain, fp::ItemID item, CancellationToken token) override;
    QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token) override;

private:
    void mountDomain(const fp::Domain &domain);
    // The mounted location of a registered domain; throws providerNotFound
    // or domainDisabled.
    DriveFilesystem &mounted(const QString &identifier);
    QCoro::Task<void> endOutside(QString identifier);
    // Where the domain's unsent files were kept (by this removal or an
    // earlier stop): the one folder of them, or the domain's folder that
    // holds them all; absent when none was kept.
    std::optional<QString> keptOf(const QString &identifier) const;
    void signalAll();

    Options m_options;
    DomainRegistry m_registry;
    std::map<QString, std::unique_ptr<DriveFilesystem>> m_mounted;
    std::unique_ptr<fp::ChangeSignalWatcher> m_changes;
    TaskGroup m_tasks{QStringLiteral("mount host")};
};

} // namespace nubo::fphost
