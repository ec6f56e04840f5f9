#pragma once

#include "platform/fileprovider/Enumeration.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::fp {

using ErrorCompletion = std::function<void(std::optional<ProviderError>)>;

// The host's side of one domain, as the extension may use it: a private
// temporary folder, signals that make the host ask an enumerator for changes,
// eviction of downloaded contents, and the host's own item sets.
class DomainManager {
public:
    virtual ~DomainManager() = default;

    // A folder for the extension's temporary files on the volume of the
    // domain; throws when there is none.
    virtual QString temporaryDirectory() = 0;
    // Makes the host ask the container's enumerator for changes soon.
    virtual void signalEnumerator(const ItemID &container, ErrorCompletion completion) = 0;
    // Drops the downloaded contents of an item.
    virtual void evictItem(const ItemID &identifier, ErrorCompletion completion) = 0;
    // The items whose contents are on this machine; null when the host keeps no such set.
    virtual std::shared_ptr<ItemEnumerator> enumeratorForMaterializedItems() = 0;
    // The items the host still has to hand to the extension.
    virtual std::shared_ptr<ItemEnumerator> enumeratorForPendingItems() = 0;
};

// A domain manager kept in memory by a host: the item sets are whatever the
// host last set, every signal and eviction is recorded. Thread-safe; the
// completions run at once on the calling thread.
class LocalDomainManager : public DomainManager {
public:
    explicit LocalDomainManager(QString temporaryDirectory);

    QString temporaryDirectory() override;
    void signalEnumerator(const ItemID &container, ErrorCompletion completion) override;
    void evictItem(const ItemID &identifier, ErrorCompletion completion) override;
    std::shared_ptr<ItemEnumerator> enumeratorForMaterializedItems() override;
    std::shared_ptr<ItemEnumerator> enumeratorForPendingItems() override;

    void setMaterializedItems(const QStringList &identifiers);
    void setPendingItems(const QStringList &identifiers);
    // The next set enumerators are made with this page size and fail at that page.
    void setSetEnumeratorFailure(int pageSize, std::optional<int> failAfterPages);
    void setTemporaryDirectoryError(std::optional<ProviderError> error);
    void setEvictionError(std::optional<ProviderError> error);

    QStringList signalledContainers() const;
    QStringList evictedItems() const;
    // The enumerators handed out last, to check that they were invalidated.
    std::shared_ptr<ListEnumerator> lastSetEnumerator() const;

private:
    std::shared_ptr<ItemEnumerator> makeSetEnumerator(const QStringList &identifiers);

    mutable std::mutex m_mutex;
    QString m_temporaryDirectory;
    QStringList m_materialized;
    QStringList m_pending;
    int m_pageSize = 100;
    std::optional<int> m_failAfterPages;
    std::optional<ProviderError> m_temporaryDirectoryError;
    std::optional<ProviderError> m_evictionError;
    QStringList m_signals;
    QStringList m_evictions;
    std::shared_ptr<ListEnumerator> m_lastSetEnumerator;
};

} // namespace nubo::fp
