#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace nubo {

// Keeps a window's own windows out of sight while the application is locked.
// The lock screen covers a main window's content; the window's sheets,
// confirmation boxes and choosers are windows of their own, which would stay
// on screen, readable and usable, over it. While covered, every window that
// belongs to the covered window (a window whose chain of parents reaches it:
// its dialogs, and theirs) is hidden, its popup menus closed, and, for a
// window that hides whole (the settings window), the window itself; a
// dialog opened meanwhile through open() (every routed sheet) or a box of
// CoveredMessageBox (every confirmation) waits without showing. When the
// cover lifts, what was hidden and what waited shows again, as it was left
// (what was typed included), parents before their dialogs. Hiding the
// window's dialogs leaves the window itself unblocked, so the lock screen's
// prompt stays reachable. A dialog run with exec() ends when it is hidden
// (Qt's rule) and is not shown again.
//
// One cover per window, a child of it: RootView covers its dialogs while its
// lock screen shows; NuboApp covers the settings window while the
// application is locked.
class LockCover : public QObject {
    Q_OBJECT
public:
    enum class Scope { dialogs, window };
    explicit LockCover(QWidget *window, Scope scope = Scope::dialogs);
    ~LockCover() override;

    // The cover of the window that `widget` belongs to (the nearest window up
    // its chain of parents that has one); none outside any.
    static LockCover *of(const QWidget *widget);

    bool covered() const { return m_covered; }
    void setCovered(bool covered);

    // Opens `dialog` (QDialog::open) now, or once the cover of the window it
    // belongs to lifts.
    static void open(QDialog *dialog);
    // Shows `window` now (then true), or keeps it for when the cover it
    // belongs to lifts (then false).
    static bool show(QWidget *window);
    // True when `window`, about to show, belongs to a covered window: it is
    // kept for the cover's end and must not show now.
    static bool holds(QWidget *window);

    // What waits for the cover's end, in the order it will show.
    QList<QWidget *> held() const;

Q_SIGNALS:
    void coveredChanged(bool covered);

private:
    struct Held {
        QPointer<QWidget> window;
        bool open = false; // opened with QDialog::open rather than shown
    };
    bool belongs(const QWidget *window) const;
    void hold(QWidget *window, bool open);
    void release(QWidget *window);

    QPointer<QWidget> m_window;
    Scope m_scope;
    bool m_covered = false;
    std::vector<Held> m_held;
};

// A message box that waits, hidden, while the window it belongs to is
// covered, however it is shown (open(), show(), exec()).
class CoveredMessageBox : public QMessageBox {
    Q_OBJECT
public:
    using QMessageBox::QMessageBox;
    void setVisible(bool visible) override;
};

} // namespace nubo
