#pragma once

#include "app/browser/BrowserRows.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ItemMenu.h"
#include "app/ui/RenameField.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class BrowserGrid;
class BrowserItemModel;
class BrowserKeyboard;
class BrowserTable;
class BrowserToolbar;
class MotionModifier;
class Navigator;
class RenameField;
class WindowChrome;

// The detail view of the five sections that list items of the mirror (Mon
// Drive, Récents, Favoris, Hors ligne, Corbeille): the rows of the section
// and its search in a table or a grid, the empty states, the window's title,
// subtitle and search field, opening and previewing items.
//
// Every change of what the rows depend on (the revision, the mirror, the
// server's features, the network, the grid setting, the navigator's
// section, folder, search, filter and scope) queues one evaluation for the
// next turn of the event loop, which reads the mirror again. A change of
// the sort order alone queues a sort of the rows shown, which were read
// with everything they depend on as it stands (sortSectionRows). The selection lives in the navigator; the table
// and the grid show it and write it back, except while an evaluation puts
// it back on them.
//
// Layout, top to bottom: the path bar's place (drive section only), the
// filter bar's place (while searching locally), the list area (the server's
// content search, an empty state, the grid or the table) and the status
// bar's place; beside it, the inspector's place, shown while the navigator
// asks for it. The places are empty containers that the views made for them
// fill (their layout is a QVBoxLayout without margins).
class BrowserView : public QWidget {
    Q_OBJECT
public:
    // The inspector column's width bounds.
    static constexpr int inspectorMinimum = 270;
    static constexpr int inspectorIdeal = 300;
    static constexpr int inspectorMaximum = 400;
    // The empty states' width.
    static constexpr int emptyStateWidth = 420;
    // The list area's horizontal shift when a folder opens (deeper: from the right).
    static constexpr int insertionShift = 18;

    BrowserView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~BrowserView() override;

    AppModel *model() const { return m_model; }
    Navigator *nav() const { return m_nav; }

    // ---- what the rows are ----

    std::optional<QString> currentFolderID() const;
    bool usesServerContentSearch() const;
    // The rows of the last evaluation, in the order shown.
    const std::vector<BrowserRow> &rows() const;
    // The items of `ids` the mirror has, in no particular order.
    std::vector<DriveItem> selectedItems(const QSet<QString> &ids) const;
    // Evaluates now (what the queued evaluation does).
    void refresh();

    // ---- sorting ----

    const BrowserSortOrder &sortOrder() const { return m_sortOrder; }
    void setSortOrder(const BrowserSortOrder &order);
    // The toolbar's pair: the first comparator's key and direction.
    SortSelection sortSelection() const;
    void setSortSelection(SortSelection selection);

    // ---- actions ----

    // A folder opens in the drive section (sliding in deeper); a file opens
    // with the desktop's application; a trashed item does nothing.
    void open(const DriveItem &item);
    // Shows a file in the preview panel (a local copy first); nothing for a
    // folder or no item. A failure is the window's banner.
    void preview(const std::optional<DriveItem> &item);
    // Starts the inline rename of an item: it alone is selected and its name
    // becomes a field.
    void startRename(const DriveItem &item);
    // The item menu of `items` (none: the background menu); `withRename`
    // hands it the inline rename, else it opens the rename sheet.
    ItemMenu itemMenu(const std::vector<DriveItem> &items, bool withRename);
    // Shows that menu at a global position (through the presenter when one
    // is set).
    void showItemMenu(const std::vector<DriveItem> &items, const QPoint &globalPos, bool withRename);

    // ---- per-view state the keyboard and the grid share ----

    int gridColumns() const { return m_gridColumns; }
    void setGridColumns(int columns);
    const std::optional<QString> &leadID() const { return m_leadID; }
    // Scrolls the table or the grid to the row.
    void setLeadID(const std::optional<QString> &id);
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    // The key handler the preview panel hands its keys to while this view
    // previews (the browser's keyboard); none: the panel keeps its keys.
    void setPreviewKeyHandler(std::function<bool(QKeyEvent *)> handler);

    // ---- parts ----

    BrowserItemModel *itemModel() const { return m_items; }
    BrowserTable *table() const { return m_table; }
    BrowserGrid *grid() const { return m_grid; }
    QLineEdit *searchField() const { return m_search; }
    WindowChrome *chrome() const { return m_chrome; }
    BrowserToolbar *toolbarItems() const { return m_toolbarItems; }
    BrowserKeyboard *keyboard() const { return m_keyboard; }
    QWidget *listArea() const { return m_listArea; }
    // The page the list area shows now: the table, the grid, the empty
    // state or the server's content search.
    QWidget *currentPage() const;
    QWidget *emptyState() const { return m_emptyState; }
    QWidget *pathBarSlot() const { return m_pathSlot; }
    QWidget *filterBarSlot() const { return m_filterSlot; }
    QWidget *statusBarSlot() const { return m_statusSlot; }
    QWidget *inspectorSlot() const { return m_inspectorSlot; }
    QSplitter *splitter() const { return m_split; }
    // The open inline rename field, if any.
    RenameField *renameField() const { return m_rename; }
    // The list area's content key of the last evaluation.
    const QString &contentKey() const { return m_contentKey; }

    // The view shown for the server's content search: made for each search
    // session by the factory that the search layer registers, a placeholder
    // page without one.
    using SearchResultsFactory = std::function<QWidget *(AppModel &model, Navigator &nav, QWidget *parent)>;
    static void setSearchResultsFactory(SearchResultsFactory factory);

    // Shows the item menu in place of the pop-up menu (tests record it).
    using ItemMenuPresenter = std::function<void(BrowserView &view, const std::vector<DriveItem> &items,
                                                 const QPoint &globalPos, bool withRename)>;
    static void setItemMenuPresenter(ItemMenuPresenter presenter);

Q_SIGNALS:
    // An evaluation changed the rows (or their order).
    void rowsChanged();
    // The sort order changed.
    void sortOrderChanged();
    void gridColumnsChanged();
    void leadIDChanged();
    void dropTargetedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Pending { none, chrome, sort, rows };
    void schedule(Pending level);
    void evaluate();
    void sortRows();
    // Hands the rows to the item model, its selection write-back blocked.
    void setRows(std::vector<BrowserRow> rows, BrowserSortKeys keys = {});
    // What follows new rows or a new order: the page and the chrome, the
    // selection, the rename field.
    void showRows();
    void updateChrome();
    void updatePlaces();
    void showPage(QWidget *page);
    void rebuildEmptyState();
    void runEmptyStateAction(int kind);
    void applySelection();
    void writeBackSelection(const QSet<QString> &ids);
    void followSelection();
    void followRenaming();
    void placeRenameField();
    void closeRenameField();
    void layoutListContent();
    void transition(const QString &oldKey);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    BrowserSortOrder m_sortOrder = defaultSortOrder();
    int m_gridColumns = 4;
    std::optional<QString> m_leadID;
    bool m_dropTargeted = false;
    std::function<bool(QKeyEvent *)> m_previewKeys;

    Pending m_pending = Pending::none;
    bool m_applyingSelection = false;
    bool m_serverSearch = false;
    bool m_evaluated = false;
    QString m_contentKey;
    qreal m_shift = 0;
    qreal m_opacity = 1;

    BrowserItemModel *m_items;
    WindowChrome *m_chrome;
    BrowserToolbar *m_toolbarItems = nullptr;
    BrowserKeyboard *m_keyboard = nullptr;
    QLineEdit *m_search;
    QSplitter *m_split;
    QWidget *m_column;
    QWidget *m_pathSlot;
    QWidget *m_filterSlot;
    QWidget *m_listArea;
    QStackedWidget *m_pages;
    BrowserTable *m_table;
    BrowserGrid *m_grid;
    QWidget *m_emptyHolder;
    QPointer<QWidget> m_emptyState;
    QPointer<QWidget> m_searchResults;
    QWidget *m_statusSlot;
    QWidget *m_inspectorSlot;
    MotionModifier *m_motion;
    QPointer<RenameField> m_rename;
    QString m_renameFor;
};

} // namespace nubo
