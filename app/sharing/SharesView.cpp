/*
 * Lists the share links the user has created and lets them be managed, revealed or revoked. The
 * rows are a plain picture of the model's shares: sharesChanged rebuilds them all, and no action
 * edits a row directly. Refreshing and revoking run as coroutines spawned on the model, which may
 * outlive this view, so they hold guarded pointers and test them again after each wait. A loading
 * page covers the time until the first refresh has ended, so that an empty list isn't announced
 * too early.
 */
#include "app/sharing/SharesView.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/sharing/ListParts.h"
#include "app/sharing/ShareTexts.h"
#include "app/sharing/SheetParts.h"
#include "app/sharing/StatusBadge.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "core/api/APIClient.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal sharesEmptyWidth = 360;

} // namespace

SharesView::SharesView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav) {
    setObjectName(QStringLiteral("shares-view"));
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Partagés par moi"));
    // A refresh asked for by hand passes false, so it never ends the loading state; only the
    // refresh started by showEvent() does.
    m_chrome->setToolBar(refreshToolBar(QStringLiteral("shares"), [this] { refresh(false); }));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_list = addListPages(m_pages, QStringLiteral("shares"));

    auto *empty =
        new NBOEmptyState(QStringLiteral("link"), QStringLiteral("Aucun lien de partage"),
                          QStringLiteral("Créez un lien depuis le menu contextuel d’un fichier ou d’un "
                                         "dossier."),
                          sharesEmptyWidth);
    empty->setObjectName(QStringLiteral("shares-empty"));
    // rebuild() selects this page as index 2, so it has to come after the list and loading pages,
    // at 0 and 1.
    m_pages->addWidget(empty);

    if (model) connect(model, &AppModel::sharesChanged, this, &SharesView::rebuild);
    rebuild();
}

SharesView::~SharesView() = default;

void SharesView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refresh(true);
}

// The captures are copied into the coroutine's by-value parameters, so the running task depends
// neither on the lambda nor on this view staying alive.
void SharesView::refresh(bool first) {
    if (!m_model) return;
    const QPointer<SharesView> self(this);
    const QPointer<AppModel> model = m_model;
    m_model->spawn(QStringLiteral("reload share links"),
                   [self, model, first](CancellationToken) { return refreshing(self, model, first); });
}

QCoro::Task<void> SharesView::refreshing(QPointer<SharesView> self, QPointer<AppModel> model, bool first) {
    if (model) {
        QCoro::Task<void> reloaded = model->refreshShares();
        co_await std::move(reloaded);
    }
    // The view may have been destroyed during the wait, so self is tested first. The rebuild is
    // needed even if the model has already announced its shares: with no links, that earlier
    // rebuild chose the loading page, and only a second one with m_loading false reaches the empty
    // page.
    if (!self || !first || !self->m_loading) co_return;
    self->m_loading = false;
    self->rebuild();
}

// Gives nothing when the link names no target or the model is gone. Callers must expect this, as a
// link can be listed without its item being available.
std::optional<DriveItem> SharesView::target(const ShareLink &link) const {
    if (!link.targetId || !m_model) return std::nullopt;
    return m_model->item(*link.targetId);
}

void SharesView::manage(const ShareLink &link) {
    // The item is looked up again at the click, because the model may have changed since the row
    // was built and its button enabled.
    const std::optional<DriveItem> item = target(link);
    if (!item || !m_nav) return;
    m_nav->setSheet(SheetKind::share(*item));
}

// Opens a folder itself, but for a file opens the folder that contains it. The selection is set
// after the navigation, so it applies to the place just reached.
void SharesView::reveal(const DriveItem &item) {
    if (!m_nav || !m_model) return;
    const std::optional<QString> folder = item.kind == ItemKind::folder
                                              ? std::optional<QString>(item.id)
                                              : commands::parentTarget(*m_model, item);
    m_nav->navigate(folder, Navigator::Direction::deeper);
    m_nav->setSelection({item.id});
}

void SharesView::revoke(const ShareLink &link) {
    if (!m_model) return;
    const QPointer<AppModel> model = m_model;
    const QString id = link.id;
    m_model->spawn(QStringLiteral("revoke share link"),
                   [model, id](CancellationToken) { return revoking(model, id); });
}

QCoro::Task<void> SharesView::revoking(QPointer<AppModel> model, QString linkId) {
    // This shared pointer keeps the client alive across the wait even if the model is destroyed
    // meanwhile, which is why the model is tested again before the reload.
    const std::shared_ptr<APIClient> api = model ? model->api() : nullptr;
    if (api) {
        try {
            QCoro::Task<void> asked = api->revokeShare(linkId, false);
            co_await std::move(asked);
        } catch (...) {
            // Silent: the reload shows the link as the server still lists it.
        }
    }
    if (!model) co_return;
    QCoro::Task<void> reloaded = model->refreshShares();
    co_await std::move(reloaded);
}

// Any links at all show the list, even during loading: two links give page 0. With none, the page
// is 1 while m_loading holds and 2 afterwards.
void SharesView::rebuild() {
    const std::vector<ShareLink> links = m_model ? m_model->shares() : std::vector<ShareLink>{};
    clearRows(m_list);
    for (const ShareLink &link : links) {
        appendRow(m_list, row(link));
    }
    m_pages->setCurrentIndex(!links.empty() ? 0 : m_loading ? 1 : 2);
}

QWidget *SharesView::row(const ShareLink &link) {
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("shares-row"));
    line->setProperty("linkId", link.id);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    layout->addWidget(
        new NBOSymbol(link.type == ItemKind::folder ? QStringLiteral("folder") : QStringLiteral("doc"), 16,
                      NBOTheme::textSecondary(), line),
        0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new NBOText(sharedTargetName(link), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), line);
    name->setObjectName(QStringLiteral("shares-name"));
    name->setMaxLines(1);
    name->setElideMode(Qt::ElideMiddle);
    texts->addWidget(name);
    auto *caption = new NBOText(sharesRowCaption(link), NBOTheme::caption(), NBOTheme::textSecondary(), line);
    caption->setObjectName(QStringLiteral("shares-caption"));
    caption->setMaxLines(1);
    texts->addWidget(caption);
    layout->addLayout(texts, 1);
    layout->addWidget(new StatusBadge(shareStatusStyle(link.status), line), 0, Qt::AlignVCenter);
    const std::optional<DriveItem> item = target(link);
    QPushButton *manageButton = sheetButton(QStringLiteral("Gérer"), false, line);
    manageButton->setObjectName(QStringLiteral("shares-manage"));
    // The button reflects the lookup made when the row was built; a target that appears later
    // enables it only at the next rebuild.
    manageButton->setEnabled(item.has_value());
    connect(manageButton, &QPushButton::clicked, this, [this, link] { manage(link); });
    layout->addWidget(manageButton, 0, Qt::AlignVCenter);

    line->setContextMenuPolicy(Qt::CustomContextMenu);
    // The target is looked up when the menu opens, so its entries can be more recent than the
    // button's state. The entries keep copies and a guarded pointer to the view, because a rebuild
    // may replace this row before one of them is chosen.
    connect(line, &QWidget::customContextMenuRequested, this, [this, line, link](const QPoint &at) {
        const std::optional<DriveItem> shown = target(link);
        const QPointer<SharesView> self(this);
        std::vector<ItemMenuEntry> entries = sharesRowMenu(
            link, shown.has_value(),
            [self, shown] {
                if (self && shown) self->reveal(*shown);
            },
            [self, link] {
                if (self) self->revoke(link);
            });
        // The requested position is relative to the row, while the menu is placed in screen
        // coordinates.
        popUpMenu(entries, line->mapToGlobal(at), this);
    });
    return line;
}

} // namespace nubo
