/*
 * Keeps the host's side of a domain in memory: setters store item lists and errors, and later
 * calls turn these into enumerators, thrown errors or completion results. One mutex guards the
 * fields, and completions run after it is released. An enumerator is built from the lists as they
 * stand at that moment, so a later setter does not alter one already handed out.
 */
#include "platform/fileprovider/DomainManager.h"

#include <QDir>

namespace nubo::fp {

LocalDomainManager::LocalDomainManager(QString temporaryDirectory)
    : m_temporaryDirectory(std::move(temporaryDirectory)) {}

QString LocalDomainManager::temporaryDirectory() {
    std::lock_guard lock(m_mutex);
    // Throws a copy and keeps the stored error, so each call fails until the error is set to
    // nullopt.
    if (m_temporaryDirectoryError) throw *m_temporaryDirectoryError;
    QDir().mkpath(m_temporaryDirectory);
    return m_temporaryDirectory;
}

void LocalDomainManager::signalEnumerator(const ItemID &container, ErrorCompletion completion) {
    {
        // The lock ends with this block because std::mutex is not recursive: a completion that
        // calls signalledContainers() would otherwise deadlock.
        std::lock_guard lock(m_mutex);
        m_signals.append(container);
    }
    if (completion) completion(std::nullopt);
}

void LocalDomainManager::evictItem(const ItemID &identifier, ErrorCompletion completion) {
    std::optional<ProviderError> error;
    {
        std::lock_guard lock(m_mutex);
        // The request is recorded even when an eviction error is set. The error is copied under
        // the same lock, for use after it.
        m_evictions.append(identifier);
        error = m_evictionError;
    }
    if (completion) completion(error);
}

// Call with m_mutex held: this reads the page size and failure setting and writes
// m_lastSetEnumerator. It must not lock by itself, since both callers already do.
std::shared_ptr<ItemEnumerator> LocalDomainManager::makeSetEnumerator(const QStringList &identifiers) {
    ItemList items;
    for (const QString &id : identifiers) {
        auto item = std::make_shared<TemplateItem>();
        item->identifier = id;
        item->name = id;
        items.push_back(std::move(item));
    }
    auto enumerator = std::make_shared<ListEnumerator>(std::move(items), m_pageSize);
    // With page size 2 and a limit of 1, the page at offset 0 is served and the one at offset 2
    // fails.
    if (m_failAfterPages)
        enumerator->failAfterPages(*m_failAfterPages, ProviderError::provider(errorCode::serverUnreachable));
    // Materialized and pending enumerators share this slot, so it holds whichever was made last.
    m_lastSetEnumerator = enumerator;
    return enumerator;
}

std::shared_ptr<ItemEnumerator> LocalDomainManager::enumeratorForMaterializedItems() {
    std::lock_guard lock(m_mutex);
    return makeSetEnumerator(m_materialized);
}

std::shared_ptr<ItemEnumerator> LocalDomainManager::enumeratorForPendingItems() {
    std::lock_guard lock(m_mutex);
    return makeSetEnumerator(m_pending);
}

void LocalDomainManager::setMaterializedItems(const QStringList &identifiers) {
    std::lock_guard lock(m_mutex);
    m_materialized = identifiers;
}

void LocalDomainManager::setPendingItems(const QStringList &identifiers) {
    std::lock_guard lock(m_mutex);
    m_pending = identifiers;
}

void LocalDomainManager::setSetEnumeratorFailure(int pageSize, std::optional<int> failAfterPages) {
    std::lock_guard lock(m_mutex);
    m_pageSize = pageSize;
    m_failAfterPages = failAfterPages;
}

void LocalDomainManager::setTemporaryDirectoryError(std::optional<ProviderError> error) {
    std::lock_guard lock(m_mutex);
    m_temporaryDirectoryError = std::move(error);
}

void LocalDomainManager::setEvictionError(std::optional<ProviderError> error) {
    std::lock_guard lock(m_mutex);
    m_evictionError = std::move(error);
}

QStringList LocalDomainManager::signalledContainers() const {
    std::lock_guard lock(m_mutex);
    return m_signals;
}

QStringList LocalDomainManager::evictedItems() const {
    std::lock_guard lock(m_mutex);
    return m_evictions;
}

std::shared_ptr<ListEnumerator> LocalDomainManager::lastSetEnumerator() const {
    std::lock_guard lock(m_mutex);
    return m_lastSetEnumerator;
}

} // namespace nubo::fp
