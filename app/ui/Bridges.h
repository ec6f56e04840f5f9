#pragma once

#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QAbstractItemView;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace nubo {

// Where each item is drawn on screen, for the preview panel's zoom. An item
// is anchored by the widget that draws it, or, for a row that an item view
// paints through a delegate, by the view and the row's persistent index.
// Entries hold their views weakly: one whose view (or row) has gone stays
// until the next registration that finds more than `pruneLimit` entries,
// which removes every dead one. One shared registry, GUI thread only.
class AnchorRegistry {
public:
    static constexpr int pruneLimit = 4000;

    static AnchorRegistry &shared();

    // Anchors `id` at `view` (or the row `index` of `view`), replacing any
    // earlier entry of the id; then prunes when the table holds more than
    // pruneLimit entries.
    void registerView(QWidget *view, const QString &id);
    void registerRow(QAbstractItemView *view, const QModelIndex &index, const QString &id);
    // Removes the entry of `id` only while it still holds this very view
    // (and row), alive; otherwise nothing changes.
    void unregisterView(QWidget *view, const QString &id);
    void unregisterRow(QAbstractItemView *view, const QModelIndex &index, const QString &id);

    // The anchor's rectangle in global coordinates, when its view is alive
    // and shown (no hidden ancestor either) and the rectangle meets its
    // window's frame; otherwise none.
    std::optional<QRect> screenFrame(const QString &id) const;
    // A picture of the anchor's surroundings: its parent drawn whole (a
    // row: the row as its view draws it); none without a live view and
    // parent.
    std::optional<QPixmap> snapshot(const QString &id) const;

    int count() const { return int(m_anchors.size()); }
    bool contains(const QString &id) const { return m_anchors.contains(id); }
    void clear() { m_anchors.clear(); }

private:
    struct Anchor {
        QPointer<QWidget> view;
        QPersistentModelIndex index; // valid for a row
        bool isRow = false;
        bool alive() const;
        // The drawn rectangle in the view's (a row: its viewport's) coordinates.
        QRect localRect() const;
        QWidget *surface() const;
    };
    void insert(const QString &id, Anchor anchor);
    void remove(const QString &id, const QWidget *view, const QModelIndex &index, bool isRow);

    QHash<QString, Anchor> m_anchors;
};

// Keeps the registry's entry of an item id pointing at a widget (a cell that
// draws the item): registered when made, registered again by update() and
// setId() (so the entry names the widget drawn last), unregistered when the
// anchor goes. A child of the widget.
class FrameAnchor : public QObject {
    Q_OBJECT
public:
    FrameAnchor(QWidget *view, const QString &id);
    ~FrameAnchor() override;

    const QString &id() const { return m_id; }
    void setId(const QString &id);
    void update();

private:
    QPointer<QWidget> m_view;
    QString m_id;
};

// Hands the key presses of one window to a handler, which answers true when
// it consumed the key. It sees each key once, at its first delivery (the
// window's focus widget, or the window), and nothing while a dialog blocks
// the window (a window-modal sheet on it, an application-modal dialog) or
// for keys of other windows. A key is decided when Qt asks
// whether a shortcut may take it (ShortcutOverride): a consumed key fires no
// shortcut and its press goes no further. An application event filter,
// a child of the widget whose window it serves.
class KeyCatcher : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(QKeyEvent *)>;

    KeyCatcher(QWidget *view, Handler handler);
    ~KeyCatcher() override;
    // The latest handler is the one called.
    void setHandler(Handler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isFirstDelivery(QObject *receiver) const;
    static bool isBlockedByModal(const QWidget *window);

    QPointer<QWidget> m_view;
    Handler m_handler;
    // The decision taken when the shortcut question of the last key came.
    struct Decision {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool consumed = false;
    };
    std::optional<Decision> m_decided;
};

// Tells a callback which window a widget is placed in, whenever that
// changes: the widget or one of its ancestors is moved to another parent.
// None while the widget has no parent. A child of the widget.
class WindowReader : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(QWidget *window)>;

    WindowReader(QWidget *view, Callback onWindow);
    void setCallback(Callback onWindow) { m_onWindow = std::move(onWindow); }
    QWidget *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    QPointer<QWidget> m_view;
    Callback m_onWindow;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_watched;
};

// Marks a line edit as a search field for focusSearch().
void markSearchField(QLineEdit *field);
bool isSearchField(const QWidget *widget);
// Puts the keyboard focus in the window's search field, its text selected:
// the first one in a toolbar of the window, else the first one found
// depth-first among its widgets. Nothing without a window or a field.
void focusSearch(QWidget *window);
// The window that menu and palette commands act on: the active window, else
// the main window active last, else the first main window; none without one.
QWidget *targetWindow();

} // namespace nubo
