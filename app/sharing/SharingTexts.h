#pragma once

// The texts of the sharing sheets, as pure functions of what they show (no
// widget here): roles, members, the deposit-link form's header and choices.

#include "nextapi/NextMembers.h"

#include <QString>

#include <vector>

namespace nubo {

struct DriveItem;

// ---- Folder members ----

// The title of a role in the role pickers: "Lecture", "Modification",
// "Dépôt seulement".
QString roleTitle(GrantRole role);
// What a role allows, shown under the add row followed by ".".
QString roleSummary(GrantRole role);
// "Membres de « " + the folder's name + " »".
QString membersTitle(const DriveItem &folder);
// The line under a member's name: the e-mail address and "depuis le " with
// the abbreviated date of the grant, those present, joined by " · "; empty
// when neither is.
QString memberDetail(const FolderMember &member);

// ---- Deposit-link form ----

// What the depositor is asked for a name, an e-mail address or a folder
// reference: the shown text and the value sent.
struct DepositorChoice {
    QString title;
    QString value;
};
// "Non demandé" ("off"), "Facultatif" ("optional"), "Obligatoire" ("required").
const std::vector<DepositorChoice> &depositorChoices();

// "Lien de dépôt vers « " + the folder's name (or "Mon Drive" when it has
// none) + " »".
QString portalHeader(const DriveItem &folder);
// The title a new link starts with: "Dépôt de fichiers", followed by " — "
// and the folder's name when it has one.
QString defaultPortalTitle(const DriveItem &folder);

} // namespace nubo
