#pragma once

#include "core/model/DriveItem.h"
#include "nextapi/NextCollections.h"
#include "sync/SyncConflict.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace nubo {

// The sheet a main window presents, with what it works on. id() names the
// presentation: two values with the same id are the same sheet for the
// window. == is stricter: the same case with equal payloads (items,
// conflicts and collections field by field, lists element by element).
struct SheetKind {
    struct NewFolder {
        QString parent; // the parent folder's id
        bool operator==(const NewFolder &other) const;
    };
    struct Rename {
        DriveItem item;
        bool operator==(const Rename &) const = default;
    };
    struct Move {
        std::vector<DriveItem> items;
        bool operator==(const Move &) const = default;
    };
    struct Share {
        DriveItem item;
        bool operator==(const Share &) const = default;
    };
    struct Portal {
        DriveItem folder;
        bool operator==(const Portal &) const = default;
    };
    struct Versions {
        DriveItem item;
        bool operator==(const Versions &) const = default;
    };
    struct Conflict {
        SyncConflict conflict;
        bool operator==(const Conflict &) const = default;
    };
    struct Members {
        DriveItem item;
        bool operator==(const Members &) const = default;
    };
    struct Collection {
        std::optional<SmartCollection> collection; // none: a new one
        bool operator==(const Collection &) const = default;
    };
    struct Ask {
        std::optional<DriveItem> item; // none: the whole drive
        bool operator==(const Ask &) const = default;
    };
    struct Suggest {
        std::vector<DriveItem> items;
        bool operator==(const Suggest &) const = default;
    };

    using Value = std::variant<NewFolder, Rename, Move, Share, Portal, Versions, Conflict, Members, Collection,
                               Ask, Suggest>;
    Value value;

    static SheetKind newFolder(QString parent) { return {NewFolder{std::move(parent)}}; }
    static SheetKind rename(DriveItem item) { return {Rename{std::move(item)}}; }
    static SheetKind move(std::vector<DriveItem> items) { return {Move{std::move(items)}}; }
    static SheetKind share(DriveItem item) { return {Share{std::move(item)}}; }
    static SheetKind portal(DriveItem folder) { return {Portal{std::move(folder)}}; }
    static SheetKind versions(DriveItem item) { return {Versions{std::move(item)}}; }
    static SheetKind conflict(SyncConflict conflict) { return {Conflict{std::move(conflict)}}; }
    static SheetKind members(DriveItem item) { return {Members{std::move(item)}}; }
    static SheetKind collection(std::optional<SmartCollection> collection) {
        return {Collection{std::move(collection)}};
    }
    static SheetKind ask(std::optional<DriveItem> item) { return {Ask{std::move(item)}}; }
    static SheetKind suggest(std::vector<DriveItem> items) { return {Suggest{std::move(items)}}; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case *as() const { return std::get_if<Case>(&value); }

    // "new-" + parent, "rename-" + id, "move-" + the ids joined without
    // separator, "collection-new" and "ask-drive" for the cases without payload…
    QString id() const;

    bool operator==(const SheetKind &) const = default;
};

} // namespace nubo
