// nubo-testserver: the in-memory drive on 127.0.0.1 for trying the client by
// hand; with --demo, a drive filled with demo data and another device of the
// account that changes something every few minutes; with --transfer-rate,
// transfers as slow as a slow link's; with --large N, a generated drive of N
// items (testserver/LargeDrive.h), beside the demo's in a folder of its own.
// Runs until SIGINT or SIGTERM.

#include "platform/Blocking.h"
#include "platform/BuildConfig.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DemoActivity.h"
#include "testserver/DemoDrive.h"
#include "testserver/DriveServer.h"
#include "testserver/LargeDrive.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace {

// The token held in `path`, made (readable by its owner alone) with a new
// random token when the file does not exist; empty when it cannot be read or made.
QString signInToken(const QString &path) {
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(file.readAll()).trimmed();
    }
    const QString token = nubo::testserver::randomText(32);
    const QByteArray line = token.toLatin1() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(line) != line.size())
        return {};
    return token;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nubo-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("In-memory drive server on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("port"), QString::number(NUBO_TESTSERVER_PORT));
    const QCommandLineOption tokenOption(
        QStringLiteral("token"), QStringLiteral("Bearer token of the seeded account (default: random)."),
        QStringLiteral("token"));
    const QCommandLineOption demoOption(QStringLiteral("demo"),
                                       QStringLiteral("Fill the drive with demo data (the same at every start)."));
    const QCommandLineOption activityOption(
        QStringLiteral("demo-activity"),
        QStringLiteral("With --demo, another device of the account changes something every few minutes "
                       "and edits the meeting notes whenever a client sends a version of them "
                       "(on or off; default: on)."),
        QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption approveOption(
        QStringLiteral("approve-after"),
        QStringLiteral("Approve a device link at its n-th poll (default 1), so that its code can be seen."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption signInTokenOption(
        QStringLiteral("sign-in-token-file"),
        QStringLiteral("Every sign-in gets the token held in this file (made when missing), so that a "
                       "client stays signed in across restarts."),
        QStringLiteral("file"));
    const QCommandLineOption rateOption(
        QStringLiteral("transfer-rate"),
        QStringLiteral("Hold each transfer (a file's content, an upload's chunk) to this many KiB/s, as a slow "
                       "link would (default: 0, as fast as it goes)."),
        QStringLiteral("KiB/s"), QStringLiteral("0"));
    const QCommandLineOption largeOption(
        QStringLiteral("large"),
        QStringLiteral("Add a generated drive of n items (folders included, at least 100) of the shape of a "
                       "drive used for years; with --demo, in the root folder \"Grand volume\"."),
        QStringLiteral("n"));
    parser.addOption(portOption);
    parser.addOption(rateOption);
    parser.addOption(signInTokenOption);
    parser.addOption(tokenOption);
    parser.addOption(demoOption);
    parser.addOption(activityOption);
    parser.addOption(approveOption);
    parser.addOption(largeOption);
    const QCommandLineOption demoApiOption(
        QStringLiteral("demo-api"),
        QStringLiteral("With --demo, the API level that the server's features report (default: 2)."),
        QStringLiteral("n"), QStringLiteral("2"));
    parser.addOption(demoApiOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const QString activity = parser.value(activityOption);
    if (activity != QLatin1String("on") && activity != QLatin1String("off")) {
        std::fprintf(stderr, "invalid --demo-activity: %s (on or off)\n", qPrintable(activity));
        return 2;
    }
    bool approveOk = false;
    const int approveAfter = parser.value(approveOption).toInt(&approveOk);
    if (!approveOk || approveAfter < 1) {
        std::fprintf(stderr, "invalid --approve-after: %s\n", qPrintable(parser.value(approveOption)));
        return 2;
    }
    bool demoApiOk = false;
    const int demoApi = parser.value(demoApiOption).toInt(&demoApiOk);
    if (!demoApiOk || demoApi < 1) {
        std::fprintf(stderr, "invalid --demo-api: %s (a level, at least 1)\n", qPrintable(parser.value(demoApiOption)));
        return 2;
    }
    int largeItems = 0;
    if (parser.isSet(largeOption)) {
        bool largeOk = false;
        largeItems = parser.value(largeOption).toInt(&largeOk);
        if (!largeOk || largeItems < 100) {
            std::fprintf(stderr, "invalid --large: %s (a number of items, at least 100)\n",
                         qPrintable(parser.value(largeOption)));
            return 2;
        }
    }

    bool rateOk = false;
    const qint64 rate = parser.value(rateOption).toLongLong(&rateOk);
    if (!rateOk || rate < 0 || rate > (qint64(1) << 40)) {
        std::fprintf(stderr, "invalid --transfer-rate: %s (KiB/s)\n", qPrintable(parser.value(rateOption)));
        return 2;
    }

    // Block the stop signals before any server thread starts, so that every
    // thread inherits the mask and sigwait() below receives them. A shell starts
    // background jobs with SIGINT ignored, and an ignored signal is never pending.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    nubo::testserver::DriveServer server(parser.value(tokenOption));
    server.setTransferRate(rate * 1024);
    nubo::testserver::CoreRoutes core(server);
    // No browser here: a device link is approved at its n-th poll.
    core.setDeviceApproval([approveAfter](const nubo::testserver::DeviceLinkInfo &link) {
        return link.polls >= approveAfter ? nubo::testserver::DeviceDecision::approve
                                          : nubo::testserver::DeviceDecision::pending;
    });
    nubo::testserver::NextRoutes next(server);
    nubo::testserver::NextEndpointRoutes nextEndpoints(server);
    if (parser.isSet(signInTokenOption)) {
        const QString token = signInToken(parser.value(signInTokenOption));
        if (token.isEmpty()) {
            std::fprintf(stderr, "cannot read or make the sign-in token file %s\n",
                         qPrintable(parser.value(signInTokenOption)));
            return 1;
        }
        core.setSignInToken(token);
    }
    // Every write of the drive is announced on the live event streams.
    core.setChangeObserver([&next](qint64 head) { next.publishChange(head); });
    try {
        server.start(quint16(port));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::unique_ptr<nubo::testserver::DemoActivity> device;
    if (parser.isSet(demoOption)) {
        try {
            const nubo::testserver::DemoDrive demo =
                nubo::testserver::seedDemoDrive(server, core, next, nextEndpoints, 28, demoApi);
            if (activity == QLatin1String("on")) {
                device = std::make_unique<nubo::testserver::DemoActivity>(core, &nextEndpoints, demo);
                device->start();
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    if (largeItems > 0) {
        // After the demo, which copies the drive as it then is to the second
        // family, and before anyone is told that the server is ready.
        nubo::testserver::LargeDriveShape shape;
        shape.items = largeItems;
        if (parser.isSet(demoOption)) shape.parent = core.addFolder(QStringLiteral("Grand volume"));
        try {
            QElapsedTimer clock;
            clock.start();
            const nubo::testserver::LargeDrive large = nubo::testserver::seedLargeDrive(core, shape);
            std::printf("large drive: %d items in %lld folders, the largest holding %d files (made in %.1f s)\n",
                        large.items, (long long)large.folders.size(), shape.largestCount(),
                        double(clock.elapsed()) / 1000);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    std::printf("nubo-testserver listening on %s\n", qPrintable(server.baseUrl().toString()));
    std::printf("dev token: %s\n", qPrintable(server.devToken()));
    if (parser.isSet(demoOption))
        std::printf("demo drive ready; other device: %s\n", qPrintable(activity));
    std::fflush(stdout);

    // The event loop runs the other device; a thread of its own waits for the stop signal.
    int received = 0;
    std::thread waiter([&] {
        sigwait(&stopSignals, &received);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    waiter.join();
    std::printf("stopping (signal %d)\n", received);
    if (device) nubo::blockOn(device->stop());
    server.stop();
    return 0;
}
