/*
 * Runs the administration view against the test server and checks which page it shows for each
 * outcome: loading, failed or the dashboard of section cards. The view loads when it is built, so
 * the account's role, a forced answer or the removal of the client has to be set up first. Later
 * loads come from the refresh action or reload(), and each test waits for the new state before it
 * reads the page.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/AdminView.h"
#include "app/insight/InsightWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextError.h"

#include <QAction>
#include <QJsonArray>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class AdminViewTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
    }
    void TearDown() override { server.server.setFaultPlan({}); }

    void makeAdmin() {
        testserver::DriveState &drive = server.server.state();
        // The running server shares this state, so the role is written under its mutex. It has to
        // be set before the view is built, because the first load already depends on it.
        std::lock_guard lock(drive.mutex);
        drive.accounts[accountID()].insert(QStringLiteral("role"), QStringLiteral("admin"));
    }
    // The next answers of /admin/system are `status` with `body`.
    void answer(int status, const QJsonObject &body) {
        // The plan outlives this call, so status and body are captured by value. It keeps
        // answering until another plan replaces it or TearDown() clears it.
        server.server.setFaultPlan([status, body](const httplib::Request &request) {
            if (request.path == "/api/v1/admin/system")
                return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, status,
                                                      body};
            return testserver::DriveServer::Fault{};
        });
    }
    static QStringList cardTitles(AdminView &view) {
        QStringList titles;
        for (const SectionCard *card : view.dashboard()->widget()->findChildren<SectionCard *>())
            titles << card->title();
        return titles;
    }
};

} // namespace

TEST_F(AdminViewTest, NonAdministratorIsToldTheViewIsReserved) {
    AdminView view(model.get());
    EXPECT_EQ(view.objectName(), "admin-view");
    // Waits for either outcome, so a report that wrongly succeeded would fail at the page check
    // below instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return !view.system().isLoading(); }));
    EXPECT_EQ(view.pages()->currentWidget(), view.failedState());
    EXPECT_EQ(view.failedState()->titleView()->text(), "Vue indisponible");
    EXPECT_EQ(view.failedState()->messageView()->text(),
              "Cette vue est réservée aux administrateurs du serveur.");
}

TEST_F(AdminViewTest, AdministratorSeesTheReportAndAFailedRefreshReplacesIt) {
    makeAdmin();
    AdminView view(model.get());
    ASSERT_TRUE(waitUntil([&] { return view.system().isReady(); }));
    EXPECT_EQ(view.pages()->currentWidget(), view.dashboard());
    EXPECT_EQ(cardTitles(view),
              (QStringList{"Serveur", "Traitements", "Outils du nœud", "Index du contenu", "Sauvegardes"}));

    // A server error on "Actualiser": the failure with the error's own text.
    answer(500, QJsonObject{{"error", QJsonObject{{"code", "internal"}, {"message", "boom"}}}});
    // The view is ready at this point, so reaching the failed state proves that a new load ran and
    // that the earlier report does not stay on screen.
    view.refreshAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return view.system().isFailed(); }));
    EXPECT_EQ(view.pages()->currentWidget(), view.failedState());
    EXPECT_NE(view.failedState()->messageView()->text(),
              "Cette vue est réservée aux administrateurs du serveur.");
    EXPECT_FALSE(view.failedState()->messageView()->text().isEmpty());

    // "Réessayer" with a partial report: three sections.
    answer(200, QJsonObject{{"version", "9"}, {"features", QJsonArray{}}, {"jobs", QJsonArray{}}});
    view.reload();
    ASSERT_TRUE(waitUntil([&] { return view.system().isReady(); }));
    EXPECT_EQ(cardTitles(view), (QStringList{"Serveur", "Traitements", "Outils du nœud"}));
}

TEST_F(AdminViewTest, WithoutClientNothingIsAskedAndTheProgressStays) {
    model->setNext(nullptr);
    AdminView view(model.get());
    view.reload();
    // Without a client no state change will come, so the test waits a fixed time and then checks
    // that both the constructor and the explicit reload left the view loading.
    QTest::qWait(100);
    EXPECT_TRUE(view.system().isLoading());
    EXPECT_EQ(view.pages()->currentWidget(), view.loadingPage());
}
