#pragma once

#include "nextapi/NextClient.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace nubo::test {

// A client of `base` whose token source gives `token` and counts its calls.
NextClient endpointClient(const QUrl &base, std::optional<QString> token = QStringLiteral("tok-1"),
                          std::shared_ptr<std::atomic<int>> tokenCalls = nullptr);

// Runs `task` and gives the NextError it ends with (a test failure otherwise).
template <class T> NextError nextFailureOf(QCoro::Task<T> task) {
    try {
        blockOn(std::move(task));
    } catch (const NextError &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "failed with another error: " << other.what();
        return NextError::invalidResponse(QStringLiteral("other failure"));
    }
    ADD_FAILURE() << "the call did not fail";
    return NextError::invalidResponse(QStringLiteral("no failure"));
}

} // namespace nubo::test
