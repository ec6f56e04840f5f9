#pragma once

// What "Partagés avec moi" shows, as pure functions of the grants, the
// listing and the role (no widget here): role labels and symbols, the
// titles, the grant rows' captions, the crumbs, the toolbar by role, the
// empty states' texts and the uploads' note and banner.

#include "app/ui/SecondFamily.h"
#include "nextapi/NextGrants.h"

#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace nubo {

// (A role's label is roleTitle() of SharingTexts.h.)
// The pill's symbol: "eye", "pencil", "tray.and.arrow.down".
QString roleBadgeSymbol(GrantRole role);
// The grant row's icon: a shared folder, or the tray for a drop box.
QString grantRowSymbol(GrantRole role);

// The window's title and subtitle: "Partagés avec moi" and nothing in the
// list; inside a grant its name and "Partagé par <owner> · <role>".
QString sharedTitle(const std::optional<SharedGrant> &grant);
QString sharedSubtitle(const std::optional<SharedGrant> &grant);
// A grant row's second line: "Partagé par <owner>", then " le " and the
// abbreviated date when the grant says when it was made.
QString grantRowCaption(const SharedGrant &grant);

// One item of the breadcrumb bar.
struct SharedCrumb {
    NextCrumb crumb;
    QString title;        // the grant's name for its own folder
    bool current = false; // the folder shown (only while the listing is ready)
    bool operator==(const SharedCrumb &) const = default;
};
// The crumbs of the listing while it is ready, else the grant's own folder alone.
std::vector<SharedCrumb> sharedCrumbs(const SharedGrant &grant, const Loadable<SharedListing> &listing);

// The drop overlay's caption: "Déposer dans « <folder> »" for a role that
// can upload (the listing's folder while ready, else the grant's name);
// empty for a viewer.
QString sharedDropCaption(const SharedGrant &grant, const Loadable<SharedListing> &listing);
// The drop box's message.
QString dropBoxMessage(const SharedGrant &grant);
// An empty folder's message: an invitation to drop for an editor.
QString emptyFolderMessage(GrantRole role);

// The toolbar of an open grant, in order.
enum class SharedTool { upload, newFolder, refresh };
struct SharedToolButton {
    SharedTool tool;
    QString label;
    QString symbol;
    QString help;
};
std::vector<SharedToolButton> sharedTools(GrantRole role);

// The note of a file that failed: "« <name> » : <message>".
QString uploadFailureNote(const QString &name, std::exception_ptr error);
// The drop box's banner: "<n> fichier(s) déposé(s) chez <owner>."
QString depositBanner(qint64 count, const QString &owner);

} // namespace nubo
