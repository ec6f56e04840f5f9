/*
 * Fills the sheet table with two factories, keyed by name, that build a dialog on the item carried
 * by the sheet's Versions payload, with the given window as parent.
 */
#include "app/insight/VersionViews.h"

#include "app/insight/VersionsSheet.h"
#include "app/insight/VersionsTimeline.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellViews.h"

namespace nubo {

void registerVersionViews(ShellViews &views) {
    views.sheets[QStringLiteral("VersionsTimeline")] =
        [](AppModel &model, Navigator &, const SheetKind &sheet, QWidget *window) -> QDialog * {
        const SheetKind::Versions *versions = sheet.as<SheetKind::Versions>();
        // A sheet of another kind yields a null payload and so no dialog, rather than a null
        // dereference.
        return versions ? new VersionsTimeline(&model, versions->item, window) : nullptr;
    };
    views.sheets[QStringLiteral("VersionsSheet")] = [](AppModel &model, Navigator &, const SheetKind &sheet,
                                                       QWidget *window) -> QDialog * {
        const SheetKind::Versions *versions = sheet.as<SheetKind::Versions>();
        return versions ? new VersionsSheet(&model, versions->item, window) : nullptr;
    };
}

} // namespace nubo
