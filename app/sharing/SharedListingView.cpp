#include "app/sharing/SharedListingView.h"

#include "app/model/AppModel.h"
#include "app/sharing/SharedWithMeState.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStandardItemModel>

namespace nubo {

SharedListingView::SharedListingView(std::shared_ptr<SharedWithMeState> state, AppModel &model,
                                     QWidget *parent)
    : QListView(parent)
    , m_state(std::move(state))
    , m_model(&model)
    , m_items(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("shared-listing"));
    setModel(m_items);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    connect(m_state.get(), &SharedWithMeState::listingChanged, this, &SharedListingView::rebuild);
    connect(m_state.get(), &SharedWithMeState::selectionChanged, this, &SharedListingView::selectFromState);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SharedListingView::selectionToState);
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex &index) { openRows({index}); });
    rebuild();
}

SharedListingView::~SharedListingView() = default;

void SharedListingView::rebuild() {
    m_syncing = true;
    m_items->clear();
    if (const SharedListing *listing = m_state->listing().value()) {
        for (const NextFolder &folder : listing->folders) {
            auto *row = new QStandardItem(folder.name);
            row->setData(folder.id, idRole);
            m_items->appendRow(row);
        }
        for (const NextFile &file : listing->files) {
            auto *row = new QStandardItem(file.name);
            row->setData(file.id, idRole);
            m_items->appendRow(row);
        }
    }
    m_syncing = false;
    selectFromState();
}

void SharedListingView::selectFromState() {
    if (m_syncing) return;
    m_syncing = true;
    QItemSelection selected;
    const QSet<QString> &ids = m_state->selection();
    for (int at = 0; at < m_items->rowCount(); ++at) {
        const QModelIndex index = m_items->index(at, 0);
        if (ids.contains(index.data(idRole).toString())) selected.select(index, index);
    }
    selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

void SharedListingView::selectionToState() {
    if (m_syncing) return;
    m_syncing = true;
    QSet<QString> ids;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        ids.insert(index.data(idRole).toString());
    m_state->setSelection(ids);
    m_syncing = false;
}

void SharedListingView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openRows(selectionModel()->selectedIndexes());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void SharedListingView::openRows(const QModelIndexList &rows) {
    const SharedListing *listing = m_state->listing().value();
    if (!listing || rows.isEmpty()) return;
    const QString id = rows.first().data(idRole).toString();
    for (const NextFolder &folder : listing->folders) {
        if (folder.id != id) continue;
        m_state->setFolderID(folder.id);
        m_state->reload();
        return;
    }
}

} // namespace nubo
