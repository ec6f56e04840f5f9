// The application over the large drive (bench/LargeDrive.h, with 10,000 of
// its files in "Dossier 0"): a model over fakes for the desktop's services
// (tests/app/support), the main window with the browser as its detail view,
// offscreen or on the display that QT_QPA_PLATFORM names. NUBO_BENCH_SHOT
// names a PNG file for the window as the last opening painted it.
//
// - "OpenLargeFolder": the main window on the drive's root opens the
//   largest folder (a tenth of the drive: 10,000 children at 100,000 items,
//   100,000 at a million): the rows read from the mirror and sorted, up to
//   the end of the event loop's turn that paints them (target <= 150 ms for
//   10,000 children, <= 300 ms for 100,000).
// - "SortLargeFolder": the folder shown is sorted again by another key (or
//   direction), up to the end of the turn that paints it (target <= 50 ms
//   for 10,000 children, <= 100 ms for 100,000).
// - "SearchNames": on the drive's root, a name typed in the browser's search
//   field (a frequent word, two words, a rare name, a name nothing has):
//   the search over the whole mirror, its first page of rows sorted and
//   painted once (target <= 100 ms).
// - "DesktopSearch": the desktop search provider over an index of the whole
//   mirror (filled before, not timed): the first result set of the same
//   names and the metas of its results, as the desktop asks for them
//   (target <= 100 ms).
// - "RestartPaint": a fresh process of this program opens the full mirror
//   and shows the main window on the drive's root: the time from the
//   process's start up to the end of the window's first paint (target <= 1 s).
// - "MemoryLargeFolder": a fresh process of this program opens the mirror of
//   the drive with the main window on the root, then shows the
//   largest folder; its resident size at each step, with the heap in use
//   and SQLite's own, is read from /proc (target <= 150 MB with 10,000
//   children, <= 200 MB with 100,000).
// - "FirstSyncMemory": a fresh process of this program signs a session in
//   against the loopback server with the main window open on the drive's
//   root and runs the first sync from an empty mirror to the end of the
//   pass, as nubo does; its resident size after it and at its peak (VmHWM),
//   with the heap in use and SQLite's own, and its resident size once the
//   heap's free pages are given back (malloc_trim) (target <= 200 MB after
//   it).
// - "FirstSyncResponsiveness": a session signs in against the loopback
//   server with the main window open on the drive's root and runs the first
//   sync from an empty mirror to the end of the pass; a 5 ms precise timer on
//   the GUI thread records the time between its turns. The longest gap and
//   the 99th percentile (target: longest <= 50 ms); for the longest gap, the
//   GUI thread's own CPU time in it, its wait for a core (schedstat) and the
//   rest, blocked; the first gap (the session's start up to its first wait)
//   and the longest after it; the longest gap less its wait for a core.
// - "IdleSignedIn": the same session afterwards, nothing changing, for
//   NUBO_BENCH_IDLE_SECONDS (30 by default): the CPU time of the
//   application's threads (the in-process server's threads excluded) as a
//   share of one core (target < 1%), and the GUI thread's wake-ups per
//   second.

#include "app/browser/BrowserView.h"
#include "app/model/SearchIndex.h"
#include "app/model/SearchProvider.h"
#include "app/model/SpotlightIndexer.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/MainView.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "core/store/MetadataStore.h"
#include "platform/Blocking.h"
#include "sync/SyncStatus.h"
#include "tests/app/support/AppTestSupport.h"

#include "bench/BenchSupport.h"
#include "bench/BenchDrive.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPixmap>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace nubo;

const QSize windowSize{1280, 800};

double millis(qint64 nanoseconds) {
    return double(nanoseconds) / 1e6;
}

// The application's look, as nubo installs it. Animations are off, so the
// first paint of a folder shows its rows rather than the first frame of its
// fade.
void installLook() {
    nubo::installLook(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    NBOTheme::Motion::setAnimationsEnabled(false);
}

// ---- /proc readings ----

const QString self = QStringLiteral("self");

std::set<int> threadIDs() {
    return bench::threadIDs(self);
}

QByteArray threadName(int tid) {
    return bench::threadName(self, tid);
}

// The user and system time of one thread, in clock ticks.
qint64 threadTicks(int tid) {
    return bench::statTicks(bench::taskPath(self, tid, "stat"));
}

// ---- the application over a mirror ----

// A model over fakes with the main window; the browser is the drive's detail view.
struct Window {
    test::TestEnvironment env;
    std::unique_ptr<AppModel> model;
    ShellViews views;
    std::unique_ptr<MainView> main;

    Window() {
        views.details[DetailView::browser] = [](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
            return new BrowserView(&model, &nav, parent);
        };
    }
    ~Window() {
        main.reset();
        if (model) blockOn(model->teardown());
    }

    void makeModel() { model = std::make_unique<AppModel>(env.environment); }
    // Shows the window on the drive's root.
    void show() {
        main = std::make_unique<MainView>(model.get(), model->nav(), &views);
        main->resize(windowSize);
        main->show();
        settle();
    }
    // A model signed in and synchronised once over an existing mirror.
    void openMirror(const QString &path) {
        makeModel();
        model->setStore(std::make_shared<MetadataStore>(path));
        model->setPhase(AppModel::Phase::signedIn);
        SyncStatus status;
        status.lastSync = Date::fromSeconds(1000);
        model->setStatus(status);
        model->setOnline(true);
        show();
    }
    BrowserView *browser() const { return main ? main->findChild<BrowserView *>() : nullptr; }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The work of one change of the view: its queued evaluation, then a paint of the whole window.
    void paint() {
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(main->grab());
    }
};

struct Shared : bench::BenchDrive {
    QString mirrorPath;

    Shared() {
        // The mirror the views read: the whole feed applied.
        mirrorPath = fullMirror();
    }
    QString largeFolder() const { return drive.largest; }
    int largestFolder() const { return shape.largestCount(); }
    // The bounds for the largest folder: those of 10,000 children up to
    // there, those of 100,000 above.
    bool hundredThousand() const { return largestFolder() > 10'000; }

    static Shared &get() {
        static Shared shared;
        return shared;
    }
};

// ---- opening and sorting the large folder ----

Window &mirrorWindow() {
    static Window *window = [] {
        auto *made = new Window;
        made->openMirror(Shared::get().mirrorPath);
        return made;
    }();
    return *window;
}

// The CPU time of the calling thread, in ns: on a loaded machine the wall
// time also holds the waits for a core, which the thread's own time does not.
qint64 threadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Counts the paint events of the widgets it watches.
struct PaintWatch : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The wall time of one change of the view up to the end of the turn that
// paints it (the whole window grabbed when that turn paints none of the
// browser's views); the GUI thread's CPU time is added to `cpu`.
template <class Change> double paintedAfter(Window &window, double &cpu, Change change) {
    PaintWatch watch;
    const QList<QAbstractScrollArea *> views = window.browser()->findChildren<QAbstractScrollArea *>();
    for (QAbstractScrollArea *view : views)
        view->viewport()->installEventFilter(&watch);
    QElapsedTimer wall;
    wall.start();
    const qint64 start = threadNanoseconds();
    change();
    QCoreApplication::processEvents();
    if (watch.paints == 0) benchmark::DoNotOptimize(window.main->grab());
    cpu += millis(threadNanoseconds() - start);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    for (QAbstractScrollArea *view : views)
        view->viewport()->removeEventFilter(&watch);
    return seconds;
}

// One change of the view, timed on the wall clock (the benchmark's time)
// and on the GUI thread's CPU clock (cpu_ms): the change, then the event
// loop's turn that evaluates the browser (the rows read from the mirror and
// sorted, or only sorted again, then handed to the table) and paints what
// changed, once, as on a screen. Should that turn paint none of the
// browser's rows, the whole window is painted into a pixmap and counted.
// Beside it, on the CPU clock and not counted, once for each change after
// the last one, so that the rows they make and free leave nothing for a
// timed change to pay for (glibc merges the many small blocks freed at the
// next large allocation): a paint of the rows' view alone (paint_ms), the
// read of the folder alone and the sort alone by each change's order.
struct Split {
    double cpu = 0, read = 0, sort = 0, paint = 0;
    std::vector<BrowserSortOrder> orders;

    template <class Change> double measure(Window &window, Change change) {
        const double seconds = paintedAfter(window, cpu, change);
        orders.push_back(window.browser()->sortOrder());
        return seconds;
    }
    void report(benchmark::State &state, Window &window) {
        const BrowserView &browser = *window.browser();
        // The paints first: the rows read after them leave their blocks to the next step.
        for (size_t i = 0; i < orders.size(); ++i) {
            const qint64 mark = threadNanoseconds();
            if (auto *page = qobject_cast<QAbstractScrollArea *>(browser.currentPage())) page->viewport()->repaint();
            paint += millis(threadNanoseconds() - mark);
        }
        for (const BrowserSortOrder &order : orders) {
            qint64 mark = threadNanoseconds();
            std::vector<MetadataStore::KeyedItem> items =
                window.model->store()->unorderedKeyedChildren(*browser.currentFolderID(), 100'000);
            read += millis(threadNanoseconds() - mark);
            std::vector<BrowserRow> made;
            for (MetadataStore::KeyedItem &item : items)
                made.push_back(BrowserRow{std::move(item.item), qsizetype(made.size()), std::move(item.nameKey)});
            mark = threadNanoseconds();
            sortSectionRows(made, *window.model->nav(), order);
            sort += millis(threadNanoseconds() - mark);
        }
        const double count = double(std::max<size_t>(orders.size(), 1));
        state.counters["cpu_ms"] = cpu / count;
        state.counters["paint_ms"] = paint / count;
        state.counters["read_ms"] = read / count;
        state.counters["sort_ms"] = sort / count;
    }
};

void openLargeFolder(benchmark::State &state) {
    Shared &shared = Shared::get();
    Window &window = mirrorWindow();
    BrowserView *browser = window.browser();
    if (!browser) throw std::runtime_error("the main window shows no browser");
    Navigator &nav = *window.model->nav();
    Split split;
    for (auto _ : state) {
        nav.navigate(std::nullopt, Navigator::Direction::shallower);
        window.paint();
        Window::settle();
        state.SetIterationTime(
            split.measure(window, [&] { nav.navigate(shared.largeFolder(), Navigator::Direction::deeper); }));
        if (browser->rows().size() < size_t(shared.largestFolder()))
            throw std::runtime_error("the folder shows " + std::to_string(browser->rows().size()) + " rows");
    }
    split.report(state, window);
    // What the paint made, to look at.
    if (const QString shot = qEnvironmentVariable("NUBO_BENCH_SHOT"); !shot.isEmpty()) window.main->grab().save(shot);
    char label[128];
    std::snprintf(label, sizeof label, "%d rows read, sorted and painted once; target <= %d ms", shared.largestFolder(),
                  shared.hundredThousand() ? 300 : 150);
    state.SetLabel(label);
}

void sortLargeFolder(benchmark::State &state) {
    Shared &shared = Shared::get();
    Window &window = mirrorWindow();
    BrowserView *browser = window.browser();
    if (!browser) throw std::runtime_error("the main window shows no browser");
    window.model->nav()->navigate(shared.largeFolder(), Navigator::Direction::deeper);
    window.paint();
    Window::settle();
    int turn = 0;
    Split split;
    for (auto _ : state) {
        // Each key in turn, then the same keys descending.
        SortSelection next;
        do {
            next = {allBrowserSorts[size_t(turn % 4)], (turn / 4) % 2 == 0};
            ++turn;
        } while (next == browser->sortSelection());
        state.SetIterationTime(split.measure(window, [&] { browser->setSortSelection(next); }));
        if (browser->rows().size() < size_t(shared.largestFolder())) throw std::runtime_error("the folder shows the wrong rows");
    }
    split.report(state, window);
    char label[128];
    std::snprintf(label, sizeof label, "%d rows sorted again and painted once; target <= %d ms", shared.largestFolder(),
                  shared.hundredThousand() ? 100 : 50);
    state.SetLabel(label);
}

// ---- name searches over the whole mirror ----

// What is typed: a frequent word, two words, a rare name, a name nothing has.
const std::array<QString, 4> searchTexts = {QStringLiteral("facture"), QStringLiteral("noël budget"),
                                            QStringLiteral("kraków 12345"), QStringLiteral("introuvable")};


void searchNames(benchmark::State &state) {
    Window &window = mirrorWindow();
    BrowserView *browser = window.browser();
    if (!browser) throw std::runtime_error("the main window shows no browser");
    Navigator &nav = *window.model->nav();
    nav.navigate(std::nullopt, Navigator::Direction::shallower);
    window.paint();
    Window::settle();
    double cpu = 0;
    size_t turn = 0, found = 0;
    std::array<double, searchTexts.size()> each{};
    for (auto _ : state) {
        const size_t which = turn++ % searchTexts.size();
        const double seconds = paintedAfter(window, cpu, [&] { nav.setSearchText(searchTexts[which]); });
        each[which] += seconds * 1000;
        found += browser->rows().size();
        state.SetIterationTime(seconds);
        nav.setSearchText(QString());
        window.paint();
        Window::settle();
    }
    const double rounds = double(turn) / double(searchTexts.size());
    state.counters["cpu_ms"] = cpu / double(turn);
    state.counters["frequent_ms"] = each[0] / rounds;
    state.counters["two_words_ms"] = each[1] / rounds;
    state.counters["rare_ms"] = each[2] / rounds;
    state.counters["none_ms"] = each[3] / rounds;
    state.counters["rows"] = double(found) / double(turn);
    state.SetLabel("first page of a name search over the whole mirror, painted once; target <= 100 ms");
}

// The desktop search's index of the whole mirror, as the indexer leaves it:
// one record for each item below the root, its folder path from the names
// of the folders above it.
struct DesktopIndex {
    QTemporaryDir dir;
    std::shared_ptr<SQLiteSearchIndex> index;
    qint64 records = 0;

    explicit DesktopIndex(const QString &mirrorPath) {
        index = std::make_shared<SQLiteSearchIndex>(dir.filePath(QStringLiteral("search.sqlite")));
        const MetadataStore mirror(mirrorPath);
        const std::optional<QString> root = mirror.rootID();
        constexpr qint64 page = 20'000;
        // The folders first, for the paths.
        struct Folder {
            QString name;
            std::optional<QString> parent;
        };
        QHash<QString, Folder> folders;
        for (qint64 offset = 0;; offset += page) {
            const std::vector<DriveItem> items = mirror.allItems(page, offset);
            for (const DriveItem &item : items)
                if (item.isFolder()) folders.insert(item.id, {item.name, item.parentID});
            if (qint64(items.size()) < page) break;
        }
        QHash<QString, QString> paths; // a folder's own path, its name at the end
        std::function<QString(const QString &)> pathOf = [&](const QString &id) -> QString {
            if (root && id == *root) return {};
            if (const auto known = paths.constFind(id); known != paths.constEnd()) return *known;
            const auto folder = folders.constFind(id);
            if (folder == folders.constEnd()) return {};
            const QString above = folder->parent ? pathOf(*folder->parent) : QString();
            const QString path = above.isEmpty() ? folder->name : above + QStringLiteral(" › ") + folder->name;
            paths.insert(id, path);
            return path;
        };
        for (qint64 offset = 0;; offset += page) {
            const std::vector<DriveItem> items = mirror.allItems(page, offset);
            std::vector<SearchableItem> records;
            for (const DriveItem &item : items) {
                if (!item.parentID || item.trashedAt) continue;
                records.push_back({item.id, SpotlightIndexer::itemDomain(),
                                   SpotlightIndexer::attributes(item, pathOf(*item.parentID))});
            }
            this->records += qint64(records.size());
            blockOn(index->indexSearchableItems(std::move(records)));
            if (qint64(items.size()) < page) break;
        }
    }
};

void desktopSearch(benchmark::State &state) {
    Shared &shared = Shared::get();
    static DesktopIndex built(shared.mirrorPath);
    SearchProvider provider(built.index, nullptr, nullptr);
    // What the desktop shows of a result set: the metas of its first results.
    constexpr int shown = 5;
    double cpu = 0;
    size_t turn = 0, found = 0;
    std::array<double, searchTexts.size()> each{};
    for (auto _ : state) {
        const size_t which = turn++ % searchTexts.size();
        const QStringList terms = searchTexts[which].split(u' ');
        QElapsedTimer wall;
        wall.start();
        const qint64 start = threadNanoseconds();
        const QStringList ids = provider.GetInitialResultSet(terms);
        const QList<QVariantMap> metas = provider.GetResultMetas(ids.mid(0, shown));
        cpu += millis(threadNanoseconds() - start);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(metas.size());
        found += size_t(ids.size());
        each[which] += seconds * 1000;
        state.SetIterationTime(seconds);
    }
    const double rounds = double(turn) / double(searchTexts.size());
    state.counters["cpu_ms"] = cpu / double(turn);
    state.counters["frequent_ms"] = each[0] / rounds;
    state.counters["two_words_ms"] = each[1] / rounds;
    state.counters["rare_ms"] = each[2] / rounds;
    state.counters["none_ms"] = each[3] / rounds;
    state.counters["results"] = double(found) / double(turn);
    state.counters["records"] = double(built.records);
    state.SetLabel("the desktop search's first result set and its metas; target <= 100 ms");
}

// ---- a restart over the full mirror, in a process of its own ----

const char *restartChildOption = "--restart-child";

// Opens the mirror, shows the main window on the drive's root and says so once it is painted.
int restartChild(int argc, char **argv) {
    QApplication app(argc, argv);
    installLook();
    Window window;
    window.openMirror(QString::fromLocal8Bit(argv[2]));
    window.paint();
    if (!window.browser() || window.browser()->rows().empty()) return 1;
    std::printf("painted\n");
    std::fflush(stdout);
    return 0;
}

void restartPaint(benchmark::State &state) {
    Shared &shared = Shared::get();
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer wall;
        wall.start();
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(restartChildOption), shared.mirrorPath});
        while (!child.canReadLine() && child.state() != QProcess::NotRunning)
            child.waitForReadyRead(-1);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const QByteArray line = child.readLine().trimmed();
        child.waitForFinished(-1);
        if (line != "painted" || child.exitCode() != 0) throw std::runtime_error("the restarted process failed");
        state.SetIterationTime(seconds);
    }
    state.SetLabel("process start to the main window's first paint over the full mirror; target <= 1000 ms");
}

// ---- memory, in a process of its own ----

const char *memoryChildOption = "--memory-child";

// What the fresh process prints: one line per step,
// "<step> <VmRSS kB> <heap in use kB> <SQLite kB> <VmHWM kB>".
void printMemory(const char *step) {
    const struct mallinfo2 heap = mallinfo2();
    const QString status = QStringLiteral("/proc/self/status");
    std::printf("%s %lld %lld %lld %lld\n", step, bench::statusField(status, "VmRSS"),
                (long long)(heap.uordblks + heap.hblkhd) / 1024, (long long)sqlite3_memory_used() / 1024,
                bench::statusField(status, "VmHWM"));
    std::fflush(stdout);
}

// What the fresh process printed at each step, by name.
struct MemorySteps {
    std::map<QString, QList<QByteArray>> steps;
    // A field of a step, in MB.
    double mb(const char *step, int field) const {
        const auto found = steps.find(QString::fromLatin1(step));
        return found == steps.end() ? 0 : found->second.value(field).toDouble() / 1024;
    }
};

// Runs the fresh process's program (`option`, then `arguments`) once per
// iteration and returns the steps of the last run.
MemorySteps memorySteps(benchmark::State &state, const char *option, const QStringList &arguments) {
    MemorySteps last;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(option)} + arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            throw std::runtime_error("the measuring process failed");
        last.steps.clear();
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 5) last.steps[QString::fromLatin1(fields[0])] = fields;
        }
        state.SetIterationTime(1);
    }
    return last;
}

int memoryChild(int argc, char **argv) {
    QApplication app(argc, argv);
    installLook();
    printMemory("start");
    Window window;
    window.openMirror(QString::fromLocal8Bit(argv[2]));
    window.paint();
    printMemory("root");
    window.model->nav()->navigate(QString::fromLocal8Bit(argv[3]), Navigator::Direction::deeper);
    window.paint();
    Window::settle();
    if (!window.browser() || window.browser()->rows().empty()) return 1;
    printMemory("folder");
    return 0;
}

void memoryLargeFolder(benchmark::State &state) {
    Shared &shared = Shared::get();
    const MemorySteps steps = memorySteps(state, memoryChildOption, {shared.mirrorPath, shared.largeFolder()});
    const auto mb = [&](const char *step, int field) { return steps.mb(step, field); };
    state.counters["start_MB"] = mb("start", 1);
    state.counters["root_MB"] = mb("root", 1);
    state.counters["folder_MB"] = mb("folder", 1);
    state.counters["heap_MB"] = mb("folder", 2);
    state.counters["sqlite_MB"] = mb("folder", 3);
    // 150 MB is the bound with a folder of 10,000 children; with 100,000
    // (a million items) the application's bound, 200 MB, holds.
    char label[128];
    std::snprintf(label, sizeof label, "resident %.1f MB with the folder of %d shown; target <= %d MB", mb("folder", 1),
                  shared.largestFolder(), shared.hundredThousand() ? 200 : 150);
    state.SetLabel(label);
}

// ---- the first sync with the window open, then idle ----

// The time a thread has waited, ready to run, for a core: the second field
// of its schedstat, read again at each call, in ns.
class RunQueueWait {
public:
    RunQueueWait()
        : m_fd(::open(QStringLiteral("/proc/self/task/%1/schedstat").arg(syscall(SYS_gettid)).toLocal8Bit().constData(),
                      O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RunQueueWait(const RunQueueWait &) = delete;
    RunQueueWait &operator=(const RunQueueWait &) = delete;

    qint64 nanoseconds() const {
        char text[96];
        const ssize_t length = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof text - 1, 0);
        if (length <= 0) return 0;
        text[length] = 0;
        const char *second = std::strchr(text, ' ');
        return second ? std::strtoll(second + 1, nullptr, 10) : 0;
    }

private:
    int m_fd;
};

// Records the gaps between the turns of a precise timer on the GUI thread,
// and in each gap the GUI thread's own CPU time and its wait for a core:
// the rest of a gap it was blocked (or asleep until the timer was due).
class Lateness {
public:
    static constexpr int interval = 5;

    Lateness() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadNanoseconds();
            const qint64 queued = m_queue.nanoseconds();
            m_gaps.push_back({now - m_last, cpu - m_lastCpu, queued - m_lastQueued, now});
            m_last = now;
            m_lastCpu = cpu;
            m_lastQueued = queued;
        });
    }
    void start() {
        m_gaps.clear();
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadNanoseconds();
        m_lastQueued = m_queue.nanoseconds();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    struct Gap {
        qint64 wall = 0, busy = 0, queued = 0;
        qint64 end = 0; // since the start
        qint64 blocked() const { return std::max<qint64>(0, wall - busy - queued); }
    };
    // The longest gap from the `from`th on; the wall time of the gap at a
    // quantile, in ms.
    Gap longest(size_t from = 0) const {
        if (m_gaps.size() <= from) return {};
        return *std::max_element(m_gaps.begin() + std::ptrdiff_t(from), m_gaps.end(),
                                 [](const Gap &a, const Gap &b) { return a.wall < b.wall; });
    }
    double quantile(double q) const {
        if (m_gaps.empty()) return 0;
        std::vector<qint64> sorted;
        for (const Gap &gap : m_gaps)
            sorted.push_back(gap.wall);
        std::sort(sorted.begin(), sorted.end());
        return millis(sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))]);
    }
    size_t turns() const { return m_gaps.size(); }
    Gap first() const { return m_gaps.empty() ? Gap{} : m_gaps.front(); }
    // The most of the GUI thread's own CPU time in any gap, and the longest gap less its waits for a core, in ms.
    double mostBusy() const {
        qint64 most = 0;
        for (const Gap &gap : m_gaps)
            most = std::max(most, gap.busy);
        return millis(most);
    }
    double longestUnqueued() const {
        qint64 most = 0;
        for (const Gap &gap : m_gaps)
            most = std::max(most, gap.wall - gap.queued);
        return millis(most);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    RunQueueWait m_queue; // the GUI thread's, made there
    std::vector<Gap> m_gaps;
};

// The signed-in session of the last first sync, kept for the idle figure.
std::unique_ptr<Window> session;

bool firstPassDone(const AppModel &model) {
    return model.status().lastSync.has_value() && model.status().phase == SyncPhase::idle();
}

// The main window on the drive's root of a model that has signed in to the
// server at `server` and not synchronised yet.
std::unique_ptr<Window> signedInWindow(const QUrl &server) {
    auto window = std::make_unique<Window>();
    window->env.environment.serverURL = server;
    window->env.environment.tokens = std::make_shared<MemoryTokenStore>(bench::BenchDrive::token);
    window->makeModel();
    window->model->setApi(
        std::make_shared<APIClient>(server, window->env.environment.tokens, QStringLiteral("NuboBench")));
    window->show();
    return window;
}

// Starts the window's session and runs the event loop until its first pass
// is over (ten minutes at most); `onStart` runs just before the session
// starts. The time from there, in s.
double firstPass(Window &window, const std::function<void()> &onStart = {}) {
    const AuthState auth = blockOn(window.model->api()->authState());
    if (!auth.user) throw std::runtime_error("the server did not sign the session in");
    QElapsedTimer clock;
    clock.start();
    if (onStart) onStart();
    blockOn(window.model->startSession(*auth.user, auth.quota));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (firstPassDone(*window.model) || clock.elapsed() > 600'000) loop.quit();
    });
    poll.start(20);
    loop.exec();
    if (!firstPassDone(*window.model)) throw std::runtime_error("the first sync did not end");
    return double(clock.nsecsElapsed()) / 1e9;
}

void firstSyncResponsiveness(benchmark::State &state) {
    Shared &shared = Shared::get();
    Lateness lateness;
    for (auto _ : state) {
        session.reset();
        std::unique_ptr<Window> window = signedInWindow(shared.server.baseUrl());
        const double seconds = firstPass(*window, [&] { lateness.start(); });
        lateness.stop();
        state.SetIterationTime(seconds);
        session = std::move(window);
    }
    const Lateness::Gap longest = lateness.longest();
    state.counters["longest_ms"] = millis(longest.wall);
    state.counters["longest_busy_ms"] = millis(longest.busy);
    state.counters["longest_queued_ms"] = millis(longest.queued);
    state.counters["longest_blocked_ms"] = millis(longest.blocked());
    state.counters["longest_at_s"] = double(longest.end) / 1e9;
    // The first gap holds the session's start up to its first wait; the later ones the sync.
    state.counters["first_ms"] = millis(lateness.first().wall);
    state.counters["later_longest_ms"] = millis(lateness.longest(1).wall);
    state.counters["p99_ms"] = lateness.quantile(0.99);
    state.counters["turns"] = double(lateness.turns());
    state.counters["most_busy_ms"] = lateness.mostBusy();
    state.counters["longest_unqueued_ms"] = lateness.longestUnqueued();
    char label[160];
    std::snprintf(label, sizeof label,
                  "GUI gaps: longest %.1f ms, p99 %.1f ms, longest without waits for a core %.1f ms; "
                  "target longest <= 50 ms",
                  millis(longest.wall), lateness.quantile(0.99), lateness.longestUnqueued());
    state.SetLabel(label);
}

// ---- the application's memory after the first sync, in a process of its own ----

const char *syncMemoryChildOption = "--sync-memory-child";

// Signs in to the server at the address given, runs the first sync with the
// main window open, and prints its memory before, after it, and after the
// heap's free pages went back to the system.
int syncMemoryChild(int argc, char **argv) {
    QApplication app(argc, argv);
    installLook();
    printMemory("start");
    {
        std::unique_ptr<Window> window = signedInWindow(QUrl(QString::fromLocal8Bit(argv[2])));
        firstPass(*window);
        window->paint();
        printMemory("synced");
        malloc_trim(0);
        printMemory("trimmed");
    }
    return 0;
}

void firstSyncMemory(benchmark::State &state) {
    Shared &shared = Shared::get();
    const MemorySteps steps = memorySteps(state, syncMemoryChildOption, {shared.server.baseUrl().toString()});
    const auto mb = [&](const char *step, int field) { return steps.mb(step, field); };
    state.counters["start_MB"] = mb("start", 1);
    state.counters["synced_MB"] = mb("synced", 1);
    state.counters["peak_MB"] = mb("synced", 4);
    state.counters["trimmed_MB"] = mb("trimmed", 1);
    state.counters["heap_MB"] = mb("synced", 2);
    state.counters["sqlite_MB"] = mb("synced", 3);
    char label[160];
    std::snprintf(label, sizeof label,
                  "resident %.0f MB after the first sync of %s, %.0f MB at most during it; target <= 200 MB",
                  mb("synced", 1), bench::itemsLabel(shared.items).c_str(), mb("synced", 4));
    state.SetLabel(label);
}

void idleSignedIn(benchmark::State &state) {
    if (!session) throw std::runtime_error("no session: run FirstSyncResponsiveness first");
    const int seconds = bench::idleSeconds();
    const int gui = int(syscall(SYS_gettid));
    const QString guiStatus = QStringLiteral("/proc/self/task/%1/status").arg(gui);
    double share = 0, wakeups = 0, serverShare = 0;
    for (auto _ : state) {
        // A moment for what the first pass left queued.
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
        // Threads come and go while the session idles (a pool lets its idle
        // workers end), so the application's time is the whole process's,
        // ended threads included, less what the server's threads spent.
        const auto serverTicks = [] {
            std::map<int, qint64> ticks;
            for (int tid : threadIDs())
                if (threadName(tid) == testserver::DriveServer::serverThreadName) ticks[tid] = threadTicks(tid);
            return ticks;
        };
        const auto processTicks = [] { return bench::statTicks(QStringLiteral("/proc/self/stat")); };
        const std::map<int, qint64> serverBefore = serverTicks();
        const qint64 before = processTicks();
        const qint64 switches = bench::statusField(guiStatus, "voluntary_ctxt_switches");
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double hz = double(sysconf(_SC_CLK_TCK));
        const qint64 spent = processTicks() - before;
        qint64 serverSpent = 0;
        for (const auto &[tid, ticks] : serverTicks())
            if (const auto was = serverBefore.find(tid); was != serverBefore.end()) serverSpent += ticks - was->second;
        share = double(spent - serverSpent) / hz / wall;
        serverShare = double(serverSpent) / hz / wall;
        wakeups = double(bench::statusField(guiStatus, "voluntary_ctxt_switches") - switches) / wall;
        state.SetIterationTime(wall);
    }
    session.reset();
    state.counters["cpu_pct"] = 100 * share;
    state.counters["server_cpu_pct"] = 100 * serverShare;
    state.counters["gui_wakeups_per_s"] = wakeups;
    char label[128];
    std::snprintf(label, sizeof label, "%.2f%% of one core over %d s; target < 1%%", 100 * share, seconds);
    state.SetLabel(label);
}

void registerAll() {
    installLook();
    const auto add = [](const char *name, void (*body)(benchmark::State &), int iterations) {
        benchmark::RegisterBenchmark(name, body)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(iterations);
    };
    add("BM_OpenLargeFolder", bench::guarded<openLargeFolder>, 10);
    add("BM_SortLargeFolder", bench::guarded<sortLargeFolder>, 16);
    add("BM_SearchNames", bench::guarded<searchNames>, 16);
    add("BM_DesktopSearch", bench::guarded<desktopSearch>, 16);
    add("BM_RestartPaint", bench::guarded<restartPaint>, 5);
    add("BM_MemoryLargeFolder", bench::guarded<memoryLargeFolder>, 1);
    add("BM_FirstSyncMemory", bench::guarded<firstSyncMemory>, 1);
    add("BM_FirstSyncResponsiveness", bench::guarded<firstSyncResponsiveness>, 1);
    add("BM_IdleSignedIn", bench::guarded<idleSignedIn>, 1);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], memoryChildOption) == 0) return memoryChild(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], restartChildOption) == 0) return restartChild(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], syncMemoryChildOption) == 0) return syncMemoryChild(argc, argv);
    // A session that the idle figure did not take (a filter left it out) goes while the application exists.
    return bench::run<QApplication>(argc, argv, registerAll, [] { session.reset(); });
}
