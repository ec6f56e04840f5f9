/*
 * Runs one registered fuzz target in this process, first over the corpus files as they are, then
 * over random mutations of them, and stops at the first failure. Before each input, runOne copies
 * its bytes and artifact path into a global that the signal handlers, the sanitizer's death
 * callback and the time-out thread read, so that even a crash or a hang leaves the input on disk.
 * Mutations come from one seeded generator, and the seed is printed so that a run can be repeated.
 * The process exits with 0 when nothing failed, 1 for a failing input or a corpus problem, 2 for
 * bad usage or a setup error and 3 for a time-out.
 */
#include "tests/fuzz/FuzzDriver.h"

#include "tests/support/SanitizerOptions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace nubo::fuzz {

namespace {

// ---- The input being run, for the crash and time-out handlers ----

// Written before each input, read only by the handlers: the input's bytes and
// the path its artifact goes to, in plain buffers a signal handler can use.
struct Current {
    std::vector<char> bytes;
    char artifact[4096] = {};
    // Atomic because the watching thread polls it while the main thread sets and clears it around
    // each input.
    std::atomic<qint64> startedMs{0}; // 0: no input running
};
Current current;

// The steady clock keeps time limits unaffected by changes to the system's wall clock.
qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Async-signal-safe: open, write, close.
void writeCurrentArtifact() {
    // An empty path means that no input has been run yet, so a crash during start-up writes
    // nothing.
    if (!current.artifact[0]) return;
    const int fd = ::open(current.artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char *data = current.bytes.data();
    size_t left = current.bytes.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // ends it and leaves a partial artifact.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= size_t(n);
    }
    ::close(fd);
    static const char note[] = "\nfuzz: the failing input was written to ";
    // The size less one leaves out the literal's terminating NUL.
    [[maybe_unused]] ssize_t ignored = ::write(2, note, sizeof note - 1);
    ignored = ::write(2, current.artifact, std::strlen(current.artifact));
    ignored = ::write(2, "\n", 1);
}

// Registered in main only in builds with the address sanitizer, hence the attribute for the
// others.
[[maybe_unused]] void onDeath() {
    writeCurrentArtifact();
}

// The artifact is written first, while the process still lives. Restoring the default action
// before raising makes the second delivery end the process with the signal's own status instead of
// coming back here.
void onSignal(int signal) {
    writeCurrentArtifact();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ends the process when one input runs longer than `limitMs`.
void watchTime(qint64 limitMs) {
    // The thread is detached and outlives this call, so it captures the limit by value. It polls
    // every 100 ms: with a limit of 20000, a hanging input is stopped at roughly 20000 to 20100
    // ms.
    std::thread([limitMs] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // One copy serves both tests below. Reading the atomic twice could see it cleared in
            // between, and the time since 0 would look like a huge overrun.
            const qint64 started = current.startedMs;
            if (started != 0 && nowMs() - started > limitMs) {
                std::fprintf(stderr, "fuzz: one input ran longer than %lld ms\n", static_cast<long long>(limitMs));
                writeCurrentArtifact();
                // Leaves without running destructors or exit handlers, as the main thread is still
                // busy inside the target.
                std::_Exit(3);
            }
        }
    }).detach();
}

// ---- Mutations ----

using Random = std::mt19937_64;

// Pieces that often matter to the decoders, the parsers and the name rules.
const std::vector<QByteArray> &dictionary() {
    // Doubled backslashes put JSON escapes into the data as text: the first word is the six
    // characters of an escape, not a NUL byte. A raw zero byte comes from the table in mutateOnce
    // instead.
    static const std::vector<QByteArray> words = {
        "\\u0000", "\"\\u0000\"", "null", "true", "false", "-1", "0", "-0", "1e309", "1.5", "2.5e-3",
        "9223372036854775807", "9223372036854775808", "-9223372036854775809", "\"\"", "{}", "[]", "\":\"",
        "\",\"", "\"\\ud800\"", "\\ud83d\\ude00", "..", ".", "/", "\\\\", "\r\n", "\n\n", "data:", "event:",
        ": ", "id:", "\xcc\x81", "\xcc\x96", "\xef\xbb\xbf", "\xff", "\xc3", "\xe2\x80\xae", "\xe3\x80\x80",
        "T", "Z", "+01:00", "+0100", "2024-01-01T00:00:00Z", "2024-02-30", "24:00:00", ".000000001",
        " (2)", " (99999)", ".txt", ".tar.gz", "con", "nul.txt", "\t", " ", "\"id\"", "\"name\"",
        "\"type\":\"folder\"", "\"parentId\"", "\"folderId\"", "\"size\"", "\"rootId\""};
    return words;
}

// Gives a value from 0 to bound - 1, since the distribution includes both ends. An empty range
// yields 0 without drawing, so callers that need at least one add it themselves: below(random, 8)
// + 1 is 1 to 8.
qsizetype below(Random &random, qsizetype bound) {
    return bound <= 0 ? 0 : qsizetype(std::uniform_int_distribution<qsizetype>(0, bound - 1)(random));
}

// Changes `data` in place by one of nine equally likely edits. Those that need existing bytes do
// nothing on empty data, while insertions and the splice can grow it from nothing.
void mutateOnce(QByteArray &data, const std::vector<QByteArray> &pool, qsizetype maxLength, Random &random) {
    static const char interesting[] = {0, '\x7f', '\x80', '\xff', '"', '\\', '{', '}', '[', ']', ':', ',',
                                       '\n', '\r', '.', ' ', '/', '0', '9', '-', 'e', 'u'};
    switch (below(random, 9)) {
    case 0: // flip a bit
        if (!data.isEmpty()) data[below(random, data.size())] ^= char(1 << below(random, 8));
        break;
    case 1: // an interesting byte
        if (!data.isEmpty()) data[below(random, data.size())] = interesting[below(random, sizeof interesting)];
        break;
    case 2: { // random bytes inserted
        QByteArray bytes(below(random, 8) + 1, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random());
        // The extra one makes the position after the last byte a valid choice, so data can be
        // appended to, and empty data can be filled.
        data.insert(below(random, data.size() + 1), bytes);
        break;
    }
    case 3: // a range removed
        if (!data.isEmpty()) {
            const qsizetype at = below(random, data.size());
            // The count stays within what follows `at` and within 64 bytes: with 10 bytes and `at`
            // 7, between 1 and 3 are removed.
            data.remove(at, below(random, std::min<qsizetype>(data.size() - at, 64)) + 1);
        }
        break;
    case 4: // a range copied elsewhere
        if (!data.isEmpty()) {
            const qsizetype at = below(random, data.size());
            // mid stops at the end of the data, so the piece may be shorter than the length drawn.
            const QByteArray piece = data.mid(at, below(random, 64) + 1);
            data.insert(below(random, data.size() + 1), piece);
        }
        break;
    case 5: { // a dictionary word
        const QByteArray &word = dictionary()[size_t(below(random, qsizetype(dictionary().size())))];
        data.insert(below(random, data.size() + 1), word);
        break;
    }
    case 6: // the tail of another seed
        if (!pool.empty()) {
            const QByteArray &other = pool[size_t(below(random, qsizetype(pool.size())))];
            // Joins a head of this input to a tail of the other: "abcd" cut at 2 and "wxyz" cut at
            // 3 give "abz".
            data = data.left(below(random, data.size() + 1)) + other.mid(below(random, other.size() + 1));
        }
        break;
    case 7: // a small range repeated many times: long names, deep nesting, long lines
        if (!data.isEmpty()) {
            const qsizetype at = below(random, data.size());
            const QByteArray piece = data.mid(at, below(random, 4) + 1);
            // At most 4 bytes repeated 2000 times, so up to 8000 bytes are added in one step.
            data.insert(at, piece.repeated(below(random, 2000) + 1));
        }
        break;
    default: // cut short
        data.truncate(below(random, data.size() + 1));
        break;
    }
    // The limit is applied after each edit, so repeated growth cannot pile up over the rounds.
    if (data.size() > maxLength) data.truncate(maxLength);
}

QByteArray mutated(const std::vector<QByteArray> &pool, qsizetype maxLength, Random &random) {
    // Works on a copy, so the pool keeps its original seeds for later mutations. Without a corpus,
    // inputs are grown from empty data.
    QByteArray data = pool.empty() ? QByteArray() : pool[size_t(below(random, qsizetype(pool.size())))];
    const qsizetype rounds = below(random, 6) + 1;
    for (qsizetype i = 0; i < rounds; ++i)
        mutateOnce(data, pool, maxLength, random);
    return data;
}

// ---- Running ----

struct Options {
    std::string target;
    // Zero or less means no limit on the count.
    qint64 runs = 1000;
    double seconds = 0; // 0: no time budget
    quint64 seed = 0;
    // Tells an explicit `--seed 0` from no seed given.
    bool seeded = false;
    // Bounds mutated inputs only; corpus files are replayed at full length.
    qsizetype maxLength = 8192;
    qint64 timeoutMs = 20000;
    QString artifacts = QStringLiteral(".");
    QStringList corpus;
};

// Appends to both lists in step, so that names[i] tells where into[i] came from. Folders are read
// one level deep and in name order, because mutations choose seeds by index and a repeated run
// needs the same order.
void addFiles(const QString &path, std::vector<QByteArray> &into, QStringList &names) {
    const QFileInfo info(path);
    QStringList files;
    if (info.isDir()) {
        const QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            files << dir.filePath(name);
    } else {
        files << path;
    }
    for (const QString &file : files) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.toStdString());
        into.push_back(f.readAll());
        names << file;
    }
}

// Runs one input; false after a failure, reported and written out.
bool runOne(const Target &target, const QByteArray &input, const Options &options, const QString &origin) {
    // The name is derived from the content, so the same failing input found again lands in the
    // same file.
    const QString name = QStringLiteral("crash-") +
                         QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex());
    const QByteArray artifact = QFile::encodeName(QDir(options.artifacts).filePath(name));
    // The path was encoded beforehand because a signal handler must not do Qt or heap work. Bytes
    // and path are filled in before the start time, which is what tells the watching thread that
    // an input is running.
    current.bytes.assign(input.cbegin(), input.cend());
    // Copies one byte less than the buffer holds. The last byte stays zero from the initializer,
    // so the path is always terminated.
    std::strncpy(current.artifact, artifact.constData(), sizeof current.artifact - 1);
    current.startedMs = nowMs();
    std::string failure;
    try {
        target(QByteArrayView(input));
    } catch (const FuzzFailure &e) {
        failure = e.what();
    } catch (const std::exception &e) {
        failure = std::string("unexpected exception: ") + e.what();
    } catch (...) {
        failure = "unexpected exception of an unknown type";
    }
    // Cleared before reporting, so the time spent on output is not charged to the input.
    current.startedMs = 0;
    if (failure.empty()) return true;
    std::cerr << "fuzz " << options.target << ": " << failure << "\n  input from " << origin.toStdString()
              << ", " << input.size() << " bytes" << std::endl;
    writeCurrentArtifact();
    return false;
}

int usage() {
    std::cerr << "usage: nubo_fuzz <target> [--runs N] [--seconds S] [--seed N] [--max-len N] [--timeout-ms N]\n"
                 "                 [--artifacts DIR] [corpus folder or file]...\n"
                 "       nubo_fuzz --list\n"
                 "       nubo_fuzz --check-corpora <corpus root>\n";
    return 2;
}

// Every target has a corpus folder named after it, and every folder a target.
int checkCorpora(const QString &root) {
    int problems = 0;
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // A missing folder and an empty one count alike, as neither gives the target a seed. Problems
    // are counted rather than returned at once, so that one call lists them all.
    for (const auto &[name, target] : registry()) {
        if (!folders.contains(QString::fromStdString(name)) ||
            QDir(QDir(root).filePath(QString::fromStdString(name))).isEmpty()) {
            std::cerr << "target " << name << " has no seed corpus in " << root.toStdString() << std::endl;
            ++problems;
        }
    }
    for (const QString &folder : folders) {
        if (!registry().count(folder.toStdString())) {
            std::cerr << "corpus folder " << folder.toStdString() << " names no target" << std::endl;
            ++problems;
        }
    }
    return problems == 0 ? 0 : 1;
}

int run(const QStringList &args) {
    if (args.size() == 1 && args[0] == QLatin1String("--list")) {
        for (const auto &[name, target] : registry())
            std::cout << name << '\n';
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--check-corpora")) return checkCorpora(args[1]);
    if (args.isEmpty()) return usage();
    Options options;
    options.target = args[0].toStdString();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Takes the next argument and advances the loop's own index, so the value is not read
        // again as an option or a path. In `--runs 50 seeds`, 50 is consumed here and `seeds`
        // becomes a corpus path.
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size()) throw std::runtime_error(arg.toStdString() + " needs a value");
            return args[++i];
        };
        if (arg == QLatin1String("--runs"))
            options.runs = value().toLongLong();
        else if (arg == QLatin1String("--seconds"))
            options.seconds = value().toDouble();
        else if (arg == QLatin1String("--seed")) {
            options.seed = value().toULongLong();
            options.seeded = true;
        } else if (arg == QLatin1String("--max-len"))
            options.maxLength = value().toLongLong();
        else if (arg == QLatin1String("--timeout-ms"))
            options.timeoutMs = value().toLongLong();
        else if (arg == QLatin1String("--artifacts"))
            options.artifacts = value();
        else if (arg.startsWith(QLatin1String("--")))
            return usage();
        else
            options.corpus << arg;
    }
    const auto found = registry().find(options.target);
    if (found == registry().end()) {
        std::cerr << "no target named " << options.target << " (see --list)" << std::endl;
        return 2;
    }
    // Two draws fill the low and the high half of the 64-bit seed.
    if (!options.seeded) options.seed = std::random_device()() ^ (quint64(std::random_device()()) << 32);
    // Must happen before the first input, since the crash writer only opens a file and cannot
    // create its folder.
    QDir().mkpath(options.artifacts);

    std::vector<QByteArray> pool;
    QStringList names;
    for (const QString &path : std::as_const(options.corpus))
        addFiles(path, pool, names);

    watchTime(options.timeoutMs);
    // Flushed at once, so the seed is on record even if the very first input kills the process.
    std::cout << "fuzz " << options.target << ": seed " << options.seed << ", " << pool.size()
              << " corpus inputs" << std::endl;
    const qint64 began = nowMs();
    // Unchanged seeds go first, which also makes a saved artifact reproducible by passing it as a
    // corpus path.
    for (size_t i = 0; i < pool.size(); ++i) {
        if (!runOne(found->second, pool[i], options, names[qsizetype(i)])) return 1;
    }
    // All mutations draw from this one generator, so mutation 500 depends on the 499 before it.
    // Repeating it takes the same seed, corpus and maximum length, and a run from the start.
    Random random(options.seed);
    qint64 done = 0;
    for (; options.runs <= 0 || done < options.runs; ++done) {
        // The budget includes the corpus replay and is tested between inputs only. The count still
        // applies: `--seconds 60` alone ends after 1000 mutations if those finish sooner, and
        // `--runs 0` leaves time as the only limit.
        if (options.seconds > 0 && double(nowMs() - began) / 1000 >= options.seconds) break;
        const QByteArray input = mutated(pool, options.maxLength, random);
        if (!runOne(found->second, input, options, QStringLiteral("mutation %1 of seed %2").arg(done).arg(options.seed)))
            return 1;
    }
    std::cout << "fuzz " << options.target << ": " << pool.size() << " corpus inputs and " << done
              << " mutations in " << double(nowMs() - began) / 1000 << " s, nothing failed" << std::endl;
    return 0;
}

} // namespace

} // namespace nubo::fuzz

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(nubo::fuzz::onDeath);
#endif
    // SIGABRT is included so that a failed assertion or std::terminate also saves its input.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, nubo::fuzz::onSignal);
    QStringList args = app.arguments();
    args.removeFirst();
    try {
        // Exceptions from a target are handled in runOne. What arrives here comes from the setup,
        // such as an option without its value or an unreadable corpus file.
        return nubo::fuzz::run(args);
    } catch (const std::exception &e) {
        std::cerr << "fuzz: " << e.what() << std::endl;
        return 2;
    }
}
