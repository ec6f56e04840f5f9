// SHA-256 of a 256 MiB file through Hashing, beside `openssl dgst -sha256`
// on the same file. Both report bytes per second.

#include "core/model/Hashing.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// 256 << 20 is 268,435,456 bytes. The sample is written in whole chunks, so its real size equals
// this, and the reported rates hold, only while Hashing::chunkSize divides it.
constexpr qint64 fileSize = qint64(256) << 20;

// The file both benchmarks read, written once with non-repeating content.
const QString &sampleFile() {
    // The static pointer keeps the temporary file on disk until the process exits, since
    // destroying a QTemporaryFile deletes it.
    static std::unique_ptr<QTemporaryFile> file = [] {
        auto temporary = std::make_unique<QTemporaryFile>();
        if (!temporary->open()) qFatal("cannot create the sample file");
        QByteArray chunk(nubo::Hashing::chunkSize, Qt::Uninitialized);
        // The seed must not be zero: the xor and shift steps below would then yield zeros forever.
        // Being fixed, it gives the same content, and so the same digest, on every run.
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (qint64 written = 0; written < fileSize; written += chunk.size()) {
            for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                memcpy(chunk.data() + i, &state, 8);
            }
            temporary->write(chunk);
        }
        // Pushes out what QFile still buffers, because the readers open the file by its path, one
        // of them in another process.
        temporary->flush();
        return temporary;
    }();
    static const QString path = file->fileName();
    return path;
}

QString opensslDigest(const QString &path) {
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) return QString();
    // With -r the digest comes first and a space ends it, so section 0 is the bare hex. An empty
    // result means failure to the caller.
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

void BM_HashingFile(benchmark::State &state) {
    const QString &path = sampleFile();
    QString digest;
    for (auto _ : state) {
        digest = nubo::Hashing::sha256HexOfFile(path).sha256;
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.SetLabel(digest.left(16).toStdString());
}
BENCHMARK(BM_HashingFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Each iteration starts a new process, so its launch counts in the time.
void BM_OpensslDgst(benchmark::State &state) {
    const QString &path = sampleFile();
    QString digest;
    for (auto _ : state) {
        digest = opensslDigest(path);
        if (digest.isEmpty()) {
            state.SkipWithError("openssl dgst failed or is missing");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    // Hashed again outside the timed loop, so the check works even when a filter leaves
    // BM_HashingFile out.
    const bool same = digest == nubo::Hashing::sha256HexOfFile(path).sha256;
    state.SetLabel(digest.left(16).toStdString() + (same ? " (same digest)" : " (DIGESTS DIFFER)"));
}
// Wall time is needed here, as the hashing burns CPU in the child process, not in this one.
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
