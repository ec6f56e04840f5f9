/*
 * Turns an item's fields and the model's knowledge of it into badges, a one-line sync state and a
 * theme icon name. Everything is computed on each call and nothing is cached, so callers decide
 * when to ask again. Badges add up, whereas the sync state is the first case that matches; both
 * use the same store lookups.
 */
#include "app/ui/ItemVisuals.h"

#include "app/model/AppModel.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "platform/fileprovider/ContentType.h"
#include "sync/OperationJournal.h"

#include <QMimeDatabase>

#include <functional>

namespace nubo {

namespace {

// A store lookup; false without a store or when it throws.
bool storeSays(const AppModel &model, const std::function<bool(const MetadataStore &)> &question) {
    // A missing store, a failed lookup and a true "no" all come back as false, so callers cannot
    // tell them apart.
    const std::shared_ptr<MetadataStore> &store = model.store();
    if (!store) return false;
    try {
        return question(*store);
    } catch (const std::exception &) {
        return false;
    }
}

bool pinned(const AppModel &model, const DriveItem &item) {
    return storeSays(model, [&](const MetadataStore &store) { return store.isPinned(item.id); });
}

bool materialized(const AppModel &model, const DriveItem &item) {
    // Folders are ruled out before the store is asked, so they cost no lookup here.
    return !item.isFolder() &&
           storeSays(model, [&](const MetadataStore &store) { return store.isMaterialized(item.id); });
}

const QString dataIconName = QStringLiteral("application-x-generic");

} // namespace

// The order of the tests is the display order. Only the offline and local-copy badges exclude each
// other: a starred file both pinned and materialized gets the star and the offline badge.
std::vector<ItemBadge> itemBadges(const AppModel &model, const DriveItem &item) {
    std::vector<ItemBadge> badges;
    if (OperationJournal::isLocal(item.id))
        badges.push_back({QStringLiteral("arrow.triangle.2.circlepath"), NBOTheme::warning(),
                          QStringLiteral("En attente d’envoi au serveur")});
    if (item.starred) badges.push_back({QStringLiteral("star.fill"), NBOTheme::warning(), QStringLiteral("Favori")});
    if (model.sharedIDs().contains(item.id))
        badges.push_back({QStringLiteral("link"), NBOTheme::accent(), QStringLiteral("Partagé par un lien")});
    if (pinned(model, item))
        badges.push_back({QStringLiteral("arrow.down.circle.fill"), NBOTheme::success(),
                          QStringLiteral("Disponible hors ligne")});
    else if (materialized(model, item))
        badges.push_back(
            {QStringLiteral("checkmark.circle"), NBOTheme::textSecondary(), QStringLiteral("Copie sur cet ordinateur")});
    if (item.scan == u"infected")
        badges.push_back({QStringLiteral("exclamationmark.shield.fill"), NBOTheme::danger(),
                          QStringLiteral("Bloqué par l’antivirus")});
    return badges;
}

// The order of the tests sets the priority: a pinned item in the trash reads "Corbeille", not
// "Hors ligne".
SyncState syncState(const AppModel &model, const DriveItem &item) {
    if (OperationJournal::isLocal(item.id))
        return {QStringLiteral("En attente"), QStringLiteral("arrow.triangle.2.circlepath")};
    if (item.isTrashed()) return {QStringLiteral("Corbeille"), QStringLiteral("trash")};
    if (pinned(model, item)) return {QStringLiteral("Hors ligne"), QStringLiteral("arrow.down.circle.fill")};
    if (materialized(model, item)) return {QStringLiteral("Sur cet ordinateur"), QStringLiteral("checkmark.circle")};
    return {QStringLiteral("Sur Nubo"), QStringLiteral("cloud")};
}

QString contentTypeIconName(const DriveItem &item) {
    if (item.isFolder()) return QStringLiteral("folder");
    const auto type = fp::ContentType::forFilenameExtension(item.fileExtension(), fp::ContentType::data());
    if (!type) return dataIconName;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(type->name());
    // Tries the precise icon, then the generic one, and takes the first the current theme has: for
    // a PDF, typically application-pdf and then x-office-document. The answer can therefore change
    // with the icon theme.
    for (const QString &name : {mime.iconName(), mime.genericIconName()})
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return name;
    // This last resort is returned without checking the theme, so the icon made from it may be
    // null; paintItemIcon() handles that.
    return dataIconName;
}

QIcon contentTypeIcon(const DriveItem &item) {
    return QIcon::fromTheme(contentTypeIconName(item));
}

} // namespace nubo
