/*
 * Answers a storage quota request with the limit and usage found in the account's authentication
 * state, or with an error.
 */
#include "core/api/APIClient.h"
#include "fileprovider/FileProviderExtension.h"

namespace nubo {

namespace {

// Parameters are taken by value so that the coroutine's own frame keeps them alive across the
// co_await.
QCoro::Task<void> readQuota(ServicesPtr services, CancellationToken token, fp::QuotaCompletion completion) {
    const AuthState state = co_await services->api()->authState(token);
    if (!state.authenticated) throw fp::ProviderError::provider(fp::errorCode::notAuthenticated);
    // An authenticated state may still carry no quota, which is reported as an unsupported
    // feature, not as zero.
    if (!state.quota) throw fp::ProviderError::general(fp::errorCode::featureUnsupported);
    completion(fp::StorageQuota{state.quota->limit, state.quota->used}, std::nullopt);
}

} // namespace

ProgressPtr FileProviderExtension::storageQuota(fp::QuotaCompletion completion) {
    return perform(
        m_state, 1,
        [completion](ServicesPtr services, ProgressPtr, CancellationToken token) {
            return readQuota(std::move(services), std::move(token), completion);
        },
        [completion](const fp::ProviderError &error) { completion(std::nullopt, error); });
}

} // namespace nubo
