/*
 * Shows journal events as widgets, once for the whole account with paging and once for a single
 * item. In both views a signal of the model starts a coroutine, which asks the server for a page,
 * stores the outcome in the view's fields and calls render() to rebuild the widgets from them. The
 * coroutines are static and hold the view by QPointer, so each checks after its wait that the view
 * still exists. Results can come back late or out of order; generation counters and cancellation
 * tokens decide which ones may still be written.
 */
#include "app/insight/ActivityViews.h"

#include "app/insight/ActivityTexts.h"
#include "app/insight/InsightWidgets.h"
#include "app/model/AppModel.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextError.h"
#include "platform/Clock.h"
#include "sync/OperationJournal.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

// Empties a layout from the front until takeAt() returns null. The widgets are hidden at once
// because deleteLater() waits for the event loop, and until then they would stay visible beside
// their replacements. takeAt() hands over the layout item, so it is deleted here.
void dropAll(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

ActivityRow::ActivityRow(const ActivityEvent &event, bool compact, bool showsTarget, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QFont &iconFont = compact ? NBOTheme::caption() : NBOTheme::body();
    auto *icon = new NBOSymbol(activityPresentation(event).symbol, QFontMetricsF(iconFont).height() * 0.9,
                               NBOTheme::accent(), this);
    // A fixed width lets the texts of successive rows start at the same place, whatever the width
    // of each symbol.
    icon->setFixedWidth(18);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    const QString main = activity::mainLine(event, showsTarget);
    const QString detail = activity::detailLine(event, compact, Clock::shared()->now());
    lines->addWidget(
        line(main, compact ? NBOTheme::callout() : NBOTheme::body(), NBOTheme::textPrimary(), 2));
    lines->addWidget(line(detail, NBOTheme::caption(), NBOTheme::textTertiary(), 1));
    row->addLayout(lines, 1);
    // Joins both lines, so that assistive tools can announce the event under a single name.
    setAccessibleName(main + QStringLiteral(", ") + detail);
}

// ---- ActivityView ----

ActivityView::ActivityView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("activity-view"));
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Activité"));
    m_chrome->setSubtitle(QStringLiteral("Journal du compte"));
    auto *toolBar = new QToolBar;
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *space = new QWidget(toolBar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(space);
    auto *refresh = new QAction(actionText(QStringLiteral("Actualiser")), toolBar);
    refresh->setProperty("symbol", QStringLiteral("arrow.clockwise"));
    refresh->setIcon(
        symbols::tintedIcon(QStringLiteral("arrow.clockwise"), 16, NBOTheme::textSecondary().resolved()));
    toolBar->addAction(refresh);
    m_chrome->setToolBar(toolBar);
    connect(refresh, &QAction::triggered, this, &ActivityView::reload);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);
    m_loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new BusyIndicator(24, m_loading), 0, Qt::AlignCenter);
    m_pages->addWidget(m_loading);
    auto *retry = new QPushButton(actionText(QStringLiteral("Réessayer")));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, &ActivityView::reload);
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Activité indisponible"),
                                 QString(), 420, {retry}, m_pages);
    m_pages->addWidget(m_failed);
    m_empty =
        new NBOEmptyState(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Aucune activité"),
                          QStringLiteral("Les ajouts, modifications, partages et suppressions de votre Drive "
                                         "apparaîtront ici, d’où qu’ils viennent."),
                          420, {}, m_pages);
    m_pages->addWidget(m_empty);
    m_list = new ScreenColumn(900, 20, 4, m_pages);
    m_pages->addWidget(m_list);

    // Follows the model before the first load starts, then draws the state as it is; later drawing
    // happens when a load finishes or older events are asked for.
    const auto follow = [this] { startReload(true); };
    connect(model, &AppModel::revisionChanged, this, follow);
    follow();
    render();
}

ActivityView::~ActivityView() = default;

void ActivityView::reload() {
    startReload(false);
}

// Gives each request a number higher than the last, which load() uses to order the answers. Loads
// that follow the model go through the keyed task with the revision as key; a reload asked for by
// the user is spawned on the model instead, so it runs even though the revision has not changed.
void ActivityView::startReload(bool viewTask) {
    if (!m_model) return;
    // The lambdas capture this guarded pointer rather than `this`, since the view may be destroyed
    // before the task starts or ends.
    const QPointer<ActivityView> self(this);
    const quint64 generation = ++m_issued;
    if (viewTask) {
        m_task->ensure(QString::number(m_model->revision()),
                       [self, generation](CancellationToken token, quint64) {
                           return load(self, generation, std::move(token));
                       });
        return;
    }
    m_model->spawn(QStringLiteral("activity reload"), [self, generation](CancellationToken token) {
        return load(self, generation, std::move(token));
    });
}

QCoro::Task<void> ActivityView::load(QPointer<ActivityView> self, quint64 generation,
                                     CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // The coroutine keeps its own client object across the wait, independent of what the model
    // holds by then.
    const NextClient client = *next;
    std::optional<ActivityPage> page;
    QString failure;
    try {
        page = co_await next::accountActivity(client, std::nullopt, pageSize, token);
    } catch (...) {
        // Keeps the message as text, so that the decision to show it can wait until the checks
        // below have passed.
        failure = userMessage(std::current_exception());
    }
    // An older reload never replaces what a newer one wrote; one cut short shows nothing.
    if (!self || generation < self->m_written || token.isCancelled()) co_return;
    self->m_written = generation;
    // A new first page replaces the whole list, including older pages added to it, so the list
    // generation moves on and makes any older page still under way out of date.
    if (page) {
        self->m_events = std::move(page->events);
        self->m_more = page->more;
        self->m_state = Loadable<bool>::ready(true);
        ++self->m_listGeneration;
    } else if (self->m_events.empty()) {
        self->m_state = Loadable<bool>::failed(failure);
    } else {
        co_return;
    }
    self->render();
}

// Needs at least one event, because the last one's id marks where the next page begins. The flag
// is raised before the task is spawned, so a second click returns at once, and render() shows the
// button disabled meanwhile.
void ActivityView::loadOlder() {
    if (!m_model || m_loadingMore || m_events.empty()) return;
    m_loadingMore = true;
    render();
    const QPointer<ActivityView> self(this);
    m_model->spawn(QStringLiteral("activity older"),
                   [self](CancellationToken token) { return older(self, std::move(token)); });
}

QCoro::Task<void> ActivityView::older(QPointer<ActivityView> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    // Every way out with the view still alive has to lower the flag, or loadOlder() would refuse
    // all later requests.
    if (!next || self->m_events.empty()) {
        self->m_loadingMore = false;
        self->render();
        co_return;
    }
    const NextClient client = *next;
    // Both the cursor and the list generation are taken before the wait, as they describe the list
    // this request was made for.
    const QString before = self->m_events.back().id;
    const quint64 list = self->m_listGeneration;
    std::optional<ActivityPage> page;
    try {
        page = co_await next::accountActivity(client, before, pageSize, token);
    } catch (...) {
        // A failed page leaves the events and m_more untouched, so the button comes back and the
        // same page can be asked for again.
        page.reset();
    }
    if (!self) co_return;
    // Lowered before the list is compared, so that a dropped page also gives the button back.
    self->m_loadingMore = false;
    // A page asked against a list that a reload replaced since is dropped.
    if (page && list == self->m_listGeneration) {
        // Appending keeps the order that the day groups and the next cursor rely on. A page asked
        // for in list generation 2 does not get here once a reload has made it 3, as its events
        // would continue a list that is gone.
        for (ActivityEvent &event : page->events)
            self->m_events.push_back(std::move(event));
        self->m_more = page->more;
    }
    self->render();
}

// Picks one page from the state, testing in order: loading, failure, no events, list. The list is
// rebuilt from m_events each time, so changes to the events or flags show up only after a call to
// this method.
void ActivityView::render() {
    if (m_state.isLoading()) {
        m_pages->setCurrentWidget(m_loading);
        return;
    }
    if (const auto failure = m_state.failure()) {
        m_failed->messageView()->setText(*failure);
        m_pages->setCurrentWidget(m_failed);
        return;
    }
    if (m_events.empty()) {
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_list->clear();
    // Reset along with the cleared column and set again below only if older events remain, so
    // olderButton() does not point to a button of the former list.
    m_older = nullptr;
    QVBoxLayout *column = m_list->column();
    for (const auto &[label, events] : activity::dayGroups(m_events, Clock::shared()->now())) {
        auto *header = line(label, NBOTheme::callout(), NBOTheme::textSecondary(), 1);
        header->setContentsMargins(0, 10, 0, 2);
        column->addWidget(header);
        for (const ActivityEvent &event : events) {
            auto *holder = new QWidget;
            auto *row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 2, 0, 2);
            row->addWidget(new ActivityRow(event, false, true, holder), 1);
            const std::optional<QString> reveal = activity::revealID(event);
            // The link is offered only for an item the model knows at this moment; an event about
            // an item it does not find gets a row without a link.
            if (reveal && m_model && m_model->item(*reveal)) {
                auto *show = new LinkButton(QStringLiteral("Afficher"), NBOTheme::callout(), holder);
                const QString id = *reveal;
                connect(show, &QAbstractButton::clicked, this, [this, id] {
                    // The click can come long after the row was built, so the model is checked
                    // again and the id is a copy owned by the lambda.
                    if (m_model) m_model->reveal(id);
                });
                row->addWidget(show, 0, Qt::AlignVCenter);
            }
            column->addWidget(holder);
        }
    }
    if (m_more) {
        m_older = new QPushButton(actionText(m_loadingMore
                                                 ? QStringLiteral("Chargement…")
                                                 : QStringLiteral("Afficher les événements plus anciens")));
        m_older->setAutoDefault(false);
        m_older->setEnabled(!m_loadingMore);
        connect(m_older, &QPushButton::clicked, this, &ActivityView::loadOlder);
        column->addWidget(m_older);
    }
    m_pages->setCurrentWidget(m_list);
}

// ---- FileActivitySection ----

FileActivitySection::FileActivitySection(AppModel *model, const DriveItem &item, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_id(item.id)
    , m_folder(item.isFolder())
    , m_rev(item.rev)
    , m_task(new KeyedTask(model, this)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    connect(model, &AppModel::revisionChanged, this, &FileActivitySection::follow);
    connect(model, &AppModel::onlineChanged, this, &FileActivitySection::follow);
    follow();
    render();
}

FileActivitySection::~FileActivitySection() = default;

// Builds the load key from id, revision and connectivity, for example "abc|12|false", which
// becomes "abc|12|true" when the network returns and so asks for a fresh load. If the model no
// longer finds the item, the last known revision stays in the key.
void FileActivitySection::follow() {
    if (!m_model) return;
    if (const std::optional<DriveItem> item = m_model->item(m_id)) m_rev = item->rev;
    const QString key = m_id + u'|' + QString::number(m_rev) + u'|' +
                        (m_model->online() ? QStringLiteral("true") : QStringLiteral("false"));
    const QPointer<FileActivitySection> self(this);
    m_task->ensure(key, [self](CancellationToken token, quint64) { return load(self, std::move(token)); });
}

QCoro::Task<void> FileActivitySection::load(QPointer<FileActivitySection> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    // For an id that the operation journal counts as local no request is made, and m_page stays as
    // it was.
    if (!next || OperationJournal::isLocal(self->m_id)) co_return;
    const NextClient client = *next;
    std::optional<ActivityPage> page;
    QString failure;
    try {
        if (self->m_folder)
            page = co_await next::folderActivity(client, self->m_id, std::nullopt, asked, token);
        else
            page = co_await next::fileActivity(client, self->m_id, std::nullopt, asked, token);
    } catch (...) {
        // The error is wrapped to read its code, so that being offline gets a calm hint instead of
        // the general message.
        const std::exception_ptr error = std::current_exception();
        failure = NextError::wrap(error).code() == QLatin1String("offline")
                      ? QStringLiteral("Disponible une fois en ligne.")
                      : userMessage(error);
    }
    // A cancelled load writes nothing, which keeps an answer for a former key from replacing the
    // current one.
    if (!self || token.isCancelled()) co_return;
    // Unlike the account's journal, a failure here replaces the page shown before, and the section
    // displays the message in its place.
    self->m_page =
        page ? Loadable<ActivityPage>::ready(std::move(*page)) : Loadable<ActivityPage>::failed(failure);
    self->render();
}

void FileActivitySection::render() {
    dropAll(m_column);
    if (m_page.isLoading()) {
        m_column->addWidget(new BusyIndicator(16, this), 0, Qt::AlignLeft);
        return;
    }
    if (const auto failure = m_page.failure()) {
        m_column->addWidget(line(*failure, NBOTheme::caption(), NBOTheme::textTertiary()));
        return;
    }
    // The value can be read directly, as loading and failure have both returned above.
    const ActivityPage &page = *m_page.value();
    if (page.events.empty())
        m_column->addWidget(line(QStringLiteral("Aucun événement enregistré."), NBOTheme::callout(),
                                 NBOTheme::textSecondary()));
    // One event more is asked for than is shown: with 7 received, six rows appear and the seventh
    // only proves that older ones exist.
    for (std::size_t i = 0; i < page.events.size() && i < shown; ++i)
        m_column->addWidget(new ActivityRow(page.events[i], true, false, this));
    // Either sign is enough for the note: the server's own flag, or a full answer of 7. Four
    // events without the flag give four rows and no note.
    if (page.more || page.events.size() >= std::size_t(asked))
        m_column->addWidget(line(QStringLiteral("Les événements plus anciens sont dans Activité."),
                                 NBOTheme::caption(), NBOTheme::textTertiary()));
}

} // namespace nubo
