#pragma once

#include "core/model/DriveItem.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

#include <list>
#include <memory>
#include <optional>

class QAbstractItemView;

namespace nubo {

class AppModel;
class ItemThumbnail;
class MotionModifier;

// The role under which the browser's item models hand over a row's
// DriveItem (a QVariant of DriveItem).
inline constexpr int browserItemRole = Qt::UserRole + 2;

// How one tile looks in its states: the decisions the painting follows.
struct TileLook {
    // The fill of the thumbnail block: the selection, else the drop target,
    // else the hover, else none.
    enum class Fill { none, selection, target, hover };
    Fill fill = Fill::none;
    qreal outline = 0;        // 2 while a drop targets the tile
    qreal scale = 1;          // 1.06 while a drop targets the tile
    qreal opacity = 1;        // 0.75 in the trash
    bool nameOnAccent = false; // the selected name sits on the accent
    bool badges = false;       // the badge capsule shows
    bool nameShown = true;     // false while the rename field is open

    bool operator==(const TileLook &) const = default;
};

// The delegate that paints the grid's tiles: a square thumbnail (the tile
// width less 32) in a block padded 8 with corners of 10, the badge capsule in
// its lower trailing corner, the name on two lines at most (truncated in the
// middle) and a caption with the date and, for a file, its size. A drop
// targets only a folder that is not in the trash; a trashed tile is drawn at
// 75 %. The grid gives the tile width, the folder a drop hovers and the item
// being renamed; selection and hover come from the view.
//
// Thumbnails load lazily: a tile's ItemThumbnail is made when the tile is
// first painted (as it scrolls into view), is rendered by the delegate
// without being shown, and is dropped when too many others were painted
// since.
class GridCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int keptThumbnails = 400;

    GridCell(AppModel *model, QAbstractItemView *view);
    ~GridCell() override;

    // T, the grid's tile side.
    void setTileWidth(qreal width);
    qreal tileWidth() const { return m_width; }
    // S, the thumbnail's side: T − 32.
    qreal thumbnailSide() const { return m_width - 32; }
    // The folder tile a drop hovers (only a live folder shows it). The
    // change animates with the drop motion: the new tile grows into its
    // targeted look as the old one leaves it.
    void setTargetedID(const std::optional<QString> &id);
    // How far a tile is into its targeted look now, 0 to 1.
    qreal targetProgress(const QString &id) const;
    const std::optional<QString> &targetedID() const { return m_targetedID; }
    // The item whose rename field is open: its tile shows no name nor caption.
    void setRenamingID(const std::optional<QString> &id);

    // The tile's look for an item in the view's state, `targeted` as the grid says.
    TileLook look(const DriveItem &item, bool selected, bool hovered, bool targeted) const;
    // The first of the badge tests that holds: a local item, a favourite, a
    // link, a pin (the item's or a parent folder's), a file whose content is
    // here, an antivirus verdict "infected"; a store error counts as false.
    static bool showsBadges(const AppModel &model, const DriveItem &item);
    // A drop may target the tile: a folder not in the trash.
    static bool acceptsDrops(const DriveItem &item) { return item.isFolder() && !item.isTrashed(); }
    // The caption: a folder's modification date; a file's size, " · " and
    // its content date.
    static QString caption(const DriveItem &item);
    // What assistive technologies read for the tile: the name, ", " and the kind.
    static QString accessibleText(const DriveItem &item);
    // The name as it is laid out on two lines at most of `width`: the name
    // as shownName() gives it, shortened in its middle (at grapheme
    // boundaries) when it needs more; line breaks and other control
    // characters show as spaces.
    static QString nameText(const QString &name, const QFont &font, qreal width);
    // The lines of nameText() as a person reads them.
    static QStringList nameLines(const QString &name, const QFont &font, qreal width);

    // Where the parts of a tile lie in `tile` (the view's rectangle of the index).
    struct Geometry {
        QRectF block;     // the thumbnail block with its 8 of padding
        QRectF thumbnail; // S × S
        QRectF name;      // the name's box, 2 lines high
        QRectF caption;
    };
    Geometry geometry(const QRectF &tile) const;
    // Where the grid lays the rename field: T − 8 wide, centred on the name.
    QRect renameFieldRect(const QRect &tile) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The thumbnails made so far (kept ones), for tests.
    int thumbnailCount() const { return int(m_thumbnails.size()); }
    ItemThumbnail *thumbnail(const QString &id) const;

private:
    struct Pooled;
    // The tile's thumbnail, made on first use; its picture as last rendered.
    QPixmap thumbnailPicture(const DriveItem &item) const;
    void dropThumbnails();
    TileLook lookWith(const DriveItem &item, bool selected, bool hovered, bool targeted, bool badges) const;

    QPointer<AppModel> m_model;
    QPointer<QAbstractItemView> m_view;
    qreal m_width = 148;
    std::optional<QString> m_targetedID;
    std::optional<QString> m_untargetedID; // the tile leaving its targeted look
    qreal m_targetProgress = 1;
    MotionModifier *m_targetMotion;
    std::optional<QString> m_renamingID;
    QWidget *m_holder; // the never-shown parent of the thumbnails
    mutable QHash<QString, std::shared_ptr<Pooled>> m_thumbnails;
    mutable std::list<QString> m_recent; // most recently painted first
};

} // namespace nubo
