/*
 * Shows the folder tree of the local store and reports the folder picked as a destination.
 * rebuild() reads the folders into plain nodes, turns them into model rows that carry their id and
 * symbol, then restores the open folders and the choice. Each selection change updates m_target,
 * which decides whether the move button is enabled and is what confirm() passes to the callback.
 * An appearance change only redraws the icons, without reading the store again.
 */
#include "app/ui/MoveSheet.h"

#include "app/model/AppModel.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/NameSheet.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace nubo {

namespace {

constexpr int idRole = Qt::UserRole + 1;
// Stored on each row so that restyle() can pick the right icon without knowing where the row
// stands.
constexpr int symbolRole = Qt::UserRole + 2;
const QString driveSymbol = QStringLiteral("externaldrive");
const QString folderSymbol = QStringLiteral("folder");

// The symbol in the secondary text colour, and in the colour of text on the
// accent on a selected row.
QIcon symbolIcon(const QString &symbol, qreal dpr) {
    QIcon icon;
    // The pixmaps hold the colours as resolved at this moment, so icons must be made again when
    // the appearance changes.
    icon.addPixmap(symbols::pixmap(symbol, 16, NBOTheme::textSecondary().resolved(), dpr), QIcon::Normal);
    icon.addPixmap(symbols::pixmap(symbol, 16, NBOTheme::onAccent().resolved(), dpr), QIcon::Selected);
    return icon;
}

QStandardItem *row(const QString &name, const QString &id, const QString &symbol) {
    auto *item = new QStandardItem(name);
    item->setEditable(false);
    item->setData(id, idRole);
    item->setData(symbol, symbolRole);
    return item;
}

template <typename Visit> void eachItem(QStandardItem *parent, const Visit &visit) {
    for (int i = 0; i < parent->rowCount(); ++i) {
        QStandardItem *child = parent->child(i);
        // A parent is visited before its children, in row order. The visitor must not add or
        // remove rows, since the loop goes by row number.
        visit(child);
        eachItem(child, visit);
    }
}

} // namespace

QString MoveSheet::headingText(const std::vector<DriveItem> &items) {
    return QStringLiteral("Déplacer ") + itemsLabel(items) + QStringLiteral(" vers…");
}

std::vector<MoveSheet::Node> MoveSheet::folderTree(const MetadataStore *store, const QString &parentID,
                                                   const QSet<QString> &excluded, int depth) {
    std::vector<Node> nodes;
    // The first call has depth 0 and reads the folders directly below the root. Depth 11 is still
    // read and depth 12 returns nothing, which gives the twelve levels. The limit also ends the
    // recursion if folders were ever recorded inside one another.
    if (depth > depthLimit || !store) return nodes;
    std::vector<DriveItem> children;
    try {
        children = store->children(parentID, childrenLimit, 0);
    } catch (const std::exception &) {
        // A failed read empties this level only: folders already collected above it stay, and the
        // one being read simply shows no subfolders.
        return nodes;
    }
    for (const DriveItem &child : children) {
        // An excluded folder is never entered: what it holds moves with it.
        if (child.kind != ItemKind::folder || excluded.contains(child.id)) continue;
        Node node{child.id, child.name, std::nullopt};
        std::vector<Node> below = folderTree(store, child.id, excluded, depth + 1);
        if (!below.empty()) node.children = std::move(below);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool MoveSheet::canMove(const std::vector<DriveItem> &items, const std::optional<QString> &target) {
    if (!target || items.empty()) return false;
    // One item that lies elsewhere is enough. With items in folders A and B, target A is accepted
    // because the item from B would move; with both in A it is refused.
    return std::any_of(items.begin(), items.end(),
                       [&target](const DriveItem &item) { return item.parentID != target; });
}

QString MoveSheet::rootID(const AppModel *model) {
    if (!model || !model->store()) return QString();
    try {
        return model->store()->meta(QStringLiteral("root")).value_or(QString());
    } catch (const std::exception &) {
        return QString();
    }
}

MoveSheet::MoveSheet(AppModel *model, std::vector<DriveItem> items, Move move, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_items(std::move(items))
    , m_move(std::move(move)) {
    setWindowModality(Qt::WindowModal);
    const QString heading = headingText(m_items);
    setWindowTitle(windowTitleText(heading));
    setFixedSize(460, 440);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    m_heading = new NBOText(heading, sheetHeadlineFont(), NBOTheme::textPrimary(), this);
    m_heading->setMaxLines(2);
    m_heading->setElideMode(Qt::ElideMiddle);

    m_rows = new QStandardItemModel(this);
    m_tree = new QTreeView(this);
    // Outlined by the look's rounded separator edge.
    m_tree->setProperty("outlined", true);
    m_tree->setModel(m_rows);
    m_tree->setHeaderHidden(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setUniformRowHeights(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setMinimumHeight(280);
    m_tree->setTextElideMode(Qt::ElideMiddle);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Annuler"), this);
    // In a dialog, an auto-default button that has the focus takes over Return; switching this off
    // leaves Return to the move button.
    m_cancel->setAutoDefault(false);
    m_moveButton = new QPushButton(QStringLiteral("Déplacer"), this);
    m_moveButton->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_moveButton);

    column->addWidget(m_heading);
    column->addWidget(m_tree, 1);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_moveButton, &QPushButton::clicked, this, &MoveSheet::confirm);
    // The selection model is created by setModel() above, so this connection has to come after it.
    // It outlasts each rebuild, because the rows are cleared inside the same model.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MoveSheet::selectionChanged);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &MoveSheet::restyle);
    if (m_model) {
        // The mirror changed: the tree is read again.
        connect(m_model, &AppModel::revisionChanged, this, &MoveSheet::rebuild);
        connect(m_model, &AppModel::storeChanged, this, &MoveSheet::rebuild);
    }
    rebuild();
    m_tree->setFocus(Qt::OtherFocusReason);
}

void MoveSheet::addNodes(QStandardItem *parent, const std::vector<Node> &nodes) {
    for (const Node &node : nodes) {
        QStandardItem *item = row(shownName(node.name), node.id, folderSymbol);
        // The subtree is completed while the item is still outside the model, so the view hears of
        // one inserted row per top-level folder instead of one for each descendant.
        if (node.children) addNodes(item, *node.children);
        parent->appendRow(item);
    }
}

void MoveSheet::rebuild() {
    ++m_reads;
    // What was chosen and opened stays so where it still is.
    const std::optional<QString> chosen = m_target;
    // Open folders are remembered by id, because clearing the model destroys the items and their
    // indexes.
    QSet<QString> opened;
    eachItem(m_rows->invisibleRootItem(), [&](QStandardItem *item) {
        if (m_tree->isExpanded(item->index())) opened.insert(item->data(idRole).toString());
    });

    QSet<QString> excluded;
    // The ids of moved files land in the set as well, which does no harm: folderTree() skips
    // whatever is not a folder before it looks there.
    for (const DriveItem &item : m_items)
        excluded.insert(item.id);
    const QString root = rootID(m_model);
    const MetadataStore *store = m_model ? m_model->store().get() : nullptr;
    const std::vector<Node> tree = folderTree(store, root, excluded);

    // Both reads of the store are finished by now, so the old rows stay in place until the new
    // tree is ready.
    m_rows->clear();
    // The root row stands beside the top-level folders, not above them.
    m_rows->appendRow(row(QStringLiteral("Mon Drive"), root, driveSymbol));
    addNodes(m_rows->invisibleRootItem(), tree);
    restyle();

    // Folders that have disappeared are passed over, since only rows of the new tree are compared
    // with the remembered ids.
    eachItem(m_rows->invisibleRootItem(), [&](QStandardItem *item) {
        if (opened.contains(item->data(idRole).toString())) m_tree->expand(item->index());
    });
    m_target.reset();
    if (chosen) select(*chosen);
    // A model reset clears the selection without emitting selectionChanged, so the target and the
    // button are brought up to date by hand. If the chosen folder is gone, nothing is selected and
    // the button ends up disabled.
    selectionChanged();
}

void MoveSheet::restyle() {
    const qreal dpr = devicePixelRatioF();
    // Each icon is drawn once here and shared by the rows that use it.
    const QIcon drive = symbolIcon(driveSymbol, dpr);
    const QIcon folder = symbolIcon(folderSymbol, dpr);
    eachItem(m_rows->invisibleRootItem(), [&](QStandardItem *item) {
        item->setIcon(item->data(symbolRole).toString() == driveSymbol ? drive : folder);
    });
}

QStandardItem *MoveSheet::find(const QString &folderID) const {
    QStandardItem *found = nullptr;
    eachItem(m_rows->invisibleRootItem(), [&](QStandardItem *item) {
        // The walk cannot be cut short, so the test on found keeps the first match.
        if (!found && item->data(idRole).toString() == folderID) found = item;
    });
    return found;
}

bool MoveSheet::select(const QString &folderID) {
    QStandardItem *item = find(folderID);
    if (!item) return false;
    // A row can only be seen when its ancestors are open. parent() is null for a top-level item,
    // which ends the loop.
    for (QStandardItem *parent = item->parent(); parent; parent = parent->parent())
        m_tree->expand(parent->index());
    // Making the row current also selects it, and the resulting signal sets m_target through
    // selectionChanged().
    m_tree->setCurrentIndex(item->index());
    m_tree->scrollTo(item->index());
    return true;
}

void MoveSheet::selectionChanged() {
    const QModelIndexList selected = m_tree->selectionModel()->selectedIndexes();
    // The tree has one column and single selection, so the list holds one index at most.
    if (selected.isEmpty())
        m_target.reset();
    else
        m_target = selected.front().data(idRole).toString();
    m_moveButton->setEnabled(canMove(m_items, m_target));
}

void MoveSheet::confirm() {
    // The button is disabled unless the move makes sense.
    const Move move = m_move;
    // The callback runs before the sheet closes. It is called through a local copy, which keeps
    // the callable alive for the whole call.
    if (move && m_target) move(m_items, *m_target);
    accept();
}

} // namespace nubo
