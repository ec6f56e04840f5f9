#pragma once

#include "app/model/SidebarItem.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

enum class SearchScope;
struct DriveItem;
struct LocalSearch;
struct SheetKind;

// The navigation state of one main window: its sidebar section, the open
// folder with its history, the selection, the search, the sheet and the
// window's flags. The primary navigator belongs to the model; any other one
// to its window. Every field signals `<field>Changed` on a real change only
// (texts under canonical equivalence), except `filter`, which signals every
// write. canGoBack() and canGoForward() follow `section` and the two stacks.
// Used on the GUI thread only.
class Navigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool searchEverywhere READ searchEverywhere WRITE setSearchEverywhere NOTIFY searchEverywhereChanged)
    Q_PROPERTY(bool showInspector READ showInspector WRITE setShowInspector NOTIFY showInspectorChanged)
    Q_PROPERTY(bool showPalette READ showPalette WRITE setShowPalette NOTIFY showPaletteChanged)
    Q_PROPERTY(bool confirmEmptyTrash READ confirmEmptyTrash WRITE setConfirmEmptyTrash NOTIFY confirmEmptyTrashChanged)
    Q_PROPERTY(bool searchSemantic READ searchSemantic WRITE setSearchSemantic NOTIFY searchSemanticChanged)

public:
    // How the last folder change moved, for the views' transition.
    enum class Direction {
        deeper,    // into a folder
        shallower, // back, or up towards the root
        lateral,   // a section switch
    };
    Q_ENUM(Direction)

    // The most entries the history keeps.
    static constexpr int historyLimit = 100;

    explicit Navigator(QObject *parent = nullptr);
    ~Navigator() override;

    SidebarItem section() const;
    const std::optional<QString> &folderID() const; // none: the drive's root folder
    const QSet<QString> &selection() const;
    const std::optional<QString> &anchorID() const;
    const std::optional<QString> &renamingID() const;
    const QString &searchText() const;
    const LocalSearch &filter() const;
    bool searchEverywhere() const;
    const std::optional<SheetKind> &sheet() const;
    bool showInspector() const;
    bool showPalette() const;
    const std::vector<DriveItem> &confirmPurge() const;
    bool confirmEmptyTrash() const;
    TransferFilter transferFilter() const;
    const std::optional<QString> &collectionID() const;
    SearchScope searchScope() const;
    bool searchSemantic() const;
    Direction direction() const;
    const std::vector<std::optional<QString>> &backStack() const;    // oldest first
    const std::vector<std::optional<QString>> &forwardStack() const; // the next one last

    // A real change clears the selection, the search text, the filter and the
    // rename, and makes the direction lateral. `downloads` is never kept: it
    // becomes `transfers` with the transfer filter `downloads`.
    void setSection(SidebarItem section);
    // A real change clears the selection and the rename (the anchor stays).
    void setFolderID(const std::optional<QString> &folderID);
    void setSelection(const QSet<QString> &selection);
    void setAnchorID(const std::optional<QString> &anchorID);
    void setRenamingID(const std::optional<QString> &renamingID);
    void setSearchText(const QString &searchText);
    void setFilter(const LocalSearch &filter);
    void setSearchEverywhere(bool searchEverywhere);
    void setSheet(const std::optional<SheetKind> &sheet);
    void setShowInspector(bool showInspector);
    void setShowPalette(bool showPalette);
    void setConfirmPurge(const std::vector<DriveItem> &items);
    void setConfirmEmptyTrash(bool confirmEmptyTrash);
    void setTransferFilter(TransferFilter transferFilter);
    void setCollectionID(const std::optional<QString> &collectionID);
    void setSearchScope(SearchScope searchScope);
    void setSearchSemantic(bool searchSemantic);
    void setDirection(Direction direction);

    // Opens `folder` (none: the root) in the drive section, switching to it
    // first. Opening the folder already open leaves the history alone;
    // otherwise the open folder joins the back history (the oldest of more
    // than 100 entries goes), the forward history empties and the direction
    // becomes `direction`.
    void navigate(const std::optional<QString> &folder, Direction direction);
    // Move through the history; nothing happens when they cannot.
    void goBack();
    void goForward();
    // Only in the drive section, with history in that direction.
    bool canGoBack() const;
    bool canGoForward() const;
    // The search text (spaces and tabs trimmed) is not empty, or the filter filters.
    bool isSearching() const;

Q_SIGNALS:
    void sectionChanged();
    void folderIDChanged();
    void selectionChanged();
    void anchorIDChanged();
    void renamingIDChanged();
    void searchTextChanged();
    void filterChanged();
    void searchEverywhereChanged();
    void sheetChanged();
    void showInspectorChanged();
    void showPaletteChanged();
    void confirmPurgeChanged();
    void confirmEmptyTrashChanged();
    void transferFilterChanged();
    void collectionIDChanged();
    void searchScopeChanged();
    void searchSemanticChanged();
    void directionChanged();
    void backStackChanged();
    void forwardStackChanged();

private:
    // One step back (or forward): the last entry of that stack is opened and
    // the open folder goes onto the other one.
    void travel(bool back);

    struct State;
    std::unique_ptr<State> d;
};

} // namespace nubo
