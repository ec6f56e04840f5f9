/*
 * Passes an extension's signals and evictions on to the domain's file system by posting them to
 * its thread. The file system pointer is the shared state: it is read and cleared under the mutex,
 * and detach must run before the file system is destroyed.
 */
#include "fileprovider/daemon/HostDomainManager.h"

#include "fileprovider/daemon/DriveFilesystem.h"

#include <QDir>

namespace nubo::fphost {

HostDomainManager::HostDomainManager(DriveFilesystem *filesystem, QString temporaryDirectory)
    : m_filesystem(filesystem)
    , m_temporaryDirectory(std::move(temporaryDirectory)) {}

// Waits for a call that holds the lock; afterwards nothing more is posted. Calls already queued go
// away with the file system object.
void HostDomainManager::detach() {
    std::lock_guard lock(m_mutex);
    m_filesystem = nullptr;
}

QString HostDomainManager::temporaryDirectory() {
    if (!QDir().mkpath(m_temporaryDirectory))
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("dossier temporaire indisponible"));
    return m_temporaryDirectory;
}

void HostDomainManager::signalEnumerator(const fp::ItemID &, fp::ErrorCompletion completion) {
    {
        std::lock_guard lock(m_mutex);
        // The file system follows the working set, which holds every change.
        if (DriveFilesystem *filesystem = m_filesystem) filesystem->post([filesystem] { filesystem->signalChanges(); });
    }
    // Called after the lock is released, since the mutex is not recursive and the completion may
    // call back into this class. It reports that the signal was taken, not that the changes were
    // read.
    if (completion) completion(std::nullopt);
}

void HostDomainManager::evictItem(const fp::ItemID &identifier, fp::ErrorCompletion completion) {
    {
        std::lock_guard lock(m_mutex);
        if (DriveFilesystem *filesystem = m_filesystem) {
            filesystem->post([filesystem, identifier, completion] {
                std::optional<fp::ProviderError> failure;
                try {
                    filesystem->evict(identifier);
                } catch (const fp::ProviderError &error) {
                    // Keeps the error for the completion, as it must not escape into the event
                    // loop.
                    failure = error;
                }
                if (completion) completion(failure);
            });
            return;
        }
    }
    if (completion) completion(fp::ProviderError::provider(fp::errorCode::noSuchItem));
}

std::shared_ptr<fp::ItemEnumerator> HostDomainManager::enumeratorOf(const QStringList &identifiers) {
    fp::ItemList items;
    for (const QString &identifier : identifiers) {
        // Only the identifier is known here, so it serves as the name too.
        auto item = std::make_shared<fp::TemplateItem>();
        item->identifier = identifier;
        item->name = identifier;
        items.push_back(std::move(item));
    }
    return std::make_shared<fp::ListEnumerator>(std::move(items));
}

std::shared_ptr<fp::ItemEnumerator> HostDomainManager::enumeratorForMaterializedItems() {
    std::lock_guard lock(m_mutex);
    // Runs on the caller's thread, with the lock keeping detach out until the list is made. After
    // detach the enumerator is empty.
    return enumeratorOf(m_filesystem ? m_filesystem->materializedItems() : QStringList());
}

std::shared_ptr<fp::ItemEnumerator> HostDomainManager::enumeratorForPendingItems() {
    std::lock_guard lock(m_mutex);
    return enumeratorOf(m_filesystem ? m_filesystem->pendingItems() : QStringList());
}

} // namespace nubo::fphost
