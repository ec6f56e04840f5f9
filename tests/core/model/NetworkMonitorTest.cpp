/*
 * Drives a NetworkMonitor through a hand-held source and checks what it tells its subscribers. The
 * fixture's report slot is filled when the monitor starts its ManualSource, and a test then calls
 * report(status) to play the system. From there a status reaches status(), the streams from
 * changes() and the callbacks given to subscribe(). The last two tests leave the fixture aside:
 * they check how SystemNetworkSource maps reachability and that a default monitor has a status to
 * give.
 */
#include "core/model/NetworkMonitor.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace nubo;
using nubo::test::blockOn;

namespace {

// A source the test drives by hand.
class ManualSource : public NetworkSource {
public:
    explicit ManualSource(std::function<void(NetworkStatus)> *report)
        : m_report(report) {}
    void start(std::function<void(NetworkStatus)> report) override { *m_report = std::move(report); }

private:
    std::function<void(NetworkStatus)> *m_report;
};

// The order of the members matters: the monitor's source keeps the address of report, so report is
// built first and, as members are destroyed in reverse, outlives the monitor. Until the source has
// been started report is empty, and calling it would throw std::bad_function_call.
struct MonitorFixture : ::testing::Test {
    std::function<void(NetworkStatus)> report;
    std::unique_ptr<NetworkMonitor> monitor =
        std::make_unique<NetworkMonitor>(std::make_unique<ManualSource>(&report));
};

using NetworkMonitorTest = MonitorFixture;

const NetworkStatus offline{false, false, false};
const NetworkStatus metered{true, true, false};
const NetworkStatus constrained{true, true, true};

// Takes what has already arrived without waiting and stops at the first empty answer. It uses the
// values up: a second call on the same subscription gives only what came since.
std::vector<NetworkStatus> buffered(Stream<NetworkStatus>::Subscription &subscription) {
    std::vector<NetworkStatus> values;
    while (auto value = subscription.tryNext())
        values.push_back(*value);
    return values;
}

} // namespace

TEST_F(NetworkMonitorTest, StartsUnknownAndGivesTheCurrentStatusFirst) {
    EXPECT_EQ(monitor->status(), NetworkStatus::unknown());
    EXPECT_EQ(NetworkStatus::unknown(), (NetworkStatus{true, false, false}));
    auto early = monitor->changes();
    EXPECT_EQ(buffered(early), std::vector<NetworkStatus>{NetworkStatus::unknown()});

    report(offline);
    EXPECT_EQ(monitor->status(), offline);
    auto late = monitor->changes();
    EXPECT_EQ(blockOn(late.next()), offline);
    EXPECT_EQ(buffered(early), std::vector<NetworkStatus>{offline});
}

TEST_F(NetworkMonitorTest, OnlyRealChangesAreSent) {
    auto subscription = monitor->changes();
    report(NetworkStatus::unknown()); // same as the start
    report(metered);
    report(metered);
    report(constrained); // constrained alone changed
    report(constrained);
    report(offline);
    // Six reports give three changes, after the status the subscription began with.
    EXPECT_EQ(buffered(subscription),
              (std::vector<NetworkStatus>{NetworkStatus::unknown(), metered, constrained, offline}));
}

TEST_F(NetworkMonitorTest, SubscribersComeAndGo) {
    auto first = monitor->changes();
    // Held in an optional so that reset() can end this subscription while the first goes on.
    std::optional<Stream<NetworkStatus>::Subscription> second = monitor->changes();
    EXPECT_EQ(monitor->subscriberCount(), 2);
    report(offline);
    EXPECT_EQ(buffered(*second).back(), offline);
    second.reset();
    EXPECT_EQ(monitor->subscriberCount(), 1);
    report(metered);
    EXPECT_EQ(buffered(first), (std::vector<NetworkStatus>{NetworkStatus::unknown(), offline, metered}));

    // A subscriber that outlives the monitor ends quietly.
    monitor.reset();
    EXPECT_EQ(blockOn(first.next()), std::nullopt);
    first.cancel();
}

TEST_F(NetworkMonitorTest, CallbackSubscribersHearChangesOnTheirThread) {
    QObject receiver;
    std::vector<NetworkStatus> seen;
    monitor->subscribe(&receiver, [&](const NetworkStatus &status) { seen.push_back(status); });
    std::thread([this] { report(offline); }).join(); // reports may come from any thread
    // Two calls are expected: the current status on subscribing, then offline. The vector has no
    // lock, so this wait relies on the callback running on the test's own thread.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<NetworkStatus>{NetworkStatus::unknown(), offline}));
}

TEST(SystemNetworkSource, ReachabilityCountsLocalNetworksAsOnline) {
    using R = QNetworkInformation::Reachability;
    const std::pair<R, bool> cases[] = {
        {R::Online, true}, {R::Site, true}, {R::Local, true}, {R::Unknown, true}, {R::Disconnected, false},
    };
    for (const auto &[reachability, online] : cases) {
        EXPECT_EQ(SystemNetworkSource::statusFor(reachability, false), (NetworkStatus{online, false, false}));
        EXPECT_EQ(SystemNetworkSource::statusFor(reachability, true), (NetworkStatus{online, true, false}));
    }
}

TEST(SystemNetworkSource, MonitorStartsWhateverBackendLoads) {
    NetworkMonitor monitor; // with or without a backend: a status, never a failure
    auto subscription = monitor.changes();
    EXPECT_TRUE(subscription.tryNext().has_value());
}
