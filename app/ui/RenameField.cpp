#include "app/ui/RenameField.h"

#include "app/ui/Theme.h"

#include <QFocusEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QTimer>

namespace nubo {

namespace {

bool isReturn(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

RenameField::RenameField(const QString &initial, bool isFolder, Qt::Alignment alignment, Commit commit,
                         Cancel cancel, QWidget *parent)
    : QLineEdit(initial, parent)
    , m_initial(initial)
    , m_isFolder(isFolder)
    , m_commit(std::move(commit))
    , m_cancel(std::move(cancel)) {
    setObjectName(QStringLiteral("inline-rename"));
    setFont(NBOTheme::body());
    setAlignment(alignment);
    setFrame(true);
    // Focus and selection wait until the field is in its window.
    QTimer::singleShot(0, this, &RenameField::begin);
}

int RenameField::selectionLength(const QString &name, bool isFolder) {
    if (isFolder) return int(name.size());
    // Only the last path component's last extension goes; a leading dot
    // starts a name, not an extension.
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype length = dot > slash + 1 ? dot : name.size();
    return int(length == 0 ? name.size() : length);
}

void RenameField::setCallbacks(Commit commit, Cancel cancel) {
    m_commit = std::move(commit);
    m_cancel = std::move(cancel);
}

void RenameField::begin() {
    if (!parentWidget() || m_finished) return;
    setFocus(Qt::OtherFocusReason);
    setSelection(0, selectionLength(m_initial, m_isFolder));
}

bool RenameField::event(QEvent *event) {
    // Escape and Return belong to the field, not to a shortcut of its window.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || isReturn(key)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void RenameField::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        cancelOnce();
        return;
    }
    if (isReturn(event->key())) {
        event->accept();
        commitOnce();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void RenameField::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    // Another window or a menu taking the keyboard for a while ends nothing.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    commitOnce();
}

void RenameField::hideEvent(QHideEvent *event) {
    QLineEdit::hideEvent(event);
    if (!event->spontaneous()) commitOnce();
}

void RenameField::commitOnce() {
    if (m_finished) return;
    m_finished = true;
    const Commit commit = m_commit;
    if (commit) commit(text());
}

void RenameField::cancelOnce() {
    if (m_finished) return;
    m_finished = true;
    const Cancel cancel = m_cancel;
    if (cancel) cancel();
}

} // namespace nubo
