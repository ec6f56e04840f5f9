/*
 * Puts three factories into the shell's tables: two detail views keyed by DetailView and one
 * dialog keyed by a string. Registering builds no widget; each call of a factory makes a new one
 * under the parent it is given.
 */
#include "app/transfers/TransferViews.h"

#include "app/model/SheetKind.h"
#include "app/shell/ShellViews.h"
#include "app/transfers/ConflictSheet.h"
#include "app/transfers/ConflictsView.h"
#include "app/transfers/TransfersView.h"

namespace nubo {

void registerTransferViews(ShellViews &views) {
    views.details[DetailView::transfers] = [](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
        return new TransfersView(&model, &nav, parent);
    };
    views.details[DetailView::conflicts] = [](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
        return new ConflictsView(&model, &nav, parent);
    };
    views.sheets.insert(QStringLiteral("ConflictSheet"),
                        [](AppModel &model, Navigator &nav, const SheetKind &sheet, QWidget *window) -> QDialog * {
                            const SheetKind::Conflict *conflict = sheet.as<SheetKind::Conflict>();
                            // A sheet of another kind yields no dialog, so whoever calls this
                            // factory has to accept null.
                            if (!conflict) return nullptr;
                            return new ConflictSheet(&model, &nav, conflict->conflict, window);
                        });
}

} // namespace nubo
