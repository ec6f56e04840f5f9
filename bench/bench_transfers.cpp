// Upload and download of a 512 MiB file through the loopback test server with
// the transfer engines, beside curl moving the same bytes to and from the same
// server in the same run. Each benchmark reports bytes per second; the
// engines' labels give their rate as a share of curl's.
//
// The upload engine hashes the whole file before it opens a session, and then
// hashes every chunk it sends; "UploadAfterHash" times the same uploads from
// the moment the session is open, so without the whole-file hash. curl in one
// request pays for neither hash, nor for the server's checks of them;
// "CurlUploadInChunks" sends the engine's requests (16 MiB chunks with their
// digests, then the completion) so that the server's share shows.

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/Hashing.h"
#include "platform/Blocking.h"
#include "platform/Clock.h"
#include "sync/DownloadEngine.h"
#include "sync/UploadEngine.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace nubo;

constexpr qint64 fileSize = qint64(512) << 20;
const QString token = QStringLiteral("bench-token");

struct Bench {
    QTemporaryDir dir;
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
        QByteArray content(fileSize, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (qint64 i = 0; i + 8 <= fileSize; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(content.data() + i, &state, 8);
        }
        file.write(content);
        file.close();
        sha256 = Hashing::sha256Hex(content);
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboBench"));
        fileID = routes.addFile(QStringLiteral("sample.bin"), content);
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

// Bytes per second over the timed iterations, kept for the engines' labels.
struct Rate {
    double seconds = 0;
    qint64 bytes = 0;
    void add(double s) {
        seconds += s;
        bytes += fileSize;
    }
    double value() const { return seconds > 0 ? double(bytes) / seconds : 0; }
};

Rate curlDownloads;
Rate curlUploads;
Rate curlChunkUploads;

std::string share(const Rate &mine, const Rate &reference, const char *what) {
    if (reference.value() <= 0) return std::string();
    return std::to_string(int(100 * mine.value() / reference.value() + 0.5)) + "% of " + what;
}

void label(benchmark::State &state, const Rate &mine, const Rate &curl, const Rate *curlInChunks = nullptr) {
    state.SetBytesProcessed(mine.bytes);
    std::string text = share(mine, curl, "curl");
    if (curlInChunks && curlInChunks->value() > 0)
        text += ", " + share(mine, *curlInChunks, "curl in chunks");
    state.SetLabel(text);
}

void curlDownload(benchmark::State &state) {
    Bench &b = bench();
    const QString to = b.dir.filePath(QStringLiteral("curl-download.bin"));
    const QString address =
        b.url(QStringLiteral("/files/") + b.fileID + QStringLiteral("/content?download=1"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!curl(b.authHeaders() + QStringList{QStringLiteral("-o"), to, address})) {
            state.SkipWithError("curl failed or is missing");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        curlDownloads.add(seconds);
        QFile::remove(to);
    }
    state.SetBytesProcessed(curlDownloads.bytes);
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
    label(state, rate, curlDownloads);
}

// One PATCH of `file` at `offset` into the upload `id`, with the chunk's digest when given.
bool curlPatch(const Bench &b, const QString &id, qint64 offset, const QString &file,
               const QString &digest = {}) {
    QStringList arguments = b.authHeaders();
    if (!digest.isEmpty()) arguments << QStringLiteral("-H") << QStringLiteral("X-Chunk-SHA256: ") + digest;
    arguments << QStringLiteral("-X") << QStringLiteral("PATCH") << QStringLiteral("-H")
              << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
              << QStringLiteral("Expect:") << QStringLiteral("-T") << file << QStringLiteral("-o")
              << QStringLiteral("/dev/null")
              << b.url(QStringLiteral("/uploads/") + id + QStringLiteral("?offset=") +
                       QString::number(offset));
    return curl(arguments);
}

UploadSession newSession(Bench &b, const char *prefix) {
    return blockOn(b.api->createUpload(b.routes.rootId(),
                                       QStringLiteral("%1-%2.bin").arg(prefix).arg(++b.serial), fileSize,
                                       ConflictPolicy::rename));
}

// The whole file in one request: no digests, no completion.
void curlUpload(benchmark::State &state) {
    Bench &b = bench();
    for (auto _ : state) {
        const UploadSession session = newSession(b, "curl");
        QElapsedTimer clock;
        clock.start();
        const bool sent = curlPatch(b, session.id, 0, b.sample);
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
    state.SetBytesProcessed(curlUploads.bytes);
}

// The engine's requests made by curl: 16 MiB chunks with their digests
// (computed beforehand, untimed), then the completion, so that the server
// pays the same checks as for the engine.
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
    Rate rate;
    for (auto _ : state) {
        const UploadSession session = newSession(b, "chunks");
        QElapsedTimer clock;
        clock.start();
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (!curlPatch(b, session.id, i * chunk, files[i], digests[i])) {
                state.SkipWithError("curl failed or is missing");
                return;
            }
        }
        const UploadResult result = blockOn(b.api->completeUpload(session.id, b.sha256));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds);
        curlChunkUploads.add(seconds);
        blockOn(b.api->purge(Selection({result.file.id}, {})));
    }
    for (const QString &file : files)
        QFile::remove(file);
    label(state, rate, curlUploads);
}

// Uploads the sample; with `afterHash`, the time counted starts when the
// session is open (the whole-file hash done).
void engineUpload(benchmark::State &state, bool afterHash) {
    Bench &b = bench();
    UploadEngine engine(b.api, nullptr, nullptr, QStringLiteral("bench"));
    QElapsedTimer clock;
    qint64 sessionOpenAt = -1;
    const auto onProgress = [&](qint64, qint64) {
        if (sessionOpenAt < 0) sessionOpenAt = clock.nsecsElapsed();
    };
    Rate rate;
    for (auto _ : state) {
        sessionOpenAt = -1;
        const UploadTarget target = UploadTarget::newFile(
            b.routes.rootId(), QStringLiteral("engine-%1.bin").arg(++b.serial), ConflictPolicy::rename);
        clock.start();
        const UploadOutcome outcome = blockOn(engine.upload(b.sample, target, onProgress));
        const double seconds = double(clock.nsecsElapsed() - (afterHash ? sessionOpenAt : 0)) / 1e9;
        state.SetIterationTime(seconds);
        rate.add(seconds);
        // Frees the server's copy of the bytes.
        blockOn(b.api->purge(Selection({outcome.item.id}, {})));
        if (outcome.item.sha256 != b.sha256) {
            state.SkipWithError("the uploaded content differs");
            return;
        }
    }
    label(state, rate, curlUploads, &curlChunkUploads);
}

void engineUploadWhole(benchmark::State &state) {
    engineUpload(state, false);
}
void engineUploadAfterHash(benchmark::State &state) {
    engineUpload(state, true);
}


// In this order, so that each engine's label can compare it with curl.
void registerAll() {
    const auto add = [](const char *name, void (*body)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, body)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    };
    add("BM_CurlDownload", bench::guarded<curlDownload>);
    add("BM_EngineDownload", bench::guarded<engineDownload>);
    add("BM_CurlUpload", bench::guarded<curlUpload>);
    add("BM_CurlUploadInChunks", bench::guarded<curlUploadInChunks>);
    add("BM_EngineUpload", bench::guarded<engineUploadWhole>);
    add("BM_EngineUploadAfterHash", bench::guarded<engineUploadAfterHash>);
}

} // namespace

int main(int argc, char **argv) {
    return nubo::bench::run(argc, argv, registerAll);
}
