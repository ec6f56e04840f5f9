/*
 * Plugs the collection screens into the shell by filling its tables with small factory functions,
 * so that the shell can build a screen or a dialog from a key alone. Each sheet factory takes its
 * arguments out of the SheetKind it is given.
 */
#include "app/ask/CollectionViews.h"

#include "app/ask/CollectionEditor.h"
#include "app/ask/CollectionsView.h"
#include "app/ask/RuleLabels.h"
#include "app/ask/SuggestionsSheet.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellViews.h"

namespace nubo {

void registerCollectionViews(ShellViews &views) {
    views.details[DetailView::collections] = [](AppModel &model, Navigator &nav,
                                                QWidget *parent) -> QWidget * {
        return new CollectionsView(&model, &nav, parent);
    };
    views.sheets[QStringLiteral("CollectionEditor")] =
        [](AppModel &model, Navigator &nav, const SheetKind &sheet, QWidget *window) -> QDialog * {
        const SheetKind::Collection *collection = sheet.as<SheetKind::Collection>();
        // Null when the sheet holds another kind, so no editor is built without its arguments. The
        // inner collection is itself optional: without one the editor creates a collection instead
        // of changing one.
        return collection ? new CollectionEditor(&model, &nav, collection->collection, window) : nullptr;
    };
    views.sheets[QStringLiteral("SuggestionsSheet")] =
        [](AppModel &model, Navigator &nav, const SheetKind &sheet, QWidget *window) -> QDialog * {
        const SheetKind::Suggest *suggest = sheet.as<SheetKind::Suggest>();
        return suggest ? new SuggestionsSheet(&model, &nav, suggest->items, window) : nullptr;
    };
    views.collectionColor = [](const std::optional<QString> &color) { return collectionColor(color); };
}

} // namespace nubo
