/*
 * Turns the drag events that reach the list area into highlights and drops. The event filter
 * receives them, targetAt decides what the pointer is over, show displays that choice, and a drop
 * is carried out by handleDrop or moveReferences. Whether the data is usable is worked out when
 * the drag enters and kept in m_usable for the moves, while the drop works it out again from its
 * own data.
 */
#include "app/browser/BrowserDropTarget.h"

#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserItemModel.h"
#include "app/browser/BrowserTable.h"
#include "app/browser/BrowserView.h"
#include "app/browser/DropOverlay.h"
#include "app/browser/GridCell.h"
#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"

#include <QDropEvent>

namespace nubo {

// The view becomes the parent and destroys the target with itself, so the caller need not keep the
// pointer.
BrowserDropTarget *BrowserDropTarget::attach(BrowserView *view) {
    return new BrowserDropTarget(view);
}

BrowserDropTarget::BrowserDropTarget(BrowserView *view)
    : QObject(view)
    , m_view(view) {
    QWidget *area = view->listArea();
    area->setAcceptDrops(true);
    area->installEventFilter(this);
    m_overlay = new DropOverlay(area);
    // The overlay follows the view's flag rather than show directly. The label is set before the
    // overlay is activated, so it does not appear with the name of a folder visited earlier.
    connect(view, &BrowserView::dropTargetedChanged, this, [this] {
        if (!m_view) return;
        if (m_view->dropTargeted() && m_view->model())
            m_overlay->setLabel(dropLabel(*m_view->model(), m_view->currentFolderID()));
        m_overlay->setActive(m_view->dropTargeted());
    });
}

// Tries the tile, then the table row, then the whole area; the first match wins. A default Target,
// of kind none, means the drop is refused.
BrowserDropTarget::Target BrowserDropTarget::targetAt(const QPoint &pos, QDropEvent *event, bool usable) const {
    if (!m_view) return {};
    const bool fromThisProcess = event->source() != nullptr;
    const QMimeData *data = event->mimeData();
    QWidget *area = m_view->listArea();
    QWidget *page = m_view->currentPage();
    const BrowserItemModel *items = m_view->itemModel();
    // Only the list that is the current page can answer, so the hidden one never catches a drop.
    // The position is mapped because indexAt expects viewport coordinates, not those of the area.
    auto rowAt = [&](QAbstractItemView *list) -> const BrowserRow * {
        if (page != list) return nullptr;
        return items->row(list->indexAt(list->viewport()->mapFrom(area, pos)));
    };
    if (const BrowserRow *row = rowAt(m_view->grid()); row && GridCell::acceptsDrops(row->item)) {
        if (usable) return {Kind::tile, row->item.id};
        // Unusable data over a folder tile is refused outright, whereas a row that does not match
        // falls through to the area.
        return {};
    }
    // Folder rows take references only; files over them are the area's.
    if (const BrowserRow *row = rowAt(m_view->table()); row && GridCell::acceptsDrops(row->item) &&
                                                        fromThisProcess && data->hasFormat(itemDragType()))
        return {Kind::row, row->item.id};
    const std::optional<QString> folder = m_view->currentFolderID();
    if (!folder || !usable) return {};
    return {Kind::area, *folder};
}

// Sets both highlights each time, so moving from a tile to the area clears the tile, and an empty
// Target clears both. A row gets no highlight here.
void BrowserDropTarget::show(const Target &target) {
    if (!m_view) return;
    m_view->grid()->cell()->setTargetedID(target.kind == Kind::tile ? std::optional<QString>(target.folderID)
                                                                     : std::nullopt);
    m_view->setDropTargeted(target.kind == Kind::area);
}

bool BrowserDropTarget::eventFilter(QObject *watched, QEvent *event) {
    // Only drag events are ours; the others may come while the view is being destroyed.
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    if (!m_view || watched != m_view->listArea()) return QObject::eventFilter(watched, event);
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (type == QEvent::DragEnter) m_usable = acceptsDrop(drag->mimeData(), drag->source() != nullptr);
        const Target target = targetAt(drag->position().toPoint(), drag, m_usable);
        show(target);
        if (target.kind == Kind::none) {
            drag->ignore();
        } else {
            drag->acceptProposedAction();
        }
        return true;
    }
    case QEvent::DragLeave:
        show({});
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const Target target =
            targetAt(drop->position().toPoint(), drop, acceptsDrop(drop->mimeData(), drop->source() != nullptr));
        // Qt sends no leave event after a drop, so the highlights have to be cleared here.
        show({});
        const bool fromThisProcess = drop->source() != nullptr;
        AppModel *model = m_view->model();
        bool accepted = false;
        switch (target.kind) {
        case Kind::none:
            break;
        case Kind::area:
        case Kind::tile:
            accepted = handleDrop(drop->mimeData(), target.folderID, model, fromThisProcess);
            break;
        case Kind::row: {
            const DropContents contents = DropContents::read(drop->mimeData(), fromThisProcess);
            if (model && contents.hasReferences) moveReferences(*model, contents.refs, target.folderID, true);
            accepted = contents.hasReferences;
            break;
        }
        }
        if (accepted) {
            // A drop from another program is reported as a copy, because a reported move could
            // lead that program to remove its originals.
            drop->setDropAction(fromThisProcess ? Qt::MoveAction : Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace nubo
