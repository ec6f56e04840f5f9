/*
 * Turns the extension's callback calls into coroutines. Each function makes a Completion, gives
 * the extension a callback or observer that resolves it, and waits for the result. Errors travel
 * through the completion as values and become exceptions again in the shared await helper, on the
 * side of the waiting coroutine. currentSyncAnchor waits by itself, since its callback has no
 * error to pass on.
 */
#include "fileprovider/daemon/ExtensionCalls.h"

#include "platform/Completion.h"

#include <variant>

namespace nubo::fphost {

namespace {

// A call's answer: its value or its error, whichever the completion brought.
template <class T> using Answer = std::variant<T, fp::ProviderError>;

// Waits for `answer`; cancelling `token` cancels `progress` and ends the wait.
template <class T>
QCoro::Task<T> await(Completion<Answer<T>> answer, std::shared_ptr<fp::Progress> progress, CancellationToken token) {
    // A local of the coroutine, so the registration lasts for the whole wait. Failing the answer
    // is what ends the wait: cancelling the progress alone would leave it to the extension to call
    // back.
    const CancelRegistration onCancel(token, [answer, progress] {
        // Enumerations pass a null progress, and an extension call may return one.
        if (progress) progress->cancel();
        answer.fail(CancelledError());
    });
    Answer<T> result = co_await answer;
    // The error is copied out of the variant and thrown here, so callers see a plain ProviderError
    // whichever callback brought it.
    if (auto *error = std::get_if<fp::ProviderError>(&result)) throw *error;
    co_return std::move(std::get<T>(result));
}

// Builds the callback shared by createItem and modifyItem. An error wins over an item that comes
// with it, and a callback with neither counts as noSuchItem, so a Changed made here holds a
// non-null item.
fp::ChangeCompletion changeAnswer(Completion<Answer<Changed>> answer) {
    return [answer](fp::ItemRef item, int, bool fetch, std::optional<fp::ProviderError> error) {
        if (error)
            answer.resolve(Answer<Changed>(*error));
        else if (!item)
            answer.resolve(Answer<Changed>(fp::ProviderError::provider(fp::errorCode::noSuchItem)));
        else
            answer.resolve(Answer<Changed>(Changed{std::move(item), fetch}));
    };
}

// Gathers one page. Items may come in several didEnumerate calls, say 200 and then 50, and are
// appended in order; the waiting task sees nothing until a finish call, and then gets all 250 at
// once.
struct PageObserver : fp::EnumerationObserver {
    explicit PageObserver(Completion<Answer<ListedPage>> answer)
        : answer(std::move(answer)) {}
    void didEnumerate(const fp::ItemList &items) override {
        page.items.insert(page.items.end(), items.begin(), items.end());
    }
    void finishEnumerating(const std::optional<fp::Page> &next) override {
        page.next = next;
        // Moves the page out, so an observer serves one enumeration only and a new one is made for
        // each call.
        answer.resolve(Answer<ListedPage>(std::move(page)));
    }
    void finishEnumeratingWithError(const fp::ProviderError &error) override {
        answer.resolve(Answer<ListedPage>(error));
    }
    Completion<Answer<ListedPage>> answer;
    ListedPage page;
};

// Does for changes what PageObserver does for items: updates and deletions pile up until a finish
// call hands them over with the anchor that goes with them.
struct ChangeCollector : fp::ChangeObserver {
    explicit ChangeCollector(Completion<Answer<ChangeBatch>> answer)
        : answer(std::move(answer)) {}
    void didUpdate(const fp::ItemList &items) override {
        batch.updated.insert(batch.updated.end(), items.begin(), items.end());
    }
    void didDeleteItems(const QStringList &identifiers) override { batch.deleted += identifiers; }
    void finishEnumeratingChanges(const fp::SyncAnchor &anchor, bool moreComing) override {
        batch.anchor = anchor;
        batch.moreComing = moreComing;
        answer.resolve(Answer<ChangeBatch>(std::move(batch)));
    }
    // Drops the updates and deletions collected so far. The caller gets no new anchor either, so
    // it can ask again from the one it had.
    void finishEnumeratingWithError(const fp::ProviderError &error) override {
        answer.resolve(Answer<ChangeBatch>(error));
    }
    Completion<Answer<ChangeBatch>> answer;
    ChangeBatch batch;
};

} // namespace

QCoro::Task<fp::ItemRef> itemFor(ExtensionPtr extension, fp::ItemID identifier, CancellationToken token) {
    // Copies of a completion share one state: the callback resolves its own copy and the coroutine
    // waits on another. Capturing by value also keeps that state there for a callback that comes
    // after a cancelled wait has ended.
    const Completion<Answer<fp::ItemRef>> answer;
    auto progress = extension->item(identifier, fp::Request(), [answer](fp::ItemRef item,
                                                                        std::optional<fp::ProviderError> error) {
        if (error)
            answer.resolve(Answer<fp::ItemRef>(*error));
        else if (!item)
            answer.resolve(Answer<fp::ItemRef>(fp::ProviderError::provider(fp::errorCode::noSuchItem)));
        else
            answer.resolve(Answer<fp::ItemRef>(std::move(item)));
    });
    co_return co_await await<fp::ItemRef>(answer, progress, std::move(token));
}

QCoro::Task<Fetched> fetchContents(ExtensionPtr extension, fp::ItemID identifier,
                                   std::optional<fp::ItemVersion> version, CancellationToken token,
                                   std::function<void(const std::shared_ptr<fp::Progress> &)> started) {
    const Completion<Answer<Fetched>> answer;
    auto progress = extension->fetchContents(
        identifier, version, fp::Request(),
        [answer](std::optional<QString> file, fp::ItemRef item, std::optional<fp::ProviderError> error) {
            // Success needs both the file and the item. A file without its item, or an item
            // without its file, is answered as cannotSynchronize, so the caller need not check a
            // Fetched for a missing half.
            if (error)
                answer.resolve(Answer<Fetched>(*error));
            else if (!file || !item)
                answer.resolve(Answer<Fetched>(fp::ProviderError::provider(fp::errorCode::cannotSynchronize)));
            else
                answer.resolve(Answer<Fetched>(Fetched{*file, std::move(item)}));
        });
    // Runs before the wait, so the caller can follow the progress while the contents arrive. It is
    // skipped when the extension returned no progress.
    if (started && progress) started(progress);
    co_return co_await await<Fetched>(answer, progress, std::move(token));
}

QCoro::Task<Changed> createItem(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                std::optional<QString> contents, CancellationToken token) {
    const Completion<Answer<Changed>> answer;
    auto progress = extension->createItem(item, 0, contents, 0, fp::Request(), changeAnswer(answer));
    co_return co_await await<Changed>(answer, progress, std::move(token));
}

QCoro::Task<Changed> modifyItem(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                fp::ItemVersion baseVersion, int changedFields, std::optional<QString> contents,
                                CancellationToken token) {
    const Completion<Answer<Changed>> answer;
    auto progress = extension->modifyItem(item, baseVersion, changedFields, contents, 0, fp::Request(),
                                          changeAnswer(answer));
    co_return co_await await<Changed>(answer, progress, std::move(token));
}

QCoro::Task<void> deleteItem(ExtensionPtr extension, fp::ItemID identifier, fp::ItemVersion baseVersion,
                             CancellationToken token) {
    // The call has no value to return, but the variant needs a type beside the error, so true
    // marks success and is dropped after the wait.
    const Completion<Answer<bool>> answer;
    auto progress = extension->deleteItem(identifier, baseVersion, 0, fp::Request(),
                                          [answer](std::optional<fp::ProviderError> error) {
                                              answer.resolve(error ? Answer<bool>(*error) : Answer<bool>(true));
                                          });
    co_await await<bool>(answer, progress, std::move(token));
}

QCoro::Task<void> abandonContents(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item, QString contents,
                                  CancellationToken token) {
    const Completion<Answer<bool>> answer;
    auto progress = extension->abandonContents(item, contents, [answer](std::optional<fp::ProviderError> error) {
        answer.resolve(error ? Answer<bool>(*error) : Answer<bool>(true));
    });
    co_await await<bool>(answer, progress, std::move(token));
}

QCoro::Task<fp::StorageQuota> storageQuota(ExtensionPtr extension, CancellationToken token) {
    const Completion<Answer<fp::StorageQuota>> answer;
    auto progress = extension->storageQuota(
        [answer](std::optional<fp::StorageQuota> quota, std::optional<fp::ProviderError> error) {
            // Here the value is looked at first, so a quota wins over an error that comes with it.
            // With neither, the extension is taken to have no quota, and errnoFor turns that
            // featureUnsupported into EOPNOTSUPP.
            if (quota)
                answer.resolve(Answer<fp::StorageQuota>(*quota));
            else
                answer.resolve(Answer<fp::StorageQuota>(
                    error.value_or(fp::ProviderError::general(fp::errorCode::featureUnsupported))));
        });
    co_return co_await await<fp::StorageQuota>(answer, progress, std::move(token));
}

QCoro::Task<ListedPage> enumerateItems(std::shared_ptr<fp::ItemEnumerator> enumerator, fp::Page page,
                                       CancellationToken token) {
    const Completion<Answer<ListedPage>> answer;
    // Enumerators return no progress, hence the null below: cancelling ends the wait, but the
    // enumerator is not told and may still call its observer.
    enumerator->enumerateItems(std::make_shared<PageObserver>(answer), page);
    co_return co_await await<ListedPage>(answer, nullptr, std::move(token));
}

QCoro::Task<ChangeBatch> enumerateChanges(std::shared_ptr<fp::ItemEnumerator> enumerator, fp::SyncAnchor anchor,
                                          CancellationToken token) {
    const Completion<Answer<ChangeBatch>> answer;
    enumerator->enumerateChanges(std::make_shared<ChangeCollector>(answer), anchor);
    co_return co_await await<ChangeBatch>(answer, nullptr, std::move(token));
}

QCoro::Task<std::optional<fp::SyncAnchor>> currentSyncAnchor(std::shared_ptr<fp::ItemEnumerator> enumerator,
                                                             CancellationToken token) {
    // Not an Answer: an empty optional is a valid result, passed to the caller as it is. The await
    // helper takes only an Answer, so cancellation is registered by hand below.
    const Completion<std::optional<fp::SyncAnchor>> answer;
    enumerator->currentSyncAnchor([answer](std::optional<fp::SyncAnchor> anchor) { answer.resolve(anchor); });
    const CancelRegistration onCancel(token, [answer] { answer.fail(CancelledError()); });
    co_return co_await answer;
}

} // namespace nubo::fphost
