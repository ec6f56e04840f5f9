// The drive through the daemon's FUSE folder, against the loopback test
// server: sequential reads of a 256 MiB file already fetched (with cat,
// through the folder and straight from the daemon's copy; through the folder
// once with the kernel's pages of the file kept, once with them dropped so
// that every read reaches the daemon, and with O_DIRECT reads), `ls -l` of a
// folder of 10,000 files (the first listing after the daemon starts, beside
// the server's listing of that folder alone, and the next ones), and the
// first read of a 64 MiB file (fetch included) beside the download engine
// alone fetching the same file. Labels give the folder's rate as a share of
// its reference; the reads through the folder and `cat` of the copy run in
// turn, so that a busy machine slows both alike.
//
// The same first listing of a folder of 100,000 files, beside the server's
// listing of it, with the daemon's peak resident size after it; the decoding
// of the 10,000 files' listing read straight from its text beside the
// document path. `cp -r` of a folder of 1,000 files (1 byte to 64 KiB) into
// the folder and out of it (every file fetched by that copy), each byte
// checked (on the server after the copy in, in the copied files after the
// copy out), beside `cp -r` of the same files between two local folders.
// NUBO_BENCH_DAEMON names another daemon program, to compare two builds.
//
// Last, the daemon idle ("IdleDaemon"): signed in, its domain mounted and
// listed, nothing changing, for NUBO_BENCH_IDLE_SECONDS (30 by default). The
// daemon keeps no connection to the server open: it follows the drive
// through the extension's D-Bus change signal and a one-minute poll of the
// working set (which pulls the server's change feed), so only runs of at
// least a minute see a poll. The CPU time of all its threads as a share of
// one core (target < 1%), and its wake-ups per second: voluntary context
// switches summed over its threads (no timer more often than once a second).
//
// It runs `nubo-fileprovider` on a private session bus (its own, unless one
// is given) with throw-away data and cache folders; it needs /dev/fuse and
// the right to mount.

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/Hashing.h"
#include "core/model/NetworkMonitor.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "platform/Blocking.h"
#include "platform/fileprovider/DBusProviderDomains.h"
#include "platform/fileprovider/DomainsBus.h"
#include "sync/DownloadEngine.h"
#include "sync/SyncEngine.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace nubo;

constexpr qint64 bigSize = qint64(256) << 20;
constexpr qint64 mediumSize = qint64(64) << 20;
constexpr int crowdedCount = 10000;
constexpr int hugeCount = 100000;
constexpr int copyCount = 1000;
constexpr int copyRuns = 3;
const QString token = QStringLiteral("bench-token");
const QString domain = QStringLiteral("nubo");

QByteArray randomBytes(qint64 size, quint64 seed) {
    QByteArray content(size, '\0');
    quint64 state = seed;
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(content.data() + i, &state, 8);
    }
    return content;
}

bool until(const std::function<bool()> &condition, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

struct Mount {
    QTemporaryDir dir;
    QProcess bus;
    testserver::DriveServer server{token};
    testserver::CoreRoutes routes{server};
    std::shared_ptr<APIClient> api;
    std::unique_ptr<fp::DBusProviderDomains> client;
    QProcess daemon;
    QString busName;
    QString bigID;
    QString bigSha;
    QString mediumID;
    QString mediumSha;
    QString crowdedID;
    QString hugeID;                  // made by the first benchmark that needs it
    std::vector<QByteArray> copied;  // the files `cp -r` copies, by number
    std::vector<QString> copyOutIDs; // a folder of them on the server for each copy out

    Mount() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) throw std::runtime_error("/dev/fuse is not usable here");
        if (!dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) startBus();
        busName = fp::domainsBus::serviceName() + QStringLiteral(".Bench");

        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboBench"));
        const QByteArray big = randomBytes(bigSize, 0x9E3779B97F4A7C15ull);
        bigSha = Hashing::sha256Hex(big);
        bigID = routes.addFile(QStringLiteral("big.bin"), big);
        const QByteArray medium = randomBytes(mediumSize, 0xC2B2AE3D27D4EB4Full);
        mediumSha = Hashing::sha256Hex(medium);
        mediumID = routes.addFile(QStringLiteral("medium.bin"), medium);
        crowdedID =
            blockOn(api->createFolder(routes.rootId(), QStringLiteral("Crowded"), ConflictPolicy::fail)).id;
        for (int i = 0; i < crowdedCount; ++i)
            routes.addFile(QStringLiteral("file-%1.txt").arg(i, 5, 10, QLatin1Char('0')), QByteArray("x"),
                           crowdedID);
        for (int i = 0; i < copyCount; ++i)
            copied.push_back(randomBytes(1 + (qint64(i) * 7919) % 65536, 0x51ED270B27A2D5C3ull + quint64(i)));
        for (int run = 0; run < copyRuns; ++run) {
            copyOutIDs.push_back(routes.addFolder(QStringLiteral("Out-%1").arg(run)));
            for (int i = 0; i < copyCount; ++i)
                routes.addFile(copyName(i), copied[size_t(i)], copyOutIDs.back());
        }

        auto defaults = SharedConfig::defaults();
        defaults->setValue(QStringLiteral("accountID"), server.devAccountId());
        defaults->sync();
        syncMirror();
        QFile tokenFile(dir.filePath(QStringLiteral("token")));
        if (!tokenFile.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the token file");
        tokenFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        tokenFile.write(token.toUtf8());
        tokenFile.close();

        startDaemon();
        client = std::make_unique<fp::DBusProviderDomains>(QDBusConnection::sessionBus(), busName);
        fp::Domain added{domain, QString()};
        blockOn(client->add(added, CancellationToken()));
    }

    ~Mount() {
        stopDaemon();
        client.reset();
        server.stop();
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished();
        }
    }

    // The mirror the daemon shares brought up to the server's drive.
    void syncMirror() {
        auto mirror = std::make_shared<MetadataStore>(SharedConfig::databaseURL(server.devAccountId()));
        SyncEngine engine(api, mirror, std::make_shared<NetworkMonitor>(nullptr),
                          dir.filePath(QStringLiteral("work")), QStringLiteral("Bench"), nullptr, 30);
        blockOn(engine.syncOnce());
        blockOn(engine.stop());
    }

    static QString copyName(int i) { return QStringLiteral("copy-%1.bin").arg(i, 4, 10, QLatin1Char('0')); }

    // The folder of 100,000 files, made on first use with the daemon stopped,
    // and synced into the mirror as the crowded one is.
    const QString &huge() {
        if (!hugeID.isEmpty()) return hugeID;
        stopDaemon();
        hugeID = blockOn(api->createFolder(routes.rootId(), QStringLiteral("Huge"), ConflictPolicy::fail)).id;
        for (int i = 0; i < hugeCount; ++i)
            routes.addFile(QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0')), QByteArray("x"),
                           hugeID);
        syncMirror();
        startDaemon();
        return hugeID;
    }

    void startBus() {
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) throw std::runtime_error("no dbus-daemon");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    }

    void startDaemon() {
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString program = qEnvironmentVariableIsEmpty("NUBO_BENCH_DAEMON")
                                    ? QStringLiteral(NUBO_DAEMON)
                                    : qEnvironmentVariable("NUBO_BENCH_DAEMON");
        daemon.start(program, {QStringLiteral("--foreground"), QStringLiteral("--mount-root"),
                               dir.filePath(QStringLiteral("mnt")), QStringLiteral("--bus-name"), busName,
                               QStringLiteral("--server-url"), server.baseUrl().toString(),
                               QStringLiteral("--token-file"), dir.filePath(QStringLiteral("token"))});
        QDBusConnectionInterface *names = QDBusConnection::sessionBus().interface();
        if (!daemon.waitForStarted() || !until([&] {
                return names->isServiceRegistered(busName).value() || daemon.state() != QProcess::Running;
            }) ||
            daemon.state() != QProcess::Running)
            throw std::runtime_error("the daemon did not start");
    }

    void stopDaemon() {
        if (daemon.state() == QProcess::NotRunning) return;
        daemon.terminate();
        until([&] { return daemon.state() == QProcess::NotRunning; });
    }

    // The daemon's whole state thrown away: it starts again from its registry.
    void restartDaemon() {
        stopDaemon();
        startDaemon();
        if (!until([&] { return QFileInfo(path(QStringLiteral("Crowded"))).isDir(); }))
            throw std::runtime_error("the folder did not come back");
    }

    QString path(const QString &relative) const {
        return dir.filePath(QStringLiteral("mnt/Nubo/") + relative);
    }

    // The daemon's fetched copy of a file: the only one of that size in its
    // cache. The last read of a fetch is answered once the contents are
    // checked, so the copy may take a moment more to be put in place.
    QString copyOf(qint64 size) const {
        const QDir contents(dir.filePath(QStringLiteral("cache/org.nubo.Nubo/fileprovider/nubo/contents")));
        QString copy;
        until(
            [&] {
                for (const QFileInfo &file : contents.entryInfoList(QDir::Files)) {
                    if (file.size() == size) copy = file.absoluteFilePath();
                }
                return !copy.isEmpty();
            },
            10000);
        if (copy.isEmpty()) throw std::runtime_error("no fetched copy");
        return copy;
    }
};

std::unique_ptr<Mount> made; // ended in main, while the application still exists

Mount &mount() {
    if (!made) made = std::make_unique<Mount>();
    return *made;
}

// Seconds a program takes, its output thrown away; throws when it fails.
double timed(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error((program + QStringLiteral(" failed")).toStdString());
    return double(clock.nsecsElapsed()) / 1e9;
}

struct Rate {
    double seconds = 0;
    qint64 bytes = 0;
    void add(double s, qint64 moved) {
        seconds += s;
        bytes += moved;
    }
    double value() const { return seconds > 0 ? double(bytes) / seconds : 0; }
};

Rate engineDownloads;

void label(benchmark::State &state, const Rate &mine, const Rate &reference, const char *what) {
    state.SetBytesProcessed(mine.bytes);
    if (reference.value() > 0)
        state.SetLabel(std::to_string(int(100 * mine.value() / reference.value() + 0.5)) + "% of " + what);
}

double cat(const QString &path) {
    return timed(QStringLiteral("/bin/cat"), {path});
}

// The kernel forgets its pages of a file of the folder: the next reads reach the daemon.
void dropKernelPages(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open the file through the folder");
    const int dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (dropped != 0) throw std::runtime_error("the kernel keeps its pages");
}

void catOfFetchedCopy(benchmark::State &state) {
    Mount &m = mount();
    cat(m.path(QStringLiteral("big.bin"))); // fetched, and cached by the kernel
    const QString copy = m.copyOf(bigSize);
    Rate rate;
    for (auto _ : state) {
        const double seconds = cat(copy);
        state.SetIterationTime(seconds);
        rate.add(seconds, bigSize);
    }
    state.SetBytesProcessed(rate.bytes);
}

// `cat` through the folder, each run after one of the copy; `uncached`: with
// the kernel's pages of the folder's file dropped first.
void catThroughMount(benchmark::State &state, bool uncached) {
    Mount &m = mount();
    const QString file = m.path(QStringLiteral("big.bin"));
    const QString copy = m.copyOf(bigSize);
    Rate rate;
    Rate copies;
    for (auto _ : state) {
        copies.add(cat(copy), bigSize);
        if (uncached) dropKernelPages(file);
        const double seconds = cat(file);
        state.SetIterationTime(seconds);
        rate.add(seconds, bigSize);
    }
    label(state, rate, copies, "cat of the fetched copy");
}

void catThroughMountCached(benchmark::State &state) {
    catThroughMount(state, false);
}

void catThroughMountUncached(benchmark::State &state) {
    catThroughMount(state, true);
}

// O_DIRECT reads skip the kernel's page cache: every read reaches the daemon.
void directReadsThroughMount(benchmark::State &state) {
    Mount &m = mount();
    const QString copy = m.copyOf(bigSize);
    constexpr size_t block = 1 << 20;
    void *buffer = nullptr;
    if (posix_memalign(&buffer, 4096, block) != 0) throw std::runtime_error("no memory");
    Rate rate;
    Rate copies;
    for (auto _ : state) {
        copies.add(cat(copy), bigSize);
        QElapsedTimer clock;
        clock.start();
        const int fd =
            ::open(QFile::encodeName(m.path(QStringLiteral("big.bin"))).constData(), O_RDONLY | O_DIRECT);
        if (fd < 0) {
            free(buffer);
            state.SkipWithError("O_DIRECT is refused here");
            return;
        }
        qint64 total = 0;
        ssize_t read = 0;
        while ((read = ::read(fd, buffer, block)) > 0)
            total += read;
        ::close(fd);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds, total);
        if (total != bigSize) {
            free(buffer);
            state.SkipWithError("short read");
            return;
        }
    }
    free(buffer);
    label(state, rate, copies, "cat of the fetched copy");
}

// Mean seconds of the references, by name, for the labels of the benchmarks after them.
std::map<std::string, double> references;

void ratioLabel(benchmark::State &state, double seconds, const std::string &reference, const char *what,
                const std::string &more = {}) {
    const auto found = references.find(reference);
    if (found == references.end() || found->second <= 0 || state.iterations() == 0) return;
    char text[160];
    std::snprintf(text, sizeof text, "%.2fx %s", seconds / double(state.iterations()) / found->second, what);
    state.SetLabel(text + more);
}

// The server's listing of a folder, alone (the client's decoding included):
// the reference of the first `ls -l`.
void serverListing(benchmark::State &state, const QString &folderID, int count,
                   const std::string &reference) {
    Mount &m = mount();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const FolderListing listing = blockOn(m.api->listFolder(folderID));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (listing.children().size() != size_t(count)) {
            state.SkipWithError("the listing is short");
            return;
        }
    }
    references[reference] = total / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
}

// `ls -l` of a folder right after the daemon starts, with the daemon's peak
// resident size after it, and the `ls -l` after it (not timed as the
// benchmark's): the part of the first listing that is `ls` and the kernel
// alone, whatever the daemon does.
void listFirst(benchmark::State &state, const QString &folder, int count, const std::string &reference) {
    Mount &m = mount();
    double total = 0, peak = 0, again = 0;
    for (auto _ : state) {
        m.restartDaemon();
        const double seconds = timed(QStringLiteral("/bin/ls"), {QStringLiteral("-l"), m.path(folder)});
        state.SetIterationTime(seconds);
        total += seconds;
        const QString status = QStringLiteral("/proc/%1/status").arg(m.daemon.processId());
        peak = std::max(peak, double(bench::statusField(status, "VmHWM")) / 1024);
        again += timed(QStringLiteral("/bin/ls"), {QStringLiteral("-l"), m.path(folder)});
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["daemon_peak_rss_MiB"] = peak;
    state.counters["next_listing_ms"] = 1000 * again / double(state.iterations());
    const auto found = references.find(reference);
    const double floor = found == references.end() ? 0 : again / double(state.iterations()) / found->second;
    char more[160];
    std::snprintf(more, sizeof more, "; the next ls -l alone %.2fx; the daemon's peak resident size %.0f MiB",
                  floor, peak);
    ratioLabel(state, total, reference, "the server's listing (aim <= 1.2x)", more);
}

void serverListing10000(benchmark::State &state) {
    serverListing(state, mount().crowdedID, crowdedCount, "listing-10000");
}

void listCrowdedFirst(benchmark::State &state) {
    listFirst(state, QStringLiteral("Crowded"), crowdedCount, "listing-10000");
}

void serverListing100000(benchmark::State &state) {
    serverListing(state, mount().huge(), hugeCount, "listing-100000");
}

void listHugeFirst(benchmark::State &state) {
    mount().huge();
    listFirst(state, QStringLiteral("Huge"), hugeCount, "listing-100000");
}

void listCrowdedAgain(benchmark::State &state) {
    Mount &m = mount();
    timed(QStringLiteral("/bin/ls"), {QStringLiteral("-l"), m.path(QStringLiteral("Crowded"))});
    for (auto _ : state)
        state.SetIterationTime(
            timed(QStringLiteral("/bin/ls"), {QStringLiteral("-l"), m.path(QStringLiteral("Crowded"))}));
    state.SetItemsProcessed(state.iterations() * crowdedCount);
}

// The 10,000 files' listing decoded as the client does (read straight from
// its text), each run after the document path decoding the same text.
void decodeListing(benchmark::State &state) {
    Mount &m = mount();
    const QByteArray body =
        blockOn(m.api->getBody(QStringLiteral("/folders/") + APIClient::segment(m.crowdedID)));
    double document = 0, quick = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const FolderListing built =
            json::decodeValue<FolderListing>(json::detail::parse(body, json::typeNameOf<FolderListing>()));
        document += double(clock.nsecsElapsed()) / 1e9;
        clock.restart();
        const FolderListing read = json::decode<FolderListing>(body);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        quick += seconds;
        state.SetIterationTime(seconds);
        if (read.files.size() != size_t(crowdedCount) || built.files.size() != read.files.size()) {
            state.SkipWithError("the listing is short");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * crowdedCount);
    char text[128];
    std::snprintf(text, sizeof text, "%.0f%% of the document path's time (%.1f ms)", 100 * quick / document,
                  1000 * document / double(state.iterations()));
    state.SetLabel(text);
}

// ---- cp -r ----

// The files to copy, in a local folder.
const QString &copySource() {
    static QString source;
    if (!source.isEmpty()) return source;
    Mount &m = mount();
    const QString folder = m.dir.filePath(QStringLiteral("copy-source"));
    QDir().mkpath(folder);
    for (int i = 0; i < copyCount; ++i) {
        QFile file(QDir(folder).filePath(Mount::copyName(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(m.copied[size_t(i)]) != m.copied[size_t(i)].size())
            throw std::runtime_error("cannot write the files to copy");
    }
    source = folder;
    return source;
}

// Every file of a local copy holds its bytes, and nothing else is there.
bool holdsCopies(const QString &folder) {
    const Mount &m = *made;
    if (QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size() != copyCount) return false;
    for (int i = 0; i < copyCount; ++i) {
        QFile file(QDir(folder).filePath(Mount::copyName(i)));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != m.copied[size_t(i)]) return false;
    }
    return true;
}

// Every file of a folder copied into the drive holds its bytes on the server.
bool serverHoldsCopies(const QString &name) {
    Mount &m = *made;
    const FolderListing top = blockOn(m.api->listFolder(m.routes.rootId()));
    const auto folder = std::find_if(top.folders.begin(), top.folders.end(),
                                     [&](const DriveItem &item) { return item.name == name; });
    if (folder == top.folders.end()) return false;
    const FolderListing listing = blockOn(m.api->listFolder(folder->id));
    if (listing.files.size() != size_t(copyCount)) return false;
    for (const DriveItem &file : listing.files) {
        const int i = file.name.mid(5, 4).toInt();
        if (file.name != Mount::copyName(i) || m.routes.content(file.id) != m.copied[size_t(i)]) return false;
    }
    return true;
}

double copy(const QString &from, const QString &to) {
    return timed(QStringLiteral("/bin/cp"), {QStringLiteral("-r"), from, to});
}

void copyLocal(benchmark::State &state) {
    Mount &m = mount();
    const QString &source = copySource();
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        const QString to = m.dir.filePath(QStringLiteral("local-copy-%1").arg(run++));
        const double seconds = copy(source, to);
        state.SetIterationTime(seconds);
        total += seconds;
        const bool whole = holdsCopies(to);
        QDir(to).removeRecursively();
        if (!whole) {
            state.SkipWithError("a local copy differs");
            return;
        }
    }
    references["copy"] = total / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * copyCount);
}

// Into the folder: the time `cp -r` takes, then every byte checked on the
// server once the daemon has sent it (that wait is reported beside).
void copyIntoFolder(benchmark::State &state) {
    Mount &m = mount();
    const QString &source = copySource();
    double total = 0, settle = 0;
    int run = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("In-%1").arg(run++);
        const double seconds = copy(source, m.path(name));
        state.SetIterationTime(seconds);
        total += seconds;
        QElapsedTimer clock;
        clock.start();
        if (!until([&] { return serverHoldsCopies(name); }, 300000)) {
            state.SkipWithError("the server does not hold every byte copied in");
            return;
        }
        settle += double(clock.nsecsElapsed()) / 1e9;
    }
    state.SetItemsProcessed(state.iterations() * copyCount);
    state.counters["on_server_after_ms"] = 1000 * settle / double(state.iterations());
    char more[96];
    std::snprintf(more, sizeof more, "; every byte on the server %.0f ms after",
                  1000 * settle / double(state.iterations()));
    ratioLabel(state, total, "copy", "cp -r between local folders", more);
}

// Out of the folder: each run copies a folder of the server's that the daemon
// has not fetched yet, so that each file is fetched by the copy.
void copyOutOfFolder(benchmark::State &state) {
    Mount &m = mount();
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        if (run == copyRuns) throw std::runtime_error("more runs than folders to copy out");
        const QString to = m.dir.filePath(QStringLiteral("out-copy-%1").arg(run));
        const double seconds = copy(m.path(QStringLiteral("Out-%1").arg(run++)), to);
        state.SetIterationTime(seconds);
        total += seconds;
        const bool whole = holdsCopies(to);
        QDir(to).removeRecursively();
        if (!whole) {
            state.SkipWithError("a copy out of the folder differs");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * copyCount);
    ratioLabel(state, total, "copy", "cp -r between local folders (every file fetched)");
}

void downloadEngine(benchmark::State &state) {
    Mount &m = mount();
    DownloadEngine engine(m.api, nullptr);
    const QString to = m.dir.filePath(QStringLiteral("engine.bin"));
    const QString partial = m.dir.filePath(QStringLiteral("engine.part"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QString digest =
            blockOn(engine.download(m.mediumID, std::nullopt, m.mediumSha, mediumSize, to, partial));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        engineDownloads.add(seconds, mediumSize);
        QFile::remove(to);
        if (digest != m.mediumSha) {
            state.SkipWithError("the downloaded content differs");
            return;
        }
    }
    state.SetBytesProcessed(engineDownloads.bytes);
}

void firstReadThroughMount(benchmark::State &state) {
    Mount &m = mount();
    Rate rate;
    for (auto _ : state) {
        blockOn(m.client->evict(domain, m.mediumID, CancellationToken()));
        const double seconds = timed(QStringLiteral("/bin/cat"), {m.path(QStringLiteral("medium.bin"))});
        state.SetIterationTime(seconds);
        rate.add(seconds, mediumSize);
    }
    label(state, rate, engineDownloads, "the download engine");
}

// ---- the daemon idle ----

// Voluntary context switches of each thread of a process, by thread id:
// each one is the thread going to sleep, so one wake-up to come.
std::map<int, qint64> threadSwitches(const QString &process) {
    std::map<int, qint64> switches;
    for (int tid : bench::threadIDs(process))
        switches[tid] =
            bench::statusField(bench::taskPath(process, tid, "status"), "voluntary_ctxt_switches");
    return switches;
}

void idleDaemon(benchmark::State &state) {
    Mount &m = mount();
    const int seconds = bench::idleSeconds();
    double share = 0, wakeups = 0, busiestWakeups = 0;
    size_t threads = 0;
    QByteArray busiest;
    for (auto _ : state) {
        // Mounted and listed, then a moment for what earlier benchmarks left going.
        if (!until([&] { return QFileInfo(m.path(QStringLiteral("Crowded"))).isDir(); }))
            throw std::runtime_error("the folder is not there");
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
        const QString pid = QString::number(m.daemon.processId());
        const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
        const qint64 before = bench::statTicks(stat);
        const std::map<int, qint64> switchesBefore = threadSwitches(pid);
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const std::map<int, qint64> switchesAfter = threadSwitches(pid);
        const qint64 after = bench::statTicks(stat);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        if (m.daemon.state() != QProcess::Running) throw std::runtime_error("the daemon ended");
        share = double(after - before) / double(sysconf(_SC_CLK_TCK)) / wall;
        // Threads started during the wait count from zero; ended ones are lost.
        qint64 total = 0, most = -1;
        for (const auto &[tid, count] : switchesAfter) {
            const auto earlier = switchesBefore.find(tid);
            const qint64 delta = count - (earlier == switchesBefore.end() ? 0 : earlier->second);
            total += delta;
            if (delta > most) {
                most = delta;
                busiest = bench::threadName(pid, tid);
            }
        }
        wakeups = double(total) / wall;
        threads = switchesAfter.size();
        busiestWakeups = double(std::max<qint64>(most, 0)) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_pct"] = 100 * share;
    state.counters["wakeups_per_s"] = wakeups;
    state.counters["busiest_thread_wakeups_per_s"] = busiestWakeups;
    state.counters["threads"] = double(threads);
    char label[192];
    std::snprintf(label, sizeof label,
                  "%.2f%% of one core over %d s, %.2f wake-ups/s (most: %s, %.2f/s); "
                  "target < 1%%, no timer above once a second",
                  100 * share, seconds, wakeups, busiest.constData(), busiestWakeups);
    state.SetLabel(label);
}

// In this order, so that each label can compare with its reference.
void registerAll() {
    const auto add = [](const char *name, void (*body)(benchmark::State &), int iterations) {
        benchmark::RegisterBenchmark(name, body)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(iterations);
    };
    add("BM_CatOfFetchedCopy256MiB", bench::guarded<catOfFetchedCopy>, 10);
    add("BM_CatThroughFolder256MiB", bench::guarded<catThroughMountCached>, 10);
    add("BM_CatThroughFolderUncached256MiB", bench::guarded<catThroughMountUncached>, 10);
    add("BM_DirectReadsThroughFolder256MiB", bench::guarded<directReadsThroughMount>, 5);
    add("BM_ServerListing10000", bench::guarded<serverListing10000>, 3);
    add("BM_LsLongFirstListing10000", bench::guarded<listCrowdedFirst>, 3);
    add("BM_LsLongNextListing10000", bench::guarded<listCrowdedAgain>, 10);
    add("BM_DecodeListing10000", bench::guarded<decodeListing>, 10);
    // Before the folder of 100,000 files is made: the test server's answers
    // to each file's requests take longer the more items its drive holds.
    add("BM_CpLocalFolders1000Files", bench::guarded<copyLocal>, copyRuns);
    add("BM_CpIntoFolder1000Files", bench::guarded<copyIntoFolder>, copyRuns);
    add("BM_CpOutOfFolder1000Files", bench::guarded<copyOutOfFolder>, copyRuns);
    add("BM_ServerListing100000", bench::guarded<serverListing100000>, 3);
    add("BM_LsLongFirstListing100000", bench::guarded<listHugeFirst>, 3);
    add("BM_DownloadEngine64MiB", bench::guarded<downloadEngine>, 3);
    add("BM_FirstReadThroughFolder64MiB", bench::guarded<firstReadThroughMount>, 3);
    add("BM_IdleDaemon", bench::guarded<idleDaemon>, 1);
}

} // namespace

int main(int argc, char **argv) {
    return nubo::bench::run(argc, argv, registerAll, [] { made.reset(); });
}
