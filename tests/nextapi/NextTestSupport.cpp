#include "tests/nextapi/NextTestSupport.h"

#include <QCoreApplication>

namespace nubo::test {

namespace {

// A dropped stream's producer and a cancelled watchdog resume through the
// event queue. Between tests the queue runs a little, so that they finish
// (and free their frames) before the next test, or the process, ends.
class WindDown : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        waitUntil([] { return false; }, 50);
    }
};

const bool windDownInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WindDown);
    return true;
}();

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
