/*
 * Carries the steps that the provider's requests share, from obtaining the drive services to
 * reporting a failure. A request enters through perform, which makes a cancellable progress and
 * starts runRequest; that coroutine waits one turn, takes the services from the shared state and
 * awaits the operation. On success the operation has already answered the host, so only failures
 * are answered here. The remaining functions are helpers for units, temporary files and host calls
 * that report through completion handlers.
 */
#include "fileprovider/FileProviderExtension.h"

#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "fileprovider/ErrorMapping.h"
#include "platform/BuildConfig.h"
#include "platform/Completion.h"
#include "platform/Log.h"
#include "platform/fileprovider/ChangeSignal.h"

#include <QFileInfo>

namespace nubo {

namespace {

// Lets the caller of a request return before the request's work begins.
QCoro::Task<void> nextTurn() {
    // QCoro tasks start running as soon as they are called, so without this suspension an
    // operation could answer the host before perform has returned its progress.
    Completion<void> turn;
    detail::postTo(detail::threadContext(), [turn] { turn.resolve(); });
    co_await turn;
}

QCoro::Task<void> runRequest(StatePtr state, ProgressPtr progress, CancellationToken token,
                             Operation operation, FailureHandler onFailure) {
    co_await nextTurn();
    ServicesPtr services;
    try {
        services = state->lockedServices();
    } catch (...) {
        onFailure(bridgedError(std::current_exception()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await operation(services, progress, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    qCCritical(lcFileProvider, "operation failed: %s", qUtf8Printable(DriveError::wrap(failure).code()));
    onFailure(fileProviderError(failure));
}

} // namespace

// A cached object is dropped, not changed, when the token is gone or the account differs; requests
// already running keep theirs through their own shared pointer. If building the new one throws,
// the cache stays null and the next call tries again.
std::shared_ptr<DriveServices> ExtensionState::services() {
    if (!source) source = makeSource();
    if (cached) {
        const bool sameAccount = source->accountID().value_or(QString()) == cached->accountID();
        if (hasSessionToken(*source->tokens) && sameAccount) return cached;
        cached.reset();
    }
    cached = std::make_shared<DriveServices>(*source);
    return cached;
}

std::shared_ptr<DriveServices> ExtensionState::lockedServices() {
    std::lock_guard guard(lock);
    return services();
}

FileProviderExtension::FileProviderExtension(const fp::ExtensionContext &context,
                                             std::function<ServiceSource()> source)
    : m_state(std::make_shared<ExtensionState>()) {
    m_state->domain = context.domain;
    m_state->manager = context.manager;
    m_state->pasteboard = context.pasteboard;
    m_state->launcher = context.launcher;
    m_state->makeSource = std::move(source);
}

ProgressPtr FileProviderExtension::perform(StatePtr state, qint64 unitCount, Operation operation,
                                           FailureHandler onFailure) {
    const CancellationToken token;
    // The progress and the coroutine hold copies of one token, so the host's cancel reaches the
    // running operation.
    ProgressPtr progress = cancellableProgress(unitsFor(unitCount), token);
    runRequest(std::move(state), progress, token, std::move(operation), std::move(onFailure));
    return progress;
}

QString FileProviderExtension::actionPrefix() {
    static const QString prefix = QString::fromUtf8(build::appId) + QStringLiteral(".fileprovider.action.");
    return prefix;
}

// An empty file would count 0 units; it counts 1, while 4096 stays 4096.
qint64 unitsFor(qint64 count) {
    return qMax<qint64>(1, count);
}

ProgressPtr cancellableProgress(qint64 unitCount, const CancellationToken &token) {
    auto progress = std::make_shared<fp::Progress>(unitCount);
    progress->setCancellationHandler([token] { token.cancel(); });
    return progress;
}

qint64 unitCountOf(const std::optional<QString> &file) {
    if (!file) return 1;
    const QFileInfo info(*file);
    return info.exists() ? info.size() : 1;
}

QString temporaryDirectory(const StatePtr &state) {
    if (!state->manager) throw DriveError::local(QStringLiteral("dossier temporaire indisponible"));
    return state->manager->temporaryDirectory();
}

std::function<void(qint64, qint64)> bytesSent(ProgressPtr progress) {
    return [progress](qint64 done, qint64) { progress->setCompletedUnitCount(done); };
}

void postChangeSignal() {
    fp::changeSignal::post();
}

fp::ErrorCompletion answering(HostAnswer answer) {
    return [answer](std::optional<fp::ProviderError> error) { answer.resolve(std::move(error)); };
}

// The wait ends once the host has called back, with or without an error.
QCoro::Task<void> signalWorkingSet(std::shared_ptr<fp::DomainManager> manager) {
    if (!manager) co_return;
    const HostAnswer signalled;
    manager->signalEnumerator(fp::containers::workingSet, answering(signalled));
    co_await signalled;
}

} // namespace nubo
