/*
 * Keeps the browser's rows in one vector and answers the views from it by position. New rows or a
 * new order are first compared with what is held, and the model resets only when the sequence of
 * ids differs, so views keep their state otherwise. The sort values follow the rows or are dropped
 * with them. A hash from id to row is built by the first lookup, then permuted or thrown away
 * whenever the order changes.
 */
#include "app/browser/BrowserItemModel.h"

#include "app/browser/GridCell.h"

#include "app/model/AppModel.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemVisuals.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QFont>
#include <QIcon>

#include <algorithm>
#include <array>

namespace nubo {

namespace {

const std::array<BrowserItemModel::ColumnInfo, BrowserItemModel::columnCount_> &columns() {
    // Indexed by the Column enum, so the entries must stay in its order. The three widths are
    // minimum, ideal and maximum, with nullopt for a column that may grow without limit.
    static const std::array<BrowserItemModel::ColumnInfo, BrowserItemModel::columnCount_> table = {{
        {QStringLiteral("Nom"), 220, 380, std::nullopt, BrowserSort::name},
        {QStringLiteral("État"), 90, 120, 150, std::nullopt},
        {QStringLiteral("Taille"), 70, 90, 120, BrowserSort::size},
        {QStringLiteral("Modifié"), 120, 160, 200, BrowserSort::modified},
        {QStringLiteral("Type"), 80, 130, std::nullopt, BrowserSort::kind},
    }};
    return table;
}

} // namespace

BrowserItemModel::BrowserItemModel(AppModel *model, QObject *parent)
    : QAbstractTableModel(parent)
    , m_model(model) {}

bool BrowserItemModel::setRows(std::vector<BrowserRow> rows, BrowserSortKeys keys) {
    m_keys = std::move(keys);
    // The sizes are compared first because this form of std::equal reads as many old rows as there
    // are new ones.
    const bool sameIds = rows.size() == m_rows.size() &&
                         std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                    [](const BrowserRow &a, const BrowserRow &b) { return a.item.id == b.item.id; });
    if (sameIds) {
        // The rows' positions are taken as well, but only a changed item shows.
        const bool changed = !std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                         [](const BrowserRow &a, const BrowserRow &b) { return a.item == b.item; });
        m_rows = std::move(rows);
        // An empty list has no last row to name in the signal. The id hash needs no update on this
        // path, since each id is still at its row.
        if (changed && !m_rows.empty())
            Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount_ - 1));
        return false;
    }
    beginResetModel();
    m_rows = std::move(rows);
    // Dropped before endResetModel, so that a slot reacting to the reset and calling rowOf builds
    // the hash from the new rows.
    m_index.clear();
    m_indexed = false;
    endResetModel();
    return true;
}

bool BrowserItemModel::reorderRows(const std::function<void(std::vector<BrowserRow> &)> &sort) {
    // The ids in their order now: as in setRows, the same order again resets nothing.
    std::vector<QString> before;
    before.reserve(m_rows.size());
    for (const BrowserRow &row : m_rows)
        before.push_back(row.item.id);
    // Nothing runs while the rows are out: no view can ask for them.
    std::vector<BrowserRow> rows = std::move(m_rows);
    m_rows.clear();
    // Rows moved without their sort values leave those out of step.
    m_keys.clear();
    sort(rows);
    // Given both ends, std::equal also compares the lengths. When the order is unchanged the rows
    // go back without a signal and the id hash still fits them.
    const bool same = std::equal(before.begin(), before.end(), rows.begin(), rows.end(),
                                 [](const QString &id, const BrowserRow &row) { return id == row.item.id; });
    if (same) {
        m_rows = std::move(rows);
        return false;
    }
    // m_rows is empty here, so setRows sees a different size and takes its reset path.
    return setRows(std::move(rows));
}

bool BrowserItemModel::reorderRows(
    const std::function<std::vector<size_t>(const std::vector<BrowserRow> &, BrowserSortKeys &)> &order) {
    // Runs before beginResetModel, because an order that turns out unchanged must emit nothing. It
    // must return each row number exactly once, since the result is used as a permutation below.
    std::vector<size_t> sorted = order(m_rows, m_keys);
    Q_ASSERT(sorted.size() == m_rows.size());
    bool same = true;
    for (size_t place = 0; place < sorted.size() && same; ++place)
        same = sorted[place] == place;
    if (same) return false;
    beginResetModel();
    if (m_indexed) {
        // Where each row goes, so that the ids' rows follow without hashing every id again.
        std::vector<int> placeOf(sorted.size());
        // Inverts the order. With sorted = {2, 0, 1}, placeOf becomes {1, 2, 0}, so an id that was
        // at row 2 is now found at row 0.
        for (size_t place = 0; place < sorted.size(); ++place)
            placeOf[sorted[place]] = int(place);
        for (int &row : m_index)
            row = placeOf[size_t(row)];
    }
    // Comes after the hash update, which still reads the order that is given away here.
    moveRowsInto(m_rows, std::move(sorted));
    endResetModel();
    return true;
}

const BrowserRow *BrowserItemModel::row(int index) const {
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

std::optional<int> BrowserItemModel::rowOf(const QString &id) const {
    // A flag of its own rather than a test for an empty hash, so an empty list counts as indexed
    // too. If an id occurred twice, insert would keep the later row.
    if (!m_indexed) {
        m_index.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_index.insert(m_rows[i].item.id, int(i));
        m_indexed = true;
    }
    const auto found = m_index.constFind(id);
    if (found == m_index.constEnd()) return std::nullopt;
    return *found;
}

const BrowserItemModel::ColumnInfo &BrowserItemModel::column(int column) {
    // Out-of-range numbers get the nearest column: -1 gives the name, 9 the kind.
    return columns()[size_t(std::clamp(column, 0, columnCount_ - 1))];
}

std::optional<int> BrowserItemModel::columnOf(BrowserSort sort) {
    // The state column holds no sort, and an empty optional never equals a value, so it is never
    // returned.
    for (int c = 0; c < columnCount_; ++c)
        if (columns()[size_t(c)].sort == sort) return c;
    return std::nullopt;
}

int BrowserItemModel::clampWidth(int c, int width) {
    const ColumnInfo &info = column(c);
    // For the state column (90 to 150), 40 becomes 90 and 300 becomes 150; the name column has no
    // upper bound, so 500 stays 500.
    width = std::max(width, info.minimum);
    if (info.maximum) width = std::min(width, *info.maximum);
    return width;
}

int BrowserItemModel::rowCount(const QModelIndex &parent) const {
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BrowserItemModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant BrowserItemModel::data(const QModelIndex &index, int role) const {
    const BrowserRow *r = row(index);
    if (!r) return {};
    const DriveItem &item = r->item;
    if (role == idRole) return item.id;
    if (role == browserItemRole) return QVariant::fromValue(item);
    // Every column but the name in the secondary colour.
    if (role == Qt::ForegroundRole && index.column() != nameColumn) return NBOTheme::textSecondary().resolved();
    switch (index.column()) {
    case nameColumn:
        if (role == Qt::DisplayRole) return item.name;
        if (role == Qt::AccessibleTextRole) return item.name + QStringLiteral(", ") + kindLabel(item);
        return {};
    case stateColumn:
        // m_model is a QPointer and turns null when the app model is destroyed; the state is then
        // an empty text without an icon.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return m_model ? syncState(*m_model, item).title : QString();
        if (role == Qt::DecorationRole && m_model)
            // In a selected row the icon takes the selection's text colour, as the title does.
            return symbols::tintedIcon(syncState(*m_model, item).symbol, 14, NBOTheme::textSecondary().resolved(),
                                       NBOTheme::onAccent().resolved());
        if (role == Qt::FontRole) return NBOTheme::callout();
        return {};
    case sizeColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return item.isFolder() ? QStringLiteral("—") : formatByteCount(item.size);
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case modifiedColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return formatAbbreviatedDateTime(r->modified());
        return {};
    case kindColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return kindLabel(item);
        return {};
    default:
        return {};
    }
}

QVariant BrowserItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_) return {};
    if (role == Qt::DisplayRole) return column(section).title;
    return {};
}

Qt::ItemFlags BrowserItemModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // ItemIsEditable is left out, so Qt's edit triggers open no editor on these cells.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

} // namespace nubo
