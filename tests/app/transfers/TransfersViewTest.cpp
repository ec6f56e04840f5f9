#include "app/model/AppSettings.h"
#include "app/model/DriveDomain.h"
#include "app/shell/ItemMenu.h"
#include "app/shell/ShellViews.h"
#include "app/transfers/TransferRow.h"
#include "app/transfers/TransferSummaryView.h"
#include "app/transfers/TransfersView.h"
#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"
#include "sync/SyncStatus.h"
#include "tests/app/transfers/TransfersFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace nubo;
using namespace nubo::test;

namespace {

class TransfersViewTest : public MirrorTest {
protected:
    std::unique_ptr<TransfersView> makeView() {
        auto view = std::make_unique<TransfersView>(&model, &nav());
        view->resize(900, 600);
        view->show();
        settleEvents();
        return view;
    }
    static QStringList ids(const QList<TransferRow *> &rows) {
        QStringList out;
        for (TransferRow *row : rows) out << row->transfer().id;
        return out;
    }
    static QStringList actionTitles(const NBOEmptyState *state) {
        QStringList out;
        for (QPushButton *button : state->actionsRow()->findChildren<QPushButton *>()) out << button->text();
        return out;
    }
};

} // namespace

// Nothing to list: the empty state by filter, with an upload into the root
// folder and, under any filter but all, the way back to all.
TEST_F(TransfersViewTest, TheEmptyStateFollowsTheFilter) {
    auto chooser = std::make_shared<FakeChooser>();
    const auto previous = FileChooser::setShared(chooser);
    auto view = makeView();
    ASSERT_TRUE(view->emptyState());
    EXPECT_TRUE(view->emptyState()->isVisibleTo(view.get()));
    EXPECT_EQ(view->emptyState()->titleView()->text(), "Aucun transfert");
    EXPECT_EQ(actionTitles(view->emptyState()), QStringList{"Téléverser…"});
    view->emptyState()->findChild<QPushButton *>(QStringLiteral("transfer-upload"))->click();
    ASSERT_EQ(chooser->asked.size(), 1u);
    EXPECT_EQ(chooser->asked[0].prompt, "Téléverser");

    const struct {
        TransferFilter filter;
        const char *title;
        bool downloadsMessage;
    } cases[] = {
        {TransferFilter::issues, "Rien à signaler", false},
        {TransferFilter::downloads, "Aucun transfert", true},
        {TransferFilter::uploads, "Aucun transfert", false},
    };
    for (const auto &c : cases) {
        nav().setTransferFilter(c.filter);
        settleEvents();
        EXPECT_TRUE(view->filterButton(c.filter)->isChecked());
        EXPECT_EQ(view->emptyState()->titleView()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(view->emptyState()->messageView()->text().contains("dossier Téléchargements"), c.downloadsMessage);
        EXPECT_EQ(actionTitles(view->emptyState()), (QStringList{"Téléverser…", "Voir tous les transferts"}));
    }
    view->emptyState()->findChild<QPushButton *>(QStringLiteral("transfer-show-all"))->click();
    settleEvents();
    EXPECT_EQ(nav().transferFilter(), TransferFilter::all);
    EXPECT_TRUE(view->filterButton(TransferFilter::all)->isChecked());
    // A segment writes the filter.
    view->filterButton(TransferFilter::downloads)->click();
    EXPECT_EQ(nav().transferFilter(), TransferFilter::downloads);

    // No root folder in the mirror: no upload.
    store->setMeta(QStringLiteral("root"), std::nullopt);
    model.setStore(store);
    settleEvents();
    EXPECT_EQ(actionTitles(view->emptyState()), QStringList{"Voir tous les transferts"});
    FileChooser::setShared(previous);
}

// The list keeps the model's order under the filter, keeps each row by id
// (a progress update moves its bar and keeps the widget), and the toolbar
// looks at every transfer whatever the filter shows.
TEST_F(TransfersViewTest, RowsFollowTheFilterAndStayByID) {
    Transfer running = listed(QStringLiteral("A"), TransferState::running);
    running.done = 100;
    Transfer retrying = listed(QStringLiteral("B"), TransferState::queued, TransferDirection::download);
    retrying.error = QStringLiteral("Serveur injoignable.");
    const Transfer waiting = listed(QStringLiteral("C"), TransferState::queued);
    const Transfer failed = listed(QStringLiteral("D"), TransferState::failed, TransferDirection::download);
    model.setTransfers({running, retrying, waiting, failed});
    auto view = makeView();
    EXPECT_EQ(ids(view->rows()), (QStringList{"A", "B", "C", "D"}));
    EXPECT_FALSE(view->emptyState() && view->emptyState()->isVisibleTo(view.get()));

    nav().setTransferFilter(TransferFilter::issues);
    settleEvents();
    EXPECT_EQ(ids(view->rows()), (QStringList{"B", "D"}));
    nav().setTransferFilter(TransferFilter::uploads);
    settleEvents();
    EXPECT_EQ(ids(view->rows()), (QStringList{"A", "C"}));
    // The only failed transfer is a download, hidden here: retrying is still offered.
    EXPECT_TRUE(view->retryAction()->isEnabled());
    EXPECT_FALSE(view->clearAction()->isEnabled());

    TransferRow *row = view->rowFor(QStringLiteral("A"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->progressBar()->value(), 10);
    running.done = 750;
    running.speed = 2000;
    model.setTransfers({running, retrying, waiting, failed, listed(QStringLiteral("E"), TransferState::done)});
    settleEvents();
    EXPECT_EQ(view->rowFor(QStringLiteral("A")), row);
    EXPECT_EQ(row->progressBar()->value(), 75);
    EXPECT_EQ(ids(view->rows()), (QStringList{"A", "C", "E"}));
    EXPECT_TRUE(view->clearAction()->isEnabled());

    // The subtitle counts what runs and waits; the pause action follows the setting.
    SyncStatus status;
    status.transfers.paused = 3;
    status.transfers.failed = 1;
    model.setStatus(status);
    EXPECT_EQ(view->chrome()->subtitle(), "");
    status.transfers.running = 1;
    status.transfers.queued = 2;
    model.setStatus(status);
    EXPECT_EQ(view->chrome()->subtitle(), "1 en cours, 2 en attente");
    EXPECT_EQ(view->chrome()->title(), "Transferts");
    EXPECT_EQ(view->pauseAction()->text(), "Tout mettre en pause");
    EXPECT_EQ(view->pauseAction()->property("symbol").toString(), "pause.fill");
    model.settings()->setSyncPaused(true);
    EXPECT_EQ(view->pauseAction()->text(), "Reprendre");
    EXPECT_EQ(view->pauseAction()->toolTip(), plainToolTip(QStringLiteral("Reprendre la synchronisation")));
    EXPECT_EQ(view->pauseAction()->property("symbol").toString(), "play.fill");

    // Filtered to nothing with no journal: the empty state.
    model.setTransfers({failed});
    settleEvents();
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->emptyState()->isVisibleTo(view.get()));
}

// A row shows outside text as it is, names its controls, and its queue
// actions only reload the list when there is no engine.
TEST_F(TransfersViewTest, ARowShowsNamesAsTheyAreAndNamesItsControls) {
    Transfer t = listed(QStringLiteral("A"), TransferState::running);
    t.name = QStringLiteral("<b>rapport</b>\n\u202Efdp.exe");
    t.done = 999;
    t.priority = 20;
    TransferRow row(&model, t, false);
    row.resize(600, 60);
    row.show();
    settleEvents();
    EXPECT_EQ(row.nameLabel()->text(), t.name);
    EXPECT_EQ(row.nameLabel()->shownLines().size(), 1);
    EXPECT_TRUE(row.urgentPill()->isVisible());
    EXPECT_EQ(row.icon()->symbol(), "arrow.up.circle.fill");
    EXPECT_EQ(row.progressBar()->accessibleName(), "Progression de " + t.name);
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(row.progressBar());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(QAccessible::Value), "99 %");
    QStringList names;
    for (QToolButton *button : row.buttons()) names << button->accessibleName() + " | " + button->toolTip();
    EXPECT_EQ(names, (QStringList{"Mettre en pause " + t.name + " | " + plainToolTip(QStringLiteral("Mettre en pause")),
                                  "Annuler " + t.name + " | " + plainToolTip(QStringLiteral("Annuler"))}));
    QStringList entries;
    for (const ItemMenuEntry &entry : row.menuEntries()) entries << entry.title;
    EXPECT_EQ(entries, (QStringList{"Mettre en pause", "Annuler"}));

    // The compact form: no buttons, the same menu.
    TransferRow compact(&model, t, true);
    EXPECT_TRUE(compact.buttons().isEmpty());
    EXPECT_EQ(compact.menuEntries().size(), 2u);

    // Without an engine an action reloads nothing and changes nothing.
    model.setTransfers({t});
    row.menuEntries().back().action();
    ASSERT_TRUE(waitUntil([&] { return model.backgroundTaskCount() == 0; }));
    EXPECT_EQ(model.transfers(), std::vector<Transfer>{t});
}

// The summary's chips wrap once the summary is narrowed, and follow the model.
TEST_F(TransfersViewTest, ChipsWrapInANarrowedSummary) {
    TransferPolicy policy;
    policy.concurrency = 2;
    policy.errorRate = 0.25;
    policy.uploadLimit = 512000;
    policy.downloadLimit = 1024000;
    policy.deferringBackground = true;
    model.setPolicy(policy);
    TransferSummaryView summary(&model, false);
    summary.resize(2000, summary.heightForWidth(2000));
    summary.show();
    settleEvents();
    const QList<NBOPill *> pills = summary.pills();
    ASSERT_EQ(pills.size(), 6);
    EXPECT_EQ(pills[1]->text(), "25 % d’échecs récents");
    for (NBOPill *pill : pills) EXPECT_EQ(pill->y(), pills[0]->y());
    const int oneRow = summary.chipRow()->layout()->heightForWidth(2000);

    summary.resize(240, summary.heightForWidth(240));
    settleEvents();
    QSet<int> rows;
    for (NBOPill *pill : pills) {
        rows.insert(pill->y());
        EXPECT_LE(pill->geometry().right(), std::max(240, pill->width()));
    }
    EXPECT_GE(rows.size(), 3);
    EXPECT_GE(summary.chipRow()->layout()->heightForWidth(240), 3 * oneRow);
    EXPECT_GE(summary.chipRow()->height(), summary.chipRow()->layout()->heightForWidth(240));

    // The model's changes redraw it: a pause adds its chip first.
    model.settings()->setSyncPaused(true);
    ASSERT_EQ(summary.pills().size(), 7);
    EXPECT_EQ(summary.pills().front()->text(), "En pause");
    QStringList labels;
    for (const transfers::Figure &figure : summary.shownFigures()) labels << figure.label;
    EXPECT_EQ(labels.size(), 5);

    // The compact form: three cells, and chips while the queue defers background work.
    TransferSummaryView compact(&model, true);
    EXPECT_EQ(compact.shownFigures().size(), 3u);
    EXPECT_FALSE(compact.chipRow()->isHidden());
    policy.deferringBackground = false;
    model.setPolicy(policy);
    EXPECT_TRUE(compact.chipRow()->isHidden());
}

// The Downloads folder opens with the desktop, made first when missing.
TEST_F(TransfersViewTest, TheDownloadsFolderOpens) {
    OpenedURLs opened;
    auto view = makeView();
    view->downloadsAction()->trigger();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(model.environment().downloads));
    EXPECT_TRUE(QDir(model.environment().downloads).exists());
}

// A finished download is selected in the file manager: its ShowItems, else its folder opens.
TEST_F(TransfersViewTest, ARevealedDownloadShowsInTheFileManager) {
    OpenedURLs opened;
    Transfer done = listed(QStringLiteral("D"), TransferState::done, TransferDirection::download);
    done.localPath = env.home.file(QStringLiteral("Downloads/été.pdf"));
    TransferRow row(&model, done, false);
    ASSERT_EQ(row.buttons().size(), 2);
    row.buttons().front()->click();
    // No file manager on the tests' bus: the folder opens.
    ASSERT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(env.home.file(QStringLiteral("Downloads"))));
}
