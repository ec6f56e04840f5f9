/*
 * Gives client tests a fresh scripted server and client, and reads back what the client sent. The
 * server starts before the client is built, because the client takes its base URL.
 */
#include "tests/core/api/ClientTestSupport.h"

namespace nubo::test {

QByteArrayList clientHeaders(const RecordedRequest &request) {
    static const QByteArrayList added{"host", "content-length", "connection", "accept-encoding",
                                      "accept-language"};
    QByteArrayList result;
    for (const auto &[name, value] : request.headers) {
        // The name is lower-cased first, so entries in the list must be in lower case to match.
        if (!added.contains(name.toLower())) result.append(name + ": " + value);
    }
    return result;
}

void ScriptedClientTest::SetUp() {
    server.start();
    client = makeClient();
}

void ScriptedClientTest::TearDown() {
    client.reset();
    server.stop();
}

RecordedRequest ScriptedClientTest::onlyRequest() const {
    const QList<RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), 1);
    // EXPECT_EQ does not stop the function, and first() needs a non-empty list.
    return requests.isEmpty() ? RecordedRequest() : requests.first();
}

std::unique_ptr<APIClient>
ScriptedClientTest::makeClient(std::optional<SessionConfiguration> configuration) const {
    return std::make_unique<APIClient>(server.baseUrl(), tokens, testUserAgent, configuration,
                                       testClientHeader);
}

} // namespace nubo::test
