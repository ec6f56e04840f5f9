#pragma once

#include "app/model/AppModel.h"
#include "core/model/DriveItem.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace nubo {

class Navigator;

// One entry of the item menu: a button (title, symbol, destructive or not,
// what it does) or a divider.
struct ItemMenuEntry {
    enum class Kind { button, divider };
    Kind kind = Kind::button;
    QString title;
    QString symbol;
    bool destructive = false;
    std::function<void()> action;

    static ItemMenuEntry divider() { return {Kind::divider, {}, {}, false, {}}; }
};

// The browser's context menu of some items, or of the list's background when
// there are none. Built anew each time it is shown; its entries read the
// mirror and the model when they are built, and each either changes the
// window's navigator or calls an operation of the model (the long ones in a
// task of their own, never awaited). An entry whose condition fails is left
// out; nothing is disabled.
//
// Three forms: no items (new folder, upload, list or grid, empty the
// trash), every item trashed (restore, delete for good), anything else
// (the item form).
struct ItemMenu {
    QPointer<AppModel> model;
    QPointer<Navigator> nav;
    std::vector<DriveItem> items;
    std::optional<QString> currentFolderID;
    std::function<void(const std::optional<DriveItem> &)> preview;
    // The caller's inline rename; without it "Renommer" opens the rename sheet.
    std::function<void(const DriveItem &)> rename;

    std::vector<ItemMenuEntry> entries() const;

    // The banner after freeing space: removed and kept copies.
    static QString evictionText(const AppModel::EvictionCounts &counts);
};

// Fills `menu` with the entries: an action per button (its symbol as icon,
// tinted with the danger colour when destructive), a separator per divider.
void fillMenu(QMenu &menu, const std::vector<ItemMenuEntry> &entries);
// Pops a menu of the entries up at a global position, deleted when it
// closes; none when there is no entry.
QMenu *popUpMenu(const std::vector<ItemMenuEntry> &entries, const QPoint &globalPos, QWidget *parent);

} // namespace nubo
