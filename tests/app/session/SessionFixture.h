#pragma once

#include "app/model/AppModel.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace nubo::test {

// The stateful server with both families, started on an ephemeral port.
struct StatefulServer {
    StatefulServer();
    ~StatefulServer();

    testserver::DriveServer server;
    testserver::CoreRoutes core;
    testserver::NextRoutes next;
    testserver::NextEndpointRoutes endpoints;
};

// Holds the server's answers to the requests whose path `held` picks until
// release() (or thirty seconds), counting those requests: an answer that is
// late, for as long as the test wants. Released when it goes.
class HeldAnswers {
public:
    HeldAnswers(testserver::DriveServer &server, std::function<bool(const std::string &path)> held);
    ~HeldAnswers();
    HeldAnswers(const HeldAnswers &) = delete;
    HeldAnswers &operator=(const HeldAnswers &) = delete;

    int asked() const;
    void release();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A model over fakes whose server address is the stateful server's, with
// the server's dev token stored; session() starts the dev account's session.
class SessionTest : public ::testing::Test {
protected:
    SessionTest();
    ~SessionTest() override;

    // A core client over the environment's token store.
    std::shared_ptr<APIClient> client() const;
    // Starts a session for the dev account as the sign-in would, and waits
    // until the engine's first pass has ended (unless sync is paused).
    void startSession();
    // A new bearer token of the dev account.
    QString issueToken();
    // Waits until the model's status has a last sync.
    bool waitForFirstPass();
    QString accountID() const { return server.server.devAccountId(); }
    MemoryTokenStore &tokens() const;

    ManualTime time;
    StatefulServer server;
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
};

} // namespace nubo::test
