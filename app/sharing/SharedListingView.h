#pragma once

#include "app/shell/ItemMenu.h"
#include "app/ui/NameSheet.h"

#include <QListView>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QStandardItemModel;

namespace nubo {

class AppModel;
class SharedThumbnails;
class SharedWithMeState;

// The listing of the folder open in a grant: its folders, then its files, in
// the server's order, one row each tagged with the item's id. A folder row
// shows its name after a folder symbol; a file row its thumbnail (loaded
// while the row is in view), its name shortened in the middle and, at its
// end, its size and date. The list's selection and the state's follow each
// other. A double click or Return opens one selected row: a folder shows,
// a file is previewed. Each row has its own menu, by the grant's role.
//
// The view also presents the state's two questions, each a window-modal
// name sheet: "Nouveau dossier" while `newFolder` is set and "Renommer"
// while `renaming` is; closing a sheet clears what presented it.
class SharedListingView : public QListView {
    Q_OBJECT
public:
    SharedListingView(std::shared_ptr<SharedWithMeState> state, AppModel &model, QWidget *parent = nullptr);
    ~SharedListingView() override;

    // The id of a row, and whether it is a folder.
    static constexpr int idRole = Qt::UserRole + 1;
    static constexpr int folderRole = Qt::UserRole + 2;

    SharedThumbnails *thumbnails() const { return m_thumbs; }
    // The menu of the row at `row` (none past the rows).
    std::vector<ItemMenuEntry> rowMenu(int row) const;
    // The open name sheet, while one shows.
    NameSheet *nameSheet() const { return m_sheet; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void selectFromState();
    void selectionToState();
    void openRows(const QModelIndexList &rows);
    void showMenu(const QPoint &at);
    // Forgets the thumbnails of the file rows out of view (their loads end).
    void keepVisibleThumbnails();
    void repaintFile(const QString &fileId);
    void presentNewFolder();
    void presentRename();
    // Opens `sheet` window-modal; `closed` runs when it closes, however.
    void present(NameSheet *sheet, const QString &name, const std::function<void()> &closed);

    std::shared_ptr<SharedWithMeState> m_state;
    QPointer<AppModel> m_model;
    QStandardItemModel *m_items;
    SharedThumbnails *m_thumbs;
    QPointer<NameSheet> m_sheet;
    bool m_syncing = false;
};

} // namespace nubo
