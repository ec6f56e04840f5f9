#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <exception>

namespace nubo::bench {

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
inline int run(int argc, char **argv, void (*registerAll)(), void (*finish)() = nullptr) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (finish) finish();
    benchmark::Shutdown();
    return 0;
}

} // namespace nubo::bench
