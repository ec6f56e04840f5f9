#pragma once

#include "fileprovider/DriveServices.h"
#include "platform/Cancellation.h"
#include "platform/Completion.h"
#include "platform/fileprovider/ReplicatedExtension.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>

namespace nubo {

// What one extension instance shares with the requests it started: the
// host's manager and services, and the cached drive services. Requests hold
// it, so that they stay safe when the host drops the extension meanwhile.
struct ExtensionState {
    fp::Domain domain;
    std::shared_ptr<fp::DomainManager> manager; // null when the host gave none
    std::shared_ptr<fp::Pasteboard> pasteboard;
    std::shared_ptr<fp::AppLauncher> launcher;
    std::function<ServiceSource()> makeSource;
    std::optional<ServiceSource> source; // made on first use

    std::mutex lock; // guards `cached`
    std::shared_ptr<DriveServices> cached;

    // The services to use: the cached ones while a token is stored and the
    // signed-in account is still theirs, else new ones. The caller holds `lock`.
    std::shared_ptr<DriveServices> services();
    // The same, taking `lock` for the call only.
    std::shared_ptr<DriveServices> lockedServices();
};

using StatePtr = std::shared_ptr<ExtensionState>;
using ServicesPtr = std::shared_ptr<DriveServices>;
using ProgressPtr = std::shared_ptr<fp::Progress>;

// One request's work: it calls the host's completion itself on success.
using Operation = std::function<QCoro::Task<void>(ServicesPtr, ProgressPtr, CancellationToken)>;
using FailureHandler = std::function<void(const fp::ProviderError &)>;

// The drive's file-provider extension: answers the host from the shared
// mirror and acts on the server through the sync library's engines, at once,
// inside each request. It has no journal, queue or loop of its own.
class FileProviderExtension : public fp::ReplicatedExtension {
public:
    // The custom actions, by the text after the action prefix.
    enum class Action { copyLink, keepOffline, releaseOffline, showVersions };

    FileProviderExtension(const fp::ExtensionContext &context, std::function<ServiceSource()> source);

    const StatePtr &state() const { return m_state; }

    // Runs `operation` as a cancellable request: services first, then the
    // operation; a failure reaches `onFailure` mapped (unmapped when the
    // services could not be had). Returns the request's progress at once.
    static ProgressPtr perform(StatePtr state, qint64 unitCount, Operation operation,
                               FailureHandler onFailure);

    // The action prefix: application identifier + ".fileprovider.action.".
    static QString actionPrefix();

    void invalidate() override {}
    ProgressPtr item(const fp::ItemID &identifier, const fp::Request &request,
                     fp::ItemCompletion completion) override;
    ProgressPtr fetchContents(const fp::ItemID &identifier, const std::optional<fp::ItemVersion> &version,
                              const fp::Request &request, fp::FetchCompletion completion) override;
    ProgressPtr createItem(fp::ItemRef itemTemplate, int fields, const std::optional<QString> &contents,
                           int options, const fp::Request &request, fp::ChangeCompletion completion) override;
    ProgressPtr modifyItem(fp::ItemRef item, const fp::ItemVersion &baseVersion, int changedFields,
                           const std::optional<QString> &contents, int options, const fp::Request &request,
                           fp::ChangeCompletion completion) override;
    ProgressPtr deleteItem(const fp::ItemID &identifier, const fp::ItemVersion &baseVersion, int options,
                           const fp::Request &request, fp::ErrorCompletion completion) override;
    std::shared_ptr<fp::ItemEnumerator> enumerator(const fp::ItemID &container,
                                                   const fp::Request &request) override;
    void materializedItemsDidChange(std::function<void()> completion) override;
    void pendingItemsDidChange(std::function<void()> completion) override;
    ProgressPtr fetchThumbnails(const QStringList &identifiers, QSize size, fp::ThumbnailHandler perThumbnail,
                                fp::ErrorCompletion completion) override;
    ProgressPtr performAction(const QString &actionIdentifier, const QStringList &identifiers,
                              fp::ErrorCompletion completion) override;
    ProgressPtr storageQuota(fp::QuotaCompletion completion) override;
    ProgressPtr abandonContents(fp::ItemRef itemTemplate, const QString &contents,
                                fp::ErrorCompletion completion) override;

private:
    StatePtr m_state;
};

// Runs a creation or a modification: `work` receives the request's values
// and answers `completion` itself; a failure answers it with no item.
template <class Values>
ProgressPtr performChange(const StatePtr &state, qint64 unitCount,
                          QCoro::Task<void> (*work)(ServicesPtr, ProgressPtr, CancellationToken, StatePtr,
                                                    Values, fp::ChangeCompletion),
                          Values values, fp::ChangeCompletion completion) {
    return FileProviderExtension::perform(
        state, unitCount,
        [work, state, values, completion](ServicesPtr services, ProgressPtr progress,
                                          CancellationToken token) {
            return work(std::move(services), std::move(progress), std::move(token), state, values,
                        completion);
        },
        [completion](const fp::ProviderError &error) { completion(nullptr, 0, false, error); });
}

// The units a request counts for `count` bytes or items: at least one.
qint64 unitsFor(qint64 count);
// A request's progress over `unitCount` units; cancelling it cancels `token`.
ProgressPtr cancellableProgress(qint64 unitCount, const CancellationToken &token);
// The size of a local file for a unit count: 1 without a file or when its
// size cannot be read.
qint64 unitCountOf(const std::optional<QString> &file);
// The host's folder for a request's temporary files; a local error when the
// host gave no domain manager.
QString temporaryDirectory(const StatePtr &state);
// A transfer's progress callback that sets the completed count to the bytes moved.
std::function<void(qint64, qint64)> bytesSent(ProgressPtr progress);
// The change signal to the application, after a request wrote the mirror.
void postChangeSignal();
// The answer of a host call that reports through a completion handler; a
// request awaits it (resumed on its own thread).
using HostAnswer = Completion<std::optional<fp::ProviderError>>;
// The completion handler that resolves `answer`.
fp::ErrorCompletion answering(HostAnswer answer);
// Asks the host to enumerate the working set's changes; its answer is not used.
QCoro::Task<void> signalWorkingSet(std::shared_ptr<fp::DomainManager> manager);

} // namespace nubo
