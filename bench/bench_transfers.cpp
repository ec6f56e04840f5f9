// Upload and download of a 512 MiB file through the loopback test server with
// the transfer engines, beside curl moving the same bytes to and from the same
// server in the same run. Each benchmark reports bytes per second; the labels
// give each rate beside its bound.
//
// Bounds:
// - "CurlDownloadToNull" is the server's own speed (nothing written on the
//   client); "CurlDownload" writes the file like the engine and is the
//   engine's bound. The engine also hashes every byte, which curl does not:
//   "Sha256" (the same bytes hashed from memory, in this run) gives the cost
//   of that, and "curl+hash" in the engine's label the time of curl's
//   transfer followed by the hash, the bound of an engine that could not
//   overlap them.
// - "CurlUpload" sends the file in one request, without digests;
//   "CurlUploadInChunks" sends the engine's requests (16 MiB chunks with
//   their digests over one connection, then the completion), so the server
//   pays the same checks as for the engine: that is the upload engine's bound.
//   The engine hashes the whole file while its first chunks travel, and every
//   chunk besides; "curl in chunks+hash" in its label is the bound of an
//   engine that hashed the whole file first.
// - "QtDownload" and "QtUploadInChunks" make the same requests through Qt's
//   network access (QNetworkAccessManager) without the engines: no hashing,
//   no files written, the body read and dropped on the way down, the chunks
//   sent from memory on the way up. They bound what an engine over Qt can
//   reach. The download engine reads through Qt; the upload engine's chunks
//   leave Qt for the session's own sender of large bodies (BodySender), so
//   "QtUploadInChunks" shows what that saves. "QtUploadInChunksOneThread"
//   sends the same chunks as synchronous requests, which an engine cannot
//   use: it shows how much of Qt's cost is its round trips between threads.
//
// Files live in memory-backed storage where the system has it (as the test
// server's contents do), so that the disk does not bound the transfers.

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/Hashing.h"
#include "platform/Blocking.h"
#include "sync/DownloadEngine.h"
#include "sync/UploadEngine.h"
#include "testserver/ContentStore.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include "platform/Memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace {

using namespace nubo;

constexpr qint64 fileSize = qint64(512) << 20;
const QString token = QStringLiteral("bench-token");

// The sample's content, made block by block.
QByteArray sampleBlock(quint64 &state) {
    QByteArray block(Hashing::chunkSize, Qt::Uninitialized);
    for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block.data() + i, &state, 8);
    }
    return block;
}

struct Bench {
    QTemporaryDir dir{testserver::ContentStore::folderTemplate()};
    QString sample;
    QString sha256;
    testserver::DriveServer server{token};
    testserver::CoreRoutes routes{server};
    std::shared_ptr<APIClient> api;
    QString fileID; // the sample, stored on the server
    int serial = 0;

    Bench() {
        if (!dir.isValid()) qFatal("cannot create a temporary folder");
        sample = dir.filePath(QStringLiteral("sample.bin"));
        QFile file(sample);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the sample file");
        Hashing::Hasher hasher;
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (qint64 written = 0; written < fileSize; written += Hashing::chunkSize) {
            const QByteArray block = sampleBlock(state);
            hasher.update(block);
            file.write(block);
        }
        file.close();
        sha256 = Hashing::hex(hasher.finish());
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboBench"));
        fileID = routes.addFileCopy(QStringLiteral("sample.bin"), sample);
    }

    QString url(const QString &path) const {
        return server.baseUrl().toString() + QStringLiteral("api/v1") + path;
    }
    QStringList authHeaders() const {
        return {QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token, QStringLiteral("-H"),
                QStringLiteral("X-NBO-CSRF: 1")};
    }
};

Bench &bench() {
    static Bench instance;
    return instance;
}

// Runs curl; false when it is missing or fails.
bool curl(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sSf")} + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// CPU seconds used by the whole process (this program's threads, the test
// server's included; not curl's).
double processCpu() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Bytes per second over the timed iterations, kept for the labels of the
// benchmarks that follow, and the process's CPU time over them: on a loaded
// machine the wall time says how much CPU the process got, the CPU time what
// it needed.
struct Rate {
    double seconds = 0;
    double cpu = 0;
    qint64 bytes = 0;
    double cpuStart = 0;
    void start() { cpuStart = processCpu(); }
    void add(double s) {
        seconds += s;
        cpu += processCpu() - cpuStart;
        bytes += fileSize;
    }
    // Process CPU milliseconds per file.
    void report(benchmark::State &state) const {
        state.SetBytesProcessed(bytes);
        if (bytes > 0) state.counters["cpu_ms"] = 1000 * cpu * double(fileSize) / double(bytes);
    }
    double value() const { return seconds > 0 ? double(bytes) / seconds : 0; }
    // Seconds per file.
    double time() const { return bytes > 0 ? seconds * double(fileSize) / double(bytes) : 0; }
};

Rate curlDownloads;
Rate curlUploads;
Rate curlChunkUploads;
Rate hashing;
Rate qtDownloads;
Rate qtChunkUploads;

std::string megabytes(double bytesPerSecond) {
    return std::to_string(int(bytesPerSecond / 1e6 + 0.5)) + " MB/s";
}

std::string share(double mine, double reference, const std::string &what) {
    if (reference <= 0) return std::string();
    return std::to_string(int(100 * mine / reference + 0.5)) + "% of " + what + " (" + megabytes(reference) +
           ")";
}

void curlDownloadTo(benchmark::State &state, bool toNull) {
    Bench &b = bench();
    const QString to =
        toNull ? QStringLiteral("/dev/null") : b.dir.filePath(QStringLiteral("curl-download.bin"));
    const QString address =
        b.url(QStringLiteral("/files/") + b.fileID + QStringLiteral("/content?download=1"));
    Rate rate;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        rate.start();
        if (!curl(b.authHeaders() + QStringList{QStringLiteral("-o"), to, address})) {
            state.SkipWithError("curl failed or is missing");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds);
        if (!toNull) QFile::remove(to);
    }
    rate.report(state);
    if (toNull) {
        state.SetLabel("the server's own speed; target >= 1000 MB/s");
    } else {
        curlDownloads = rate;
        state.SetLabel("bound of the download engine");
    }
}

void curlDownloadToNull(benchmark::State &state) {
    curlDownloadTo(state, true);
}
void curlDownload(benchmark::State &state) {
    curlDownloadTo(state, false);
}

// SHA-256 of the sample's bytes from memory, the engines' extra work per byte.
void sha256(benchmark::State &state) {
    quint64 seed = 0x9E3779B97F4A7C15ull;
    const QByteArray block = sampleBlock(seed);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        hashing.start();
        Hashing::Hasher hasher;
        for (qint64 done = 0; done < fileSize; done += block.size())
            hasher.update(block);
        benchmark::DoNotOptimize(hasher.finish());
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        hashing.add(seconds);
    }
    hashing.report(state);
}

// Runs `reply`'s event loop until it has finished, reading as it goes.
void finish(QNetworkReply *reply, qint64 &read) {
    QEventLoop loop;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        while (reply->bytesAvailable() > 0)
            read += reply->read(buffer.data(), buffer.size());
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    while (reply->bytesAvailable() > 0)
        read += reply->read(buffer.data(), buffer.size());
}

QNetworkRequest qtRequest(const Bench &b, const QString &path) {
    QNetworkRequest request(QUrl(b.url(path)));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("X-NBO-CSRF", "1");
    return request;
}

// The content through Qt alone, read in 1 MiB blocks (the engine's
// reading) and dropped.
void qtDownload(benchmark::State &state) {
    Bench &b = bench();
    QNetworkAccessManager manager;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qtDownloads.start();
        QNetworkRequest request =
            qtRequest(b, QStringLiteral("/files/") + b.fileID + QStringLiteral("/content?download=1"));
        request.setRawHeader("Accept-Encoding", "identity");
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        reply->setReadBufferSize(DownloadEngine::readBlock);
        qint64 read = 0;
        finish(reply.get(), read);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        qtDownloads.add(seconds);
        if (reply->error() != QNetworkReply::NoError || read != fileSize) {
            state.SkipWithError("the download through Qt failed");
            return;
        }
    }
    qtDownloads.report(state);
    state.SetLabel("bound of an engine over Qt; " +
                   share(qtDownloads.value(), curlDownloads.value(), "curl"));
}

void engineDownload(benchmark::State &state) {
    Bench &b = bench();
    DownloadEngine engine(b.api, nullptr);
    const QString to = b.dir.filePath(QStringLiteral("engine-download.bin"));
    const QString partial = b.dir.filePath(QStringLiteral("engine-download.part"));
    Rate rate;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        rate.start();
        const QString digest =
            blockOn(engine.download(b.fileID, std::nullopt, b.sha256, fileSize, to, partial));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds);
        QFile::remove(to);
        if (digest != b.sha256) {
            state.SkipWithError("the downloaded content differs");
            return;
        }
    }
    rate.report(state);
    std::string label = share(rate.value(), curlDownloads.value(), "curl") + "; target >= 80%; " +
                        share(rate.value(), qtDownloads.value(), "Qt");
    if (curlDownloads.time() > 0 && hashing.time() > 0)
        label += "; " +
                 share(rate.value(), double(fileSize) / (curlDownloads.time() + hashing.time()), "curl+hash");
    state.SetLabel(label);
}

// One curl run that sends `files` to `addresses` over one connection, each
// with its digest when given.
bool curlPatches(const Bench &b, const QStringList &files, const QStringList &addresses,
                 const QStringList &digests = {}) {
    QStringList arguments;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i > 0) arguments << QStringLiteral("--next") << QStringLiteral("-sSf");
        arguments << b.authHeaders();
        if (!digests.isEmpty())
            arguments << QStringLiteral("-H") << QStringLiteral("X-Chunk-SHA256: ") + digests[i];
        arguments << QStringLiteral("-X") << QStringLiteral("PATCH") << QStringLiteral("-H")
                  << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
                  << QStringLiteral("Expect:") << QStringLiteral("-T") << files[i] << QStringLiteral("-o")
                  << QStringLiteral("/dev/null") << addresses[i];
    }
    return curl(arguments);
}

QString chunkAddress(const Bench &b, const QString &id, qint64 offset) {
    return b.url(QStringLiteral("/uploads/") + id + QStringLiteral("?offset=") + QString::number(offset));
}

UploadSession newSession(Bench &b, const char *prefix) {
    return blockOn(b.api->createUpload(b.routes.rootId(),
                                       QStringLiteral("%1-%2.bin").arg(prefix).arg(++b.serial), fileSize,
                                       ConflictPolicy::rename));
}

// Completes the upload `id` as the last timed step of an iteration begun at
// `clock`, counts the iteration in `rate`, then frees the server's copy.
void completeTimed(Bench &b, benchmark::State &state, const QString &id, const QElapsedTimer &clock,
                   Rate &rate) {
    const UploadResult result = blockOn(b.api->completeUpload(id, b.sha256));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    rate.add(seconds);
    blockOn(b.api->purge(Selection({result.file.id}, {})));
}

// The whole file in one request: no digests, no completion.
void curlUpload(benchmark::State &state) {
    Bench &b = bench();
    for (auto _ : state) {
        const UploadSession session = newSession(b, "curl");
        QElapsedTimer clock;
        clock.start();
        curlUploads.start();
        const bool sent = curlPatches(b, {b.sample}, {chunkAddress(b, session.id, 0)});
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        curlUploads.add(seconds);
        // Frees the server's copy of the bytes.
        blockOn(b.api->abortUpload(session.id));
        if (!sent) {
            state.SkipWithError("curl failed or is missing");
            return;
        }
    }
    curlUploads.report(state);
}

// The engine's requests made by curl: 16 MiB chunks with their digests
// (computed beforehand, untimed) over one connection, then the completion.
void curlUploadInChunks(benchmark::State &state) {
    Bench &b = bench();
    constexpr qint64 chunk = UploadEngine::maxBlock;
    QStringList files;
    QStringList digests;
    {
        QFile sample(b.sample);
        if (!sample.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the sample");
        for (qint64 offset = 0; offset < fileSize; offset += chunk) {
            const QByteArray bytes = sample.read(chunk);
            files << b.dir.filePath(QStringLiteral("chunk-%1").arg(offset));
            digests << Hashing::sha256Hex(bytes);
            QFile out(files.last());
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write a chunk");
        }
    }
    for (auto _ : state) {
        const UploadSession session = newSession(b, "chunks");
        QStringList addresses;
        for (qsizetype i = 0; i < files.size(); ++i)
            addresses << chunkAddress(b, session.id, i * chunk);
        QElapsedTimer clock;
        clock.start();
        curlChunkUploads.start();
        if (!curlPatches(b, files, addresses, digests)) {
            state.SkipWithError("curl failed or is missing");
            return;
        }
        completeTimed(b, state, session.id, clock, curlChunkUploads);
    }
    for (const QString &file : files)
        QFile::remove(file);
    curlChunkUploads.report(state);
    state.SetLabel("bound of the upload engine; target >= 500 MB/s; " +
                   share(curlChunkUploads.value(), curlUploads.value(), "curl in one request"));
}

// The engine's requests sent through Qt alone: the same 16 MiB chunks with
// their digests (read and hashed beforehand, untimed), then the completion.
//
// Qt's HTTP code writes a body to the socket 16 KiB at a time and queues no
// more than 32 KiB (constants inside Qt), and its thread asks the caller's
// thread for each 16 KiB piece with a round trip of queued calls, so only one
// piece is ever under way and each costs wake-ups of three threads (Qt's, the
// caller's, the receiver's). A synchronous request (`oneThread`) hands its
// body to Qt's thread whole: it shows the same HTTP code without the round
// trips, still writing 16 KiB at a time. The engines cannot use it: such a
// request blocks its caller, cannot be cancelled, opens a connection of its
// own and is aborted after 30 s.
void qtUploadChunks(benchmark::State &state, bool oneThread) {
    Bench &b = bench();
    constexpr qint64 chunk = UploadEngine::maxBlock;
    std::vector<QByteArray> chunks;
    QStringList digests;
    {
        QFile sample(b.sample);
        if (!sample.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the sample");
        for (qint64 offset = 0; offset < fileSize; offset += chunk) {
            chunks.push_back(sample.read(chunk));
            digests << Hashing::sha256Hex(chunks.back());
        }
    }
    QNetworkAccessManager manager;
    Rate rate;
    for (auto _ : state) {
        const UploadSession session = newSession(b, "qt");
        QElapsedTimer clock;
        clock.start();
        rate.start();
        for (size_t i = 0; i < chunks.size(); ++i) {
            QNetworkRequest request =
                qtRequest(b, QStringLiteral("/uploads/%1?offset=%2").arg(session.id).arg(qint64(i) * chunk));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            request.setRawHeader("X-Chunk-SHA256", digests[qsizetype(i)].toLatin1());
            if (oneThread) request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
            std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, "PATCH", chunks[i]));
            qint64 read = 0;
            finish(reply.get(), read);
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
                state.SkipWithError("a chunk sent through Qt was refused");
                return;
            }
        }
        completeTimed(b, state, session.id, clock, rate);
    }
    rate.report(state);
    if (oneThread) {
        state.SetLabel("Qt without its round trips between threads (not usable by an engine); " +
                       share(rate.value(), curlChunkUploads.value(), "curl in chunks") + "; " +
                       share(rate.value(), qtChunkUploads.value(), "Qt in chunks"));
        return;
    }
    qtChunkUploads = rate;
    state.SetLabel("bound of an engine over Qt; " +
                   share(rate.value(), curlChunkUploads.value(), "curl in chunks"));
}

void qtUploadInChunks(benchmark::State &state) {
    qtUploadChunks(state, false);
}
void qtUploadInChunksOneThread(benchmark::State &state) {
    qtUploadChunks(state, true);
}

void engineUpload(benchmark::State &state) {
    Bench &b = bench();
    UploadEngine engine(b.api, nullptr, nullptr, QStringLiteral("bench"));
    QElapsedTimer clock;
    Rate rate;
    for (auto _ : state) {
        const UploadTarget target = UploadTarget::newFile(
            b.routes.rootId(), QStringLiteral("engine-%1.bin").arg(++b.serial), ConflictPolicy::rename);
        clock.start();
        rate.start();
        const UploadOutcome outcome = blockOn(engine.upload(b.sample, target));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds);
        // Frees the server's copy of the bytes.
        blockOn(b.api->purge(Selection({outcome.item.id}, {})));
        if (outcome.item.sha256 != b.sha256) {
            state.SkipWithError("the uploaded content differs");
            return;
        }
    }
    rate.report(state);
    std::string label = share(rate.value(), curlChunkUploads.value(), "curl in chunks") +
                        "; target >= 70%; " + share(rate.value(), qtChunkUploads.value(), "Qt in chunks");
    if (curlChunkUploads.time() > 0 && hashing.time() > 0)
        label += "; " + share(rate.value(), double(fileSize) / (curlChunkUploads.time() + hashing.time()),
                              "curl in chunks+hash");
    state.SetLabel(label);
}

// In this order, so that each engine's label can compare it with its bounds.
void registerAll() {
    const auto add = [](const char *name, void (*body)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, body)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    };
    add("BM_Sha256", bench::guarded<sha256>);
    add("BM_CurlDownloadToNull", bench::guarded<curlDownloadToNull>);
    add("BM_CurlDownload", bench::guarded<curlDownload>);
    add("BM_QtDownload", bench::guarded<qtDownload>);
    add("BM_EngineDownload", bench::guarded<engineDownload>);
    add("BM_CurlUpload", bench::guarded<curlUpload>);
    add("BM_CurlUploadInChunks", bench::guarded<curlUploadInChunks>);
    add("BM_QtUploadInChunks", bench::guarded<qtUploadInChunks>);
    add("BM_QtUploadInChunksOneThread", bench::guarded<qtUploadInChunksOneThread>);
    add("BM_EngineUpload", bench::guarded<engineUpload>);
}

} // namespace

int main(int argc, char **argv) {
    // As the engines set it up: the bounds measured with the same allocator.
    nubo::memory::keepTransferBuffers();
    return nubo::bench::run(argc, argv, registerAll);
}
