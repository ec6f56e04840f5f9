/*
 * Turns share links, access events and form values into the French texts, the menu entries and the
 * request settings that the sharing screens use. The functions work from their arguments and keep
 * nothing between calls; ShareFields::initial() also reads the clock. For a new link the path is
 * initial() for the starting values, canCreateShare() to allow the button, then shareSettings()
 * for the request. The link sheet and the account's list each have their own caption and menu.
 */
#include "app/sharing/ShareTexts.h"

#include "app/sharing/PortalForm.h"
#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"
#include "platform/Clock.h"

#include <QStringList>

namespace nubo {

namespace {

const QString dot = QStringLiteral(" · ");

} // namespace

StatusStyle shareStatusStyle(const QString &status) {
    if (status == QLatin1String("active")) return {QStringLiteral("Actif"), NBOTheme::success()};
    if (status == QLatin1String("revoked")) return {QStringLiteral("Révoqué"), NBOTheme::textSecondary()};
    if (status == QLatin1String("expired")) return {QStringLiteral("Expiré"), NBOTheme::warning()};
    if (status == QLatin1String("exhausted")) return {QStringLiteral("Limite atteinte"), NBOTheme::warning()};
    // Any status other than the four above ends here, including one this code does not know.
    return {QStringLiteral("Cible supprimée"), NBOTheme::textSecondary()};
}

// ---- One link's row ----

QString shareTitle(const ShareLink &link) {
    if (!link.label.isEmpty()) return link.label;
    return QStringLiteral("Lien du ") + formatAbbreviatedDateTime(link.createdAt);
}

// The order is fixed and options that are off leave no gap. A downloadable link with a password, 3
// of 10 downloads and 5 views gives "Téléchargement permis · mot de passe · 3/10 téléchargements ·
// 5 ouverture(s)"; without a limit the third part reads "3 téléchargement(s)".
QString shareSummary(const ShareLink &link) {
    QStringList parts;
    parts.append(link.canDownload ? QStringLiteral("Téléchargement permis")
                                  : QStringLiteral("Consultation seule"));
    if (link.hasPassword) parts.append(QStringLiteral("mot de passe"));
    if (link.expiresAt)
        parts.append(QStringLiteral("expire le ") + formatAbbreviatedDateTime(*link.expiresAt));
    if (link.maxDownloads)
        parts.append(QString::number(link.downloadCount) + u'/' + QString::number(*link.maxDownloads) +
                     QStringLiteral(" téléchargements"));
    else
        parts.append(QString::number(link.downloadCount) + QStringLiteral(" téléchargement(s)"));
    parts.append(QString::number(link.viewCount) + QStringLiteral(" ouverture(s)"));
    if (link.singleUse) parts.append(QStringLiteral("usage unique"));
    return parts.join(dot);
}

// The kind and the IP address are inserted as received, without translation.
QString accessEventLine(const ShareAccessEvent &event) {
    return formatAbbreviatedDateTime(event.at) + dot + event.kind + dot + event.ip;
}

// An active link gets three entries, any other two. "Révoquer" and "Retirer de la liste" call the
// same action: ShareState::revoke() looks at the link again to choose between revoking and
// deleting.
std::vector<ItemMenuEntry> shareRowMenu(const ShareLink &link, bool historyShown,
                                        const ShareRowActions &actions) {
    std::vector<ItemMenuEntry> entries;
    if (link.isActive()) {
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Renouveler l’adresse et copier"),
                           QStringLiteral("arrow.triangle.2.circlepath"), false, actions.rotate});
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Révoquer"),
                           QStringLiteral("xmark.circle"), true, actions.revoke});
    } else {
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Retirer de la liste"),
                           QStringLiteral("trash"), true, actions.revoke});
    }
    // One action serves both labels, since ShareState::toggleHistory() decides whether to hide or
    // fetch.
    entries.push_back({ItemMenuEntry::Kind::button,
                       historyShown ? QStringLiteral("Masquer l’historique")
                                    : QStringLiteral("Afficher l’historique d’accès"),
                       QStringLiteral("list.bullet.rectangle"), false, actions.history});
    return entries;
}

// ---- The share sheet ----

QString shareSheetTitle(const DriveItem &item) {
    return QStringLiteral("Partager ") + quotedName(item.name);
}

QString shareScope(const DriveItem &item) {
    return item.kind == ItemKind::folder
               ? QStringLiteral("Lien vers ce dossier et son contenu, rien d’autre.")
               : QStringLiteral("Lien vers ce fichier, rien d’autre.");
}

// French takes the plural from 2 on: 1 gives "Au plus 1 téléchargement", 2 gives "Au plus 2
// téléchargements".
QString downloadLimitLabel(qint64 count) {
    return QStringLiteral("Au plus ") + QString::number(count) + QStringLiteral(" téléchargement") +
           (count >= 2 ? QStringLiteral("s") : QString());
}

// Proposes the same local time seven days later: Monday 14:00 leads to the next Monday 14:00.
// Should that date be invalid, the current time stands in, so the editor still gets a usable
// value.
ShareFields ShareFields::initial() {
    ShareFields fields;
    const QDateTime now = Clock::shared()->now().toQDateTime().toLocalTime();
    const QDateTime later = now.addDays(7);
    fields.expiry = later.isValid() ? later : now;
    return fields;
}

// The switches decide, not the values: a password, date or limit still in the form is ignored
// while its switch is off. With limitDownloads off and maxDownloads at 10, maxDownloads stays
// unset and no limit is requested.
ShareSettings shareSettings(const ShareFields &fields) {
    ShareSettings settings;
    settings.label = fields.label;
    settings.canDownload = fields.canDownload;
    if (fields.usePassword) settings.password = std::optional<QString>(fields.password);
    if (fields.useExpiry) settings.expiresAt = std::optional<Date>(Date::fromQDateTime(fields.expiry));
    if (fields.limitDownloads) settings.maxDownloads = std::optional<qint64>(fields.maxDownloads);
    settings.singleUse = fields.singleUse;
    return settings;
}

// With protection on, three characters are refused and four accepted, as userCharacters() counts
// them. With it off, the password is not looked at.
bool canCreateShare(const ShareFields &fields, bool busy) {
    if (busy) return false;
    return !fields.usePassword || userCharacters(fields.password) >= 4;
}

// ---- The account's links ----

QString sharedTargetName(const ShareLink &link) {
    return link.targetName.isEmpty() ? QStringLiteral("(élément supprimé)") : link.targetName;
}

// Unlike shareSummary(), it gives the creation date every time and leaves out permission and
// downloads. The label comes first if there is one, otherwise the caption starts with "créé le".
QString sharesRowCaption(const ShareLink &link) {
    QStringList parts;
    if (!link.label.isEmpty()) parts.append(link.label);
    parts.append(QStringLiteral("créé le ") + formatAbbreviatedDateTime(link.createdAt));
    if (link.expiresAt)
        parts.append(QStringLiteral("expire le ") + formatAbbreviatedDateTime(*link.expiresAt));
    if (link.hasPassword) parts.append(QStringLiteral("mot de passe"));
    parts.append(QString::number(link.viewCount) + QStringLiteral(" ouverture(s)"));
    return parts.join(dot);
}

// The two conditions are independent, so the result holds two, one or no entries: an inactive link
// whose item is unknown gives an empty menu. Each callback is moved into at most one entry.
std::vector<ItemMenuEntry> sharesRowMenu(const ShareLink &link, bool itemKnown, std::function<void()> reveal,
                                         std::function<void()> revoke) {
    std::vector<ItemMenuEntry> entries;
    if (itemKnown)
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Afficher l’élément"),
                           QStringLiteral("eye"), false, std::move(reveal)});
    if (link.isActive())
        entries.push_back({ItemMenuEntry::Kind::button, QStringLiteral("Révoquer"),
                           QStringLiteral("xmark.circle"), true, std::move(revoke)});
    return entries;
}

} // namespace nubo
