/*
 * Drives the timeline used from API level 2 on: its list of versions, the comparison beside it,
 * and the restore, delete and download of one version. The tests click the row buttons and wait
 * for the list, the note or the comparison to change. The server holds two families of routes with
 * separate stores; the first fixture fills just the second one, while the derived fixture keeps
 * the same file in both. That matters for deletions, which the sheet sends to the core family
 * although its list comes from the other.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/VersionCompare.h"
#include "app/insight/VersionsTimeline.h"
#include "app/ui/Components.h"
#include "testserver/CoreState.h"
#include "testserver/DemoDrive.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Version 1 is "un", version 2 adds "deux" and version 3 adds "trois", so an old version differs
// from the current one by added lines alone.
class VersionsTimelineTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        // The timeline works with the second family's client, which the model has once the meta is
        // read; without it the tests could not go on.
        ASSERT_TRUE(model->next());
        item.id = server.endpoints.addFile(u"Notes.md"_qs, "un\n");
        item.name = u"Notes.md"_qs;
        server.endpoints.addVersion(item.id, "un\ndeux\n");
        server.endpoints.addVersion(item.id, "un\ndeux\ntrois\n");
    }
    // Also lifts a plan left in force by a test that stopped early.
    void TearDown() override { server.server.setFaultPlan({}); }

    // Waits for the end of the first load, whether it went well or not; the caller checks which.
    std::unique_ptr<VersionsTimeline> open() {
        auto sheet = std::make_unique<VersionsTimeline>(model.get(), item);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->list().isLoading(); }, 10000));
        return sheet;
    }
    template <class T> static T *named(QWidget *in, const QString &name) { return in->findChild<T *>(name); }
    // Answers each request with a 500 until the plan is cleared.
    void failEveryRequest() {
        server.server.setFaultPlan([](const httplib::Request &) {
            return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, 500, {}};
        });
    }

    DriveItem item;
};

} // namespace

TEST_F(VersionsTimelineTest, RowsCompareAndRestore) {
    auto sheet = open();
    EXPECT_EQ(sheet->objectName(), u"versions-timeline"_qs);
    EXPECT_EQ(sheet->size(), QSize(940, 620));
    ASSERT_TRUE(sheet->list().isReady());
    ASSERT_EQ(sheet->list().value()->versions.size(), 3u);
    // The current version has no compare, restore or delete, only its download.
    EXPECT_FALSE(named<QPushButton>(sheet.get(), u"compare-3"_qs));
    EXPECT_FALSE(named<QToolButton>(sheet.get(), u"delete-3"_qs));
    EXPECT_TRUE(named<QToolButton>(sheet.get(), u"download-3"_qs));
    QStringList facts;
    // The first label found in a row is its title, so the order of the labels matters to this
    // check.
    for (const NBOText *text : named<QWidget>(sheet.get(), u"version-3"_qs)->findChildren<NBOText *>())
        facts << text->text();
    EXPECT_EQ(facts.at(0), u"Version 3"_qs);
    EXPECT_TRUE(facts.join(u'|').contains(u"Par vous"_qs)) << facts.join(u'|').toStdString();

    // No comparison exists until one is asked for, and the click creates it at once, while its
    // contents are still loading.
    EXPECT_FALSE(sheet->comparison());
    named<QPushButton>(sheet.get(), u"compare-1"_qs)->click();
    ASSERT_TRUE(sheet->comparison());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->comparison()->mode().isLoading(); }, 10000));
    // "un" against "un", "deux", "trois": two lines more and none gone.
    EXPECT_EQ(sheet->comparison()->summaryLabel()->text(), u"2 lignes ajoutées, 0 retirée"_qs);
    VersionCompare *first = sheet->comparison();
    // Watches the first comparison without owning it; it turns null when the object is destroyed.
    QPointer<VersionCompare> firstAlive(first);
    named<QPushButton>(sheet.get(), u"compare-2"_qs)->click();
    EXPECT_NE(sheet->comparison(), nullptr);
    // The old comparison is removed with a deferred delete, which takes effect when such events
    // are delivered. Sending them here makes sure of that before the check.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(firstAlive); // another old version: a new comparison

    // Restore: busy disables every "Restaurer" until the list comes back with a fourth version.
    named<QPushButton>(sheet.get(), u"restore-1"_qs)->click();
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_FALSE(named<QPushButton>(sheet.get(), u"restore-2"_qs)->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isBusy(); }, 10000));
    EXPECT_EQ(sheet->list().value()->versions.size(), 4u);
    // The restored content becomes the current version, so the comparison with the former one is
    // closed.
    EXPECT_FALSE(sheet->compared());
    EXPECT_EQ(server.endpoints.content(item.id), QByteArray("un\n"));
    EXPECT_TRUE(named<QPushButton>(sheet.get(), u"restore-2"_qs)->isEnabled());
}

TEST_F(VersionsTimelineTest, FailuresGoToTheListThenToTheNote) {
    // Set before opening, so that the very first load fails and there is no list to keep.
    failEveryRequest();
    auto sheet = open();
    ASSERT_TRUE(sheet->list().isFailed());
    EXPECT_EQ(sheet->listPane()->currentWidget(), sheet->failedState());
    EXPECT_EQ(sheet->failedState()->titleView()->text(), u"Historique indisponible"_qs);

    server.server.setFaultPlan({});
    sheet->reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->list().isReady(); }, 10000));
    // The second failure meets a list already loaded. It must not replace that list by the failure
    // page, hence the note.
    failEveryRequest();
    sheet->reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->note().has_value(); }, 10000));
    EXPECT_TRUE(sheet->list().isReady()); // the list stays
    EXPECT_FALSE(sheet->noteBar()->isHidden());
    server.server.setFaultPlan({});
    sheet->reload();
    // A load that succeeds takes the note away again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->note().has_value(); }, 10000));
    EXPECT_TRUE(sheet->noteBar()->isHidden());
}

TEST_F(VersionsTimelineTest, DeleteAsksFirstAndTellsAFailureInTheNote) {
    auto sheet = open();
    sheet->show();
    // A comparison is opened first, to see below that a failed deletion leaves it alone.
    named<QPushButton>(sheet.get(), u"compare-1"_qs)->click();
    named<QToolButton>(sheet.get(), u"delete-2"_qs)->click();
    QMessageBox *box = sheet->deleteBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), u"Supprimer la version 2 ?"_qs);
    box->reject(); // "Annuler": nothing happens
    // Gives a deletion sent by mistake the time to come back before the rows are counted.
    QTest::qWait(50);
    EXPECT_EQ(sheet->list().value()->versions.size(), 3u);

    // Confirmed: the deletion goes over the core family, whose failure is
    // told in its own words in the note bar; the list and the comparison stay.
    // (This server's core family does not know the second family's version
    // ids, so the deletion is refused here.)
    named<QToolButton>(sheet.get(), u"delete-1"_qs)->click();
    box = sheet->deleteBox();
    ASSERT_TRUE(box);
    // The button is found by its role, not by its label, so the test does not hang on the wording.
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->note().has_value(); }, 10000));
    EXPECT_FALSE(sheet->noteBar()->isHidden());
    EXPECT_EQ(sheet->list().value()->versions.size(), 3u);
    // Version 1 is the compared one. The comparison may close only once its deletion has
    // succeeded.
    EXPECT_TRUE(sheet->compared());
    EXPECT_TRUE(sheet->comparison());
}

namespace {

// A file of the core family copied to the second under the same ids, each
// family's restores and deletions reaching the other, as on the demo server.
class SharedVersionsTest : public VersionsTimelineTest {
protected:
    // Replaces the base set-up instead of extending it, because the file has to be created in the
    // core family and copied from there, so that both know the same ids.
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
        item.id = server.core.addFile(u"Notes.md"_qs, "un\n");
        item.name = u"Notes.md"_qs;
        // Each version is added to a local copy of the file's JSON and saved back, past the
        // client.
        const QString account = accountID();
        for (const QByteArray &content : {QByteArray("un\ndeux\n"), QByteArray("un\ndeux\ntrois\n")})
            server.core.apply([&](testserver::CoreRoutes::State &state) {
                QJsonObject file = *state.item(account, item.id);
                state.addVersion(file, content);
                state.save(account, file);
            });
        // The first copy is made by hand before the observers exist, so the additions above set
        // off none of them.
        testserver::mirrorDemoFile(server.core, server.endpoints, item.id, QString());
        server.core.setVersionObserver([this](const QString &fileId) {
            testserver::mirrorDemoFile(server.core, server.endpoints, fileId, QString());
        });
        // The way back carries the versions alone, since the file itself already exists in the
        // core family.
        server.endpoints.setVersionObserver([this](const QString &fileId) {
            testserver::mirrorDemoVersions(server.core, server.endpoints, fileId);
        });
    }
    // Both observers hold a pointer to this fixture, so they are taken off before it goes.
    void TearDown() override {
        server.core.setVersionObserver({});
        server.endpoints.setVersionObserver({});
    }
    // Clicks the row's delete button and accepts the question. A failed ASSERT leaves this helper
    // only, not the test that called it; the wait that follows there then fails.
    void confirm(VersionsTimeline &sheet, const QString &trash) {
        named<QToolButton>(&sheet, trash)->click();
        QMessageBox *box = sheet.deleteBox();
        ASSERT_TRUE(box);
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    }
};

} // namespace

TEST_F(SharedVersionsTest, DeletingTheComparedVersionClosesTheComparison) {
    auto sheet = open();
    sheet->show();
    ASSERT_EQ(sheet->list().value()->versions.size(), 3u);
    // Another version than the compared one: the comparison stays.
    named<QPushButton>(sheet.get(), u"compare-1"_qs)->click();
    confirm(*sheet, u"delete-2"_qs);
    // The row goes when the list has been read again, so the wait is on the list's size and not on
    // the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->list().value()->versions.size() == 2u; }, 10000));
    EXPECT_FALSE(sheet->note());
    EXPECT_TRUE(sheet->comparison());
    EXPECT_FALSE(named<QWidget>(sheet.get(), u"version-2"_qs));
    // The compared one: the comparison goes with it.
    confirm(*sheet, u"delete-1"_qs);
    // One version is left, the current one, which has no delete button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->list().value()->versions.size() == 1u; }, 10000));
    EXPECT_FALSE(sheet->compared());
    EXPECT_FALSE(sheet->comparison());
    EXPECT_FALSE(sheet->note());
    // Asked of the server anew, to show that the deletion is real and not just a row taken out of
    // the sheet.
    EXPECT_EQ(blockOn(client()->fileDetails(item.id)).versions.size(), 1u);
}

TEST_F(SharedVersionsTest, DownloadSavesTheChosenVersion) {
    auto sheet = open();
    named<QToolButton>(sheet.get(), u"download-1"_qs)->click();
    // The saved name carries the version number, so an old version does not take the name of the
    // current file.
    const QString saved = env.environment.downloads + u'/' + AppModel::versionedName(item.name, 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The transfer may wait on the manual clock, which moves on with each poll.
            time->advanceToNext();
            return QFileInfo::exists(saved);
        },
        10000))
        << saved.toStdString();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The content of version 1, not the three lines of the current one.
    EXPECT_EQ(file.readAll(), QByteArray("un\n"));
}
