/*
 * Turns links and deposits into the French texts, colours and menu entries of the list. Each
 * function works only from its arguments and keeps nothing between calls; the menu merely stores
 * the caller's functions in its entries, to be run later. Optional parts are left out rather than
 * shown empty.
 */
#include "app/sharing/PortalTexts.h"

#include "app/ui/Formatting.h"

#include <QStringList>

namespace nubo {

namespace {

const QString dot = QStringLiteral(" · ");

ItemMenuEntry entry(const QString &title, const QString &symbol, bool destructive,
                    std::function<void()> action) {
    return {ItemMenuEntry::Kind::button, title, symbol, destructive, std::move(action)};
}

} // namespace

// The last return takes any word not tested above, so a new state would read as a deleted folder
// until it gets a line of its own.
StatusStyle portalStateStyle(const QString &state) {
    if (state == QLatin1String("open")) return {QStringLiteral("Ouvert"), NBOTheme::success()};
    if (state == QLatin1String("paused")) return {QStringLiteral("En pause"), NBOTheme::textSecondary()};
    if (state == QLatin1String("revoked")) return {QStringLiteral("Révoqué"), NBOTheme::textSecondary()};
    if (state == QLatin1String("expired")) return {QStringLiteral("Expiré"), NBOTheme::warning()};
    if (state == QLatin1String("full")) return {QStringLiteral("Plein"), NBOTheme::warning()};
    return {QStringLiteral("Dossier supprimé"), NBOTheme::textSecondary()};
}

// A link without a folder name, with 3 deposits and a password but no expiry, gives "dans « Mon
// Drive »", "3 dépôt(s)", the byte counts and "mot de passe", in that order.
QString portalCaption(const DepositPortal &portal) {
    QStringList parts;
    // A missing name and an empty one are treated alike: both read "Mon Drive".
    const QString folder = portal.folderName.value_or(QString());
    parts.append(QStringLiteral("dans « ") + (folder.isEmpty() ? QStringLiteral("Mon Drive") : folder) +
                 QStringLiteral(" »"));
    parts.append(QString::number(portal.submissions) + QStringLiteral(" dépôt(s)"));
    parts.append(formatByteCount(portal.bytesReceived) + QStringLiteral(" reçus sur ") +
                 formatByteCount(portal.maxTotalBytes));
    if (portal.expiresAt)
        parts.append(QStringLiteral("expire le ") + formatAbbreviatedDateTime(*portal.expiresAt));
    if (portal.hasPassword) parts.append(QStringLiteral("mot de passe"));
    return parts.join(dot);
}

std::vector<ItemMenuEntry> portalRowMenu(const DepositPortal &portal, bool depositsShown,
                                         const PortalRowActions &actions) {
    std::vector<ItemMenuEntry> entries;
    entries.push_back(entry(QStringLiteral("Voir le dossier de réception"), QStringLiteral("folder"), false,
                            actions.showFolder));
    entries.push_back(entry(depositsShown ? QStringLiteral("Masquer les dépôts")
                                          : QStringLiteral("Afficher les dépôts reçus"),
                            QStringLiteral("list.bullet"), false, actions.toggleSubmissions));
    // Copied because the entries outlive this call, while actions is only a reference to the
    // caller's object.
    const auto setActive = actions.setActive;
    const auto revoke = actions.revoke;
    // Only revokedAt chooses between the two menus; active merely decides between pausing and
    // reopening.
    if (!portal.revokedAt) {
        const bool active = portal.active;
        entries.push_back(entry(active ? QStringLiteral("Mettre en pause") : QStringLiteral("Rouvrir"),
                                active ? QStringLiteral("pause.circle") : QStringLiteral("play.circle"),
                                false, [setActive, active] {
                                    // Asks for the opposite of the state the menu was built with.
                                    // The test matters because calling an empty std::function
                                    // throws.
                                    if (setActive) setActive(!active);
                                }));
        entries.push_back(entry(QStringLiteral("Renouveler l’adresse et copier"),
                                QStringLiteral("arrow.triangle.2.circlepath"), false, actions.rotate));
        entries.push_back(entry(QStringLiteral("Révoquer"), QStringLiteral("xmark.circle"), true, [revoke] {
            if (revoke) revoke(false);
        }));
    } else {
        entries.push_back(
            entry(QStringLiteral("Retirer de la liste"), QStringLiteral("trash"), true, [revoke] {
                // The same function as "Révoquer", but with purge set to true.
                if (revoke) revoke(true);
            }));
    }
    return entries;
}

SymbolStyle submissionSymbol(const QString &status) {
    if (status == QLatin1String("completed"))
        return {QStringLiteral("checkmark.circle"), NBOTheme::success()};
    if (status == QLatin1String("rejected"))
        return {QStringLiteral("xmark.circle"), NBOTheme::textSecondary()};
    return {QStringLiteral("clock"), NBOTheme::textSecondary()};
}

// With 4 files placed and 1 rejected the middle part reads "4 fichier(s) accepté(s), 1 refusé(s)";
// with none rejected it stops after the accepted files.
QString submissionLine(const PortalSubmission &submission) {
    QString files = QString::number(submission.placed) + QStringLiteral(" fichier(s) accepté(s)");
    if (submission.rejected >= 1)
        files += QStringLiteral(", ") + QString::number(submission.rejected) + QStringLiteral(" refusé(s)");
    return formatAbbreviatedDateTime(submission.createdAt) + dot +
           (submission.name.isEmpty() ? QStringLiteral("Anonyme") : submission.name) + dot + files + dot +
           formatByteCount(submission.bytes);
}

} // namespace nubo
