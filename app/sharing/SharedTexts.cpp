/*
 * Builds the French wording, symbol names and toolbar entries of the shared-folders screen from a
 * grant, its role and, for the crumbs and the drop caption, the listing. The functions keep no
 * state and may be called in any order. Choices about what a role may do go through canUpload,
 * canWrite and canList, so a change in those predicates moves the toolbar, the drop caption and
 * the empty-folder text together. A ready listing takes precedence over the grant, which stands in
 * while loading or after a failure.
 */
#include "app/sharing/SharedTexts.h"

#include "app/sharing/SharingTexts.h"
#include "app/ui/Formatting.h"

namespace nubo {

QString roleBadgeSymbol(GrantRole role) {
    switch (role) {
    case GrantRole::viewer:
        return QStringLiteral("eye");
    case GrantRole::editor:
        return QStringLiteral("pencil");
    case GrantRole::uploader:
        return QStringLiteral("tray.and.arrow.down");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a role added later.
    return {};
}

QString grantRowSymbol(GrantRole role) {
    return role == GrantRole::uploader ? QStringLiteral("tray.and.arrow.down.fill")
                                       : QStringLiteral("folder.fill.badge.person.crop");
}

QString sharedTitle(const std::optional<SharedGrant> &grant) {
    return grant ? grant->displayName() : QStringLiteral("Partagés avec moi");
}

QString sharedSubtitle(const std::optional<SharedGrant> &grant) {
    if (!grant) return {};
    return QStringLiteral("Partagé par ") + grant->owner.displayName + QStringLiteral(" · ") +
           roleTitle(grant->role);
}

QString grantRowCaption(const SharedGrant &grant) {
    QString caption = QStringLiteral("Partagé par ") + grant.owner.displayName;
    // The date is optional: without it the caption ends after the owner's name, and reading it
    // unguarded would be undefined.
    if (grant.createdAt) caption += QStringLiteral(" le ") + formatAbbreviatedDate(*grant.createdAt);
    return caption;
}

std::vector<SharedCrumb> sharedCrumbs(const SharedGrant &grant, const Loadable<SharedListing> &listing) {
    // Null while the listing loads or has failed; both cases take the single-crumb fallback.
    const SharedListing *ready = listing.value();
    std::vector<NextCrumb> crumbs;
    if (ready)
        crumbs = ready->breadcrumbs;
    else
        crumbs.push_back(NextCrumb{grant.folder.id, grant.displayName()});
    std::vector<SharedCrumb> out;
    out.reserve(crumbs.size());
    for (const NextCrumb &crumb : crumbs) {
        // The grant's name can differ from the one in the breadcrumbs. With grant folder 7
        // displayed as "Photos", breadcrumbs 7 "img" and 9 "2024", and folder 9 shown, the result
        // is "Photos", not current, then "2024", current.
        const bool root = crumb.id == grant.folder.id;
        out.push_back(SharedCrumb{crumb, root ? grant.displayName() : crumb.name,
                                  ready && crumb.id == ready->folder.id});
    }
    return out;
}

QString sharedDropCaption(const SharedGrant &grant, const Loadable<SharedListing> &listing) {
    if (!canUpload(grant.role)) return {};
    const SharedListing *ready = listing.value();
    return QStringLiteral("Déposer dans « ") + (ready ? ready->folder.name : grant.displayName()) +
           QStringLiteral(" »");
}

QString dropBoxMessage(const SharedGrant &grant) {
    const QString &owner = grant.owner.displayName;
    return owner + QStringLiteral(" vous permet d’envoyer des fichiers dans « ") + grant.displayName() +
           QStringLiteral(" », sans en voir le contenu. Glissez des fichiers ici ou choisissez-les ; ils "
                          "comptent dans l’espace de ") +
           owner + QStringLiteral(".");
}

QString emptyFolderMessage(GrantRole role) {
    return canWrite(role) ? QStringLiteral("Glissez des fichiers ici pour les ajouter à ce dossier partagé.")
                          : QStringLiteral("Ce dossier partagé ne contient rien pour l’instant.");
}

std::vector<SharedToolButton> sharedTools(GrantRole role) {
    std::vector<SharedToolButton> tools;
    // The three tests are independent and their order is the display order; a role that passes
    // none gets an empty toolbar.
    if (canUpload(role))
        tools.push_back({SharedTool::upload, QStringLiteral("Téléverser"), QStringLiteral("arrow.up.doc"),
                         QStringLiteral("Envoyer des fichiers dans ce dossier (ils comptent dans l’espace de "
                                        "son propriétaire)")});
    if (canWrite(role))
        tools.push_back({SharedTool::newFolder, QStringLiteral("Nouveau dossier"),
                         QStringLiteral("folder.badge.plus"), QStringLiteral("Nouveau dossier")});
    if (canList(role))
        tools.push_back({SharedTool::refresh, QStringLiteral("Actualiser"), QStringLiteral("arrow.clockwise"),
                         QStringLiteral("Les dossiers partagés ne sont pas synchronisés en continu : "
                                        "actualisez pour voir les changements")});
    return tools;
}

QString uploadFailureNote(const QString &name, std::exception_ptr error) {
    return QStringLiteral("« ") + name + QStringLiteral(" » : ") + userMessage(error);
}

QString depositBanner(qint64 count, const QString &owner) {
    // One suffix serves both the noun and the participle: 1 gives "1 fichier déposé", 3 gives "3
    // fichiers déposés".
    const QString plural = count != 1 ? QStringLiteral("s") : QString();
    return QString::number(count) + QStringLiteral(" fichier") + plural + QStringLiteral(" déposé") + plural +
           QStringLiteral(" chez ") + owner + QStringLiteral(".");
}

} // namespace nubo
