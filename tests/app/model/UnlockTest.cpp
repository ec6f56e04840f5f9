/*
 * Checks how a locked AppModel behaves when it asks the system's authority whether the user may
 * unlock it. A private bus takes the place of the system bus, and a fake authority served on it
 * gives a chosen answer and records each check it receives. The tests then compare three results:
 * whether the lock is lifted, whether the last-active time moves, and what unlock() throws. A last
 * test covers how the process start time is read from a stat line, which identifies the process in
 * the check.
 */
#include "app/model/AppModel.h"
#include "app/model/OwnerCheck.h"
#include "core/model/DriveError.h"
#include "platform/BuildConfig.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/FakeAuthority.h"

#include <QCoreApplication>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class UnlockTest : public ::testing::Test {
protected:
    // The authority's name on a bus of the test's own, as the system bus.
    UnlockTest() { env.environment.systemBus = bus.connection(); }

    // Runs unlock() on a locked model; gives what it threw.
    std::exception_ptr unlock(AppModel &model) {
        // Locking here makes each call start from the same state, whatever the previous case left
        // behind.
        model.setLocked(true);
        try {
            blockOn(model.unlock());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    ManualTime time;
    PrivateBus bus;
    // Declared after the bus, so the environment and its copy of the connection go before the bus
    // does.
    TestEnvironment env;
};

// Tells a cancellation apart from another failure. The pointer must not be null, since rethrowing
// a null one is undefined; the caller tests it first.
bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveError &drive) {
        return drive.kind() == DriveError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

TEST_F(UnlockTest, EachAnswerOfTheAuthorityHasItsOutcome) {
    FakeAuthority authority;
    BusService served(bus, FakeAuthority::serviceName(), FakeAuthority::objectPath(), &authority);
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    AppModel model(env.environment);
    // The starting value for each case: a last-active time that should not move must still equal
    // this one.
    const Date created = model.lastActive();
    struct Case {
        const char *name;
        FakeAuthority::Answer answer;
        bool unlocked;
        bool lastActiveMoves;
        enum { nothing, cancellation, failure } thrown;
    };
    // A missing agent lifts the lock but does not count as activity, unlike a real authorization.
    // A refusal is an ordinary result without an exception, while a dismissed prompt is reported
    // as a cancellation.
    const std::vector<Case> cases = {
        {"authorized", FakeAuthority::Answer::authorized, true, true, Case::nothing},
        {"refused", FakeAuthority::Answer::refused, false, false, Case::nothing},
        {"dismissed", FakeAuthority::Answer::dismissed, false, false, Case::cancellation},
        {"no agent to ask", FakeAuthority::Answer::noAgent, true, false, Case::nothing},
        {"an error reply", FakeAuthority::Answer::failure, false, false, Case::failure},
        {"a reply of another shape", FakeAuthority::Answer::oddShape, false, false, Case::failure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The authorized case moves this time, so it is put back before each case. The ten seconds
        // added next make "moved to now" and "left alone" different values.
        model.setLastActive(created);
        time->advance(10);
        authority.answer = c.answer;
        const std::exception_ptr thrown = unlock(model);
        EXPECT_EQ(model.locked(), !c.unlocked);
        EXPECT_EQ(model.lastActive(), c.lastActiveMoves ? time->now() : created);
        EXPECT_EQ(thrown != nullptr, c.thrown != Case::nothing);
        if (thrown) {
            EXPECT_EQ(isCancellation(thrown), c.thrown == Case::cancellation);
        }
    }

    // Every check asked for this process, its own user, with a prompt allowed.
    ASSERT_EQ(authority.checks.size(), cases.size());
    const FakeAuthority::Check &check = authority.checks.front();
    EXPECT_EQ(check.subjectKind, QStringLiteral("unix-process"));
    EXPECT_EQ(check.subject.value(QStringLiteral("pid")), QVariant::fromValue(quint32(QCoreApplication::applicationPid())));
    EXPECT_EQ(check.subject.value(QStringLiteral("uid")), QVariant::fromValue(qint32(getuid())));
    const quint64 startTime = check.subject.value(QStringLiteral("start-time")).toULongLong();
    EXPECT_GT(startTime, 0u);
    // The kernel may reuse a pid, so the start time is sent with it to name this very process.
    EXPECT_EQ(startTime, OwnerCheck::currentProcess().startTime);
    EXPECT_EQ(check.action, QString::fromUtf8(build::appId) + QStringLiteral(".unlock"));
    EXPECT_TRUE(check.details.isEmpty());
    EXPECT_EQ(check.flags, 1u);
    EXPECT_FALSE(check.cancellationID.isEmpty());
    // The first and the last check carry different ids, so withdrawing one prompt does not name
    // the other.
    EXPECT_NE(check.cancellationID, authority.checks.back().cancellationID);
}

TEST_F(UnlockTest, ThePromptIsWithdrawnWhenTheLockScreenGoes) {
    FakeAuthority authority;
    BusService served(bus, FakeAuthority::serviceName(), FakeAuthority::objectPath(), &authority);
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());
    AppModel model(env.environment);
    model.setLocked(true);
    authority.answer = FakeAuthority::Answer::hold;
    auto unlocking = model.unlock();
    // The check has to reach the authority before it is withdrawn; cancelling earlier would not
    // show that an open prompt is taken back.
    ASSERT_TRUE(waitUntil([&] { return authority.held.has_value(); }));
    model.cancelUnlock();
    EXPECT_THROW(blockOn(std::move(unlocking)), CancelledError);
    ASSERT_EQ(authority.checks.size(), 1u);
    // The authority is told the id that came with the check, which is how it knows which prompt to
    // close.
    EXPECT_EQ(authority.cancelled, QStringList{authority.checks[0].cancellationID});
    EXPECT_TRUE(model.locked());
}

TEST_F(UnlockTest, WithoutAnAuthorityTheLockIsLiftedAtOnce) {
    struct Case {
        const char *name;
        QDBusConnection bus;
    };
    // The fake authority is not served here. The first connection works but nobody owns the name;
    // the second names a connection that was never opened, so it is not connected at all.
    const std::vector<Case> cases = {
        {"no owner of the authority's name", bus.connection()},
        {"no system bus", QDBusConnection(QStringLiteral("no-such-bus"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env.environment.systemBus = c.bus;
        AppModel model(env.environment);
        const Date before = model.lastActive();
        time->advance(10);
        EXPECT_EQ(unlock(model), nullptr);
        EXPECT_FALSE(model.locked());
        // The lock is lifted without proof of the user's presence, so the last-active time stays
        // put although ten seconds have passed.
        EXPECT_EQ(model.lastActive(), before);
    }
}

TEST(OwnerCheckTest, TheStartTimeIsCountedAfterTheCommandName) {
    // The state is field 3 of the line and the eighteen ones fill fields 4 to 21, which puts
    // 987654 in field 22, where Linux keeps the start time.
    const QByteArray fields = " S" + QByteArray(" 1").repeated(18) + " 987654 100 200";
    struct Case {
        QByteArray stat;
        quint64 expected;
    };
    // A command name may itself hold spaces and brackets, as in "(a) b (c) d)", so counting has to
    // begin after the last closing bracket. A line that is too short, has no brackets or is empty
    // gives 0.
    const std::vector<Case> cases = {
        {"42 (nubo)" + fields, 987654},
        {"42 (a) b (c) d)" + fields, 987654},
        {"42 (nubo) S 1 2", 0},
        {"42 nubo S 1 2", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stat.toStdString());
        EXPECT_EQ(OwnerCheck::startTimeFromStat(c.stat), c.expected);
    }
}

} // namespace

