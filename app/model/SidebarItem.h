#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The vocabulary of a main window's navigation: its sidebar sections and the
// transfer centre's filter. Raw values are the case names.
namespace nubo {

enum class SidebarItem {
    drive,
    recent,
    shared,
    portals,
    favorites,
    offline,
    downloads, // an entry, never a state: choosing it shows the transfers filtered to downloads
    transfers,
    conflicts,
    trash,
    storage,
    collections,
    sharedWithMe,
    activity,
    admin,
};

inline constexpr std::array<SidebarItem, 15> allSidebarItems = {
    SidebarItem::drive,     SidebarItem::recent,      SidebarItem::shared,       SidebarItem::portals,
    SidebarItem::favorites, SidebarItem::offline,     SidebarItem::downloads,    SidebarItem::transfers,
    SidebarItem::conflicts, SidebarItem::trash,       SidebarItem::storage,      SidebarItem::collections,
    SidebarItem::sharedWithMe, SidebarItem::activity, SidebarItem::admin};

// The raw value, which is also the item's id.
QString rawValue(SidebarItem item);
// Exact, case-sensitive; absent for any other text.
std::optional<SidebarItem> sidebarItemFromRawValue(QStringView text);
// The French label ("Mon Drive").
QString title(SidebarItem item);
// The symbol name shown beside it ("externaldrive"); the UI maps symbol names to icons.
QString symbol(SidebarItem item);
// True for the sections that list items of the local mirror.
bool showsLocalItems(SidebarItem item);

// The transfer centre's filter.
enum class TransferFilter { all, uploads, downloads, issues };

inline constexpr std::array<TransferFilter, 4> allTransferFilters = {
    TransferFilter::all, TransferFilter::uploads, TransferFilter::downloads, TransferFilter::issues};

QString rawValue(TransferFilter filter);
std::optional<TransferFilter> transferFilterFromRawValue(QStringView text);

} // namespace nubo
