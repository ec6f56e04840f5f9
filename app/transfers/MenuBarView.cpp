/*
 * Builds the status icon's panel from the model and carries out its clicks. The body is never
 * patched: rebuild() replaces it whole, asking one builder per section, some of which return null
 * when they have nothing to show. Model signals reach it through schedule() and rebuildWhenFree(),
 * which merge bursts of changes and wait for a released mouse button; showing the panel rebuilds
 * it directly. The actions at the end go through the navigator or the shared commands, and those
 * that lead to another window also dismiss the panel. A separate keyed task refreshes the transfer
 * policy while the panel is visible.
 */
#include "app/transfers/MenuBarView.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SidebarFooter.h"
#include "app/shell/SyncStatusIcon.h"
#include "app/shell/SyncStatusText.h"
#include "app/transfers/MenuBarTexts.h"
#include "app/transfers/TransferRow.h"
#include "app/transfers/TransferSummaryView.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/ItemViews.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "sync/SyncStatus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int panelWidth = 348;
constexpr int inset = 16;
// The message of a failure row wraps at this width: the panel less the
// section's and the row's insets, the symbol and the button.
constexpr int failureTextWidth = 176;
constexpr int heldButtonRetryMs = 100;

// A free function with the pointer passed by value: the guard lives in the coroutine's frame and
// does not depend on the panel. If the model is gone when it starts, it ends at once.
QCoro::Task<void> refreshPolicyOf(QPointer<AppModel> model) {
    if (model) co_await model->refreshPolicy();
}

QWidget *rule(QWidget *parent) {
    return new Hairline(parent);
}

NBOText *sectionLabel(const QString &text, QWidget *parent) {
    QFont font = NBOTheme::sectionLabel();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto *label = new NBOText(text.toUpper(), font, NBOTheme::textTertiary(), parent);
    label->setMaxLines(1);
    return label;
}

// Installs the layout on `box` and sets its margins and spacing outright, as Qt would otherwise
// take both from the style.
QVBoxLayout *column(QWidget *box, const QMargins &margins, int spacing) {
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// A row drawn over its tint at 10 %, rounded.
class TintedRow : public QWidget {
public:
    TintedRow(const ThemeColor &tint, QWidget *parent)
        : QWidget(parent)
        , m_tint(tint) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Resolved at each paint, so the row follows the current appearance.
        painter.setBrush(m_tint.withOpacity(0.1).resolved());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    ThemeColor m_tint;
};

// An action tile: its symbol over its title, on the background colour in a
// rounded rectangle with a hairline border.
class Tile : public PlainButton {
public:
    Tile(const QString &name, const QString &symbol, const QString &title, QWidget *parent)
        : PlainButton(parent) {
        setObjectName(name);
        setAccessibleName(title);
        setProperty("symbol", symbol);
        // Expanding in width, so that together with the equal stretch given in tiles() the tiles
        // share the row evenly.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        content()->setDirection(QBoxLayout::TopToBottom);
        content()->setContentsMargins(4, 8, 4, 8);
        content()->setSpacing(3);
        content()->addWidget(new NBOSymbol(symbol, 16, NBOTheme::textPrimary(), this), 0, Qt::AlignHCenter);
        auto *text = new NBOText(title, NBOTheme::caption(), NBOTheme::textPrimary(), this);
        text->setMaxLines(1);
        text->setAlignment(Qt::AlignHCenter);
        content()->addWidget(text, 0, Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        {
            // The inner scope ends this painter before the base class paints: a widget can have
            // only one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
            painter.setBrush(NBOTheme::background().resolved());
            // Half a point inwards, so the 1-point border is not cut off at the widget's edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        }
        PlainButton::paintEvent(event);
    }
};

// A plain button of a symbol and a text (the footer's).
PlainButton *footerButton(const QString &name, const QString &symbol, const QString &title, QWidget *parent) {
    auto *button = new PlainButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->content()->setContentsMargins(4, 2, 4, 2);
    button->content()->setSpacing(5);
    button->content()->addWidget(new NBOSymbol(symbol, 13, NBOTheme::textSecondary(), button));
    auto *text = new NBOText(title, NBOTheme::callout(), NBOTheme::textSecondary(), button);
    text->setMaxLines(1);
    button->content()->addWidget(text);
    return button;
}

QPushButton *prominentButton(const QString &name, const QString &title, QWidget *parent) {
    auto *button = new QPushButton(actionText(title), parent);
    button->setObjectName(name);
    button->setProperty("accent", true);
    return button;
}

} // namespace

// Subscribes to what the sections display and builds a first body, so the panel has its content
// and size before it is shown.
MenuBarView::MenuBarView(AppModel *model, WindowActions actions, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("menubar-view"));
    setFixedWidth(panelWidth);
    m_policy = new KeyedTask(model, this);
    m_column = column(this, {}, 0);

    // These signals lead to the same full rebuild; which one fired does not matter, since
    // rebuild() reads everything from the model again. A new section that shows other data needs
    // its signal added here.
    for (auto signal :
         {&AppModel::phaseChanged, &AppModel::lockedChanged, &AppModel::accountChanged,
          &AppModel::onlineChanged, &AppModel::statusChanged, &AppModel::transfersChanged,
          &AppModel::conflictsChanged, &AppModel::quotaChanged, &AppModel::policyChanged,
          &AppModel::storeChanged, &AppModel::finderRegisteredChanged, &AppModel::finderEnabledChanged})
        connect(model, signal, this, &MenuBarView::schedule);
    // Kept apart from the list because a new revision also refreshes the policy, and only while
    // someone can see the result.
    connect(model, &AppModel::revisionChanged, this, [this] {
        schedule();
        if (isVisible()) refreshPolicy();
    });
    connect(model->settings(), &AppSettings::syncPausedChanged, this, &MenuBarView::schedule);
    rebuild();
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::schedule() {
    // Several changes in one turn of the event loop make one rebuild, and a
    // hidden panel is built when it shows.
    if (m_scheduled || !isVisible()) return;
    m_scheduled = true;
    // Queued, so it runs after the handlers of the current change, when the model's other signals
    // of the same turn have arrived too.
    QMetaObject::invokeMethod(this, &MenuBarView::rebuildWhenFree, Qt::QueuedConnection);
}

void MenuBarView::rebuildWhenFree() {
    // A button held down keeps its widget until it is released: a click is
    // not lost to a rebuild between the press and the release.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        // The scheduled flag stays set while waiting, so further changes start no second chain of
        // timers. They lose nothing, as the rebuild reads the model's latest state.
        QTimer::singleShot(heldButtonRetryMs, this, &MenuBarView::rebuildWhenFree);
        return;
    }
    // Cleared before rebuilding, so that a change signalled during the rebuild can schedule
    // another. If the panel was hidden meanwhile, nothing is built and showEvent() catches up.
    m_scheduled = false;
    if (isVisible()) rebuild();
}

void MenuBarView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Done at once and not through schedule(): changes made while hidden were ignored, so the old
    // body may be out of date and must not be seen.
    rebuild();
    refreshPolicy();
}

void MenuBarView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden panel has no use for the policy; the next show starts a new refresh.
    m_policy->cancel();
}

void MenuBarView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
}

void MenuBarView::refreshPolicy() {
    if (!m_model) return;
    const QPointer<AppModel> model = m_model;
    // The revision serves as the task's key. The work captures a guarded pointer to the model and
    // nothing of this view.
    m_policy->restart(QString::number(m_model->revision()),
                      [model](CancellationToken, quint64) { return refreshPolicyOf(model); });
}

// Replaces the body with a new one for the current state. Header and footer appear in all states;
// between them come the lock block, the signed-in sections or the invitation to sign in.
void MenuBarView::rebuild() {
    if (!m_model) return;
    if (m_body) {
        // The old body stays a child of the panel until it is deleted, so it is hidden at once to
        // keep it from showing with the new one. Deletion waits for the event loop, in case a
        // handler of one of its buttons is still running.
        m_column->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto *layout = column(m_body, {}, 0);
    const bool signedIn = m_model->phase() == AppModel::Phase::signedIn;
    // The lock counts only while signed in; signed out, the panel offers the sign-in text whatever
    // the lock says.
    const bool locked = signedIn && m_model->locked();
    // Emptied in every state, so no file names are kept once the panel is locked or signed out.
    // Only recents() fills it again.
    m_recent.clear();
    layout->addWidget(header(signedIn, locked));
    layout->addWidget(rule(m_body));
    if (locked) {
        layout->addWidget(lockedBlock());
    } else if (signedIn) {
        layout->addWidget(activity());
        // A braced list is evaluated from left to right, so the sections are built in the order
        // they appear. Null means a section has nothing to show.
        for (QWidget *section : {failures(), storage(), recents()})
            if (section) layout->addWidget(section);
        layout->addWidget(rule(m_body));
        layout->addWidget(tiles());
    } else {
        layout->addWidget(signedOut());
    }
    layout->addWidget(rule(m_body));
    layout->addWidget(footer());
    m_column->addWidget(m_body);
    // A widget added to a shown layout appears only when the layout's queued
    // show runs: until then the panel would be drawn empty.
    if (isVisible()) m_body->show();
}

QWidget *MenuBarView::header(bool signedIn, bool locked) {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-header"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(12);
    row->addWidget(new DriveMark(30, box));
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *product = new NBOText(QStringLiteral("Nubo"), NBOTheme::headline(), NBOTheme::textPrimary(), box);
    product->setMaxLines(1);
    names->addWidget(product);
    // Under the lock the account's address is left out, and so is the pill further down.
    if (!locked) {
        const std::optional<Account> &account = m_model->account();
        auto *who = new NBOText(account ? account->email : QStringLiteral("Non connecté"),
                                NBOTheme::caption(), NBOTheme::textSecondary(), box);
        who->setObjectName(QStringLiteral("menubar-account"));
        who->setMaxLines(1);
        names->addWidget(who);
    }
    row->addLayout(names, 1);
    if (signedIn && !locked) {
        const menubar::LivePill look = menubar::livePill(m_model->online(), m_model->status());
        auto *pill = new NBOPill(look.text, look.symbol, *look.tint, box);
        pill->setObjectName(QStringLiteral("menubar-pill"));
        if (!look.help.isEmpty()) pill->setToolTip(plainToolTip(look.help));
        row->addWidget(pill);
    }
    return box;
}

// Shows what the sync is doing, then the transfers: a summary, a few running ones in detail and a
// link for the rest.
QWidget *MenuBarView::activity() {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-activity"));
    box->setAccessibleName(QStringLiteral("Activité"));
    auto *layout = column(box, {inset, inset, inset, inset}, 8);
    const SyncStatus &status = m_model->status();
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new SyncStatusIcon(status, 16, box));
    auto *detail =
        new NBOText(syncStatusDetailText(status), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), box);
    detail->setObjectName(QStringLiteral("menubar-detail"));
    detail->setMaxLines(1);
    // What the sync does keeps its room; the last pass's words give way.
    detail->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    line->addWidget(detail);
    auto *when = new NBOText(syncStatusShortText(status), NBOTheme::caption(), NBOTheme::textTertiary(), box);
    when->setObjectName(QStringLiteral("menubar-short"));
    when->setMaxLines(1);
    when->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored makes the layout disregard this text's own width: it gets what the detail leaves
    // over, down to nothing.
    when->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(when, 1);
    layout->addLayout(line);

    const TransferSummary &summary = status.transfers;
    // Widened before adding, so that two large counts cannot wrap in a narrower type.
    const bool moving = qint64(summary.running) + qint64(summary.queued) >= 1;
    // The summary also shows when background work is being deferred, even if nothing is queued or
    // running.
    if (moving || m_model->policy().deferringBackground) {
        layout->addWidget(new TransferSummaryView(m_model, true, box));
    }
    if (moving) {
        qint64 running = 0;
        for (const Transfer &transfer : m_model->transfers()) {
            if (transfer.state != TransferState::running) continue;
            // Counts every running transfer but gives rows only to the first ones. If transferRows
            // were 3, five running transfers would make three rows and leave `running` at 5, so
            // othersWaiting() would add 2 to the queue.
            if (running++ < transferRows) layout->addWidget(new TransferRow(m_model, transfer, true, box));
        }
        const qint64 others = menubar::othersWaiting(summary, running, transferRows);
        if (others >= 1) {
            auto *link = new LinkButton(menubar::othersText(others), NBOTheme::caption(), box);
            link->setObjectName(QStringLiteral("menubar-others"));
            connect(link, &QAbstractButton::clicked, this,
                    [this] { openMainWindow(SidebarItem::transfers); });
            layout->addWidget(link, 0, Qt::AlignLeft);
        }
    }
    return box;
}

// Gathers up to three rows, each with its remedy: the sync's own error, failed transfers and open
// conflicts. Without any of these it returns null, and rebuild() leaves the section out.
QWidget *MenuBarView::failures() {
    const SyncStatus &status = m_model->status();
    std::vector<Transfer> failed;
    for (const Transfer &transfer : m_model->transfers())
        if (transfer.state == TransferState::failed) failed.push_back(transfer);
    std::vector<SyncConflict> open;
    for (const SyncConflict &conflict : m_model->conflicts())
        if (conflict.isOpen()) open.push_back(conflict);
    const bool syncError = status.phase.kind == SyncPhase::Kind::error;
    if (failed.empty() && open.empty() && !syncError) return nullptr;

    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-failures"));
    auto *layout = column(box, {inset, 0, inset, 12}, 8);
    // Captures by reference, which holds because it is called only inside this function. The
    // action itself is moved into the button's connection and must therefore capture what it needs
    // by value.
    const auto addRow = [&](const QString &name, const QString &symbol, const ThemeColor &tint,
                            const QString &message, const QString &button, std::function<void()> action) {
        auto *row = new TintedRow(tint, box);
        row->setObjectName(name);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(8);
        line->addWidget(new NBOSymbol(symbol, 14, tint, row), 0, Qt::AlignTop);
        auto *text = new NBOText(message, NBOTheme::callout(), NBOTheme::textPrimary(), row);
        text->setObjectName(name + QStringLiteral("-message"));
        // A long error is held to two lines, so one failure cannot stretch the panel.
        text->setMaxLines(2);
        text->setPreferredWidth(failureTextWidth);
        line->addWidget(text, 1, Qt::AlignTop);
        line->addSpacing(4);
        auto *push = new QPushButton(actionText(button), row);
        push->setObjectName(name + QStringLiteral("-button"));
        push->setFont(NBOTheme::caption());
        connect(push, &QPushButton::clicked, this, std::move(action));
        line->addWidget(push, 0, Qt::AlignTop);
        layout->addWidget(row);
    };
    if (syncError && status.lastError)
        addRow(QStringLiteral("menubar-failure-sync"), QStringLiteral("exclamationmark.icloud"),
               NBOTheme::warning(), *status.lastError, QStringLiteral("Réessayer"), [this] { retrySync(); });
    if (!failed.empty())
        addRow(QStringLiteral("menubar-failure-transfers"), QStringLiteral("xmark.octagon"),
               NBOTheme::danger(), menubar::failedMessage(failed), QStringLiteral("Réessayer"),
               [this] { retryFailed(); });
    if (!open.empty()) {
        // Copied out because the list is local and gone by the time of the click. The message
        // counts all open conflicts while the button opens the first; once that one is settled, a
        // rebuild offers the next.
        const SyncConflict first = open.front();
        addRow(QStringLiteral("menubar-failure-conflicts"), QStringLiteral("exclamationmark.triangle"),
               NBOTheme::warning(), menubar::conflictsMessage(open), QStringLiteral("Régler…"),
               [this, first] { resolveConflict(first); });
    }
    return box;
}

QWidget *MenuBarView::storage() {
    const std::optional<Quota> &quota = m_model->quota();
    // Without a quota, or with a limit below 1, there is nothing to measure usage against, so the
    // section is left out.
    if (!quota || quota->limit < 1) return nullptr;
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-storage"));
    auto *layout = column(box, {inset, 0, inset, 12}, 4);
    auto *line = new QHBoxLayout;
    line->addWidget(sectionLabel(QStringLiteral("Stockage"), box));
    line->addStretch(1);
    auto *free =
        new NBOText(menubar::storageText(*quota), NBOTheme::caption(), NBOTheme::textSecondary(), box);
    free->setObjectName(QStringLiteral("menubar-storage-text"));
    free->setMaxLines(1);
    line->addWidget(free);
    layout->addLayout(line);
    layout->addWidget(new QuotaBar(quota->used, quota->limit, box));
    return box;
}

// Reads the recent files from the store at each rebuild and keeps the first few in m_recent. With
// no store, a failed read or no files, the list is empty and the section is left out.
QWidget *MenuBarView::recents() {
    if (const std::shared_ptr<MetadataStore> &store = m_model->store()) {
        try {
            std::vector<DriveItem> items = store->recent(100);
            // The cast avoids comparing signed with unsigned; resizing then drops the tail and
            // keeps the store's order.
            if (items.size() > size_t(recentRows)) items.resize(recentRows);
            m_recent = std::move(items);
        } catch (const std::exception &) {
            // A store that cannot be read costs only this section; the rest of the panel is still
            // built.
            m_recent.clear();
        }
    }
    if (m_recent.empty()) return nullptr;
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-recents"));
    // No side margins here: each row's button spans the panel's full width and insets its own
    // content, so the clickable area reaches both edges.
    auto *layout = column(box, {0, 0, 0, 12}, 2);
    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(inset, 0, inset, 2);
    heading->addWidget(sectionLabel(QStringLiteral("Récents"), box));
    layout->addLayout(heading);
    for (const DriveItem &item : m_recent) {
        auto *button = new PlainButton(box);
        button->setObjectName(QStringLiteral("menubar-recent"));
        button->setProperty("itemID", item.id);
        button->setAccessibleName(shownName(item.name));
        button->setToolTip(
            plainToolTip(QStringLiteral("Afficher ") + quotedName(item.name) + QStringLiteral(" dans Nubo")));
        button->content()->setContentsMargins(inset, 3, inset, 3);
        button->content()->setSpacing(8);
        button->content()->addWidget(new ItemThumbnail(m_model, item, 18, button));
        auto *name = new NBOText(shownName(item.name), NBOTheme::callout(), NBOTheme::textPrimary(), button);
        name->setMaxLines(1);
        // Shortened in the middle, so the start of the name and its extension both stay readable.
        name->setElideMode(Qt::ElideMiddle);
        button->content()->addWidget(name, 1);
        auto *when = new NBOText(formatRelativeDate(item.contentAt), NBOTheme::caption(),
                                 NBOTheme::textTertiary(), button);
        when->setMaxLines(1);
        button->content()->addWidget(when);
        // The item is captured by value, since m_recent is emptied at the next rebuild.
        connect(button, &QAbstractButton::clicked, this, [this, item] { openRecent(item); });
        layout->addWidget(button);
    }
    return box;
}

QWidget *MenuBarView::tiles() {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-tiles"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    // Read once per build; the setting's change signal schedules a rebuild, which swaps the tile's
    // symbol and title.
    const bool paused = m_model->settings()->syncPaused();
    const auto add = [&](const QString &name, const QString &symbol, const QString &title,
                         std::function<void()> action) {
        auto *tile = new Tile(name, symbol, title, box);
        connect(tile, &QAbstractButton::clicked, this, std::move(action));
        row->addWidget(tile, 1);
    };
    add(QStringLiteral("menubar-tile-pause"),
        paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
        paused ? QStringLiteral("Reprendre") : QStringLiteral("Pause"), [this] { togglePause(); });
    add(QStringLiteral("menubar-tile-upload"), QStringLiteral("arrow.up.doc"), QStringLiteral("Téléverser"),
        [this] { upload(); });
    add(QStringLiteral("menubar-tile-open"), QStringLiteral("macwindow"), QStringLiteral("Ouvrir"),
        [this] { openMainWindow(); });
    // The fourth tile needs the file manager integration both registered and enabled. With it,
    // each tile gets (348 − 24 − 3 × 8) / 4 = 75 points; without it, three share the row at about
    // 102 each.
    if (m_model->finderRegistered() && m_model->finderEnabled())
        add(QStringLiteral("menubar-tile-finder"), QStringLiteral("folder"), QStringLiteral("Fichiers"),
            [this] { openFinder(); });
    return box;
}

QWidget *MenuBarView::signedOut() {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-signed-out"));
    auto *layout = column(box, {inset, inset, inset, inset}, 8);
    auto *text = new NBOText(QStringLiteral("Connectez-vous pour synchroniser vos fichiers."),
                             NBOTheme::callout(), NBOTheme::textSecondary(), box);
    // The width inside the insets, 348 − 2 × 16 = 316, at which the sentence wraps.
    text->setPreferredWidth(panelWidth - 2 * inset);
    layout->addWidget(text);
    auto *open = prominentButton(QStringLiteral("menubar-open-nubo"), QStringLiteral("Ouvrir Nubo"), box);
    connect(open, &QPushButton::clicked, this, [this] { openMainWindow(); });
    layout->addWidget(open, 0, Qt::AlignLeft);
    return box;
}

// Takes the place of every section that would show files, transfers or storage, leaving one way
// forward: the main window.
QWidget *MenuBarView::lockedBlock() {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-locked"));
    auto *layout = column(box, {inset, 20, inset, 20}, 8);
    layout->addWidget(new NBOSymbol(QStringLiteral("lock"), 28, NBOTheme::textSecondary(), box), 0,
                      Qt::AlignHCenter);
    auto *title = new NBOText(QStringLiteral("Nubo est verrouillé"), NBOTheme::callout(),
                              NBOTheme::textSecondary(), box);
    title->setMaxLines(1);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    // A main window, with its lock screen.
    auto *open = prominentButton(QStringLiteral("menubar-open-nubo"), QStringLiteral("Ouvrir Nubo"), box);
    connect(open, &QPushButton::clicked, this, [this] { openMainWindow(); });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    return box;
}

QWidget *MenuBarView::footer() {
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("menubar-footer"));
    auto *row = new QHBoxLayout(box);
    // The buttons have side margins of 4 of their own, so 12 here puts their symbols 16 from the
    // edge, in line with the other sections.
    row->setContentsMargins(inset - 4, 6, inset - 4, 6);
    auto *settings = footerButton(QStringLiteral("menubar-settings"), QStringLiteral("gearshape"),
                                  QStringLiteral("Paramètres…"), box);
    connect(settings, &QAbstractButton::clicked, this, &MenuBarView::openSettings);
    row->addWidget(settings);
    row->addStretch(1);
    auto *quit =
        footerButton(QStringLiteral("menubar-quit"), QStringLiteral("power"), QStringLiteral("Quitter"), box);
    connect(quit, &QAbstractButton::clicked, this, [] { QCoreApplication::quit(); });
    row->addWidget(quit);
    return box;
}

// ---- actions ----

void MenuBarView::dismiss() {
    // The signal goes out first, then the window containing the view is hidden. When the view is
    // itself the top-level window it is not hidden here, and listeners learn of it only through
    // the signal.
    Q_EMIT dismissed();
    if (QWidget *panel = window(); panel && panel != this) panel->hide();
}

void MenuBarView::openMainWindow(std::optional<SidebarItem> section) {
    // The section is chosen before the window is shown, so it opens on the right one. Without a
    // section, the window keeps the one it has.
    if (section && m_model) m_model->nav()->setSection(*section);
    AppDelegate::showMainWindow();
    commands::activateApplication();
    dismiss();
}

// Like retryFailed(), it leaves the panel open: the outcome comes back through the model's signals
// and is shown by a rebuild.
void MenuBarView::retrySync() {
    if (m_model) commands::syncNow(*m_model);
}

void MenuBarView::retryFailed() {
    if (m_model) commands::retryFailedTransfers(*m_model);
}

void MenuBarView::resolveConflict(const SyncConflict &conflict) {
    // The sheet is set before the window is brought up, so the conflict is already waiting when it
    // appears.
    if (m_model) m_model->nav()->setSheet(SheetKind::conflict(conflict));
    openMainWindow();
}

void MenuBarView::openRecent(const DriveItem &item) {
    if (!m_model) return;
    Navigator *nav = m_model->nav();
    // First the folder, then the selection of the file in it. A file directly under the root gives
    // no folder, which stands for the top of the drive.
    nav->navigate(menubar::recentFolder(item, commands::mirrorRoot(*m_model)), Navigator::Direction::deeper);
    nav->setSelection({item.id});
    openMainWindow();
}

void MenuBarView::togglePause() {
    if (m_model) commands::togglePause(*m_model);
}

void MenuBarView::upload() {
    if (!m_model) return;
    const std::optional<QString> root = commands::mirrorRoot(*m_model);
    // Without a root there is nowhere to upload to; the panel then stays open and nothing happens.
    if (!root) return;
    // The chooser runs its own loop, in which this panel may go: keep only the model.
    const QPointer<AppModel> model = m_model;
    dismiss();
    commands::activateApplication();
    // From dismiss() on, only locals are used: the guarded model, checked again here, and the
    // root's identifier copied beforehand.
    if (model) commands::uploadInto(*model, *root);
}

void MenuBarView::openFinder() {
    if (m_model) commands::openRootInFinder(*m_model);
    // Dismissed even when the model is gone, so the click always closes the panel.
    dismiss();
}

void MenuBarView::openSettings() {
    commands::openSettings(m_actions);
    dismiss();
}

void registerMenuBarView(ShellViews &views, WindowActions actions) {
    // Registers a factory, not a view: each call makes a new panel for the given model, owned by
    // `parent` through Qt. The actions are captured by value because the factory is used after
    // this function has returned.
    views.menuBarPanel = [actions](AppModel &model, QWidget *parent) -> QWidget * {
        return new MenuBarView(&model, actions, parent);
    };
}

} // namespace nubo
