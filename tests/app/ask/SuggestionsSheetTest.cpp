/*
 * Drives the suggestions sheet through its real widgets, over a mirror filled from the test
 * server. A test usually creates files with mirrored(), sets what /api/v1/ai/suggest returns with
 * answer(), opens the sheet, waits in answered(), then finds cards and buttons by object name. The
 * reply has to be in place before the sheet opens or retries, since that is when it asks. Clicks
 * on a card's buttons change the mirror, which the tests read back through the model.
 */
#include "tests/app/ask/CollectionsFixture.h"

#include "app/ask/SuggestionsSheet.h"
#include "app/ui/Components.h"

#include <QJsonDocument>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class SuggestionsSheetTest : public CollectionsTest {
protected:
    // A file or folder on the server, read into the mirror.
    DriveItem mirrored(const QString &name, bool folder = false, const QString &parent = {}) {
        // Every file gets the same content, as the suggestions come from the canned answer and not
        // from what the file holds.
        const QString id =
            folder ? server.core.addFolder(name, parent) : server.core.addFile(name, "contenu", parent);
        // The item exists on the server at once but reaches the mirror only by synchronising, so
        // the test clock is moved by 15 per turn, at most 40 × 15 = 600, with a short wait after
        // each step for the result to arrive.
        for (int turn = 0; turn < 40 && !model->item(id); ++turn) {
            time->advance(15);
            waitUntil([&] { return model->item(id).has_value(); }, 250);
        }
        // If the item never arrives, the caller gets a default item with an empty id and not a
        // failure. A test that depends on it can check the id.
        return model->item(id).value_or(DriveItem{});
    }
    // The next answers of /ai/suggest are `answer` while `status` is 200.
    void answer(QJsonObject body, int status = 200) {
        // The handler runs long after this call returns, so it holds the status and body through a
        // shared pointer captured by value. Copies of the handler then share one immutable answer.
        const auto shared = std::make_shared<const std::pair<int, QJsonObject>>(status, std::move(body));
        logRequests([shared](const httplib::Request &request) {
            testserver::DriveServer::Fault fault;
            // Other paths get a default Fault, so only the suggestion request receives the canned
            // reply. Even a 200 goes through the fault mechanism, with its own body.
            if (request.path == "/api/v1/ai/suggest") {
                fault.kind = testserver::DriveServer::Fault::Kind::status;
                fault.status = shared->first;
                fault.body = shared->second;
            }
            return fault;
        });
    }
    std::unique_ptr<SuggestionsSheet> sheet(std::vector<DriveItem> items) {
        auto made = std::make_unique<SuggestionsSheet>(model.get(), &nav, std::move(items));
        made->show();
        return made;
    }
    // True when loading ended in time, whether it ended in success or failure; callers check which
    // page is shown. settle() then lets the widgets catch up with the state.
    bool answered(const SuggestionsSheet &made) {
        const bool done = waitUntil([&] { return !made.state().isLoading(); });
        settle();
        return done;
    }
    static QString emptyTitle(const SuggestionsSheet &made) { return made.emptyState()->titleView()->text(); }
    // Null when the file has no card, which the tests use to check absence.
    static QWidget *cardOf(const SuggestionsSheet &made, const QString &id) {
        return made.cardsBox()->findChild<QWidget *>(QStringLiteral("suggestion-") + id);
    }
    // Accepts a null card and returns null for it, so cardOf() can be passed straight in. A null
    // result alone doesn't tell a missing button from a missing card.
    static QPushButton *button(QWidget *card, const char *name) {
        return card ? card->findChild<QPushButton *>(QString::fromUtf8(name)) : nullptr;
    }
    // Reads the most recent logged body, keeping the order of the ids. No request, or a body that
    // isn't a JSON object, gives an empty list.
    static QStringList sentIDs(CollectionRequests &log) {
        const QList<QByteArray> bodies = log.takenBodies();
        QStringList ids;
        if (bodies.isEmpty()) return ids;
        for (const QJsonValue &id :
             QJsonDocument::fromJson(bodies.last()).object().value("fileIds").toArray())
            ids << id.toString();
        return ids;
    }

    // Each sheet holds a pointer to this navigator. Sheets are locals of the test body, so they
    // are destroyed before the fixture and its members.
    Navigator nav;
};

} // namespace

// Two selections: three folders and a trashed item, which leave nothing to ask about, then 25
// files, which are cut to 20.
TEST_F(SuggestionsSheetTest, OnlyFilesOutsideTheTrashAreAskedAboutTwentyAtMost) {
    std::vector<DriveItem> items;
    for (int i = 0; i < 3; ++i) {
        DriveItem folder;
        folder.id = QStringLiteral("d%1").arg(i);
        folder.kind = ItemKind::folder;
        items.push_back(folder);
    }
    // Its kind stays at the default, as for the files further down that are asked about, so the
    // trash date alone is what excludes it.
    DriveItem trashed;
    trashed.id = QStringLiteral("t");
    trashed.trashedAt = Date::fromSeconds(10);
    items.push_back(trashed);
    std::unique_ptr<SuggestionsSheet> made = sheet(items);
    EXPECT_EQ(made->objectName(), QStringLiteral("suggestions-sheet"));
    EXPECT_EQ(made->size(), QSize(680, 600));
    ASSERT_TRUE(answered(*made));
    EXPECT_EQ(made->body()->currentWidget(), made->failedState());
    EXPECT_EQ(made->failedState()->titleView()->text(), QStringLiteral("Pas de suggestion"));
    EXPECT_EQ(made->failedState()->messageView()->text(),
              QStringLiteral("Sélectionnez des fichiers (pas des dossiers) pour obtenir des suggestions."));
    // Retrying can't make the selection eligible: the same page must come back, still without a
    // request.
    made->retry();
    settle();
    EXPECT_EQ(made->body()->currentWidget(), made->failedState());
    EXPECT_EQ(requests->count(QStringLiteral("suggest")), 0);

    // Twenty-five files: the first twenty, in order.
    std::vector<DriveItem> files;
    for (int i = 0; i < 25; ++i) {
        DriveItem file;
        file.id = QStringLiteral("f%1").arg(i);
        files.push_back(file);
    }
    answer(QJsonObject{{"suggestions", QJsonArray()}});
    // The new sheet is built before the assignment destroys the old one, so both exist for a
    // moment.
    made = sheet(files);
    // Read before answered(), while the request is still pending. The count is the capped one, 20,
    // not the 25 files passed in.
    EXPECT_EQ(made->loadingLabel()->text(), QStringLiteral("Le modèle lit le début de 20 documents…"));
    ASSERT_TRUE(answered(*made));
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("f%1").arg(i);
    // The ids must be f0 to f19 in selection order; f20 to f24 are dropped.
    EXPECT_EQ(sentIDs(*requests), expected);
    EXPECT_EQ(emptyTitle(*made), QStringLiteral("Rien à proposer"));
    EXPECT_EQ(made->body()->currentWidget(), made->emptyState());
    // French uses the singular for zero as well as for one.
    EXPECT_EQ(SuggestionsSheet::loadingText(1), QStringLiteral("Le modèle lit le début de 1 document…"));
    EXPECT_EQ(SuggestionsSheet::loadingText(0), QStringLiteral("Le modèle lit le début de 0 document…"));
}

TEST_F(SuggestionsSheetTest, ProviderLabels) {
    const std::optional<QString> none;
    EXPECT_EQ(SuggestionsSheet::providerLabel(QStringLiteral("local"), QStringLiteral("small")),
              QStringLiteral("small via local"));
    // "via" belongs to the provider, so it goes when the provider is absent and stays when only
    // the model is.
    EXPECT_EQ(SuggestionsSheet::providerLabel(none, QStringLiteral("small")), QStringLiteral("small"));
    EXPECT_EQ(SuggestionsSheet::providerLabel(QStringLiteral("local"), none), QStringLiteral("via local"));
    EXPECT_EQ(SuggestionsSheet::providerLabel(none, none), QString());
}

TEST_F(SuggestionsSheetTest, CardsShowTheLinesThatWouldChangeSomething) {
    const DriveItem archives = mirrored(QStringLiteral("Archives"), true);
    const DriveItem invoice = mirrored(QStringLiteral("facture mars.pdf"));
    const DriveItem same = mirrored(QStringLiteral("Café.txt"));
    const DriveItem inPlace = mirrored(QStringLiteral("Rangé.txt"), false, archives.id);
    ASSERT_FALSE(inPlace.id.isEmpty());
    // One answer covers four cases: a suggestion with every field, a name that changes nothing, a
    // folder the file is already in, and a file that isn't in the mirror.
    answer(QJsonObject{
        {"provider", "local"},
        {"model", "small"},
        {"suggestions",
         QJsonArray{
             QJsonObject{{"fileId", invoice.id},
                         {"name", "2026-03 Facture & co.pdf"},
                         {"folder", QJsonObject{{"id", "absent"}, {"path", "Factures/2026"}}},
                         {"tags", QJsonArray{"facture", "mars, avril"}},
                         {"category", ""},
                         {"reason", "Le nom dit la date."}},
             // Canonically the same name, already in its folder: the top line alone.
             QJsonObject{{"fileId", same.id}, {"name", QStringLiteral("Cafe\u0301.txt")}, {"reason", ""}},
             QJsonObject{{"fileId", inPlace.id},
                         {"folder", QJsonObject{{"id", archives.id}, {"path", "Archives"}}}},
             // A file the mirror lacks: no card, but a row.
             QJsonObject{{"fileId", "ailleurs"}, {"name", "x"}},
         }}});
    std::unique_ptr<SuggestionsSheet> made = sheet({invoice, same, inPlace});
    ASSERT_TRUE(answered(*made));
    EXPECT_EQ(made->body()->currentWidget(), made->listPage());
    EXPECT_EQ(made->footer()->text(),
              QStringLiteral("Proposé par small via local. Une proposition de modèle peut se "
                             "tromper : lisez-la avant de l’appliquer."));
    // Four suggestions give three cards, as the unknown file gets none.
    EXPECT_EQ(made->cardsBox()->findChildren<NBOCard *>().size(), 3);
    EXPECT_FALSE(cardOf(*made, QStringLiteral("ailleurs")));

    QWidget *first = cardOf(*made, invoice.id);
    ASSERT_TRUE(first);
    ASSERT_TRUE(button(first, "apply-name"));
    EXPECT_TRUE(button(first, "apply-name")->isEnabled());
    ASSERT_TRUE(button(first, "apply-folder"));
    EXPECT_FALSE(button(first, "apply-folder")->isEnabled()) << "the folder is not in the mirror";
    EXPECT_TRUE(first->findChild<NBOText *>(QStringLiteral("missing-folder")));
    // Tags are joined with a comma and a space, so the single tag "mars, avril" reads like two.
    // The empty category adds nothing to this text.
    EXPECT_EQ(first->findChild<NBOText *>(QStringLiteral("tags"))->text(),
              QStringLiteral("Étiquettes proposées : facture, mars, avril"));
    ASSERT_TRUE(first->findChild<NBOPill *>());
    EXPECT_EQ(first->findChild<NBOPill *>()->symbol(), QStringLiteral("tag"));

    // The two spellings of "Café" differ in code points, a single é against e plus a combining
    // accent, so a plain string comparison would wrongly offer a rename.
    QWidget *equal = cardOf(*made, same.id);
    ASSERT_TRUE(equal);
    EXPECT_FALSE(button(equal, "apply-name"));
    EXPECT_FALSE(equal->findChild<NBOText *>(QStringLiteral("reason")));
    EXPECT_FALSE(button(cardOf(*made, inPlace.id), "apply-folder"));

    // Applying the rename goes through the journal: the mirror row takes the
    // name, so the line goes; the mark stays in `applied`.
    button(first, "apply-name")->click();
    ASSERT_TRUE(waitUntil([&] { return model->item(invoice.id)->name == u"2026-03 Facture & co.pdf"; }));
    settle();
    EXPECT_TRUE(made->applied().contains(invoice.id + QStringLiteral("|name")));
    // Looked up again because the list may have rebuilt its cards after the rename, which would
    // leave the earlier pointer dangling.
    first = cardOf(*made, invoice.id);
    ASSERT_TRUE(first);
    EXPECT_FALSE(button(first, "apply-name"));

    // Set aside every card: the row of the absent file still holds the list.
    for (const DriveItem &item : {invoice, same, inPlace}) {
        QWidget *card = cardOf(*made, item.id);
        ASSERT_TRUE(card);
        card->findChild<QAbstractButton *>(QStringLiteral("dismiss"))->click();
        settle();
    }
    // Three of four suggestions are set aside, so one remains and the sheet stays on the list
    // page, though it shows no card.
    EXPECT_EQ(made->body()->currentWidget(), made->listPage());
    EXPECT_EQ(made->cardsBox()->findChildren<NBOCard *>().size(), 0);
    EXPECT_EQ(made->dismissed().size(), 3);
}

TEST_F(SuggestionsSheetTest, MovesApplyAndSettingAsideEmptiesTheSheet) {
    const DriveItem archives = mirrored(QStringLiteral("Archives"), true);
    const DriveItem report = mirrored(QStringLiteral("rapport.pdf"));
    answer(QJsonObject{
        {"suggestions",
         QJsonArray{QJsonObject{{"fileId", report.id},
                                {"folder", QJsonObject{{"id", archives.id}, {"path", "Archives"}}}}}}});
    std::unique_ptr<SuggestionsSheet> made = sheet({report});
    ASSERT_TRUE(answered(*made));
    EXPECT_EQ(
        made->footer()->text(),
        QStringLiteral(
            "Proposé par . Une proposition de modèle peut se tromper : lisez-la avant de l’appliquer."));
    QPushButton *move = button(cardOf(*made, report.id), "apply-folder");
    ASSERT_TRUE(move);
    // Enabled here because the proposed folder is in the mirror, unlike the "absent" one in the
    // previous test.
    ASSERT_TRUE(move->isEnabled());
    move->click();
    ASSERT_TRUE(waitUntil([&] { return model->item(report.id)->parentID == archives.id; }));
    settle();
    EXPECT_TRUE(made->applied().contains(report.id + QStringLiteral("|folder")));
    // Applying removes the folder line but not the card, which stays until it is set aside.
    EXPECT_FALSE(button(cardOf(*made, report.id), "apply-folder"));
    cardOf(*made, report.id)->findChild<QAbstractButton *>(QStringLiteral("dismiss"))->click();
    settle();
    // The only suggestion is now dismissed, so the empty page appears, with a different title from
    // the one for an answer that held no suggestions.
    EXPECT_EQ(made->body()->currentWidget(), made->emptyState());
    EXPECT_EQ(emptyTitle(*made), QStringLiteral("Tout est traité"));
    EXPECT_EQ(made->emptyState()->messageView()->text(),
              QStringLiteral("Vous avez appliqué ou écarté chaque proposition."));
}

TEST_F(SuggestionsSheetTest, AFailureOffersARetryThatKeepsTheMarks) {
    const DriveItem a = mirrored(QStringLiteral("a.txt"));
    const DriveItem b = mirrored(QStringLiteral("b.txt"));
    answer(QJsonObject{{"error", "provider_error"}}, 502);
    std::unique_ptr<SuggestionsSheet> made = sheet({a, b});
    EXPECT_EQ(made->loadingLabel()->text(), QStringLiteral("Le modèle lit le début de 2 documents…"));
    ASSERT_TRUE(answered(*made));
    EXPECT_EQ(made->body()->currentWidget(), made->failedState());
    EXPECT_FALSE(made->failedState()->messageView()->text().isEmpty());
    // Replaces the 502 before the click, so that the retry meets the good answer.
    answer(QJsonObject{{"suggestions", QJsonArray{QJsonObject{{"fileId", a.id}, {"name", "A.txt"}},
                                                  QJsonObject{{"fileId", b.id}, {"name", "B.txt"}}}}});
    made->failedState()->findChild<QPushButton *>()->click();
    // Waits for the ready state instead of calling answered(): the failed state isn't loading
    // either, so that wait could end before the retry had begun.
    ASSERT_TRUE(waitUntil([&] { return made->state().isReady(); }));
    settle();
    cardOf(*made, a.id)->findChild<QAbstractButton *>(QStringLiteral("dismiss"))->click();
    settle();
    EXPECT_FALSE(cardOf(*made, a.id));
    ASSERT_TRUE(cardOf(*made, b.id));
    // Escape closes the sheet like "Terminé".
    QTest::keyClick(made.get(), Qt::Key_Escape);
    EXPECT_FALSE(made->isVisible());
}
