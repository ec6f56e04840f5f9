/*
 * Shows a search, by words or by meaning, as one page of a stack: loading, failure, an empty state
 * or a result list. The navigator holds the text, scope, mode and selection; the controls write to
 * it, and its signals come back through follow(), which restarts the search when its key changes.
 * load() waits, asks the server and hands the outcome to store(), which keeps the newest outcome
 * of each mode and refills that mode's list, and refresh() picks the page. Selection runs both
 * ways between the lists and the navigator, with m_syncing stopping the echo.
 */
#include "app/ask/SearchResultsView.h"

#include "app/ask/AskWidgets.h"
#include "app/ask/SearchTexts.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/TextBlock.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"
#include "nextapi/ServerMeta.h"
#include "platform/Clock.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int headerHeight = 36;
constexpr int indent = 32;
constexpr qreal stateWidth = 420;

// The scope picker's segments, in order.
struct ScopeSegment {
    // Plain UTF-8 bytes, which keeps the table constexpr; makeHeader decodes them with fromUtf8.
    const char *title;
    SearchScope scope;
};
constexpr ScopeSegment scopeSegments[] = {
    {"Noms et contenu", SearchScope::all},
    {"Noms", SearchScope::name},
    {"Contenu", SearchScope::content},
};

QString listStyle() {
    // The colour is written into the sheet as numbers, so the sheet does not follow the theme by
    // itself: ResultList sets it again whenever the appearance changes.
    const QColor selected = NBOTheme::accentSelection().resolved();
    return QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                          "QListWidget::item { border-radius: 6px; padding: 0 8px; }"
                          "QListWidget::item:selected { background-color: rgba(%1, %2, %3, %4); }")
        .arg(selected.red())
        .arg(selected.green())
        .arg(selected.blue())
        .arg(selected.alpha());
}

// The page of a row, and a line of text, in the caption font.
QWidget *captionText(const QString &text, const ThemeColor &colour) {
    // Created without a parent; the layout it is added to gives it one.
    auto *label = new NBOText(text, NBOTheme::caption(), colour);
    label->setMaxLines(1);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// The trailing part of a file row: its page and where it matched.
QWidget *matchTrailing(const NextFile &file) {
    const MatchLabel label = matchLabel(file);
    // Without a page or a place of match there is nothing to lay out, and no empty holder is made.
    if (!label.page && !label.where) return nullptr;
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (label.page) row->addWidget(captionText(*label.page, NBOTheme::textSecondary()));
    if (label.where)
        row->addWidget(new SymbolLabel(QStringLiteral("text.magnifyingglass"), *label.where,
                                       NBOTheme::caption(), NBOTheme::accent()));
    return holder;
}

// A column of a row's widgets, 3 apart, with 3 above and below.
QWidget *rowColumn(QWidget *first) {
    // The row's layout must stay a QVBoxLayout: addIndented casts to it without a check.
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(3);
    first->setParent(row);
    column->addWidget(first);
    return row;
}

void addIndented(QWidget *row, QWidget *child) {
    auto *line = new QHBoxLayout;
    line->setContentsMargins(indent, 0, 0, 0);
    child->setParent(row);
    line->addWidget(child);
    // Valid only for rows made by rowColumn, whose layout is known to be a QVBoxLayout.
    static_cast<QVBoxLayout *>(row->layout())->addLayout(line);
}

QListWidgetItem *addRow(ResultList *list, const QString &id, QWidget *widget) {
    // Constructing the item with the list as parent already appends it. The id kept under UserRole
    // is the only link from a row back to its result: selection, activation and the context menu
    // all find the file or folder through it.
    auto *item = new QListWidgetItem(list);
    item->setData(Qt::UserRole, id);
    // The row's name, for the item view's own readers.
    item->setData(Qt::AccessibleTextRole, widget->accessibleName());
    list->setItemWidget(item, widget);
    return item;
}

void addHeading(ResultList *list, const QString &title) {
    auto *item = new QListWidgetItem(list);
    // Enabled but not selectable, and without an id: idOf gives an empty string for a heading,
    // which is how the other methods tell it from a result and skip it.
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = NBOTheme::caption();
    font.setWeight(QFont::DemiBold);
    auto *heading = new NBOText(title, font, NBOTheme::textSecondary());
    heading->setContentsMargins(0, 8, 0, 2);
    heading->setAccessibleName(title);
    list->setItemWidget(item, heading);
}

} // namespace

// ---- ResultList ----

ResultList::ResultList(QWidget *parent)
    : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No sideways scrolling is needed because fitRows gives the rows a width derived from the
    // viewport.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy a right click arrives as customContextMenuRequested, which the view answers
    // in showMenu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
    setSpacing(1);
    setViewportMargins(8, 4, 8, 4);
    setStyleSheet(listStyle());
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this,
            [this] { setStyleSheet(listStyle()); });
}

QString ResultList::idOf(const QListWidgetItem *item) {
    // A null item, as itemAt returns for empty space, gives the same empty id as a heading, so
    // callers need a single test.
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QSet<QString> ResultList::selectedIDs() const {
    QSet<QString> ids;
    for (const QListWidgetItem *item : selectedItems())
        if (const QString id = idOf(item); !id.isEmpty()) ids.insert(id);
    return ids;
}

void ResultList::keyPressEvent(QKeyEvent *event) {
    // Both the main Return key and the keypad's Enter are taken here and not passed on, so the
    // base class does not act on them as well. All other keys keep the list's usual navigation.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit returnPressed();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void ResultList::resizeEvent(QResizeEvent *event) {
    QListWidget::resizeEvent(event);
    // Wrapped texts change height with the width, so the rows are measured again after each
    // resize.
    fitRows();
}

// Gives each row that has a widget an explicit size, since an item does not take its height from
// the widget set on it. It has to run after rows are added, after a resize and when a list comes
// on show.
void ResultList::fitRows() {
    // With a spacing of 1, a viewport 600 wide gives rows of 600 - 2 - 16 = 582. One 90 wide would
    // give 72, which the lower bound raises to 100.
    const int width = std::max(viewport()->width() - 2 * spacing() - 16, 100);
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *entry = item(row);
        QWidget *widget = itemWidget(entry);
        if (!widget) continue;
        // Widgets with wrapping text are asked for their height at this very width; the others
        // give their usual hint. The minimum hint below then keeps a row from being cut.
        const int height =
            widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        const QSize size(width, std::max(height, widget->minimumSizeHint().height()));
        // Setting a hint makes the view lay out its items again, so unchanged rows are left alone.
        if (entry->sizeHint() != size) entry->setSizeHint(size);
    }
}

// ---- SearchResultsView ----

SearchResultsView::SearchResultsView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("search-results"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    // The header and the body create the widgets that the slots below use, so both must exist
    // before anything is connected or followed.
    makeBody();
    column->addWidget(m_body, 1);

    connect(nav, &Navigator::searchTextChanged, this, &SearchResultsView::follow);
    connect(nav, &Navigator::searchScopeChanged, this, &SearchResultsView::follow);
    connect(nav, &Navigator::searchSemanticChanged, this, &SearchResultsView::follow);
    connect(nav, &Navigator::selectionChanged, this, &SearchResultsView::followSelection);
    connect(model, &AppModel::metaChanged, this, &SearchResultsView::followNavigator);
    // The signals report only later changes. These two calls take over the state the navigator and
    // the model already have, and follow() starts the first search.
    followNavigator();
    follow();
}

SearchResultsView::~SearchResultsView() = default;

QWidget *SearchResultsView::makeHeader() {
    auto *bar = new RoundedBox(NBOTheme::surface(), std::nullopt, 0, this);
    bar->setFixedHeight(headerHeight);
    auto *stack = new QVBoxLayout(bar);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);

    // "Chercher dans": the scope, held while the search is by meaning.
    auto *segments = new QWidget(bar);
    segments->setAccessibleName(QStringLiteral("Chercher dans"));
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(2);
    m_scope = new QButtonGroup(this);
    m_scope->setExclusive(true);
    for (const ScopeSegment &segment : scopeSegments) {
        auto *button = new ToggleButton(QString::fromUtf8(segment.title), segments);
        // The button's id is the scope's own value, so a click converts straight back to a
        // SearchScope and follow() can find the button of a scope.
        m_scope->addButton(button, int(segment.scope));
        segmentRow->addWidget(button);
    }
    connect(m_scope, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_nav) m_nav->setSearchScope(SearchScope(id));
    });
    row->addWidget(segments, 0, Qt::AlignVCenter);

    m_semanticToggle = new ToggleButton(QStringLiteral("Par le sens"), bar);
    m_semanticToggle->setSymbol(QStringLiteral("sparkle.magnifyingglass"));
    m_semanticToggle->setToolTip(QStringLiteral("Rapproche votre phrase des passages qui veulent dire la "
                                                "même chose, même sans les mêmes mots. Calculé sur "
                                                "le serveur, sans service externe."));
    // clicked comes from the user alone, not from setChecked, so follow() can set the toggle
    // without writing back to the navigator.
    connect(m_semanticToggle, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_nav) m_nav->setSearchSemantic(on);
    });
    row->addWidget(m_semanticToggle, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_summary = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), bar);
    m_summary->setMaxLines(1);
    row->addWidget(m_summary, 0, Qt::AlignVCenter);
    stack->addLayout(row, 1);
    stack->addWidget(hairlineRule(bar));
    return bar;
}

// Builds every page once. Later only texts, list rows and the current page change, so the pointers
// kept as members stay valid for the life of the view.
void SearchResultsView::makeBody() {
    m_body = new QStackedWidget(this);
    auto *spinner = new BusyIndicator(24);
    m_loading = centredPage(spinner, m_body);
    m_body->addWidget(m_loading);

    QPushButton *retryButton = stateButton(QStringLiteral("Réessayer"), m_body);
    connect(retryButton, &QPushButton::clicked, this, &SearchResultsView::retry);
    // One page serves both modes; its message is left empty here and refresh() writes the
    // failure's text into it.
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Recherche indisponible"),
                                 QString(), stateWidth, {retryButton}, m_body);
    m_body->addWidget(m_failed);

    QPushButton *byWords = stateButton(QStringLiteral("Chercher par mots"), m_body);
    connect(byWords, &QPushButton::clicked, this, [this] {
        // Only the navigator is changed. Its signal leads to follow(), which starts the search by
        // words under its new key.
        if (m_nav) m_nav->setSearchSemantic(false);
    });
    m_semanticUnavailable = new NBOEmptyState(
        QStringLiteral("sparkle.magnifyingglass"), QStringLiteral("Recherche par le sens indisponible"),
        QStringLiteral("Le modèle du serveur ne répond pas en ce moment. La recherche par mots fonctionne."),
        stateWidth, {byWords}, m_body);
    m_body->addWidget(m_semanticUnavailable);

    m_noPassage = new NBOEmptyState(
        QStringLiteral("sparkle.magnifyingglass"), QStringLiteral("Aucun passage proche"),
        QStringLiteral("Aucun document indexé ne contient de passage proche de cette phrase."), stateWidth,
        {}, m_body);
    m_body->addWidget(m_noPassage);

    // Kept as a member because refresh() hides it when the server does not offer search by
    // meaning.
    m_bySense = stateButton(QStringLiteral("Chercher par le sens"), m_body);
    m_bySense->setProperty("accent", true);
    connect(m_bySense, &QPushButton::clicked, this, [this] {
        if (m_nav) m_nav->setSearchSemantic(true);
    });
    QPushButton *clear = stateButton(QStringLiteral("Effacer la recherche"), m_body);
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_nav) m_nav->setSearchText(QString());
    });
    m_noResult = new NBOEmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("Aucun résultat"),
                                   QString(), stateWidth, {m_bySense, clear}, m_body);
    m_body->addWidget(m_noResult);

    for (ResultList **list : {&m_words, &m_hits}) {
        *list = new ResultList(m_body);
        // `list` is the address of a member and ends with the loop, so the lambdas capture the
        // list itself.
        ResultList *made = *list;
        connect(made, &QListWidget::itemSelectionChanged, this, [this, made] {
            // Only the list on show may write the selection. The hidden one is updated by
            // followSelection too, and must not overwrite the navigator with the few ids it
            // happens to hold.
            if (m_syncing || !m_nav || !made->isVisible()) return;
            m_nav->setSelection(made->selectedIDs());
        });
        connect(made, &QAbstractItemView::doubleClicked, this, [this, made](const QModelIndex &index) {
            const QString id = ResultList::idOf(made->item(index.row()));
            // A double click acts on the row under the pointer alone, whatever else is selected; a
            // heading has no id and does nothing.
            if (!id.isEmpty()) activate({id});
        });
        connect(made, &ResultList::returnPressed, this, [this, made] { activate(made->selectedIDs()); });
        connect(made, &QWidget::customContextMenuRequested, this,
                [this, made](const QPoint &position) { showMenu(made, position); });
        m_body->addWidget(made);
    }
    unnamed(m_body);
}

void SearchResultsView::followNavigator() {
    if (!m_model || !m_nav) return;
    // The server's features may become known after the view was built, so this runs again on each
    // metaChanged. The page is refreshed as well because the offer on the "no result" page depends
    // on the same feature.
    const bool semanticOffered = m_model->meta().has(ServerMeta::Feature::semantic);
    m_semanticToggle->setVisible(semanticOffered);
    refresh();
}

void SearchResultsView::follow() {
    if (!m_nav) return;
    {
        // Checking a button here reflects the navigator's state and must not be reported by the
        // group as a new choice.
        const QSignalBlocker blocker(m_scope);
        if (QAbstractButton *button = m_scope->button(int(m_nav->searchScope()))) button->setChecked(true);
    }
    m_semanticToggle->setChecked(m_nav->searchSemantic());
    // The scope has no effect on a search by meaning, as load() passes it only to the search by
    // words.
    for (QAbstractButton *button : m_scope->buttons())
        button->setEnabled(!m_nav->searchSemantic());
    // A new identity cancels the running search and starts the next one.
    if (m_task->key() != searchKey(m_nav->searchText(), m_nav->searchScope(), m_nav->searchSemantic()))
        start(true);
    refresh();
}

// Starts a search under a new, higher number. With viewTask it belongs to the keyed task, which
// the next key cancels; otherwise it is a retry.
void SearchResultsView::start(bool viewTask) {
    if (!m_nav) return;
    const quint64 generation = ++m_issued;
    // The task can outlive the view, so it gets a guarded pointer and not `this`.
    const QPointer<SearchResultsView> self(this);
    if (viewTask) {
        m_task->restart(
            searchKey(m_nav->searchText(), m_nav->searchScope(), m_nav->searchSemantic()),
            [self, generation](CancellationToken token, quint64) { return load(self, generation, token); });
        return;
    }
    if (!m_model) return;
    // A retry has the same key as the failed search, so it runs as a task of the model instead of
    // the keyed one. Changing the search does not cancel it through m_task; its number decides in
    // store() whether its outcome still counts.
    m_model->spawn(QStringLiteral("search retry"),
                   [self, generation](CancellationToken token) { return load(self, generation, token); });
}

void SearchResultsView::retry() {
    start(false);
}

QCoro::Task<void> SearchResultsView::load(QPointer<SearchResultsView> self, quint64 generation,
                                          CancellationToken token) {
    // Static, with its arguments held by value, because the view may be destroyed during each
    // wait. `self` therefore has to be tested again after every co_await before a member is
    // touched.
    if (!self || !self->m_nav || !self->m_model) co_return;
    const QString query = self->m_nav->searchText().trimmed();
    // A blank query ends here: nothing is asked and nothing is stored, so earlier results stay in
    // place.
    if (query.isEmpty()) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // The typing debounce: of a quick run of keystrokes only the last one's
    // search gets past its wait.
    try {
        // Cancelling the token ends the wait with CancelledError, which is the ordinary way out
        // when another key is typed, not a failure to show.
        co_await nubo::sleep(debounceSeconds, token);
    } catch (const CancelledError &) {
        co_return;
    }
    if (!self || !self->m_nav || token.isCancelled()) co_return;
    // Remembered for the "no result" message, which names the query that was sent and not the text
    // typed since.
    self->m_asked = query;
    // Mode and scope are fixed before the request, so the answer is stored under the mode that was
    // asked even if the navigator has moved on when it arrives.
    const bool semantic = self->m_nav->searchSemantic();
    const SearchScope scope = self->m_nav->searchScope();
    // The request works on a copy held in the coroutine's own frame, so it does not depend on the
    // model across the wait.
    const NextClient client = *next;
    std::optional<SearchResults> words;
    std::optional<SemanticResults> hits;
    std::optional<QString> failure;
    try {
        if (semantic)
            hits = co_await next::semanticSearch(client, query, semanticLimit, token);
        else
            words = co_await next::search(client, query, scope, token);
    } catch (...) {
        // Only the text is recorded here. Whether it is shown is decided below, once the view is
        // known to exist and the token has been looked at.
        failure = userMessage(std::current_exception());
    }
    if (!self) co_return;
    // A failure after the search was replaced is dropped.
    if (failure && token.isCancelled()) co_return;
    if (semantic) {
        // Either the request returned and `hits` is set, or it threw and `failure` is, so one of
        // the two can be read. A success is passed on even after a cancellation, and store()
        // judges it by its number.
        const Loadable<SemanticResults> outcome =
            hits ? Loadable<SemanticResults>::ready(*hits) : Loadable<SemanticResults>::failed(*failure);
        // store() reads only the outcome of the given mode, so the other pointer may be null.
        self->store(true, generation, nullptr, &outcome);
    } else {
        const Loadable<SearchResults> outcome =
            words ? Loadable<SearchResults>::ready(*words) : Loadable<SearchResults>::failed(*failure);
        self->store(false, generation, &outcome, nullptr);
    }
}

void SearchResultsView::store(bool semantic, quint64 generation, const Loadable<SearchResults> *words,
                              const Loadable<SemanticResults> *hits) {
    // An older search never replaces what a newer one wrote.
    quint64 &written = semantic ? m_semanticWritten : m_wordsWritten;
    // If search 4 is retried as 5 and 5 answers first, the mark stands at 5 and the late 4 is
    // dropped. Each mode has its own mark, so a search by meaning does not shut out an older
    // answer by words.
    if (generation < written) return;
    written = generation;
    if (semantic) {
        // Compared before it is overwritten. The same outcome again does not rebuild the rows,
        // which leaves the list's scroll position as it was.
        const bool changed = !(m_semantic == *hits);
        m_semantic = *hits;
        if (changed) fillHits();
    } else {
        const bool changed = !(m_results == *words);
        m_results = *words;
        if (changed) fillWords();
    }
    refresh();
}

QString SearchResultsView::summary() const {
    if (!m_nav) return {};
    // value() is null while loading or after a failure, and the header then shows no summary.
    if (m_nav->searchSemantic()) return m_semantic.value() ? semanticSummary(*m_semantic.value()) : QString();
    return m_results.value() ? wordsSummary(*m_results.value()) : QString();
}

// Derives the page from the stored outcomes alone, so it can be called after any change and any
// number of times.
void SearchResultsView::refresh() {
    if (!m_nav || !m_model) return;
    m_summary->setText(summary());
    // Stays the choice when the mode has neither a failure nor a value.
    QWidget *page = m_loading;
    if (m_nav->searchSemantic()) {
        if (const std::optional<QString> failure = m_semantic.failure()) {
            m_failed->messageView()->setText(*failure);
            page = m_failed;
        } else if (const SemanticResults *hits = m_semantic.value()) {
            // Availability comes before emptiness: an answer given without the model must not be
            // shown as a search that found nothing. The casts give the branches one common type.
            page = !hits->available     ? static_cast<QWidget *>(m_semanticUnavailable)
                   : hits->hits.empty() ? static_cast<QWidget *>(m_noPassage)
                                        : static_cast<QWidget *>(m_hits);
        }
    } else {
        if (const std::optional<QString> failure = m_results.failure()) {
            m_failed->messageView()->setText(*failure);
            page = m_failed;
        } else if (const SearchResults *results = m_results.value()) {
            if (results->folders.empty() && results->files.empty()) {
                const bool semanticOffered = m_model->meta().has(ServerMeta::Feature::semantic);
                // Written at each refresh because it depends on both the last query sent and what
                // the server offers now.
                m_noResult->messageView()->setText(noResultMessage(m_asked, semanticOffered));
                m_bySense->setVisible(semanticOffered);
                page = m_noResult;
            } else {
                page = m_words;
            }
        }
    }
    m_body->setCurrentWidget(page);
    // The list may have been filled while hidden, when its viewport had another width.
    if (auto *list = qobject_cast<ResultList *>(page)) list->fitRows();
}

void SearchResultsView::fillWords() {
    // Clearing and refilling must not reach the navigator as a change of selection.
    // followSelection() at the end marks the rows whose ids are still selected.
    const QSignalBlocker blocker(m_words);
    m_words->clear();
    // Without a value, as after a failure, the list is left empty.
    if (const SearchResults *results = m_results.value()) {
        if (!results->folders.empty()) {
            addHeading(m_words, QStringLiteral("Dossiers"));
            for (const NextFolder &folder : results->folders) {
                auto *label = new SymbolLabel(QStringLiteral("folder"), shownName(folder.name),
                                              NBOTheme::body(), NBOTheme::textPrimary());
                label->textView()->setMaxLines(1);
                label->textView()->setElideMode(Qt::ElideMiddle);
                addRow(m_words, folder.id, rowColumn(label));
            }
        }
        addHeading(m_words, QStringLiteral("Fichiers"));
        for (const NextFile &file : results->files) {
            // The function given to the row keeps its own copy, since `file` refers into
            // m_results, which a later search replaces.
            const NextFile shown = file;
            QWidget *row = rowColumn(
                new NextFileRow(m_model, file, std::nullopt, [shown] { return matchTrailing(shown); }));
            if (file.match && file.match->snippet) addIndented(row, new SnippetText(*file.match));
            // Set before addRow, which copies the name into the item once.
            row->setAccessibleName(file.name);
            unnamed(row);
            addRow(m_words, file.id, row);
        }
    }
    m_words->fitRows();
    followSelection();
}

void SearchResultsView::fillHits() {
    // Blocked for the same reason as in fillWords, with the selection put back at the end.
    const QSignalBlocker blocker(m_hits);
    m_hits->clear();
    if (const SemanticResults *results = m_semantic.value()) {
        for (const SemanticHit &hit : results->hits) {
            // Worked out once and captured by value, so the row's function does not refer back to
            // the hit.
            const std::optional<QString> page = pageText(hit.passage.page);
            QWidget *row = rowColumn(new NextFileRow(m_model, hit.file, std::nullopt, [page]() -> QWidget * {
                return page ? captionText(*page, NBOTheme::textSecondary()) : nullptr;
            }));
            auto *passage = new NBOText(hit.passage.text, NBOTheme::callout(), NBOTheme::textSecondary());
            // A passage may be long; three lines keep several results in view.
            passage->setMaxLines(3);
            addIndented(row, passage);
            row->setAccessibleName(hit.file.name);
            unnamed(row);
            addRow(m_hits, hit.file.id, row);
        }
    }
    m_hits->fitRows();
    followSelection();
}

void SearchResultsView::followSelection() {
    // A change made by this method must not start it again while it is still walking the rows.
    if (!m_nav || m_syncing) return;
    const QSet<QString> &selection = m_nav->selection();
    m_syncing = true;
    // Both lists are marked, including the hidden one, so the selection is already right when the
    // other mode comes on show.
    for (ResultList *list : {m_words, m_hits}) {
        const QSignalBlocker blocker(list);
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem *item = list->item(row);
            const QString id = ResultList::idOf(item);
            // Rows outside the selection are cleared as well, and a heading, without an id, is
            // never marked.
            item->setSelected(!id.isEmpty() && selection.contains(id));
        }
        list->viewport()->update();
    }
    m_syncing = false;
}

void SearchResultsView::activate(const QSet<QString> &ids) {
    if (ids.isEmpty() || !m_model || !m_nav) return;
    // A single item is opened, even when several rows are selected.
    const QString id = *ids.constBegin();
    // Results of both modes are searched, whichever is on show, because each is kept while the
    // other is displayed. Files come first and are revealed in their folder; the folders found by
    // words come last.
    if (const SearchResults *results = m_results.value())
        for (const NextFile &file : results->files)
            if (file.id == id) {
                revealInBrowser(*m_model, file, *m_nav);
                return;
            }
    if (const SemanticResults *hits = m_semantic.value())
        for (const SemanticHit &hit : hits->hits)
            if (hit.file.id == id) {
                revealInBrowser(*m_model, hit.file, *m_nav);
                return;
            }
    if (const SearchResults *results = m_results.value())
        for (const NextFolder &folder : results->folders)
            if (folder.id == id) {
                // A folder is entered and not merely revealed, and the search is cleared along
                // with it.
                m_nav->setSearchText(QString());
                m_nav->navigate(folder.id, Navigator::Direction::deeper);
                return;
            }
}

std::vector<ItemMenuEntry> SearchResultsView::fileMenu(const NextFile &file) const {
    // The entries hold guarded pointers and a copy of the file. A search that finishes while the
    // menu is open may replace the results, and the model or the navigator may be gone by the time
    // an entry is picked.
    const QPointer<AppModel> model = m_model;
    const QPointer<Navigator> nav = m_nav;
    std::vector<ItemMenuEntry> entries;
    entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Afficher dans son dossier"),
                       QStringLiteral("folder"), false, [model, nav, file] {
                           if (model && nav) revealInBrowser(*model, file, *nav);
                       }});
    entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Ouvrir"),
                       QStringLiteral("arrow.up.forward.app"), false, [model, file] {
                           if (model)
                               model->adopt(QStringLiteral("open"), model->open(driveItem(file, *model)));
                       }});
    // Offered only when the server has the feature, which is read anew for each menu.
    if (m_model && m_model->meta().has(ServerMeta::Feature::ai))
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Demander à ce document…"),
                           QStringLiteral("sparkles"), false, [model, nav, file] {
                               if (model && nav) nav->setSheet(SheetKind::ask(driveItem(file, *model)));
                           }});
    entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Télécharger"),
                       QStringLiteral("arrow.down.circle"), false, [model, file] {
                           if (!model) return;
                           std::vector<DriveItem> items{driveItem(file, *model)};
                           model->adopt(QStringLiteral("download"), model->download(items, std::nullopt));
                       }});
    return entries;
}

std::vector<ItemMenuEntry> SearchResultsView::folderMenu(const NextFolder &folder) const {
    const QPointer<Navigator> nav = m_nav;
    // The id alone is enough to navigate, so the entry copies it and keeps nothing of the results.
    const QString id = folder.id;
    return {
        {ItemMenuEntry::Kind::button, QStringLiteral("Ouvrir"), QStringLiteral("folder"), false, [nav, id] {
             if (!nav) return;
             nav->setSearchText(QString());
             nav->navigate(id, Navigator::Direction::deeper);
         }}};
}

void SearchResultsView::showMenu(ResultList *list, const QPoint &position) {
    // The position is relative to the list's viewport, as itemAt expects. Empty space and headings
    // both give an empty id and open no menu.
    const QString id = ResultList::idOf(list->itemAt(position));
    if (id.isEmpty()) return;
    std::vector<ItemMenuEntry> entries;
    // The list that was clicked, not the navigator's mode, tells which results hold the id.
    if (list == m_hits) {
        if (const SemanticResults *hits = m_semantic.value())
            for (const SemanticHit &hit : hits->hits)
                if (hit.file.id == id) {
                    entries = fileMenu(hit.file);
                    break;
                }
    } else if (const SearchResults *results = m_results.value()) {
        for (const NextFile &file : results->files)
            if (file.id == id) entries = fileMenu(file);
        // Folders are looked through only when no file has the id.
        if (entries.empty())
            for (const NextFolder &folder : results->folders)
                if (folder.id == id) entries = folderMenu(folder);
    }
    popUpMenu(entries, list->viewport()->mapToGlobal(position), this);
}

void SearchResultsView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The lists have a transparent background, so this fill is what shows behind their rows. The
    // colour is resolved at each painting and so follows the appearance.
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
}

} // namespace nubo
