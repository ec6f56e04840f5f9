#include "app/browser/BrowserRows.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/shell/CommandKeys.h"
#include "app/ui/Formatting.h"
#include "app/ui/TextBlock.h"
#include "core/model/NameRules.h"
#include "core/model/ShownText.h"
#include "core/store/LocalSearch.h"
#include "core/store/MetadataStore.h"
#include "core/store/TextOrder.h"
#include "nextapi/ServerMeta.h"
#include "sync/ChangeDetector.h"
#include "sync/SyncStatus.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

namespace nubo {

namespace {

constexpr qint64 childrenLimit = 100000;
constexpr qint64 recentLimit = 100;
constexpr qint64 searchLimit = 2000;

// Runs a read of the mirror; any failure reads as nothing.
template <class F> auto readOrEmpty(F &&read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        return {};
    }
}

std::vector<DriveItem> searchRows(const AppModel &model, const Navigator &nav, const MetadataStore &store) {
    LocalSearch query = nav.filter();
    query.text = nav.searchText();
    query.limit = searchLimit;
    switch (nav.section()) {
    case SidebarItem::offline: {
        QSet<QString> ids;
        const std::vector<DriveItem> pins = readOrEmpty([&] { return store.pinnedItems(); });
        for (const DriveItem &pin : pins) {
            if (!pin.isFolder()) {
                ids.insert(pin.id);
                continue;
            }
            const QStringList subtree = readOrEmpty([&] { return store.subtreeIDs(pin.id, false); });
            for (const QString &id : subtree)
                ids.insert(id);
        }
        query.onlyIDs = ids;
        break;
    }
    case SidebarItem::favorites:
        query.starredOnly = true;
        break;
    case SidebarItem::drive:
        query.folderID = nav.searchEverywhere() ? std::nullopt : currentFolderID(model, nav);
        break;
    default:
        break;
    }
    return readOrEmpty([&] { return store.search(query); });
}

// The rows of items in the order given.
std::vector<BrowserRow> rowsOf(std::vector<DriveItem> items) {
    std::vector<BrowserRow> rows;
    rows.reserve(items.size());
    for (DriveItem &item : items)
        rows.push_back(BrowserRow{std::move(item), qsizetype(rows.size()), {}});
    return rows;
}

// The shown folder's children.
std::vector<BrowserRow> folderRows(const AppModel &model, const Navigator &nav, const MetadataStore &store) {
    const std::optional<QString> folder = currentFolderID(model, nav);
    if (!folder) return {};
    // The browser orders the rows itself (sortSectionRows), so it reads them in no order, which
    // spares SQLite a sort of whole rows, with the name keys the mirror stores, which spares
    // folding every name; a folder larger than the browser shows gives the first of the
    // mirror's order instead.
    std::vector<BrowserRow> rows = readOrEmpty([&] {
        std::vector<BrowserRow> read;
        store.unorderedKeyedChildren(
            *folder, childrenLimit + 1,
            [&](DriveItem &&item, QString &&nameKey) {
                read.push_back(BrowserRow{std::move(item), qsizetype(read.size()), std::move(nameKey)});
            },
            [&](qint64 count) { read.reserve(size_t(count)); });
        return read;
    });
    if (qint64(rows.size()) > childrenLimit)
        return rowsOf(readOrEmpty([&] { return store.children(*folder, childrenLimit, 0); }));
    return rows;
}

std::vector<BrowserRow> sectionRows(const AppModel &model, const Navigator &nav, const MetadataStore &store) {
    switch (nav.section()) {
    case SidebarItem::drive:
        return folderRows(model, nav, store);
    case SidebarItem::recent:
        return rowsOf(readOrEmpty([&] { return store.recent(recentLimit); }));
    case SidebarItem::favorites:
        return rowsOf(readOrEmpty([&] { return store.starred(); }));
    case SidebarItem::offline:
        return rowsOf(readOrEmpty([&] { return store.pinnedItems(); }));
    case SidebarItem::trash: {
        std::vector<DriveItem> roots = readOrEmpty([&] { return store.trashRoots(); });
        // The one search of the trash: by folded name, the text as typed.
        const QString text = nav.searchText();
        if (text.isEmpty()) return rowsOf(std::move(roots));
        const QString needle = NameRules::searchKey(text);
        std::erase_if(
            roots, [&](const DriveItem &item) { return !NameRules::searchKey(item.name).contains(needle); });
        return rowsOf(std::move(roots));
    }
    default:
        return {};
    }
}

// The first eight UTF-16 units of a composed text, each moved into scalar
// order (as compareScalars does) and packed high unit first: prefixes that
// differ compare as their texts do, and a sort reads them from one array
// instead of reaching each text where it lies.
struct TextPrefix {
    quint64 high = 0, low = 0;

    explicit TextPrefix(QStringView text) {
        for (qsizetype i = 0; i < 8; ++i) {
            quint64 unit = i < text.size() ? text[i].unicode() : 0;
            if (unit >= 0xD800) unit = unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
            (i < 4 ? high : low) |= unit << (16 * (3 - i % 4));
        }
    }
    int compare(const TextPrefix &other) const {
        if (high != other.high) return high < other.high ? -1 : 1;
        if (low != other.low) return low < other.low ? -1 : 1;
        return 0;
    }
};

} // namespace

// The sort values of rows, each array indexed as the rows are; an array
// not made yet is empty. Names and kinds are held as ranks.
struct BrowserSortKeys::Arrays {
    std::vector<bool> folders; // made for every sort: its size is the rows' number
    std::vector<int> names;
    std::vector<double> modified;
    std::vector<qint64> sizes;
    std::vector<int> kinds;

    // Each array made so far in `order` (the index of the value that goes to each place).
    void permute(const std::vector<size_t> &order) {
        permute(folders, order);
        permute(names, order);
        permute(modified, order);
        permute(sizes, order);
        permute(kinds, order);
    }

private:
    template <class T> static void permute(std::vector<T> &values, const std::vector<size_t> &order) {
        if (values.empty()) return;
        std::vector<T> moved;
        moved.reserve(values.size());
        for (const size_t from : order)
            moved.push_back(std::move(values[from]));
        values = std::move(moved);
    }
};

BrowserSortKeys::BrowserSortKeys() = default;
BrowserSortKeys::~BrowserSortKeys() = default;
BrowserSortKeys::BrowserSortKeys(BrowserSortKeys &&) noexcept = default;
BrowserSortKeys &BrowserSortKeys::operator=(BrowserSortKeys &&) noexcept = default;

void BrowserSortKeys::clear() {
    m_arrays.reset();
}

BrowserSortKeys::Arrays &BrowserSortKeys::arrays() {
    if (!m_arrays) m_arrays = std::make_unique<Arrays>();
    return *m_arrays;
}

namespace {

// The sort values of every row, each array made when first needed and kept
// in `arrays` for the next sort of the same rows.
class SortKeys {
public:
    SortKeys(const std::vector<BrowserRow> &rows, BrowserSortKeys::Arrays &arrays)
        : m_rows(rows)
        , m_a(arrays) {
        // Arrays of another number of rows were made from other rows.
        if (m_a.folders.size() != rows.size()) {
            m_a = {};
            m_a.folders.reserve(rows.size());
            for (const BrowserRow &row : rows)
                m_a.folders.push_back(row.item.isFolder());
        }
    }

    bool isFolder(size_t row) const { return m_a.folders[row]; }

    // Each row's value on `key` as an unsigned number in the same ascending order: two rows
    // compare as their numbers do.
    std::vector<quint64> ordinals(BrowserSort key) {
        std::vector<quint64> values;
        values.reserve(m_rows.size());
        switch (key) {
        case BrowserSort::name:
            for (const int rank : names())
                values.push_back(quint64(rank));
            break;
        case BrowserSort::kind:
            for (const int rank : kinds())
                values.push_back(quint64(rank));
            break;
        case BrowserSort::modified:
            for (double date : modified()) {
                // Zero's two signs are one date; a date's bits, the sign's turned over (or all of
                // them for a negative one), order as the dates do.
                if (date == 0) date = 0;
                const quint64 bits = std::bit_cast<quint64>(date);
                values.push_back(bits >> 63 ? ~bits : bits | (quint64(1) << 63));
            }
            break;
        case BrowserSort::size:
            for (const qint64 size : sizes())
                values.push_back(quint64(size) ^ (quint64(1) << 63));
            break;
        }
        return values;
    }

    // <0, 0 or >0 as row a sorts before, with or after row b on `key`, ascending.
    int compare(BrowserSort key, size_t a, size_t b) {
        switch (key) {
        case BrowserSort::name: {
            const std::vector<int> &names = this->names();
            return names[a] < names[b] ? -1 : names[b] < names[a] ? 1 : 0;
        }
        case BrowserSort::kind: {
            const std::vector<int> &kinds = this->kinds();
            return kinds[a] < kinds[b] ? -1 : kinds[b] < kinds[a] ? 1 : 0;
        }
        case BrowserSort::modified: {
            const std::vector<double> &dates = modified();
            return dates[a] < dates[b] ? -1 : dates[b] < dates[a] ? 1 : 0;
        }
        case BrowserSort::size: {
            const std::vector<qint64> &sizes = this->sizes();
            return sizes[a] < sizes[b] ? -1 : sizes[b] < sizes[a] ? 1 : 0;
        }
        }
        return 0;
    }
    // The same over every comparator of `order`, each in its direction.
    int compare(const BrowserSortOrder &order, size_t a, size_t b) {
        for (const SortComparator &comparator : order)
            if (const int c = compare(comparator.key, a, b); c != 0) return comparator.ascending ? c : -c;
        return 0;
    }

private:
    // Each row's name key as its rank among the distinct keys, so that rows compare two integers
    // in every later sort. Name keys are composed already: they compare where they stand, in
    // scalar order. The keys are sorted by their first eight units packed, each run of equal
    // prefixes then by the next eight, and only keys equal that far compare as whole texts.
    const std::vector<int> &names() {
        std::vector<int> &ranks = m_a.names;
        if (ranks.empty() && !m_rows.empty()) {
            const size_t count = m_rows.size();
            std::vector<QString> keys;
            keys.reserve(count);
            for (const BrowserRow &row : m_rows)
                keys.push_back(row.nameKey());
            struct Entry {
                TextPrefix prefix;
                size_t row;
            };
            std::vector<Entry> byName;
            byName.reserve(count);
            for (size_t row = 0; row < count; ++row)
                byName.push_back({TextPrefix(keys[row]), row});
            std::sort(byName.begin(), byName.end(),
                      [](const Entry &a, const Entry &b) { return a.prefix.compare(b.prefix) < 0; });
            for (size_t start = 0; start < count;) {
                size_t end = start + 1;
                while (end < count && byName[end].prefix.compare(byName[start].prefix) == 0)
                    ++end;
                if (end - start > 1) {
                    // Equal first prefixes: a key shorter than eight units is a prefix of the
                    // others (or the same), so the units after the eighth decide, then the whole.
                    for (size_t i = start; i < end; ++i) {
                        const QStringView key = keys[byName[i].row];
                        byName[i].prefix = TextPrefix(key.mid(std::min<qsizetype>(8, key.size())));
                    }
                    std::sort(byName.begin() + qsizetype(start), byName.begin() + qsizetype(end),
                              [&](const Entry &a, const Entry &b) {
                                  if (const int c = a.prefix.compare(b.prefix); c != 0) return c < 0;
                                  return compareScalars(keys[a.row], keys[b.row]) < 0;
                              });
                }
                start = end;
            }
            // Keys equal as texts take the same rank.
            ranks.resize(count);
            int rank = 0;
            for (size_t i = 0; i < count; ++i) {
                if (i > 0 && keys[byName[i - 1].row] != keys[byName[i].row]) ++rank;
                ranks[byName[i].row] = rank;
            }
        }
        return ranks;
    }
    const std::vector<double> &modified() {
        if (m_a.modified.empty() && !m_rows.empty()) {
            m_a.modified.reserve(m_rows.size());
            for (const BrowserRow &row : m_rows)
                m_a.modified.push_back(row.modified().secondsSince1970);
        }
        return m_a.modified;
    }
    const std::vector<qint64> &sizes() {
        if (m_a.sizes.empty() && !m_rows.empty()) {
            m_a.sizes.reserve(m_rows.size());
            for (const BrowserRow &row : m_rows)
                m_a.sizes.push_back(row.size());
        }
        return m_a.sizes;
    }
    // Each row's label as its rank among the distinct labels, so that rows compare two integers.
    const std::vector<int> &kinds() {
        std::vector<int> &kinds = m_a.kinds;
        if (kinds.empty() && !m_rows.empty()) {
            // A file's label depends on its extension alone: ask once per extension.
            // The label of a folder, or of an extension, as 1 + its index in `labels`; 0 before it is asked.
            QHash<QString, int> byExtension;
            int folder = 0;
            std::vector<std::u32string> labels;
            kinds.reserve(m_rows.size());
            for (const BrowserRow &row : m_rows) {
                int &label = row.item.isFolder() ? folder : byExtension[row.item.fileExtension()];
                if (label == 0) {
                    labels.push_back(scalarKey(row.kind()));
                    label = int(labels.size());
                }
                kinds.push_back(label - 1);
            }
            // Labels equal as texts take the same rank.
            std::vector<int> byLabel(labels.size());
            std::iota(byLabel.begin(), byLabel.end(), 0);
            std::sort(byLabel.begin(), byLabel.end(),
                      [&](int a, int b) { return labels[size_t(a)] < labels[size_t(b)]; });
            std::vector<int> rank(labels.size());
            for (size_t i = 0; i < byLabel.size(); ++i) {
                const size_t label = size_t(byLabel[i]);
                const bool tied = i > 0 && labels[label] == labels[size_t(byLabel[i - 1])];
                rank[label] = tied ? rank[size_t(byLabel[i - 1])] : int(i);
            }
            for (int &kind : kinds)
                kind = rank[size_t(kind)];
        }
        return kinds;
    }

    const std::vector<BrowserRow> &m_rows;
    BrowserSortKeys::Arrays &m_a;
};

// Ids in the mirror's order: by code point, as SQLite compares their UTF-8
// forms. Only rows of equal names get here, so the keys are made on demand.
int compareIDs(const QString &a, const QString &b) {
    return scalarKey(a).compare(scalarKey(b));
}

// The order of the rows by `less` over their indices (stable), folders
// first: the index of the row that goes to each place.
template <class Less> std::vector<size_t> sortedOrder(size_t count, const SortKeys &keys, Less less) {
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool folder = keys.isFolder(a);
        if (folder != keys.isFolder(b)) return folder;
        return less(a, b);
    });
    return order;
}

// The order of one comparator (what the toolbar sets), as sortSectionOrder
// gives it, from each row's values packed side by side: folders first, the
// comparator's value in its direction, then in a folder's listing the name
// and the id, in any other list the position, and the row's place last, so
// that no two rows tie and the order is the stable one.
std::vector<size_t> singleKeyOrder(const std::vector<BrowserRow> &rows, SortKeys &keys,
                                   SortComparator comparator, bool listing) {
    struct Entry {
        quint64 value, next;
        size_t row;
        bool file;
    };
    const std::vector<quint64> values = keys.ordinals(comparator.key);
    const std::vector<quint64> names = listing ? keys.ordinals(BrowserSort::name) : std::vector<quint64>{};
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (size_t row = 0; row < rows.size(); ++row)
        entries.push_back({comparator.ascending ? values[row] : ~values[row],
                           listing ? names[row] : quint64(rows[row].position), row, !keys.isFolder(row)});
    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        if (a.file != b.file) return b.file;
        if (a.value != b.value) return a.value < b.value;
        if (a.next != b.next) return a.next < b.next;
        const int ids = listing ? compareIDs(rows[a.row].id(), rows[b.row].id()) : 0;
        return ids != 0 ? ids < 0 : a.row < b.row;
    });
    std::vector<size_t> sorted;
    sorted.reserve(entries.size());
    for (const Entry &entry : entries)
        sorted.push_back(entry.row);
    return sorted;
}

// The rows are a folder's listing (children() and its order).
bool listsFolder(const Navigator &nav) {
    return nav.section() == SidebarItem::drive && !nav.isSearching();
}

} // namespace

QString BrowserRow::nameKey() const {
    return storedNameKey.isNull() ? NameRules::searchKey(item.name) : storedNameKey;
}

Date BrowserRow::modified() const {
    return item.isFolder() ? item.updatedAt : item.contentAt;
}

qint64 BrowserRow::size() const {
    return item.isFolder() ? -1 : item.size;
}

QString BrowserRow::kind() const {
    return kindLabel(item);
}

BrowserSortOrder defaultSortOrder() {
    return {SortComparator{BrowserSort::name, true}};
}

SortSelection sortSelection(const BrowserSortOrder &order) {
    if (order.empty()) return {};
    return {order.front().key, order.front().ascending};
}

BrowserSortOrder sortOrderFor(SortSelection selection) {
    return {SortComparator{selection.key, selection.ascending}};
}

BrowserSortOrder sortOrderAfterHeaderClick(const BrowserSortOrder &order, BrowserSort key) {
    const bool wasFirst = !order.empty() && order.front().key == key;
    BrowserSortOrder next{SortComparator{key, wasFirst ? !order.front().ascending : true}};
    for (const SortComparator &comparator : order)
        if (comparator.key != key) next.push_back(comparator);
    return next;
}

std::optional<QString> currentFolderID(const AppModel &model, const Navigator &nav) {
    if (nav.section() != SidebarItem::drive) return std::nullopt;
    if (nav.folderID()) return nav.folderID();
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return std::nullopt;
    return readOrEmpty([&] { return store->meta(QStringLiteral("root")); });
}

bool usesServerContentSearch(const AppModel &model, const Navigator &nav) {
    return nav.section() == SidebarItem::drive && model.meta().has(ServerMeta::Feature::contentSearch) &&
           model.online() && nav.filter().isEmpty() && !trimmedSpacesAndTabs(nav.searchText()).isEmpty();
}

std::vector<BrowserRow> browserRows(const AppModel &model, const Navigator &nav,
                                    const BrowserSortOrder &order, BrowserSortKeys *keys) {
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return {};
    const bool searching = nav.isSearching() && nav.section() != SidebarItem::trash;
    std::vector<BrowserRow> rows =
        searching ? rowsOf(searchRows(model, nav, *store)) : sectionRows(model, nav, *store);
    if (!keys) {
        sortSectionRows(rows, nav, order);
        return rows;
    }
    keys->clear();
    moveRowsInto(rows, sortSectionOrder(rows, nav, order, *keys));
    return rows;
}

std::vector<size_t> sortSectionOrder(const std::vector<BrowserRow> &rows, const Navigator &nav,
                                     const BrowserSortOrder &order, BrowserSortKeys &kept) {
    BrowserSortKeys::Arrays &arrays = kept.arrays();
    SortKeys keys(rows, arrays);
    std::vector<size_t> sorted;
    if (nav.section() == SidebarItem::recent && !order.empty() && order.front().key == BrowserSort::name) {
        // Récents sorted by name keeps the mirror's order: the latest first.
        sorted.resize(rows.size());
        std::iota(sorted.begin(), sorted.end(), size_t(0));
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](size_t a, size_t b) { return rows[a].position < rows[b].position; });
    } else if (order.size() == 1) {
        sorted = singleKeyOrder(rows, keys, order.front(), listsFolder(nav));
    } else if (!listsFolder(nav)) {
        sorted = sortedOrder(rows.size(), keys, [&](size_t a, size_t b) {
            if (const int c = keys.compare(order, a, b); c != 0) return c < 0;
            return rows[a].position < rows[b].position;
        });
    } else {
        sorted = sortedOrder(rows.size(), keys, [&](size_t a, size_t b) {
            if (const int c = keys.compare(order, a, b); c != 0) return c < 0;
            if (const int c = keys.compare(BrowserSort::name, a, b); c != 0) return c < 0;
            return compareIDs(rows[a].id(), rows[b].id()) < 0;
        });
    }
    arrays.permute(sorted);
    return sorted;
}

void sortSectionRows(std::vector<BrowserRow> &rows, const Navigator &nav, const BrowserSortOrder &order) {
    BrowserSortKeys keys;
    moveRowsInto(rows, sortSectionOrder(rows, nav, order, keys));
}

void sortBrowserRows(std::vector<BrowserRow> &rows, const BrowserSortOrder &order) {
    BrowserSortKeys kept;
    SortKeys keys(rows, kept.arrays());
    moveRowsInto(rows, sortedOrder(rows.size(), keys, [&](size_t a, size_t b) {
                     if (const int c = keys.compare(order, a, b); c != 0) return c < 0;
                     return rows[a].position < rows[b].position;
                 }));
}

void moveRowsInto(std::vector<BrowserRow> &rows, std::vector<size_t> order) {
    // order[k] is the row that goes to place k: each cycle of places moves round once.
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        BrowserRow held = std::move(rows[start]);
        size_t place = start;
        for (;;) {
            const size_t from = order[place];
            order[place] = place;
            if (from == start) {
                rows[place] = std::move(held);
                break;
            }
            rows[place] = std::move(rows[from]);
            place = from;
        }
    }
}

std::vector<DriveItem> selectedItems(const AppModel &model, const QSet<QString> &ids) {
    std::vector<DriveItem> items;
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return items;
    for (const QString &id : ids) {
        std::optional<DriveItem> item = readOrEmpty([&] { return store->item(id); });
        if (item) items.push_back(std::move(*item));
    }
    return items;
}

qint64 filesSize(const std::vector<DriveItem> &items) {
    qint64 total = 0;
    for (const DriveItem &item : items) {
        if (item.isFolder()) continue;
        if (__builtin_add_overflow(total, item.size, &total))
            total = item.size > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return total;
}

QString browserTitle(const AppModel &model, const Navigator &nav) {
    if (nav.section() == SidebarItem::drive && nav.folderID()) {
        const std::optional<DriveItem> folder = model.item(*nav.folderID());
        if (folder && !(folder->isFolder() && !folder->parentID)) return folder->name;
    }
    return title(nav.section());
}

QString browserSubtitle(const AppModel &model, const Navigator &nav, const std::vector<BrowserRow> &rows) {
    if (usesServerContentSearch(model, nav)) return QStringLiteral("Recherche dans les noms et le contenu");
    if (nav.isSearching()) {
        const qsizetype count = qsizetype(rows.size());
        return QString::number(count) + QStringLiteral(" résultat") + (count >= 2 ? QStringLiteral("s") : QString());
    }
    if (nav.section() != SidebarItem::drive) return {};
    qint64 folders = 0;
    for (const BrowserRow &row : rows)
        folders += row.item.isFolder() ? 1 : 0;
    const qint64 files = qint64(rows.size()) - folders;
    QStringList parts;
    if (folders >= 1)
        parts.append(QString::number(folders) + QStringLiteral(" dossier") + (folders == 1 ? QString() : QStringLiteral("s")));
    if (files >= 1)
        parts.append(QString::number(files) + QStringLiteral(" fichier") + (files == 1 ? QString() : QStringLiteral("s")));
    return parts.join(QStringLiteral(", "));
}

QString searchPrompt(const AppModel &model, const Navigator &nav) {
    switch (nav.section()) {
    case SidebarItem::trash:
        return QStringLiteral("Rechercher dans la corbeille");
    case SidebarItem::drive:
        return model.meta().has(ServerMeta::Feature::contentSearch) ? QStringLiteral("Noms et contenu des documents")
                                                                    : QStringLiteral("Rechercher");
    default:
        return QStringLiteral("Rechercher");
    }
}

QString contentKey(const Navigator &nav) {
    return rawValue(nav.section()) + QStringLiteral("|") + nav.folderID().value_or(QStringLiteral("root"));
}

std::optional<EmptyStateContent> emptyStateFor(const AppModel &model, const Navigator &nav) {
    using Kind = EmptyStateAction::Kind;
    const SidebarItem section = nav.section();
    if (nav.isSearching()) {
        EmptyStateContent content{QStringLiteral("magnifyingglass"), QStringLiteral("Aucun résultat"), {}, false, {}};
        content.message = nav.searchText().isEmpty()
                           ? QStringLiteral("Aucun élément ne correspond à ces filtres.")
                           : QStringLiteral("Rien ne s’appelle ") + quotedName(nav.searchText()) +
                                 QStringLiteral(" ici. La recherche porte sur les noms, sans tenir compte des "
                                                "accents ni des majuscules.");
        if (!nav.filter().isEmpty()) content.actions.push_back({Kind::clearFilters, QStringLiteral("Effacer les filtres")});
        if (section == SidebarItem::drive && nav.folderID() && !nav.searchEverywhere())
            content.actions.push_back({Kind::searchEverywhere, QStringLiteral("Chercher dans tout le Drive"), true});
        content.actions.push_back({Kind::clearSearch, QStringLiteral("Effacer la recherche")});
        return content;
    }
    const QString uploadMessage = QStringLiteral("Glissez des fichiers ou des dossiers ici depuis le gestionnaire de "
                                                 "fichiers. Ils partent aussitôt, même si vous fermez la fenêtre.");
    auto uploadActions = [&] {
        std::vector<EmptyStateAction> actions;
        if (currentFolderID(model, nav)) {
            actions.push_back({Kind::upload, QStringLiteral("Téléverser…"), true});
            actions.push_back({Kind::newFolder, QStringLiteral("Nouveau dossier")});
        }
        return actions;
    };
    switch (section) {
    case SidebarItem::drive:
        // While the mirror is listed from the beginning (the first time, or
        // after the server's feed went backwards and the mirror started
        // over) a folder without rows may only be waiting for its items:
        // it shows the listing under way, not an empty drive.
        if (!model.status().lastSync || (model.store() && ChangeDetector::isListing(*model.store()))) {
            if (model.online())
                return EmptyStateContent{QStringLiteral("arrow.triangle.2.circlepath"),
                                      QStringLiteral("Première synchronisation"),
                                      QStringLiteral("Nubo récupère la liste de vos fichiers."),
                                      true,
                                      {}};
            return EmptyStateContent{
                QStringLiteral("arrow.triangle.2.circlepath"),
                QStringLiteral("Première synchronisation"),
                QStringLiteral(
                    "Cet ordinateur est hors ligne : la liste de vos fichiers arrivera au retour de la connexion."),
                false,
                {{Kind::retry, QStringLiteral("Réessayer")}}};
        }
        return EmptyStateContent{QStringLiteral("tray.and.arrow.up"),
                              nav.folderID() ? QStringLiteral("Dossier vide") : QStringLiteral("Votre Drive est vide"),
                              uploadMessage, false, uploadActions()};
    case SidebarItem::recent:
        return EmptyStateContent{QStringLiteral("clock"),
                              QStringLiteral("Rien de récent"),
                              QStringLiteral("Les fichiers ajoutés ou modifiés dernièrement, sur n’importe lequel de "
                                             "vos appareils, apparaissent ici."),
                              false,
                              {{Kind::openDrive, QStringLiteral("Ouvrir Mon Drive")}}};
    case SidebarItem::favorites:
        return EmptyStateContent{QStringLiteral("star"),
                              QStringLiteral("Aucun favori"),
                              QStringLiteral("Marquez un fichier ou un dossier d’une étoile (") +
                                  shortcutText(CommandKey::favorite) +
                                  QStringLiteral(") pour le retrouver ici d’un geste."),
                              false,
                              {{Kind::openDrive, QStringLiteral("Ouvrir Mon Drive")}}};
    case SidebarItem::offline:
        if (model.finderRegistered() && model.finderEnabled())
            return EmptyStateContent{QStringLiteral("arrow.down.circle"),
                                  QStringLiteral("Rien n’est gardé hors ligne"),
                                  QStringLiteral("« Garder disponible hors ligne » (") +
                                      shortcutText(CommandKey::keepOffline) +
                                      QStringLiteral(") télécharge un fichier ou un dossier, le tient à jour et ne "
                                                     "le retire jamais de cet ordinateur."),
                                  false,
                                  {{Kind::chooseInDrive, QStringLiteral("Choisir dans Mon Drive")}}};
        return EmptyStateContent{
            QStringLiteral("folder.badge.questionmark"),
            QStringLiteral("L’emplacement du gestionnaire de fichiers est inactif"),
            QStringLiteral("Les copies hors ligne vivent dans l’emplacement Nubo du gestionnaire de fichiers, que Nubo "
                           "ajoute dès que vous l’activez."),
            false,
            {{Kind::openSystemSettings, QStringLiteral("Activer l’emplacement"), true}}};
    case SidebarItem::trash:
        return EmptyStateContent{QStringLiteral("trash"),
                              QStringLiteral("Corbeille vide"),
                              QStringLiteral("Ce que vous supprimez, ici ou dans le gestionnaire de fichiers, attend "
                                             "dans la corbeille : rien n’est détruit sans votre confirmation."),
                              false,
                              {}};
    default:
        return std::nullopt;
    }
}

} // namespace nubo
