#pragma once

#include "app/shell/BrowserSort.h"
#include "core/model/DriveItem.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class AppModel;
class Navigator;

// One row of the browser's table or grid: an item of the mirror, with the
// four values the rows sort by. Identified by the item's id.
struct BrowserRow {
    DriveItem item;
    // Its place in the order the mirror gave the section's rows: rows that
    // tie on every comparator keep that order.
    qsizetype position = 0;
    // The folded name as the mirror stores it, when the read gave it.
    QString storedNameKey;

    const QString &id() const { return item.id; }
    // The folded name: sorting ignores case and accents. The stored one
    // when there is one, else the name folded now.
    QString nameKey() const;
    // A folder's last update, a file's content date.
    Date modified() const;
    // -1 for a folder, so that folders come before the smallest file.
    qint64 size() const;
    // The French type label.
    QString kind() const;

    bool operator==(const BrowserRow &) const = default;
};

// The browser's sort order: the first comparator decides, the next ones
// break ties. Never stored.
using BrowserSortOrder = std::vector<SortComparator>;

// By name, ascending.
BrowserSortOrder defaultSortOrder();
// The toolbar's view of an order: the first comparator's key and direction
// (name and ascending for an empty order).
SortSelection sortSelection(const BrowserSortOrder &order);
// What the toolbar writes: one comparator.
BrowserSortOrder sortOrderFor(SortSelection selection);
// What a click on a column header does: that key comes first (its direction
// turned when it was first already, ascending otherwise); the others stay
// behind it as tie-breakers.
BrowserSortOrder sortOrderAfterHeaderClick(const BrowserSortOrder &order, BrowserSort key);

// The folder the browser shows: in the drive section the navigator's folder,
// else the mirror's root; none without a mirror, when the root cannot be
// read, and in every other section.
std::optional<QString> currentFolderID(const AppModel &model, const Navigator &nav);

// The drive section hands a typed search to the server's content search:
// the server offers it, the network is there, no filter is set and the
// search text (spaces and tabs trimmed) is not empty.
bool usesServerContentSearch(const AppModel &model, const Navigator &nav);

// The sort values of a list of rows, kept between sorts of those same rows:
// each array is made when a sort first needs it and moves with the rows
// into their new order. They hold only for the rows they were made from:
// whoever replaces or changes the rows clears them (or drops them).
class BrowserSortKeys {
public:
    BrowserSortKeys();
    ~BrowserSortKeys();
    BrowserSortKeys(BrowserSortKeys &&) noexcept;
    BrowserSortKeys &operator=(BrowserSortKeys &&) noexcept;

    void clear();

    struct Arrays;
    Arrays &arrays();

private:
    std::unique_ptr<Arrays> m_arrays;
};

// The rows of the shown section, read from the mirror now: a local search
// while searching (the trash filters its own roots by name), else the
// section's list; sorted by sortSectionRows. Every failure of the mirror
// gives no rows. With `keys`, the sort values made for that sort are kept
// there, in step with the rows returned.
std::vector<BrowserRow> browserRows(const AppModel &model, const Navigator &nav,
                                    const BrowserSortOrder &order, BrowserSortKeys *keys = nullptr);
// Puts the section's rows in `order`, folders first. Ties keep the
// section's own order: a folder's listing ties by folded name, then by id,
// as the mirror lists children; any other list keeps the rows' positions.
// Récents keeps its positions (the latest first) while sorted by name. Rows
// read once sort again by this alone, without a read.
void sortSectionRows(std::vector<BrowserRow> &rows, const Navigator &nav, const BrowserSortOrder &order);
// The order sortSectionRows puts the rows in, without moving them: the index
// of the row that goes to each place. The sort values come from `keys`
// (made there when missing), which are then left in step with the rows in
// that new order.
std::vector<size_t> sortSectionOrder(const std::vector<BrowserRow> &rows, const Navigator &nav,
                                     const BrowserSortOrder &order, BrowserSortKeys &keys);
// Moves the rows into `order` (the index of the row that goes to each place,
// every index once), within their own array.
void moveRowsInto(std::vector<BrowserRow> &rows, std::vector<size_t> order);
// Sorts rows by `order`, folders first; ties keep their positions, then the
// order they come in.
void sortBrowserRows(std::vector<BrowserRow> &rows, const BrowserSortOrder &order);

// The items of `ids` that the mirror has, in no particular order.
std::vector<DriveItem> selectedItems(const AppModel &model, const QSet<QString> &ids);
// The sum of the sizes of the items that are not folders, saturating at the
// ends of the 64-bit range.
qint64 filesSize(const std::vector<DriveItem> &items);

// The window's title: the open folder's name in the drive section (not the
// root's), else the section's title.
QString browserTitle(const AppModel &model, const Navigator &nav);
// The window's subtitle for the rows shown: the content search, the count
// of results, or the open folder's summary ("1 dossier, 2 fichiers").
QString browserSubtitle(const AppModel &model, const Navigator &nav, const std::vector<BrowserRow> &rows);
// The search field's prompt.
QString searchPrompt(const AppModel &model, const Navigator &nav);
// The identity of the list area's content: the section and the folder.
QString contentKey(const Navigator &nav);

// The empty state of the list area, chosen from the search, the section and
// the model; none for a section that has none.
struct EmptyStateAction {
    enum class Kind {
        clearFilters,
        searchEverywhere,
        clearSearch,
        retry,
        upload,
        newFolder,
        openDrive,
        chooseInDrive,
        openSystemSettings,
    };
    Kind kind;
    QString title;
    bool prominent = false;
    bool operator==(const EmptyStateAction &) const = default;
};

struct EmptyStateContent {
    QString symbol;
    QString title;
    QString message;
    bool progress = false; // a small progress indicator in place of buttons
    std::vector<EmptyStateAction> actions;
    bool operator==(const EmptyStateContent &) const = default;
};

std::optional<EmptyStateContent> emptyStateFor(const AppModel &model, const Navigator &nav);

} // namespace nubo
