/*
 * Fills the shell's tables of factories, sheets under a string name and detail views under a
 * DetailView value. Registering builds no widget: each lambda captures nothing and receives the
 * model, the navigator and the parent when the shell calls it. The string keys must match the
 * names the shell looks up.
 */
#include "app/sharing/SharingViews.h"

#include "app/model/SheetKind.h"
#include "app/sharing/MembersSheet.h"
#include "app/sharing/PortalSheet.h"
#include "app/sharing/PortalsView.h"
#include "app/sharing/ShareSheet.h"
#include "app/sharing/SharedWithMeView.h"
#include "app/sharing/SharesView.h"
#include "app/shell/ShellViews.h"

namespace nubo {

void registerSharingViews(ShellViews &views) {
    views.sheets[QStringLiteral("MembersSheet")] = [](AppModel &model, Navigator &, const SheetKind &sheet,
                                                      QWidget *window) -> QDialog * {
        // The pointer is null when the sheet is of another kind. The factory then returns no
        // dialog, so its caller has to accept null; the two sheet factories below follow the same
        // pattern.
        const SheetKind::Members *members = sheet.as<SheetKind::Members>();
        return members ? new MembersSheet(&model, members->item, window) : nullptr;
    };
    views.sheets[QStringLiteral("PortalSheet")] = [](AppModel &model, Navigator &, const SheetKind &sheet,
                                                     QWidget *window) -> QDialog * {
        const SheetKind::Portal *portal = sheet.as<SheetKind::Portal>();
        return portal ? new PortalSheet(&model, portal->folder, window) : nullptr;
    };
    views.sheets[QStringLiteral("ShareSheet")] = [](AppModel &model, Navigator &, const SheetKind &sheet,
                                                    QWidget *window) -> QDialog * {
        const SheetKind::Share *share = sheet.as<SheetKind::Share>();
        return share ? new ShareSheet(&model, share->item, window) : nullptr;
    };
    // Detail views also receive the navigator, which the sheet factories leave unnamed and unused.
    views.details[DetailView::shares] = [](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
        return new SharesView(&model, &nav, parent);
    };
    views.details[DetailView::portals] = [](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
        return new PortalsView(&model, &nav, parent);
    };
    views.details[DetailView::sharedWithMe] = [](AppModel &model, Navigator &nav,
                                                 QWidget *parent) -> QWidget * {
        return new SharedWithMeView(&model, &nav, parent);
    };
}

} // namespace nubo
