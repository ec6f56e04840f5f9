/*
 * Asks a scripted server for its description and checks how meta() reads it: which features count
 * as present, what stands in for a missing endpoint and which answers are errors. Each reply is
 * queued before the call that uses it. Good results come through the fixture's helper, while
 * expected failures go through failureOf, which catches the NextError. The last test needs no
 * server and checks the feature names themselves.
 */
#include "tests/nextapi/NextTestSupport.h"

using namespace nubo;
using nubo::test::failureOf;
using nubo::test::TestTransport;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;
using Feature = nubo::ServerMeta::Feature;

namespace {

class ServerMetaTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    ServerMeta metaAnswering(int status, const QByteArray &body) {
        server.enqueue("GET", "/api/v1/meta", ScriptedReply::json(status, body));
        return blockOn(transport.client(server.baseUrl()).meta());
    }

    ScriptedServer server;
    TestTransport transport;
};

TEST_F(ServerMetaTest, ReadsFeaturesExactlyAndKeepsUnknownOnes) {
    const ServerMeta meta = metaAnswering(
        200, R"({"api":2,"version":"2.3.0","features":["events","ai","telepathy","Content-Search"],"x":1})");
    EXPECT_EQ(meta.api, 2);
    EXPECT_EQ(meta.version, QStringLiteral("2.3.0"));
    EXPECT_TRUE(meta.has(Feature::events));
    EXPECT_TRUE(meta.has(Feature::ai));
    EXPECT_FALSE(meta.has(Feature::ocr));
    EXPECT_FALSE(meta.has(Feature::contentSearch)); // letter case counts
    // Names without a Feature stay in the list, in the server's order.
    EXPECT_EQ(meta.features.size(), 4u);
    EXPECT_EQ(meta.features[2], QStringLiteral("telepathy"));
    // The transport has a token ready, so the empty field shows that meta() sends none.
    EXPECT_EQ(server.requests().first().header("Authorization"), "");
}

TEST_F(ServerMetaTest, OnlyA404MeansAnOldServer) {
    // The HTML isn't a description and would fail to decode; on a 404 the status alone decides and
    // v1() is given.
    const ServerMeta old = metaAnswering(404, "<html>Not Found</html>");
    EXPECT_EQ(old, ServerMeta::v1());
    for (Feature feature : ServerMeta::allFeatures())
        EXPECT_FALSE(old.has(feature));

    for (int status : {403, 500}) {
        server.enqueue("GET", "/api/v1/meta", ScriptedReply::json(status, "{}"));
        EXPECT_EQ(failureOf(transport.client(server.baseUrl()).meta()).status(), status);
    }
}

TEST_F(ServerMetaTest, AnIncompleteDescriptionFails) {
    // Features missing, features null, and api as a string: none of these is filled with a default
    // or converted.
    for (const QByteArray body : {R"({"api":1,"version":"1"})", R"({"api":1,"version":"1","features":null})",
                                  R"({"api":"1","version":"1","features":[]})"}) {
        server.enqueue("GET", "/api/v1/meta", ScriptedReply::json(200, body));
        const NextError error = failureOf(transport.client(server.baseUrl()).meta());
        EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse) << body.constData();
        EXPECT_TRUE(error.text().startsWith("ServerMeta: ")) << error.text().toStdString();
    }
}

TEST(ServerMetaFeatureTest, RawValuesRoundTripInTableOrder) {
    const std::vector<Feature> all = ServerMeta::allFeatures();
    // Guards the indexing below. A new Feature changes this count, and one inserted early shifts
    // the positions checked.
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(ServerMeta::rawValue(all[1]), QStringLiteral("content-search"));
    EXPECT_EQ(ServerMeta::rawValue(all[9]), QStringLiteral("similar-images"));
    for (Feature feature : all)
        EXPECT_EQ(ServerMeta::feature(ServerMeta::rawValue(feature)), feature);
    EXPECT_EQ(ServerMeta::feature(QStringLiteral("Events")), std::nullopt);
    EXPECT_EQ(json::encode(ServerMeta::v1()), R"({"api":1,"version":"1","features":[]})");
}

} // namespace
