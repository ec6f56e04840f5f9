/*
 * Loads the server's administration report and shows one of three stacked pages: progress, failure
 * or dashboard. The constructor builds the pages and starts the first load; the toolbar action and
 * the retry button start another through reload. Both routes run the static coroutine load, which
 * stores its outcome in m_system and lets show pick the page. For a report, show calls fill, which
 * turns the rows of adminSections into cards. A change of appearance calls fill directly, on the
 * report already held.
 */
#include "app/insight/AdminView.h"

#include "app/insight/AdminRows.h"
#include "app/insight/InsightWidgets.h"
#include "app/model/AppModel.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

// A value the user can select, shown as plain text.
QLabel *selectableValue(const QString &text) {
    auto *label = new QLabel(shownText(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(NBOTheme::callout());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, NBOTheme::textPrimary().resolved());
    label->setPalette(palette);
    return label;
}

// Gives the new layout back through `row`. The holder owns that layout, so the caller has only the
// holder to place.
QWidget *rowHolder(QHBoxLayout **row) {
    auto *holder = new QWidget;
    *row = new QHBoxLayout(holder);
    (*row)->setContentsMargins(0, 0, 0, 0);
    (*row)->setSpacing(6);
    return holder;
}

// The two states without a verdict share the question mark. With no default case, a compiler that
// checks enum switches can point here when a state is added.
QString stateSymbol(AdminState state) {
    switch (state) {
    case AdminState::ok:
        return QStringLiteral("checkmark.circle.fill");
    case AdminState::failed:
        return QStringLiteral("xmark.octagon.fill");
    case AdminState::unreported:
    case AdminState::never:
        break;
    }
    return QStringLiteral("questionmark.circle");
}

ThemeColor stateColor(AdminState state) {
    switch (state) {
    case AdminState::ok:
        return NBOTheme::success();
    case AdminState::failed:
        return NBOTheme::danger();
    case AdminState::unreported:
    case AdminState::never:
        break;
    }
    return NBOTheme::textTertiary();
}

ThemeColor tintColor(AdminTint tint) {
    switch (tint) {
    case AdminTint::success:
        return NBOTheme::success();
    case AdminTint::danger:
        return NBOTheme::danger();
    case AdminTint::warning:
        break;
    }
    return NBOTheme::warning();
}

// Builds a widget with no parent; fill hands it to a card, whose layout takes it over. Note and
// failure rows return their single widget at once, while the other kinds fill a holder and leave
// by the last return.
QWidget *rowWidget(const AdminRow &row) {
    QHBoxLayout *layout = nullptr;
    QWidget *holder = nullptr;
    switch (row.kind) {
    case AdminRow::Kind::info: {
        holder = rowHolder(&layout);
        auto *label = line(row.label, NBOTheme::callout(), NBOTheme::textSecondary(), 1);
        // The fixed policy holds the label at its own width, and the stretch of 1 on the value
        // gives the value the rest of the row.
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(label, 0, Qt::AlignTop);
        layout->addSpacing(12);
        layout->addWidget(selectableValue(row.text), 1);
        holder->setAccessibleName(row.label + QStringLiteral(" : ") + row.text);
        break;
    }
    case AdminRow::Kind::status: {
        holder = rowHolder(&layout);
        auto *symbol = new NBOSymbol(stateSymbol(row.state), 14, stateColor(row.state));
        layout->addWidget(symbol, 0, Qt::AlignTop);
        auto *label = line(row.label, NBOTheme::callout(), NBOTheme::textPrimary(), 1);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(label, 0, Qt::AlignTop);
        layout->addSpacing(12);
        auto *detail = line(row.text, NBOTheme::caption(), NBOTheme::textSecondary(), 2);
        detail->setAlignment(Qt::AlignRight);
        layout->addWidget(detail, 1, Qt::AlignTop);
        holder->setAccessibleName(row.label + QStringLiteral(" : ") + row.text);
        break;
    }
    case AdminRow::Kind::note:
        return line(row.text, NBOTheme::callout(), NBOTheme::textSecondary());
    case AdminRow::Kind::job: {
        holder = rowHolder(&layout);
        auto *kind = line(row.label, NBOTheme::mono(), NBOTheme::textPrimary(), 1);
        kind->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(kind, 0, Qt::AlignVCenter);
        layout->addWidget(new NBOPill(row.status, std::nullopt, tintColor(row.tint)), 0, Qt::AlignVCenter);
        layout->addStretch(1);
        auto *count = line(row.text, NBOTheme::caption(), NBOTheme::textSecondary(), 1);
        count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(count, 0, Qt::AlignVCenter);
        holder->setAccessibleName(row.label + QStringLiteral(", ") + row.status + QStringLiteral(" : ") +
                                  row.text);
        break;
    }
    case AdminRow::Kind::failure: {
        auto *label = new TitleLabel(QStringLiteral("exclamationmark.triangle"), row.text,
                                     NBOTheme::callout(), NBOTheme::warning());
        label->textView()->setMaxLines(2);
        return label;
    }
    }
    return holder;
}

} // namespace

AdminView::AdminView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("admin-view"));
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Administration"));
    m_chrome->setSubtitle(QStringLiteral("Infrastructure du serveur — lecture seule"));
    auto *toolBar = new QToolBar;
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // An expanding empty widget pushes the action to the far end of the toolbar.
    auto *space = new QWidget(toolBar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(space);
    m_refresh = new QAction(actionText(QStringLiteral("Actualiser")), toolBar);
    m_refresh->setProperty("symbol", QStringLiteral("arrow.clockwise"));
    m_refresh->setIcon(
        symbols::tintedIcon(QStringLiteral("arrow.clockwise"), 16, NBOTheme::textSecondary().resolved()));
    toolBar->addAction(m_refresh);
    m_chrome->setToolBar(toolBar);
    connect(m_refresh, &QAction::triggered, this, &AdminView::reload);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(40, 40, 40, 40);
    loadingLayout->addWidget(new BusyIndicator(24, m_loading), 0, Qt::AlignHCenter | Qt::AlignTop);
    loadingLayout->addStretch(1);
    // A stacked widget makes the first page added its current one, so the progress shows from the
    // start without a call to show.
    m_pages->addWidget(m_loading);

    auto *retry = new QPushButton(actionText(QStringLiteral("Réessayer")));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, &AdminView::reload);
    m_failed = new NBOEmptyState(QStringLiteral("server.rack"), QStringLiteral("Vue indisponible"), QString(),
                                 420, {retry}, m_pages);
    m_pages->addWidget(m_failed);

    m_dashboard = new ScreenColumn(maxWidth, padding, spacing, m_pages);
    m_dashboard->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pages->addWidget(m_dashboard);
    // Selectable values keep a colour resolved when they were built, so the rows are rebuilt when
    // the appearance changes.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &AdminView::fill);

    const QPointer<AdminView> self(this);
    m_task->restart(QStringLiteral("admin"),
                    [self](CancellationToken token, quint64) { return load(self, std::move(token)); });
}

AdminView::~AdminView() = default;

// Spawns on the model instead of restarting m_task, so a running load is not replaced. Loads may
// overlap, and the last to end decides what m_system holds. Without a model it does nothing.
void AdminView::reload() {
    if (!m_model) return;
    const QPointer<AdminView> self(this);
    m_model->spawn(QStringLiteral("admin reload"),
                   [self](CancellationToken token) { return load(self, std::move(token)); });
}

// Static and given its arguments by value, so the coroutine's frame holds what it needs across the
// suspension. The view may be gone after co_await, hence the second test of self.
QCoro::Task<void> AdminView::load(QPointer<AdminView> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // This copy lives in the coroutine's frame until the request has ended.
    const NextClient client = *next;
    std::optional<AdminSystem> report;
    QString failure;
    try {
        report = co_await next::adminSystem(client, token);
    } catch (...) {
        // Any exception ends here as text, including one thrown for a cancellation; the test below
        // then drops the result if the token is cancelled.
        failure = adminFailureText(std::current_exception());
    }
    // A load cut short by the view's end or the application's shows nothing.
    if (!self || token.isCancelled()) co_return;
    // The report is empty exactly when an exception was caught. A failed reload replaces an
    // earlier report, so the dashboard gives way to the failure page.
    self->m_system =
        report ? Loadable<AdminSystem>::ready(std::move(*report)) : Loadable<AdminSystem>::failed(failure);
    self->show();
}

// Hides QWidget::show, which is not virtual: a call within this class picks the page, while a call
// through a QWidget pointer still makes the view visible.
void AdminView::show() {
    if (m_system.isLoading()) {
        m_pages->setCurrentWidget(m_loading);
    } else if (const auto failure = m_system.failure()) {
        m_failed->messageView()->setText(*failure);
        m_pages->setCurrentWidget(m_failed);
    } else {
        fill();
        m_pages->setCurrentWidget(m_dashboard);
    }
}

// Does nothing without a report, because the appearance can change during the first load or after
// a failure.
void AdminView::fill() {
    const AdminSystem *system = m_system.value();
    if (!system) return;
    // Without this, each refill would add another set of cards below the first.
    m_dashboard->clear();
    for (const AdminSection &section : adminSections(*system)) {
        auto *card = new SectionCard(section.title, section.symbol);
        for (const AdminRow &row : section.rows)
            card->add(rowWidget(row));
        m_dashboard->column()->addWidget(card);
    }
}

} // namespace nubo
