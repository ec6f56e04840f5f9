#pragma once

#include "platform/Cancellation.h"
#include "platform/fileprovider/ReplicatedExtension.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The extension's calls as tasks: each starts the call, waits for its
// completion (resumed on the calling thread) and throws the ProviderError it
// answers with. Cancelling the token cancels the call's progress and throws
// CancelledError at once.
namespace nubo::fphost {

using ExtensionPtr = std::shared_ptr<fp::ReplicatedExtension>;

struct Fetched {
    QString file; // in the domain manager's temporary folder; now the host's
    fp::ItemRef item;
};

struct Changed {
    fp::ItemRef item;
    bool fetchContents = false; // the host's copy of the contents is no longer current
};

struct ListedPage {
    fp::ItemList items;
    std::optional<fp::Page> next;
};

struct ChangeBatch {
    fp::ItemList updated;
    QStringList deleted;
    fp::SyncAnchor anchor;
    bool moreComing = false;
};

QCoro::Task<fp::ItemRef> itemFor(ExtensionPtr extension, fp::ItemID identifier, CancellationToken token);
// `started` (optional) is handed the call's progress as soon as the call has begun.
QCoro::Task<Fetched> fetchContents(ExtensionPtr extension, fp::ItemID identifier,
                                   std::optional<fp::ItemVersion> version, CancellationToken token,
                                   std::function<void(const std::shared_ptr<fp::Progress> &)> started = {});
QCoro::Task<Changed> createItem(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                std::optional<QString> contents, CancellationToken token);
QCoro::Task<Changed> modifyItem(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                fp::ItemVersion baseVersion, int changedFields, std::optional<QString> contents,
                                CancellationToken token);
QCoro::Task<void> deleteItem(ExtensionPtr extension, fp::ItemID identifier, fp::ItemVersion baseVersion,
                             CancellationToken token);
QCoro::Task<fp::StorageQuota> storageQuota(ExtensionPtr extension, CancellationToken token);
QCoro::Task<void> abandonContents(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item, QString contents,
                                  CancellationToken token);

QCoro::Task<ListedPage> enumerateItems(std::shared_ptr<fp::ItemEnumerator> enumerator, fp::Page page,
                                       CancellationToken token);
QCoro::Task<ChangeBatch> enumerateChanges(std::shared_ptr<fp::ItemEnumerator> enumerator, fp::SyncAnchor anchor,
                                          CancellationToken token);
QCoro::Task<std::optional<fp::SyncAnchor>> currentSyncAnchor(std::shared_ptr<fp::ItemEnumerator> enumerator,
                                                             CancellationToken token);

} // namespace nubo::fphost
