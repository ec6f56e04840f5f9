#pragma once

#include "core/model/DriveItem.h"

#include <tuple>
#include <vector>

namespace nubo {

// One page of the server's change feed.
struct ChangePage {
    // One removal inside a page.
    struct Deleted {
        QString id;
        ItemKind type = ItemKind::file;
        qint64 rev = 0;

        // Every field in declared order; equality (texts under canonical
        // equivalence) and hashing go through them.
        auto fields() const { return std::tie(id, type, rev); }
        bool operator==(const Deleted &other) const;

        static constexpr const char *typeName = "Deleted";
        static Deleted decode(const json::Reader &r);
    };

    std::vector<DriveItem> items;
    std::vector<Deleted> deleted;
    qint64 cursor = 0; // the position this page brings the client to
    bool more = false; // changes after `cursor` remain
    qint64 head = 0;   // the server's newest position
    QString rootId;

    static constexpr const char *typeName = "ChangePage";
    static ChangePage decode(const json::Reader &r);
};

size_t qHash(const ChangePage::Deleted &deleted, size_t seed = 0);

// The change feed's newest position and the root folder.
struct SyncCursor {
    qint64 head = 0;
    QString rootId;

    static constexpr const char *typeName = "SyncCursor";
    static SyncCursor decode(const json::Reader &r);
};

} // namespace nubo
