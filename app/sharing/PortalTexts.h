#pragma once

// What the deposit-link list shows, as pure functions of the links and their
// deposits (no widget here): the state badges, a link's caption and actions
// menu, and the line of one received deposit.

#include "app/sharing/ShareTexts.h"
#include "core/model/DepositPortal.h"

#include <functional>
#include <vector>

namespace nubo {

// "open" "Ouvert" (green), "paused" "En pause" and "revoked" "Révoqué"
// (secondary), "expired" "Expiré" and "full" "Plein" (orange); any other
// word, whatever its case, "Dossier supprimé" (secondary).
StatusStyle portalStateStyle(const QString &state);

// Where deposits land, how many came, the bytes received against the total
// accepted, the expiry and the password, those that apply, joined by " · ".
QString portalCaption(const DepositPortal &portal);

// What the row's menu entries call.
struct PortalRowActions {
    std::function<void()> showFolder;
    std::function<void()> toggleSubmissions;
    std::function<void(bool active)> setActive;
    std::function<void()> rotate;
    std::function<void(bool purge)> revoke;
};
// The actions menu: the receiving folder, the deposits panel, then pause or
// reopen, renew and revoke while the link is not revoked, else remove.
std::vector<ItemMenuEntry> portalRowMenu(const DepositPortal &portal, bool depositsShown,
                                         const PortalRowActions &actions);

// A deposit's symbol and its colour: "checkmark.circle" in green when
// completed, "xmark.circle" when rejected, else "clock" (secondary).
struct SymbolStyle {
    QString symbol;
    ThemeColor color;
};
SymbolStyle submissionSymbol(const QString &status);
// The date, the depositor (or "Anonyme"), the files accepted and refused and
// the bytes, joined by " · ".
QString submissionLine(const PortalSubmission &submission);

} // namespace nubo
