#include "app/insight/InsightViews.h"

#include "app/insight/AdminView.h"
#include "app/shell/ShellViews.h"

namespace nubo {

void registerInsightViews(ShellViews &views) {
    views.details[DetailView::admin] = [](AppModel &model, Navigator &, QWidget *parent) {
        return new AdminView(&model, parent);
    };
}

} // namespace nubo
