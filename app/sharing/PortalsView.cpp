/*
 * Shows the account's deposit links by redrawing everything from PortalsState: each changed signal
 * runs rebuild(), which empties the list, makes one row per link and picks one of three stacked
 * pages. The handlers of the rows do not edit widgets. They call the state or the navigator, and
 * the result comes back as a new changed signal. Open panels and renewed addresses are therefore
 * held in the state, where they outlive the rows. Loading is asked for from three places: the tool
 * bar, showEvent() and the navigator's sheetChanged.
 */
#include "app/sharing/PortalsView.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/sharing/ListParts.h"
#include "app/sharing/Pasteboard.h"
#include "app/sharing/PortalTexts.h"
#include "app/sharing/PortalsState.h"
#include "app/sharing/ShareRow.h"
#include "app/sharing/SheetParts.h"
#include "app/sharing/StatusBadge.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal portalsEmptyWidth = 380;
// Also the text rebuild() puts back when the state holds no error, so a message from a failed load
// does not stay after a later success.
const QString portalsEmptyMessage =
    QStringLiteral("Créez un lien de dépôt depuis le menu contextuel d’un dossier : "
                   "d’autres personnes pourront y envoyer des fichiers sans rien voir "
                   "de son contenu.");

} // namespace

// The order in which pages join m_pages matters, because rebuild() selects them by number:
// addListPages() must run before the empty state is added, so that the latter is page 2. m_list
// and m_empty must both exist before the closing rebuild(), which uses them.
PortalsView::PortalsView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_state(new PortalsState(model, this)) {
    setObjectName(QStringLiteral("portals-view"));
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Liens de dépôt"));
    // The state is a child of this view, while the action holds only a QPointer to it, so
    // triggering the action after the state is gone does nothing.
    m_chrome->setToolBar(refreshToolBar(QStringLiteral("portals"), [state = QPointer<PortalsState>(m_state)] {
        if (state) state->load();
    }));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_list = addListPages(m_pages, QStringLiteral("portals"));

    auto *create = new QPushButton(QStringLiteral("Créer un lien vers Mon Drive"));
    create->setObjectName(QStringLiteral("portals-create-root"));
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, &PortalsView::createRootLink);
    m_empty = new NBOEmptyState(QStringLiteral("tray.and.arrow.down"), QStringLiteral("Aucun lien de dépôt"),
                                portalsEmptyMessage, portalsEmptyWidth, {create});
    m_empty->setObjectName(QStringLiteral("portals-empty"));
    m_pages->addWidget(m_empty);

    connect(m_state, &PortalsState::changed, this, &PortalsView::rebuild);
    // A sheet of the window opening or closing: the form may have made a link.
    if (nav) connect(nav, &Navigator::sheetChanged, m_state, &PortalsState::load);
    // Draws the starting state, before any load: there are no links and loading() is still true,
    // so page 1 is chosen.
    rebuild();
}

PortalsView::~PortalsView() = default;

// Runs on each showing, not just the first, so links changed elsewhere appear on return. A load
// still running is cancelled by the new one.
void PortalsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_state->load();
}

// The navigator gets an empty target for the root instead of the root's id. With a mirror root
// "r", showFolder("r") navigates to no id and showFolder("a") to "a". When the mirror has no root
// the comparison is false and the id is passed unchanged.
void PortalsView::showFolder(const QString &folderId) {
    if (!m_nav) return;
    std::optional<QString> target = folderId;
    if (m_model && commands::mirrorRoot(*m_model) == folderId) target.reset();
    m_nav->navigate(target, Navigator::Direction::deeper);
}

// Does nothing, without a message, when the model or navigator is gone, the mirror has no root
// yet, or the root's item is not found. The form needs the whole DriveItem, not just its id.
// Opening and closing it emits sheetChanged, which reloads the list.
void PortalsView::createRootLink() {
    if (!m_model || !m_nav) return;
    const std::optional<QString> root = commands::mirrorRoot(*m_model);
    if (!root) return;
    const std::optional<DriveItem> folder = m_model->item(*root);
    if (!folder) return;
    m_nav->setSheet(SheetKind::portal(*folder));
}

// Discards every row and builds new ones, so nothing that must last may be kept in a row's
// widgets. The rows follow the order of the state's list.
void PortalsView::rebuild() {
    clearRows(m_list);
    const std::vector<DepositPortal> &portals = m_state->portals();
    for (const DepositPortal &portal : portals) {
        appendRow(m_list, row(portal));
    }
    m_empty->messageView()->setText(m_state->error().value_or(portalsEmptyMessage));
    // Links come first: with 3 links loaded, a reload or a failed load keeps the list on page 0
    // and does not flash the progress. With no links, page 1 shows while loading() is true, then
    // page 2 with the error or the usual message.
    m_pages->setCurrentIndex(!portals.empty() ? 0 : m_state->loading() ? 1 : 2);
}

// Builds one link's row from top to bottom: the header, then the renewed address if the state has
// one, then the deposits if their panel is open. The holder is made without a parent, and
// rebuild() hands it to the list through appendRow().
QWidget *PortalsView::row(const DepositPortal &portal) {
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("portal-row"));
    holder->setProperty("linkId", portal.id);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(
        new NBOSymbol(QStringLiteral("tray.and.arrow.down"), 16, NBOTheme::textSecondary(), holder), 0,
        Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new NBOText(portal.title, NBOTheme::bodyMedium(), NBOTheme::textPrimary(), holder);
    title->setObjectName(QStringLiteral("portal-title"));
    title->setMaxLines(1);
    texts->addWidget(title);
    auto *caption =
        new NBOText(portalCaption(portal), NBOTheme::caption(), NBOTheme::textSecondary(), holder);
    caption->setObjectName(QStringLiteral("portal-caption"));
    caption->setMaxLines(1);
    texts->addWidget(caption);
    header->addLayout(texts, 1);
    header->addWidget(new StatusBadge(portalStateStyle(portal.state), holder), 0, Qt::AlignVCenter);
    const QPointer<PortalsView> self(this);
    const QPointer<PortalsState> state = m_state;
    // A copy, because `portal` refers into the state's vector, which a reload can replace while
    // the menu's actions still need the link. The two QPointers above cover the view or the state
    // being destroyed before an action runs.
    const DepositPortal link = portal;
    header->addWidget(actionsButton(
                          QStringLiteral("portal-actions"), QStringLiteral("Actions du lien de dépôt"),
                          [self, state, link] {
                              // Read when the menu opens, not when the row is built, since
                              // actionsButton() asks for its entries each time.
                              const bool shown = state && state->submissions(link.id).has_value();
                              return portalRowMenu(link, shown,
                                                   {[self, link] {
                                                        if (self) self->showFolder(link.folderId);
                                                    },
                                                    [state, link] {
                                                        if (state) state->toggleSubmissions(link);
                                                    },
                                                    [state, link](bool active) {
                                                        if (state) state->setActive(link, active);
                                                    },
                                                    [state, link] {
                                                        if (state) state->rotate(link);
                                                    },
                                                    [state, link](bool purge) {
                                                        if (state) state->revoke(link, purge);
                                                    }});
                          },
                          holder),
                      0, Qt::AlignVCenter);
    column->addLayout(header);

    // The address exists here only after the link was renewed in this state. The copy handler
    // holds its own QUrl, so it does not depend on the state's table.
    if (const std::optional<QUrl> fresh = m_state->fresh(portal.id)) {
        const QUrl address = *fresh;
        column->addWidget(addressLine(
            pasteboard::addressText(address), [address] { pasteboard::copyAddress(address); }, holder));
    }
    // An empty optional means the panel is closed; an empty list means it is open and nothing was
    // received, which depositsPanel() says in words.
    if (const std::optional<std::vector<PortalSubmission>> deposits = m_state->submissions(portal.id))
        column->addWidget(depositsPanel(*deposits, holder));
    return holder;
}

QWidget *PortalsView::depositsPanel(const std::vector<PortalSubmission> &deposits, QWidget *parent) {
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("portal-deposits"));
    auto *lines = new QVBoxLayout(panel);
    // The indent of 24 equals the header's symbol size of 16 plus its spacing of 8, which lines
    // the deposits up with the link's title.
    lines->setContentsMargins(24, 0, 0, 0);
    lines->setSpacing(4);
    if (deposits.empty()) {
        auto *none = new NBOText(QStringLiteral("Aucun dépôt reçu."), NBOTheme::caption(),
                                 NBOTheme::textSecondary(), panel);
        none->setObjectName(QStringLiteral("portal-no-deposits"));
        lines->addWidget(none);
    }
    for (const PortalSubmission &deposit : deposits) {
        auto *line = new QWidget(panel);
        line->setObjectName(QStringLiteral("portal-deposit"));
        line->setProperty("depositId", deposit.id);
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        const SymbolStyle symbol = submissionSymbol(deposit.status);
        layout->addWidget(new NBOSymbol(symbol.symbol, 12, symbol.color, line), 0, Qt::AlignVCenter);
        auto *text = new NBOText(submissionLine(deposit), NBOTheme::caption(), NBOTheme::textPrimary(), line);
        text->setObjectName(QStringLiteral("portal-deposit-text"));
        text->setMaxLines(1);
        layout->addWidget(text, 1, Qt::AlignVCenter);
        // Only a deposit that has a folder gets the button. The id is copied into the handler
        // because `deposits` is a local of row() and is gone by the time of a click.
        if (deposit.folderId) {
            auto *open = sheetButton(QStringLiteral("Ouvrir"), false, line);
            open->setObjectName(QStringLiteral("portal-deposit-open"));
            const QString folder = *deposit.folderId;
            connect(open, &QPushButton::clicked, this, [this, folder] { showFolder(folder); });
            layout->addWidget(open, 0, Qt::AlignVCenter);
        }
        lines->addWidget(line);
    }
    return panel;
}

} // namespace nubo
