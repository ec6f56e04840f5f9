// The first sync of a large drive: a loopback test server seeded with the
// generated drive (bench/BenchDrive.h: 1,000,000 items in 20,000 folders
// unless NUBO_BENCH_ITEMS says otherwise), pulled by the change detector
// from an empty mirror to the end of the change feed in pages of 1,000,
// beside curl fetching the same pages over one connection in the same run,
// and the parts of the pull on their own.
//
// - "CurlPages": the pages fetched by curl and thrown away: the time the
//   server and the network take, the bound of the pull.
// - "FirstSync": ChangeDetector::pull into a new mirror; its label gives its
//   time as a multiple of curl's (target <= 1.5x) and its items per second
//   (target >= 60,000), the mirror file's size per item, and how much the
//   process's resident size grew with the pull (after it and at its peak;
//   the process also holds the server, so only the growth is the pull's).
// - "ChangeFeed": the server changes 10,000 files of the drive (half of them
//   renamed, half moved), and the detector pulls them into the mirror the
//   first sync left (target <= 500 ms).
// - "FirstSyncSplit": the same steps spelled out, each timed: waiting for the
//   page, decoding its JSON, the detector's reads of the mirror, and the
//   mirror's apply (with its commit), one after the other: each page is
//   asked for only when the one before is applied. The detector instead asks
//   for the next page as soon as a page's body is in and decodes and applies
//   pages on threads of their own, decoding up to seven pages ahead of the
//   apply (which takes those already decoded into one transaction), so its
//   time is about the longest of the three, not their sum.
// - "DecodePages" and "ApplyPages": the JSON decoding alone (pages fetched
//   beforehand) and the mirror's apply alone (pages decoded beforehand),
//   marked as a listing from the beginning as the detector marks it: without
//   the folder and sorting indexes, built after the last page.
// - "ApplyPagesIndexed": the same apply into a mirror that keeps every index
//   up to date row by row, as it would without the listing's mark.
//
// The mirrors are written in the temporary folder, on disk like the real one.

#include "core/model/ChangePage.h"
#include "core/store/MetadataStore.h"
#include "platform/Blocking.h"
#include "sync/ChangeDetector.h"
#include "testserver/CoreState.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include "bench/BenchDrive.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace nubo;

constexpr int pageSize = bench::BenchDrive::pageSize;
const QString token = bench::BenchDrive::token;

struct Drive : bench::BenchDrive {
    static Drive &shared() {
        static Drive drive;
        return drive;
    }
};

double curlSeconds = 0; // per feed, kept for the labels

double seconds(const QElapsedTimer &clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

void perFeed(benchmark::State &state, double total, const char *what = nullptr,
             const std::string &more = {}) {
    const int itemCount = Drive::shared().items;
    const double each = total / double(state.iterations());
    std::string label = std::to_string(int(itemCount / each + 0.5)) + " items/s";
    if (what && curlSeconds > 0) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2fx", each / curlSeconds);
        label += std::string("; ") + ratio + " curl's time" + what;
    }
    state.SetLabel(label + more);
    state.counters["items"] = itemCount;
}

void curlPages(benchmark::State &state) {
    Drive &drive = Drive::shared();
    QStringList arguments{QStringLiteral("-sSf"), QStringLiteral("-H"),
                          QStringLiteral("Authorization: Bearer ") + token};
    for (const QString &address : drive.pageAddresses)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << address;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed or is missing");
            return;
        }
        const double spent = seconds(clock);
        state.SetIterationTime(spent);
        total += spent;
    }
    curlSeconds = total / double(state.iterations());
    state.SetLabel(std::to_string(drive.pageAddresses.size()) + " pages; the bound of the pull");
}

// The last first sync's mirror, kept for the change feed that follows it.
QString syncedMirror;

qint64 residentKB(const char *field = "VmRSS") {
    return bench::statusField(QStringLiteral("/proc/self/status"), field);
}

// The detector's pull to the end of the feed, timed as the iteration's time.
PulledChanges timedPull(benchmark::State &state, const ChangeDetector &detector, double &total) {
    QElapsedTimer clock;
    clock.start();
    PulledChanges changes = blockOn(detector.pull(pageSize, 1'000'000));
    const double spent = seconds(clock);
    state.SetIterationTime(spent);
    total += spent;
    return changes;
}

void firstSync(benchmark::State &state) {
    Drive &drive = Drive::shared();
    double total = 0;
    qint64 bytes = 0;
    qint64 grownKB = 0, peakKB = 0;
    for (auto _ : state) {
        if (!syncedMirror.isEmpty()) QFile::remove(syncedMirror);
        const QString path = drive.newMirrorPath();
        const std::shared_ptr<MetadataStore> mirror = std::make_shared<MetadataStore>(path);
        const ChangeDetector detector(drive.api, mirror);
        // The pull's own memory: this process also holds the server and its drive.
        const qint64 before = residentKB();
        // Resets the peak (VmHWM) to the resident size now.
        if (QFile peak(QStringLiteral("/proc/self/clear_refs")); peak.open(QIODevice::WriteOnly))
            peak.write("5");
        const PulledChanges pulled = timedPull(state, detector, total);
        // The most of any pull: the later ones reuse what the first freed.
        grownKB = std::max(grownKB, residentKB() - before);
        peakKB = std::max(peakKB, residentKB("VmHWM") - before);
        if (pulled.listed != qint64(drive.items) + 1) { // the root folder too
            state.SkipWithError("the pull did not bring the whole drive");
            return;
        }
        mirror->db()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        bytes = QFileInfo(path).size();
        syncedMirror = path;
    }
    const double perItem = double(bytes) / double(drive.items + 1);
    perFeed(state, total, " (target <= 1.5x); target >= 60000 items/s",
            "; mirror " + std::to_string(int(perItem + 0.5)) + " bytes/item; resident +" +
                std::to_string(grownKB / 1024) + " MB after it, +" + std::to_string(peakKB / 1024) +
                " MB at most (the pull's own; target: the app <= 200 MB)");
    state.counters["mirror_bytes_per_item"] = perItem;
    state.counters["rss_growth_mb"] = double(grownKB) / 1024;
    state.counters["rss_peak_growth_mb"] = double(peakKB) / 1024;
}

// The change feed after the first sync: the server changes 10,000 files
// (half renamed, half moved to another folder), then the detector pulls
// them into the mirror the first sync left. Only the pull is timed.
void changeFeed(benchmark::State &state) {
    Drive &drive = Drive::shared();
    if (syncedMirror.isEmpty()) {
        state.SkipWithError("needs BM_FirstSync's mirror");
        return;
    }
    constexpr int changeCount = 10'000;
    const std::shared_ptr<MetadataStore> mirror = std::make_shared<MetadataStore>(syncedMirror);
    const ChangeDetector detector(drive.api, mirror);
    QStringList files;
    drive.routes.apply([&](testserver::CoreRoutes::State &server) {
        for (auto it = server.drive.items.cbegin(); it != server.drive.items.cend(); ++it)
            if (it.value().value("type").toString() == QLatin1String("file")) files << it.key();
    });
    files.sort();
    const qsizetype step = std::max<qsizetype>(1, files.size() / changeCount);
    int round = 0;
    double total = 0;
    for (auto _ : state) {
        ++round;
        drive.routes.apply([&](testserver::CoreRoutes::State &server) {
            const QString account = server.server.devAccountId();
            for (int k = 0; k < changeCount; ++k) {
                const QString &id = files[(k * step + round) % files.size()];
                QJsonObject *item = server.item(account, id);
                if (!item) continue;
                QJsonObject changed = *item;
                const QStringList &folders = drive.drive.folders;
                if (k % 2 == 0)
                    changed.insert("name", QStringLiteral("Renommé %1-%2 ").arg(round).arg(k) +
                                               item->value("name").toString());
                else
                    changed.insert(testserver::parentKey(changed), folders[(k + round) % folders.size()]);
                server.save(account, changed);
            }
        });
        const PulledChanges pulled = timedPull(state, detector, total);
        if (pulled.changes.size() != size_t(changeCount)) {
            state.SkipWithError("the pull did not bring every change");
            return;
        }
    }
    char label[96];
    std::snprintf(label, sizeof label, "%d changes in %.0f ms (target <= 500 ms)", changeCount,
                  1000 * total / double(state.iterations()));
    state.SetLabel(label);
}

// The pull's steps one by one, as the detector takes them.
void firstSyncSplit(benchmark::State &state) {
    Drive &drive = Drive::shared();
    double wait = 0, decode = 0, reads = 0, apply = 0;
    for (auto _ : state) {
        const std::shared_ptr<MetadataStore> mirror = drive.newMirror();
        QElapsedTimer clock;
        clock.start();
        for (bool more = true; more;) {
            qint64 mark = clock.nsecsElapsed();
            const auto lap = [&](double &into) {
                const qint64 now = clock.nsecsElapsed();
                into += double(now - mark) / 1e9;
                mark = now;
            };
            const QByteArray body = blockOn(drive.fetch(mirror->cursor()));
            lap(wait);
            const ChangePage page = APIClient::decode<ChangePage>(body);
            lap(decode);
            // As the detector does: the reads and the apply in one transaction,
            // the listing marked from the first page to the last, its indexes
            // built after it.
            const bool first = mirror->cursor() == 0;
            mirror->db()->transaction([&] {
                for (const DriveItem &item : page.items)
                    benchmark::DoNotOptimize(mirror->item(item.id));
                lap(reads);
                if (first && page.more) mirror->setListing(true);
                mirror->apply(page);
            });
            if (!page.more) {
                mirror->buildSortIndexes();
                mirror->setListing(false);
            }
            lap(apply);
            more = page.more;
        }
        state.SetIterationTime(seconds(clock));
    }
    const double n = double(state.iterations());
    state.counters["wait_ms"] = 1000 * wait / n;
    state.counters["decode_ms"] = 1000 * decode / n;
    state.counters["reads_ms"] = 1000 * reads / n;
    state.counters["apply_ms"] = 1000 * apply / n;
    perFeed(state, wait + decode + reads + apply);
}

void decodePages(benchmark::State &state) {
    Drive &drive = Drive::shared();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray &body : drive.bodies())
            benchmark::DoNotOptimize(APIClient::decode<ChangePage>(body));
        const double spent = seconds(clock);
        state.SetIterationTime(spent);
        total += spent;
    }
    perFeed(state, total);
}

void applyPages(benchmark::State &state, bool listing) {
    Drive &drive = Drive::shared();
    double total = 0;
    double indexing = 0;
    for (auto _ : state) {
        const std::shared_ptr<MetadataStore> mirror = drive.newMirror();
        // Decoded before the clock starts (the first call decodes them all).
        const std::vector<ChangePage> &pages = drive.pages();
        QElapsedTimer clock;
        clock.start();
        for (const ChangePage &page : pages)
            mirror->db()->transaction([&] {
                if (listing && &page == &pages.front()) mirror->setListing(true);
                mirror->apply(page);
            });
        if (listing) {
            const double rowsDone = seconds(clock);
            mirror->buildSortIndexes();
            mirror->setListing(false);
            indexing += seconds(clock) - rowsDone;
        }
        const double spent = seconds(clock);
        state.SetIterationTime(spent);
        total += spent;
    }
    // The sorting indexes built once the listing ends, part of the figure.
    if (listing) state.counters["index_ms"] = 1000.0 * indexing / double(state.iterations());
    perFeed(state, total);
}

void applyPagesListing(benchmark::State &state) {
    applyPages(state, true);
}

void applyPagesIndexed(benchmark::State &state) {
    applyPages(state, false);
}

// In this order, so that the pull's label can compare it with curl.
void registerAll() {
    // NUBO_BENCH_ROUNDS: iterations of each, 3 unless it says otherwise (a
    // million items take minutes a round).
    const int rounds = qEnvironmentVariableIsSet("NUBO_BENCH_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("NUBO_BENCH_ROUNDS"))
                           : 3;
    const auto add = [rounds](const char *name, void (*body)(benchmark::State &), int most = 1 << 30) {
        benchmark::RegisterBenchmark(name, body)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(std::min(rounds, most));
    };
    add("BM_CurlPages", bench::guarded<curlPages>);
    add("BM_FirstSync", bench::guarded<firstSync>);
    add("BM_ChangeFeed", bench::guarded<changeFeed>);
    add("BM_FirstSyncSplit", bench::guarded<firstSyncSplit>);
    add("BM_DecodePages", bench::guarded<decodePages>);
    add("BM_ApplyPages", bench::guarded<applyPagesListing>);
    // A comparison without a bound, and the slowest of all: one round.
    add("BM_ApplyPagesIndexed", bench::guarded<applyPagesIndexed>, 1);
}

} // namespace

int main(int argc, char **argv) {
    return nubo::bench::run(argc, argv, registerAll);
}
