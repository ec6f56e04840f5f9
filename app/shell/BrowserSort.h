#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace nubo {

// The four keys the browser sorts its rows by, offered by the toolbar's sort
// menu and edited by the table's column headers. Raw values are the same
// four words.
enum class BrowserSort { name, modified, size, kind };

inline constexpr std::array<BrowserSort, 4> allBrowserSorts = {BrowserSort::name, BrowserSort::modified,
                                                               BrowserSort::size, BrowserSort::kind};

QString rawValue(BrowserSort sort);
// Exact, case-sensitive; none for any other text.
std::optional<BrowserSort> browserSortFromRawValue(QStringView text);
size_t qHash(BrowserSort sort, size_t seed = 0);

// One comparator of the browser's sort order: a key and its direction.
struct SortComparator {
    BrowserSort key = BrowserSort::name;
    bool ascending = true;
    bool operator==(const SortComparator &) const = default;
};

// What the toolbar reads and writes: the key of the first comparator and
// its direction.
struct SortSelection {
    BrowserSort key = BrowserSort::name;
    bool ascending = true;
    bool operator==(const SortSelection &) const = default;
};

} // namespace nubo
