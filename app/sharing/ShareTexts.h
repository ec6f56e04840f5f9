#pragma once

// What the share-link views show, as pure functions of the links (no widget
// here): the status badges, a link's title, summary and menu, the share
// sheet's header texts and form rules, and the rows of the account's list.

#include "app/shell/ItemMenu.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "core/model/ShareLink.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace nubo {

// A status as a badge: its French text and its colour.
struct StatusStyle {
    QString text;
    ThemeColor color;
};

// A share link's status: "active" "Actif" (green), "revoked" "Révoqué"
// (secondary), "expired" "Expiré" and "exhausted" "Limite atteinte"
// (orange); any other word, whatever its case, "Cible supprimée" (secondary).
StatusStyle shareStatusStyle(const QString &status);

// ---- One link's row ----

// The label, else "Lien du " and the creation date and time.
QString shareTitle(const ShareLink &link);
// What a visitor may do, the password, the expiry, the downloads, the
// openings and the single use, those that apply, joined by " · ".
QString shareSummary(const ShareLink &link);
// One recorded access: its date, its kind and its address, joined by " · ".
QString accessEventLine(const ShareAccessEvent &event);
// The history shows at most this many events, the first ones received.
inline constexpr int shownAccessEvents = 20;

// What the row's actions call.
struct ShareRowActions {
    std::function<void()> copy;
    std::function<void()> rotate;
    std::function<void()> revoke;
    std::function<void()> history;
};
// The actions menu: renew and revoke for an active link, else remove; then
// the history's entry ("Afficher…" while hidden, "Masquer…" when shown).
std::vector<ItemMenuEntry> shareRowMenu(const ShareLink &link, bool historyShown,
                                        const ShareRowActions &actions);

// ---- The share sheet ----

// "Partager « " + the item's name + " »".
QString shareSheetTitle(const DriveItem &item);
// What a link to the item opens.
QString shareScope(const DriveItem &item);
// The download stepper's label: "Au plus 1 téléchargement", "Au plus 2 téléchargements".
QString downloadLimitLabel(qint64 count);

// The form that creates a link, with its initial values.
struct ShareFields {
    QString label;
    bool canDownload = true;
    bool usePassword = false;
    QString password;
    bool useExpiry = false;
    QDateTime expiry;
    bool limitDownloads = false;
    qint64 maxDownloads = 10;
    bool singleUse = false;

    // The expiry is now on the kit's clock plus 7 calendar days in local
    // time (now when they cannot be added).
    static ShareFields initial();
    bool operator==(const ShareFields &) const = default;
};
inline constexpr qint64 minDownloads = 1;
inline constexpr qint64 maxDownloadsLimit = 1000;

// The settings sent: the label as typed, the permission and the single use
// always; the password, the expiry and the download limit only while their
// switch is on; never a view limit.
ShareSettings shareSettings(const ShareFields &fields);
// The creation button: not busy, and a password of 4 characters or more
// while the password is on.
bool canCreateShare(const ShareFields &fields, bool busy);

// ---- The account's links ----

// The shared item's name, or "(élément supprimé)".
QString sharedTargetName(const ShareLink &link);
// The label, "créé le " and the date, the expiry, the password and the
// openings, those that apply, joined by " · ".
QString sharesRowCaption(const ShareLink &link);
// The row's context menu: "Afficher l’élément" while the mirror holds the
// shared item, "Révoquer" while the link is active; possibly empty.
std::vector<ItemMenuEntry> sharesRowMenu(const ShareLink &link, bool itemKnown, std::function<void()> reveal,
                                         std::function<void()> revoke);

} // namespace nubo
