#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellViews.h"

#include <QPointer>
#include <QWidget>

namespace nubo {

class AppModel;
class Navigator;

// The detail column's view, chosen from the navigator's section: the view
// that serves the section, from its registered factory or as a placeholder
// page with the section's title. Sections served by the same view keep the
// one view and its state (the five browser sections share one browser, the
// downloads and the transfers one transfer centre); a section served by
// another view replaces it, and the old one goes with its state.
class DetailRouter : public QWidget {
    Q_OBJECT
public:
    DetailRouter(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent = nullptr);

    DetailView view() const { return m_view; }
    QWidget *current() const { return m_current; }
    // How many views were built so far.
    int builds() const { return m_builds; }

Q_SIGNALS:
    // Another view is shown.
    void viewChanged();

private:
    void route();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    const ShellViews *m_views;
    DetailView m_view = DetailView::browser;
    QPointer<QWidget> m_current;
    int m_builds = 0;
};

} // namespace nubo
