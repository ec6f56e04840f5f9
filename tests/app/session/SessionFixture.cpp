/*
 * Runs an app model against an in-process drive server. The fixture puts the server's address and
 * dev token into the test environment before it builds the model from it, and stops the model
 * while the server still runs. HeldAnswers delays chosen answers through state it shares with the
 * server's threads.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/model/AppSettings.h"
#include "core/model/Listing.h"
#include "sync/SyncStatus.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace nubo::test {

// The three route objects take the server, so it is declared before them, and it starts only once
// they all exist.
StatefulServer::StatefulServer()
    : server(QStringLiteral("dev-token"))
    , core(server)
    , next(server)
    , endpoints(server) {
    server.start();
}

StatefulServer::~StatefulServer() {
    server.stop();
}

struct HeldAnswers::State {
    std::atomic<int> asked = 0;
    std::atomic<bool> released = false;
};

HeldAnswers::HeldAnswers(testserver::DriveServer &server, std::function<bool(const std::string &path)> held)
    : m_state(std::make_shared<State>()) {
    // The plan runs on the server's threads and may outlive this object.
    server.setFaultPlan([state = m_state, held = std::move(held)](const httplib::Request &request) {
        // A request whose path is not picked is neither counted nor delayed.
        if (held(request.path)) {
            ++state->asked;
            // 3000 turns of 10 ms make the thirty seconds, so a server thread gets free even if no
            // test releases it.
            for (int i = 0; i < 3000 && !state->released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testserver::DriveServer::Fault{};
    });
}

HeldAnswers::~HeldAnswers() {
    release();
}

int HeldAnswers::asked() const {
    return m_state->asked;
}

void HeldAnswers::release() {
    m_state->released = true;
}

SessionTest::SessionTest() {
    env.environment.serverURL = server.server.baseUrl();
    env.environment.tokens = std::make_shared<MemoryTokenStore>(server.server.devToken());
    model = std::make_unique<AppModel>(env.environment);
}

SessionTest::~SessionTest() {
    // A test may have reset the model, hence the null check.
    if (model) awaitStop(model->stop());
}

MemoryTokenStore &SessionTest::tokens() const {
    // The cast is unchecked: whoever replaces the environment's store must put in another
    // MemoryTokenStore.
    return static_cast<MemoryTokenStore &>(*env.environment.tokens);
}

std::shared_ptr<APIClient> SessionTest::client() const {
    return std::make_shared<APIClient>(server.server.baseUrl(), env.environment.tokens,
                                       QStringLiteral("NuboTests"));
}

void SessionTest::startSession() {
    // A client the test has already set is kept.
    if (!model->api()) model->setApi(client());
    const AuthState state = blockOn(model->api()->authState());
    ASSERT_TRUE(state.user);
    blockOn(model->startSession(*state.user, state.quota));
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    if (!model->settings()->syncPaused()) {
        ASSERT_TRUE(waitForFirstPass());
    }
}

QString SessionTest::issueToken() {
    testserver::DriveState &drive = server.server.state();
    // The server's threads work on the same state.
    std::lock_guard lock(drive.mutex);
    return drive.issueToken(accountID());
}

bool SessionTest::waitForFirstPass() {
    return waitUntil([this] {
        // A last sync alone is not enough: the engine must also be back at idle.
        return model->status().lastSync.has_value() && model->status().phase == SyncPhase::idle();
    });
}

} // namespace nubo::test
