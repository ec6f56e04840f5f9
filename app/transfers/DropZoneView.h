#pragma once

#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPainter;
class QMimeData;

namespace nubo {

class AppModel;
class MotionModifier;

// How the drop zone looks in its states: a drag of files over it, the
// confirmation after a drop, the pointer over it, or at rest (the first
// that holds gives the look).
struct DropZoneLook {
    QString symbol;
    const ThemeColor *symbolColor = nullptr;
    const ThemeColor *nameColor = nullptr;
    bool accentFill = false; // else the translucent window colour
    const ThemeColor *border = nullptr;
    bool dashed = true; // 4 on, 3 off
    qreal scale = 1;
    qreal opacity = 1;
    NBOTheme::Elevation shadow = NBOTheme::Elevation::resting();
};
DropZoneLook dropZoneLook(bool targeted, bool flash, bool hovered);

// Whether the drop zone takes a drag: local files only. A drag from this
// process is judged by its formats alone, as reading its file list would
// start local copies of drive items; references alone, other addresses and
// text are not taken.
bool dropZoneTakes(const QMimeData *data, bool fromThisProcess);

// The content of the floating drop zone, 96 by 96: a rounded square naming
// the folder that receives drops (the folder of the settings while it is in
// the mirror and not in the trash, else the drive's root, "Mon Drive").
// Local files dropped on it are uploaded there, and items of the drive
// dragged from a window moved there, through the browser's drop handler;
// nothing is taken while the application is locked or signed out. An
// accepted drop shows a check mark for 1.2 s on the kit's clock. Its body
// moves the window; its menu names the destination, opens Nubo or hides the
// zone. GUI thread only.
class DropZoneView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
public:
    static constexpr int side = 96;
    static constexpr int shapeSide = 72;
    static constexpr qreal radius = 20;
    static constexpr double flashSeconds = 1.2;

    // `hideZone` runs after "Masquer la zone de dépôt" turned the setting off.
    DropZoneView(AppModel *model, std::function<void()> hideZone, QWidget *parent = nullptr);
    ~DropZoneView() override;

    // The folder that receives drops now, and how the zone names it.
    std::optional<DriveItem> destination() const;
    QString destinationName() const;

    bool targeted() const { return m_targeted; }
    bool hovered() const { return m_hovered; }
    bool flash() const { return m_flash; }
    // For the gallery: a state as if the pointer or a drag did it.
    void setStates(bool targeted, bool flash, bool hovered);
    DropZoneLook look() const { return dropZoneLook(m_targeted, m_flash, m_hovered); }
    QString symbol() const { return look().symbol; }

    // The zone's menu: its destination, "Ouvrir Nubo", "Masquer la zone de dépôt".
    void fillMenu(QMenu *menu);
    // Handles a drop of `data`; true when it was taken.
    bool drop(const QMimeData *data, bool fromThisProcess);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    static QCoro::Task<void> clearFlashLater(QPointer<DropZoneView> self, CancellationToken token);
    void refreshNames();
    void setTargeted(bool targeted);
    void setHovered(bool hovered);
    void setFlash(bool flash);
    // Animates the scale and the opacity to the look's, with `motion`.
    void animate(const NBOTheme::Motion &motion);
    bool accepting() const;
    void paintShadow(QPainter &painter, const QRectF &shape, const NBOTheme::Elevation &elevation) const;

    QPointer<AppModel> m_model;
    std::function<void()> m_hideZone;
    bool m_targeted = false;
    bool m_hovered = false;
    bool m_flash = false;
    qreal m_scale = 1;
    qreal m_opacity;
    MotionModifier *m_motion = nullptr;
    CancellationToken m_life;
    // A move by hand where the window system offers none.
    std::optional<QPoint> m_pressed;
};

} // namespace nubo
