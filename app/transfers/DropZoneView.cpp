/*
 * Draws and runs the small floating square that takes dropped files. Pointer and drag events set
 * three flags (targeted, flash, hovered). dropZoneLook() turns these into one look, animate()
 * glides the scale and opacity towards it, and paintEvent() draws the rest of the look straight
 * from the flags. A drop passes through accepting(), dropZoneTakes() and destination() before the
 * browser's handler gets it, and only a drop that handler takes starts the timed check mark. The
 * destination is looked up anew at each use, so name, menu and drop follow the model.
 */
#include "app/transfers/DropZoneView.h"

#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/shell/CommandActions.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Appearance.h"
#include "app/ui/Elevation.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "platform/Clock.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace nubo {

namespace {

// The translucent window colour behind the zone at rest.
constexpr qreal materialOpacity = 0.82;
constexpr qreal restingOpacity = 0.55;
// The 72-point square grows to 80.64, which leaves 7.68 points on each side of the 96-point
// window.
constexpr qreal targetedScale = 1.12;
constexpr qreal symbolSide = 20;
constexpr qreal stackSpacing = 3;
constexpr qreal namePadding = 4;
// How far from the window's edge the shadow fades out.
constexpr qreal edgeFade = 10;

} // namespace

// The order of the tests is the priority. A drag over the zone during the confirmation keeps the
// check mark but takes the lifted, enlarged look. Colours are pointers to the theme's own,
// resolved only when painting.
DropZoneLook dropZoneLook(bool targeted, bool flash, bool hovered) {
    DropZoneLook look;
    if (targeted) {
        look.symbol = flash ? QStringLiteral("checkmark") : QStringLiteral("arrow.down.doc");
        look.symbolColor = &NBOTheme::onAccent();
        look.nameColor = &NBOTheme::onAccent();
        look.accentFill = true;
        look.border = &NBOTheme::accent();
        look.dashed = false;
        look.scale = targetedScale;
        look.shadow = NBOTheme::Elevation::lifted();
        return look;
    }
    // Fields not set here keep the struct's defaults: scale 1, full opacity, a dashed border and
    // the resting shadow.
    if (flash) {
        look.symbol = QStringLiteral("checkmark");
        look.symbolColor = &NBOTheme::onAccent();
        look.nameColor = &NBOTheme::onAccent();
        look.accentFill = true;
        look.border = &NBOTheme::hairline();
        return look;
    }
    look.symbol = QStringLiteral("arrow.down.doc");
    look.symbolColor = &NBOTheme::accent();
    look.nameColor = &NBOTheme::textSecondary();
    look.border = &NBOTheme::hairline();
    look.opacity = hovered ? 1 : restingOpacity;
    return look;
}

bool dropZoneTakes(const QMimeData *data, bool fromThisProcess) {
    if (!data) return false;
    // A drag of drive items offers its files under the URI list only when
    // it holds live files; asking for the list would copy them.
    if (fromThisProcess) return data->hasFormat(uriListType());
    // A drag from elsewhere is judged by its content: without at least one file in it, the zone
    // refuses.
    return !DropContents::read(data, false).files.isEmpty();
}

// A null model is allowed: the zone then calls its destination "Mon Drive" and refuses every drop.
// The opacity starts at the resting look's value, so the first paint needs no motion.
DropZoneView::DropZoneView(AppModel *model, std::function<void()> hideZone, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_hideZone(std::move(hideZone))
    , m_opacity(restingOpacity) {
    setObjectName(QStringLiteral("drop-zone-view"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAcceptDrops(true);
    setFixedSize(side, side);
    // Created before any state changes because animate() stops the current modifier without a null
    // check.
    m_motion = new MotionModifier(NBOTheme::Motion::hover(), this);
    if (model) {
        // The destination is read again whenever it may have changed.
        connect(model->settings(), &AppSettings::dropZoneFolderIDChanged, this, &DropZoneView::refreshNames);
        connect(model, &AppModel::revisionChanged, this, &DropZoneView::refreshNames);
        connect(model, &AppModel::storeChanged, this, &DropZoneView::refreshNames);
    }
    // Colours are resolved during painting, so a repaint is enough to follow a change of
    // appearance.
    connect(Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    refreshNames();
}

DropZoneView::~DropZoneView() {
    // Cuts short the confirmations still waiting. Their tasks hold the view through a QPointer, so
    // one that resumes after the view is gone does nothing.
    m_life.cancel();
}

// Falls back in steps: the chosen folder if the model has it outside the trash, then the mirror's
// root, then none. With none, drop() refuses and destinationName() still gives "Mon Drive".
std::optional<DriveItem> DropZoneView::destination() const {
    if (!m_model) return std::nullopt;
    if (const std::optional<QString> &chosen = m_model->settings()->dropZoneFolderID()) {
        std::optional<DriveItem> folder = m_model->item(*chosen);
        if (folder && !folder->isTrashed()) return folder;
    }
    if (const std::optional<QString> root = commands::mirrorRoot(*m_model)) return m_model->item(*root);
    return std::nullopt;
}

QString DropZoneView::destinationName() const {
    const std::optional<DriveItem> folder = destination();
    if (!folder || folder->isRoot()) return QStringLiteral("Mon Drive");
    return folder->name;
}

// Only the tooltip and the accessible name are stored; the painted name is read in paintEvent(),
// hence the update().
void DropZoneView::refreshNames() {
    const QString name = destinationName();
    setToolTip(
        plainToolTip(QStringLiteral("Glissez des fichiers ici pour les envoyer dans ") + quotedName(name)));
    setAccessibleName(QStringLiteral("Zone de dépôt Nubo, destination ") + shownName(name));
    update();
}

// Takes on the look's scale and opacity at once, without starting a motion.
void DropZoneView::setStates(bool targeted, bool flash, bool hovered) {
    m_targeted = targeted;
    m_flash = flash;
    m_hovered = hovered;
    const DropZoneLook now = look();
    m_scale = now.scale;
    m_opacity = now.opacity;
    update();
}

// Call it after changing a flag, since the target is read from the flags here. The motion starts
// from the values now on screen, so interrupting another causes no jump. From rest to a drag,
// halfway gives a scale of 1 + 0.12 × 0.5 = 1.06 and an opacity of 0.55 + 0.45 × 0.5 = 0.775.
void DropZoneView::animate(const NBOTheme::Motion &motion) {
    const DropZoneLook target = look();
    const qreal fromScale = m_scale;
    const qreal fromOpacity = m_opacity;
    auto *modifier = new MotionModifier(motion, this);
    m_motion->stop();
    m_motion->deleteLater();
    m_motion = modifier;
    modifier->run([this, fromScale, fromOpacity, target](qreal p) {
        m_scale = fromScale + (target.scale - fromScale) * p;
        m_opacity = fromOpacity + (target.opacity - fromOpacity) * p;
        update();
    });
}

void DropZoneView::setTargeted(bool targeted) {
    // An unchanged flag must not restart the motion; the two setters below do the same.
    if (targeted == m_targeted) return;
    m_targeted = targeted;
    animate(NBOTheme::Motion::drop());
}

void DropZoneView::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    animate(NBOTheme::Motion::hover());
}

void DropZoneView::setFlash(bool flash) {
    if (flash == m_flash) return;
    m_flash = flash;
    animate(NBOTheme::Motion::reveal());
}

bool DropZoneView::accepting() const {
    return m_model && m_model->phase() == AppModel::Phase::signedIn && !m_model->locked();
}

bool DropZoneView::drop(const QMimeData *data, bool fromThisProcess) {
    // Under the lock or signed out the zone takes nothing.
    if (!accepting() || !dropZoneTakes(data, fromThisProcess)) return false;
    const std::optional<DriveItem> folder = destination();
    if (!folder) return false;
    // A drop the handler turns down shows no check mark.
    if (!handleDrop(data, folder->id, m_model, fromThisProcess)) return false;
    setFlash(true);
    // Each drop clears the confirmation after its own wait.
    const QPointer<DropZoneView> self(this);
    m_model->spawn(QStringLiteral("drop zone confirmation"), m_life,
                   [self](CancellationToken token) { return clearFlashLater(self, token); });
    return true;
}

// Static, with the guarded pointer passed by value: the coroutine's frame can outlive the view, so
// it must not rely on `this`.
QCoro::Task<void> DropZoneView::clearFlashLater(QPointer<DropZoneView> self, CancellationToken token) {
    try {
        co_await nubo::sleep(flashSeconds, token);
    } catch (const CancelledError &) {
        // Cut short, the confirmation still ends.
    }
    if (self) self->setFlash(false);
}

void DropZoneView::paintShadow(QPainter &painter, const QRectF &shape,
                               const NBOTheme::Elevation &elevation) const {
    // The lifted shadow reaches past the window: it fades out before the
    // window's edge instead of ending there in a hard square.
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels: at a ratio of 1.5, the 96-point window needs 144 by 144. The ratio
    // set next lets the drawing below stay in window points.
    QImage shadow((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels until it is filled.
    shadow.fill(Qt::transparent);
    QPainter layer(&shadow);
    layer.setRenderHint(QPainter::Antialiasing);
    // Takes over the zone's scaling so the shadow grows with the square; it is reset below because
    // the fades belong to the window's fixed edges.
    layer.setTransform(painter.transform());
    ElevationModifier::paint(layer, shape, radius, elevation, Appearance::shared()->isDark());
    layer.resetTransform();
    // Keeps what is drawn, multiplied by the alpha of what comes next. Five points from one edge
    // the shadow is halved, and five points from two edges it is quartered; beyond ten points the
    // gradient stays opaque and changes nothing.
    layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const QRectF area(rect());
    const QPointF edges[][2] = {{area.topLeft(), area.topLeft() + QPointF(edgeFade, 0)},
                                {area.topRight(), area.topRight() - QPointF(edgeFade, 0)},
                                {area.topLeft(), area.topLeft() + QPointF(0, edgeFade)},
                                {area.bottomLeft(), area.bottomLeft() - QPointF(0, edgeFade)}};
    for (const auto &edge : edges) {
        QLinearGradient fade(edge[0], edge[1]);
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(1, Qt::black);
        layer.fillRect(area, fade);
    }
    layer.end();
    const QTransform transform = painter.transform();
    // The layer already contains the scaling, so drawing it under the same transform would apply
    // it twice. The painter's opacity still applies to it.
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), shadow);
    painter.setTransform(transform);
}

void DropZoneView::paintEvent(QPaintEvent *) {
    const DropZoneLook now = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the centre instead of the top-left corner: at 1.12 the left side moves from 12
    // to 48 − 36 × 1.12 = 7.68.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    const QRectF shape(centre.x() - shapeSide / 2.0, centre.y() - shapeSide / 2.0, shapeSide, shapeSide);
    paintShadow(painter, shape, now.shadow);

    QColor fill = now.accentFill ? NBOTheme::accent().resolved() : NBOTheme::background().resolved();
    if (!now.accentFill) fill.setAlphaF(fill.alphaF() * materialOpacity);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, fill);
    QPen pen(now.border->resolved(), 1);
    pen.setMiterLimit(10);
    // Dash lengths count in pen widths, and the pen is 1 wide.
    if (now.dashed) pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width so the whole stroke lies inside the filled shape, with the
    // radius reduced to match.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    // The symbol over the name, centred as one block.
    const QFont font = NBOTheme::caption();
    const qreal lineHeight = QFontMetricsF(font).height();
    const qreal block = symbolSide + stackSpacing + lineHeight;
    // With a line height of 15, say, the block is 20 + 3 + 15 = 38 high and starts at 12 + (72 −
    // 38) / 2 = 29.
    const qreal top = shape.top() + (shape.height() - block) / 2;
    const QPixmap pixmap = symbols::pixmap(now.symbol, symbolSide, now.symbolColor->resolved(),
                                           painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF(centre.x() - symbolSide / 2, top), pixmap);
    painter.setFont(font);
    painter.setPen(now.nameColor->resolved());
    const QRectF nameRect(shape.left() + namePadding, top + symbolSide + stackSpacing,
                          shape.width() - 2 * namePadding, lineHeight);
    drawTextLine(painter, nameRect, shownName(destinationName()), Qt::AlignHCenter | Qt::AlignVCenter,
                 Qt::ElideMiddle);
}

void DropZoneView::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void DropZoneView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void DropZoneView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The window system moves the window; where it cannot, the zone follows the pointer itself.
    QWindow *handle = window()->windowHandle();
    if (handle && handle->startSystemMove()) return;
    // Keeps the pointer's offset in the window: pressed at (500, 400) with the window at (460,
    // 380) it is (40, 20), so a pointer at (510, 405) puts the window at (470, 385).
    m_pressed = event->globalPosition().toPoint() - window()->pos();
}

void DropZoneView::mouseMoveEvent(QMouseEvent *event) {
    if (m_pressed) window()->move(event->globalPosition().toPoint() - *m_pressed);
}

void DropZoneView::mouseReleaseEvent(QMouseEvent *) {
    m_pressed.reset();
}

void DropZoneView::fillMenu(QMenu *menu) {
    QAction *title =
        menu->addAction(actionText(QStringLiteral("Dépose dans ") + quotedName(destinationName())));
    // Disabled because it is a heading that names the destination, not a command.
    title->setEnabled(false);
    menu->addAction(QStringLiteral("Ouvrir Nubo"), this, [] { AppDelegate::showMainWindow(); });
    // Copies for the handler below: turning the setting off may already take the zone away, so
    // nothing is read from this view after it.
    const QPointer<AppModel> model = m_model;
    const std::function<void()> hideZone = m_hideZone;
    menu->addAction(QStringLiteral("Masquer la zone de dépôt"), this, [model, hideZone] {
        if (model) model->settings()->setDropZone(false);
        if (hideZone) hideZone();
    });
}

void DropZoneView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("drop-zone-menu"));
    fillMenu(&menu);
    menu.exec(event->globalPos());
}

void DropZoneView::dragEnterEvent(QDragEnterEvent *event) {
    // Qt gives a source object only for drags begun in this application, which is how the two
    // kinds are told apart.
    if (accepting() && dropZoneTakes(event->mimeData(), event->source() != nullptr)) {
        event->acceptProposedAction();
        setTargeted(true);
    } else {
        event->ignore();
    }
}

void DropZoneView::dragLeaveEvent(QDragLeaveEvent *event) {
    QWidget::dragLeaveEvent(event);
    setTargeted(false);
}

void DropZoneView::dropEvent(QDropEvent *event) {
    // A drop brings no leave event, so the drag state ends here, before drop() may start the
    // confirmation.
    setTargeted(false);
    if (drop(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace nubo
