// "Liens de dépôt": the state badges, a link's caption and menu, a deposit's
// line, and the list as a person uses it against a scripted server (the
// empty state after a failed load, the root link, pause, renewal,
// revocation, the deposits panel, the reload when a sheet closes).

#include "app/sharing/PortalsView.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/sharing/PortalTexts.h"
#include "app/sharing/PortalsState.h"
#include "app/sharing/StatusBadge.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/store/MetadataStore.h"
#include "tests/app/sharing/SharingFixture.h"
#include "tests/app/sharing/SharingSamples.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Turns a link's menu into a list of titles that can be compared in one go, with " !" after the
// destructive entries. The empty last argument is enough because the entries are read and not
// triggered.
std::vector<QString> portalMenuTitles(const DepositPortal &portal, bool shown) {
    std::vector<QString> out;
    for (const ItemMenuEntry &entry : portalRowMenu(portal, shown, {}))
        out.push_back(entry.title + (entry.destructive ? QStringLiteral(" !") : QString()));
    return out;
}

// Builds the body of the list request: a bare JSON array of records. With no records it gives
// "[]", an empty but successful list.
QByteArray portalList(std::initializer_list<QJsonObject> portals) {
    QJsonArray array;
    for (const QJsonObject &portal : portals)
        array.append(portal);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The state and the revocation date are set separately, as they are separate keys in the record. A
// caller who wants a revoked link passes both.
QJsonObject portalWith(const QString &id, const QString &state, bool revoked = false) {
    QJsonObject record = portalRecord();
    record["id"] = id;
    record["state"] = state;
    if (revoked) record["revokedAt"] = "2023-11-15T10:00:00.000Z";
    return record;
}

// Without a folder the "folderId" key is left out altogether, which is the case where the
// deposit's line has no button.
QJsonObject deposit(const QString &id, const QString &status, const QString &name, int rejected,
                    std::optional<QString> folder) {
    QJsonObject record{{"id", id},
                       {"ref", "R-1"},
                       {"status", status},
                       {"name", name},
                       {"email", ""},
                       {"reference", ""},
                       {"createdAt", "2023-11-14T22:13:20.000Z"},
                       {"files", 3},
                       {"placed", 3},
                       {"rejected", rejected},
                       {"bytes", 2048}};
    if (folder) record["folderId"] = *folder;
    return record;
}

} // namespace

// Covers the texts as plain functions, without a view or a server. Links are built from their
// default values, so each step shows what one more field adds.
TEST(PortalTexts, BadgesCaptionsAndMenus) {
    struct Badge {
        const char *state;
        QString text;
        const ThemeColor *color;
    };
    // States are matched exactly, including case: "Open" and an empty state both fall through to
    // the text for a deleted folder.
    const Badge badges[] = {{"open", QStringLiteral("Ouvert"), &NBOTheme::success()},
                            {"paused", QStringLiteral("En pause"), &NBOTheme::textSecondary()},
                            {"revoked", QStringLiteral("Révoqué"), &NBOTheme::textSecondary()},
                            {"expired", QStringLiteral("Expiré"), &NBOTheme::warning()},
                            {"full", QStringLiteral("Plein"), &NBOTheme::warning()},
                            {"Open", QStringLiteral("Dossier supprimé"), &NBOTheme::textSecondary()},
                            {"", QStringLiteral("Dossier supprimé"), &NBOTheme::textSecondary()}};
    for (const Badge &b : badges) {
        EXPECT_EQ(portalStateStyle(QString::fromUtf8(b.state)).text, b.text) << b.state;
        // The light variant stands for the colour, compared with the theme's own value so that a
        // change of theme doesn't break the test.
        EXPECT_EQ(portalStateStyle(QString::fromUtf8(b.state)).color.light, b.color->light) << b.state;
    }

    // No folder name is set, which reads as the drive's root. An empty name, set a few lines
    // below, has to read the same.
    DepositPortal portal;
    portal.maxTotalBytes = 5'000'000'000;
    EXPECT_EQ(portalCaption(portal), QStringLiteral("dans « Mon Drive » · 0 dépôt(s) · ") +
                                         formatByteCount(0) + QStringLiteral(" reçus sur ") +
                                         formatByteCount(5'000'000'000));
    portal.folderName = QString();
    EXPECT_TRUE(portalCaption(portal).startsWith(QStringLiteral("dans « Mon Drive » · ")));
    portal.folderName = QStringLiteral("Factures");
    portal.submissions = 4;
    // The expiry and the password are optional endings. With both set they come in this order,
    // after the received bytes.
    portal.expiresAt = Date{1800000000};
    portal.hasPassword = true;
    EXPECT_TRUE(portalCaption(portal).startsWith(QStringLiteral("dans « Factures » · 4 dépôt(s) · ")));
    EXPECT_TRUE(portalCaption(portal).endsWith(QStringLiteral(" · expire le ") +
                                               formatAbbreviatedDateTime(*portal.expiresAt) +
                                               QStringLiteral(" · mot de passe")));

    // "active" and "state" disagree on purpose: the menu offers to pause because the link is
    // active, although its state says expired.
    DepositPortal open;
    open.active = true;
    open.state = QStringLiteral("expired");
    EXPECT_EQ(portalMenuTitles(open, false),
              (std::vector<QString>{
                  QStringLiteral("Voir le dossier de réception"), QStringLiteral("Afficher les dépôts reçus"),
                  QStringLiteral("Mettre en pause"), QStringLiteral("Renouveler l’adresse et copier"),
                  QStringLiteral("Révoquer !")}));
    DepositPortal paused;
    // The second argument says whether the deposits are shown and changes the title of the second
    // entry. The link isn't active by default, so the third one offers to reopen it.
    EXPECT_EQ(portalMenuTitles(paused, true)[1], QStringLiteral("Masquer les dépôts"));
    EXPECT_EQ(portalMenuTitles(paused, true)[2], QStringLiteral("Rouvrir"));
    // A revocation date wins over "active": pausing and renewing disappear, and the last entry
    // removes the link from the list instead of revoking it.
    DepositPortal revoked;
    revoked.active = true;
    revoked.revokedAt = Date{1700000000};
    EXPECT_EQ(portalMenuTitles(revoked, false),
              (std::vector<QString>{QStringLiteral("Voir le dossier de réception"),
                                    QStringLiteral("Afficher les dépôts reçus"),
                                    QStringLiteral("Retirer de la liste !")}));
}

// The line is put together from date, name, counts and size. An empty name becomes "Anonyme", and
// the refused files are mentioned when there are some.
TEST(PortalTexts, TheLineOfADeposit) {
    PortalSubmission deposit;
    deposit.createdAt = Date{1700000000};
    deposit.placed = 3;
    deposit.bytes = 2048;
    const QString start = formatAbbreviatedDateTime(deposit.createdAt) + QStringLiteral(" · ");
    EXPECT_EQ(submissionLine(deposit),
              start + QStringLiteral("Anonyme · 3 fichier(s) accepté(s) · ") + formatByteCount(2048));
    deposit.name = QStringLiteral("Bruno Petit");
    deposit.rejected = 2;
    EXPECT_EQ(submissionLine(deposit),
              start + QStringLiteral("Bruno Petit · 3 fichier(s) accepté(s), 2 refusé(s) · ") +
                  formatByteCount(2048));
    EXPECT_EQ(submissionSymbol(QStringLiteral("completed")).symbol, QStringLiteral("checkmark.circle"));
    EXPECT_EQ(submissionSymbol(QStringLiteral("completed")).color.light, NBOTheme::success().light);
    EXPECT_EQ(submissionSymbol(QStringLiteral("rejected")).symbol, QStringLiteral("xmark.circle"));
    // Neither completed nor rejected, so it gets the clock in the secondary colour.
    EXPECT_EQ(submissionSymbol(QStringLiteral("uploading")).symbol, QStringLiteral("clock"));
    EXPECT_EQ(submissionSymbol(QStringLiteral("uploading")).color.light, NBOTheme::textSecondary().light);
}

namespace {

// Adds to SharingTest a local mirror with two folders, a navigator and the view. The tests script
// the list's replies, call open(), and then act on the view's state or click its widgets.
class PortalsViewTest : public SharingTest {
protected:
    PortalsViewTest() {
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // A root without a parent and one folder below it: enough to tell opening the drive's root
        // from opening an ordinary folder.
        store->upsert({driveItem(QStringLiteral("r0"), QString(), ItemKind::folder, std::nullopt),
                       driveItem(QStringLiteral("f1"), QStringLiteral("Factures"), ItemKind::folder,
                                 QStringLiteral("r0"))});
        // Records which folder is the root. The root link's form is opened on this item, and a
        // deposit placed in it leads to the drive's root.
        store->setMeta(QStringLiteral("root"), QStringLiteral("r0"));
        model.setStore(store);
    }
    // The view was given pointers to the model and the navigator, so it is destroyed while both
    // still exist.
    ~PortalsViewTest() override { view.reset(); }

    // Not part of the constructor, because the view loads its list as it opens and the reply has
    // to be queued before that.
    void open() {
        view = std::make_unique<PortalsView>(&model, &nav);
        view->resize(700, 500);
        view->show();
        ASSERT_TRUE(idle());
    }
    // The list's loads are tracked apart from the model's background tasks, and an action can be
    // followed by a reload, so both must have come to rest.
    bool idle() {
        return waitUntil(
            [&] { return model.backgroundTaskCount() == 0 && !view->state()->loads()->isRunning(); });
    }
    int page() const { return view->findChild<QStackedWidget *>()->currentIndex(); }
    // Rows that aren't visible in the view are passed over, so a row left hidden isn't taken for
    // the current one. Null means that no visible row has this id.
    QWidget *row(const QString &id) const {
        for (QWidget *r : view->findChildren<QWidget *>(QStringLiteral("portal-row")))
            if (r->property("linkId").toString() == id && r->isVisibleTo(view.get())) return r;
        return nullptr;
    }
    // Looked up at each use, as a reload can replace the list. An index outside the list fails in
    // at().
    const DepositPortal &portal(int at) const { return view->state()->portals().at(at); }
    // Matches by prefix, so "GET /api/v1/requests" also takes in the requests for a link's
    // deposits, whose path starts the same way.
    QList<QByteArray> requestsLike(const QByteArray &start) const {
        QList<QByteArray> out;
        for (const QByteArray &line : lines())
            if (line.startsWith(start)) out.append(line);
        return out;
    }

    std::shared_ptr<MetadataStore> store;
    Navigator nav;
    std::unique_ptr<PortalsView> view;
};

} // namespace

// A failed first load must not leave an endless spinner or a bare list: the empty page appears
// with the failure's text in place of its usual message.
TEST_F(PortalsViewTest, AFailedFirstLoadShowsItsTextAndOffersTheRootLink) {
    server.enqueue("GET", "/api/v1/requests",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"Interdit"})"));
    open();
    EXPECT_FALSE(view->state()->loading());
    // Page 2 is the empty state; page 0, seen in the next test, is the list.
    EXPECT_EQ(page(), 2);
    auto *empty = view->findChild<NBOEmptyState *>();
    EXPECT_EQ(empty->titleView()->text(), QStringLiteral("Aucun lien de dépôt"));
    EXPECT_EQ(empty->messageView()->text(), *view->state()->error());
    EXPECT_FALSE(empty->messageView()->text().isEmpty());

    // The root link opens the form on the mirror's root; the sheet's change reloads.
    server.clearRequests();
    // Two replies are queued, one for the reload when the sheet opens and one for the reload when
    // it closes.
    server.enqueue("GET", "/api/v1/requests", ScriptedReply::json(200, portalList({})), 2);
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("portals-create-root")), Qt::LeftButton);
    ASSERT_TRUE(nav.sheet().has_value());
    EXPECT_EQ(*nav.sheet(), SheetKind::portal(*model.item(QStringLiteral("r0"))));
    ASSERT_TRUE(idle());
    // Closes the sheet as the navigator sees it, which is what sets off the second reload.
    nav.setSheet(std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(requestsLike("GET /api/v1/requests").size(), 2);
    // The list has now loaded and is empty, so the failure's text has given way to the usual
    // invitation. The first 26 characters are enough to recognise it.
    EXPECT_EQ(empty->messageView()->text().left(26), QStringLiteral("Créez un lien de dépôt dep"));
}

// Follows one link through its actions in order. Later steps rest on earlier ones: the new address
// from the renewal has to survive a failed revocation and go with a successful one.
TEST_F(PortalsViewTest, PauseRenewAndRevoke) {
    // The last argument keeps this reply available for the reloads that follow the actions, so the
    // list itself stays the same throughout.
    server.enqueue("GET", "/api/v1/requests",
                   ScriptedReply::json(
                       200, portalList({portalWith("rq-1", "open"), portalWith("rq-2", "revoked", true)})),
                   -1);
    open();
    ASSERT_EQ(page(), 0);
    ASSERT_NE(row(QStringLiteral("rq-1")), nullptr);
    EXPECT_EQ(row(QStringLiteral("rq-1"))->findChild<StatusBadge *>()->text(), QStringLiteral("Ouvert"));

    server.clearRequests();
    server.enqueue("PATCH", "/api/v1/requests/rq-1", ScriptedReply::json(200, json(portalRecord())));
    view->state()->setActive(portal(0), false);
    ASSERT_TRUE(idle());
    // Just the changed key is sent. The pause is the first request since the record was cleared,
    // hence value(0).
    EXPECT_EQ(server.requests().value(0).body, QByteArray(R"({"active":false})"));
    EXPECT_EQ(requestsLike("GET /api/v1/requests").size(), 1);

    // Two different addresses, so that the checks can tell the second renewal from the first.
    server.enqueue("POST", "/api/v1/requests/rq-1/rotate",
                   ScriptedReply::json(200, R"({"url":"https://nubo.test/r/A"})"));
    server.enqueue("POST", "/api/v1/requests/rq-1/rotate",
                   ScriptedReply::json(200, R"({"url":"https://nubo.test/r/B"})"));
    view->state()->rotate(portal(0));
    ASSERT_TRUE(idle());
    view->state()->rotate(portal(0));
    ASSERT_TRUE(idle());
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/r/B"));
    EXPECT_EQ(model.banner()->text,
              QStringLiteral("Nouvelle adresse copiée. L’ancienne ne fonctionne plus."));
    const QList<QLineEdit *> addresses = row(QStringLiteral("rq-1"))->findChildren<QLineEdit *>();
    // The second renewal has to replace the address shown in the row and not add a field next to
    // the first.
    ASSERT_EQ(addresses.size(), 1);
    EXPECT_EQ(addresses.first()->text(), QStringLiteral("https://nubo.test/r/B"));

    // A failed revocation: the error banner, nothing else.
    server.clearRequests();
    server.enqueue("DELETE", "/api/v1/requests/rq-1",
                   ScriptedReply::json(403, R"({"error":"x","message":"Non"})"));
    view->state()->revoke(portal(0), false);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(model.banner()->isError);
    // The link still works after a failed revocation, so its new address stays on show, and the
    // list isn't loaded again.
    EXPECT_TRUE(view->state()->fresh(QStringLiteral("rq-1")).has_value());
    EXPECT_TRUE(requestsLike("GET").isEmpty());

    server.enqueue("DELETE", "/api/v1/requests/rq-1", ScriptedReply::json(200, "{}"));
    server.enqueue("DELETE", "/api/v1/requests/rq-2", ScriptedReply::json(200, "{}"));
    // Clears the recorded requests, not the replies queued just above, which the next two calls
    // use.
    server.clearRequests();
    view->state()->revoke(portal(0), false);
    ASSERT_TRUE(idle());
    // The second argument asks for a link that is already revoked to be removed from the list; it
    // goes out as "?purge=1".
    view->state()->revoke(portal(1), true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(requestsLike("DELETE"),
              (QList<QByteArray>{"DELETE /api/v1/requests/rq-1", "DELETE /api/v1/requests/rq-2?purge=1"}));
    EXPECT_FALSE(view->state()->fresh(QStringLiteral("rq-1")).has_value());
    // The scripted list still contains the link, so its row remains. What has to go is the address
    // that no longer works.
    EXPECT_TRUE(row(QStringLiteral("rq-1"))->findChildren<QLineEdit *>().isEmpty());
    // One reload for each successful call.
    EXPECT_EQ(requestsLike("GET /api/v1/requests").size(), 2);
}

// The panel keeps nothing between openings. Three different answers are queued (no deposits, two
// deposits, a refusal), and each opening has to show the next one.
TEST_F(PortalsViewTest, TheDepositsPanelFetchesEachTimeItOpens) {
    server.enqueue("GET", "/api/v1/requests",
                   ScriptedReply::json(200, portalList({portalWith("rq-1", "open")})), -1);
    open();
    server.enqueue("GET", "/api/v1/requests/rq-1/submissions", ScriptedReply::json(200, "[]"));
    QJsonArray deposits{deposit("d1", "completed", "", 0, QStringLiteral("r0")),
                        deposit("d2", "rejected", "Bruno", 2, std::nullopt)};
    server.enqueue("GET", "/api/v1/requests/rq-1/submissions",
                   ScriptedReply::json(200, QJsonDocument(deposits).toJson(QJsonDocument::Compact)));
    server.enqueue("GET", "/api/v1/requests/rq-1/submissions",
                   ScriptedReply::json(403, R"({"error":"x","message":"y"})"));

    view->state()->toggleSubmissions(portal(0));
    ASSERT_TRUE(idle());
    EXPECT_NE(row(QStringLiteral("rq-1"))->findChild<NBOText *>(QStringLiteral("portal-no-deposits")),
              nullptr);
    // The menu's wording follows from whether deposits are held for the link, here an empty list:
    // having none is not the same as a closed panel.
    EXPECT_EQ(
        portalRowMenu(portal(0), view->state()->submissions(QStringLiteral("rq-1")).has_value(), {})[1].title,
        QStringLiteral("Masquer les dépôts"));

    // Closing drops the deposits at once and needs no request, so there is nothing to wait for.
    view->state()->toggleSubmissions(portal(0));
    EXPECT_FALSE(view->state()->submissions(QStringLiteral("rq-1")).has_value());
    view->state()->toggleSubmissions(portal(0));
    ASSERT_TRUE(idle());
    const QList<QWidget *> lines =
        row(QStringLiteral("rq-1"))->findChildren<QWidget *>(QStringLiteral("portal-deposit"));
    // Must hold before the lines are read by index.
    ASSERT_EQ(lines.size(), 2);
    // Only the deposit with a folder opens it; the root's id opens the drive's root.
    ASSERT_EQ(lines[0]->findChildren<QPushButton *>().size(), 1);
    EXPECT_TRUE(lines[1]->findChildren<QPushButton *>().isEmpty());
    // Moves away from the root first; otherwise finding the root after the click would prove
    // nothing.
    nav.navigate(QStringLiteral("f1"), Navigator::Direction::deeper);
    QTest::mouseClick(lines[0]->findChild<QPushButton *>(), Qt::LeftButton);
    // The root is expressed as no folder at all, so the mirror's id "r0" must not be kept as the
    // folder id.
    EXPECT_EQ(nav.folderID(), std::nullopt);
    view->showFolder(QStringLiteral("f1"));
    EXPECT_EQ(nav.folderID(), QStringLiteral("f1"));

    // A failed fetch: the error banner, the panel closed.
    view->state()->toggleSubmissions(portal(0));
    // The call before this one closes the open panel, and this one opens it again and meets the
    // 403.
    view->state()->toggleSubmissions(portal(0));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(view->state()->submissions(QStringLiteral("rq-1")).has_value());
    ASSERT_TRUE(model.banner().has_value());
    EXPECT_TRUE(model.banner()->isError);
}
