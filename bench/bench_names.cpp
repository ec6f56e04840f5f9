// The name rules on names of ten thousand characters, of the kinds a hostile
// server can send: plain letters, runs of dots and blanks, many dots, long
// combining sequences, flag emoji and many numbering suffixes. Each reports
// the time of one call.

#include "core/model/NameRules.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace {

using nubo::NameRules;

QString times(const QString &piece, int count) {
    QString result;
    result.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        result += piece;
    return result;
}

// The sample names, ten thousand UTF-16 units each.
const QString &sample(int index) {
    static const QString samples[] = {
        times(QStringLiteral("a"), 10000),
        times(QStringLiteral(". "), 5000),
        times(QStringLiteral("a."), 5000),
        QStringLiteral("e") + times(QStringLiteral("\u0301\u0316"), 4999) + QStringLiteral("x"),
        times(QStringLiteral("\U0001F1EB\U0001F1F7"), 2500),
        times(QStringLiteral(" (1)"), 2500),
        times(QStringLiteral("\u200b\t \u00a0"), 2500),
    };
    return samples[index];
}

constexpr const char *sampleNames[] = {"letters",  "dots-blanks", "many-dots", "combining",
                                       "flags",    "numbering",   "controls"};

void applyArguments(benchmark::internal::Benchmark *b) {
    for (int i = 0; i < int(std::size(sampleNames)); ++i)
        b->Arg(i);
}

void label(benchmark::State &state) {
    state.SetLabel(sampleNames[state.range(0)]);
}

void BM_Sanitize(benchmark::State &state) {
    const QString &name = sample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(NameRules::sanitize(name, QStringLiteral("sans-nom")));
    label(state);
}
BENCHMARK(BM_Sanitize)->Apply(applyArguments)->Unit(benchmark::kMicrosecond);

void BM_Key(benchmark::State &state) {
    const QString &name = sample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(NameRules::key(name));
    label(state);
}
BENCHMARK(BM_Key)->Apply(applyArguments)->Unit(benchmark::kMicrosecond);

// The folded key that searching and the browser's name sort read.
void BM_SearchKey(benchmark::State &state) {
    const QString &name = sample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(NameRules::searchKey(name));
    label(state);
}
BENCHMARK(BM_SearchKey)->Apply(applyArguments)->Unit(benchmark::kMicrosecond);

// The name itself is taken, its first numbered variant free.
void BM_NextFree(benchmark::State &state) {
    const QString &name = sample(int(state.range(0)));
    const QString takenKey = NameRules::key(name);
    const auto taken = [&](const QString &key) { return key == takenKey; };
    for (auto _ : state)
        benchmark::DoNotOptimize(NameRules::nextFree(name, taken));
    label(state);
}
BENCHMARK(BM_NextFree)->Apply(applyArguments)->Unit(benchmark::kMicrosecond);

// The long name as the file's name and as the device's.
void BM_ConflictCopyName(benchmark::State &state) {
    const QString &name = sample(int(state.range(0)));
    const nubo::Date at = nubo::Date::fromSeconds(1'700'000'000);
    const QTimeZone zone = QTimeZone::utc();
    for (auto _ : state)
        benchmark::DoNotOptimize(NameRules::conflictCopyName(name, name, at, zone));
    label(state);
}
BENCHMARK(BM_ConflictCopyName)->Apply(applyArguments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
