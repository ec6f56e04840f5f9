/*
 * Shows the model's transfers and the sync journal, and passes the user's actions on to the model.
 * A click on the filter goes to the navigator, whose change signal comes back through showFilter
 * to updateList; that one reconciles the rows, then refreshes the chrome and chooses between the
 * list and the empty state. The journal takes another path: refresh starts reload, which hands its
 * result to setJournal. The list's layout keeps a fixed order that updateList relies on: the
 * "none" row at index 0, the transfer cells, the journal's group, then a stretch.
 */
#include "app/transfers/TransfersView.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/transfers/TransferRow.h"
#include "app/transfers/TransferSummaryView.h"
#include "app/transfers/TransferTexts.h"
#include "app/transfers/TransferWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "platform/Log.h"
#include "sync/OperationJournal.h"
#include "sync/SyncEngine.h"
#include "sync/SyncStatus.h"

#include <QAction>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace nubo {

namespace {

// How many journal operations the centre shows, newest first.
constexpr int journalLimit = 100;
constexpr int summaryPadding = 16;
constexpr qreal emptyWidth = 420;
constexpr qreal toolbarSymbolSide = 16;

QAction *toolbarAction(QToolBar *toolBar, const QString &name, const QString &title, const QString &help) {
    auto *action = new QAction(actionText(title), toolBar);
    action->setObjectName(name);
    action->setToolTip(plainToolTip(help));
    toolBar->addAction(action);
    return action;
}

// The icon is drawn in the colour the theme resolves to at this moment, so it has to be set again
// when the appearance changes; updateActions does that. The property keeps the symbol's name
// readable on the action.
void setSymbol(QAction *action, const QString &symbol) {
    action->setProperty("symbol", symbol);
    action->setIcon(symbols::tintedIcon(symbol, toolbarSymbolSide, NBOTheme::textSecondary().resolved()));
}

} // namespace

TransfersView::TransfersView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav) {
    setObjectName(QStringLiteral("transfers-view"));
    m_load = new KeyedTask(model, this);

    // The window's chrome: title, subtitle, the filter and the four actions.
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Transferts"));
    auto *toolBar = new QToolBar;
    toolBar->setObjectName(QStringLiteral("transfers-toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const auto spacer = [toolBar] {
        auto *space = new QWidget(toolBar);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return space;
    };
    // One expanding spacer on each side of the filter shares out the free width, which centres the
    // filter in the room the actions leave.
    toolBar->addWidget(spacer());
    auto *segments = new QWidget(toolBar);
    segments->setObjectName(QStringLiteral("transfer-filter"));
    segments->setAccessibleName(QStringLiteral("Filtre"));
    segments->setToolTip(QStringLiteral("Filtre"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(2);
    m_filters = new QButtonGroup(this);
    m_filters->setExclusive(true);
    for (const TransferFilter filter : allTransferFilters) {
        auto *segment = new ToggleButton(transfers::filterLabel(filter), segments);
        segment->setObjectName(QStringLiteral("transfer-filter-") + rawValue(filter));
        segment->setCheckable(true);
        // The button's id is the filter's enum value: idClicked casts it back, and showFilter and
        // filterButton look the button up by it. No filter may have the value -1, for which Qt
        // would choose an id of its own.
        m_filters->addButton(segment, int(filter));
        segmentRow->addWidget(segment);
    }
    toolBar->addWidget(segments);
    toolBar->addWidget(spacer());
    m_pause = toolbarAction(toolBar, QStringLiteral("transfers-pause"), transfers::pauseTitle(false),
                            transfers::pauseHelp(false));
    m_retry = toolbarAction(toolBar, QStringLiteral("transfers-retry"), QStringLiteral("Réessayer les échecs"),
                            QStringLiteral("Réessayer les transferts en échec"));
    m_clear = toolbarAction(toolBar, QStringLiteral("transfers-clear"), QStringLiteral("Effacer les terminés"),
                            QStringLiteral("Retirer de la liste ce qui est terminé"));
    m_downloads = toolbarAction(toolBar, QStringLiteral("transfers-downloads"),
                                QStringLiteral("Dossier Téléchargements"),
                                QStringLiteral("Ouvrir le dossier Téléchargements"));
    m_chrome->setToolBar(toolBar);
    connect(m_pause, &QAction::triggered, this, &TransfersView::togglePause);
    connect(m_retry, &QAction::triggered, this, &TransfersView::retryFailed);
    connect(m_clear, &QAction::triggered, this, &TransfersView::clearFinished);
    connect(m_downloads, &QAction::triggered, this, &TransfersView::openDownloads);
    // Only the navigator is told here; the list follows when transferFilterChanged arrives.
    // idClicked reports clicks and not setChecked, so showFilter cannot loop back into this.
    connect(m_filters, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_nav) m_nav->setTransferFilter(TransferFilter(id));
    });

    // The summary, a hairline, then the list or the empty state.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *summaryBox = new QWidget(this);
    auto *summaryLayout = new QVBoxLayout(summaryBox);
    summaryLayout->setContentsMargins(summaryPadding, summaryPadding, summaryPadding, summaryPadding);
    m_summary = new TransferSummaryView(model, false, summaryBox);
    summaryLayout->addWidget(m_summary);
    layout->addWidget(summaryBox);
    layout->addWidget(new Hairline(this));
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("transfer-pages"));
    layout->addWidget(m_pages, 1);

    m_emptyHolder = new QWidget(m_pages);
    m_emptyHolder->setObjectName(QStringLiteral("transfer-empty"));
    auto *emptyLayout = new QVBoxLayout(m_emptyHolder);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_emptyHolder);

    m_scroll = listArea(QStringLiteral("transfer-list"), &m_list, m_pages);
    m_pages->addWidget(m_scroll);
    auto *none = new NBOText(QStringLiteral("Aucun transfert dans cette vue."), NBOTheme::body(),
                             NBOTheme::textSecondary());
    none->setMaxLines(1);
    m_noneRow = new ListCell(none);
    m_noneRow->setObjectName(QStringLiteral("transfer-none"));
    // listArea has left a single stretch in the column, so this row takes index 0 and stays there;
    // updateList places transfers from index 1.
    m_list->insertWidget(0, m_noneRow);

    // The journal's group: a disclosure button over its rows, folded at first.
    m_journalGroup = new QWidget;
    m_journalGroup->setObjectName(QStringLiteral("transfer-journal-group"));
    auto *group = new QVBoxLayout(m_journalGroup);
    group->setContentsMargins(12, 10, 16, 0);
    group->setSpacing(6);
    m_journalToggle = new QToolButton(m_journalGroup);
    m_journalToggle->setObjectName(QStringLiteral("transfer-journal-toggle"));
    m_journalToggle->setCheckable(true);
    m_journalToggle->setArrowType(Qt::RightArrow);
    m_journalToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_journalToggle->setFont(NBOTheme::bodyMedium());
    // A disclosure label, not a button: no panel, pressed or not.
    m_journalToggle->setAutoRaise(true);
    m_journalToggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    group->addWidget(m_journalToggle, 0, Qt::AlignLeft);
    m_journalBox = new QWidget(m_journalGroup);
    m_journalBox->setObjectName(QStringLiteral("transfer-journal"));
    m_journalRows = new QVBoxLayout(m_journalBox);
    m_journalRows->setContentsMargins(16, 0, 0, 0);
    m_journalRows->setSpacing(8);
    group->addWidget(m_journalBox);
    // Hidden to agree with the unchecked toggle and m_showJournal, as toggled only fires at a
    // change.
    m_journalBox->hide();
    // With the "none" row and the stretch in place count() is 2, so the group goes to index 1,
    // between them. Transfer cells inserted later push it down and it stays after them.
    m_list->insertWidget(m_list->count() - 1, m_journalGroup);
    // Sets the toggle's label and hides the group, as the journal is still empty.
    updateJournal();
    connect(m_journalToggle, &QToolButton::toggled, this, [this](bool open) {
        m_showJournal = open;
        m_journalToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_journalBox->setVisible(open);
    });

    if (model) {
        connect(model, &AppModel::transfersChanged, this, &TransfersView::updateList);
        connect(model, &AppModel::storeChanged, this, &TransfersView::updateEmptyState);
        connect(model, &AppModel::statusChanged, this, &TransfersView::updateChrome);
        connect(model->settings(), &AppSettings::syncPausedChanged, this, &TransfersView::updateActions);
        // Changes that come while the view is hidden are not loaded one by one: showEvent reloads
        // once when it appears again.
        connect(model, &AppModel::revisionChanged, this, [this] {
            if (isVisible()) refresh();
        });
    }
    if (nav) connect(nav, &Navigator::transferFilterChanged, this, &TransfersView::showFilter);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &TransfersView::updateActions);
    // The signals connected above report changes only, so the first state is set by hand.
    // showFilter goes on to updateList, which also fills in the chrome and picks the page.
    updateActions();
    showFilter();
}

TransfersView::~TransfersView() = default;

NBOEmptyState *TransfersView::emptyState() const {
    return m_empty;
}

QAbstractButton *TransfersView::filterButton(TransferFilter filter) const {
    return m_filters->button(int(filter));
}

// Walks the layout rather than m_rows, because the hash has no order. The casts drop the other
// items: the stretch has no widget, the journal's group is no ListCell, and the "none" row is a
// cell that holds a text.
QList<TransferRow *> TransfersView::rows() const {
    QList<TransferRow *> shown;
    for (int i = 0; i < m_list->count(); ++i) {
        auto *cell = qobject_cast<ListCell *>(m_list->itemAt(i)->widget());
        if (!cell) continue;
        if (auto *row = qobject_cast<TransferRow *>(cell->content())) shown.append(row);
    }
    return shown;
}

// Without a navigator the filter counts as "all"; without a model there is nothing to list.
std::vector<Transfer> TransfersView::filteredTransfers() const {
    if (!m_model) return {};
    return transfers::filtered(m_model->transfers(), m_nav ? m_nav->transferFilter() : TransferFilter::all);
}

void TransfersView::showFilter() {
    const TransferFilter filter = m_nav ? m_nav->transferFilter() : TransferFilter::all;
    {
        // The check follows the navigator here, so the group must not announce it as if the user
        // had changed it.
        const QSignalBlocker blocker(m_filters);
        if (QAbstractButton *segment = m_filters->button(int(filter))) segment->setChecked(true);
    }
    updateList();
}

// Reconciles the cells with the filtered transfers in one pass. With cells a, b, c and transfers
// c, a: c moves from index 3 to 1, a is then already at 2, and b is removed. Cells before "at" are
// settled, so a cell that has to move comes from further down and taking it out does not shift the
// target index.
void TransfersView::updateList() {
    const std::vector<Transfer> shown = filteredTransfers();
    // Rows stay by id: a transfer's new value updates its row in place.
    QSet<QString> kept;
    int at = 1; // after the row that says the view is empty
    for (const Transfer &t : shown) {
        // Should an id occur twice, the first transfer wins; a second one would overwrite the same
        // row and move its cell.
        if (kept.contains(t.id)) continue;
        kept.insert(t.id);
        TransferRow *row = m_rows.value(t.id);
        QWidget *cell = m_cells.value(t.id);
        if (row) {
            row->setTransfer(t);
        } else {
            // The cell's layout takes the row as a child of the cell, so deleting the cell later
            // deletes the row too.
            row = new TransferRow(m_model, t, false);
            cell = new ListCell(row);
            m_rows.insert(t.id, row);
            m_cells.insert(t.id, cell);
        }
        // A cell that is already in place is left alone, which spares the layout needless work
        // when only values change.
        if (m_list->indexOf(cell) != at) m_list->insertWidget(at, cell);
        ++at;
    }
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        m_rows.remove(it.key());
        // deleteLater waits for the event loop, so the cell is hidden at once to vanish from the
        // list. Both hashes drop the id now; if the transfer returns, it gets a new row.
        it.value()->hide();
        it.value()->deleteLater();
        it = m_cells.erase(it);
    }
    // Seen only while the journal has operations: with no transfers and no journal,
    // updateEmptyState shows the other page instead of the list.
    m_noneRow->setVisible(shown.empty());
    updateChrome();
    updateEmptyState();
}

void TransfersView::setJournal(std::vector<JournalOp> journal) {
    // Reloads are frequent and often bring the same operations; leaving early keeps the existing
    // rows.
    if (journal == m_journal) return;
    m_journal = std::move(journal);
    updateJournal();
    updateEmptyState();
}

// Rebuilds every row, since a JournalRow cannot be updated. takeAt hands over the layout item but
// not its widget, so both are deleted; it returns null once the layout is empty, which ends the
// loop.
void TransfersView::updateJournal() {
    while (QLayoutItem *item = m_journalRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const JournalOp &op : m_journal)
        m_journalRows->addWidget(new JournalRow(op, m_journalBox));
    m_journalToggle->setText(actionText(transfers::journalLabel(int(m_journal.size()))));
    // An empty journal hides the toggle as well as the rows. The folded or open state lives in
    // m_showJournal and the toggle, so it survives until operations come back.
    m_journalGroup->setVisible(!m_journal.empty());
}

// Picks the page and, for the empty one, builds its content. The page counts as empty only when
// both the filtered transfers and the journal are, so a filter without matches still shows the
// list if there is a journal.
void TransfersView::updateEmptyState() {
    const TransferFilter filter = m_nav ? m_nav->transferFilter() : TransferFilter::all;
    const bool empty = filteredTransfers().empty() && m_journal.empty();
    m_pages->setCurrentWidget(empty ? m_emptyHolder : static_cast<QWidget *>(m_scroll));
    if (!empty) return;
    const std::optional<QString> root = m_model ? commands::mirrorRoot(*m_model) : std::nullopt;
    // The texts and buttons depend on the filter and the root folder alone. An equal key therefore
    // means the same content, and a storeChanged that alters neither does not rebuild it.
    const QString key = rawValue(filter) + u'|' + root.value_or(QString());
    if (m_empty && key == m_emptyKey) return;
    m_emptyKey = key;
    delete m_empty.data();
    QList<QWidget *> actions;
    // Uploading needs a target, so the button exists only when there is a root folder.
    if (root) {
        auto *upload = new QPushButton(QStringLiteral("Téléverser…"));
        upload->setObjectName(QStringLiteral("transfer-upload"));
        upload->setProperty("accent", true);
        upload->setAutoDefault(false);
        // The button keeps the folder it was built with. When the root changes, so does the key,
        // and the next update that finds the view empty makes a new button.
        const QString folder = *root;
        connect(upload, &QPushButton::clicked, this, [this, folder] { this->upload(folder); });
        actions.append(upload);
    }
    if (filter != TransferFilter::all) {
        auto *all = new QPushButton(QStringLiteral("Voir tous les transferts"));
        all->setObjectName(QStringLiteral("transfer-show-all"));
        all->setAutoDefault(false);
        connect(all, &QPushButton::clicked, this, [this] {
            if (m_nav) m_nav->setTransferFilter(TransferFilter::all);
        });
        actions.append(all);
    }
    m_empty = new NBOEmptyState(QStringLiteral("arrow.up.arrow.down"), transfers::emptyTitle(filter),
                                transfers::emptyMessage(filter), emptyWidth, actions, m_emptyHolder);
    m_empty->setObjectName(QStringLiteral("transfer-empty-state"));
    m_emptyHolder->layout()->addWidget(m_empty);
}

// The subtitle comes from the model's status and the two enabled states from its transfers, so
// this runs at statusChanged as well as from updateList.
void TransfersView::updateChrome() {
    if (!m_model) return;
    m_chrome->setSubtitle(transfers::subtitle(m_model->status().transfers));
    // Over every transfer, whatever the filter shows.
    m_retry->setEnabled(transfers::anyFailed(m_model->transfers()));
    m_clear->setEnabled(transfers::anyFinished(m_model->transfers()));
}

// Runs when the pause setting or the appearance changes. The three fixed symbols are set again
// too, because their icons carry the old tint. Without a model the actions keep the titles from
// the constructor and have no icons.
void TransfersView::updateActions() {
    if (!m_model) return;
    // The pause action follows the user's setting, not the queue's own flag.
    const bool paused = m_model->settings()->syncPaused();
    m_pause->setText(actionText(transfers::pauseTitle(paused)));
    m_pause->setToolTip(plainToolTip(transfers::pauseHelp(paused)));
    setSymbol(m_pause, transfers::pauseSymbol(paused));
    setSymbol(m_retry, QStringLiteral("arrow.clockwise"));
    setSymbol(m_clear, QStringLiteral("checkmark.circle.badge.xmark"));
    setSymbol(m_downloads, QStringLiteral("folder"));
}

// Changes nothing in the view itself: the title, help and symbol follow when syncPausedChanged
// arrives.
void TransfersView::togglePause() {
    if (m_model) commands::togglePause(*m_model);
}

void TransfersView::retryFailed() {
    if (m_model) commands::retryFailedTransfers(*m_model);
}

void TransfersView::clearFinished() {
    if (m_model) commands::clearFinishedTransfers(*m_model);
}

void TransfersView::openDownloads() {
    if (!m_model) return;
    const QString folder = m_model->environment().downloads;
    if (folder.isEmpty()) {
        qCInfo(lcApp, "downloads: no folder for the user's downloads");
        return;
    }
    // Where downloads go; made when missing, as a download would make it.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TransfersView::upload(const QString &folderID) {
    if (m_model) commands::uploadInto(*m_model, folderID);
}

// The task may outlive the view or the model, so it gets guarded pointers instead of "this". The
// fixed key makes each call restart the same job.
void TransfersView::refresh() {
    const QPointer<TransfersView> self(this);
    const QPointer<AppModel> model = m_model;
    m_load->restart(QStringLiteral("journal"), [self, model](CancellationToken, quint64 generation) {
        return reload(self, model, generation);
    });
}

// Static, so that the running coroutine does not depend on a live view. The journal is read and
// handed over before the first co_await; after it, self is not used again.
QCoro::Task<void> TransfersView::reload(QPointer<TransfersView> self, QPointer<AppModel> model,
                                        quint64 generation) {
    if (!self || !model) co_return;
    std::vector<JournalOp> journal;
    // The shared pointer keeps the engine alive during the read. Without an engine the journal
    // stays empty, and setJournal then hides the group.
    if (const std::shared_ptr<SyncEngine> engine = model->engine()) {
        try {
            journal = engine->journal().history(journalLimit);
        } catch (const std::exception &error) {
            // No message: the journal's group goes.
            qCInfo(lcApp, "journal: %s", error.what());
            journal.clear();
        }
    }
    // A result from a start that is no longer current is dropped, so it cannot replace newer
    // operations. The policy is refreshed either way.
    if (self->m_load->isCurrent(generation)) self->setJournal(std::move(journal));
    co_await model->refreshPolicy();
}

// Catches up with the revisions that were ignored while the view was hidden.
void TransfersView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refresh();
}

void TransfersView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Dropping the load loses nothing, as the next showEvent starts a new one.
    m_load->cancel();
}

} // namespace nubo
