#pragma once

#include "platform/fileprovider/ProviderItem.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nubo::fp {

using ItemRef = std::shared_ptr<const ProviderItem>;
using ItemList = std::vector<ItemRef>;

// A position in a listing, opaque to the host. The two first pages name the
// order the host would like; an extension may ignore it.
using Page = QByteArray;
namespace page {
inline const Page initialSortedByName = QByteArrayLiteral("nubo.fp.page.initial.name");
inline const Page initialSortedByDate = QByteArrayLiteral("nubo.fp.page.initial.date");
} // namespace page

// A position in an extension's change history, opaque to the host.
using SyncAnchor = QByteArray;

// Receives one page of a listing: items, then exactly one of the finishes.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerate(const ItemList &items) = 0;
    // `next` absent: the listing is complete.
    virtual void finishEnumerating(const std::optional<Page> &next) = 0;
    virtual void finishEnumeratingWithError(const ProviderError &error) = 0;
};

// Receives one batch of changes: updates and deletions, then exactly one of the finishes.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdate(const ItemList &items) = 0;
    virtual void didDeleteItems(const QStringList &identifiers) = 0;
    virtual void finishEnumeratingChanges(const SyncAnchor &anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(const ProviderError &error) = 0;
};

// Lists one container and reports its changes. Both calls return at once;
// answers may come later, from any thread. Observers are shared so that a
// call can keep its observer alive until it has answered.
class ItemEnumerator {
public:
    virtual ~ItemEnumerator() = default;
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page &page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor &anchor) {
        (void)anchor;
        observer->finishEnumeratingWithError(ProviderError::general(errorCode::featureUnsupported));
    }
    virtual void currentSyncAnchor(const std::function<void(std::optional<SyncAnchor>)> &completion) {
        completion(std::nullopt);
    }
    virtual void invalidate() {}
};

// An enumerator over a fixed list of items, in pages of `pageSize`: the
// host's own item sets (materialised, pending) are served by it. Page tokens
// are decimal offsets. It answers synchronously. With `failAfterPages` set it
// finishes with that error instead of serving the page of that number.
class ListEnumerator : public ItemEnumerator {
public:
    explicit ListEnumerator(ItemList items, int pageSize = 100);

    void failAfterPages(int pages, ProviderError error);
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page &page) override;
    void invalidate() override { m_invalidated = true; }
    bool invalidated() const { return m_invalidated; }

private:
    ItemList m_items;
    int m_pageSize;
    std::optional<int> m_failAfter;
    std::optional<ProviderError> m_failure;
    bool m_invalidated = false;
};

} // namespace nubo::fp
