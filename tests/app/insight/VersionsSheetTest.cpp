/*
 * Drives the versions sheet for servers below API level 2 against a live test server: opening,
 * restoring, deleting, failing, and being hidden by the lock. The fixture builds a file with three
 * versions, and open() hands back a sheet whose first load has ended, well or badly. Actions start
 * with a click and end when the sheet's busy flag falls, so the checks wait on that flag or on the
 * server and the mirror. Requests that fail are retried on a manual clock, which settle() has to
 * push forward. The last test covers the choice between this sheet and the timeline.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/VersionViews.h"
#include "app/insight/VersionsSheet.h"
#include "app/insight/VersionsTimeline.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/LockCover.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "testserver/CoreState.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// The file starts with version 1 "un", version 2 adding "deux" with the note "Relu", and version 3
// changing one letter. Numbers in widget names such as "restore-1" are these version numbers.
class VersionsSheetTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_LT(model->meta().api, 2); // this server has no version timeline
        // The id must be set before addVersion is called, which finds the file by it.
        item.id = server.core.addFile(u"Notes.md"_qs, "un\n");
        item.name = u"Notes.md"_qs;
        addVersion("un\ndeux\n", u"Relu"_qs);
        addVersion("un\ndeuX\n");
    }
    // A test that stops at a failed ASSERT can leave its fault plan in force; this clears it in
    // that case too.
    void TearDown() override { server.server.setFaultPlan({}); }

    // Adds straight to the server's state, past the client, so the model is told nothing of it.
    // The change is made on a local copy of the file's JSON and takes hold with save.
    void addVersion(const QByteArray &content, const QString &note = {}) {
        const QString account = accountID();
        server.core.apply([&](testserver::CoreRoutes::State &state) {
            QJsonObject file = *state.item(account, item.id);
            state.addVersion(file, content, note);
            state.save(account, file);
        });
    }
    // Returns once the load has given details or an error. A test that needs the list must still
    // check which of the two it got.
    std::unique_ptr<VersionsSheet> open() {
        auto sheet = std::make_unique<VersionsSheet>(model.get(), item);
        EXPECT_TRUE(settle([&] { return sheet->state().details || sheet->state().error; }));
        return sheet;
    }
    // Waits for `done`, the client's retries passing on the manual clock.
    bool settle(const std::function<bool()> &done) {
        // qWaitFor keeps the event loop running between polls. Without the step of the clock a
        // retry would stay due for ever and the wait would end in its ten-second time-out.
        return QTest::qWaitFor(
            [&] {
                time->advanceToNext();
                return done();
            },
            10000);
    }
    // Needs loaded details: the optional is dereferenced without a check.
    std::size_t rows(const VersionsSheet &sheet) const { return sheet.state().details->versions.size(); }
    template <class T> static T *named(QWidget *in, const QString &name) { return in->findChild<T *>(name); }
    // The plan answers for all requests until it is replaced. The code 500 goes with the status
    // kind alone; other kinds carry 0.
    void fail(testserver::DriveServer::Fault::Kind kind) {
        server.server.setFaultPlan([kind](const httplib::Request &) {
            return testserver::DriveServer::Fault{
                kind, kind == testserver::DriveServer::Fault::Kind::status ? 500 : 0, {}};
        });
    }

    DriveItem item;
};

// The same shape as the server's versions, with an id made from the number, for the texts that
// need no session.
FileVersion coreVersion(qint64 seq, qint64 size, const QString &sha256, const QString &note = {}) {
    FileVersion made;
    made.id = u"v"_qs + QString::number(seq);
    made.seq = seq;
    made.size = size;
    made.sha256 = sha256;
    made.note = note;
    return made;
}

} // namespace

TEST(VersionsSheetTexts, SizeChangeAgainstTheVersionNumberedOneLess) {
    // 5 is missing (deleted earlier): 6 has no size change.
    const std::vector<FileVersion> list{coreVersion(7, 2048, u"b"_qs), coreVersion(6, 2048, u"a"_qs),
                                        coreVersion(4, 1000, u"c"_qs), coreVersion(3, 3000, u"c"_qs),
                                        coreVersion(2, 1000, u"c"_qs), coreVersion(1, 1000, u"c"_qs)};
    const QString minus(QChar(0x2212));
    const struct {
        std::size_t at;
        QString expected;
    } cases[] = {
        {0, u" · même taille"_qs},                      // same size, other digest
        {1, QString()},                                 // the predecessor is gone
        {2, u" · "_qs + minus + formatByteCount(2000)}, // shrank: U+2212
        {3, u" · +"_qs + formatByteCount(2000)},        // grew
        {4, u" · identique à la précédente"_qs},        // same size, same digest
        {5, QString()},                                 // the oldest
    };
    for (const auto &c : cases)
        EXPECT_EQ(VersionsSheet::sizeChange(list[c.at], list), c.expected) << list[c.at].seq;

    FileVersion noted = coreVersion(2, 1000, u"0123456789abcdef0123"_qs, u"Relu"_qs);
    const std::vector<FileVersion> pair{noted, coreVersion(1, 1000, u"x"_qs)};
    // Just the end of the text is compared: size, note and size change in that order. Both
    // versions have 1000 bytes but different digests, hence "même taille".
    EXPECT_TRUE(VersionsSheet::detailText(noted, pair)
                    .endsWith(u" · "_qs + formatByteCount(1000) + u" · Relu · même taille"_qs))
        << VersionsSheet::detailText(noted, pair).toStdString();
    // Sixteen characters are kept of the twenty.
    EXPECT_EQ(VersionsSheet::digestText(noted), u"0123456789abcdef…"_qs);
}

TEST_F(VersionsSheetTest, RowsAndTheirButtons) {
    auto sheet = open();
    EXPECT_EQ(sheet->objectName(), u"versions-sheet"_qs);
    EXPECT_EQ(sheet->size(), QSize(560, 480));
    ASSERT_TRUE(sheet->state().details);
    ASSERT_EQ(rows(*sheet), 3u);
    // Page 2 of the stack is the list, shown once the details are there.
    EXPECT_EQ(sheet->content()->currentIndex(), 2);
    // The current version: its badge and only "Télécharger".
    QWidget *current = named<QWidget>(sheet.get(), u"version-3"_qs);
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->findChild<NBOPill *>());
    EXPECT_TRUE(named<QPushButton>(current, u"download-3"_qs));
    EXPECT_FALSE(named<QPushButton>(current, u"restore-3"_qs));
    EXPECT_FALSE(named<QToolButton>(current, u"delete-3"_qs));
    // An older version has no badge and can be deleted.
    QWidget *first = named<QWidget>(sheet.get(), u"version-1"_qs);
    EXPECT_FALSE(first->findChild<NBOPill *>());
    QToolButton *trash = named<QToolButton>(first, u"delete-1"_qs);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->accessibleName(), u"Supprimer la version 1"_qs);
    EXPECT_EQ(trash->toolTip(), u"Supprimer cette version"_qs);
    QStringList texts;
    // The labels are joined with a bar, which the searched text does not contain, so a match has
    // to lie within one label. Version 2 grew from 3 to 8 bytes, hence the plus sign.
    for (const NBOText *text : named<QWidget>(sheet.get(), u"version-2"_qs)->findChildren<NBOText *>())
        texts << text->text();
    EXPECT_TRUE(texts.join(u'|').contains(u" · Relu · +"_qs)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(sheet->noteBar()->isHidden());
}

TEST_F(VersionsSheetTest, RestoreWritesTheMirrorAndHoldsTheButtonsUntilTheListIsBack) {
    auto sheet = open();
    named<QPushButton>(sheet.get(), u"restore-1"_qs)->click();
    // Busy is set within the click, before any answer can arrive.
    EXPECT_TRUE(sheet->state().busy);
    EXPECT_FALSE(named<QPushButton>(sheet.get(), u"restore-2"_qs)->isEnabled());
    EXPECT_FALSE(named<QToolButton>(sheet.get(), u"delete-2"_qs)->isEnabled());
    // Downloading changes nothing on the server and stays possible meanwhile.
    EXPECT_TRUE(named<QPushButton>(sheet.get(), u"download-2"_qs)->isEnabled());
    sheet->remove(sheet->state().details->versions.back()); // a second action waits for the first
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->state().busy; }, 10000));
    // Three versions and the restored one make 4. Had the second action gone through as well,
    // there would be 3.
    ASSERT_EQ(rows(*sheet), 4u); // nothing was deleted, one version more
    // Restoring adds a version on top instead of moving back to the old one, and the list puts the
    // newest first.
    EXPECT_TRUE(sheet->state().details->versions.front().current);
    EXPECT_TRUE(named<QWidget>(sheet.get(), u"version-4"_qs)->findChild<NBOPill *>());
    EXPECT_EQ(server.core.content(item.id), QByteArray("un\n"));
    // The restored file is in the mirror at once, with its new version.
    const std::optional<DriveItem> mirrored = model->store()->item(item.id);
    ASSERT_TRUE(mirrored);
    // The mirror's number and id must both be those of the new version, not of version 1, whose
    // content it carries.
    EXPECT_EQ(mirrored->versionSeq, 4);
    EXPECT_EQ(mirrored->versionID, sheet->state().details->versions.front().id);
    EXPECT_TRUE(named<QPushButton>(sheet.get(), u"restore-2"_qs)->isEnabled());
}

TEST_F(VersionsSheetTest, DeleteRemovesTheRowWithoutAsking) {
    auto sheet = open();
    // The sheet is really shown, so a question asked over it would have its window.
    sheet->show();
    named<QToolButton>(sheet.get(), u"delete-1"_qs)->click();
    EXPECT_TRUE(sheet->state().busy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->state().busy; }, 10000));
    EXPECT_FALSE(sheet->findChild<QMessageBox *>()); // nothing asked
    ASSERT_EQ(rows(*sheet), 2u);
    EXPECT_FALSE(named<QWidget>(sheet.get(), u"version-1"_qs));
    EXPECT_TRUE(named<QWidget>(sheet.get(), u"version-2"_qs));
}

TEST_F(VersionsSheetTest, ActionsOutliveTheSheet) {
    auto sheet = open();
    named<QPushButton>(sheet.get(), u"restore-1"_qs)->click();
    // The sheet goes while its request is still under way, since no event has been processed since
    // the click. The action must therefore not depend on the sheet being alive.
    sheet.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.core.content(item.id) == QByteArray("un\n"); }, 10000));
    // The mirror is written after the server's answer, so it needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<DriveItem> mirrored = model->store()->item(item.id);
            return mirrored && mirrored->versionSeq == 4;
        },
        10000));
}

TEST_F(VersionsSheetTest, FailuresInPlaceOfTheListThenBelowIt) {
    // Offline at the opening: "Historique indisponible" with the offline description.
    fail(testserver::DriveServer::Fault::Kind::dropBeforeApply);
    auto sheet = open();
    // Without details the error takes the whole place of the list. Once a list has been loaded, an
    // error goes to the note bar.
    ASSERT_FALSE(sheet->state().details);
    EXPECT_EQ(sheet->content()->currentWidget(), sheet->failedState());
    EXPECT_EQ(sheet->failedState()->titleView()->text(), u"Historique indisponible"_qs);
    EXPECT_EQ(sheet->failedState()->messageView()->text(),
              u"Serveur injoignable. L’opération reprendra dès le retour de la connexion."_qs);

    // The plan has to go first, or the new load would fail as well.
    server.server.setFaultPlan({});
    sheet->load();
    ASSERT_TRUE(settle([&] { return sheet->state().details.has_value(); }));
    EXPECT_FALSE(sheet->state().error);

    // A restore and a delete that fail: the list stays, the buttons come back, the note tells.
    for (const char *action : {"restore-1", "delete-1"}) {
        fail(testserver::DriveServer::Fault::Kind::status);
        // The pointer is kept across the action and read again afterwards: a failure must leave
        // the row and its button in place.
        QAbstractButton *button = named<QAbstractButton>(sheet.get(), QString::fromLatin1(action));
        ASSERT_TRUE(button) << action;
        button->click();
        // A wait that moves the clock is needed here, because an error is reported only after the
        // client's retries.
        ASSERT_TRUE(settle([&] { return !sheet->state().busy; })) << action;
        EXPECT_TRUE(sheet->state().error) << action;
        EXPECT_EQ(rows(*sheet), 3u) << action;
        EXPECT_FALSE(sheet->noteBar()->isHidden()) << action;
        EXPECT_TRUE(button->isEnabled()) << action;
        // The current content is still that of version 3, so neither failed action has reached the
        // file.
        EXPECT_EQ(server.core.content(item.id), QByteArray("un\ndeuX\n")) << action;
        server.server.setFaultPlan({});
    }
    // A load that succeeds also clears the error left by the last action.
    sheet->load();
    ASSERT_TRUE(settle([&] { return !sheet->state().error; }));
    EXPECT_TRUE(sheet->noteBar()->isHidden());
}

// The router picks the sheet by the server's API level; under the lock the
// sheet hides, the timeline's delete box with it, and both come back.
TEST_F(VersionsSheetTest, TheRouterPicksByServerLevelAndTheLockHidesTheSheets) {
    ShellViews views;
    registerVersionViews(views);
    QWidget window;
    window.show();
    LockCover cover(&window);
    // The router follows the navigator: setting a sheet there builds and shows the widget at once,
    // which is why router.sheet() can be read on the next line.
    SheetRouter router(model.get(), model->nav(), &views, &window);

    model->nav()->setSheet(SheetKind::versions(item));
    auto *legacy = qobject_cast<VersionsSheet *>(router.sheet());
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->isVisible());
    cover.setCovered(true);
    EXPECT_FALSE(legacy->isVisible());
    cover.setCovered(false);
    EXPECT_TRUE(legacy->isVisible());
    // Escape clears the sheet in the navigator too, so the pointer to it is not used after this.
    QTest::keyClick(legacy, Qt::Key_Escape); // as "Terminé"
    EXPECT_FALSE(model->nav()->sheet());

    // Only the model's copy of the meta is raised; the server stays at its level. The wait below
    // therefore asks for the end of loading and not for a ready list.
    ServerMeta meta = model->meta();
    meta.api = 2;
    model->setMeta(meta);
    model->nav()->setSheet(SheetKind::versions(item));
    auto *timeline = qobject_cast<VersionsTimeline *>(router.sheet());
    ASSERT_TRUE(timeline);
    ASSERT_TRUE(settle([&] { return !timeline->list().isLoading(); }));
    // A version made by hand is enough, since the question is opened but not confirmed.
    VersionInfo old;
    old.id = u"v1"_qs;
    old.seq = 1;
    timeline->confirmDelete(old);
    // A guarded pointer turns null if the box is destroyed while the sheets are hidden, and the
    // checks would then fail instead of reading freed memory.
    QPointer<QMessageBox> box = timeline->deleteBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    cover.setCovered(true);
    EXPECT_FALSE(timeline->isVisible());
    EXPECT_FALSE(box->isVisible());
    cover.setCovered(false);
    EXPECT_TRUE(timeline->isVisible());
    EXPECT_TRUE(box->isVisible());
    // Closed without confirming, so no deletion is sent.
    box->reject();
}
