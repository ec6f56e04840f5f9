/*
 * Lists the open shared folder's subfolders, then its files, and turns clicks, keys and menu
 * choices into sharedActions calls. What it shows comes from SharedWithMeState, whose signals
 * rebuild the rows, restore the selection or raise a name sheet; the user's own selection is
 * written back to it, and m_syncing stops the echo between the two. A row number means the same in
 * the item model, the delegate and the menus: below the folder count it is a folder, from there on
 * a file. Painting a file's row requests its thumbnail, and scrolling or resizing narrows the
 * thumbnails kept to the rows in view.
 */
#include "app/sharing/SharedListingView.h"

#include "app/model/AppModel.h"
#include "app/sharing/SharedItemActions.h"
#include "app/sharing/SharedItemTexts.h"
#include "app/sharing/SharedThumbnails.h"
#include "app/sharing/SharedWithMeState.h"
#include "app/ui/ItemViews.h"
#include "app/ui/NameSheet.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace nubo {

namespace {

constexpr int rowHeight = 32;
constexpr int thumbSide = 24;
constexpr int inset = 8;

// The file of a row; none for a folder or a row past the listing.
const NextFile *fileAt(const SharedListing *listing, int row) {
    // A negative row also stops here, being below any folder count. With 3 folders and 2 files,
    // row 4 gives index 1, the second file, and row 5 gives index 2, which is past the end.
    if (!listing || row < int(listing->folders.size())) return nullptr;
    const size_t at = size_t(row) - listing->folders.size();
    return at < listing->files.size() ? &listing->files[at] : nullptr;
}

// The folder of a row; none for a file's row, a row out of range or a listing that has no value.
// Like fileAt(), it returns a pointer into the state's listing, so an item that must outlast a
// reload has to be copied.
const NextFolder *folderAt(const SharedListing *listing, int row) {
    if (!listing || row < 0 || size_t(row) >= listing->folders.size()) return nullptr;
    return &listing->folders[size_t(row)];
}

// Draws one row: a folder's symbol and name, or a file's thumbnail (else the
// icon of its type), its name and its size and date at the end.
class SharedRowDelegate : public QStyledItemDelegate {
public:
    SharedRowDelegate(std::shared_ptr<SharedWithMeState> state, SharedThumbnails *thumbs, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_state(std::move(state))
        , m_thumbs(thumbs) {}

    // The height is the same for each row, which setUniformItemSizes() relies on.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        drawRowBackground(painter, opt);
        const QWidget *widget = option.widget;

        // The row is drawn from the state's listing, not from the item's own data, so the items
        // must stay in the listing's order. A row the listing does not have gets its background
        // only.
        const SharedListing *listing = m_state->listing().value();
        const NextFolder *folder = folderAt(listing, index.row());
        const NextFile *file = fileAt(listing, index.row());
        if (!folder && !file) return;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor primary =
            selected ? option.palette.color(QPalette::HighlightedText) : NBOTheme::textPrimary().resolved();
        const QColor secondary =
            selected ? option.palette.color(QPalette::HighlightedText) : NBOTheme::textSecondary().resolved();

        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect cell = option.rect.adjusted(inset, 0, -inset, 0);
        // QRect::center() gives whole pixels: for a row covering y 0 to 31 it is 15, and with the
        // half pixel added the 24-pixel icon starts at 3.5.
        const QRectF iconRect(cell.left(), cell.center().y() - thumbSide / 2.0 + 0.5, thumbSide, thumbSide);
        const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
        QString name;
        QString detail;
        if (folder) {
            name = folder->name;
            // The symbol is 18 pixels wide inside the 24-pixel box, so folder names still start at
            // the same x as file names.
            const QRectF symbolRect = iconRect.adjusted(3, 3, -3, -3);
            painter->drawPixmap(symbolRect,
                                symbols::pixmap(QStringLiteral("folder.fill"), symbolRect.width(),
                                                NBOTheme::accent().resolved(), dpr),
                                QRectF());
        } else {
            name = file->name;
            detail = sharedFileDetail(*file);
            const QString grant = m_state->grant() ? m_state->grant()->grantId : QString();
            // Until a picture is there, or when it is a null image, the type's icon stands in; the
            // loaded signal later has the row painted again.
            const std::optional<QImage> picture = m_thumbs->request(grant, *file);
            if (picture && !picture->isNull()) {
                // Fitted, proportions kept, corners rounded.
                const QSizeF size = QSizeF(picture->size()).scaled(iconRect.size(), Qt::KeepAspectRatio);
                // A 400 by 200 picture becomes 24 by 12 and is moved up and left by half of that
                // from the box's centre.
                const QRectF target(iconRect.center() - QPointF(size.width() / 2, size.height() / 2), size);
                QPainterPath corners;
                corners.addRoundedRect(target, 3, 3);
                // A nested save, so that the rounded clip ends with the picture and does not cut
                // the texts drawn after it.
                painter->save();
                painter->setClipPath(corners, Qt::IntersectClip);
                painter->drawImage(target, *picture);
                painter->restore();
            } else {
                SharedThumbnails::typeIcon(*file).paint(painter, iconRect.toRect());
            }
        }

        // The right edge still free. The detail is placed first and takes at most half the cell,
        // then the name gets what remains: in a 300-pixel cell a detail 100 wide moves the edge
        // left by 112, and one 200 wide is held to 150.
        qreal right = cell.right();
        if (!detail.isEmpty()) {
            TextBlock text(detail, NBOTheme::caption());
            text.setMaxLines(1);
            const QSizeF natural = text.naturalSize();
            const qreal width = std::min<qreal>(natural.width(), cell.width() / 2.0);
            painter->setPen(secondary);
            text.draw(*painter, QRectF(right - width, cell.center().y() - natural.height() / 2 + 0.5, width,
                                       natural.height()));
            right -= width + 12;
        }
        const qreal left = iconRect.right() + 8;
        TextBlock text(shownName(name), NBOTheme::body());
        text.setMaxLines(1);
        // Cutting in the middle keeps the end of a long name, and so a file's extension, readable.
        text.setElideMode(Qt::ElideMiddle);
        // In a very narrow cell the edges can cross; the floor of 1 keeps the width given to the
        // text block positive.
        const qreal width = std::max<qreal>(1, right - left);
        const qreal height = text.heightForWidth(width);
        painter->setPen(primary);
        text.draw(*painter, QRectF(left, cell.center().y() - height / 2 + 0.5, width, height));
        painter->restore();
    }

private:
    std::shared_ptr<SharedWithMeState> m_state;
    SharedThumbnails *m_thumbs;
};

} // namespace

SharedListingView::SharedListingView(std::shared_ptr<SharedWithMeState> state, AppModel &model,
                                     QWidget *parent)
    : QListView(parent)
    , m_state(std::move(state))
    , m_model(&model)
    , m_items(new QStandardItemModel(this))
    , m_thumbs(new SharedThumbnails(&model, this)) {
    setObjectName(QStringLiteral("shared-listing"));
    setModel(m_items);
    setItemDelegate(new SharedRowDelegate(m_state, m_thumbs, this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    SharedWithMeState *observed = m_state.get();
    connect(observed, &SharedWithMeState::listingChanged, this, &SharedListingView::rebuild);
    // Thumbnails are requested under the grant's id, so a changed grant drops them and builds the
    // rows again.
    connect(observed, &SharedWithMeState::grantChanged, this, &SharedListingView::rebuild);
    connect(observed, &SharedWithMeState::selectionChanged, this, &SharedListingView::selectFromState);
    connect(observed, &SharedWithMeState::newFolderChanged, this, &SharedListingView::presentNewFolder);
    connect(observed, &SharedWithMeState::renamingChanged, this, &SharedListingView::presentRename);
    // Connected after setModel(), which installs a new selection model; an earlier connection
    // would be to the one it replaces. rebuild() refills the same item model, so this connection
    // stays good.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SharedListingView::selectionToState);
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex &index) { openRows({index}); });
    connect(this, &QWidget::customContextMenuRequested, this, &SharedListingView::showMenu);
    connect(m_thumbs, &SharedThumbnails::loaded, this, &SharedListingView::repaintFile);
    // The signals tell only of later changes, and the state may already hold a listing.
    rebuild();
}

SharedListingView::~SharedListingView() = default;

void SharedListingView::rebuild() {
    // Clearing the items also drops the view's selection. The flag keeps that from reaching the
    // state, whose selection is needed to restore the rows at the end.
    m_syncing = true;
    m_items->clear();
    m_thumbs->clear();
    if (const SharedListing *listing = m_state->listing().value()) {
        for (const NextFolder &folder : listing->folders) {
            // The name is the item's text for the view's keyboard search, and the two roles let
            // the other methods identify a row without the listing.
            auto *row = new QStandardItem(folder.name);
            row->setData(folder.id, idRole);
            row->setData(true, folderRole);
            row->setToolTip(plainToolTip(folder.name));
            m_items->appendRow(row);
        }
        for (const NextFile &file : listing->files) {
            auto *row = new QStandardItem(file.name);
            row->setData(file.id, idRole);
            row->setData(false, folderRole);
            row->setToolTip(plainToolTip(file.name));
            m_items->appendRow(row);
        }
    }
    // Lowered before the call below, which returns at once while the flag is up.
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
    // One call replaces the whole selection, so rows no longer selected are cleared too. Ids
    // without a row are passed over here and stay in the state.
    selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

void SharedListingView::selectionToState() {
    if (m_syncing) return;
    m_syncing = true;
    QSet<QString> ids;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        ids.insert(index.data(idRole).toString());
    // The state's change signal can come straight back to selectFromState(), which the raised flag
    // turns into nothing.
    m_state->setSelection(ids);
    m_syncing = false;
}

void SharedListingView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Handled here without the base class. With several rows selected, openRows() still opens
        // just one, the first in the list it is given.
        openRows(selectionModel()->selectedIndexes());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void SharedListingView::openRows(const QModelIndexList &rows) {
    const SharedListing *listing = m_state->listing().value();
    // A click can arrive while the state has no listing or no grant, and then it does nothing.
    if (!listing || !m_state->grant() || rows.isEmpty()) return;
    sharedActions::openSelection(m_state, {rows.first().data(idRole).toString()}, *listing,
                                 *m_state->grant());
}

std::vector<ItemMenuEntry> SharedListingView::rowMenu(int row) const {
    const SharedListing *listing = m_state->listing().value();
    if (!m_state->grant()) return {};
    // The grant and the item are copied into the actions: a reload can replace the listing while
    // the menu is open, and a pointer into it would dangle.
    const SharedGrant grant = *m_state->grant();
    const std::shared_ptr<SharedWithMeState> state = m_state;
    if (const NextFolder *folder = folderAt(listing, row)) {
        const NextFolder item = *folder;
        // The actions are given by position, in the order open, preview, download, rename, trash.
        // The empty ones are those a folder's menu does not offer.
        return sharedFolderMenu(
            grant.role, {[state, item] { sharedActions::openFolder(state, item.id); },
                         {},
                         {},
                         [state, item] { sharedActions::beginRename(state, item.id, item.name); },
                         [state, grant, item] { sharedActions::trash(state, grant, item.id, true); }});
    }
    if (const NextFile *file = fileAt(listing, row)) {
        const NextFile item = *file;
        return sharedFileMenu(
            grant.role, {{},
                         [state, grant, item] { sharedActions::preview(state, item, grant.grantId); },
                         [state, grant, item] { sharedActions::saveToDownloads(state, item, grant.grantId); },
                         [state, item] { sharedActions::beginRename(state, item.id, item.name); },
                         [state, grant, item] { sharedActions::trash(state, grant, item.id, false); }});
    }
    return {};
}

void SharedListingView::showMenu(const QPoint &at) {
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    // The position is in the viewport's coordinates, as for indexAt(), so it is mapped from the
    // viewport and not from the view.
    popUpMenu(rowMenu(index.row()), viewport()->mapToGlobal(at), this);
}

void SharedListingView::scrollContentsBy(int dx, int dy) {
    // The base class goes first, so that indexAt() answers for the rows now in view.
    QListView::scrollContentsBy(dx, dy);
    keepVisibleThumbnails();
}

void SharedListingView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    keepVisibleThumbnails();
}

void SharedListingView::keepVisibleThumbnails() {
    // The rows are of one height: those in view run from the top row to the bottom one.
    QSet<QString> visible;
    const int count = m_items->rowCount();
    const QModelIndex top = indexAt(QPoint(1, 1));
    const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
    // An empty list has no top row, so `first` becomes the count and the loop does not run. When
    // the rows end above the bottom edge, `last` is the last row. In a viewport 320 high scrolled
    // down by 64, y = 1 falls in row 2 and y = 319 in row 11; with 5 rows and no scrolling the
    // range is 0 to 4.
    const int first = top.isValid() ? top.row() : count;
    const int last = bottom.isValid() ? bottom.row() : count - 1;
    for (int at = first; at <= last; ++at) {
        const QModelIndex index = m_items->index(at, 0);
        // Folders are left out, as they are drawn with a symbol and have no thumbnail.
        if (!index.data(folderRole).toBool()) visible.insert(index.data(idRole).toString());
    }
    m_thumbs->keepOnly(visible);
}

// The row is looked up by id, because a rebuild may have moved or removed it since the request; an
// id without a row repaints nothing.
void SharedListingView::repaintFile(const QString &fileId) {
    for (int at = 0; at < m_items->rowCount(); ++at) {
        const QModelIndex index = m_items->index(at, 0);
        if (index.data(idRole).toString() == fileId) update(index);
    }
}

void SharedListingView::presentNewFolder() {
    // The signal also comes when the question is withdrawn, which needs no sheet. While another
    // sheet is open this one waits, and present() asks again when that closes.
    if (!m_state->newFolder() || m_sheet) return;
    const std::shared_ptr<SharedWithMeState> state = m_state;
    present(new NameSheet(
                QStringLiteral("Nouveau dossier"), QStringLiteral("Créer"), m_state->newName(),
                [state](const QString &name) {
                    // The grant is read when the name is confirmed, so a role refreshed while the
                    // sheet was open is the one used.
                    if (state->grant()) sharedActions::createFolder(state, *state->grant(), name);
                },
                window()),
            QStringLiteral("shared-new-folder-sheet"), [state] { state->setNewFolder(false); });
}

void SharedListingView::presentRename() {
    if (!m_state->renaming() || m_sheet) return;
    const std::shared_ptr<SharedWithMeState> state = m_state;
    present(new NameSheet(
                QStringLiteral("Renommer"), QStringLiteral("Renommer"), m_state->renaming()->name,
                [state](const QString &name) {
                    // sharedActions::rename() takes the item's id from renaming(), so this has to
                    // run before the closing callback clears it.
                    if (state->grant()) sharedActions::rename(state, *state->grant(), name);
                },
                window()),
            QStringLiteral("shared-rename-sheet"), [state] { state->setRenaming(std::nullopt); });
}

void SharedListingView::present(NameSheet *sheet, const QString &name, const std::function<void()> &closed) {
    sheet->setObjectName(name);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, closed] {
        // The order matters: the pointer is reset first, or both calls below would return at their
        // guard, and closed() withdraws the answered question, or the same sheet would open again.
        // If presentNewFolder() opens a sheet, presentRename() finds it and waits for the next
        // close.
        m_sheet = nullptr;
        closed();
        // The other question, when one waits.
        presentNewFolder();
        presentRename();
    });
    // open() does not block, so the pointer is what marks a sheet as showing until finished
    // arrives; the dialog deletes itself on closing.
    m_sheet = sheet;
    sheet->open();
}

} // namespace nubo
