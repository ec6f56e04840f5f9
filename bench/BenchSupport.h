#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <QString>

#include <array>
#include <exception>
#include <set>

namespace nubo::bench {

// Names from a pool of syllables, as a drive's names vary (a two-letter
// text matches some): "rarara 0.pdf", "popora 1.txt", …
inline QString nameFor(int i) {
    static const std::array<const char *, 16> syllables = {"ra", "po", "ta", "qui", "me", "no", "lo", "sa",
                                                           "ve", "di", "ca", "ru",  "bi", "zo", "fe", "gu"};
    static const std::array<const char *, 6> extensions = {"pdf", "txt", "jpg", "docx", "md", "zip"};
    QString name;
    for (int n = i, k = 0; k < 3; ++k, n /= 16)
        name += QString::fromLatin1(syllables[size_t(n % 16)]);
    return name + QStringLiteral(" %1.").arg(i) + QString::fromLatin1(extensions[size_t(i % 6)]);
}

// ---- /proc readings; `process` is a process id, or "self" ----

inline QByteArray procText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first number of a field of a status file ("VmRSS" in kB,
// "voluntary_ctxt_switches"); -1 when it has none.
inline qint64 statusField(const QString &path, const char *field) {
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : procText(path).split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The user and system time in a stat file, in clock ticks: a thread's, or a
// whole process's (its ended threads included).
inline qint64 statTicks(const QString &path) {
    const QByteArray text = procText(path);
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

inline QString taskPath(const QString &process, int tid, const char *file) {
    return QStringLiteral("/proc/%1/task/%2/").arg(process).arg(tid) + QLatin1String(file);
}

inline std::set<int> threadIDs(const QString &process) {
    std::set<int> ids;
    for (const QString &name :
         QDir(QStringLiteral("/proc/%1/task").arg(process)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toInt());
    return ids;
}

inline QByteArray threadName(const QString &process, int tid) {
    return procText(taskPath(process, tid, "comm")).trimmed();
}

// How long the idle figures wait: NUBO_BENCH_IDLE_SECONDS, 30 by default.
inline int idleSeconds() {
    const int seconds = qEnvironmentVariableIntValue("NUBO_BENCH_IDLE_SECONDS");
    return seconds > 0 ? seconds : 30;
}

// A failure (a server that refuses, a missing program) ends the benchmark with its text.
template <void (*Body)(benchmark::State &)> void guarded(benchmark::State &state) {
    try {
        Body(state);
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
}

// The main of a benchmark program: an application object for the Qt parts,
// the benchmarks that `registerAll` adds, then `finish` while the
// application still exists.
// Programs that make widgets pass QApplication.
template <class Application = QCoreApplication>
int run(int argc, char **argv, void (*registerAll)(), void (*finish)() = nullptr) {
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (finish) finish();
    benchmark::Shutdown();
    return 0;
}

} // namespace nubo::bench
