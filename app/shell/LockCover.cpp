/*
 * Records and hides the windows that belong to a covered window, then shows them again from that
 * record. Windows enter it in two ways: setCovered() sweeps up those already visible, and open(),
 * show() and holds() catch those about to show. Both end in hold(), and release() takes out a
 * dialog that finishes while it waits. The static functions find their cover through of(), so a
 * caller needs only the widget.
 */
#include "app/shell/LockCover.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <algorithm>

namespace nubo {

namespace {

// How many parents a widget has: a window's dialogs come after it.
int depth(const QWidget *widget) {
    int count = 0;
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) ++count;
    return count;
}

// The windows that wait for the cover's end; a popup is closed instead, and
// tooltips and the like are left to themselves.
bool isHeldKind(const QWidget *window) {
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

} // namespace

LockCover::LockCover(QWidget *window, Scope scope)
    : QObject(window)
    , m_window(window)
    , m_scope(scope) {
    setObjectName(QStringLiteral("lock-cover"));
}

LockCover::~LockCover() = default;

LockCover *LockCover::of(const QWidget *widget) {
    // A window without a cover of its own is passed over, so a dialog's dialog still reaches the
    // main window's cover. The cover found may not be covering, so callers test covered() too.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->isWindow())
            if (auto *cover = w->findChild<LockCover *>(QString(), Qt::FindDirectChildrenOnly)) return cover;
    return nullptr;
}

bool LockCover::belongs(const QWidget *window) const {
    if (!m_window || !window) return false;
    if (window == m_window) return m_scope == Scope::window;
    for (const QWidget *w = window->parentWidget(); w; w = w->parentWidget())
        if (w == m_window) return true;
    return false;
}

void LockCover::setCovered(bool covered) {
    if (covered == m_covered) return;
    // Set before any window is touched: when the cover lifts, show() on a CoveredMessageBox asks
    // holds() again, and would be held once more if the flag were still true.
    m_covered = covered;
    if (covered) {
        QList<QWidget *> shown;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && belongs(top)) shown.append(top);
        // A dialog of the window has depth 1 and a dialog of that dialog depth 2. The stable sort
        // keeps windows of equal depth in the order Qt listed them.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const QWidget *a, const QWidget *b) { return depth(a) < depth(b); });
        for (QWidget *window : std::as_const(shown))
            if (isHeldKind(window)) hold(window, false);
        // Dialogs before the windows they belong to, so that no focus goes
        // to a window about to hide.
        for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
            if ((*it)->windowType() == Qt::Popup)
                (*it)->close();
            else if (isHeldKind(*it))
                (*it)->hide();
        }
    } else {
        // The loop runs over a local list, so a call into hold() or release() while windows show
        // cannot disturb it.
        const std::vector<Held> waiting = std::move(m_held);
        m_held.clear();
        QWidget *last = nullptr;
        for (const Held &held : waiting) {
            QWidget *window = held.window;
            // The pointer is null when the window was destroyed while it waited.
            if (!window) continue;
            auto *dialog = qobject_cast<QDialog *>(window);
            // Without this, each new cover would add another connection to the same dialog.
            if (dialog) disconnect(dialog, &QDialog::finished, this, nullptr);
            if (held.open && dialog)
                dialog->open();
            else
                window->show();
            last = window;
        }
        if (last) {
            last->raise();
            last->activateWindow();
        }
    }
    // Sent last, when the windows are already hidden or shown.
    Q_EMIT coveredChanged(covered);
}

void LockCover::hold(QWidget *window, bool open) {
    const auto found = std::find_if(m_held.begin(), m_held.end(), [window](const Held &h) { return h.window == window; });
    // A window is recorded once, and its open mark can be set but not unset: held by open() and
    // then by holds(), it still opens with QDialog::open().
    if (found != m_held.end()) {
        found->open = found->open || open;
        return;
    }
    // Newcomers go to the end, so a dialog asked for while covered shows after the ones swept up
    // at the start.
    m_held.push_back({window, open});
    // A dialog answered or closed meanwhile is not shown again.
    if (auto *dialog = qobject_cast<QDialog *>(window))
        connect(dialog, &QDialog::finished, this, [this, window] { release(window); });
}

void LockCover::release(QWidget *window) {
    std::erase_if(m_held, [window](const Held &h) { return !h.window || h.window == window; });
}

QList<QWidget *> LockCover::held() const {
    QList<QWidget *> out;
    for (const Held &h : m_held)
        if (h.window) out.append(h.window);
    return out;
}

void LockCover::open(QDialog *dialog) {
    LockCover *cover = of(dialog);
    if (cover && cover->covered() && cover->belongs(dialog)) {
        cover->hold(dialog, true);
        return;
    }
    dialog->open();
}

bool LockCover::holds(QWidget *window) {
    LockCover *cover = of(window);
    if (!cover || !cover->covered() || !cover->belongs(window)) return false;
    cover->hold(window, false);
    return true;
}

bool LockCover::show(QWidget *window) {
    if (holds(window)) return false;
    window->show();
    return true;
}

void CoveredMessageBox::setVisible(bool visible) {
    // QDialog's open() and exec() show the box through this method too. Hiding is passed on even
    // while covered.
    if (visible && LockCover::holds(this)) return;
    QMessageBox::setVisible(visible);
}

} // namespace nubo
