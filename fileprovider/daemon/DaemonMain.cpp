// nubo-fileprovider: the per-user daemon that shows each enabled domain of
// the drive as a folder, through FUSE, and serves ProviderDomains on the
// session bus. D-Bus starts it on the application's first call.
//
//   --foreground        stay attached to the terminal (otherwise the daemon
//                       detaches once its bus name is taken)
//   --mount-root DIR    make the domains' folders in DIR instead of the home
//   --bus-name NAME     serve under another bus name (tests)
//   --server-url URL    with --token-file: a loopback test server and a file
//   --token-file FILE   holding its token, instead of the signed-in session
#include "core/model/PathSafety.h"
#include "core/sharedconfig/SharedConfig.h"
#include "fileprovider/daemon/DomainService.h"
#include "fileprovider/daemon/MountHost.h"
#include "platform/Blocking.h"
#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/fileprovider/DomainsBus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nubo;

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer (tests), leak checking at exit must not guess at the
// thread-local blocks of the plug-in, a guess that can crash the check (see
// tests/support/SanitizerOptions.h).
extern "C" const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Detaches from the terminal: the parent waits until the child says it is
// ready (or failed), so that whoever started the daemon (D-Bus activation
// among them) sees the bus name taken when the parent ends.
int detach() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child > 0) {
        ::close(ready[1]);
        char status = 1;
        const bool told = ::read(ready[0], &status, 1) == 1;
        ::_exit(told && status == 0 ? 0 : 1);
    }
    ::close(ready[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    return ready[1];
}

void tellParent(int fd, bool ready) {
    if (fd < 0) return;
    const char status = ready ? 0 : 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &status, 1);
    ::close(fd);
}

bool isLoopback(const QUrl &url) {
    const QString host = url.host();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Unmounts every domain (handing over what was written), then ends.
QCoro::Task<void> stopDaemon(fphost::MountHost *host, fphost::DomainService *service) {
    qCInfo(lcFileProvider, "stopping");
    co_await service->stop();
    co_await host->stop();
    QCoreApplication::quit();
}

QString pluginPath() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/" NUBO_FILEPROVIDER_PLUGIN);
    if (QFileInfo(beside).isFile()) return beside;
    return QStringLiteral(NUBO_INSTALLED_PLUGIN);
}

} // namespace

int main(int argc, char **argv) {
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--foreground") == 0) foreground = true;
    }
    const int readyFd = foreground ? -1 : detach();

    // OpenSSL's exit handler is registered now, before the plug-in's, so that
    // it runs after them: the network threads the plug-in's statics stop at
    // exit then still find it there to free what each thread kept.
    OPENSSL_init_crypto(0, nullptr);
    QCoreApplication app(argc, argv);
    // SIGTERM, SIGINT and SIGHUP end the daemon cleanly, through the event
    // loop; one that comes while it starts waits for the loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }
    QCoreApplication::setApplicationName(QStringLiteral("nubo-fileprovider"));
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("foreground"), QStringLiteral("Stay attached to the terminal.")},
        {QStringLiteral("mount-root"), QStringLiteral("Folder the domains' folders are made in."),
         QStringLiteral("dir")},
        {QStringLiteral("bus-name"), QStringLiteral("Bus name to serve under."), QStringLiteral("name")},
        {QStringLiteral("server-url"), QStringLiteral("Loopback test server."), QStringLiteral("url")},
        {QStringLiteral("token-file"), QStringLiteral("File holding the test server's token."),
         QStringLiteral("file")},
    });
    parser.addHelpOption();
    parser.process(app);

    fphost::MountHost::Options options;
    options.pluginPath = pluginPath();
    const QString container = SharedConfig::containerURL();
    options.registryPath = container + QStringLiteral("/fileprovider/domains.json");
    options.dirtyRoot = container + QStringLiteral("/fileprovider/dirty");
    options.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' +
                        QString::fromUtf8(build::appId) + QStringLiteral("/fileprovider");
    options.mountRoot = parser.isSet(QStringLiteral("mount-root"))
                            ? QDir(parser.value(QStringLiteral("mount-root"))).absolutePath()
                            : QDir::homePath();
    if (parser.isSet(QStringLiteral("server-url")) != parser.isSet(QStringLiteral("token-file"))) {
        std::fprintf(stderr, "--server-url and --token-file go together\n");
        tellParent(readyFd, false);
        return 2;
    }
    if (parser.isSet(QStringLiteral("server-url"))) {
        // A test server only: the session's token never goes anywhere else.
        const QUrl server(parser.value(QStringLiteral("server-url")));
        if (!server.isValid() || !isLoopback(server)) {
            std::fprintf(stderr, "--server-url must name a loopback server\n");
            tellParent(readyFd, false);
            return 2;
        }
        options.serverURL = server;
        // Test programs share one session bus, where their extensions all
        // post the change signal: only this process's own is heard.
        options.changeSender = QDBusConnection::sessionBus().baseService();
        const QString tokenFile = QFileInfo(parser.value(QStringLiteral("token-file"))).absoluteFilePath();
        options.readToken = [tokenFile]() -> std::optional<QString> {
            QFile file(tokenFile);
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            const QString token = QString::fromUtf8(file.readAll()).trimmed();
            return token.isEmpty() ? std::nullopt : std::optional(token);
        };
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    fphost::MountHost host(options);
    fphost::DomainService service(host, bus);
    const QString name = parser.isSet(QStringLiteral("bus-name")) ? parser.value(QStringLiteral("bus-name"))
                                                                   : fp::domainsBus::serviceName();
    // A daemon that is ending may still hold the name for a moment.
    bool published = service.publish(name);
    for (int attempt = 0; !published && attempt < 30; ++attempt) {
        blockOn(nubo::sleep(0.1));
        published = service.publish(name);
    }
    if (!published) {
        qCWarning(lcFileProvider, "cannot serve the bus name %s (another daemon has it?)", qUtf8Printable(name));
        tellParent(readyFd, false);
        return 1;
    }
    host.start();
    tellParent(readyFd, true);

    bool stopping = false;
    auto stop = [&host, &service, &stopping] {
        if (stopping) return;
        stopping = true;
        stopDaemon(&host, &service);
    };
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        QMetaObject::invokeMethod(&app, stop, Qt::QueuedConnection);
    });
    QObject::connect(&service, &fphost::DomainService::stopRequested, &app,
                     [&] { QMetaObject::invokeMethod(&app, stop, Qt::QueuedConnection); });
    // The session ends with its bus.
    QObject::connect(&service, &fphost::DomainService::busLost, &app,
                     [&] { QMetaObject::invokeMethod(&app, stop, Qt::QueuedConnection); });
    const int status = app.exec();
    // The pool's threads end while the libraries they used are still there
    // to free what each kept for itself.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return status;
}
