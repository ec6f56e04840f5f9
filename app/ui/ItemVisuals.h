#pragma once

#include "app/ui/Theme.h"

#include <QIcon>
#include <QString>

#include <vector>

namespace nubo {

class AppModel;
struct DriveItem;

// One badge of an item: a symbol in a colour, with the text that serves as
// its tooltip and its accessible name.
struct ItemBadge {
    QString symbol;
    ThemeColor color;
    QString text;
};

// The badges of an item, in order: waiting to be sent (a folder made here),
// favourite, shared by a link, available offline (pinned, itself or through
// a folder) or else copied on this computer (files only), blocked by the
// antivirus. The store's answers are read anew each call; a failed lookup
// counts as false, and without a store neither of the local badges shows.
std::vector<ItemBadge> itemBadges(const AppModel &model, const DriveItem &item);

// Where an item's contents are, as a caption with a symbol: the first that
// applies of "En attente", "Corbeille", "Hors ligne", "Sur ce Mac" (files
// only) and "Sur Nubo".
struct SyncState {
    QString title;
    QString symbol;
    bool operator==(const SyncState &) const = default;
};
SyncState syncState(const AppModel &model, const DriveItem &item);

// The theme's icon for the item's content type: the folder icon, the icon of
// the file's type (by its extension, as the shared MIME database names it,
// else the type's generic icon), or the generic data icon.
QIcon contentTypeIcon(const DriveItem &item);
// The icon name contentTypeIcon() draws (for tests and tools).
QString contentTypeIconName(const DriveItem &item);

} // namespace nubo
