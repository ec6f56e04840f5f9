#pragma once

#include "platform/fileprovider/DomainManager.h"

#include <QPointer>

#include <mutex>

namespace nubo::fphost {

class DriveFilesystem;

// The domain manager the daemon hands to a domain's extension: its
// temporary folder in the mount's cache, and signals, evictions and item
// sets answered by the domain's file system on that file system's thread.
// Any thread may call it; once the file system is gone, signals do nothing
// and evictions fail as unknown items.
class HostDomainManager : public fp::DomainManager {
public:
    HostDomainManager(DriveFilesystem *filesystem, QString temporaryDirectory);

    // The file system is going away.
    void detach();

    QString temporaryDirectory() override;
    void signalEnumerator(const fp::ItemID &container, fp::ErrorCompletion completion) override;
    void evictItem(const fp::ItemID &identifier, fp::ErrorCompletion completion) override;
    std::shared_ptr<fp::ItemEnumerator> enumeratorForMaterializedItems() override;
    std::shared_ptr<fp::ItemEnumerator> enumeratorForPendingItems() override;

private:
    static std::shared_ptr<fp::ItemEnumerator> enumeratorOf(const QStringList &identifiers);

    std::mutex m_mutex;
    DriveFilesystem *m_filesystem; // under m_mutex
    QString m_temporaryDirectory;
};

} // namespace nubo::fphost
