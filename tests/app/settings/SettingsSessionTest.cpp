// The account tab's second-family sections against the stateful loopback
// server, over a signed-in session on virtual time: a device revoked from
// the connected devices is gone from the server's list; the consent sent by
// the switch is the one the server's providers report afterwards.

#include "app/settings/AIConsentSection.h"
#include "app/settings/DevicesSection.h"
#include "core/api/APIClient.h"
#include "platform/Blocking.h"
#include "tests/app/session/SessionFixture.h"

#include <algorithm>

using namespace nubo;
using namespace nubo::test;

namespace {

class SettingsSessionTest : public SessionTest {
protected:
    // The ids of the sessions the server lists for the account.
    std::vector<QString> listed() {
        std::vector<QString> ids;
        for (const DeviceSession &session : blockOn(client()->sessions()))
            ids.push_back(session.id);
        return ids;
    }
};

TEST_F(SettingsSessionTest, TheSecondFamilysDevicesAndConsentGoToTheServer) {
    startSession();
    ASSERT_TRUE(model->next());
    issueToken();
    DevicesSection devices(model.get());
    devices.show();
    ASSERT_TRUE(
        waitUntil([&] { return devices.sessions().isReady() && devices.sessions().value()->size() >= 2; }));
    const std::vector<NextLoginSession> &sessions = *devices.sessions().value();
    const auto other = std::find_if(sessions.begin(), sessions.end(),
                                    [](const NextLoginSession &session) { return !session.current; });
    ASSERT_NE(other, sessions.end());
    const QString id = other->id;
    const size_t before = sessions.size();
    devices.revoke(*other);
    ASSERT_TRUE(waitUntil([&] { return devices.sessions().value()->size() == before - 1; }));
    const std::vector<QString> ids = listed();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);

    AIConsentSection consent(model.get());
    consent.show();
    ASSERT_TRUE(waitUntil([&] { return consent.providers().has_value(); }));
    const bool was = consent.providers()->external && consent.providers()->external->account;
    consent.setExternal(!was);
    ASSERT_TRUE(waitUntil(
        [&] { return consent.providers()->external && consent.providers()->external->account == !was; }));
    EXPECT_FALSE(consent.error());
}

} // namespace
