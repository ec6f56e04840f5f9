/*
 * Keeps one mounted filesystem for each enabled domain and carries out the requests to add,
 * remove, read or signal domains. The registry says which domains exist and m_mounted which of
 * them have a filesystem now; a domain found only in the registry counts as disabled. start()
 * mounts what the registry holds, add() mounts first and registers afterwards, and remove()
 * unmounts before it forgets the domain. Each path that unmounts takes the filesystem out of
 * m_mounted before it waits, so that no other call finds it meanwhile, and invalidates the
 * extension only once the unmount is over.
 */
#include "fileprovider/daemon/MountHost.h"

#include "core/model/PathSafety.h"
#include "platform/Log.h"
#include "platform/fileprovider/ChangeSignal.h"

#include <QDir>

namespace nubo::fphost {

namespace {

// add() lets an empty display name through, so mountPointOf() needs a folder name to fall back on;
// without one the location would be the mount root itself.
const QString defaultLocationName = QStringLiteral("Nubo");

fp::ProviderError notRegistered() {
    return fp::ProviderError::provider(fp::errorCode::providerNotFound);
}

} // namespace

// The registry takes its path from m_options, since `options` has been moved from by then. This
// relies on m_options being declared before m_registry.
MountHost::MountHost(Options options, QObject *parent)
    : fp::ProviderDomains(parent)
    , m_options(std::move(options))
    , m_registry(m_options.registryPath) {
    // The extensions say so after each change they make to the mirror.
    m_changes = std::make_unique<fp::ChangeSignalWatcher>(m_options.changeSender);
    // The handler takes nothing from the signal, so every mounted domain is asked for its changes
    // and not only the one that changed.
    connect(m_changes.get(), &fp::ChangeSignalWatcher::changed, this, [this] { signalAll(); });
}

// A destructor cannot wait for an unmount, so stop() has to have finished before; here a domain
// left over is only logged.
MountHost::~MountHost() {
    if (!m_mounted.empty()) qCWarning(lcFileProvider, "mount host destroyed with mounted domains");
}

// cleanPath drops a trailing slash of the root: "/mnt/drives/" and the name "Work" give
// "/mnt/drives/Work". coordinatedRead() compares cleaned paths with this text, so a doubled slash
// would never match.
QString MountHost::mountPointOf(const fp::Domain &domain) const {
    return QDir::cleanPath(m_options.mountRoot) + u'/' +
           (domain.displayName.isEmpty() ? defaultLocationName : domain.displayName);
}

void MountHost::start() {
    m_registry.load();
    for (const fp::Domain &domain : m_registry.domains()) {
        // The try is inside the loop, so that one domain's failure leaves the others to be
        // mounted. A later add() with the same identifier tries the failed one again.
        try {
            mountDomain(domain);
        } catch (const std::exception &error) {
            qCWarning(lcFileProvider, "domain %s stays disabled: %s", qUtf8Printable(domain.identifier),
                      error.what());
        }
    }
}

// The filesystem enters m_mounted only after its mount succeeded, so an exception on the way
// leaves no entry behind. The identifier must have no entry yet: the assignment at the end would
// destroy a filesystem still in use.
void MountHost::mountDomain(const fp::Domain &domain) {
    DriveFilesystem::Config config;
    config.domain = domain;
    config.mountPoint = mountPointOf(domain);
    // remove() and keptOf() build these folders again from the same roots and identifier, so a
    // change of layout has to be made there too.
    config.cacheFolder = PathSafety::child(m_options.cacheRoot, domain.identifier);
    config.dirtyFolder = PathSafety::child(m_options.dirtyRoot, domain.identifier);
    auto filesystem = std::make_unique<DriveFilesystem>(config);
    fp::ExtensionContext context;
    context.domain = domain;
    // The extension is given the filesystem's own manager, which is why the filesystem is
    // constructed before the extension is loaded.
    context.manager = filesystem->domainManager();
    context.serverURL = m_options.serverURL;
    context.readToken = m_options.readToken;
    try {
        filesystem->setExtension(fp::loadExtension(m_options.pluginPath, context));
    } catch (const std::runtime_error &error) {
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("l’extension est introuvable : ") +
                                              QString::fromUtf8(error.what()));
    }
    try {
        filesystem->mount();
    } catch (...) {
        // The filesystem is destroyed as the exception leaves, so its extension is ended first.
        filesystem->extension()->invalidate();
        throw;
    }
    // Copied for the handler below, which may run long after the `domain` reference has ended.
    const QString identifier = domain.identifier;
    connect(filesystem.get(), &DriveFilesystem::unmountedOutside, this, [this, identifier] {
        m_tasks.spawn(QStringLiteral("unmounted"), [this, identifier](CancellationToken) { return endOutside(identifier); });
    });
    m_mounted[identifier] = std::move(filesystem);
}

// The domain stays in the registry, so it becomes disabled and a later add() can mount it again.
// An identifier no longer in m_mounted means that stop() or remove() took the filesystem first.
QCoro::Task<void> MountHost::endOutside(QString identifier) {
    auto found = m_mounted.find(identifier);
    if (found == m_mounted.end()) co_return;
    std::unique_ptr<DriveFilesystem> filesystem = std::move(found->second);
    m_mounted.erase(found);
    co_await filesystem->unmount(true);
    filesystem->extension()->invalidate();
    emit domainChanged(identifier);
}

QCoro::Task<void> MountHost::stop() {
    // The tasks end first, so that no endOutside() takes entries out of m_mounted while the loop
    // below empties it.
    co_await m_tasks.stop();
    // Starts again from begin() each time, because the map may change during the wait and an
    // iterator kept across it could be invalid.
    while (!m_mounted.empty()) {
        auto first = m_mounted.begin();
        std::unique_ptr<DriveFilesystem> filesystem = std::move(first->second);
        // Copied before the erase, which destroys the key it is read from.
        const QString identifier = first->first;
        m_mounted.erase(first);
        co_await filesystem->unmount(true);
        filesystem->extension()->invalidate();
        qCInfo(lcFileProvider, "domain %s unmounted", qUtf8Printable(identifier));
    }
}

void MountHost::signalAll() {
    for (auto &[identifier, filesystem] : m_mounted)
        filesystem->signalChanges();
}

DriveFilesystem &MountHost::mounted(const QString &identifier) {
    if (!m_registry.find(identifier)) throw notRegistered();
    const auto found = m_mounted.find(identifier);
    // An entry may be there while its filesystem is no longer mounted, until endOutside() has
    // taken it out; both cases answer as disabled.
    if (found == m_mounted.end() || !found->second->isMounted())
        throw fp::ProviderError::provider(fp::errorCode::domainDisabled,
                                          QStringLiteral("l’emplacement n’est pas activé"));
    return *found->second;
}

QCoro::Task<std::vector<fp::RegisteredDomain>> MountHost::domains(CancellationToken) {
    std::vector<fp::RegisteredDomain> answer;
    for (const fp::Domain &domain : m_registry.domains()) {
        const auto found = m_mounted.find(domain.identifier);
        // The last value follows the same two conditions as mounted(), so a domain listed as
        // enabled is one that mounted() would return.
        answer.push_back({domain.identifier, domain.displayName,
                          found != m_mounted.end() && found->second->isMounted()});
    }
    co_return answer;
}

QCoro::Task<void> MountHost::add(fp::Domain domain, CancellationToken) {
    // The identifier becomes a folder name under the cache and dirty roots, so it must be a single
    // path component; a leading dot is refused as well.
    if (!PathSafety::isSafeComponent(domain.identifier) || domain.identifier.startsWith(u'.'))
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("identifiant d’emplacement invalide"));
    if (!domain.displayName.isEmpty() &&
        (!PathSafety::isSafeComponent(domain.displayName) || domain.displayName.startsWith(u'.')))
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("nom d’emplacement invalide"));
    // Adding a known domain enables it again when it is not mounted. It is mounted as the registry
    // holds it, so another display name given in this call has no effect.
    if (const std::optional<fp::Domain> known = m_registry.find(domain.identifier)) {
        if (!m_mounted.count(domain.identifier)) {
            mountDomain(*known);
            emit domainChanged(domain.identifier);
        }
        co_return;
    }
    // Mounting comes before registering, so that a domain that cannot be mounted is not left in
    // the registry.
    mountDomain(domain);
    std::exception_ptr unsaved;
    try {
        m_registry.add(domain);
    } catch (...) {
        // Kept for later, because a coroutine cannot co_await inside a catch handler and the
        // rollback has to wait for the unmount.
        unsaved = std::current_exception();
    }
    if (unsaved) {
        // Not registered, so not mounted either.
        auto filesystem = std::move(m_mounted[domain.identifier]);
        m_mounted.erase(domain.identifier);
        co_await filesystem->unmount(true);
        filesystem->extension()->invalidate();
        std::rethrow_exception(unsaved);
    }
    qCInfo(lcFileProvider, "domain %s added", qUtf8Printable(domain.identifier));
    emit domainChanged(domain.identifier);
}

// With one folder "a" in the domain's dirty folder the answer is that folder "a"; with "a" and "b"
// it is the domain's folder. A missing dirty folder lists as empty and so gives no path.
std::optional<QString> MountHost::keptOf(const QString &identifier) const {
    const QString folder = PathSafety::child(m_options.dirtyRoot, identifier);
    const QStringList kept = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (kept.isEmpty()) return std::nullopt;
    return kept.size() == 1 ? folder + u'/' + kept.first() : folder;
}

QCoro::Task<std::optional<QString>> MountHost::remove(QString identifier, CancellationToken) {
    // Removing an unknown domain is not an error, so the call can be repeated.
    if (!m_registry.find(identifier)) co_return std::nullopt;
    if (auto found = m_mounted.find(identifier); found != m_mounted.end()) {
        std::unique_ptr<DriveFilesystem> filesystem = std::move(found->second);
        m_mounted.erase(found);
        // What was written and not handed over is kept, never sent: the
        // domain may be removed because another account signed in.
        co_await filesystem->unmount(false);
        filesystem->extension()->invalidate();
        // The folder made for the location goes with it (only when empty).
        QDir().rmdir(filesystem->config().mountPoint);
    }
    // Comes after the unmount: if that throws, the domain is still registered and can be removed
    // again. The dirty folder is not deleted, as the returned path leads into it.
    m_registry.remove(identifier);
    QDir(PathSafety::child(m_options.cacheRoot, identifier)).removeRecursively();
    qCInfo(lcFileProvider, "domain %s removed", qUtf8Printable(identifier));
    emit domainChanged(identifier);
    // Reported too: what an earlier stop could not hand over.
    co_return keptOf(identifier);
}

QCoro::Task<QString> MountHost::userVisiblePath(QString domain, fp::ItemID item, CancellationToken token) {
    co_return co_await mounted(domain).userVisiblePath(item, token);
}

// Unlike mounted(), a registered domain that is disabled is no error here. The container is
// ignored, since the filesystem asks for the changes of its whole working set.
QCoro::Task<void> MountHost::signalEnumerator(QString domain, fp::ItemID, CancellationToken) {
    if (!m_registry.find(domain)) throw notRegistered();
    if (auto found = m_mounted.find(domain); found != m_mounted.end()) found->second->signalChanges();
    co_return;
}

QCoro::Task<void> MountHost::signalErrorResolved(QString domain, int code, CancellationToken) {
    if (!m_registry.find(domain)) throw notRegistered();
    if (auto found = m_mounted.find(domain); found != m_mounted.end()) found->second->errorResolved(code);
    co_return;
}

QCoro::Task<void> MountHost::evict(QString domain, fp::ItemID item, CancellationToken token) {
    // A fetch under way ends first, so that the copy it places goes too. The
    // domain is looked up again after each wait: it may be gone by then.
    for (;;) {
        DriveFilesystem &filesystem = mounted(domain);
        std::optional<Completion<void>> fetching = filesystem.fetchUnderway(item);
        // Nothing is awaited between this check and the eviction, so no other work of this thread
        // can start a fetch in between.
        if (!fetching) {
            filesystem.evict(item);
            co_return;
        }
        try {
            co_await *fetching;
        } catch (...) {
            // Its readers hear of it; what is left to evict is decided above.
        }
        token.throwIfCancelled();
    }
}

// The slash added to the prefix keeps neighbours apart: "/mnt/Workshop/a" does not belong to a
// location at "/mnt/Work".
QCoro::Task<QString> MountHost::coordinatedRead(QString path, CancellationToken token) {
    const QString clean = QDir::cleanPath(path);
    for (auto &[identifier, filesystem] : m_mounted) {
        const QString top = filesystem->config().mountPoint;
        if (filesystem->isMounted() && (clean == top || clean.startsWith(top + u'/')))
            co_return co_await filesystem->coordinatedRead(clean, token);
    }
    throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
}

} // namespace nubo::fphost
