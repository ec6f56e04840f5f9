/*
 * Gives each test its own metadata store on an SQLite file in a temporary folder, with builders
 * for items and quick ways to look at what was stored. Tests fill the mirror through `store`;
 * `stored` reads one item back through it, while `count` asks the same database directly.
 */
#pragma once

#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace nubo::test {

// A mirror in a temporary folder, under manual time.
class MirrorFixture : public ::testing::Test {
public:
    // Items as the server would send them.
    static DriveItem folder(const QString &id, const std::optional<QString> &parent, const QString &name,
                            qint64 rev = 1) {
        DriveItem item = file(id, parent, name, rev);
        item.kind = ItemKind::folder;
        return item;
    }

    static DriveItem file(const QString &id, const std::optional<QString> &parent, const QString &name,
                          qint64 rev = 1) {
        DriveItem item;
        item.id = id;
        item.name = name;
        item.parentID = parent;
        item.rev = rev;
        item.createdAt = item.updatedAt = item.contentAt = Date::fromSeconds(1'600'000'000);
        return item;
    }

protected:
    MirrorFixture()
        : store(std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite")))) {}

    DriveItem stored(const QString &id) const {
        std::optional<DriveItem> item = store->item(id);
        // The failure is only recorded and a default item is returned, so the test goes on and can
        // report its other checks.
        if (!item) ADD_FAILURE() << "no mirror row for " << id.toStdString();
        return item.value_or(DriveItem{});
    }

    SQLiteDB &db() const { return *store->db(); }
    qint64 count(const char *sql, const SQLArgs &args = {}) const {
        return db().scalar(sql, args).intValue().value_or(-1);
    }

    ManualTime time;
    TempDir dir;
    // Must stay below `dir`: the constructor asks `dir` for the path, and the store is destroyed
    // before the folder.
    std::shared_ptr<MetadataStore> store;
};

} // namespace nubo::test
