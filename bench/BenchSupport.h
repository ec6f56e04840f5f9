#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <QString>

#include <array>
#include <exception>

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
