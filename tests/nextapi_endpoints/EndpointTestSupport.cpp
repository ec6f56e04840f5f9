/*
 * Builds a client whose transport gets one fixed token, or none, from its token source, with an
 * optional counter of the times it was asked.
 */
#include "tests/nextapi_endpoints/EndpointTestSupport.h"

namespace nubo::test {

namespace {
// Takes both arguments by value, so the coroutine keeps its own copies.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token,
                                              std::shared_ptr<std::atomic<int>> calls) {
    if (calls) ++*calls;
    co_return token;
}
} // namespace

NextClient endpointClient(const QUrl &base, std::optional<QString> token,
                          std::shared_ptr<std::atomic<int>> calls) {
    BasicNextTransport::TokenSource source = [token, calls] { return giveToken(token, calls); };
    return NextClient(std::make_shared<BasicNextTransport>(base, BasicNextTransport::defaultSession(),
                                                           QStringLiteral("linux/1.0 (6.1)"), source));
}

} // namespace nubo::test
