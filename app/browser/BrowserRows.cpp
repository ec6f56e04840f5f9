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

std::vector<DriveItem> sectionRows(const AppModel &model, const Navigator &nav, const MetadataStore &store) {
    switch (nav.section()) {
    case SidebarItem::drive: {
        const std::optional<QString> folder = currentFolderID(model, nav);
        if (!folder) return {};
        // The browser orders the rows itself (sortSectionRows), so it reads them in no order, which
        // spares SQLite a sort of whole rows; a folder larger than the browser shows gives the
        // first of the mirror's order instead.
        std::vector<DriveItem> children = readOrEmpty([&] { return store.unorderedChildren(*folder, childrenLimit + 1); });
        if (qint64(children.size()) > childrenLimit)
            children = readOrEmpty([&] { return store.children(*folder, childrenLimit, 0); });
        return children;
    }
    case SidebarItem::recent:
        return readOrEmpty([&] { return store.recent(recentLimit); });
    case SidebarItem::favorites:
        return readOrEmpty([&] { return store.starred(); });
    case SidebarItem::offline:
        return readOrEmpty([&] { return store.pinnedItems(); });
    case SidebarItem::trash: {
        std::vector<DriveItem> roots = readOrEmpty([&] { return store.trashRoots(); });
        // The one search of the trash: by folded name, the text as typed.
        const QString text = nav.searchText();
        if (text.isEmpty()) return roots;
        const QString needle = NameRules::searchKey(text);
        std::erase_if(roots, [&](const DriveItem &item) { return !NameRules::searchKey(item.name).contains(needle); });
        return roots;
    }
    default:
        return {};
    }
}

// The sort values of every row, computed once per sort.
class SortKeys {
public:
    explicit SortKeys(const std::vector<BrowserRow> &rows)
        : m_rows(rows) {}

    // <0, 0 or >0 as row a sorts before, with or after row b on `key`, ascending.
    int compare(BrowserSort key, size_t a, size_t b) {
        switch (key) {
        case BrowserSort::name:
            return compareTexts(names(), a, b);
        case BrowserSort::kind:
            return compareTexts(kinds(), a, b);
        case BrowserSort::modified: {
            const double x = m_rows[a].modified().secondsSince1970;
            const double y = m_rows[b].modified().secondsSince1970;
            return x < y ? -1 : y < x ? 1 : 0;
        }
        case BrowserSort::size: {
            const qint64 x = m_rows[a].size();
            const qint64 y = m_rows[b].size();
            return x < y ? -1 : y < x ? 1 : 0;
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
    static int compareTexts(const std::vector<std::u32string> &texts, size_t a, size_t b) {
        return texts[a].compare(texts[b]);
    }
    const std::vector<std::u32string> &names() {
        if (m_names.empty() && !m_rows.empty()) {
            m_names.reserve(m_rows.size());
            for (const BrowserRow &row : m_rows)
                m_names.push_back(scalarKey(row.nameKey()));
        }
        return m_names;
    }
    const std::vector<std::u32string> &kinds() {
        if (m_kinds.empty() && !m_rows.empty()) {
            // A file's label depends on its extension alone: ask once per extension.
            QHash<QString, std::u32string> byExtension;
            std::optional<std::u32string> folder;
            m_kinds.reserve(m_rows.size());
            for (const BrowserRow &row : m_rows) {
                if (row.item.isFolder()) {
                    if (!folder) folder = scalarKey(row.kind());
                    m_kinds.push_back(*folder);
                    continue;
                }
                const QString extension = row.item.fileExtension();
                auto found = byExtension.find(extension);
                if (found == byExtension.end()) found = byExtension.insert(extension, scalarKey(row.kind()));
                m_kinds.push_back(*found);
            }
        }
        return m_kinds;
    }

    const std::vector<BrowserRow> &m_rows;
    std::vector<std::u32string> m_names;
    std::vector<std::u32string> m_kinds;
};

// Ids in the mirror's order: by code point, as SQLite compares their UTF-8
// forms. Only rows of equal names get here, so the keys are made on demand.
int compareIDs(const QString &a, const QString &b) {
    return scalarKey(a).compare(scalarKey(b));
}

// Reorders the rows by `less` over their indices (stable), folders first.
template <class Less> void reorder(std::vector<BrowserRow> &rows, Less less) {
    std::vector<size_t> indices(rows.size());
    std::iota(indices.begin(), indices.end(), size_t(0));
    std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
        const bool folder = rows[a].item.isFolder();
        if (folder != rows[b].item.isFolder()) return folder;
        return less(a, b);
    });
    std::vector<BrowserRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : indices)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// The rows are a folder's listing (children() and its order).
bool listsFolder(const Navigator &nav) {
    return nav.section() == SidebarItem::drive && !nav.isSearching();
}

} // namespace

QString BrowserRow::nameKey() const {
    return NameRules::searchKey(item.name);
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

std::vector<BrowserRow> browserRows(const AppModel &model, const Navigator &nav, const BrowserSortOrder &order) {
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return {};
    const bool searching = nav.isSearching() && nav.section() != SidebarItem::trash;
    std::vector<DriveItem> items = searching ? searchRows(model, nav, *store) : sectionRows(model, nav, *store);
    std::vector<BrowserRow> rows;
    rows.reserve(items.size());
    for (DriveItem &item : items)
        rows.push_back(BrowserRow{std::move(item), qsizetype(rows.size())});
    sortSectionRows(rows, nav, order);
    return rows;
}

void sortSectionRows(std::vector<BrowserRow> &rows, const Navigator &nav, const BrowserSortOrder &order) {
    // Récents sorted by name keeps the mirror's order: the latest first.
    if (nav.section() == SidebarItem::recent && !order.empty() && order.front().key == BrowserSort::name) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const BrowserRow &a, const BrowserRow &b) { return a.position < b.position; });
        return;
    }
    if (!listsFolder(nav)) {
        sortBrowserRows(rows, order);
        return;
    }
    SortKeys keys(rows);
    reorder(rows, [&](size_t a, size_t b) {
        if (const int c = keys.compare(order, a, b); c != 0) return c < 0;
        if (const int c = keys.compare(BrowserSort::name, a, b); c != 0) return c < 0;
        return compareIDs(rows[a].id(), rows[b].id()) < 0;
    });
}

void sortBrowserRows(std::vector<BrowserRow> &rows, const BrowserSortOrder &order) {
    SortKeys keys(rows);
    reorder(rows, [&](size_t a, size_t b) {
        if (const int c = keys.compare(order, a, b); c != 0) return c < 0;
        return rows[a].position < rows[b].position;
    });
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
