/*
 * Keeps one detail widget in step with the navigator's section: the constructor and each section
 * change call route(), which keeps the widget or swaps in another.
 */
#include "app/shell/DetailRouter.h"

#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"

#include <QVBoxLayout>

namespace nubo {

DetailRouter::DetailRouter(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_views(views) {
    setObjectName(QStringLiteral("detail"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(nav, &Navigator::sectionChanged, this, &DetailRouter::route);
    route();
}

void DetailRouter::route() {
    if (!m_nav || !m_model) return;
    const SidebarItem section = m_nav->section();
    const DetailView view = detailViewFor(section);
    // m_view starts as browser before anything is built, so the test of m_current is what lets the
    // first call build a view.
    if (m_current && view == m_view) {
        // The same view goes on; a placeholder names the section it stands for.
        if (auto *placeholder = qobject_cast<PlaceholderPage *>(m_current.data())) placeholder->setTitle(title(section));
        return;
    }
    m_view = view;
    ShellViews::DetailFactory factory;
    if (m_views)
        if (const auto found = m_views->details.find(view); found != m_views->details.end()) factory = found->second;
    QWidget *next = factory ? factory(*m_model, *m_nav, this) : nullptr;
    // Reached when no factory is registered for the view and when a factory returns null.
    if (!next) next = new PlaceholderPage(title(section), this);
    // A name set by the factory is kept; otherwise the view's own name is used.
    next->setObjectName(next->objectName().isEmpty() ? viewName(view) : next->objectName());
    ++m_builds;
    if (m_current) {
        layout()->removeWidget(m_current);
        m_current->hide();
        // Deleted through the event loop, as the old view may still be handling the event that
        // changed the section.
        m_current->deleteLater();
    }
    m_current = next;
    layout()->addWidget(next);
    next->show();
    Q_EMIT viewChanged();
}

} // namespace nubo
