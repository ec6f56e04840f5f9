/*
 * Maps each grant role to fixed French labels and puts together titles and captions from a
 * folder's or a member's fields. The only thing kept between calls is the table of depositor
 * choices, which callers receive by reference.
 */
#include "app/sharing/SharingTexts.h"

#include "app/ui/Formatting.h"
#include "core/model/DriveItem.h"

#include <QStringList>

namespace nubo {

QString roleTitle(GrantRole role) {
    // No default case, so a compiler that checks enum switches can point out a role added later. A
    // value outside the three leaves the switch and gives a null string.
    switch (role) {
    case GrantRole::viewer:
        return QStringLiteral("Lecture");
    case GrantRole::editor:
        return QStringLiteral("Modification");
    case GrantRole::uploader:
        return QStringLiteral("Dépôt seulement");
    }
    return {};
}

QString roleSummary(GrantRole role) {
    switch (role) {
    case GrantRole::viewer:
        return QStringLiteral("Parcourir, lire, télécharger");
    case GrantRole::editor:
        return QStringLiteral("Lire, créer, renommer, déplacer, téléverser, mettre à la corbeille");
    case GrantRole::uploader:
        return QStringLiteral("Envoyer des fichiers, sans rien voir du dossier");
    }
    return {};
}

QString membersTitle(const DriveItem &folder) {
    return QStringLiteral("Membres de « ") + folder.name + QStringLiteral(" »");
}

QString memberDetail(const FolderMember &member) {
    QStringList parts;
    if (member.email) parts.append(*member.email);
    if (member.createdAt)
        parts.append(QStringLiteral("depuis le ") + formatAbbreviatedDate(*member.createdAt));
    // The separator goes only between parts that exist, so a member with a date but no address
    // gets "depuis le …" with no dot before it.
    return parts.join(QStringLiteral(" · "));
}

const std::vector<DepositorChoice> &depositorChoices() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<DepositorChoice> choices = {
        {QStringLiteral("Non demandé"), QStringLiteral("off")},
        {QStringLiteral("Facultatif"), QStringLiteral("optional")},
        {QStringLiteral("Obligatoire"), QStringLiteral("required")},
    };
    return choices;
}

QString portalHeader(const DriveItem &folder) {
    return QStringLiteral("Lien de dépôt vers « ") +
           (folder.name.isEmpty() ? QStringLiteral("Mon Drive") : folder.name) + QStringLiteral(" »");
}

QString defaultPortalTitle(const DriveItem &folder) {
    QString title = QStringLiteral("Dépôt de fichiers");
    if (!folder.name.isEmpty()) title += QStringLiteral(" — ") + folder.name;
    return title;
}

} // namespace nubo
