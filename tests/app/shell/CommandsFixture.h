/*
 * Sets up what tests of the shell's commands need, without a server or a real dialog. The fixture
 * fills a metadata store with a small tree, hands it to a model, marks that model as signed in and
 * puts a fake behind the shared file chooser. Tests then act through nav() and look at the model,
 * the store, or the requests the fake has kept.
 */
#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/FileChooser.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/support/AppTestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

// Answers what the test says and keeps what it was asked.
class FakeChooser : public FileChooser {
public:
    // Keeps a copy of the request, so it can still be checked after the caller's own is gone. The
    // same answer is returned on each call until the test changes it; the initial empty list
    // stands for a cancelled panel.
    QList<QUrl> choose(const Request &request) override {
        asked.push_back(request);
        return answer;
    }
    std::vector<Request> asked;
    QList<QUrl> answer;
};

// Features are stored as their raw values, the form the meta's list holds, and only those listed
// are present.
inline ServerMeta metaWith(std::initializer_list<ServerMeta::Feature> features, qint64 api = 2) {
    ServerMeta meta;
    meta.api = api;
    for (ServerMeta::Feature f : features) meta.features.push_back(ServerMeta::rawValue(f));
    return meta;
}

// A signed-in model over a mirror without a server:
//   root ─ Docs ─ Rapport.pdf
//        │      └ Sous ─ deep.txt
//        ├ Brassica.txt (a favourite)
//        ├ Éléments (a folder)
//        └ old.txt (in the trash)
// The primary navigator is claimed; a fake chooser answers the panels.
class CommandsTest : public ::testing::Test {
protected:
    // The store is filled, with the root's id under its "root" key, before the model receives it.
    // The phase and the navigator's claim follow, so a test body starts with everything in place.
    CommandsTest()
        : model(env.environment)
        , store(std::make_shared<MetadataStore>(env.container.file(QStringLiteral("m/metadata.sqlite")))) {
        DriveItem brassica = file("brassica", "root", "Brassica.txt");
        brassica.starred = true;
        DriveItem old = file("old", "root", "old.txt");
        old.trashedAt = Date::fromSeconds(1'600'000'000);
        old.trashRoot = true;
        store->upsert({folder("root", std::nullopt, ""), folder("docs", "root", "Docs"),
                       file("rapport", "docs", "Rapport.pdf"), folder("sous", "docs", "Sous"),
                       file("deep", "sous", "deep.txt"), brassica, folder("elements", "root", "Éléments"), old});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setStore(store);
        model.setPhase(AppModel::Phase::signedIn);
        model.claimNavigator();
        FileChooser::setShared(chooser);
    }
    // The shared chooser is global, so the fake is removed before the next test.
    ~CommandsTest() override { FileChooser::setShared(nullptr); }

    // The navigator commands act on: `current` when a test set one.
    Navigator &nav() { return current ? *current : *model.nav(); }

    // Without a parent the item's parentID stays unset, as for the root. Names pass through UTF-8,
    // which keeps accents such as those in "Éléments".
    static DriveItem file(const char *id, std::optional<const char *> parent, const char *name) {
        DriveItem item;
        item.id = QString::fromUtf8(id);
        item.name = QString::fromUtf8(name);
        if (parent) item.parentID = QString::fromUtf8(*parent);
        item.rev = 1;
        return item;
    }
    static DriveItem folder(const char *id, std::optional<const char *> parent, const char *name) {
        DriveItem item = file(id, parent, name);
        item.kind = ItemKind::folder;
        return item;
    }
    // Builds a set to compare with a selection, so order does not matter and a repeated id counts
    // once.
    static QSet<QString> ids(std::initializer_list<const char *> names) {
        QSet<QString> out;
        for (const char *n : names) out.insert(QString::fromUtf8(n));
        return out;
    }

    // Members are built in the order declared here, not in that of the constructor's list. The
    // environment has to stay above the model and the store, which are both built from it.
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
    // Not owned: a test that sets it has to keep the navigator alive for as long as nav() is used.
    Navigator *current = nullptr;
};

} // namespace nubo::test
