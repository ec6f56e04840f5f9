/*
 * Builds a shared row's detail text and menus from the arguments alone, with one helper adding the
 * entries that change an item, so that folders and files offer the same two to a role that can
 * write.
 */
#include "app/sharing/SharedItemTexts.h"

#include "app/ui/Formatting.h"

namespace nubo {

namespace {

ItemMenuEntry entry(const char *title, const char *symbol, std::function<void()> action,
                    bool destructive = false) {
    // The titles are narrow literals with accents, so they have to be decoded as UTF-8.
    return {ItemMenuEntry::Kind::button, QString::fromUtf8(title), QString::fromUtf8(symbol), destructive,
            std::move(action)};
}

void addChanges(std::vector<ItemMenuEntry> &menu, GrantRole role, const SharedRowActions &actions) {
    if (!canWrite(role)) return;
    menu.push_back(entry("Renommer…", "pencil", actions.rename));
    menu.push_back(entry("Mettre à la corbeille du propriétaire", "trash", actions.trash, true));
}

} // namespace

QString sharedFileDetail(const NextFile &file) {
    const std::optional<Date> date = file.modified();
    return formatByteCount(file.size) + QStringLiteral(" · ") +
           (date ? formatAbbreviatedDate(*date) : QString());
}

std::vector<ItemMenuEntry> sharedFolderMenu(GrantRole role, const SharedRowActions &actions) {
    std::vector<ItemMenuEntry> menu{entry("Ouvrir", "folder", actions.open)};
    addChanges(menu, role, actions);
    return menu;
}

std::vector<ItemMenuEntry> sharedFileMenu(GrantRole role, const SharedRowActions &actions) {
    std::vector<ItemMenuEntry> menu{entry("Coup d’œil", "eye", actions.preview),
                                    entry("Télécharger", "arrow.down.circle", actions.download)};
    // Tested here as well as in addChanges(), so that a read-only menu does not end in a divider:
    // it has two entries, a writable one five.
    if (canWrite(role)) menu.push_back(ItemMenuEntry::divider());
    addChanges(menu, role, actions);
    return menu;
}

QString sharedPreviewID(const QString &fileId) {
    return QStringLiteral("shared-") + fileId;
}

} // namespace nubo
