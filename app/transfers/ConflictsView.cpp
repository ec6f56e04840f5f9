/*
 * Draws the conflicts as one scrolling list, open ones first and settled ones after, or an empty
 * page when there are none. Each change signalled by the model throws all rows away and builds
 * them again, so no row is ever updated in place. Rows carry their own copy of the conflict, and
 * their buttons act through the navigator: one opens the comparison sheet, the other goes to the
 * file's folder and selects it there. The model and the navigator are held weakly and tested
 * before use, since the view owns neither.
 */
#include "app/transfers/ConflictsView.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/transfers/ConflictTexts.h"
#include "app/transfers/TransferWidgets.h"
#include "app/ui/Components.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal conflictsEmptyWidth = 420;
// The title 3 text style's symbol, and the settled row's.
constexpr qreal openSymbolSide = 20;
constexpr qreal settledSymbolSide = 16;

} // namespace

ConflictsView::ConflictsView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav) {
    setObjectName(QStringLiteral("conflicts-view"));
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Conflits"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    auto *emptyPage = new QWidget(m_pages);
    emptyPage->setObjectName(QStringLiteral("conflicts-empty"));
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    auto *openDrive = new QPushButton(QStringLiteral("Ouvrir Mon Drive"));
    openDrive->setObjectName(QStringLiteral("conflicts-open-drive"));
    openDrive->setAutoDefault(false);
    // The navigator is tested at click time because it may be gone while the button still exists.
    connect(openDrive, &QPushButton::clicked, this, [this] {
        if (m_nav) m_nav->setSection(SidebarItem::drive);
    });
    m_empty = new NBOEmptyState(QStringLiteral("checkmark.seal"), QStringLiteral("Aucun conflit"),
                                QStringLiteral("Quand un fichier est modifié sur deux appareils, Nubo garde les deux "
                                               "versions et vous demande ici laquelle conserver. Rien n’est jamais "
                                               "écrasé en silence."),
                                conflictsEmptyWidth, {openDrive}, emptyPage);
    m_empty->setObjectName(QStringLiteral("conflicts-empty-state"));
    emptyLayout->addWidget(m_empty);
    // The order in which pages are added matters: this one gets index 0 and the list index 1, and
    // rebuild() picks between them by number.
    m_pages->addWidget(emptyPage);
    m_listPage = listArea(QStringLiteral("conflicts-list"), &m_list, m_pages);
    m_pages->addWidget(m_listPage);

    if (model) connect(model, &AppModel::conflictsChanged, this, &ConflictsView::rebuild);
    // The signal only tells of later changes, so the first content is drawn here. The pages and
    // the list layout must exist by now, as rebuild() uses both.
    rebuild();
}

QStringList ConflictsView::sections() const {
    QStringList headings;
    // Headings are read from the layout itself, so they match what is on show. Rows, and the last
    // item that rebuild() leaves in place, fail the cast and are skipped.
    for (int i = 0; i < m_list->count(); ++i)
        if (auto *heading = qobject_cast<SectionHeading *>(m_list->itemAt(i)->widget())) headings.append(heading->text());
    return headings;
}

void ConflictsView::rebuild() {
    // Rows may be delivering the click that changed the list: they go later.
    while (m_list->count() > 1) {
        // Taking from the front until one item is left keeps the layout's last item in place,
        // below whatever is inserted later. Code that adds something after it would have to change
        // the loop's limit.
        QLayoutItem *item = m_list->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now, or it could still
            // be seen beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting it does not delete the widget,
        // which has its own deferred deletion.
        delete item;
    }
    m_openIDs.clear();
    m_settledIDs.clear();
    // The two lists below hold pointers into this vector, so it must stay alive and unchanged
    // until both sections are built.
    const std::vector<SyncConflict> all = m_model ? m_model->conflicts() : std::vector<SyncConflict>{};
    m_pages->setCurrentIndex(all.empty() ? 0 : 1);
    std::vector<const SyncConflict *> open;
    std::vector<const SyncConflict *> settled;
    for (const SyncConflict &conflict : all)
        (conflict.isOpen() ? open : settled).push_back(&conflict);
    // The position runs on across both sections. With two open conflicts and one settled, the
    // headings land at 0 and 3, and the rows at 1, 2 and 4.
    int at = 0;
    const auto section = [&](const QString &title, const std::vector<const SyncConflict *> &conflicts, bool isOpen) {
        // A section without conflicts gets no heading either.
        if (conflicts.empty()) return;
        m_list->insertWidget(at++, new SectionHeading(title));
        for (const SyncConflict *conflict : conflicts) {
            m_list->insertWidget(at++, new ListCell(isOpen ? openRow(*conflict) : settledRow(*conflict)));
            (isOpen ? m_openIDs : m_settledIDs).append(conflict->id);
        }
    };
    section(QStringLiteral("À régler"), open, true);
    section(QStringLiteral("Historique"), settled, false);
}

namespace {

// A row's common part: the symbol, then the name over its detail line.
QWidget *conflictRow(const char *name, const QString &symbol, qreal side, const ThemeColor &tint,
                     const SyncConflict &conflict, const QFont &nameFont, const QString &detail,
                     const QFont &detailFont, int spacing, QHBoxLayout **layout) {
    auto *row = new QWidget;
    row->setObjectName(QString::fromLatin1(name));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    line->addWidget(new NBOSymbol(symbol, side, tint, row), 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *title = new NBOText(conflict.itemName, nameFont, NBOTheme::textPrimary(), row);
    title->setObjectName(QStringLiteral("conflict-name"));
    title->setMaxLines(2);
    title->setElideMode(Qt::ElideMiddle);
    auto *under = new NBOText(detail, detailFont, NBOTheme::textSecondary(), row);
    under->setObjectName(QStringLiteral("conflict-detail"));
    column->addWidget(title);
    column->addWidget(under);
    // The stretch gives the text all the spare width, which pushes widgets added later to the
    // right end of the row.
    line->addLayout(column, 1);
    *layout = line;
    return row;
}

} // namespace

QWidget *ConflictsView::openRow(const SyncConflict &conflict) {
    // conflictRow() fills this in with the row's layout, so that the margins can be changed and
    // the two buttons added after the text.
    QHBoxLayout *layout = nullptr;
    QWidget *row = conflictRow("conflict-row", QStringLiteral("exclamationmark.triangle.fill"), openSymbolSide,
                               NBOTheme::warning(), conflict, NBOTheme::bodyMedium(), conflicts::openDetail(conflict),
                               NBOTheme::callout(), 12, &layout);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *show = new LinkButton(QStringLiteral("Afficher"), NBOTheme::body(), row);
    show->setObjectName(QStringLiteral("reveal-conflict"));
    auto *compare = new QPushButton(QStringLiteral("Comparer et choisir…"), row);
    compare->setObjectName(QStringLiteral("resolve-conflict"));
    compare->setProperty("accent", true);
    compare->setAutoDefault(false);
    layout->addWidget(show, 0, Qt::AlignVCenter);
    layout->addWidget(compare, 0, Qt::AlignVCenter);
    // Both buttons capture the conflict by value: the vector that rebuild() read it from is gone
    // by the time of a click.
    connect(show, &QAbstractButton::clicked, this, [this, conflict] { reveal(conflict); });
    connect(compare, &QPushButton::clicked, this, [this, conflict] {
        if (m_nav) m_nav->setSheet(SheetKind::conflict(conflict));
    });
    return row;
}

QWidget *ConflictsView::settledRow(const SyncConflict &conflict) {
    // Not used afterwards, but conflictRow() writes through the pointer without testing it, so a
    // real variable has to be passed.
    QHBoxLayout *layout = nullptr;
    return conflictRow("settled-conflict-row", QStringLiteral("checkmark.circle"), settledSymbolSide,
                       NBOTheme::success(), conflict, NBOTheme::body(), conflicts::settledDetail(conflict),
                       NBOTheme::caption(), 8, &layout);
}

void ConflictsView::reveal(const SyncConflict &conflict) {
    if (!m_model || !m_nav) return;
    // The file is looked up at the time of the click, not when the row was drawn, so the folder
    // opened is the one the model gives now.
    const std::optional<DriveItem> file = m_model->item(conflict.itemID);
    if (!file) return;
    const std::optional<QString> folder = conflicts::folderToOpen(*file, commands::mirrorRoot(*m_model));
    // A local copy is needed because the member goes away with the view if navigating destroys it.
    const QPointer<Navigator> nav = m_nav;
    nav->navigate(folder, Navigator::Direction::deeper);
    // Navigating may have replaced this view; the navigator stays.
    if (nav) nav->setSelection(conflicts::selectionOf(conflict));
}

} // namespace nubo
