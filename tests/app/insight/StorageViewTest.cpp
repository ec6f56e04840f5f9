/*
 * Drives the storage screen's widgets against the test server and a real session. SetUp announces
 * the storage features and fills a small drive; each test then builds a StorageCenter or
 * StorageView, spins the event loop until the answer it needs has arrived, and reads the cards by
 * title, object name or visible text. The overview, the folder and the duplicates become ready
 * separately, so a test waits for the one it is about to read. Cards are fetched again after each
 * change, not kept from before it.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/InsightWidgets.h"
#include "app/insight/StorageCenter.h"
#include "app/insight/StorageView.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "nextapi/ServerMeta.h"

#include <QAbstractButton>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QJsonArray>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class StorageTest : public SessionTest {
protected:
    void SetUp() override {
        // The features must be in place before refreshMeta reads them, since they decide whether
        // the model offers storage at all. The ASSERTs stop the test here rather than letting it
        // fail later for a less clear reason.
        server.next.setMeta(200,
                            QJsonObject{{"api", 2},
                                        {"version", "test"},
                                        {"features", QJsonArray{"events", "storage", "similar-images"}}});
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
        ASSERT_TRUE(model->meta().has(ServerMeta::Feature::storage));
        photos = server.endpoints.addFolder(QStringLiteral("Photos"));
        trips = server.endpoints.addFolder(QStringLiteral("Voyages"), photos);
        // Two pictures with the same 3000 bytes, but other names and folders, make exactly one
        // group of identical files. The note sits at the root and matches nothing.
        server.endpoints.addFile(QStringLiteral("plage.jpg"), QByteArray(3000, 'p'), trips);
        server.endpoints.addFile(QStringLiteral("copie.jpg"), QByteArray(3000, 'p'), photos);
        server.endpoints.addFile(QStringLiteral("notes.md"), "notes");
    }
    // An empty plan ends any fault a test has set, even when the test stopped early at an ASSERT.
    void TearDown() override { server.server.setFaultPlan({}); }

    static QStringList titles(const QList<SectionCard *> &cards) {
        QStringList out;
        for (const SectionCard *card : cards)
            out << card->title();
        return out;
    }
    // isVisibleTo answers for the case that root were shown, so texts can be read from widgets
    // that never appear on screen, while those hidden inside root are left out.
    static QStringList texts(QWidget *root) {
        QStringList out;
        for (const NBOText *text : root->findChildren<NBOText *>())
            if (text->isVisibleTo(root)) out << text->text();
        return out;
    }
    // Gives nullptr when no card has the title, which the waiting loops rely on while cards are
    // being replaced.
    static SectionCard *card(const QList<SectionCard *> &cards, const QString &title) {
        for (SectionCard *card : cards)
            if (card->title() == title) return card;
        return nullptr;
    }

    Navigator nav;
    QString photos;
    QString trips;
};

} // namespace

TEST_F(StorageTest, AnalyticsShowTheirCardsAndDrillDown) {
    StorageCenter center(model.get(), &nav);
    // folder() can still be null after the overview is ready, so the pointer is tested before it
    // is used.
    ASSERT_TRUE(waitUntil(
        [&] { return center.overview().isReady() && center.folder() && center.folder()->isReady(); }));
    EXPECT_EQ(titles(center.cards()),
              (QStringList{"Espace", "Par type", "Par dossier", "Croissance sur 90 jours",
                           "Fichiers les plus volumineux", "Doublons"}));
    // The root's crumb and its subfolders; a click opens one, its crumb leads back.
    QWidget *folders = card(center.cards(), "Par dossier");
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->findChild<LinkButton *>("storage-crumb-0")->accessibleName(), "Mon Drive");
    QAbstractButton *photosRow = nullptr;
    // All the rows share one object name; only the accessible name tells the folders apart.
    for (QAbstractButton *row : folders->findChildren<QAbstractButton *>("storage-folder"))
        if (row->accessibleName() == "Photos") photosRow = row;
    ASSERT_TRUE(photosRow);
    photosRow->click();
    // The card is looked up anew on every pass, because a pointer taken before the click may
    // belong to a card that has since been replaced. A second crumb proves that the subfolder has
    // been drawn.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *now = card(center.cards(), "Par dossier");
        return now && now->findChild<LinkButton *>("storage-crumb-1");
    }));
    EXPECT_EQ(center.folder()->value()->breadcrumbs.back().name, "Photos");
    card(center.cards(), "Par dossier")->findChild<LinkButton *>("storage-crumb-0")->click();
    // Crumb 0 exists at both levels, so only the absence of crumb 1 shows the return to the root.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *now = card(center.cards(), "Par dossier");
        return now && !now->findChild<LinkButton *>("storage-crumb-1") &&
               now->findChild<LinkButton *>("storage-crumb-0");
    }));

    // Kinds: a selection, its detail, a second click clears it.
    center.toggleKind("image");
    EXPECT_TRUE(texts(card(center.cards(), "Par type")).contains("Les plus gros fichiers de ce type"));
    center.toggleKind("image");
    EXPECT_FALSE(center.kind());
    // The drive holds no video, so this selection reaches the sentence for a kind with no match
    // among the largest files.
    center.toggleKind("video");
    EXPECT_TRUE(texts(card(center.cards(), "Par type"))
                    .contains("Aucun des 20 plus gros fichiers n’est de ce type."));
}

TEST_F(StorageTest, GrowthChartHasADaySlotPerDayOfTheDomain) {
    // The server dates its additions by the real clock.
    time.clock().advance(double(QDateTime::currentSecsSinceEpoch()) - time.clock().now().secondsSince1970);
    // The centre is built after the clock is moved, so its 91-day domain ends on the day the
    // server gives to the new files.
    StorageCenter center(model.get(), &nav);
    ASSERT_TRUE(waitUntil([&] { return center.overview().isReady(); }));
    QChartView *chart = center.growthChart();
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->accessibleName(), "Octets ajoutés par jour");
    EXPECT_EQ(chart->height(), 130);
    auto *series = qobject_cast<QBarSeries *>(chart->chart()->series().value(0));
    ASSERT_TRUE(series);
    QBarSet *set = series->barSets().value(0);
    ASSERT_EQ(set->count(), 91);
    // The bars must add up to the server's own figures, which shows that no addition was lost on
    // its way into the slots. The sums are small enough for a qreal to hold them exactly.
    qreal sum = 0;
    for (int i = 0; i < set->count(); ++i)
        sum += set->at(i);
    qint64 added = 0;
    for (const auto &entry : center.overview().value()->growth)
        added += entry.bytes;
    EXPECT_EQ(qint64(sum), added);
    // Slot 0 is 90 days ago, so index 90 is today.
    EXPECT_GT(set->at(90), 0); // today's additions are the last bar
}

TEST_F(StorageTest, DuplicatesModesAndTrash) {
    StorageCenter center(model.get(), &nav);
    ASSERT_TRUE(waitUntil([&] { return center.duplicates() && center.duplicates()->isReady(); }));
    ASSERT_EQ(center.duplicates()->value()->groups.size(), 1u);
    QWidget *duplicates = card(center.cards(), "Doublons");
    EXPECT_TRUE(
        texts(duplicates).contains("2 copies de " + formatByteCount(3000) + " sous des noms différents"));
    // Both modes are offered; the similar one keeps the answer until its own comes.
    QStringList modes;
    for (const ToggleButton *segment : duplicates->findChildren<ToggleButton *>())
        modes << segment->text();
    EXPECT_EQ(modes, (QStringList{"Contenu identique", "Images qui se ressemblent"}));
    center.setSimilar(true);
    // Read without waiting: the heading changes with the mode itself, before the server has
    // answered.
    EXPECT_TRUE(texts(card(center.cards(), "Doublons"))
                    .contains("Images redimensionnées, réencodées ou converties."));
    // The identical mode's answer held one group, so an empty list can only be the new answer.
    // Waiting for a value alone would be satisfied by the old one.
    ASSERT_TRUE(waitUntil(
        [&] { return center.duplicates()->value() && center.duplicates()->value()->groups.empty(); }));
    EXPECT_TRUE(texts(card(center.cards(), "Doublons")).contains("Aucune image ressemblante trouvée."));

    // A picture and its smaller copy: one group of close images.
    server.endpoints.addFile(QStringLiteral("Vue.png"), QByteArray(5000, 'v'));
    server.endpoints.addFile(QStringLiteral("Vue (petite).png"), QByteArray(900, 'v'));
    // Leaving the mode and coming back asks the server again, which is how the two pictures just
    // added get noticed.
    center.setSimilar(false);
    center.setSimilar(true);
    ASSERT_TRUE(waitUntil(
        [&] { return center.duplicates()->value() && center.duplicates()->value()->groups.size() == 1; }));
    EXPECT_TRUE(texts(card(center.cards(), "Doublons")).contains("2 images proches"));
}

TEST_F(StorageTest, FailedOverviewShowsItsMessageAndANewOneReplacesIt) {
    // Only the overview's path gets status 500; a default Fault lets the other requests through as
    // usual.
    server.server.setFaultPlan([](const httplib::Request &request) {
        if (request.path == "/api/v1/storage/overview")
            return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, 500,
                                                  QJsonObject{{"error", QJsonObject{{"code", "internal"}}}}};
        return testserver::DriveServer::Fault{};
    });
    StorageCenter center(model.get(), &nav);
    ASSERT_TRUE(waitUntil([&] { return center.overview().isFailed(); }));
    EXPECT_TRUE(center.cards().isEmpty());
    // The fault has to go before the revision is bumped, because the bump makes the centre load
    // again and that request must succeed.
    server.server.setFaultPlan({});
    model->bumpRevision();
    ASSERT_TRUE(waitUntil([&] { return center.overview().isReady(); }));
    EXPECT_EQ(center.cards().size(), 6);
}

TEST_F(StorageTest, ScreenFollowsFeatureAndNetwork) {
    StorageView view(model.get(), &nav);
    // Online with the feature: the analytics and no largest-files card of the mirror.
    EXPECT_TRUE(view.center());
    // Going offline must drop the centre at once, with no event loop in between.
    model->setOnline(false);
    EXPECT_FALSE(view.center());
    QStringList shown;
    // Lets pending events run, so the cards are read once the switch to the offline screen has
    // settled.
    QTest::qWait(10);
    // The view itself is never shown, so the test looks at each card's own hidden state and at
    // what would be visible within the view.
    for (const SectionCard *card : view.cards())
        if (card->isVisibleTo(&view) || !card->isHidden()) shown << card->title();
    EXPECT_TRUE(shown.contains("Sur Strato"));
    EXPECT_TRUE(shown.contains("Fichiers les plus volumineux"));
    EXPECT_TRUE(shown.contains("Bibliothèque"));
    EXPECT_TRUE(view.offlineButton()->isEnabled());
    // The button changes the section through the shared Navigator, so the effect is read there and
    // not from the view.
    view.offlineButton()->click();
    EXPECT_EQ(nav.section(), SidebarItem::offline);
}
