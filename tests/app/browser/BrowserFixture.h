/*
 * Gives browser tests a real model and metadata store without a server. The constructor builds a
 * signed-in, online state around a root folder; tests then add items with put() and read them back
 * as row ids or through a BrowserView. The store is shared with the model, so what put() writes is
 * what the views read.
 */
#pragma once

#include "app/browser/BrowserItemModel.h"
#include "app/browser/BrowserRows.h"
#include "app/browser/BrowserView.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncStatus.h"
#include "tests/app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

// A model over a temporary mirror, signed in and synchronised once, with no
// server behind it: what the rows, the table and the grid read.
class BrowserTest : public ::testing::Test {
protected:
    BrowserTest()
        : model(env.environment) {
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // The root has no parent, and its id is the default parent of folder() and file(), so
        // items built without a parent land at the top level.
        store->upsert({folder(QStringLiteral("root"), QString(), std::nullopt)});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setStore(store);
        model.setPhase(AppModel::Phase::signedIn);
        SyncStatus status;
        // A past synchronisation is recorded so that the model doesn't look as if it were still
        // waiting for its first one.
        status.lastSync = Date::fromSeconds(1000);
        model.setStatus(status);
        model.setOnline(true);
    }

    Navigator &nav() { return *model.nav(); }

    static DriveItem folder(const QString &id, const QString &name, std::optional<QString> parent = QStringLiteral("root"),
                            double updated = 100) {
        DriveItem item = driveItem(id, name, ItemKind::folder, std::move(parent));
        item.updatedAt = Date::fromSeconds(updated);
        return item;
    }
    // One date serves as both content and update time, so sorting by either gives the same order.
    static DriveItem file(const QString &id, const QString &name, std::optional<QString> parent = QStringLiteral("root"),
                          qint64 size = 10, double content = 100) {
        DriveItem item = driveItem(id, name, ItemKind::file, std::move(parent));
        item.size = size;
        item.contentAt = Date::fromSeconds(content);
        item.updatedAt = Date::fromSeconds(content);
        return item;
    }
    static DriveItem trashed(DriveItem item, bool root = true) {
        item.trashedAt = Date::fromSeconds(500);
        item.trashRoot = root;
        return item;
    }
    static DriveItem starred(DriveItem item) {
        item.starred = true;
        return item;
    }

    // Writes rows into the mirror and tells the views.
    void put(const std::vector<DriveItem> &items) {
        // The rows are written before the revision changes, so a view that reloads on the change
        // finds them.
        store->upsert(items);
        model.bumpRevision();
    }

    static QStringList ids(const std::vector<BrowserRow> &rows) {
        QStringList out;
        for (const BrowserRow &row : rows)
            out.append(row.item.id);
        return out;
    }
    QStringList rows(const BrowserSortOrder &order = defaultSortOrder()) { return ids(browserRows(model, nav(), order)); }

    // A browser over the primary navigator, laid out at a size.
    std::unique_ptr<BrowserView> makeView(QSize size = {900, 600}) {
        auto view = std::make_unique<BrowserView>(&model, model.nav());
        view->resize(size);
        view->show();
        settle();
        return view;
    }
    // Handling an event can post others, hence several passes. It doesn't wait, so a timer that
    // isn't yet due won't fire.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    static ServerMeta metaWith(std::initializer_list<ServerMeta::Feature> features) {
        ServerMeta meta;
        meta.api = 2;
        for (ServerMeta::Feature f : features)
            meta.features.push_back(ServerMeta::rawValue(f));
        return meta;
    }

    // Declared before the model, which is constructed from it and must be destroyed first.
    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
};

} // namespace nubo::test
