#include "app/shell/CommandActions.h"
#include "app/transfers/TransferRow.h"
#include "app/transfers/TransferWidgets.h"
#include "app/transfers/TransfersView.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "sync/ConflictResolver.h"
#include "tests/app/actions/ActionsFixture.h"
#include "tests/app/transfers/TransfersFixture.h"

#include <QToolButton>

using namespace nubo;
using namespace nubo::test;

namespace {

class TransfersSessionTest : public ActionsTest {
protected:
    // Writes a transfer into the engine's queue, then reloads the model's list.
    void queueTransfer(const Transfer &t) {
        const std::shared_ptr<SyncEngine> e = model->engine();
        blockOn(hop(e.get(), [e, t] { e->transfers().insert(t); }));
        blockOn(model->refreshTransfers());
    }
    std::optional<Transfer> inQueue(const QString &id) {
        const std::shared_ptr<SyncEngine> e = model->engine();
        return blockOn(hop(e.get(), [e, id] { return e->transfers().get(id); }));
    }
    std::optional<Transfer> inModel(const QString &id) const {
        for (const Transfer &t : model->transfers())
            if (t.id == id) return t;
        return std::nullopt;
    }
    // A conflict written to the mirror behind the model's back: it shows once the model reloads its lists.
    void recordSilently(const QString &name) {
        engine().transfers().conflicts().record(root(), name, std::nullopt, QStringLiteral("content"), QString());
    }
    QToolButton *button(TransferRow *row, const char *symbol) {
        for (QToolButton *b : row->buttons())
            if (b->property("symbol").toString() == QLatin1String(symbol)) return b;
        ADD_FAILURE() << "no button " << symbol;
        return nullptr;
    }
};

} // namespace

// Each button of a row runs its operation on the engine's queue, then the
// model reloads its transfers (and conflicts) and the row follows.
TEST_F(TransfersSessionTest, EachRowActionRunsOnTheQueueThenReloadsTheList) {
    startSession();
    pauseSync(); // transfers stay queued
    Transfer t = listed(QStringLiteral("11111111-2222-3333-4444-555555555555"), TransferState::queued,
                        TransferDirection::download);
    t.itemID = QStringLiteral("f-absent");
    t.localPath = env.home.file(QStringLiteral("Downloads/f.bin"));
    queueTransfer(t);
    TransfersView view(model.get(), model->nav());
    view.resize(900, 600);
    view.show();
    settleEvents();
    TransferRow *row = view.rowFor(t.id);
    ASSERT_TRUE(row);

    const size_t conflictsBefore = model->conflicts().size();
    recordSilently(QStringLiteral("vu au rechargement.txt"));
    button(row, "bolt")->click();
    ASSERT_TRUE(waitUntil([&] { return model->conflicts().size() == conflictsBefore + 1; }));
    EXPECT_EQ(inQueue(t.id)->priority, 20);
    EXPECT_EQ(inModel(t.id)->priority, 20);
    EXPECT_TRUE(row->urgentPill()->isVisibleTo(row));

    const struct {
        const char *symbol;
        TransferState state;
    } steps[] = {
        {"pause.fill", TransferState::paused},
        {"play.fill", TransferState::queued},
        {"xmark", TransferState::cancelled},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.symbol);
        button(row, step.symbol)->click();
        ASSERT_TRUE(waitUntil([&] { return inModel(t.id) && inModel(t.id)->state == step.state; }));
        EXPECT_EQ(inQueue(t.id)->state, step.state);
        settleEvents();
        EXPECT_EQ(view.rowFor(t.id), row); // the same row, redrawn
    }
    EXPECT_EQ(row->statusLabel()->text(), "Annulé");
    button(row, "xmark")->click(); // "Retirer de la liste"
    ASSERT_TRUE(waitUntil([&] { return !inModel(t.id); }));
    EXPECT_FALSE(inQueue(t.id));
    settleEvents();
    EXPECT_FALSE(view.rowFor(t.id));
    EXPECT_EQ(model->backgroundTaskCount(), 0);
}

// A row's action holds the model and the id, never the row: the centre that
// goes while the call is on its way leaves the call to complete, and the
// model's list follows.
TEST_F(TransfersSessionTest, ARowActionOutlivesTheCentre) {
    startSession();
    pauseSync();
    Transfer t = listed(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"), TransferState::queued,
                        TransferDirection::download);
    t.itemID = QStringLiteral("f-absent");
    t.localPath = env.home.file(QStringLiteral("Downloads/f.bin"));
    queueTransfer(t);
    auto view = std::make_unique<TransfersView>(model.get(), model->nav());
    view->resize(900, 600);
    view->show();
    settleEvents();
    TransferRow *row = view->rowFor(t.id);
    ASSERT_TRUE(row);
    button(row, "pause.fill")->click();
    view.reset();
    ASSERT_TRUE(waitUntil([&] { return inModel(t.id) && inModel(t.id)->state == TransferState::paused; }));
    EXPECT_EQ(inQueue(t.id)->state, TransferState::paused);
    ASSERT_TRUE(waitUntil([&] { return model->backgroundTaskCount() == 0; }));
}

// "Réessayer les échecs" reads the engine before each call: an engine that
// goes during the walk (a sign-out) stops the calls left, and the list is
// reloaded all the same.
TEST_F(TransfersSessionTest, TheRetryWalkStopsWhenTheEngineGoes) {
    startSession();
    pauseSync();
    QStringList ids;
    for (const char *id : {"AAAAAAAA-0000-0000-0000-000000000001", "AAAAAAAA-0000-0000-0000-000000000002",
                           "AAAAAAAA-0000-0000-0000-000000000003"}) {
        Transfer failed = listed(QString::fromLatin1(id), TransferState::failed);
        queueTransfer(failed);
        ids << failed.id;
    }
    // A queued transfer with an error is waiting for its own retry: not touched.
    ASSERT_EQ(model->transfers().size(), 3u);

    const std::shared_ptr<SyncEngine> engine = model->engine();
    commands::retryFailedTransfers(*model); // its first call is on its way
    model->setEngine(nullptr);
    ASSERT_TRUE(waitUntil([&] { return model->backgroundTaskCount() == 0; }));
    model->setEngine(engine);
    QList<TransferState> states;
    for (const QString &id : ids) states << inQueue(id)->state;
    EXPECT_EQ(states.count(TransferState::queued), 1) << "only the call made before the engine went";
    EXPECT_EQ(states.count(TransferState::failed), 2);

    // With the engine, every failed transfer goes back to the queue.
    commands::retryFailedTransfers(*model);
    ASSERT_TRUE(waitUntil([&] { return model->backgroundTaskCount() == 0; }));
    for (const QString &id : ids) EXPECT_EQ(inQueue(id)->state, TransferState::queued);
}

// The journal folds under the list, its rows newest first; after quick
// changes of the revision it shows what the last load read.
TEST_F(TransfersSessionTest, TheJournalFoldsUnderTheListAndTheLastLoadWins) {
    startSession();
    model->createFolder(root(), QStringLiteral("Alpha"));
    model->createFolder(root(), QStringLiteral("Bêta"));
    TransfersView view(model.get(), model->nav());
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.journal().size() == 2; }));
    settleEvents();
    // No transfer under the filter, journal entries present: the row that says so, then the folded group.
    EXPECT_FALSE(view.emptyState() && view.emptyState()->isVisibleTo(&view));
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("transfer-none"))->isVisibleTo(&view));
    EXPECT_TRUE(view.journalToggle()->isVisibleTo(&view));
    EXPECT_EQ(view.journalToggle()->text(), "Journal des opérations de cet ordinateur (2)");
    EXPECT_FALSE(view.journalBox()->isVisibleTo(&view));
    view.journalToggle()->click();
    EXPECT_TRUE(view.journalBox()->isVisibleTo(&view));
    QList<JournalRow *> rows = view.journalBox()->findChildren<JournalRow *>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->summary(), "Créer le dossier « Bêta »");
    EXPECT_EQ(rows[0]->details().count(QStringLiteral(" · ")), 1);

    const quint64 before = view.loader()->generation();
    model->createFolder(root(), QStringLiteral("Gamma"));
    for (int i = 0; i < 3; ++i) model->bumpRevision();
    ASSERT_TRUE(waitUntil([&] { return !view.loader()->isRunning(); }));
    EXPECT_GE(view.loader()->generation(), before + 4);
    ASSERT_EQ(view.journal().size(), 3u);
    EXPECT_EQ(view.journal().front().summary(), "Créer le dossier « Gamma »");
    settleEvents();
    rows = view.journalBox()->findChildren<JournalRow *>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->summary(), "Créer le dossier « Gamma »");

    // Hidden, the view loads nothing.
    view.hide();
    model->bumpRevision();
    EXPECT_FALSE(view.loader()->isRunning());
}
