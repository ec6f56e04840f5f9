#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "tests/app/actions/ActionsFixture.h" // also prints texts in test messages
#include "tests/app/support/AppTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

// A model over fakes with a mirror of its own in the container: the root
// folder "root" is known, and the test adds the rows it needs.
class MirrorTest : public ::testing::Test {
protected:
    MirrorTest()
        : model(env.environment)
        , store(std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")))) {
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        store->upsert({driveItem(QStringLiteral("root"), QStringLiteral("root"), ItemKind::folder, std::nullopt)});
        model.setStore(store);
    }

    Navigator &nav() { return *model.nav(); }

    // A row of the mirror under `parent`, replacing the row of the same id.
    DriveItem add(const QString &id, const QString &name, ItemKind kind = ItemKind::folder,
                  const QString &parent = QStringLiteral("root")) {
        DriveItem item = driveItem(id, name, kind, parent);
        item.rev = ++revs; // newer than any row before it
        store->upsert({item});
        return item;
    }
    // A chain of folders named by the letters of `names`, each inside the one before.
    QStringList chainOf(const QString &names) {
        QStringList ids;
        QString parent = QStringLiteral("root");
        for (QChar letter : names) {
            const QString id = QStringLiteral("f") + letter;
            add(id, QString(letter), ItemKind::folder, parent);
            ids.append(id);
            parent = id;
        }
        return ids;
    }

    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
    qint64 revs = 0;
};

} // namespace nubo::test
