/*
 * Looks up the texts and flags of navigation values in two constant tables, and turns raw text
 * back into a value. The forward functions index a table by the enumerator's number, so rows must
 * stand in enum order. The reverse functions compare the text with one entry after another and
 * return nullopt when none matches.
 */
#include "app/model/SidebarItem.h"

namespace nubo {

namespace {

struct SectionFacts {
    SidebarItem item;
    const char16_t *raw;
    const char16_t *title;
    const char16_t *symbol;
    bool showsLocalItems;
};

// Row n must describe the enumerator whose value is n. A row out of place would give its
// neighbours' titles and symbols to the wrong sections, while the reverse lookup, which reads the
// item column, would still answer correctly.
constexpr SectionFacts sections[] = {
    {SidebarItem::drive, u"drive", u"Mon Drive", u"externaldrive", true},
    {SidebarItem::recent, u"recent", u"Récents", u"clock", true},
    {SidebarItem::shared, u"shared", u"Partagés", u"link", false},
    {SidebarItem::portals, u"portals", u"Portails", u"tray.and.arrow.down", false},
    {SidebarItem::favorites, u"favorites", u"Favoris", u"star", true},
    {SidebarItem::offline, u"offline", u"Hors ligne", u"arrow.down.circle", true},
    {SidebarItem::downloads, u"downloads", u"Téléchargements", u"arrow.down.circle", false},
    {SidebarItem::transfers, u"transfers", u"Transferts", u"arrow.up.arrow.down", false},
    {SidebarItem::conflicts, u"conflicts", u"Conflits", u"exclamationmark.triangle", false},
    {SidebarItem::trash, u"trash", u"Corbeille", u"trash", true},
    {SidebarItem::storage, u"storage", u"Stockage", u"chart.pie", false},
    {SidebarItem::collections, u"collections", u"Collections", u"square.stack.3d.up", false},
    {SidebarItem::sharedWithMe, u"sharedWithMe", u"Partagés avec moi", u"person.2", false},
    {SidebarItem::activity, u"activity", u"Activité", u"clock.arrow.circlepath", false},
    {SidebarItem::admin, u"admin", u"Administration", u"server.rack", false},
};

const SectionFacts &facts(SidebarItem item) {
    // For example trash has the value 9 and reads sections[9]. The index is not checked, so item
    // must be a declared enumerator.
    return sections[static_cast<int>(item)];
}

// In the order of TransferFilter: downloads has the value 2 and reads the third name.
constexpr const char16_t *filterNames[] = {u"all", u"uploads", u"downloads", u"issues"};

} // namespace

QString rawValue(SidebarItem item) {
    return QString::fromUtf16(facts(item).raw);
}

std::optional<SidebarItem> sidebarItemFromRawValue(QStringView text) {
    for (const SectionFacts &section : sections)
        if (text == QStringView(section.raw)) return section.item;
    return std::nullopt;
}

QString title(SidebarItem item) {
    return QString::fromUtf16(facts(item).title);
}

QString symbol(SidebarItem item) {
    return QString::fromUtf16(facts(item).symbol);
}

bool showsLocalItems(SidebarItem item) {
    return facts(item).showsLocalItems;
}

QString rawValue(TransferFilter filter) {
    return QString::fromUtf16(filterNames[static_cast<int>(filter)]);
}

std::optional<TransferFilter> transferFilterFromRawValue(QStringView text) {
    // Walks allTransferFilters, not the names, so a filter missing from that array would not be
    // recognised here.
    for (const TransferFilter filter : allTransferFilters)
        if (text == QStringView(filterNames[static_cast<int>(filter)])) return filter;
    return std::nullopt;
}

} // namespace nubo
