/*
 * Keeps a small frameless window floating above the others for as long as the setting, the session
 * and the lock allow it. Control enters through update(), which first subscribes to the model and
 * then shows or hides the window; later changes of lock, phase or setting call update() again. The
 * window is created afresh each time it is shown and takes its position from the stored settings,
 * and its moves are written back there. On Wayland no position is read or saved. The last known
 * origin and the shown flag keep the placement itself from being saved as a move by the user.
 */
#include "app/transfers/DropZoneController.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/transfers/DropZoneView.h"
#include "platform/Log.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>

namespace nubo {

namespace {

// These names are the stored settings keys: changing one makes positions saved earlier unreadable.
const QString xKey = QStringLiteral("dropZoneX");
const QString yKey = QStringLiteral("dropZoneY");

bool onWayland() {
    // A prefix test, because Qt has several Wayland platform names, such as "wayland" and
    // "wayland-egl".
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    // The zero asks the server to create the atom if it does not exist yet. Waiting for the reply
    // is a round trip, and the reply belongs to the caller, who must free it.
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    free(reply);
    return found;
}

} // namespace

QList<QRect> QtScreenProvider::availableAreas() const {
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

std::optional<QRect> QtScreenProvider::primaryArea() const {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return std::nullopt;
}

std::optional<double> dropZoneCoordinate(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    double number = 0;
    // Text is accepted because settings kept in an INI file come back as strings: " 120.5 " gives
    // 120.5. Types not listed, such as a boolean, leave ok false and are refused. The finite test
    // matters because "nan" also parses as a number.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        number = value.toString().trimmed().toDouble(&ok);
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int ||
             value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Float ||
             value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong)
        number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::abs(number) > DropZoneController::farthest) return std::nullopt;
    return number;
}

QPoint dropZoneOrigin(std::optional<double> x, std::optional<double> y, const QList<QRect> &areas,
                      const std::optional<QRect> &primary, QPoint created) {
    constexpr int side = DropZoneController::side;
    // A saved position counts only if the zone's centre lies in one of the areas, so a zone left
    // on a screen since removed returns to the corner. A missing y is read as 0, while a missing x
    // makes the saved y unused.
    if (x) {
        const QPointF saved(*x, y.value_or(0));
        const QPointF centre = saved + QPointF(side / 2.0, side / 2.0);
        for (const QRect &area : areas)
            if (QRectF(area).contains(centre)) return saved.toPoint();
    }
    if (primary) {
        // Position plus width is used because QRect::right() is one less: an area at 0 of width
        // 1920 gives 1920 here, not 1919.
        const int right = primary->x() + primary->width();
        const int bottom = primary->y() + primary->height();
        constexpr int inset = side + DropZoneController::cornerInset;
        return {right - inset, bottom - inset};
    }
    return created;
}

// A null provider is replaced by the Qt one. Whether positions are used is decided once, here, so
// the application object must already exist.
DropZoneController::DropZoneController(std::shared_ptr<ScreenProvider> screens, QObject *parent)
    : QObject(parent)
    , m_screens(screens ? std::move(screens) : std::make_shared<QtScreenProvider>())
    , m_positions(!onWayland()) {}

DropZoneController::~DropZoneController() {
    // The window has no parent that would delete it. After hide() the pointer is null and this
    // does nothing.
    delete m_window.data();
}

bool DropZoneController::wanted(const AppModel &model) {
    return model.settings()->dropZone() && model.phase() == AppModel::Phase::signedIn && !model.locked();
}

void DropZoneController::update(AppModel &model) {
    // Following comes before the test, so that a zone not wanted now can still appear when the
    // model signals a change.
    follow(model);
    if (!wanted(model)) {
        hide();
        return;
    }
    // A zone already shown keeps its place and the model it was made with.
    if (!m_window) show(model);
}

void DropZoneController::follow(AppModel &model) {
    // The lock and the session's end come without a call: follow them.
    if (m_followed == &model) return;
    // Both the old model and its settings object are disconnected, since each was connected
    // separately. Otherwise changes in the old model would go on driving the zone.
    if (m_followed) disconnect(m_followed, nullptr, this, nullptr);
    if (m_followed) disconnect(m_followed->settings(), nullptr, this, nullptr);
    m_followed = &model;
    AppModel *followed = &model;
    const auto again = [this, followed] { update(*followed); };
    connect(followed, &AppModel::lockedChanged, this, again);
    connect(followed, &AppModel::phaseChanged, this, again);
    connect(followed->settings(), &AppSettings::dropZoneChanged, this, again);
}

void DropZoneController::hide() {
    // Cleared first, so that a move event during the teardown is not saved as a new position.
    m_shownOnce = false;
    if (!m_window) return;
    m_window->removeEventFilter(this);
    m_window->hide();
    // Later: the zone's own menu may be what asked.
    m_window->deleteLater();
    // Forgetting the window at once lets a following update() build a new one while the old still
    // awaits deletion.
    m_window = nullptr;
    m_view = nullptr;
}

void DropZoneController::show(AppModel &model) {
    auto *window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::WindowDoesNotAcceptFocus);
    window->setObjectName(QStringLiteral("drop-zone"));
    window->setWindowTitle(QStringLiteral("Zone de dépôt Nubo"));
    window->setAccessibleName(QStringLiteral("Zone de dépôt Nubo"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFixedSize(side, side);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view's callback holds weak pointers, so a call made after the controller or the model is
    // gone does nothing.
    const QPointer<DropZoneController> self(this);
    const QPointer<AppModel> held(&model);
    m_view = new DropZoneView(
        &model,
        [self, held] {
            if (self && held) self->update(*held);
        },
        window);
    layout->addWidget(m_view);
    m_model = &model;
    m_window = window;
    // Placing comes before the event filter is installed, and the flag is set only after show().
    // Move events caused by either step are therefore not saved.
    place(window, model);
    setAllDesktops(window);
    window->installEventFilter(this);
    window->show();
    window->raise();
    m_shownOnce = true;
}

void DropZoneController::place(QWidget *window, AppModel &model) {
    std::optional<double> x;
    std::optional<double> y;
    if (m_positions) {
        const std::unique_ptr<QSettings> defaults = model.environment().defaults();
        x = dropZoneCoordinate(defaults->value(xKey));
        y = dropZoneCoordinate(defaults->value(yKey));
    } else {
        qCInfo(lcApp) << "drop zone: the compositor places windows, no saved position is used";
    }
    // The origin is remembered so that save() can ignore a later event reporting this same place.
    m_origin = dropZoneOrigin(x, y, m_screens->availableAreas(), m_screens->primaryArea(), window->pos());
    window->move(m_origin);
}

void DropZoneController::save(QPoint origin) {
    if (!m_positions || !m_model || origin == m_origin) return;
    m_origin = origin;
    const std::unique_ptr<QSettings> defaults = m_model->environment().defaults();
    // Stored as doubles, which dropZoneCoordinate() accepts when the zone is next placed.
    defaults->setValue(xKey, double(origin.x()));
    defaults->setValue(yKey, double(origin.y()));
}

bool DropZoneController::eventFilter(QObject *watched, QEvent *event) {
    // The filter only observes: the event goes on to the window as usual.
    if (watched == m_window && event->type() == QEvent::Move && m_shownOnce) save(m_window->pos());
    return QObject::eventFilter(watched, event);
}

void DropZoneController::setAllDesktops(QWidget *window) {
    // Before the window maps, so that the window manager reads it: on every
    // desktop, in no task bar and no pager. Qt keeps these states when it
    // adds its own.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // On platforms other than X11 there is no such interface, and the window is left as it is.
    if (!x11 || !x11->connection()) return;
    xcb_connection_t *connection = x11->connection();
    // Asking for the id makes Qt create the native window now, so the properties can be set before
    // show() maps it.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_STICKY"),
                                 atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    // Appending keeps any states already in the property, whereas replacing would drop them.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, atom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 3, states);
    const uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    // XCB buffers requests, so without a flush these could stay unsent for a while.
    xcb_flush(connection);
}

} // namespace nubo
