/*
 * Serves a fixed list in pages without keeping a cursor: the token alone carries the position.
 */
#include "platform/fileprovider/Enumeration.h"

namespace nubo::fp {

// A page size of at least 1 keeps the division in enumerateItems() valid and makes each page
// advance.
ListEnumerator::ListEnumerator(ItemList items, int pageSize)
    : m_items(std::move(items))
    , m_pageSize(qMax(1, pageSize)) {}

void ListEnumerator::failAfterPages(int pages, ProviderError error) {
    m_failAfter = pages;
    m_failure = std::move(error);
}

void ListEnumerator::enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page &page) {
    bool ok = false;
    // The named initial pages are not numbers, so they start at 0, as do negative offsets.
    const qsizetype offset = qMax<qsizetype>(0, page.toLongLong(&ok));
    const qsizetype start = ok ? offset : 0;
    if (m_failAfter && start / m_pageSize >= *m_failAfter) {
        observer->finishEnumeratingWithError(*m_failure);
        return;
    }
    // A start beyond the list gives an empty batch and completes the listing.
    const qsizetype end = qMin<qsizetype>(start + m_pageSize, qsizetype(m_items.size()));
    ItemList batch;
    for (qsizetype i = start; i < end; ++i)
        batch.push_back(m_items[size_t(i)]);
    observer->didEnumerate(batch);
    if (end < qsizetype(m_items.size()))
        observer->finishEnumerating(QByteArray::number(end));
    else
        observer->finishEnumerating(std::nullopt);
}

} // namespace nubo::fp
