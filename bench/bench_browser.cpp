// The browser over a folder of 100,000 children: reading and sorting the
// rows, and the browser's re-read after a revision bump (rows updated in
// place) and after a change of the rows (the model reset, the selection put
// back). Runs offscreen.

#include "app/browser/BrowserRows.h"
#include "app/browser/BrowserView.h"
#include "app/model/AppEnvironment.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "bench/BenchSupport.h"
#include "core/api/TokenStore.h"
#include "core/store/MetadataStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <memory>

using namespace nubo;

namespace {

constexpr int childCount = 100000;

// Shared by all the benchmarks here. Members are destroyed in reverse order, so the view goes
// before the model it points to, and the temporary folder goes last, after the store whose
// database file lies in it.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
    std::unique_ptr<BrowserView> view;
    qint64 extra = 0;

    Fixture() {
        AppEnvironment environment;
        environment.container = dir.path();
        environment.serverURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        environment.tokens = std::make_shared<MemoryTokenStore>();
        // A connection name that nothing has opened gives a disconnected bus, so the run doesn't
        // depend on the machine's system services.
        environment.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
        model = std::make_unique<AppModel>(environment);
        store = std::make_shared<MetadataStore>(dir.filePath(QStringLiteral("mirror.sqlite")));
        std::vector<DriveItem> items;
        DriveItem root;
        root.id = QStringLiteral("root");
        root.kind = ItemKind::folder;
        root.name = QStringLiteral("root");
        items.push_back(root);
        DriveItem folder;
        folder.id = QStringLiteral("big");
        folder.kind = ItemKind::folder;
        folder.name = QStringLiteral("Grand dossier");
        folder.parentID = QStringLiteral("root");
        items.push_back(folder);
        static const char *extensions[] = {"txt", "pdf", "png", "jpg", "docx", "xlsx", "zip", "mp4", "md", "csv"};
        for (int i = 0; i < childCount; ++i) {
            DriveItem item;
            item.id = QStringLiteral("c%1").arg(i);
            // One child in 50 is a folder: 2,000 folders and 98,000 files. Folders also get a
            // suffix in their name, "txt" for each, since a multiple of 50 is a multiple of 10
            // too.
            item.kind = i % 50 == 0 ? ItemKind::folder : ItemKind::file;
            // 7919 shares no factor with 100,000, so the first number takes each value from 0 to
            // 99,999 once, in scattered order: child 13 gets 102,947 % 100,000 = 2,947. The rows
            // are thus not inserted in name order.
            item.name = QStringLiteral("Élément %1 numéro %2.%3")
                            .arg((i * 7919) % childCount)
                            .arg(i)
                            .arg(QLatin1String(extensions[i % 10]));
            item.parentID = QStringLiteral("big");
            // Widened before multiplying, since the product passes 10 billion for the last
            // children, too much for an int. Child 478 gives 50,060,462, which wraps to 60,462.
            item.size = (qint64(i) * 104729) % 50000000;
            item.contentAt = Date::fromSeconds(1.6e9 + (i * 37) % 100000);
            item.updatedAt = item.contentAt;
            items.push_back(item);
        }
        store->upsert(items);
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model->setStore(store);
        model->setPhase(AppModel::Phase::signedIn);
        // This folder becomes the navigator's place, which is where browserRows() finds the
        // 100,000 children.
        model->nav()->navigate(QStringLiteral("big"), Navigator::Direction::deeper);
    }

    // Built on first call, so benchmarks that only read or sort rows need no widget. Pending
    // events are handled here, which keeps the first show out of the timed loops.
    BrowserView &browser() {
        if (!view) {
            view = std::make_unique<BrowserView>(model.get(), model->nav());
            view->resize(1000, 700);
            view->show();
            QApplication::processEvents();
        }
        return *view;
    }
};

Fixture &fixture() {
    static Fixture shared;
    return shared;
}

// Each iteration reads and sorts the whole folder afresh. The count must match exactly, so this
// has to run before BM_View_NewRow adds rows to the same store.
void rows(benchmark::State &state, BrowserSortOrder order) {
    Fixture &f = fixture();
    for (auto _ : state) {
        const std::vector<BrowserRow> shown = browserRows(*f.model, *f.model->nav(), order);
        if (shown.size() != size_t(childCount)) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(shown.data());
    }
}

void BM_Rows_Name(benchmark::State &state) {
    rows(state, defaultSortOrder());
}
void BM_Rows_NameDescending(benchmark::State &state) {
    rows(state, sortOrderFor({BrowserSort::name, false}));
}
void BM_Rows_Size(benchmark::State &state) {
    rows(state, sortOrderFor({BrowserSort::size, true}));
}
void BM_Rows_Modified(benchmark::State &state) {
    rows(state, sortOrderFor({BrowserSort::modified, false}));
}
void BM_Rows_Kind(benchmark::State &state) {
    rows(state, sortOrderFor({BrowserSort::kind, true}));
}

// The sort alone, over rows already read.
void BM_Sort_Name(benchmark::State &state) {
    Fixture &f = fixture();
    const std::vector<BrowserRow> read = browserRows(*f.model, *f.model->nav(), {});
    for (auto _ : state) {
        // Sorting works in place, so each iteration needs a fresh copy; otherwise all but the
        // first would sort rows already in order. The copy is part of the time measured.
        std::vector<BrowserRow> shown = read;
        sortBrowserRows(shown, defaultSortOrder());
        benchmark::DoNotOptimize(shown.data());
    }
}

// The folder sorted again by each key in turn, each direction, with the sort
// values kept from the read (as the browser keeps them): the order alone,
// then the rows moved into it.
void BM_SortAgain(benchmark::State &state) {
    Fixture &f = fixture();
    const Navigator &nav = *f.model->nav();
    BrowserSortKeys keys;
    std::vector<BrowserRow> shown = browserRows(*f.model, nav, defaultSortOrder(), &keys);
    int turn = 0;
    for (auto _ : state) {
        // Turns 0 to 3 take the four keys with true, turns 4 to 7 the same keys with false, and
        // turn 8 starts over. Turn 5, for example, is key 1 with false.
        const BrowserSortOrder order = sortOrderFor({allBrowserSorts[size_t(turn % 4)], (turn / 4) % 2 == 0});
        ++turn;
        // The rows stay as the previous turn left them, so each sort starts from another key's or
        // direction's order, while the keys are filled only once, by the read above.
        moveRowsInto(shown, sortSectionOrder(shown, nav, order, keys));
        benchmark::DoNotOptimize(shown.data());
    }
}

// A revision bump: the same rows, updated in place in the view.
void BM_View_RevisionBump(benchmark::State &state) {
    Fixture &f = fixture();
    BrowserView &view = f.browser();
    QSet<QString> selection;
    // The step of 97 spreads the selection over the folder; the last id is c96903, still below
    // childCount, so all 1,000 exist.
    for (int i = 0; i < 1000; ++i)
        selection.insert(QStringLiteral("c%1").arg(i * 97));
    f.model->nav()->setSelection(selection);
    for (auto _ : state) {
        f.model->bumpRevision();
        view.refresh();
    }
}

// A pass that adds a row: the model resets and the selection goes back on the table.
void BM_View_NewRow(benchmark::State &state) {
    Fixture &f = fixture();
    BrowserView &view = f.browser();
    for (auto _ : state) {
        state.PauseTiming();
        DriveItem item;
        // The counter lives in the fixture because the library may call this function several
        // times while choosing an iteration count. A reused id would update a row instead of
        // adding one.
        item.id = QStringLiteral("n%1").arg(++f.extra);
        item.name = QStringLiteral("nouveau %1.txt").arg(f.extra);
        item.parentID = QStringLiteral("big");
        f.store->upsert({item});
        state.ResumeTiming();
        f.model->bumpRevision();
        view.refresh();
    }
}

// Registration order matters: the row benchmarks need the folder at its initial size, and
// BM_View_NewRow comes last because it grows it. Real time is used so that the figures are elapsed
// time, not the main thread's CPU time.
void registerAll() {
    BENCHMARK(BM_Rows_Name)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Rows_NameDescending)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Rows_Size)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Rows_Modified)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Rows_Kind)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Sort_Name)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_SortAgain)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_View_RevisionBump)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_View_NewRow)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The fixture is a function static, destroyed only after main returns, which is too late for a
// widget.
void finish() {
    // The view and the model go while the application exists.
    fixture().view.reset();
    fixture().model.reset();
}

} // namespace

int main(int argc, char **argv) {
    // Set before the application is constructed, since Qt picks its platform plugin then. A value
    // already in the environment wins, so the run can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::run<QApplication>(argc, argv, registerAll, finish);
}
