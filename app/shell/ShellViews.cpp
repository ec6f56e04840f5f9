/*
 * Maps a sidebar section to the kind of detail view that shows it, gives each kind its name, and
 * holds the chrome a view hands to its window. A view makes one WindowChrome as its child, and
 * of() finds it again from the view. Each setter stores its value and emits changed() only when
 * the value differs, so a listener is not woken for nothing. windowTitle() joins title and
 * subtitle into a single line.
 */
#include "app/shell/ShellViews.h"

#include "app/shell/ShellWidgets.h"
#include "core/model/ShownText.h"

#include <QToolBar>
#include <QWidget>

namespace nubo {

DetailView detailViewFor(SidebarItem section) {
    switch (section) {
    case SidebarItem::drive:
    case SidebarItem::recent:
    case SidebarItem::favorites:
    case SidebarItem::offline:
    case SidebarItem::trash:
        return DetailView::browser;
    case SidebarItem::shared:
        return DetailView::shares;
    case SidebarItem::portals:
        return DetailView::portals;
    case SidebarItem::downloads:
    case SidebarItem::transfers:
        return DetailView::transfers;
    case SidebarItem::conflicts:
        return DetailView::conflicts;
    case SidebarItem::storage:
        return DetailView::storage;
    case SidebarItem::collections:
        return DetailView::collections;
    case SidebarItem::sharedWithMe:
        return DetailView::sharedWithMe;
    case SidebarItem::activity:
        return DetailView::activity;
    case SidebarItem::admin:
        return DetailView::admin;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new section lacks its case.
    return DetailView::browser;
}

QString viewName(DetailView view) {
    switch (view) {
    case DetailView::browser:
        return QStringLiteral("BrowserView");
    case DetailView::shares:
        return QStringLiteral("SharesView");
    case DetailView::portals:
        return QStringLiteral("PortalsView");
    case DetailView::transfers:
        return QStringLiteral("TransfersView");
    case DetailView::conflicts:
        return QStringLiteral("ConflictsView");
    case DetailView::storage:
        return QStringLiteral("StorageView");
    case DetailView::collections:
        return QStringLiteral("CollectionsView");
    case DetailView::sharedWithMe:
        return QStringLiteral("SharedWithMeView");
    case DetailView::activity:
        return QStringLiteral("ActivityView");
    case DetailView::admin:
        return QStringLiteral("AdminView");
    }
    return {};
}

// ---- WindowChrome ----

WindowChrome::WindowChrome(QWidget *view)
    : QObject(view) {
    setObjectName(QStringLiteral("window-chrome"));
}

WindowChrome::~WindowChrome() {
    // The window shows the toolbar as its own child; it goes with the view.
    delete m_toolBar.data();
}

WindowChrome *WindowChrome::of(QWidget *view) {
    // Direct children only: the chrome of a view nested deeper is not taken for this view's own.
    return view ? view->findChild<WindowChrome *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void WindowChrome::setToolBar(QToolBar *toolBar) {
    // The same toolbar set again must stop here, or the delete below would destroy the toolbar
    // being set.
    if (m_toolBar == toolBar) return;
    delete m_toolBar.data();
    m_toolBar = toolBar;
    Q_EMIT changed();
}

void WindowChrome::setTitle(const QString &title) {
    if (m_title == title) return;
    m_title = title;
    Q_EMIT changed();
}

void WindowChrome::setSubtitle(const QString &subtitle) {
    if (m_subtitle == subtitle) return;
    m_subtitle = subtitle;
    Q_EMIT changed();
}

QString WindowChrome::windowTitle(const QString &title, const QString &subtitle) {
    if (title.isEmpty()) return QStringLiteral("Nubo");
    // One line: line breaks and other control characters read as spaces. The
    // title may be a folder's name.
    QString text = subtitle.isEmpty() ? shownName(title) : shownName(title) + QStringLiteral(" — ") + subtitle;
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control) c = u' ';
    // Doubling the mark comes last, over title and subtitle alike: "[*]" in either reaches Qt as
    // "[*][*]".
    return plainWindowTitle(shownText(text));
}

} // namespace nubo
