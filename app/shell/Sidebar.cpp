/*
 * Builds the sidebar as a flat list of rows, paints it with a delegate and turns the user's
 * choices into navigator changes. sidebarRows() computes the wanted rows from the model and the
 * navigator; refresh() compares them with the last ones and updates or refills the items, whose
 * roles carry what the delegate and the handlers read. Choices go the other way: they set the
 * navigator's section, collection or sheet, and its section and collection signals lead back to
 * refresh(). m_refreshing marks selection changes made by refresh() itself, so they are not taken
 * for the user's.
 */
#include "app/shell/Sidebar.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellViews.h"
#include "app/shell/SidebarFooter.h"
#include "app/ui/Appearance.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace nubo {

namespace {

using Kind = SidebarRow::Kind;

// Heights in pixels: the header at row 0 takes firstHeaderHeight, later headers headerHeight, and
// other rows rowHeight.
constexpr int rowHeight = 28;
constexpr int headerHeight = 30;
constexpr int firstHeaderHeight = 26;
constexpr int sideInset = 10;   // of the highlight, on each side
constexpr int contentInset = 8; // of the icon, inside the highlight
constexpr int iconSide = 16;
constexpr qreal highlightRadius = 6;

SidebarRow header(const QString &title) {
    SidebarRow row;
    row.kind = Kind::header;
    row.title = title;
    row.identifier = QStringLiteral("sidebar-header");
    return row;
}

SidebarRow sectionRow(SidebarItem item, qint64 badge = 0) {
    SidebarRow row;
    row.kind = Kind::section;
    row.section = item;
    row.title = title(item);
    row.symbol = symbol(item);
    // A negative count becomes 0, which is drawn and read aloud as no badge at all.
    row.badge = std::max<qint64>(badge, 0);
    // selectSection() builds this same string from the navigator's section to find the row, so the
    // two must change together.
    row.identifier = QStringLiteral("sidebar-") + rawValue(item);
    return row;
}

// Stands in twice: in sidebarRows() for a collection without an icon name, and in the delegate for
// a name that has no icon.
const QString defaultCollectionSymbol = QStringLiteral("square.stack.3d.up");

} // namespace

// Tells which row this is, not how it looks: badge, colour and highlight are left out. A
// collection is keyed by its id, so a new name or count updates its item in place, while an added,
// removed or moved row makes refresh() refill the list. The prefixes keep a header and a
// collection apart when their texts are equal.
QString SidebarRow::key() const {
    switch (kind) {
    case Kind::header:
        return QStringLiteral("header:") + title;
    case Kind::section:
        return QStringLiteral("section:") + (section ? rawValue(*section) : QString());
    case Kind::collection:
        return QStringLiteral("collection:") + collectionID;
    case Kind::newCollection:
        return QStringLiteral("new-collection");
    }
    return {};
}

// The order of the pushes is the order on screen. Nothing is kept between calls: server features,
// open conflicts, the admin state and the navigator decide anew which rows exist.
std::vector<SidebarRow> sidebarRows(const AppModel &model, const Navigator &nav) {
    std::vector<SidebarRow> rows;
    const ServerMeta &meta = model.meta();
    // Settled conflicts stay out of the count, so they neither add to the badge nor keep the row
    // in the list.
    const qint64 openConflicts =
        std::count_if(model.conflicts().begin(), model.conflicts().end(), [](const SyncConflict &c) { return c.isOpen(); });

    rows.push_back(header(QStringLiteral("Bibliothèque")));
    for (SidebarItem item : {SidebarItem::drive, SidebarItem::recent, SidebarItem::favorites, SidebarItem::offline})
        rows.push_back(sectionRow(item));

    // Without the feature the whole group goes, its header and the "new" row included.
    if (meta.has(ServerMeta::Feature::collections)) {
        rows.push_back(header(QStringLiteral("Collections")));
        const std::vector<SmartCollection> &collections = model.collections();
        // Without a chosen collection, the screen shows the first one.
        const std::optional<QString> shown =
            nav.collectionID() ? nav.collectionID()
                               : (collections.empty() ? std::nullopt : std::optional<QString>(collections.front().id));
        for (const SmartCollection &collection : collections) {
            SidebarRow row;
            row.kind = Kind::collection;
            row.title = collection.name;
            // A missing icon name and an empty one are treated alike.
            row.symbol = collection.icon && !collection.icon->isEmpty() ? *collection.icon : defaultCollectionSymbol;
            row.collectionID = collection.id;
            row.color = collection.color;
            row.badge = std::max<qint64>(collection.count.value_or(0), 0);
            row.identifier = QStringLiteral("sidebar-collection");
            // Collection rows cannot be selected, so this flag makes the delegate draw one as if
            // it were. `shown` is empty when no collection is chosen and the list has none, and
            // then nothing is marked.
            row.highlighted = nav.section() == SidebarItem::collections && shown && *shown == collection.id;
            rows.push_back(row);
        }
        SidebarRow add;
        add.kind = Kind::newCollection;
        add.title = QStringLiteral("Nouvelle collection…");
        add.symbol = QStringLiteral("plus");
        add.identifier = QStringLiteral("sidebar-new-collection");
        rows.push_back(add);
    }

    rows.push_back(header(QStringLiteral("Partage")));
    rows.push_back(sectionRow(SidebarItem::shared));
    if (meta.has(ServerMeta::Feature::collab))
        rows.push_back(sectionRow(SidebarItem::sharedWithMe, qint64(model.grants().size())));
    rows.push_back(sectionRow(SidebarItem::portals));

    rows.push_back(header(QStringLiteral("Activité")));
    const TransferSummary &transfers = model.status().transfers;
    // Both counts are widened before the addition, so the sum is made in 64 bits: 2 running and 3
    // queued give a badge of 5.
    rows.push_back(sectionRow(SidebarItem::transfers, qint64(transfers.running) + qint64(transfers.queued)));
    // The row stays while its section is open, even once the last conflict is settled; otherwise
    // the selected row would vanish under the user. With 0 open it has no badge.
    if (openConflicts > 0 || nav.section() == SidebarItem::conflicts)
        rows.push_back(sectionRow(SidebarItem::conflicts, openConflicts));
    if (meta.has(ServerMeta::Feature::activity)) rows.push_back(sectionRow(SidebarItem::activity));
    rows.push_back(sectionRow(SidebarItem::trash));

    rows.push_back(header(QStringLiteral("Cet ordinateur")));
    rows.push_back(sectionRow(SidebarItem::storage));

    // Admin rights alone are not enough: the group also needs a server at API 2 or later.
    if (model.isAdmin() && meta.api >= 2) {
        rows.push_back(header(QStringLiteral("Serveur")));
        rows.push_back(sectionRow(SidebarItem::admin));
    }
    return rows;
}

// ---- the list ----

namespace {

// Paints a row from its item's roles alone. The views pointer is not owned and may be null; when
// given, it has to outlive the delegate.
class SidebarDelegate : public QStyledItemDelegate {
public:
    SidebarDelegate(const ShellViews *views, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_views(views) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        // Only the height matters: a vertical list stretches its rows to its own width, whatever
        // width is given here.
        if (Kind(index.data(SidebarList::KindRole).toInt()) == Kind::header)
            return {0, index.row() == 0 ? firstHeaderHeight : headerHeight};
        return {0, rowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // Paired with a restore() on both ways out, so that clip, pen and font do not leak into
        // the next row.
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        const Kind kind = Kind(index.data(SidebarList::KindRole).toInt());
        const QRect full = option.rect;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (kind == Kind::header) {
            // The left inset of 10 + 8 = 18 is also where the icons start, so headers line up with
            // the rows below them.
            const QRect area = full.adjusted(sideInset + contentInset, 0, -sideInset, -4);
            painter->setFont(NBOTheme::sectionLabel());
            painter->setPen(NBOTheme::textTertiary().resolved());
            const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, area.width());
            painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom, shown);
            painter->restore();
            return;
        }
        const QRectF pill = QRectF(full).adjusted(sideInset, 1, -sideInset, -1);
        const bool selected = option.state & QStyle::State_Selected;
        // Section rows come here through the selection, collection rows through their flag; both
        // get the same pill.
        const bool highlighted = selected || index.data(SidebarList::HighlightRole).toBool();
        if (highlighted) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(NBOTheme::accentSelection().resolved());
            painter->drawRoundedRect(pill, highlightRadius, highlightRadius);
        } else if (option.state & QStyle::State_MouseOver) {
            QColor wash = NBOTheme::textPrimary().resolved();
            wash.setAlphaF(0.05f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(wash);
            painter->drawRoundedRect(pill, highlightRadius, highlightRadius);
        }
        // The row's focus state alone is not enough: the ring also needs an active window and the
        // list itself holding the keyboard focus.
        if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_Active &&
            option.widget && option.widget->hasFocus()) {
            painter->setBrush(Qt::NoBrush);
            QColor ring = NBOTheme::accent().resolved();
            ring.setAlphaF(0.6f);
            painter->setPen(QPen(ring, 1.2));
            painter->drawRoundedRect(pill.adjusted(0.6, 0.6, -0.6, -0.6), highlightRadius, highlightRadius);
        }

        // The symbol.
        ThemeColor tint = NBOTheme::accent();
        if (kind == Kind::newCollection) tint = NBOTheme::textSecondary();
        if (kind == Kind::collection) {
            // A collection without a colour is stored as an invalid QVariant, which is passed on
            // as nullopt and so stays distinct from an empty name.
            const QVariant color = index.data(SidebarList::ColorRole);
            // The factory is optional; without it the tint keeps the accent set above.
            if (m_views && m_views->collectionColor)
                tint = m_views->collectionColor(color.isValid() ? std::optional<QString>(color.toString()) : std::nullopt);
        }
        QString symbol = index.data(SidebarList::SymbolRole).toString();
        // The icon name comes with the collection's data and may be one for which there is no icon
        // here.
        if (kind == Kind::collection && symbols::iconName(symbol).isEmpty()) symbol = defaultCollectionSymbol;
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        const QPixmap icon = symbols::pixmap(symbol, iconSide, tint.resolved(), dpr);
        const int iconX = int(pill.left()) + contentInset;
        // The source rectangle is in the pixmap's own pixels and the target in logical ones, so
        // the icon fills 16 by 16 at whatever pixel density it was made.
        if (!icon.isNull())
            painter->drawPixmap(QRectF(iconX, full.center().y() - iconSide / 2.0 + 0.5, iconSide, iconSide), icon,
                                QRectF(icon.rect()));

        // The badge, at the trailing edge.
        int right = int(pill.right()) - contentInset;
        // From here `right` is the edge the title may reach; a badge moves it to the left.
        const qint64 badge = index.data(SidebarList::BadgeRole).toLongLong();
        if (badge > 0) {
            QFont font = NBOTheme::caption();
            font.setWeight(QFont::DemiBold);
            painter->setFont(font);
            const QString number = QString::number(badge);
            const int textWidth = painter->fontMetrics().horizontalAdvance(number);
            // The capsule has 6 pixels of padding on each side of the number. With right at 200
            // and a number 14 wide, it starts at 174, is 26 wide, and the title has to end at 168.
            // Its height of 17 with a radius of 8.5 makes the ends round.
            const QRectF capsule(right - textWidth - 12, full.center().y() - 8.5 + 0.5, textWidth + 12, 17);
            QColor fill = NBOTheme::textPrimary().resolved();
            fill.setAlphaF(highlighted ? 0.10f : 0.07f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(capsule, 8.5, 8.5);
            painter->setPen(NBOTheme::textSecondary().resolved());
            painter->drawText(capsule, Qt::AlignCenter, number);
            right = int(capsule.left()) - 6;
        }

        // The title, on one line.
        const int textX = iconX + iconSide + 8;
        // In a narrow column a wide badge can leave less than nothing for the title; the width
        // then stops at 0.
        const QRect textArea(textX, full.top(), std::max(0, right - textX), full.height());
        QFont font = NBOTheme::body();
        if (highlighted) font.setWeight(QFont::Medium);
        painter->setFont(font);
        painter->setPen((kind == Kind::newCollection ? NBOTheme::textSecondary() : NBOTheme::textPrimary()).resolved());
        // A collection's title is a name its owner gave.
        drawTextLine(*painter, textArea, kind == Kind::collection ? shownName(text) : text,
                     Qt::AlignLeft | Qt::AlignVCenter);
        painter->restore();
    }

private:
    const ShellViews *m_views;
};

// Writes every role, empty ones too, since refresh() reuses items: a role skipped here would keep
// the value of the row's earlier state.
void fill(QStandardItem *item, const SidebarRow &row) {
    item->setData(row.title, Qt::DisplayRole);
    item->setData(int(row.kind), SidebarList::KindRole);
    item->setData(row.symbol, SidebarList::SymbolRole);
    item->setData(row.section ? rawValue(*row.section) : QString(), SidebarList::SectionRole);
    item->setData(row.collectionID, SidebarList::CollectionRole);
    item->setData(row.color ? QVariant(*row.color) : QVariant(), SidebarList::ColorRole);
    item->setData(row.badge, SidebarList::BadgeRole);
    item->setData(row.identifier, SidebarList::IdentifierRole);
    item->setData(row.highlighted, SidebarList::HighlightRole);
    // The badge is only painted, so a screen reader gets it through this text: "Photos" with 4 is
    // read as "Photos, 4".
    item->setData(row.badge > 0 ? row.title + QStringLiteral(", ") + QString::number(row.badge) : row.title,
                  Qt::AccessibleTextRole);
    item->setToolTip(QString());
    switch (row.kind) {
    case Kind::header:
        // Without flags the row is disabled: clicks do nothing and the arrow keys pass over it.
        item->setFlags(Qt::NoItemFlags);
        break;
    case Kind::section:
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        break;
    case Kind::collection:
    case Kind::newCollection:
        // Enabled but not selectable: a click still reaches chosen(), but the row cannot enter the
        // selection, which is kept for sections.
        item->setFlags(Qt::ItemIsEnabled);
        break;
    }
}

} // namespace

SidebarList::SidebarList(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent)
    : QListView(parent)
    , m_model(model)
    , m_nav(nav)
    , m_views(views) {
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Barre latérale"));
    m_items = new QStandardItemModel(this);
    setModel(m_items);
    // The view does not take ownership of a delegate, so the parent given here is what frees it.
    setItemDelegate(new SidebarDelegate(views, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The viewport and the list stay unfilled so that the background painted by SidebarColumn
    // shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: none; }"));

    // Has to follow setModel(), which creates the selection model; setting another model later
    // would replace it and lose this connection.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarList::selectionMoved);
    connect(this, &QAbstractItemView::clicked, this, &SidebarList::chosen);
    // clicked serves the mouse; activated brings in the keyboard, so Return on a collection opens
    // it too.
    connect(this, &QAbstractItemView::activated, this, &SidebarList::chosen);
    // These signals all lead to the same full recomputation; refresh() finds out by itself what
    // really changed.
    for (auto signal : {&AppModel::metaChanged, &AppModel::collectionsChanged, &AppModel::conflictsChanged,
                        &AppModel::grantsChanged, &AppModel::statusChanged, &AppModel::accountChanged})
        connect(model, signal, this, &SidebarList::refresh);
    connect(nav, &Navigator::sectionChanged, this, &SidebarList::refresh);
    connect(nav, &Navigator::collectionIDChanged, this, &SidebarList::refresh);
    // Colours are resolved while painting, so a new appearance needs a repaint and no change to
    // the items.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, viewport(), qOverload<>(&QWidget::update));
    refresh();
}

QModelIndex SidebarList::indexOf(const QString &identifier) const {
    for (int row = 0; row < m_items->rowCount(); ++row) {
        const QModelIndex index = m_items->index(row, 0);
        if (index.data(IdentifierRole).toString() == identifier) return index;
    }
    return {};
}

// Collection rows share one identifier, so indexOf() would return the first of them; a given one
// is found by its id.
QModelIndex SidebarList::indexOfCollection(const QString &id) const {
    for (int row = 0; row < m_items->rowCount(); ++row) {
        const QModelIndex index = m_items->index(row, 0);
        if (Kind(index.data(KindRole).toInt()) == Kind::collection && index.data(CollectionRole).toString() == id)
            return index;
    }
    return {};
}

void SidebarList::refresh() {
    if (!m_model || !m_nav) return;
    std::vector<SidebarRow> rows = sidebarRows(*m_model, *m_nav);
    // Writing the rows clears or moves the selection: none of it is the user's.
    m_refreshing = true;
    // The sizes are compared first because this form of std::equal reads as many entries of m_rows
    // as there are new rows and would run past its end. A badge going from 3 to 4 leaves the keys
    // equal, so a single item is rewritten.
    const bool sameRows = rows.size() == m_rows.size() &&
                          std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                     [](const SidebarRow &a, const SidebarRow &b) { return a.key() == b.key(); });
    if (sameRows) {
        // Rewriting in place keeps the items and their indexes, so the selection and the current
        // row survive frequent status updates.
        for (size_t i = 0; i < rows.size(); ++i)
            if (!(rows[i] == m_rows[i])) fill(m_items->item(int(i)), rows[i]);
    } else {
        ++m_resets;
        // Clearing also drops the selection; selectSection() below sets it again from the
        // navigator.
        m_items->clear();
        for (const SidebarRow &row : rows) {
            auto *item = new QStandardItem;
            fill(item, row);
            m_items->appendRow(item);
        }
    }
    // The next call compares against m_rows, so it has to match what the items now show.
    m_rows = std::move(rows);
    selectSection();
    // Cleared only after selectSection(), whose own selection change would otherwise come back
    // through selectionMoved() as a choice of the user.
    m_refreshing = false;
}

void SidebarList::selectSection() {
    const QModelIndex index = m_nav ? indexOf(QStringLiteral("sidebar-") + rawValue(m_nav->section())) : QModelIndex();
    // A section can be open without a row of its own: sidebarRows() makes none for `collections`.
    // The selection is then emptied, and the highlight of the collection's row does the marking.
    if (!index.isValid()) {
        selectionModel()->clearSelection();
        return;
    }
    // Leaves the selection and the current row alone when they are already right, as after most
    // updates in place.
    if (selectionModel()->isSelected(index)) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void SidebarList::selectionMoved() {
    if (m_refreshing || !m_nav) return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Nothing chosen (a click beside the rows): the section stays.
    if (selected.isEmpty()) return;
    // Turns the raw value stored by fill() back into a section; a value that matches none leaves
    // the navigator as it is.
    const std::optional<SidebarItem> section = sidebarItemFromRawValue(selected.first().data(SectionRole).toString());
    if (section) m_nav->setSection(*section);
}

void SidebarList::chosen(const QModelIndex &index) {
    if (!m_nav || !index.isValid()) return;
    switch (Kind(index.data(KindRole).toInt())) {
    case Kind::collection:
        // The collection goes first, so it is already known when the section opens. The id is read
        // before the navigator changes, since its signals can run refresh(), which may refill the
        // items and make `index` invalid.
        m_nav->setCollectionID(index.data(CollectionRole).toString());
        m_nav->setSection(SidebarItem::collections);
        break;
    case Kind::newCollection:
        // nullopt asks for a new collection; the context menu passes an existing one to the same
        // sheet.
        m_nav->setSheet(SheetKind::collection(std::nullopt));
        break;
    case Kind::header:
    // Sections are left to selectionMoved(), which follows the selection whether the mouse or the
    // keyboard moved it.
    case Kind::section:
        break;
    }
}

void SidebarList::contextMenuEvent(QContextMenuEvent *event) {
    const QModelIndex index = indexAt(event->pos());
    // Rows other than collections have no menu, and neither does the space beside the rows.
    if (!index.isValid() || Kind(index.data(KindRole).toInt()) != Kind::collection || !m_model) return;
    const QString id = index.data(CollectionRole).toString();
    QMenu menu(this);
    QAction *edit = menu.addAction(QStringLiteral("Modifier la règle…"));
    edit->setObjectName(QStringLiteral("edit-collection-rule"));
    // Captures the id and not the index or the collection: the menu runs its own event loop, and a
    // refresh during it can replace the rows. The collection is looked up again when the action
    // fires, so its current state is edited, and nothing opens if it has gone.
    connect(edit, &QAction::triggered, this, [this, id] {
        if (!m_model || !m_nav) return;
        for (const SmartCollection &collection : m_model->collections())
            if (collection.id == id) m_nav->setSheet(SheetKind::collection(collection));
    });
    menu.exec(event->globalPos());
}

// ---- the column ----

SidebarColumn::SidebarColumn(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar-column"));
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);
    m_list = new SidebarList(model, nav, views, this);
    m_footer = new SidebarFooter(model, nav, this);
    // The stretch of 1 gives the list all the spare height, which keeps the footer at the bottom.
    column->addWidget(m_list, 1);
    column->addWidget(m_footer);
}

void SidebarColumn::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

} // namespace nubo
