// nubo-testserver: the in-memory drive on 127.0.0.1 for trying the client by
// hand. Runs until SIGINT or SIGTERM.

#include "platform/BuildConfig.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>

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
    parser.addOption(portOption);
    parser.addOption(tokenOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(portOption)));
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
    nubo::testserver::CoreRoutes core(server);
    // No browser here: a device link is approved at its first poll.
    core.setDeviceApproval([](const nubo::testserver::DeviceLinkInfo &) {
        return nubo::testserver::DeviceDecision::approve;
    });
    nubo::testserver::NextRoutes next(server);
    nubo::testserver::NextEndpointRoutes nextEndpoints(server);
    // Every write of the drive is announced on the live event streams.
    core.setChangeObserver([&next](qint64 head) { next.publishChange(head); });
    try {
        server.start(quint16(port));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("nubo-testserver listening on %s\n", qPrintable(server.baseUrl().toString()));
    std::printf("dev token: %s\n", qPrintable(server.devToken()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::printf("stopping (signal %d)\n", received);
    server.stop();
    return 0;
}
