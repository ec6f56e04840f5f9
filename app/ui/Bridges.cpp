/*
 * Links widgets to things their layout does not give them. The anchor registry maps ids to views
 * or item rows and answers with their screen rectangle or picture; a FrameAnchor keeps one view
 * registered for as long as it lives. A KeyCatcher filters the application's key events and offers
 * its handler those that first reach its view's window. A WindowReader reports whenever its view
 * comes to stand in another window. The functions at the end find and focus a window's search
 * field, and choose the window a command should act on.
 */
#include "app/ui/Bridges.h"

#include "app/ui/MainWindows.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolBar>
#include <QWidget>

namespace nubo {

// ---- AnchorRegistry ----

AnchorRegistry &AnchorRegistry::shared() {
    static AnchorRegistry registry;
    return registry;
}

// A row needs both its view and a valid index: removing the row from the model ends the anchor
// even though the view remains.
bool AnchorRegistry::Anchor::alive() const {
    return view && (!isRow || index.isValid());
}

// Item rectangles are in the viewport's coordinates, so mapping or grabbing through the view
// itself would be off by its frame and headers. The cast holds because only registerRow() sets
// isRow. Call this only on a living anchor.
QWidget *AnchorRegistry::Anchor::surface() const {
    if (!isRow) return view;
    return static_cast<QAbstractItemView *>(view.data())->viewport();
}

QRect AnchorRegistry::Anchor::localRect() const {
    if (!isRow) return view->rect();
    return static_cast<QAbstractItemView *>(view.data())->visualRect(index);
}

void AnchorRegistry::registerView(QWidget *view, const QString &id) {
    Anchor anchor;
    anchor.view = view;
    insert(id, std::move(anchor));
}

void AnchorRegistry::registerRow(QAbstractItemView *view, const QModelIndex &index, const QString &id) {
    Anchor anchor;
    anchor.view = view;
    // The persistent index follows its item: after an insertion above row 3, the anchor points at
    // row 4.
    anchor.index = QPersistentModelIndex(index);
    anchor.isRow = true;
    insert(id, std::move(anchor));
}

void AnchorRegistry::insert(const QString &id, Anchor anchor) {
    // The latest registration of an id wins and replaces the entry of any earlier view.
    m_anchors.insert(id, std::move(anchor));
    if (m_anchors.size() <= pruneLimit) return;
    // Dead entries are swept only once the table exceeds the limit. Living ones are kept, so the
    // table may stay above it, and then each insertion sweeps again.
    m_anchors.removeIf([](QHash<QString, Anchor>::iterator it) { return !it.value().alive(); });
}

void AnchorRegistry::unregisterView(QWidget *view, const QString &id) {
    remove(id, view, QModelIndex(), false);
}

void AnchorRegistry::unregisterRow(QAbstractItemView *view, const QModelIndex &index, const QString &id) {
    remove(id, view, index, true);
}

// Removes an entry only for the one who made it. If view A and then view B register the same id,
// A's later removal leaves B's entry in place.
void AnchorRegistry::remove(const QString &id, const QWidget *view, const QModelIndex &index, bool isRow) {
    const auto it = m_anchors.constFind(id);
    if (it == m_anchors.cend()) return;
    const Anchor &anchor = it.value();
    // A dead entry stays until pruned; another view's entry is not ours to remove.
    if (!anchor.alive() || anchor.view != view || anchor.isRow != isRow) return;
    if (isRow && anchor.index != index) return;
    m_anchors.erase(it);
}

std::optional<QRect> AnchorRegistry::screenFrame(const QString &id) const {
    const auto it = m_anchors.constFind(id);
    if (it == m_anchors.cend() || !it->alive()) return std::nullopt;
    const Anchor &anchor = *it;
    // isVisible() is false as well under a hidden ancestor or outside a shown window.
    if (!anchor.view->isVisible()) return std::nullopt;
    const QRect local = anchor.localRect();
    if (local.isEmpty()) return std::nullopt;
    const QRect global(anchor.surface()->mapToGlobal(local.topLeft()), local.size());
    // An anchor wholly outside its window's frame, such as one scrolled far away, has no frame;
    // one that overlaps it in part is returned whole, not clipped.
    if (!global.intersects(anchor.view->window()->frameGeometry())) return std::nullopt;
    return global;
}

// A row gives a picture of its own rectangle, a plain view one of its whole parent, so a view
// without a parent has none. Unlike screenFrame(), this does not ask whether the view is visible.
std::optional<QPixmap> AnchorRegistry::snapshot(const QString &id) const {
    const auto it = m_anchors.constFind(id);
    if (it == m_anchors.cend() || !it->alive()) return std::nullopt;
    const Anchor &anchor = *it;
    QPixmap picture;
    if (anchor.isRow) {
        const QRect row = anchor.localRect();
        if (row.isEmpty()) return std::nullopt;
        picture = anchor.surface()->grab(row);
    } else {
        QWidget *parent = anchor.view->parentWidget();
        if (!parent) return std::nullopt;
        picture = parent->grab();
    }
    if (picture.isNull()) return std::nullopt;
    return picture;
}

// ---- FrameAnchor ----

FrameAnchor::FrameAnchor(QWidget *view, const QString &id)
    : QObject(view)
    , m_view(view)
    , m_id(id) {
    AnchorRegistry::shared().registerView(view, id);
}

FrameAnchor::~FrameAnchor() {
    // Also when the widget goes: its children go first, while it is still there.
    if (m_view) AnchorRegistry::shared().unregisterView(m_view, m_id);
}

void FrameAnchor::setId(const QString &id) {
    if (!m_view) return;
    if (id != m_id) {
        // The old id must be released before m_id changes, or it would go on pointing at this
        // view.
        AnchorRegistry::shared().unregisterView(m_view, m_id);
        m_id = id;
    }
    // Also done for an unchanged id, which takes it back if another view has registered it since.
    AnchorRegistry::shared().registerView(m_view, m_id);
}

void FrameAnchor::update() {
    if (m_view) AnchorRegistry::shared().registerView(m_view, m_id);
}

// ---- KeyCatcher ----

KeyCatcher::KeyCatcher(QWidget *view, Handler handler)
    : QObject(view)
    , m_view(view)
    , m_handler(std::move(handler)) {
    // A filter on the application sees keys before the focused widget does, and so before that
    // widget can consume them. The application object must already exist.
    QCoreApplication::instance()->installEventFilter(this);
}

KeyCatcher::~KeyCatcher() {
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void KeyCatcher::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

bool KeyCatcher::isBlockedByModal(const QWidget *window) {
    for (QWidget *other : QApplication::topLevelWidgets()) {
        // The catcher's own window is skipped, so a modal dialog with a catcher inside does not
        // block itself.
        if (other == window || !other->isVisible() || !other->isModal()) continue;
        if (other->windowModality() == Qt::ApplicationModal) return true;
        // A window-modal dialog blocks the windows it sits on; a sheet on another window does not.
        for (QWidget *below = other->parentWidget(); below; below = below->parentWidget())
            if (below->window() == window) return true;
    }
    return false;
}

// An unhandled key passes from the focus widget up through its parents, and the application filter
// sees each stop. Counting only the first keeps the handler from being asked several times for one
// key.
bool KeyCatcher::isFirstDelivery(QObject *receiver) const {
    if (!m_view || !receiver->isWidgetType()) return false;
    QWidget *window = m_view->window();
    auto *widget = static_cast<QWidget *>(receiver);
    if (widget->window() != window) return false;
    // Keys go first to the window's focus widget, or to the window without
    // one; Qt then offers them to each parent in turn.
    QWidget *focus = window->focusWidget();
    return widget == (focus ? focus : window);
}

// Qt usually asks with a ShortcutOverride before it sends the press. The handler decides at the
// override, the answer is kept in m_decided, and the matching press replays it. A press without
// such an answer is put to the handler directly.
bool KeyCatcher::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    if (!m_handler || !isFirstDelivery(watched)) return false;
    if (type == QEvent::KeyRelease) {
        // If a shortcut took the key, no press came to use up the answer; dropping it here keeps
        // it from settling a later press.
        m_decided.reset();
        return false;
    }
    // A dialog that blocks the window (a sheet on it, or an application-modal one) takes its keys.
    if (isBlockedByModal(m_view->window())) return false;

    auto *key = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        const Handler handler = m_handler; // the handler may replace itself
        const bool consumed = handler(key);
        m_decided = Decision{key->key(), key->modifiers(), consumed};
        // The declined answer stays stored, so shortcuts get their turn and a following press
        // passes on without asking the handler again.
        if (!consumed) return false;
        // Accepted: no shortcut takes the key, and its press comes next.
        key->accept();
        return true;
    }
    // The press of a key already decided is not offered twice.
    if (m_decided && m_decided->key == key->key() && m_decided->modifiers == key->modifiers()) {
        const bool consumed = m_decided->consumed;
        m_decided.reset();
        if (consumed) key->accept();
        return consumed;
    }
    m_decided.reset();
    const Handler handler = m_handler;
    if (!handler(key)) return false;
    key->accept();
    return true;
}

// ---- WindowReader ----

WindowReader::WindowReader(QWidget *view, Callback onWindow)
    : QObject(view)
    , m_view(view)
    , m_onWindow(std::move(onWindow)) {
    follow();
}

bool WindowReader::eventFilter(QObject *, QEvent *event) {
    // Returns false in every case: the filter only observes.
    if (event->type() == QEvent::ParentChange) follow();
    return false;
}

void WindowReader::follow() {
    for (const QPointer<QWidget> &widget : std::as_const(m_watched))
        if (widget) widget->removeEventFilter(this);
    m_watched.clear();
    if (!m_view) return;
    // A move is announced only to the widget whose parent changes. Moving a panel that contains
    // the view changes its window without an event at the view, so the whole chain is watched and
    // rebuilt after each move.
    for (QWidget *widget = m_view; widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
    // window() returns the widget itself when it has no parent; such a view counts as having no
    // window, and the callback receives null.
    QWidget *window = m_view->parentWidget() ? m_view->window() : nullptr;
    if (window == m_window) return;
    // Stored before the callback, so that a move made inside it is compared with the new window.
    m_window = window;
    if (m_onWindow) m_onWindow(window);
}

// ---- search fields and the target window ----

namespace {

const char *const searchFieldProperty = "nuboSearchField";

// Searches depth first in child order, so the first marked field in the tree wins. The cast is
// valid because isSearchField() has already checked the type.
QLineEdit *firstSearchField(QWidget *widget) {
    if (!widget) return nullptr;
    if (isSearchField(widget)) return static_cast<QLineEdit *>(widget);
    for (QObject *child : widget->children()) {
        if (!child->isWidgetType()) continue;
        auto *childWidget = static_cast<QWidget *>(child);
        // Another window (a dialog, a panel) is not the window's own.
        if (childWidget->isWindow()) continue;
        if (QLineEdit *field = firstSearchField(childWidget)) return field;
    }
    return nullptr;
}

} // namespace

void markSearchField(QLineEdit *field) {
    field->setProperty(searchFieldProperty, true);
}

bool isSearchField(const QWidget *widget) {
    // isHidden() concerns the field itself: one that was shown but sits under a hidden ancestor
    // still counts.
    return qobject_cast<const QLineEdit *>(widget) && widget->property(searchFieldProperty).toBool() &&
           !widget->isHidden();
}

void focusSearch(QWidget *window) {
    if (!window) return;
    QLineEdit *field = nullptr;
    for (QToolBar *toolbar : window->findChildren<QToolBar *>()) {
        // findChildren() also descends into dialogs parented to this window, whose toolbars must
        // not be used.
        if (toolbar->window() != window) continue;
        if ((field = firstSearchField(toolbar))) break;
    }
    // Only when no toolbar has a field is the whole window searched, so a toolbar's field is
    // preferred to one in the content.
    if (!field) field = firstSearchField(window);
    if (!field) return;
    field->setFocus(Qt::ShortcutFocusReason);
    // With the old query selected, typing replaces it.
    field->selectAll();
}

// The active window may be any window of the application, a dialog included. When there is none,
// for instance while another application has the focus, the main window last active is used, then
// the first in order, and null without any.
QWidget *targetWindow() {
    if (QWidget *active = QApplication::activeWindow()) return active;
    if (QWidget *last = MainWindows::lastActive()) return last;
    const QList<QWidget *> windows = MainWindows::ordered();
    return windows.isEmpty() ? nullptr : windows.first();
}

} // namespace nubo
