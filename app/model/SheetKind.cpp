/*
 * Turns the sheet case held in a SheetKind into a text id by visiting its variant; a prefix for
 * each case keeps apart two sheets that work on the same item.
 */
#include "app/model/SheetKind.h"

#include "platform/Text.h"

namespace nubo {

namespace {

QString joinedIDs(const std::vector<DriveItem> &items) {
    QString ids;
    // The list's order carries into the id: "a" then "b" gives "move-ab", while "b" then "a" gives
    // "move-ba".
    for (const DriveItem &item : items)
        ids += item.id;
    return ids;
}

// Gathers the call operators of several lambdas into one overload set. std::visit needs a match
// for each case of Value, so a case added there without a lambda in id() stops the build.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

bool SheetKind::NewFolder::operator==(const NewFolder &other) const {
    return text::sameText(parent, other.parent);
}

QString SheetKind::id() const {
    return std::visit(
        Overloaded{
            [](const NewFolder &s) { return QStringLiteral("new-") + s.parent; },
            [](const Rename &s) { return QStringLiteral("rename-") + s.item.id; },
            [](const Move &s) { return QStringLiteral("move-") + joinedIDs(s.items); },
            [](const Share &s) { return QStringLiteral("share-") + s.item.id; },
            [](const Portal &s) { return QStringLiteral("portal-") + s.folder.id; },
            [](const Versions &s) { return QStringLiteral("versions-") + s.item.id; },
            [](const Conflict &s) { return QStringLiteral("conflict-") + s.conflict.id; },
            [](const Members &s) { return QStringLiteral("members-") + s.item.id; },
            [](const Collection &s) {
                return QStringLiteral("collection-") + (s.collection ? s.collection->id : QStringLiteral("new"));
            },
            [](const Ask &s) { return QStringLiteral("ask-") + (s.item ? s.item->id : QStringLiteral("drive")); },
            [](const Suggest &s) { return QStringLiteral("suggest-") + joinedIDs(s.items); },
        },
        value);
}

} // namespace nubo
