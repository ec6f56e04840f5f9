/*
 * Builds DriveItem values and opens a real on-disk store for the store tests. The builders return
 * plain values that reach the database once a test upserts them. SetUp opens the store but leaves
 * it empty, so a test that needs a root calls addRoot() itself, while db() and stampOf() read the
 * same database beneath the store's own methods.
 */
#pragma once

#include "core/store/MetadataStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

inline DriveItem makeFolder(const QString &id, const QString &name, std::optional<QString> parent) {
    DriveItem item;
    item.id = id;
    item.kind = ItemKind::folder;
    item.name = name;
    item.parentID = std::move(parent);
    item.createdAt = item.updatedAt = item.contentAt = Date::fromSeconds(1'600'000'000);
    return item;
}

inline DriveItem makeFile(const QString &id, const QString &name, const QString &parent, qint64 size = 0,
                          double updated = 1'600'000'000) {
    DriveItem item;
    item.id = id;
    item.kind = ItemKind::file;
    item.name = name;
    item.parentID = parent;
    item.size = size;
    item.createdAt = item.contentAt = Date::fromSeconds(1'600'000'000);
    item.updatedAt = Date::fromSeconds(updated);
    return item;
}

inline DriveItem trashed(DriveItem item, bool root = true, double at = 1'650'000'000) {
    item.trashedAt = Date::fromSeconds(at);
    item.trashRoot = root;
    return item;
}

inline QStringList idsOf(const std::vector<DriveItem> &items) {
    QStringList ids;
    for (const DriveItem &item : items)
        ids.append(item.id);
    return ids;
}

// A store in a fresh temporary folder, with the root folder "root".
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<MetadataStore>(dir.file(QStringLiteral("account/mirror.sqlite")));
    }
    void addRoot() {
        store->upsert({makeFolder(QStringLiteral("root"), QStringLiteral("Drive"), std::nullopt)});
    }
    SQLiteDB &db() { return *store->db(); }
    // The table name is spliced in because SQL cannot bind an identifier. The result is -1 when no
    // row has the id.
    qint64 stampOf(const QString &table, const QString &id) {
        return db()
            .scalar(QStringLiteral("SELECT seq FROM %1 WHERE id = ?").arg(table), {id})
            .intValue()
            .value_or(-1);
    }

    // Declared before the store and so destroyed after it: the database closes before its folder
    // object goes.
    TempDir dir;
    std::unique_ptr<MetadataStore> store;
};

} // namespace nubo::test
