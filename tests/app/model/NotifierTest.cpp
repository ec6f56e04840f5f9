/*
 * Checks how the notifier orders its posts and what reaches a D-Bus notification server. Each post
 * carries an identifier; the notifier remembers the id the backend returned for it and passes that
 * id along with the next post, so that the desktop replaces the old notification. A post therefore
 * has to wait while an earlier one under the same identifier is unanswered. The tests use a
 * backend whose answers are held back, a connection that does not exist, and a fake server on a
 * private bus.
 */
#include "app/model/Notifier.h"
#include "platform/BuildConfig.h"
#include "platform/Completion.h"
#include "tests/app/support/AppTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// A backend whose answers the test gives, one call at a time.
class HeldNotifications : public NotificationBackend {
public:
    struct Call {
        QString title;
        quint32 replacesId = 0;
        // Copies share one state: resolving the copy kept here resumes the coroutine that awaits
        // its own.
        Completion<quint32> answer;
    };

    // The strings are taken by value, as the coroutine can outlive the caller's temporaries. It
    // stays suspended until the test resolves the matching call.
    QCoro::Task<quint32> show(QString title, QString, quint32 replacesId) override {
        Completion<quint32> answer;
        calls.push_back({title, replacesId, answer});
        co_return co_await answer;
    }

    std::vector<Call> calls;
};

TEST(NotifierTest, APostUnderAnIdentifierWaitsForTheEarlierOnesId) {
    auto backend = std::make_shared<HeldNotifications>();
    Notifier notifier(backend);
    notifier.postNotification(QStringLiteral("conflict-1"), QStringLiteral("un"), QString());
    notifier.postNotification(QStringLiteral("conflict-1"), QStringLiteral("deux"), QString());
    notifier.postNotification(QStringLiteral("batch"), QStringLiteral("lot"), QString());
    // The second post under conflict-1 waits; the other identifier does not.
    ASSERT_EQ(backend->calls.size(), 2u);
    EXPECT_EQ(backend->calls[0].title, QStringLiteral("un"));
    EXPECT_EQ(backend->calls[1].title, QStringLiteral("lot"));
    // The waiting post counts as pending too: three posts were made, though only two have reached
    // the backend.
    EXPECT_EQ(notifier.pendingPosts(), 3);

    // Answering « un » with 7 releases « deux », which must then carry 7 as the id to replace.
    backend->calls[0].answer.resolve(7);
    ASSERT_TRUE(waitUntil([&] { return backend->calls.size() == 3; }));
    EXPECT_EQ(backend->calls[2].title, QStringLiteral("deux"));
    EXPECT_EQ(backend->calls[2].replacesId, 7u);

    // Nothing shown (no server): the identifier keeps the id it had.
    backend->calls[2].answer.resolve(0);
    backend->calls[1].answer.resolve(9);
    ASSERT_TRUE(waitUntil([&] { return notifier.pendingPosts() == 0; }));
    notifier.postNotification(QStringLiteral("conflict-1"), QStringLiteral("trois"), QString());
    notifier.postNotification(QStringLiteral("batch"), QStringLiteral("lot 2"), QString());
    // Checked without waiting: nothing is outstanding under either identifier, so both posts reach
    // the backend within postNotification itself.
    ASSERT_EQ(backend->calls.size(), 5u);
    // Still 7, although the last answer under conflict-1 was 0. Storing that 0 would make the next
    // post appear beside the old notification instead of replacing it.
    EXPECT_EQ(backend->calls[3].replacesId, 7u);
    EXPECT_EQ(backend->calls[4].replacesId, 9u);
    // The last two calls are answered so that no post is still suspended when the notifier is
    // destroyed.
    backend->calls[3].answer.resolve(7);
    backend->calls[4].answer.resolve(9);
    ASSERT_TRUE(waitUntil([&] { return notifier.pendingPosts() == 0; }));
}

TEST(NotifierTest, PermissionIsAskedOnce) {
    Notifier notifier(std::make_shared<RecordingNotifications>());
    EXPECT_FALSE(notifier.asked());
    notifier.requestPermission();
    notifier.requestPermission();
    EXPECT_TRUE(notifier.asked());
}

TEST(NotifierTest, WithoutABusNothingShowsAndNothingFails) {
    // No connection was ever opened under this name, so Qt returns a disconnected one. The backend
    // must then answer 0, the value for nothing shown, rather than throw.
    DBusNotificationBackend backend(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_EQ(blockOn(backend.show(QStringLiteral("t"), QStringLiteral("b"), 0)), 0u);
}

// A notification server on its own connection to the session bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
        uint shownId = 0;
    };
    QList<Call> calls;
    // Any start other than 0 will do, since 0 in replacesId means a new notification.
    uint nextId = 41;

public Q_SLOTS:
    // The parameter types form the D-Bus signature of the call, so their order and types must
    // match the desktop notification interface. The unnamed list holds the actions.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout) {
        // A replacement keeps its id, as a real server does. Here the first conflict post gets 41,
        // the second replaces 41 and gets 41 back, and the batch gets 42.
        const uint shown = replacesId != 0 ? replacesId : nextId++;
        calls.append({appName, replacesId, icon, summary, body, hints, timeout, shown});
        return shown;
    }
};

TEST(NotifierTest, PostsReachTheDesktopsNotificationServer) {
    // Declared before the service that points to it, so it is destroyed after it.
    FakeNotificationServer server;
    PrivateBus bus;
    BusService served(bus, QStringLiteral("org.freedesktop.Notifications"),
                      QStringLiteral("/org/freedesktop/Notifications"), &server);
    if (!served.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(served.unavailable());

    Notifier notifier(std::make_shared<DBusNotificationBackend>(bus.connection()));
    notifier.postNotification(QStringLiteral("conflict-C1"), QStringLiteral("Conflit de versions"),
                              QStringLiteral("« a<b>&c.txt » a été modifié"));
    notifier.postNotification(QStringLiteral("conflict-C1"), QStringLiteral("Conflit de versions"),
                              QStringLiteral("« d.txt » a été modifié"));
    notifier.postNotification(QStringLiteral("batch"), QStringLiteral("Transferts terminés"), QStringLiteral("2"));
    const bool delivered = waitUntil([&] { return server.calls.size() == 3 && notifier.pendingPosts() == 0; });
    // Stopped ahead of the first ASSERT, which leaves the test on failure.
    served.stop();

    ASSERT_TRUE(delivered);
    const auto &first = server.calls[0];
    EXPECT_EQ(first.appName, QStringLiteral("Nubo"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Conflit de versions"));
    // The body may hold markup on the desktop side, so <, > and & in a file name must arrive as
    // entities.
    EXPECT_EQ(first.body, QStringLiteral("« a&lt;b&gt;&amp;c.txt » a été modifié"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QString::fromUtf8(build::appId));
    // By the notification standard, -1 leaves the display time to the server.
    EXPECT_EQ(first.timeout, -1);
    // The batch post went out on its own, the second conflict post after the first's answer.
    const auto second = std::find_if(server.calls.begin(), server.calls.end(),
                                     [](const auto &call) { return call.body.contains(QStringLiteral("d.txt")); });
    // The iterator may be dereferenced only after this check.
    ASSERT_NE(second, server.calls.end());
    EXPECT_EQ(second->replacesId, first.shownId);
    const auto batch = std::find_if(server.calls.begin(), server.calls.end(),
                                    [](const auto &call) { return call.summary == QStringLiteral("Transferts terminés"); });
    ASSERT_NE(batch, server.calls.end());
    EXPECT_EQ(batch->replacesId, 0u);
}

} // namespace

#include "NotifierTest.moc"
