#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QDropEvent;

namespace nubo {

class BrowserView;
class DropOverlay;
struct DriveItem;

// The drops of the browser's list area, read from the drag events that reach
// the area (the table and the grid take none themselves):
// - over a grid tile of a folder not in the trash: the tile is targeted and
//   takes items and files (handleDrop into that folder);
// - over a table row of such a folder: the row takes item references from
//   this process only, moved into it as they are (items already inside too);
//   files over it are the area's;
// - anywhere else: the area is targeted (its overlay shows, with the folder's
//   name) when a current folder exists, and the drop goes to handleDrop into
//   it; without a current folder it is refused and never highlighted.
// The origin of a drop is whether Qt's drag manager knows its source.
class BrowserDropTarget : public QObject {
    Q_OBJECT
public:
    // Installs the target on the view's list area, with the overlay over it.
    static BrowserDropTarget *attach(BrowserView *view);

    DropOverlay *overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { none, area, tile, row };
    struct Target {
        Kind kind = Kind::none;
        QString folderID;
    };
    explicit BrowserDropTarget(BrowserView *view);
    // What a drop at `pos` (in the list area) of this data would go to;
    // `usable` is acceptsDrop() of its data, read once per drag (asking
    // another program for its URLs at every move would be slow).
    Target targetAt(const QPoint &pos, QDropEvent *event, bool usable) const;
    void show(const Target &target);

    QPointer<BrowserView> m_view;
    DropOverlay *m_overlay;
    bool m_usable = false; // of the drag under way
};

} // namespace nubo
