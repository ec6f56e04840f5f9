#pragma once

#include <QListView>
#include <QPointer>

#include <memory>

class QStandardItemModel;

namespace nubo {

class AppModel;
class SharedWithMeState;

// The listing of the folder open in a grant: its folders, then its files, in
// the server's order, one row each tagged with the item's id. The list's
// selection and the state's follow each other. A double click or Return
// opens a folder.
class SharedListingView : public QListView {
    Q_OBJECT
public:
    SharedListingView(std::shared_ptr<SharedWithMeState> state, AppModel &model, QWidget *parent = nullptr);
    ~SharedListingView() override;

    // The id of a row.
    static constexpr int idRole = Qt::UserRole + 1;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void selectFromState();
    void selectionToState();
    void openRows(const QModelIndexList &rows);

    std::shared_ptr<SharedWithMeState> m_state;
    QPointer<AppModel> m_model;
    QStandardItemModel *m_items;
    bool m_syncing = false;
};

} // namespace nubo
