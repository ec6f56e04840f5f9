/*
 * Starts a signed-in session on the stateful test server and shows a main window over it. Its
 * helpers put files on the server and return their rows once the mirror has them: trashed builds
 * on seeded, and both wait through synced.
 */
#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/MainView.h"
#include "app/shell/ShellViews.h"
#include "core/api/APIClient.h"
#include "core/model/DriveItem.h"
#include "core/model/Requests.h"
#include "tests/app/session/SessionFixture.h"

#include <functional>
#include <memory>

namespace nubo::test {

// A signed-in main window over the stateful server.
class MainViewSessionTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        view = std::make_unique<MainView>(model.get(), model->nav(), &views);
        view->resize(1180, 760);
        view->show();
    }
    // The window uses the model through plain pointers, so it is destroyed before the session.
    void TearDown() override { view.reset(); }

    Navigator &nav() { return *model->nav(); }
    // Lets the sync engine's rests pass until `condition` holds.
    bool synced(const std::function<bool()> &condition) {
        // A condition that already holds costs no time. Otherwise the clock moves up to 40 times
        // 15 seconds, 600 in all, with a short real wait after each step.
        for (int turn = 0; turn < 40 && !condition(); ++turn) {
            time->advance(15);
            waitUntil(condition, 250);
        }
        return condition();
    }
    // A file on the server, read into the mirror.
    DriveItem seeded(const QString &name) {
        const QString id = server.core.addFile(name, "contenu");
        EXPECT_TRUE(synced([&] { return model->item(id).has_value(); }));
        return model->item(id).value_or(DriveItem{});
    }
    DriveItem trashed(const QString &name) {
        const DriveItem item = seeded(name);
        const Selection selection({item.id}, {});
        blockOn(client()->trash(selection));
        EXPECT_TRUE(synced([&] { return model->item(item.id) && model->item(item.id)->isTrashed(); }));
        return model->item(item.id).value_or(item);
    }

    ShellViews views;
    std::unique_ptr<MainView> view;
};

} // namespace nubo::test
