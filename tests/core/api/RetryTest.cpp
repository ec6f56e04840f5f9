/*
 * Checks how often a request is tried, how long the client pauses in between and which result it
 * ends with. run() sends one request to /api/v1/r, lets runThroughPauses play the waits in virtual
 * time and collects pauses, outcome and attempts. Attempts are counted from the server's record,
 * so a test with several runs has to clear that record before each new one.
 */
#include "tests/core/api/ClientTestSupport.h"

#include <QFile>

using namespace nubo;
using namespace nubo::test;

namespace {

// Retries are steered in virtual time; the whole-transfer watchdog stays off so
// that the only sleeper is the pause between attempts.
class RetryTest : public ScriptedClientTest {
protected:
    // Swaps the fixture's client for one with the changed configuration, after the base set-up so
    // that the replacement is the one that stays.
    void SetUp() override {
        ScriptedClientTest::SetUp();
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        configuration.resourceTimeout = 0;
        client = makeClient(configuration);
    }

    // What one call left behind. The outcome is behind a shared pointer because it is handed to
    // the helper that drives the call and read here afterwards.
    struct Run {
        std::vector<double> pauses;
        std::shared_ptr<Outcome<APIClient::Answer>> outcome = std::make_shared<Outcome<APIClient::Answer>>();
        int attempts = 0;

        DriveError error() const { return driveErrorOf(*outcome); }
    };

    // With retries absent the client applies its own rule by method; a number replaces that rule.
    // The path "/r" is requested as /api/v1/r, and methods other than GET get an empty JSON object
    // as body.
    Run run(const QByteArray &method, std::optional<int> retries = std::nullopt,
            CancellationToken token = CancellationToken::none()) {
        Run result;
        const std::optional<QByteArray> body =
            method == "GET" ? std::nullopt : std::optional(QByteArray("{}"));
        result.pauses = runThroughPauses(
            time, client->data(client->request(method, "/r", {}, body), retries, token), result.outcome);
        // Counts everything since the last clearRequests, not just this call.
        result.attempts = int(server.requests().size());
        return result;
    }

    ManualTime time;
};

// The value is inserted as raw JSON, so a caller can pass a number or, with its own quotes, a
// string.
const QByteArray retryAfterBody(const QByteArray &value) {
    return R"({"error":"rate_limited","retryAfterS":)" + value + "}";
}

} // namespace

// Two retries follow the first attempt: 0.4 s, then three times that, 1.2 s. The third failure
// ends the call without a further pause. The reply count of -1 keeps the 503 available for every
// attempt.
TEST_F(RetryTest, GetMakesThreeAttemptsWithGrowingPauses) {
    reply("GET", "/api/v1/r", 503, "", -1);
    const Run r = run("GET");
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(r.pauses, std::vector<double>({0.4, 1.2}));
    EXPECT_EQ(r.error(), DriveError::offline("passerelle 503"));
}

// A failed answer does not prove that a write had no effect, so repeating one by default could
// apply it twice.
TEST_F(RetryTest, OtherMethodsMakeOneAttempt) {
    for (const QByteArray &method : {QByteArray("POST"), QByteArray("PATCH"), QByteArray("DELETE")}) {
        server.clearRequests();
        reply(method, "/api/v1/r", 503, "", -1);
        const Run r = run(method);
        EXPECT_EQ(r.attempts, 1) << method.constData();
        EXPECT_TRUE(r.pauses.empty());
        EXPECT_EQ(r.error().kind(), DriveError::Kind::offline);
    }
}

// Status and error code both count: 500 and 503 are retried, and so is a 400 whose code is
// rate_limited, while 401, 404 and 409 end at once.
TEST_F(RetryTest, ServerErrorsWithACodeAreRetriedWhenTransient) {
    struct Case {
        int status;
        QByteArray body;
        // Also the number of replies scripted, so that none is left over for the next case.
        int attempts;
    } cases[] = {
        {503, R"({"error":"maintenance"})", 3},   {500, R"({"error":"boom"})", 3},
        {400, R"({"error":"rate_limited"})", 3},  {404, "", 1},
        {409, R"({"error":"name_conflict"})", 1}, {401, R"({"error":"unauthenticated"})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.clearRequests();
        reply("GET", "/api/v1/r", c.status, c.body, c.attempts);
        const Run r = run("GET");
        EXPECT_EQ(r.attempts, c.attempts);
        // Pauses lie between attempts: three attempts give two, one gives none.
        EXPECT_EQ(r.pauses.size(), size_t(c.attempts - 1));
    }
}

// The delay is cut to whole seconds, then held between 1 and 30. So 7.8 gives 7, 0.5 becomes 0 and
// is raised to 1, -3 is raised to 1, and 1e300 ends at 30. A value that is not a number is ignored
// and the usual 0.4 applies.
TEST_F(RetryTest, RetryAfterIsTruncatedAndClamped) {
    struct Case {
        QByteArray value;
        double pause;
    } cases[] = {{"45", 30}, {"1e300", 30}, {"0.5", 1},        {"1.9", 1},
                 {"7.8", 7}, {"-3", 1},     {R"("soon")", 0.4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        server.clearRequests();
        reply("GET", "/api/v1/r", 429, retryAfterBody(c.value));
        reply("GET", "/api/v1/r", 200, "{}");
        const Run r = run("GET");
        EXPECT_EQ(r.attempts, 2);
        EXPECT_EQ(r.pauses, std::vector<double>({c.pause}));
        EXPECT_FALSE(r.outcome->error);
    }
    // The pause grows threefold after a server-given delay too.
    server.clearRequests();
    // The given 5 s replaces only the first pause. The second is 0.4 * 3 = 1.2, not 5 * 3: growth
    // follows the count of attempts, not the last delay.
    reply("GET", "/api/v1/r", 429, retryAfterBody("5"));
    reply("GET", "/api/v1/r", 503, "");
    reply("GET", "/api/v1/r", 200, "{}");
    EXPECT_EQ(run("GET").pauses, std::vector<double>({5, 1.2}));
}

TEST_F(RetryTest, AnExplicitBudgetOverridesTheMethodRule) {
    reply("POST", "/api/v1/r", 503, "", -1);
    // Five retries make six attempts, with pauses of 0.4, 1.2, 3.6, 10.8 and 32.4. The last is 0.4
    // * 3^4 and goes beyond 30, so that limit binds only delays given by the server.
    Run r = run("POST", 5);
    EXPECT_EQ(r.attempts, 6);
    ASSERT_EQ(r.pauses.size(), 5u);
    EXPECT_NEAR(r.pauses[4], 0.4 * 81, 1e-9);

    server.clearRequests();
    reply("GET", "/api/v1/r", 503, "", -1);
    // Zero is a budget too and switches off the retries a GET would otherwise get.
    r = run("GET", 0);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_TRUE(r.pauses.empty());
}

TEST_F(RetryTest, AnAnswerThatIsNotHTTPEndsAtOnceWhateverTheBudget) {
    TempDir dir;
    QFile file(dir.file("answer.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    // Built the usual way and then pointed at a local file, which answers with content but no HTTP
    // status. Repeating it could not change that, so the budget of 5 stays unused.
    HTTPRequest request = client->request("GET", "/r");
    request.url = QUrl::fromLocalFile(file.fileName());

    auto outcome = std::make_shared<Outcome<APIClient::Answer>>();
    const std::vector<double> pauses = runThroughPauses(time, client->data(request, 5), outcome);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(driveErrorOf(*outcome), DriveError::invalidResponse("pas de réponse HTTP"));
}

TEST_F(RetryTest, ATransportFailureIsRetriedAndCanSucceed) {
    ScriptedReply cut = ScriptedReply::json(200, QByteArray(2000, 'x'));
    // The 200 arrives but the connection ends after 10 of 2000 bytes. The incomplete body counts
    // as a transport failure despite the good status.
    cut.dropAfterBodyBytes = 10;
    server.enqueue("GET", "/api/v1/r", cut);
    reply("GET", "/api/v1/r", 200, R"({"fine":true})");
    const Run r = run("GET");
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(r.pauses, std::vector<double>({0.4}));
    ASSERT_TRUE(r.outcome->value);
    EXPECT_EQ(r.outcome->value->body, R"({"fine":true})");
}

TEST_F(RetryTest, CancellingDuringAPauseEndsWithTheCancellationItself) {
    reply("GET", "/api/v1/r", 503, "", -1);
    CancellationToken token;
    auto outcome = std::make_shared<Outcome<APIClient::Answer>>();
    // Started by hand instead of through run(), which would play the pauses to their end and leave
    // no moment to cancel.
    auto running = capture(client->data(client->request("GET", "/r"), std::nullopt, token), outcome);
    // Cancelling any earlier could hit the request itself instead of the pause.
    ASSERT_TRUE(time->waitForSleepers(1, 20000)); // the pause after the first refusal
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    // Cancellation comes out as its own type, not turned into a DriveError.
    EXPECT_THROW(std::rethrow_exception(outcome->error), CancelledError);
    // The cancelled pause must not be followed by another attempt.
    EXPECT_EQ(server.requests().size(), 1);
}
