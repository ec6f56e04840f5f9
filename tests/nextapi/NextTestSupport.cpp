#include "tests/nextapi/NextTestSupport.h"

namespace nubo::test {

namespace {
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token, bool failing,
                                              std::shared_ptr<std::atomic<int>> calls) {
    ++*calls;
    if (failing) throw TokenStoreError();
    co_return token;
}
} // namespace

NextClient TestTransport::client(const QUrl &base) const {
    BasicNextTransport::TokenSource source = [token = token, failing = failing, calls = tokenCalls] {
        return giveToken(token, failing, calls);
    };
    return NextClient(std::make_shared<BasicNextTransport>(base, session, clientHeader, source));
}

} // namespace nubo::test
