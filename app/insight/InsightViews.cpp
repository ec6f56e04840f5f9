/*
 * Fills three entries of the shell's detail table with factories; each call makes a new view under
 * the parent it is given.
 */
#include "app/insight/InsightViews.h"

#include "app/insight/ActivityViews.h"
#include "app/insight/AdminView.h"
#include "app/insight/StorageView.h"
#include "app/shell/ShellViews.h"

namespace nubo {

void registerInsightViews(ShellViews &views) {
    views.details[DetailView::admin] = [](AppModel &model, Navigator &, QWidget *parent) {
        return new AdminView(&model, parent);
    };
    views.details[DetailView::activity] = [](AppModel &model, Navigator &, QWidget *parent) {
        return new ActivityView(&model, parent);
    };
    // Of the three screens, only this one is also given the navigator.
    views.details[DetailView::storage] = [](AppModel &model, Navigator &nav, QWidget *parent) {
        return new StorageView(&model, &nav, parent);
    };
}

} // namespace nubo
