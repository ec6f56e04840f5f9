#pragma once

#include "app/browser/BrowserRows.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace nubo {

class AppModel;

// The rows the browser shows, as the item model of its table (five columns)
// and its grid (the first column). It holds the rows of the browser's last
// evaluation, nothing more: every evaluation hands it a fresh list.
class BrowserItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, stateColumn, sizeColumn, modifiedColumn, kindColumn, columnCount_ };
    // The row's item id (a QString) under this role, in every column.
    static constexpr int idRole = Qt::UserRole + 1;

    explicit BrowserItemModel(AppModel *model, QObject *parent = nullptr);

    // Replaces the rows. The same ids in the same order only update the
    // rows in place (the views keep their selection and editors); anything
    // else resets the model. True when it reset. `keys` are the rows' sort
    // values when the caller has them (browserRows), kept for the next sort;
    // the rows' earlier ones are dropped either way.
    bool setRows(std::vector<BrowserRow> rows, BrowserSortKeys keys = {});
    // Puts the same rows in another order: `sort` moves them within their
    // array, without a copy. A reset when the order changed, nothing
    // otherwise. True when it reset.
    bool reorderRows(const std::function<void(std::vector<BrowserRow> &)> &sort);
    // The same, with the order that `order` gives (sortSectionOrder: the row
    // that goes to each place) from the rows and their sort values kept
    // since they were set, which it leaves in step with that order. The ids'
    // rows are moved along, not looked up again.
    bool reorderRows(
        const std::function<std::vector<size_t>(const std::vector<BrowserRow> &, BrowserSortKeys &)> &order);
    const std::vector<BrowserRow> &rows() const { return m_rows; }
    const BrowserRow *row(int index) const;
    const BrowserRow *row(const QModelIndex &index) const { return index.isValid() ? row(index.row()) : nullptr; }
    // The row index of an id; none when it is not shown.
    std::optional<int> rowOf(const QString &id) const;
    AppModel *appModel() const { return m_model; }

    // The column's title, its width bounds (none: no bound) and whether it sorts.
    struct ColumnInfo {
        QString title;
        int minimum;
        int ideal;
        std::optional<int> maximum;
        std::optional<BrowserSort> sort;
    };
    static const ColumnInfo &column(int column);
    static std::optional<int> columnOf(BrowserSort sort);
    // A column's width held within its bounds.
    static int clampWidth(int column, int width);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QPointer<AppModel> m_model;
    std::vector<BrowserRow> m_rows;
    // The sort values of m_rows, in their order: made by the sorts that need them.
    BrowserSortKeys m_keys;
    // The row of each id, made when first asked for (most rows are never looked up by id) and
    // kept in step with the rows from then on; empty and not made after a reset.
    mutable QHash<QString, int> m_index;
    mutable bool m_indexed = false;
};

} // namespace nubo
