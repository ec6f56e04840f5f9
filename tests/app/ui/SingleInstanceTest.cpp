#include "app/model/SearchIndex.h"
#include "app/model/SearchProvider.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/SearchProviderMode.h"
#include "app/ui/SingleInstance.h"
#include "tests/app/support/AppTestSupport.h"

#include <QFile>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocalServer>
#include <QMutex>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

TEST(InstanceRequestTest, ParsesOnlyKnownVerbsOfValidText) {
    struct Case {
        QByteArray line;
        std::optional<InstanceRequest> request;
    };
    const Case cases[] = {
        {"reopen", InstanceRequest::reopen()},
        {"reveal f-42", InstanceRequest::reveal(QStringLiteral("f-42"))},
        {"reveal dossier été", InstanceRequest::reveal(QStringLiteral("dossier été"))},
        {"reveal ", std::nullopt},          // no id
        {"reveal a\rb", std::nullopt},      // a line break in the id
        {"reveal a\x01" "b", std::nullopt}, // a control character
        {"reopen now", std::nullopt},
        {"REOPEN", std::nullopt},
        {"quit", std::nullopt},
        {"", std::nullopt},
        {"reveal \xff\xfe", std::nullopt},  // not UTF-8
        {"\xef\xbb\xbfreopen", std::nullopt}, // a byte-order mark first
        {"reveal " + QByteArray(SingleInstance::messageLimit, 'x'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.left(40).toStdString());
        EXPECT_EQ(InstanceRequest::parse(c.line), c.request);
    }
    // What is sent is what is read.
    const InstanceRequest reveal = *InstanceRequest::reveal(QStringLiteral("x y"));
    EXPECT_EQ(InstanceRequest::parse(reveal.encoded().chopped(1)), reveal);
    EXPECT_EQ(InstanceRequest::reveal(QStringLiteral("a\u2028b")), std::nullopt);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QString folder() const { return runtime.file(QStringLiteral("run")); }
    TempDir runtime;
};

TEST_F(SingleInstanceTest, GarbageIsIgnoredAndTheSocketKeepsServing) {
    // A socket file left by an instance that crashed.
    QDir().mkpath(folder());
    writeFile(SingleInstance::socketPath(folder()), "stale");
    SingleInstance instance(folder());
    ASSERT_TRUE(instance.claim());
    ASSERT_TRUE(instance.isServing());
    EXPECT_EQ(QFile::permissions(instance.socketPath()) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                                           QFile::WriteGroup),
              QFile::Permissions());
    EXPECT_TRUE(SingleInstance::isRunning(folder()));
    QSignalSpy reopened(&instance, &SingleInstance::reopenRequested);
    QSignalSpy revealed(&instance, &SingleInstance::revealRequested);

    const QByteArray garbage[] = {
        QByteArray("\x00\xff\x13\x37\n", 5),
        "open\n",
        "reveal a\rb\n",
        QByteArray(SingleInstance::messageLimit + 10, 'r'), // no line end in the limit
        "reveal \xc3\x28\n",
    };
    for (const QByteArray &bytes : garbage) {
        QLocalSocket socket;
        socket.connectToServer(instance.socketPath());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        // The instance hangs up without an answer.
        EXPECT_TRUE(waitUntil([&] {
            return socket.state() == QLocalSocket::UnconnectedState || socket.bytesAvailable() > 0;
        }));
        EXPECT_EQ(socket.readAll(), QByteArray());
    }
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_EQ(revealed.count(), 0);

    // Still serving: a request understood is answered and signalled.
    bool sent = false;
    QThread *thread = QThread::create([&] { sent = SingleInstance::send(folder(), *InstanceRequest::reveal(QStringLiteral("f-1"))); });
    thread->start();
    EXPECT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    delete thread;
    EXPECT_TRUE(sent);
    ASSERT_EQ(revealed.count(), 1);
    EXPECT_EQ(revealed[0][0].toString(), QStringLiteral("f-1"));

    // A second instance in the same folder does not take over.
    SingleInstance second(folder());
    EXPECT_FALSE(second.claim());
}

// ---- the desktop's search without the application ----

// The search index of a temporary container.
std::shared_ptr<SearchIndex> searchIndex(const TempDir &container) {
    return std::make_shared<SQLiteSearchIndex>(container.file(QStringLiteral("search-index.sqlite")));
}

TEST_F(SingleInstanceTest, TheSearchHelperHandsActivationsOverOrStartsNubo) {
    TempDir container;
    QMutex lock;
    QStringList started;
    SearchProviderMode mode(searchIndex(container), folder(), [&](const QStringList &arguments) {
        QMutexLocker locked(&lock);
        started.append(arguments.join(u' '));
        return true;
    });
    // No instance runs: nubo is started, asked to show the item.
    mode.provider()->ActivateResult(QStringLiteral("f-1"), {}, 0);
    mode.provider()->LaunchSearch({QStringLiteral("plan")}, 0);
    EXPECT_EQ(started, (QStringList{QStringLiteral("--reveal=f-1"), QString()}));
    // An id that cannot travel on one line is no item.
    mode.provider()->ActivateResult(QStringLiteral("a\nb"), {}, 0);
    EXPECT_EQ(started.size(), 2);

    // An instance runs: it gets the request, nothing is started. The helper
    // waits for its answer, so it asks from a thread of its own.
    SingleInstance instance(folder());
    ASSERT_TRUE(instance.claim());
    QSignalSpy revealed(&instance, &SingleInstance::revealRequested);
    QSignalSpy reopened(&instance, &SingleInstance::reopenRequested);
    QThread *asking = QThread::create([&] {
        mode.provider()->ActivateResult(QStringLiteral("f-2"), {}, 0);
        mode.provider()->LaunchSearch({QStringLiteral("plan")}, 0);
    });
    asking->start();
    EXPECT_TRUE(waitUntil([&] { return asking->isFinished(); }));
    delete asking;
    ASSERT_EQ(revealed.count(), 1);
    EXPECT_EQ(revealed[0][0].toString(), QStringLiteral("f-2"));
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_EQ(started.size(), 2);
}

TEST_F(SingleInstanceTest, TheSearchHelperEndsWhenIdleOrWhenTheApplicationTakesTheName) {
    ManualTime time;
    TempDir container;
    const std::shared_ptr<SearchIndex> index = searchIndex(container);
    // The helper and the application own the provider's name: on a bus of the test's own.
    PrivateBus bus;
    if (!bus.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(bus.unavailable());
    QDBusConnection helperBus = bus.connection(QStringLiteral("search-helper"));
    {
        SearchProviderMode mode(index, folder(), nullptr);
        QSignalSpy finished(&mode, &SearchProviderMode::finished);
        ASSERT_TRUE(mode.publish(helperBus));
        time->advance(SearchProviderMode::idleSeconds - 1);
        // A call starts the idle wait again.
        mode.provider()->GetInitialResultSet({QStringLiteral("plan")});
        time->advance(SearchProviderMode::idleSeconds - 1);
        EXPECT_EQ(finished.count(), 0);
        time->advance(1.5);
        EXPECT_EQ(finished.count(), 1);
    }
    {
        SearchProviderMode mode(index, folder(), nullptr);
        QSignalSpy finished(&mode, &SearchProviderMode::finished);
        ASSERT_TRUE(mode.publish(helperBus));
        // The application starts and takes the name over.
        SearchProvider application(index, nullptr, nullptr);
        ASSERT_TRUE(
            application.publish(bus.connection(QStringLiteral("application")), SearchProvider::Owner::application));
        EXPECT_TRUE(finished.wait(10000));
    }
}

#ifdef NUBO_APP_EXECUTABLE
// A later `nubo` hands its request to the instance and ends.
TEST_F(SingleInstanceTest, ASecondNuboHandsReopenAndRevealOver) {
    SingleInstance instance(folder());
    ASSERT_TRUE(instance.claim());
    AppDelegate delegate;
    delegate.serve(&instance);
    int opened = 0;
    AppDelegate::openMainWindow = [&opened] { ++opened; };
    QSignalSpy revealed(&instance, &SingleInstance::revealRequested);

    auto launch = [&](const QStringList &arguments) {
        QProcess nubo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        nubo.setProcessEnvironment(environment);
        nubo.start(QStringLiteral(NUBO_APP_EXECUTABLE), arguments);
        EXPECT_TRUE(nubo.waitForStarted(10000));
        // The instance answers from this event loop while the other process waits.
        EXPECT_TRUE(waitUntil([&] { return nubo.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(nubo.exitStatus(), QProcess::NormalExit);
        return nubo.exitCode();
    };
    EXPECT_EQ(launch({}), 0);
    // No main window: the reopen rule opens one.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(launch({QStringLiteral("--reveal=f-9")}), 0);
    ASSERT_EQ(revealed.count(), 1);
    EXPECT_EQ(revealed[0][0].toString(), QStringLiteral("f-9"));
    // An id that cannot travel is refused by the later launch itself.
    EXPECT_NE(launch({QStringLiteral("--reveal=a\nb")}), 0);
    EXPECT_EQ(revealed.count(), 1);
    AppDelegate::openMainWindow = nullptr;
}
#endif

} // namespace
