#include "app/model/SheetKind.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/transfers/ConflictSheet.h"
#include "app/transfers/TransferViews.h"
#include "sync/ConflictResolver.h"
#include "tests/app/actions/ActionsFixture.h"
#include "tests/app/transfers/TransfersFixture.h"

#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace nubo;
using namespace nubo::test;

namespace {

// Holds the server's answer to the item listing that names `id` (and to
// every POST to `post`, when given) until released.
class HeldLookups {
public:
    HeldLookups(testserver::DriveServer &server, QString id, std::string post = {})
        : m_state(std::make_shared<State>()) {
        server.setFaultPlan([state = m_state, id = id.toStdString(), post](const httplib::Request &request) {
            const bool lookup = request.path == "/api/v1/sync/items" && request.body.find(id) != std::string::npos;
            const bool posted = !post.empty() && request.method == "POST" && request.path == post;
            if (lookup || posted) {
                ++state->asked;
                for (int i = 0; i < 3000 && !state->released; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return testserver::DriveServer::Fault{};
        });
    }
    ~HeldLookups() { release(); }
    int asked() const { return m_state->asked; }
    void release() { m_state->released = true; }

private:
    struct State {
        std::atomic<int> asked = 0;
        std::atomic<bool> released = false;
    };
    std::shared_ptr<State> m_state;
};

class ConflictSheetSessionTest : public ActionsTest {
protected:
    // The server's file and a copy of it, both in the mirror, and the conflict between them.
    SyncConflict recorded(const std::optional<DriveItem> &copy) {
        const SyncConflict conflict = engine().transfers().conflicts().record(
            server_file.id, server_file.name, copy, QStringLiteral("content"), QString());
        blockOn(model->refreshTransfers());
        return conflict;
    }
    void makeFiles() {
        server_file = pulled(server.core.addFile(QStringLiteral("Notes.md"), "serveur"));
        copy_file = pulled(server.core.addFile(QStringLiteral("Notes (conflit).md"), "la mienne, plus longue"));
    }
    bool trashedOnServer(const QString &id) {
        const std::optional<DriveItem> found = blockOn(client()->item(id, ItemKind::file));
        return !found || found->isTrashed();
    }
    std::optional<SyncConflict> settled(const QString &id) const {
        for (const SyncConflict &c : model->conflicts())
            if (c.id == id && !c.isOpen()) return c;
        return std::nullopt;
    }

    DriveItem server_file;
    DriveItem copy_file;
};

} // namespace

// The two sides are asked for one after the other, this computer's copy
// first: its card fills while the server's side still waits. A side the
// server has put in the trash is missing, whatever the mirror still says.
TEST_F(ConflictSheetSessionTest, MineIsLookedUpFirstAndTheServersAnswerHolds) {
    startSession();
    makeFiles();
    const SyncConflict conflict = recorded(copy_file);
    HeldLookups held(server.server, server_file.id);
    ConflictSheet sheet(model.get(), model->nav(), conflict);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return held.asked() > 0; }));
    ASSERT_TRUE(sheet.mine());
    EXPECT_EQ(sheet.mine()->id, copy_file.id);
    EXPECT_FALSE(sheet.server());
    EXPECT_FALSE(sheet.loaded());
    EXPECT_FALSE(sheet.decisionButton(AppModel::ConflictDecision::keepBoth)->isEnabledTo(&sheet));
    held.release();
    ASSERT_TRUE(waitUntil([&] { return sheet.loaded(); }));
    ASSERT_TRUE(sheet.server());
    EXPECT_EQ(sheet.server()->id, server_file.id);

    // Trashed on the server, not yet in the mirror: missing.
    blockOn(client()->trash(Selection({server_file.id}, {})));
    ASSERT_TRUE(model->item(server_file.id) && !model->item(server_file.id)->isTrashed());
    sheet.load();
    ASSERT_TRUE(waitUntil([&] { return !sheet.server(); }));
    EXPECT_FALSE(sheet.decisionButton(AppModel::ConflictDecision::server)->isEnabled());
}

// A side the server does not list, or a lookup the server fails, comes
// from the mirror.
TEST_F(ConflictSheetSessionTest, WithoutTheServersAnswerTheMirrorSpeaks) {
    startSession();
    makeFiles();
    DriveItem onlyHere = copy_file;
    onlyHere.id = QStringLiteral("f-only-in-the-mirror");
    onlyHere.rev += 1000;
    store().upsert({onlyHere});
    const SyncConflict conflict = recorded(onlyHere);
    server.server.setFaultPlan([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.path == "/api/v1/sync/items" && request.body.find("f-only") == std::string::npos) {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 503;
            fault.body = QJsonObject{{"error", "unavailable"}, {"message", "down"}};
        }
        return fault;
    });
    ConflictSheet sheet(model.get(), model->nav(), conflict);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return sheet.loaded(); }));
    ASSERT_TRUE(sheet.mine() && sheet.server());
    EXPECT_EQ(sheet.mine()->id, onlyHere.id);
    EXPECT_EQ(sheet.server()->id, server_file.id);
    server.server.setFaultPlan({});
}

// Escape while a decision runs closes the sheet (the router lets it go); the
// decision still completes.
TEST_F(ConflictSheetSessionTest, EscapeMidDecisionClosesTheSheetAndTheDecisionCompletes) {
    startSession();
    makeFiles();
    const SyncConflict conflict = recorded(copy_file);
    ShellViews views;
    registerTransferViews(views);
    QWidget window;
    window.resize(900, 700);
    window.show();
    SheetRouter router(model.get(), model->nav(), &views, &window);
    model->nav()->setSheet(SheetKind::conflict(conflict));
    auto *sheet = qobject_cast<ConflictSheet *>(router.sheet());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->loaded(); }));

    HeldLookups held(server.server, QStringLiteral("no lookup"), "/api/v1/trash");
    sheet->decisionButton(AppModel::ConflictDecision::server)->click();
    EXPECT_EQ(sheet->busy(), AppModel::ConflictDecision::server);
    EXPECT_FALSE(sheet->decisionButton(AppModel::ConflictDecision::keepBoth)->isEnabledTo(sheet));
    ASSERT_TRUE(waitUntil([&] { return held.asked() > 0; }));
    const QPointer<ConflictSheet> alive(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    settleEvents();
    EXPECT_FALSE(model->nav()->sheet());
    EXPECT_FALSE(alive);

    held.release();
    ASSERT_TRUE(waitUntil([&] { return settled(conflict.id).has_value(); }));
    EXPECT_EQ(settled(conflict.id)->resolution, std::optional<QString>("keepServer"));
    EXPECT_TRUE(trashedOnServer(copy_file.id));
    EXPECT_FALSE(trashedOnServer(server_file.id));
    ASSERT_TRUE(waitUntil([&] { return model->backgroundTaskCount() == 0; }));
}

// A conflict whose copy names the server's file itself has no copy: keeping
// the server's version settles it and puts nothing in the trash.
TEST_F(ConflictSheetSessionTest, ACopyThatIsTheFileItselfIsNeverTrashed) {
    startSession();
    makeFiles();
    const SyncConflict conflict = recorded(server_file);
    ASSERT_EQ(conflict.copyID, std::optional<QString>(server_file.id));
    ConflictSheet sheet(model.get(), model->nav(), conflict);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return sheet.loaded(); }));
    EXPECT_FALSE(sheet.mine());
    ASSERT_TRUE(sheet.server());
    EXPECT_FALSE(sheet.decisionButton(AppModel::ConflictDecision::mineAsVersion)->isEnabled());
    sheet.decisionButton(AppModel::ConflictDecision::server)->click();
    ASSERT_TRUE(waitUntil([&] { return settled(conflict.id).has_value(); }));
    EXPECT_FALSE(trashedOnServer(server_file.id));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}
