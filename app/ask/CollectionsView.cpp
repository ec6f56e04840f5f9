/*
 * Shows one smart collection: its name and rule above the files that match, with actions to
 * create, edit and delete. Signals of the navigator and the model lead to follow, which starts a
 * load when the key of what is shown has changed, then redraws. load asks the server and passes
 * the outcome to store, which keeps it in m_items, rebuilds the list if it differs and lets
 * refresh choose the page. Loads carry rising numbers, so a late answer can't overwrite a newer
 * one. The file selection is shared with the navigator in both directions, and m_syncing stops the
 * echo.
 */
#include "app/ask/CollectionsView.h"

#include "app/ask/AskWidgets.h"
#include "app/ask/CollectionTexts.h"
#include "app/ask/RuleLabels.h"
#include "app/ask/RuleSummary.h"
#include "app/ask/SearchResultsView.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/Confirmations.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal collectionStateWidth = 420;
constexpr qreal collectionToolbarSymbolSide = 16;
constexpr qreal headerSymbolSide = 22;

QAction *toolbarAction(QToolBar *toolBar, const QString &name, const QString &title, const QString &symbol,
                       const QString &help) {
    auto *action = new QAction(actionText(title), toolBar);
    action->setObjectName(name);
    action->setToolTip(plainToolTip(help));
    action->setProperty("symbol", symbol);
    action->setIcon(
        symbols::tintedIcon(symbol, collectionToolbarSymbolSide, NBOTheme::textSecondary().resolved()));
    toolBar->addAction(action);
    return action;
}

// The trailing text of a file row, 2 above and below.
QWidget *trailingText(const NextFile &file) {
    // Fixed horizontally and held to one line, so the text keeps its own width and leaves the rest
    // of the row to the file.
    auto *text = new NBOText(sizeAndDateText(file), NBOTheme::caption(), NBOTheme::textSecondary());
    text->setMaxLines(1);
    text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    text->setContentsMargins(0, 2, 0, 2);
    return text;
}

} // namespace

// Builds every widget before connecting the signals and calling follow, because refresh uses the
// toolbar actions, the header and the pages without testing them for null.
CollectionsView::CollectionsView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("collections-view"));

    m_chrome = new WindowChrome(this);
    auto *toolBar = new QToolBar;
    toolBar->setObjectName(QStringLiteral("collections-toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *space = new QWidget(toolBar);
    // An empty widget that takes the spare width and so pushes the actions to the far end of the
    // bar.
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(space);
    m_new = toolbarAction(toolBar, QStringLiteral("collection-new"), QStringLiteral("Nouvelle collection"),
                          QStringLiteral("plus"), QStringLiteral("Nouvelle collection"));
    m_edit = toolbarAction(toolBar, QStringLiteral("collection-edit"), QStringLiteral("Modifier"),
                           QStringLiteral("slider.horizontal.3"), QStringLiteral("Modifier la règle"));
    m_delete = toolbarAction(toolBar, QStringLiteral("collection-delete"),
                             QStringLiteral("Supprimer la collection"), QStringLiteral("trash"),
                             QStringLiteral("Supprimer la collection (les fichiers ne sont pas touchés)"));
    m_chrome->setToolBar(toolBar);
    connect(m_new, &QAction::triggered, this, [this] {
        if (m_nav) m_nav->setSheet(SheetKind::collection(std::nullopt));
    });
    connect(m_edit, &QAction::triggered, this, [this] {
        // The collection is looked up at the click, so the editor gets the one shown now, with the
        // rule the model holds now.
        if (const std::optional<SmartCollection> shown = selected(); shown && m_nav)
            m_nav->setSheet(SheetKind::collection(*shown));
    });
    connect(m_delete, &QAction::triggered, this, &CollectionsView::confirmDelete);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    QPushButton *create = stateButton(QStringLiteral("Créer une collection…"), this);
    create->setProperty("accent", true);
    connect(create, &QPushButton::clicked, this, [this] {
        if (m_nav) m_nav->setSheet(SheetKind::collection(std::nullopt));
    });
    m_noCollection = new NBOEmptyState(
        defaultCollectionSymbol, QStringLiteral("Aucune collection"),
        QStringLiteral(
            "Une collection rassemble des fichiers selon une règle — « les PDF modifiés ce mois-ci », "
            "« les images de plus de 10 Mo » — où qu’ils soient rangés. Elle se met à jour toute seule "
            "et ne copie rien."),
        collectionStateWidth, {create}, m_pages);
    unnamed(m_noCollection);
    create->setObjectName(QStringLiteral("new-collection"));
    m_pages->addWidget(m_noCollection);

    // m_content has to exist before makeHeader and makeBody, which use it as a parent, and
    // makeBody has to run before m_body can join the column.
    m_content = new QWidget(m_pages);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    makeBody();
    column->addWidget(m_body, 1);
    m_pages->addWidget(m_content);

    connect(nav, &Navigator::collectionIDChanged, this, &CollectionsView::follow);
    connect(nav, &Navigator::selectionChanged, this, &CollectionsView::followSelection);
    connect(model, &AppModel::collectionsChanged, this, &CollectionsView::follow);
    connect(model, &AppModel::revisionChanged, this, &CollectionsView::follow);
    connect(model, &AppModel::nextChanged, this, &CollectionsView::follow);
    follow();
}

CollectionsView::~CollectionsView() = default;

// Creates the header with a default symbol and empty texts; refresh fills them in from the
// selected collection each time it runs.
QWidget *CollectionsView::makeHeader() {
    auto *bar = new RoundedBox(NBOTheme::surface(), std::nullopt, 0, m_content);
    auto *stack = new QVBoxLayout(bar);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    m_symbol = new NBOSymbol(defaultCollectionSymbol, headerSymbolSide, NBOTheme::textSecondary(), bar);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    m_name = new NBOText(QString(), NBOTheme::headline(), NBOTheme::textPrimary(), bar);
    m_name->setMaxLines(1);
    m_name->setObjectName(QStringLiteral("collection-title"));
    m_summary = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), bar);
    m_summary->setMaxLines(2);
    m_summary->setObjectName(QStringLiteral("collection-summary"));
    texts->addWidget(m_name);
    texts->addWidget(m_summary);
    row->addLayout(texts, 1);
    stack->addLayout(row);
    stack->addWidget(hairlineRule(bar));
    return bar;
}

// Creates the four pages of the body: loading, failure, no match and the list. refresh alone
// switches between them, and it also writes the failure message and the symbol of the empty page.
void CollectionsView::makeBody() {
    m_body = new QStackedWidget(m_content);
    m_loading = centredPage(new BusyIndicator(24), m_body);
    m_body->addWidget(m_loading);

    QPushButton *retryButton = stateButton(QStringLiteral("Réessayer"), m_body);
    connect(retryButton, &QPushButton::clicked, this, &CollectionsView::retry);
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Collection indisponible"),
                                 QString(), collectionStateWidth, {retryButton}, m_body);
    m_body->addWidget(m_failed);

    QPushButton *editRule = stateButton(QStringLiteral("Modifier la règle…"), m_body);
    connect(editRule, &QPushButton::clicked, this, [this] {
        if (const std::optional<SmartCollection> shown = selected(); shown && m_nav)
            m_nav->setSheet(SheetKind::collection(*shown));
    });
    m_empty = new NBOEmptyState(
        defaultCollectionSymbol, QStringLiteral("Rien pour l’instant"),
        QStringLiteral(
            "Aucun fichier ne répond à cette règle en ce moment. La collection se remplira d’elle-même."),
        collectionStateWidth, {editRule}, m_body);
    m_body->addWidget(m_empty);

    m_list = new ResultList(m_body);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // m_syncing is set while followSelection marks rows. Without this test a selection that
        // came from the navigator would be written straight back to it.
        if (m_syncing || !m_nav) return;
        m_nav->setSelection(m_list->selectedIDs());
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        const QString id = ResultList::idOf(m_list->item(index.row()));
        if (!id.isEmpty()) activate({id});
    });
    connect(m_list, &ResultList::returnPressed, this, [this] { activate(m_list->selectedIDs()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        const QString id = ResultList::idOf(m_list->itemAt(position));
        const CollectionItems *items = m_items.value();
        // Empty space and the remainder line have no file id, so they get no menu.
        if (id.isEmpty() || !items) return;
        for (const NextFile &file : items->files)
            if (file.id == id) {
                // The position of a list's context menu request is in viewport coordinates, so it
                // has to be mapped from the viewport and not from the list itself.
                popUpMenu(fileMenu(file), m_list->viewport()->mapToGlobal(position), this);
                return;
            }
    });
    m_body->addWidget(m_list);
    unnamed(m_body);
    m_list->setObjectName(QStringLiteral("collection-files"));
}

// Finds the collection to show: the one the navigator names, or else the first. An id that matches
// nothing, such as that of a deleted collection, also falls back to the first; with collections A
// and B and the id of a removed C, A is shown. None only without a model or without collections.
// The result is a copy, so it stays valid when the model replaces its list.
std::optional<SmartCollection> CollectionsView::selected() const {
    if (!m_model) return std::nullopt;
    const std::vector<SmartCollection> &collections = m_model->collections();
    if (collections.empty()) return std::nullopt;
    if (m_nav && m_nav->collectionID())
        for (const SmartCollection &collection : collections)
            if (collection.id == *m_nav->collectionID()) return collection;
    return collections.front();
}

// Answers every change of collection, list, revision or client. A signal that leaves the load key
// as it was costs only a redraw, while another collection, another change date or another revision
// starts a load. With no collection to show, the running load is cancelled.
void CollectionsView::follow() {
    const std::optional<SmartCollection> shown = selected();
    if (shown && m_model && m_task->key() != collectionLoadKey(*shown, m_model->revision())) start(true);
    if (!shown) m_task->cancel();
    refresh();
}

// Starts a load of the selected collection. With viewTask it runs in m_task under the load key,
// which follow compares to avoid asking twice. Without it the model runs the load, which is what a
// retry needs: its key has not changed, so follow would not start it.
void CollectionsView::start(bool viewTask) {
    const std::optional<SmartCollection> shown = selected();
    if (!shown || !m_model) return;
    // Both kinds of load draw from the same counter, so store can order a retry against a keyed
    // load.
    const quint64 generation = ++m_issued;
    const QPointer<CollectionsView> self(this);
    const SmartCollection collection = *shown;
    if (viewTask) {
        m_task->restart(collectionLoadKey(collection, m_model->revision()),
                        [self, generation, collection](CancellationToken token, quint64) {
                            return load(self, generation, collection, token);
                        });
        return;
    }
    m_model->spawn(QStringLiteral("collection retry"),
                   [self, generation, collection](CancellationToken token) {
                       return load(self, generation, collection, token);
                   });
}

void CollectionsView::retry() {
    start(false);
}

// Static, with its arguments taken by value, because the view can be destroyed while the request
// is under way: the coroutine keeps its own copies and reaches the view only through the QPointer,
// tested again after the wait. The outcome is either the files or a message for the failure page.
QCoro::Task<void> CollectionsView::load(QPointer<CollectionsView> self, quint64 generation,
                                        SmartCollection collection, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // A copy of the client lives in the coroutine, so the request doesn't depend on the model
    // keeping the same one until the answer comes.
    const NextClient client = *next;
    std::optional<CollectionItems> items;
    QString failure;
    try {
        items = co_await next::collectionItems(client, collection.id, pageLimit, 0, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    if (!self) co_return;
    // A failure after the load was replaced is dropped.
    if (!items && token.isCancelled()) co_return;
    // A cancelled load that still brought files gets this far; its number then decides in store
    // whether they count.
    self->store(generation, items ? Loadable<CollectionItems>::ready(std::move(*items))
                                  : Loadable<CollectionItems>::failed(failure));
}

// Takes in the outcome of a load. If load 2 answers first, m_written becomes 2 and load 1 is then
// dropped; if load 1 answers first it is shown until load 2 replaces it.
void CollectionsView::store(quint64 generation, const Loadable<CollectionItems> &outcome) {
    // An older load never replaces what a newer one wrote.
    if (generation < m_written) return;
    m_written = generation;
    // Rows are rebuilt only for a different outcome; an identical answer leaves the list and its
    // widgets in place.
    const bool changed = !(m_items == outcome);
    m_items = outcome;
    if (changed) fillList();
    refresh();
}

// Brings title, actions, header and page in line with the selected collection and m_items. It
// starts no load and rebuilds no rows, so it can be called after any change.
void CollectionsView::refresh() {
    const std::optional<SmartCollection> shown = selected();
    m_chrome->setTitle(shown ? shown->name : QStringLiteral("Collections"));
    const CollectionItems *items = m_items.value();
    m_chrome->setSubtitle(countText());
    m_edit->setVisible(shown.has_value());
    m_delete->setVisible(shown.has_value());
    // Without a collection the header and body keep their old content, hidden behind the page that
    // offers to create one.
    if (!shown) {
        m_pages->setCurrentWidget(m_noCollection);
        return;
    }
    m_pages->setCurrentWidget(m_content);
    const QString symbol = collectionSymbol(shown->icon);
    m_symbol->setSymbol(symbol);
    m_symbol->setColor(collectionColor(shown->color));
    m_name->setText(shownName(shown->name));
    // The accessible name keeps the collection's name as stored, while the visible text goes
    // through shownName.
    m_name->setAccessibleName(shown->name);
    m_summary->setText(m_model ? ruleSummaryLine(shown->rule, folderNames(*m_model)) : QString());
    // Loading is the default: it stays when m_items holds neither a failure nor files. An answer
    // with zero files is a result of its own and gets the empty page.
    QWidget *page = m_loading;
    if (const std::optional<QString> failure = m_items.failure()) {
        m_failed->messageView()->setText(*failure);
        page = m_failed;
    } else if (items) {
        if (items->files.empty()) {
            m_empty->symbolView()->setSymbol(symbol);
            page = m_empty;
        } else {
            page = m_list;
        }
    }
    m_body->setCurrentWidget(page);
    if (page == m_list) m_list->fitRows();
}

// Counts all the matches the server reports, not just the rows. With a total of 250 and 200 files
// returned, the subtitle says 250 and the last row of the list accounts for the other 50. Empty
// while there is no result.
QString CollectionsView::countText() const {
    const CollectionItems *items = m_items.value();
    return items ? fileCountText(items->total) : QString();
}

// Rebuilds the rows from m_items, one per file and a last line when the server has more matches
// than it returned. Without a result the list is left empty.
void CollectionsView::fillList() {
    // Clearing a list with selected rows would signal an empty selection, and the handler would
    // pass that on to the navigator. With signals blocked the navigator keeps its selection, and
    // followSelection marks the new rows from it.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    if (const CollectionItems *items = m_items.value()) {
        for (const NextFile &file : items->files) {
            // The row gets a function that builds its trailing text, so the function holds its own
            // copy of the file and doesn't refer to m_items, which the next load replaces.
            const NextFile shown = file;
            auto *row = new NextFileRow(m_model, file, std::nullopt, [shown] { return trailingText(shown); });
            row->setContentsMargins(0, 3, 0, 3);
            row->setAccessibleName(file.name);
            unnamed(row);
            auto *item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, file.id);
            item->setData(Qt::AccessibleTextRole, file.name);
            m_list->setItemWidget(item, row);
        }
        if (const QString remainder = remainderText(*items); !remainder.isEmpty()) {
            auto *item = new QListWidgetItem(m_list);
            // Enabled but not selectable, and given no id, so the line can't enter the selection
            // or be opened like a file.
            item->setFlags(Qt::ItemIsEnabled);
            auto *text = new NBOText(remainder, NBOTheme::caption(), NBOTheme::textSecondary());
            text->setContentsMargins(0, 6, 0, 6);
            text->setObjectName(QStringLiteral("collection-remainder"));
            text->setAccessibleName(remainder);
            m_list->setItemWidget(item, text);
        }
    }
    m_list->fitRows();
    followSelection();
}

// Marks the rows whose ids the navigator has selected and unmarks the others. Ids that are not in
// this list are ignored here and stay selected in the navigator.
void CollectionsView::followSelection() {
    if (!m_nav || m_syncing) return;
    const QSet<QString> &selection = m_nav->selection();
    m_syncing = true;
    {
        const QSignalBlocker blocker(m_list);
        for (int row = 0; row < m_list->count(); ++row) {
            QListWidgetItem *item = m_list->item(row);
            const QString id = ResultList::idOf(item);
            // The test for an empty id keeps the remainder line unmarked.
            item->setSelected(!id.isEmpty() && selection.contains(id));
        }
    }
    m_list->viewport()->update();
    m_syncing = false;
}

// Reveals a single file even when several are selected. A QSet has no order of its own, so the
// loop goes through the files as listed and takes the first whose id is in the set: with the
// second and fifth rows selected, the second is revealed.
void CollectionsView::activate(const QSet<QString> &ids) {
    const CollectionItems *items = m_items.value();
    if (ids.isEmpty() || !items || !m_model || !m_nav) return;
    for (const NextFile &file : items->files)
        if (ids.contains(file.id)) {
            revealInBrowser(*m_model, file, *m_nav);
            return;
        }
}

// The entries hold a copy of the file and guarded pointers to the model and the navigator, never
// the view, so an entry stays usable after the list was reloaded or the view closed.
std::vector<ItemMenuEntry> CollectionsView::fileMenu(const NextFile &file) const {
    const QPointer<AppModel> model = m_model;
    const QPointer<Navigator> nav = m_nav;
    return {
        {ItemMenuEntry::Kind::button, QStringLiteral("Afficher dans son dossier"), QStringLiteral("folder"),
         false,
         [model, nav, file] {
             if (model && nav) revealInBrowser(*model, file, *nav);
         }},
        {ItemMenuEntry::Kind::button, QStringLiteral("Ouvrir"), QStringLiteral("arrow.up.forward.app"), false,
         [model, file] {
             if (model) model->adopt(QStringLiteral("open"), model->open(driveItem(file, *model)));
         }},
        {ItemMenuEntry::Kind::button, QStringLiteral("Télécharger"), QStringLiteral("arrow.down.circle"),
         false,
         [model, file] {
             if (!model) return;
             std::vector<DriveItem> items{driveItem(file, *model)};
             model->adopt(QStringLiteral("download"), model->download(items, std::nullopt));
         }},
    };
}

// Asks before deleting. While a box is open a second request is ignored, so m_confirmDelete always
// belongs to the question on screen.
void CollectionsView::confirmDelete() {
    const std::optional<SmartCollection> shown = selected();
    if (!shown || m_deleteBox) return;
    m_confirmDelete = shown;
    QWidget *window = this->window();
    m_deleteBox = Confirmations::makeBox(
        window, QStringLiteral("confirm-delete-collection"),
        QStringLiteral("Supprimer la collection ") + quotedName(shown->name) + QStringLiteral(" ?"),
        QStringLiteral("Seule la règle est supprimée. Aucun fichier n’est modifié ni supprimé."),
        QStringLiteral("Supprimer la collection"));
    QMessageBox *box = m_deleteBox;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // Only a click on the button with the destructive role confirms. A box closed without a
        // clicked button counts as a refusal.
        const bool confirmed =
            box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
        // Deleted later and not at once, because this code runs inside a signal of the box itself.
        box->deleteLater();
        deleteAnswered(confirmed);
    });
    // open returns immediately; the answer arrives through the finished signal above.
    box->open();
}

// Clears the state of the question whatever the answer was, so that the next one can be asked, and
// then starts the deletion. The task belongs to the model and captures nothing of the view, so it
// goes on if the view closes.
void CollectionsView::deleteAnswered(bool confirmed) {
    // The collection is fixed now: whatever shows later, this one goes.
    const std::optional<SmartCollection> collection = m_confirmDelete;
    m_confirmDelete.reset();
    m_deleteBox = nullptr;
    if (!confirmed || !collection || !m_model) return;
    const QPointer<AppModel> model = m_model;
    const QPointer<Navigator> nav = m_nav;
    const SmartCollection doomed = *collection;
    m_model->spawn(QStringLiteral("delete collection"), [model, nav, doomed](CancellationToken token) {
        return remove(model, nav, doomed, token);
    });
}

// Deletes on the server, then gives up the chosen id and refreshes the model's list. The last two
// steps also follow a failed request, so the screen ends up with what the refreshed list holds.
QCoro::Task<void> CollectionsView::remove(QPointer<AppModel> model, QPointer<Navigator> nav,
                                          SmartCollection collection, CancellationToken token) {
    if (!model) co_return;
    if (const std::shared_ptr<NextClient> next = model->next()) {
        const NextClient client = *next;
        try {
            co_await next::deleteCollection(client, collection.id, token);
        } catch (...) {
            // A refused deletion says nothing: the refreshed list shows the collection again.
        }
    }
    // With no id chosen, selected falls back to the first collection. The pointers are tested
    // again because the navigator or the model may have gone during the request.
    if (nav) nav->setCollectionID(std::nullopt);
    if (model) co_await model->refreshCollections();
}

void CollectionsView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The colour is resolved at each paint, so a repaint picks up the theme's current canvas
    // colour.
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
}

} // namespace nubo
