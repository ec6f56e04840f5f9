/*
 * Fills the view's three slots with widgets, then hands the inspector the selected items again
 * whenever the rows, the selection or the column's visibility change.
 */
#include "app/browser/BrowserPlaces.h"

#include "app/browser/BrowserView.h"
#include "app/browser/FilterBar.h"
#include "app/browser/InspectorView.h"
#include "app/browser/PathBar.h"

#include <QLayout>
#include <QPointer>

namespace nubo {

void fillBrowserPlaces(BrowserView &view) {
    AppModel *model = view.model();
    Navigator *nav = view.nav();
    view.pathBarSlot()->layout()->addWidget(new PathBar(model, nav, view.pathBarSlot()));
    view.filterBarSlot()->layout()->addWidget(new FilterBar(model, nav, view.filterBarSlot()));
    auto *inspector = new InspectorView(model, nav, view.inspectorSlot());
    view.inspectorSlot()->layout()->addWidget(inspector);

    const QPointer<BrowserView> browser(&view);
    const auto follow = [browser, inspector] {
        // A hidden column keeps its old items; showInspectorChanged runs this again once it is
        // shown.
        if (!browser || !browser->nav() || !browser->nav()->showInspector()) return;
        inspector->setItems(browser->selectedItems(browser->nav()->selection()));
    };
    // With the inspector as context, its destruction ends the connection, so follow's raw pointer
    // to it never dangles here.
    QObject::connect(&view, &BrowserView::rowsChanged, inspector, follow);
    if (nav) {
        QObject::connect(nav, &Navigator::selectionChanged, inspector, follow);
        QObject::connect(nav, &Navigator::showInspectorChanged, inspector, follow);
    }
    // The signals report only later changes, so the first fill happens here.
    follow();
}

} // namespace nubo
