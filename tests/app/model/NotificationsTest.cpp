/*
 * Checks the French texts of local notifications and when the model posts them. The first tests
 * call the localNotification functions directly, with tables of inputs and expected texts,
 * including odd JSON values and extreme counts. The fixture tests go through a whole AppModel: a
 * notify call passes the settings, then the notifier, and ends in the recording backend of the
 * test environment. Posting finishes asynchronously, so those tests wait for the notifier's
 * pending count to reach zero before they read what was shown.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/LocalNotifications.h"
#include "app/model/Notifier.h"
#include "core/model/DeviceSession.h"
#include "core/model/ShownText.h"
#include "sync/SyncConflict.h"
#include "sync/Transfer.h"
#include "tests/app/support/AppTestSupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Builds the JSON payload of a deposit from literal pairs, so a case can leave a member out or
// give it the wrong type.
JSONValue::Object object(std::initializer_list<std::pair<const char *, JSONValue>> members) {
    JSONValue::Object data;
    for (const auto &[key, value] : members)
        data.emplace(QString::fromUtf8(key), value);
    return data;
}

TEST(LocalNotificationsTest, TheCatalogueBuildsEachTextFromItsParts) {
    struct Case {
        LocalNotification made;
        LocalNotification expected;
    };
    // A missing reason and an empty one both give « échec répété ». In a deposit, an empty or
    // non-text name becomes « Quelqu’un », but an empty title is kept as it is: only a missing or
    // non-text title becomes « un portail ». A count of 2.9 reads as 2, and the text "4" counts as
    // 0, because the JSON type decides and strings are not parsed.
    const std::vector<Case> cases = {
        {localNotification::syncError(QStringLiteral("x"), std::nullopt),
         {QStringLiteral("sync-error"), QStringLiteral("Erreur de synchronisation persistante"),
          QStringLiteral("« x » : échec répété. Nubo continue d’essayer.")}},
        {localNotification::syncError(QStringLiteral("x"), QString()),
         {QStringLiteral("sync-error"), QStringLiteral("Erreur de synchronisation persistante"),
          QStringLiteral("« x » : échec répété. Nubo continue d’essayer.")}},
        {localNotification::syncError(QStringLiteral("a <b> & c.txt"), QStringLiteral("le serveur refuse")),
         {QStringLiteral("sync-error"), QStringLiteral("Erreur de synchronisation persistante"),
          QStringLiteral("« a <b> & c.txt » : le serveur refuse. Nubo continue d’essayer.")}},
        {localNotification::quota(QStringLiteral("film.mkv")),
         {QStringLiteral("quota"), QStringLiteral("Espace de stockage insuffisant"),
          QStringLiteral("« film.mkv » n’a pas pu être envoyé : Nubo est plein.")}},
        {localNotification::conflict(QStringLiteral("C1"), QStringLiteral("plan.odt")),
         {QStringLiteral("conflict-C1"), QStringLiteral("Conflit de versions"),
          QStringLiteral("« plan.odt » a été modifié sur deux appareils. Les deux versions sont conservées ; "
                         "choisissez laquelle garder.")}},
        {localNotification::deposit(QStringLiteral("N1"), object({{"name", JSONValue::fromString(QString())},
                                                                  {"placed", JSONValue::fromNumber(3)}})),
         {QStringLiteral("deposit-N1"), QStringLiteral("Nouveau dépôt reçu"),
          QStringLiteral("Quelqu’un a déposé 3 fichier(s) dans « un portail ».")}},
        {localNotification::deposit(QStringLiteral("N2"), object({{"name", JSONValue::fromString(QStringLiteral("Ana"))},
                                                                  {"placed", JSONValue::fromNumber(2.9)},
                                                                  {"title", JSONValue::fromString(QString())}})),
         {QStringLiteral("deposit-N2"), QStringLiteral("Nouveau dépôt reçu"),
          QStringLiteral("Ana a déposé 2 fichier(s) dans «  ».")}},
        {localNotification::deposit(QStringLiteral("N3"), object({{"name", JSONValue::fromNumber(7)},
                                                                  {"placed", JSONValue::fromString(QStringLiteral("4"))},
                                                                  {"title", JSONValue::fromBool(true)}})),
         {QStringLiteral("deposit-N3"), QStringLiteral("Nouveau dépôt reçu"),
          QStringLiteral("Quelqu’un a déposé 0 fichier(s) dans « un portail ».")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.body.toStdString());
        // The made body goes through readText before the comparison, so the expected texts can be
        // written as plain strings. The copy is needed because the case is const.
        LocalNotification read = c.made;
        read.body = readText(read.body);
        EXPECT_EQ(read, c.expected);
    }
}

TEST(LocalNotificationsTest, ADepositCountIsTruncatedAndSaturatesInsteadOfFailing) {
    // Converting a double outside the qint64 range is undefined in C++, so the bounds have to be
    // tested before the cast. These two values are what out-of-range counts are expected to
    // become.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    struct Case {
        JSONValue placed;
        qint64 expected;
    };
    // The fraction is cut towards zero, so 3.99 gives 3 and -2.5 gives -2. NaN and both infinities
    // give 0, while finite values that are too large stop at the limit. 9223372036854775808.0 is
    // 2^63, one more than the largest qint64, so it checks the exact edge. 9007199254740992 is
    // 2^53, which a double holds exactly and which must come through unchanged.
    const std::vector<Case> cases = {
        {JSONValue::fromNumber(3), 3},
        {JSONValue::fromNumber(3.99), 3},
        {JSONValue::fromNumber(-2.5), -2},
        {JSONValue::fromNumber(std::nan("")), 0},
        {JSONValue::fromNumber(std::numeric_limits<double>::infinity()), 0},
        {JSONValue::fromNumber(-std::numeric_limits<double>::infinity()), 0},
        {JSONValue::fromNumber(1e30), most},
        {JSONValue::fromNumber(9223372036854775808.0), most},
        {JSONValue::fromNumber(-1e30), least},
        {JSONValue::fromNumber(9007199254740992.0), 9007199254740992},
        {JSONValue::fromString(QStringLiteral("3")), 0},
        {JSONValue(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(localNotification::depositCount(c.placed), c.expected);
    }
}

TEST(LocalNotificationsTest, ABatchIsSummedUpByTheFirstMatchingRow) {
    struct Case {
        FinishedBatch batch;
        // Empty when the batch holds no transfer and no notification may be made.
        std::optional<std::pair<QString, QString>> expected; // title, body
    };
    // The file name is used just for a single transfer: {1, 0} and {0, 1} name the file, and the
    // other rows give counts. Several uploads alone have a row of their own, but {0, 2} falls
    // through to the mixed text and reads « 0 envoyé(s), 2 téléchargé(s). ». The count 1234 is
    // written without a thousands separator.
    const std::vector<Case> cases = {
        {{1, 0, QStringLiteral("rapport.pdf")},
         std::pair{QStringLiteral("Téléversement terminé"), QStringLiteral("« rapport.pdf » est sur Nubo.")}},
        {{0, 1, QStringLiteral("photo.jpg")},
         std::pair{QStringLiteral("Téléchargement terminé"), QStringLiteral("« photo.jpg » est dans Téléchargements.")}},
        {{2, 0, QStringLiteral("b")}, std::pair{QStringLiteral("Téléversements terminés"), QStringLiteral("2 fichiers sont sur Nubo.")}},
        {{1234, 0, QStringLiteral("b")},
         std::pair{QStringLiteral("Téléversements terminés"), QStringLiteral("1234 fichiers sont sur Nubo.")}},
        {{2, 1, QStringLiteral("b")},
         std::pair{QStringLiteral("Transferts terminés"), QStringLiteral("2 envoyé(s), 1 téléchargé(s).")}},
        {{0, 2, QStringLiteral("b")},
         std::pair{QStringLiteral("Transferts terminés"), QStringLiteral("0 envoyé(s), 2 téléchargé(s).")}},
        {{1, 1, QStringLiteral("b")},
         std::pair{QStringLiteral("Transferts terminés"), QStringLiteral("1 envoyé(s), 1 téléchargé(s).")}},
        {{0, 0, QStringLiteral("b")}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.batch.uploads << " up, " << c.batch.downloads << " down");
        const std::optional<LocalNotification> made = localNotification::batch(c.batch);
        // Must be an ASSERT: once both sides agree, a made notification guarantees that the
        // expected pair below can be dereferenced.
        ASSERT_EQ(made.has_value(), c.expected.has_value());
        if (!made) continue;
        // One fixed identifier for every batch, so a later summary replaces the one before it
        // instead of piling up.
        EXPECT_EQ(made->id, QStringLiteral("batch"));
        EXPECT_EQ(made->title, c.expected->first);
        EXPECT_EQ(readText(made->body), c.expected->second);
    }
}

class ModelNotificationsTest : public ::testing::Test {
protected:
    ModelNotificationsTest()
        : model(env.environment) {}

    // Waits until no post is pending, then lists the titles in the order the backend recorded
    // them. Calling it earlier than the posts it should cover would miss them.
    QStringList shownTitles() {
        waitUntil([&] { return model.notifier()->pendingPosts() == 0; });
        QStringList titles;
        for (const auto &shown : env.notifications->shown)
            titles.append(shown.title);
        return titles;
    }

    // Declared before the model, which is built from its environment; members are destroyed in
    // reverse order, so the model goes first.
    TestEnvironment env;
    AppModel model;
};

TEST_F(ModelNotificationsTest, EachNotificationFollowsItsSetting) {
    Transfer transfer;
    transfer.name = QStringLiteral("x");
    SyncConflict conflict;
    conflict.id = QStringLiteral("C1");
    conflict.itemName = QStringLiteral("plan.odt");
    ServerNotification notice;
    notice.id = QStringLiteral("N1");
    // The same four events are sent in both rounds, so a difference in the titles can come only
    // from the settings.
    const auto postAll = [&] {
        model.notifySyncError(transfer);
        model.notifyQuota(transfer);
        model.notifyConflict(conflict);
        model.notifyDeposit(notice);
    };
    // Conflicts and deposits each have a switch. Sync errors and quota notices still appear with
    // both switches off.
    model.settings()->setNotifyConflicts(false);
    model.settings()->setNotifyDeposits(false);
    postAll();
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Erreur de synchronisation persistante"),
                                          QStringLiteral("Espace de stockage insuffisant")}));

    // Empties the record so that the second list holds the four new posts and not the two from the
    // first round.
    env.notifications->shown.clear();
    model.settings()->setNotifyConflicts(true);
    model.settings()->setNotifyDeposits(true);
    postAll();
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Erreur de synchronisation persistante"),
                                          QStringLiteral("Espace de stockage insuffisant"),
                                          QStringLiteral("Conflit de versions"), QStringLiteral("Nouveau dépôt reçu")}));

    // Two notices for one conflict show one notification: the second replaces the first.
    env.notifications->shown.clear();
    model.notifyConflict(conflict);
    model.notifyConflict(conflict);
    // Called for its wait alone; the titles are not needed here.
    shownTitles();
    ASSERT_EQ(env.notifications->shown.size(), 2u);
    // Zero stands for no notification, so without this check the next comparison could hold
    // between two zeros and prove nothing.
    EXPECT_NE(env.notifications->shown[0].shownId, 0u);
    EXPECT_EQ(env.notifications->shown[1].replacesId, env.notifications->shown[0].shownId);
}

TEST_F(ModelNotificationsTest, ABatchIsForgottenWhenItIsPostedEvenWithTransferNoticesOff) {
    // The spy must exist before the batch is set, since it counts that change as well.
    QSignalSpy spy(&model, &AppModel::finishedInBatchChanged);
    model.settings()->setNotifyTransfers(false);
    model.setFinishedInBatch({2, 1, QStringLiteral("b")});
    model.postBatchNotification();
    EXPECT_EQ(model.finishedInBatch(), FinishedBatch());
    // One signal for setting the batch and one for clearing it when it is posted.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(shownTitles().isEmpty());

    model.settings()->setNotifyTransfers(true);
    // Had the muted batch survived, its 2 uploads and 1 download could have leaked into this
    // summary. A text that names one file shows that the count started afresh.
    model.setFinishedInBatch({1, 0, QStringLiteral("rapport.pdf")});
    model.postBatchNotification();
    model.postBatchNotification(); // nothing left: nothing posted
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Téléversement terminé")});
    EXPECT_EQ(readText(env.notifications->shown[0].body), QStringLiteral("« rapport.pdf » est sur Nubo."));
    EXPECT_EQ(model.finishedInBatch(), FinishedBatch());
}

} // namespace
