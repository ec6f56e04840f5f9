/*
 * Shows the rows of the navigator's section or search in a table or a grid and keeps window title,
 * toolbar, empty state and rename field in step with them. Signals from the model and the
 * navigator pass through schedule(), which merges them into one queued evaluate(), sortRows() or
 * updateChrome(). An evaluation fills the shared item model, picks the page, then puts selection
 * and rename field back from the navigator, which holds both states. User selections travel the
 * other way, into the navigator, and m_applyingSelection keeps programmatic changes from being
 * taken for them.
 */
#include "app/browser/BrowserView.h"

#include "app/browser/BrowserDropTarget.h"
#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserItemModel.h"
#include "app/browser/BrowserKeyboard.h"
#include "app/browser/BrowserPlaces.h"
#include "app/browser/BrowserStatusBar.h"
#include "app/browser/GridCell.h"
#include "app/browser/BrowserTable.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/DriveDomain.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/BrowserToolbar.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Bridges.h"
#include "app/ui/Components.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/RenameField.h"
#include "core/model/DriveError.h"
#include "core/model/ShownText.h"
#include "core/store/LocalSearch.h"
#include "sync/ChangeDetector.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

// The one factory shared by all views. The function-local static is built on first use, so it can
// be registered before a view exists; while it is empty, evaluate() falls back to a placeholder
// page.
BrowserView::SearchResultsFactory &searchResultsFactory() {
    static BrowserView::SearchResultsFactory factory;
    return factory;
}

// Shared by all views like the factory above. showItemMenu() tests it at each call, so setting an
// empty presenter brings the pop-up menu back.
BrowserView::ItemMenuPresenter &itemMenuPresenter() {
    static BrowserView::ItemMenuPresenter presenter;
    return presenter;
}

// A place another view fills: an empty vertical layout without margins.
QWidget *makePlace(const QString &name, QWidget *parent) {
    auto *place = new QWidget(parent);
    place->setObjectName(name);
    auto *layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return place;
}

// The list area: the canvas under its page, which it lays out itself so
// that a new folder's content can slide in.
class ListArea : public QWidget {
public:
    explicit ListArea(QWidget *parent)
        : QWidget(parent) {}
    // Called on each resize when set. The pages are in no layout, so this hook is what makes them
    // follow the area's size.
    std::function<void()> onResize;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::canvas().resolved());
    }
    void resizeEvent(QResizeEvent *) override {
        if (onResize) onResize();
    }
};

// Both parameters are taken by value because the coroutine can be suspended after its caller has
// returned: the item is a copy, and the QPointer tells whether the model still exists after the
// wait.
QCoro::Task<void> previewFile(QPointer<AppModel> model, DriveItem item) {
    if (!model) co_return;
    QString path;
    try {
        path = co_await model->localCopy(item, true);
    } catch (const std::exception &error) {
        // The model may have been destroyed during the wait, and there is then no banner to set.
        if (!model) co_return;
        QString description = DriveError::wrap(error).errorDescription();
        if (description.isEmpty()) description = QStringLiteral("indisponible");
        model->setBanner(Banner::make(
            QStringLiteral("Aperçu de ") + quotedName(item.name) + QStringLiteral(" : ") + description, true));
        co_return;
    }
    if (!model) co_return;
    // The item's id goes along with the path so that followSelection() can tell which item the
    // panel already shows.
    QuickLookCoordinator::shared()->show(QUrl::fromLocalFile(path), item.id);
}

} // namespace

// Takes effect at the next switch into the server's content search; a results page already shown
// stays as it is.
void BrowserView::setSearchResultsFactory(SearchResultsFactory factory) {
    searchResultsFactory() = std::move(factory);
}

void BrowserView::setItemMenuPresenter(ItemMenuPresenter presenter) {
    itemMenuPresenter() = std::move(presenter);
}

// The order matters: the item model exists before the table and grid that are given it, and all
// pages and places exist before the evaluate() at the end touches them. With a null model or
// navigator the widgets are still built, but that side's signals are not connected and evaluate()
// returns at once.
BrowserView::BrowserView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav) {
    setObjectName(QStringLiteral("BrowserView"));
    m_items = new BrowserItemModel(model, this);

    // The window's chrome: title, subtitle and the toolbar with the search field.
    m_chrome = new WindowChrome(this);
    auto *toolBar = new QToolBar;
    toolBar->setObjectName(QStringLiteral("browser-toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    // The expanding spacer pushes what follows it to the right edge. It is added first, so its
    // action is the toolBar->actions().first() handed to BrowserToolbar below.
    auto *spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    m_search = new QLineEdit(toolBar);
    m_search->setObjectName(QStringLiteral("browser-search"));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(220);
    m_search->setMaximumWidth(280);
    markSearchField(m_search);
    QAction *searchPlace = toolBar->addWidget(m_search);
    m_chrome->setToolBar(toolBar);
    // The window's commands around the search field.
    BrowserToolbar::Source source;
    // The toolbar gets functions, not values: each call reads the navigator and the sort order as
    // they are at that moment.
    source.currentFolderID = [this] { return currentFolderID(); };
    source.selection = [this] {
        return m_nav ? selectedItems(m_nav->selection()) : std::vector<DriveItem>{};
    };
    source.sort = [this] { return sortSelection(); };
    source.setSort = [this](SortSelection chosen) { setSortSelection(chosen); };
    m_toolbarItems = new BrowserToolbar(toolBar, model, nav, std::move(source), toolBar->actions().first(),
                                        searchPlace, this);
    connect(this, &BrowserView::sortOrderChanged, m_toolbarItems, &BrowserToolbar::refresh);
    connect(this, &BrowserView::rowsChanged, m_toolbarItems, &BrowserToolbar::refresh);
    m_keyboard = new BrowserKeyboard(this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("browser-split"));
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    layout->addWidget(m_split);

    m_column = new QWidget(m_split);
    m_column->setObjectName(QStringLiteral("browser-column"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pathSlot = makePlace(QStringLiteral("path-bar-place"), m_column);
    m_filterSlot = makePlace(QStringLiteral("filter-bar-place"), m_column);
    auto *area = new ListArea(m_column);
    area->setObjectName(QStringLiteral("browser-list-area"));
    area->onResize = [this] { layoutListContent(); };
    m_listArea = area;
    m_statusSlot = makePlace(QStringLiteral("status-bar-place"), m_column);
    column->addWidget(m_pathSlot);
    column->addWidget(m_filterSlot);
    column->addWidget(m_listArea, 1);
    column->addWidget(m_statusSlot);

    m_pages = new QStackedWidget(m_listArea);
    m_pages->setObjectName(QStringLiteral("browser-pages"));
    // The table and the grid share m_items, so a row number found there is good for either page.
    m_table = new BrowserTable(this, m_pages);
    m_table->setModel(m_items);
    m_table->resetColumnWidths();
    m_table->showSortIndicator();
    m_grid = new BrowserGrid(this, m_pages);
    m_grid->setModel(m_items);
    m_emptyHolder = new QWidget(m_pages);
    m_emptyHolder->setObjectName(QStringLiteral("browser-empty"));
    // The empty state fills the page and centres itself.
    auto *emptyLayout = new QVBoxLayout(m_emptyHolder);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_table);
    m_pages->addWidget(m_grid);
    m_pages->addWidget(m_emptyHolder);

    m_inspectorSlot = makePlace(QStringLiteral("inspector-place"), m_split);
    m_inspectorSlot->setMinimumWidth(inspectorMinimum);
    m_inspectorSlot->setMaximumWidth(inspectorMaximum);
    // Adding them in this order makes the column index 0 and the inspector index 1, which the
    // stretch factors here and setSizes() in updatePlaces() count on. With factors 1 and 0, extra
    // window width goes to the list.
    m_split->addWidget(m_column);
    m_split->addWidget(m_inspectorSlot);
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    m_inspectorSlot->hide();

    m_motion = new MotionModifier(NBOTheme::Motion::navigate(), this);

    // What the rows depend on queues one evaluation.
    auto rows = [this] { schedule(Pending::rows); };
    // These changes leave the rows alone, so the mirror is not read again. If an evaluation is
    // already queued it covers them, since evaluate() also updates the chrome.
    auto chromeOnly = [this] { schedule(Pending::chrome); };
    if (model) {
        connect(model, &AppModel::revisionChanged, this, rows);
        connect(model, &AppModel::storeChanged, this, rows);
        connect(model, &AppModel::metaChanged, this, rows);
        connect(model, &AppModel::onlineChanged, this, rows);
        connect(model, &AppModel::statusChanged, this, chromeOnly);
        connect(model, &AppModel::finderRegisteredChanged, this, chromeOnly);
        connect(model, &AppModel::finderEnabledChanged, this, chromeOnly);
        connect(model->settings(), &AppSettings::gridViewChanged, this, chromeOnly);
    }
    if (nav) {
        connect(nav, &Navigator::sectionChanged, this, rows);
        connect(nav, &Navigator::folderIDChanged, this, rows);
        connect(nav, &Navigator::searchTextChanged, this, rows);
        connect(nav, &Navigator::filterChanged, this, rows);
        connect(nav, &Navigator::searchEverywhereChanged, this, rows);
        // The inspector, selection and renaming handlers run at once instead of through
        // schedule(), because they work on the rows already shown.
        connect(nav, &Navigator::showInspectorChanged, this, &BrowserView::updatePlaces);
        connect(nav, &Navigator::selectionChanged, this, &BrowserView::followSelection);
        connect(nav, &Navigator::renamingIDChanged, this, &BrowserView::followRenaming);
        // The field and the navigator are bound both ways. The comparison ends the loop: typed
        // text comes back equal and setText() is skipped, which would otherwise move the cursor to
        // the end while typing.
        connect(nav, &Navigator::searchTextChanged, this, [this] {
            if (m_search->text() != m_nav->searchText()) m_search->setText(m_nav->searchText());
        });
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (m_nav) m_nav->setSearchText(text);
        });
    }
    // Connected after setModel(), because an item view gets a new selection model when its model
    // is set.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_applyingSelection) return;
        QSet<QString> ids;
        // selectedRows() lists only rows selected in all their columns, which is why
        // applySelection() selects from column 0 to the last one.
        for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
            if (const BrowserRow *row = m_items->row(index)) ids.insert(row->item.id);
        writeBackSelection(ids);
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // Opening takes the clicked row alone, as the mirror has it now. While
        // the mirror is listed again from the beginning (the server's feed
        // went backwards), it lacks items the server has until their page
        // comes: the row's own item opens then.
        const BrowserRow *row = m_items->row(index);
        if (!row) return;
        const std::vector<DriveItem> found = selectedItems({row->item.id});
        if (!found.empty())
            open(found.front());
        else if (m_model && m_model->store() && ChangeDetector::isListing(*m_model->store()))
            open(row->item);
    });
    // A hidden grid's column count is ignored here; showPage() takes it over when the grid becomes
    // the current page.
    connect(m_grid, &BrowserGrid::columnCountChanged, this, [this](int columns) {
        if (m_pages->currentWidget() == m_grid) setGridColumns(columns);
    });
    // The rename field is a child of the viewport and belongs to no cell, so it has to be placed
    // again as the rows move under it.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &BrowserView::placeRenameField);
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &BrowserView::placeRenameField);
    m_table->viewport()->installEventFilter(this);
    m_grid->viewport()->installEventFilter(this);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] { update(); });
    BrowserStatusBar::attach(this);
    BrowserDropTarget::attach(this);

    // The places are filled first, then evaluated directly, so that rows and chrome are set when
    // the constructor returns. As m_evaluated is still false, this first content appears without a
    // transition.
    fillBrowserPlaces(*this);
    evaluate();
}

// The rename field is closed while the members and child widgets still exist, so nothing it does
// while being torn down reaches the navigator.
BrowserView::~BrowserView() {
    closeRenameField();
}

std::optional<QString> BrowserView::currentFolderID() const {
    if (!m_model || !m_nav) return std::nullopt;
    return nubo::currentFolderID(*m_model, *m_nav);
}

bool BrowserView::usesServerContentSearch() const {
    return m_model && m_nav && nubo::usesServerContentSearch(*m_model, *m_nav);
}

const std::vector<BrowserRow> &BrowserView::rows() const {
    return m_items->rows();
}

// The lookup goes through the model and not through the rows shown, so ids selected elsewhere can
// be found too, and a vanished model gives an empty list.
std::vector<DriveItem> BrowserView::selectedItems(const QSet<QString> &ids) const {
    if (!m_model) return {};
    return nubo::selectedItems(*m_model, ids);
}

// evaluate() resets m_pending, so a call still waiting in the event queue finds nothing to do
// unless something new was scheduled meanwhile.
void BrowserView::refresh() {
    evaluate();
}

// Keeps the highest level asked for, which relies on the enum's order none, chrome, sort, rows,
// each level including the work of those below it. Example: chrome, rows and sort asked for in one
// turn raise m_pending to chrome, then rows, where it stays; a single call is posted and it runs
// evaluate().
void BrowserView::schedule(Pending level) {
    const bool queued = m_pending != Pending::none;
    if (level > m_pending) m_pending = level;
    if (queued) return;
    // Queued with this view as context, so the call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The level is taken and cleared before the work starts, so that a change signalled
            // during the work posts a new call instead of being swallowed.
            const Pending level = m_pending;
            m_pending = Pending::none;
            if (level == Pending::rows)
                evaluate();
            else if (level == Pending::sort)
                sortRows();
            else if (level == Pending::chrome)
                updateChrome();
        },
        Qt::QueuedConnection);
}

void BrowserView::evaluate() {
    m_pending = Pending::none;
    if (!m_model || !m_nav) return;
    const bool server = nubo::usesServerContentSearch(*m_model, *m_nav);
    BrowserSortKeys keys;
    // In the server's content search the list holds no rows; the results page stands in for it,
    // and updateChrome() must therefore test for the search before it tests for emptiness.
    std::vector<BrowserRow> rows =
        server ? std::vector<BrowserRow>{} : browserRows(*m_model, *m_nav, m_sortOrder, &keys);
    setRows(std::move(rows), std::move(keys));
    // The page is made or dropped only when the mode flips. Editing the search text while the
    // server search goes on keeps the same page.
    if (m_serverSearch != server) {
        m_serverSearch = server;
        // Each content search starts with a view of its own.
        if (m_searchResults) {
            m_pages->removeWidget(m_searchResults);
            // removeWidget() does not delete the page. Until the deferred deletion clears the
            // QPointer, m_serverSearch is what keeps the old page from being chosen.
            m_searchResults->deleteLater();
        }
        if (server) {
            QWidget *results = searchResultsFactory() ? searchResultsFactory()(*m_model, *m_nav, m_pages) : nullptr;
            if (!results) {
                results = new PlaceholderPage(QStringLiteral("SearchResultsView"), m_pages);
                results->setObjectName(QStringLiteral("SearchResultsView"));
            }
            m_searchResults = results;
            m_pages->addWidget(results);
        }
    }
    const QString key = nubo::contentKey(*m_nav);
    const QString oldKey = m_contentKey;
    m_contentKey = key;
    // The new page must be current before the transition starts to fade it in. The key comparison
    // keeps a mere refresh of the same content from animating.
    showRows();
    if (m_evaluated && key != oldKey) transition(oldKey);
    m_evaluated = true;
    Q_EMIT rowsChanged();
}

void BrowserView::sortRows() {
    m_pending = Pending::none;
    if (!m_model || !m_nav) return;
    // Reordering can disturb the table's selection; the write-back is blocked and showRows() then
    // selects the navigator's ids at their new positions.
    m_applyingSelection = true;
    m_items->reorderRows([this](const std::vector<BrowserRow> &rows, BrowserSortKeys &keys) {
        return sortSectionOrder(rows, *m_nav, m_sortOrder, keys);
    });
    m_applyingSelection = false;
    showRows();
    Q_EMIT rowsChanged();
}

void BrowserView::setRows(std::vector<BrowserRow> rows, BrowserSortKeys keys) {
    // Replacing the rows can clear the table's selection. Unblocked, that would be written back as
    // if the user had deselected everything.
    m_applyingSelection = true;
    m_items->setRows(std::move(rows), std::move(keys));
    m_applyingSelection = false;
}

// The page comes first, because followRenaming() looks at the current page to choose the field's
// parent.
void BrowserView::showRows() {
    updateChrome();
    applySelection();
    followRenaming();
}

// Uses the rows already in the item model, so a chrome-only update can run it alone. An empty list
// wins over the grid setting.
void BrowserView::updateChrome() {
    if (!m_model || !m_nav) return;
    const std::vector<BrowserRow> &shown = m_items->rows();
    // The page: the content search, the empty state, the grid or the table.
    if (m_serverSearch && m_searchResults)
        showPage(m_searchResults);
    else if (shown.empty())
        showPage(m_emptyHolder);
    else if (m_model->settings()->gridView())
        showPage(m_grid);
    else
        showPage(m_table);
    rebuildEmptyState();
    m_chrome->setTitle(browserTitle(*m_model, *m_nav));
    m_chrome->setSubtitle(browserSubtitle(*m_model, *m_nav, shown));
    m_search->setPlaceholderText(searchPrompt(*m_model, *m_nav));
    updatePlaces();
}

void BrowserView::updatePlaces() {
    if (!m_nav) return;
    m_pathSlot->setVisible(m_nav->section() == SidebarItem::drive);
    m_filterSlot->setVisible(!m_serverSearch && m_nav->isSearching());
    m_statusSlot->setVisible(!m_serverSearch);
    const bool inspector = m_nav->showInspector();
    // While the view is on screen this branch runs just when the inspector opens or closes, so
    // other updates do not reset a width the user dragged.
    if (inspector != m_inspectorSlot->isVisible()) {
        m_inspectorSlot->setVisible(inspector);
        if (inspector) {
            const int total = m_split->width();
            // At a width of 1000 with the handle at 1, the list gets 1000 - 300 - 1 = 699 and the
            // inspector 300. The lower bound of 1 covers a splitter narrower than the inspector,
            // where the difference would be negative.
            m_split->setSizes({std::max(1, total - inspectorIdeal - m_split->handleWidth()), inspectorIdeal});
        }
    }
}

QWidget *BrowserView::currentPage() const {
    return m_pages->currentWidget();
}

void BrowserView::showPage(QWidget *page) {
    if (m_pages->currentWidget() == page) return;
    m_pages->setCurrentWidget(page);
    if (page == m_grid) setGridColumns(m_grid->columnCount());
    placeRenameField();
}

void BrowserView::rebuildEmptyState() {
    const std::optional<EmptyStateContent> content =
        m_model && m_nav && !m_serverSearch && m_items->rows().empty() ? emptyStateFor(*m_model, *m_nav) : std::nullopt;
    const QVariant previous = m_emptyHolder->property("nubo-empty-key");
    QString key;
    if (content) {
        // The key joins what the empty state displays. The separator keeps neighbouring texts
        // apart: without it, "ab" and "c" would give the same key as "a" and "bc".
        key = content->symbol + u'\x1f' + content->title + u'\x1f' + content->message + u'\x1f' +
              QString::number(content->progress);
        for (const EmptyStateAction &action : content->actions)
            key += u'\x1f' + action.title;
    }
    // Equal content keeps its widget, so repeated evaluations do not restart the busy indicator or
    // replace a button under the pointer. An empty key means that there is no content, hence no
    // widget to expect.
    if (previous.isValid() && previous.toString() == key && (m_emptyState || key.isEmpty())) return;
    m_emptyHolder->setProperty("nubo-empty-key", key);
    // The buttons that change filter, search, scope or section do so through the navigator, whose
    // signals queue the evaluation, so such a button is deleted in a later turn and not inside its
    // own click. The QPointer turns null by itself.
    delete m_emptyState.data();
    if (!content) return;
    QList<QWidget *> actions;
    if (content->progress) {
        auto *busy = new BusyIndicator(16);
        busy->setObjectName(QStringLiteral("empty-progress"));
        actions.append(busy);
    }
    for (const EmptyStateAction &action : content->actions) {
        auto *button = new QPushButton(action.title);
        button->setObjectName(QStringLiteral("empty-action"));
        button->setProperty("accent", action.prominent);
        const int kind = int(action.kind);
        connect(button, &QPushButton::clicked, this, [this, kind] { runEmptyStateAction(kind); });
        actions.append(button);
    }
    auto *state = new NBOEmptyState(content->symbol, content->title, content->message, emptyStateWidth, actions, m_emptyHolder);
    state->setObjectName(QStringLiteral("browser-empty-state"));
    m_emptyHolder->layout()->addWidget(state);
    m_emptyState = state;
}

// The navigator cases only change its state; its signals then bring the new rows. The upload and
// new folder cases do nothing when there is no current folder.
void BrowserView::runEmptyStateAction(int kind) {
    if (!m_model || !m_nav) return;
    using Kind = EmptyStateAction::Kind;
    switch (Kind(kind)) {
    case Kind::clearFilters:
        m_nav->setFilter(LocalSearch(QString()));
        break;
    case Kind::searchEverywhere:
        m_nav->setSearchEverywhere(true);
        break;
    case Kind::clearSearch:
        m_nav->setSearchText(QString());
        m_nav->setFilter(LocalSearch(QString()));
        break;
    case Kind::retry:
        commands::syncNow(*m_model);
        break;
    case Kind::upload:
        if (const std::optional<QString> folder = currentFolderID()) commands::uploadInto(*m_model, *folder);
        break;
    case Kind::newFolder:
        if (const std::optional<QString> folder = currentFolderID()) m_nav->setSheet(SheetKind::newFolder(*folder));
        break;
    case Kind::openDrive:
    case Kind::chooseInDrive:
        m_nav->setSection(SidebarItem::drive);
        break;
    case Kind::openSystemSettings:
        // No system pane approves the location here: Nubo turns it on itself.
        m_model->adopt(QStringLiteral("file manager location"), m_model->enableFinderLocation());
        break;
    }
}

// Turns the selected ids into runs of neighbouring rows, one range per run. The loop goes one step
// past the last row so that a run reaching the end is closed too. Example: of five rows, 1, 2 and
// 4 are selected; i = 3 closes the range 1 to 2, and i = 5 closes 4 to 4.
void BrowserView::applySelection() {
    if (!m_nav) return;
    const QSet<QString> &selection = m_nav->selection();
    QItemSelection ranges;
    const std::vector<BrowserRow> &shown = m_items->rows();
    const int last = BrowserItemModel::columnCount_ - 1;
    int start = -1;
    for (int i = 0; i <= int(shown.size()); ++i) {
        const bool in = i < int(shown.size()) && selection.contains(shown[size_t(i)].item.id);
        if (in && start < 0) start = i;
        if (!in && start >= 0) {
            ranges.select(m_items->index(start, 0), m_items->index(i - 1, last));
            start = -1;
        }
    }
    m_applyingSelection = true;
    // Selected ids without a row are simply not shown. They stay in the navigator because the
    // write-back is blocked, and empty ranges clear the table.
    m_table->selectionModel()->select(ranges, QItemSelectionModel::ClearAndSelect);
    m_applyingSelection = false;
    m_grid->viewport()->update();
}

// The navigator's selectionChanged leads back to applySelection(), whose guard stops the echo
// there.
void BrowserView::writeBackSelection(const QSet<QString> &ids) {
    if (m_nav) m_nav->setSelection(ids);
}

void BrowserView::followSelection() {
    applySelection();
    // The preview follows a single selected file while it is shown.
    if (!m_model || !m_nav) return;
    QuickLookCoordinator *quickLook = QuickLookCoordinator::shared();
    if (!quickLook->panel() || !quickLook->panel()->isVisible()) return;
    const QSet<QString> &selection = m_nav->selection();
    // With no selection or several items, the panel keeps the file it has.
    if (selection.size() != 1) return;
    const QString id = *selection.begin();
    if (quickLook->itemID() == id) return;
    if (const std::optional<DriveItem> item = m_model->item(id)) preview(*item);
}

// The indicator and the toolbar change at once, while the rows follow in the queued sort, so
// several changes in one turn cost one sort.
void BrowserView::setSortOrder(const BrowserSortOrder &order) {
    if (order == m_sortOrder) return;
    m_sortOrder = order;
    m_table->showSortIndicator();
    Q_EMIT sortOrderChanged();
    schedule(Pending::sort);
}

SortSelection BrowserView::sortSelection() const {
    return nubo::sortSelection(m_sortOrder);
}

void BrowserView::setSortSelection(SortSelection selection) {
    setSortOrder(sortOrderFor(selection));
}

void BrowserView::open(const DriveItem &item) {
    if (item.isTrashed() || !m_nav) return;
    if (item.isFolder()) {
        // The direction passed here is what transition() reads later to choose the side the new
        // content slides in from.
        m_nav->navigate(item.id, Navigator::Direction::deeper);
        return;
    }
    if (m_model) m_model->adopt(QStringLiteral("open"), m_model->open(item));
}

void BrowserView::preview(const std::optional<DriveItem> &item) {
    if (!item || item->isFolder() || !m_model) return;
    QuickLookCoordinator *quickLook = QuickLookCoordinator::shared();
    if (m_keyboard) m_keyboard->previewOpened();
    // The coordinator is shared, so each preview replaces the handler set before, even when this
    // view's own is empty.
    quickLook->onKey = m_previewKeys;
    // The row or tile is where the panel zooms from.
    if (const std::optional<int> row = m_items->rowOf(item->id)) {
        if (m_pages->currentWidget() == m_table)
            AnchorRegistry::shared().registerRow(m_table, m_items->index(*row, 0), item->id);
        else if (m_pages->currentWidget() == m_grid)
            AnchorRegistry::shared().registerRow(m_grid, m_items->index(*row, 0), item->id);
    }
    m_model->adopt(QStringLiteral("preview"), previewFile(m_model, *item));
}

void BrowserView::setPreviewKeyHandler(std::function<bool(QKeyEvent *)> handler) {
    m_previewKeys = std::move(handler);
}

// Only sets the navigator's state. renamingIDChanged then runs followRenaming(), which opens the
// field if the item has a row on the table or grid page.
void BrowserView::startRename(const DriveItem &item) {
    if (!m_nav) return;
    m_nav->setSelection({item.id});
    m_nav->setRenamingID(item.id);
}

ItemMenu BrowserView::itemMenu(const std::vector<DriveItem> &items, bool withRename) {
    // The menu's callbacks can outlive the view, so they hold a QPointer and do nothing once it is
    // gone.
    QPointer<BrowserView> self = this;
    ItemMenu menu{m_model, m_nav, items, currentFolderID(), [self](const std::optional<DriveItem> &item) {
                      if (self) self->preview(item);
                  },
                  {}};
    if (withRename)
        menu.rename = [self](const DriveItem &item) {
            if (self) self->startRename(item);
        };
    return menu;
}

void BrowserView::showItemMenu(const std::vector<DriveItem> &items, const QPoint &globalPos, bool withRename) {
    if (itemMenuPresenter()) {
        itemMenuPresenter()(*this, items, globalPos, withRename);
        return;
    }
    popUpMenu(itemMenu(items, withRename).entries(), globalPos, this);
}

void BrowserView::setGridColumns(int columns) {
    if (columns == m_gridColumns) return;
    m_gridColumns = columns;
    Q_EMIT gridColumnsChanged();
}

// The id is kept and announced even when it has no row; just the scrolling needs one. Setting the
// same id again does not scroll back to it.
void BrowserView::setLeadID(const std::optional<QString> &id) {
    if (id == m_leadID) return;
    m_leadID = id;
    Q_EMIT leadIDChanged();
    if (!id) return;
    const std::optional<int> row = m_items->rowOf(*id);
    if (!row) return;
    if (m_pages->currentWidget() == m_table)
        m_table->scrollTo(m_items->index(*row, 0));
    else if (m_pages->currentWidget() == m_grid)
        m_grid->scrollToRow(*row);
}

void BrowserView::setDropTargeted(bool targeted) {
    if (targeted == m_dropTargeted) return;
    m_dropTargeted = targeted;
    Q_EMIT dropTargetedChanged();
}

// ---- inline rename ----

void BrowserView::followRenaming() {
    // Brings the field in line with the navigator's renamingID. It closes when there is no id,
    // when the item has no row, or when neither table nor grid is the current page.
    const std::optional<QString> id = m_nav ? m_nav->renamingID() : std::nullopt;
    const std::optional<int> row = id ? m_items->rowOf(*id) : std::nullopt;
    const bool shownHere = m_pages->currentWidget() == m_table || m_pages->currentWidget() == m_grid;
    if (!row || !shownHere) {
        closeRenameField();
        return;
    }
    QWidget *host = m_pages->currentWidget() == m_table ? m_table->viewport() : m_grid->viewport();
    // A field made for another item or for the other page's viewport cannot be reused, so it is
    // closed and made anew below.
    if (m_rename && (m_renameFor != *id || m_rename->parentWidget() != host)) closeRenameField();
    // A field that still fits is kept and only moved, so text being typed survives an evaluation
    // that replaces the rows.
    if (!m_rename) {
        // Copied, because the row can be replaced while the field is open.
        const DriveItem item = m_items->row(*row)->item;
        QPointer<Navigator> nav = m_nav;
        QPointer<AppModel> model = m_model;
        auto commit = [nav, model, item](const QString &text) {
            if (nav) nav->setRenamingID(std::nullopt);
            if (model) model->rename(item, text);
        };
        auto cancel = [nav] {
            if (nav) nav->setRenamingID(std::nullopt);
        };
        const Qt::Alignment alignment = host == m_grid->viewport() ? Qt::AlignHCenter : Qt::AlignLeft;
        m_rename = new RenameField(item.name, item.isFolder(), alignment, commit, cancel, host);
        m_renameFor = *id;
        m_rename->show();
    }
    placeRenameField();
}

void BrowserView::placeRenameField() {
    if (!m_rename) return;
    // The row is looked up by id each time, since a sort or an evaluation may have moved it.
    // Without a row the field stays where it is, and followRenaming() decides whether to close it.
    const std::optional<int> row = m_items->rowOf(m_renameFor);
    if (!row) return;
    QRect rect;
    if (m_rename->parentWidget() == m_table->viewport()) {
        rect = NameCellDelegate::nameRect(m_table->visualRect(m_items->index(*row, 0)));
        // The width is capped first, then the left edge moves out by 4 and 2 are taken off top and
        // bottom. A name area 500 wide and 28 high gives a field of 364 by 24.
        rect.setWidth(std::min(rect.width(), 360));
        rect = rect.adjusted(-4, 2, 0, -2);
    } else {
        // Where the tile's name is, T − 8 wide.
        rect = m_grid->cell()->renameFieldRect(m_grid->tileRect(*row));
        rect.setHeight(m_rename->sizeHint().height());
    }
    m_rename->setGeometry(rect);
}

void BrowserView::closeRenameField() {
    if (!m_rename) return;
    // The field goes without deciding anything: the navigator closed it.
    m_rename->setCallbacks({}, {});
    m_rename->hide();
    m_rename->setParent(nullptr);
    // Deletion is deferred because a commit or cancel clears renamingID and so leads here while
    // the field's own code may still be running.
    m_rename->deleteLater();
    m_rename = nullptr;
    m_renameFor.clear();
}

bool BrowserView::eventFilter(QObject *watched, QEvent *event) {
    // A filter sees the event before the viewport handles it. The zero timer lets the view lay its
    // rows out for the new size before the field is placed by them.
    if (event->type() == QEvent::Resize && (watched == m_table->viewport() || watched == m_grid->viewport()))
        QTimer::singleShot(0, this, &BrowserView::placeRenameField);
    return QWidget::eventFilter(watched, event);
}

// ---- the list area's content and its transition ----

void BrowserView::layoutListContent() {
    // The shift is applied on each layout, so a resize in the middle of a slide keeps the pages at
    // their current offset.
    const QRect area = m_listArea->rect();
    m_pages->setGeometry(area.translated(int(std::lround(m_shift)), 0));
}

// Fades the new content in and, when going deeper or shallower, slides it too. Lateral moves and
// reduced motion leave the start at 0, which makes it a plain fade.
void BrowserView::transition(const QString &) {
    if (!m_nav) return;
    const bool reduce = Appearance::shared()->reduceMotion();
    qreal from = 0;
    if (!reduce) {
        switch (m_nav->direction()) {
        case Navigator::Direction::deeper:
            from = insertionShift;
            break;
        case Navigator::Direction::shallower:
            from = -insertionShift;
            break;
        case Navigator::Direction::lateral:
            from = 0;
            break;
        }
    }
    // Hidden before the motion starts, so the new content does not flash at full opacity first.
    setFadeOpacity(m_pages, 0);
    m_motion->run(
        [this, from](qreal p) {
            // The offset shrinks as p goes from 0 to 1. Going deeper starts at 18: p = 0.25 gives
            // 13.5, which layoutListContent() rounds to 14 pixels to the right; shallower mirrors
            // this to the left.
            m_shift = from * (1 - p);
            setFadeOpacity(m_pages, p);
            layoutListContent();
        },
        [this] {
            // Sets the resting state outright, so the end does not depend on the last value of p.
            m_shift = 0;
            setFadeOpacity(m_pages, 1);
            layoutListContent();
        });
}

} // namespace nubo
