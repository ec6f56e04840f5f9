/*
 * Drives the account settings against scripted answers and checks the visible rows, the texts and
 * the requests sent. Answers are queued before the action that asks for them; showing a widget
 * starts its load, and each test waits for the resulting state before it looks at the rows. The
 * account tab lists the sessions itself with a server of the first version, and shows the devices
 * and AI consent sections once the server's version is 2. A change made by the user is followed by
 * a reload, and the reload decides what is shown.
 */
#include "app/settings/AccountSettings.h"
#include "app/settings/AIConsentSection.h"
#include "app/settings/DevicesSection.h"
#include "app/settings/SettingsParts.h"
#include "app/ui/Components.h"
#include "core/model/Listing.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/settings/SettingsFixture.h"

#include <QMessageBox>
#include <QPushButton>

namespace nubo::test {
namespace {

using testserver::ScriptedReply;

// The second session has no device name, so its title reads "Navigateur", and its id contains a
// slash to test how the path is built.
const QByteArray coreSessions =
    R"([{"id":"me","createdAt":"2024-01-01T00:00:00Z","lastSeenAt":"2024-01-02T00:00:00Z","ip":"10.0.0.1",)"
    R"("userAgent":"ua","method":"passkey","kind":"device","deviceName":"Poste","current":true},)"
    R"({"id":"a/b","createdAt":"2024-01-01T00:00:00Z","lastSeenAt":"2024-01-02T00:00:00Z","ip":"10.0.0.9",)"
    R"("userAgent":"ua","method":"password","current":false}])";

// The second device has an empty address and markup in its name: the first shows in the detail
// line, the second must appear as typed.
const QByteArray nextSessions =
    R"([{"id":"me","createdAt":"2024-01-01T00:00:00Z","lastSeenAt":"2024-01-02T00:00:00Z","ip":"10.0.0.1",)"
    R"("userAgent":"ua","method":"passkey","kind":"device","deviceName":"Poste","current":true,)"
    R"("client":{"platform":"linux","version":"2.1"}},)"
    R"({"id":"phone","createdAt":"2024-01-01T00:00:00Z","lastSeenAt":"2024-01-02T00:00:00Z","ip":"",)"
    R"("userAgent":"ua","method":"code","kind":"device","deviceName":"<b>Tél</b>","current":false,)"
    R"("client":{"platform":"ios","version":"2.0","os":"17.4"}}])";

// `server` and `account` are the two consents to external providers. The list is fixed: a local
// provider with one model, Mistral, and an external one, Ext AI, with none.
QByteArray providers(bool server, bool account) {
    return QByteArrayLiteral(R"({"enabled":true,"externalAllowed":true,"external":{"server":)") +
           (server ? "true" : "false") + R"(,"account":)" + (account ? "true" : "false") +
           R"(},"providers":[{"id":"l","label":"Local","local":true,"configured":true,"models":[{"id":"m","label":"Mistral"}]},)"
           R"({"id":"e","label":"Ext AI","local":false,"configured":true,"models":[]}]})";
}

class AccountTest : public SettingsTest {
protected:
    AccountTest() { connectClients(); }
    // The widgets named `name` that nothing hid (rows replaced by a reload
    // are hidden at once and deleted later; new rows show at the next turn).
    template <class T> static QList<T *> shown(QWidget *root, const QString &name) {
        // Walks up the parents, because a widget in a hidden row is not itself marked hidden. The
        // walk stops before the root, so a tab that has not been shown yet can be searched too.
        const auto hidden = [root](QWidget *widget) {
            // Qt also reports a new child as hidden until its parent shows it. The attribute tells
            // a widget that was hidden on purpose from one that is only waiting to be shown.
            for (; widget && widget != root; widget = widget->parentWidget())
                if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return true;
            return false;
        };
        QList<T *> list;
        for (T *widget : root->findChildren<T *>(name))
            if (!hidden(widget)) list << widget;
        return list;
    }
    // The texts come in the order findChildren() returns them, which the tests rely on when they
    // compare lists or pick a row by index.
    QStringList texts(QWidget *root, const QString &name) const {
        QStringList list;
        for (NBOText *text : shown<NBOText>(root, name))
            list << text->text();
        return list;
    }
    int revokeButtons(QWidget *root) const {
        return shown<QPushButton>(root, QStringLiteral("revoke-session")).size();
    }
    // Changes only the API number of the first version's description; setting it on the model is
    // what makes a visible tab switch its sections.
    void useSecondFamily() {
        ServerMeta meta = ServerMeta::v1();
        meta.api = 2;
        model.setMeta(meta);
    }
};

TEST_F(AccountTest, CoreListLoadsWhenShownAndRevokesBySegment) {
    // Used twice: by the load when the tab shows and by the reload after the revocation.
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, coreSessions), 2);
    server.enqueue("DELETE", "/api/v1/account/sessions/*", ScriptedReply::json(200, "{}"));
    AccountSettings tab(&model);
    EXPECT_EQ(texts(&tab, QStringLiteral("sessions-message")), QStringList{QStringLiteral("Chargement…")});
    tab.show();
    ASSERT_TRUE(waitFor([&] { return tab.sessions().size() == 2; }));
    EXPECT_EQ(texts(&tab, QStringLiteral("session-title")),
              (QStringList{QStringLiteral("Poste — cet appareil"), QStringLiteral("Navigateur")}));
    // Two rows but one button: the current session cannot be revoked from here.
    EXPECT_EQ(revokeButtons(&tab), 1);
    EXPECT_EQ(tab.consentSection(), nullptr);

    shown<QPushButton>(&tab, QStringLiteral("revoke-session")).at(0)->click();
    // Three requests: the list, the deletion and the list again.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 3; }));
    // The id is one path segment: "/" does not reach another session.
    EXPECT_EQ(lines().at(1), QByteArray("DELETE /api/v1/account/sessions/a%2Fb"));
    EXPECT_EQ(lines().at(2), QByteArray("GET /api/v1/account/sessions"));
}

TEST_F(AccountTest, AFailedLoadShowsOnlyWhileTheListIsEmptyAndARevocationFailureIsSilent) {
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(500, R"({"error":"boom"})"));
    AccountSettings tab(&model);
    tab.show();
    ASSERT_TRUE(waitFor([&] { return tab.error().has_value(); }));
    EXPECT_EQ(texts(&tab, QStringLiteral("sessions-message")), QStringList{*tab.error()});
    EXPECT_NE(*tab.error(), QStringLiteral("Chargement…"));

    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, coreSessions));
    tab.load();
    ASSERT_TRUE(waitFor([&] { return tab.sessions().size() == 2; }));
    // A load that succeeds clears the error of the one before.
    EXPECT_FALSE(tab.error());
    server.enqueue("DELETE", "/api/v1/account/sessions/*", ScriptedReply::json(403, R"({"error":"non"})"));
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(500, R"({"error":"boom"})"));
    // Both the deletion and the reload after it fail here. An error is recorded, but with two rows
    // still in the list its text is not shown.
    tab.revoke(tab.sessions().at(1));
    ASSERT_TRUE(waitFor([&] { return tab.error().has_value(); }));
    // The list stays, without a text.
    EXPECT_EQ(tab.sessions().size(), 2U);
    EXPECT_TRUE(texts(&tab, QStringLiteral("sessions-message")).isEmpty());
}

TEST_F(AccountTest, AccountRowsAndAnEmptyListReadLoading) {
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, "[]"));
    AccountSettings tab(&model);
    // Without an account both lines read a dash; setting one on the model updates the tab with no
    // reload.
    EXPECT_EQ(named<NBOText>(&tab, QStringLiteral("account-name"))->text(), QStringLiteral("—"));
    EXPECT_EQ(named<NBOText>(&tab, QStringLiteral("account-email"))->text(), QStringLiteral("—"));
    Account account;
    account.displayName = QStringLiteral("Zoé <i>M</i>");
    account.email = QStringLiteral("zoe@nubo.test");
    model.setAccount(account);
    // The name keeps its markup as plain characters.
    EXPECT_EQ(named<NBOText>(&tab, QStringLiteral("account-name"))->text(), QStringLiteral("Zoé <i>M</i>"));
    tab.show();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 1; }));
    QCoreApplication::processEvents();
    // The message cannot tell an empty list from one not loaded yet, so it still reads as loading.
    EXPECT_EQ(texts(&tab, QStringLiteral("sessions-message")), QStringList{QStringLiteral("Chargement…")});
    // The switch writes to the model's settings directly, so the new value can be read right after
    // the click.
    named<MiniSwitch>(&tab, QStringLiteral("biometric-lock"))->click();
    EXPECT_TRUE(model.settings()->biometricLock());
}

TEST_F(AccountTest, TheSessionsAreaFollowsTheServersVersionWhileShown) {
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, coreSessions), -1);
    server.enqueue("GET", "/api/v1/ai/providers", ScriptedReply::json(200, providers(true, false)), -1);
    AccountSettings tab(&model);
    tab.show();
    ASSERT_TRUE(waitFor([&] { return tab.sessions().size() == 2; }));
    // The tab is already visible: the two sections must exist, and the first version's list be
    // hidden, as soon as the call returns. Their contents arrive later, hence the waits further
    // down.
    useSecondFamily();
    ASSERT_NE(tab.consentSection(), nullptr);
    ASSERT_NE(tab.devicesSection(), nullptr);
    EXPECT_TRUE(shown<QWidget>(&tab, QStringLiteral("core-sessions")).isEmpty());
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, nextSessions), -1);
    ASSERT_TRUE(waitFor([&] { return tab.devicesSection()->sessions().isReady(); }));
    ASSERT_TRUE(waitFor([&] { return tab.consentSection()->providers().has_value(); }));
}

TEST_F(AccountTest, SignOutAsksWithThePendingCountAndCancelChangesNothing) {
    AccountSettings tab(&model);
    // Returns while the question is still open, so the test can read the box and answer it.
    tab.confirmSignOut();
    ASSERT_NE(tab.signOutBox(), nullptr);
    EXPECT_EQ(tab.signOutBox()->text(), QStringLiteral("Se déconnecter de Nubo ?"));
    EXPECT_TRUE(
        tab.signOutBox()->informativeText().startsWith(QStringLiteral("La session de cet ordinateur")));
    tab.signOutBox()->reject();
    // The box goes away after the rejection, not necessarily during it, hence the wait.
    ASSERT_TRUE(waitFor([&] { return tab.signOutBox() == nullptr; }));
    // The phase the model started in: a sign-out would have moved it.
    EXPECT_EQ(model.phase(), AppModel::Phase::launching);
}

class DevicesTest : public AccountTest {};

TEST_F(DevicesTest, RowsShowTheServersSessionsAndRevokeAllButThisOne) {
    // One answer for the first load and one for the reload after the failed deletion.
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, nextSessions), 2);
    server.enqueue("DELETE", "/api/v1/account/sessions/phone", ScriptedReply::json(500, R"({"error":"x"})"));
    DevicesSection section(&model);
    EXPECT_EQ(texts(&section, QStringLiteral("devices-message")), QStringList{QStringLiteral("Chargement…")});
    section.show();
    ASSERT_TRUE(waitFor([&] { return section.sessions().isReady(); }));
    const QList<QWidget *> rows = shown<QWidget>(&section, QStringLiteral("device-row"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(texts(&section, QStringLiteral("device-name")),
              (QStringList{QStringLiteral("Poste"), QStringLiteral("<b>Tél</b>")}));
    // Only the current device carries the pill, and only the other one can be revoked.
    EXPECT_EQ(shown<NBOPill>(&section, QStringLiteral("device-current")).size(), 1);
    EXPECT_EQ(revokeButtons(&section), 1);
    const QStringList details = texts(&section, QStringLiteral("device-detail"));
    // The line joins the system, the app's version, the last visit and the address: "ios" with
    // "17.4" gives "iOS 17.4", and version 2.0 gives "Nubo 2.0".
    EXPECT_TRUE(details.at(1).startsWith(QStringLiteral("iOS 17.4 · Nubo 2.0 · vu ")))
        << details.at(1).toStdString();
    // The phone's address is empty, so the line ends with the separator that would precede it.
    EXPECT_TRUE(details.at(1).endsWith(QStringLiteral(" · ")));
    const QList<NBOSymbol *> symbols = shown<NBOSymbol>(&section, QStringLiteral("device-symbol"));
    // The accent colour marks the current device, the secondary text colour the other. Resolved
    // colours are compared, that is, the ones actually drawn.
    EXPECT_EQ(symbols.at(0)->color().resolved(), NBOTheme::accent().resolved());
    EXPECT_EQ(symbols.at(1)->color().resolved(), NBOTheme::textSecondary().resolved());
    EXPECT_EQ(symbols.at(1)->symbol(), QStringLiteral("iphone"));

    // A failed revocation: the reload shows the session still there, no message.
    shown<QPushButton>(&section, QStringLiteral("revoke-session")).at(0)->click();
    // The third request is the reload, sent although the deletion was refused.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 3; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return !shown<QWidget>(&section, QStringLiteral("device-row")).isEmpty(); }));
    EXPECT_EQ(section.sessions().value()->size(), 2U);
    EXPECT_TRUE(texts(&section, QStringLiteral("devices-message")).isEmpty());
}

TEST_F(DevicesTest, FailuresReplaceTheRowsAndAnEmptyListLeavesTheHeader) {
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(200, "[]"));
    DevicesSection section(&model);
    section.show();
    ASSERT_TRUE(waitFor([&] { return section.sessions().isReady(); }));
    // An empty list is a loaded state, not a failure: the box of rows goes, the header stays.
    EXPECT_TRUE(section.box()->isHidden());
    EXPECT_FALSE(section.header()->isHidden());
    server.enqueue("GET", "/api/v1/account/sessions", ScriptedReply::json(500, R"({"error":"boom"})"));
    section.load();
    ASSERT_TRUE(waitFor([&] { return section.sessions().isFailed(); }));
    // The failure's own text is the section's only message.
    EXPECT_EQ(texts(&section, QStringLiteral("devices-message")), QStringList{*section.sessions().failure()});
}

TEST_F(DevicesTest, WithoutTheSecondClientNothingChanges) {
    model.setNext(nullptr);
    DevicesSection section(&model);
    section.show();
    section.load();
    QCoreApplication::processEvents();
    // Without a client the section neither fails nor sends anything, whether it is shown or loaded
    // by hand.
    EXPECT_TRUE(section.sessions().isLoading());
    EXPECT_TRUE(server.requests().isEmpty());
}

class ConsentTest : public AccountTest {
protected:
    // Returns null while no switch is visible, so a wait can test for it. Call it again after each
    // reload rather than keep the pointer: a reload replaces the rows and deletes the old ones
    // later.
    ReportingSwitch *toggle(QWidget *root) const {
        const QList<ReportingSwitch *> list =
            shown<ReportingSwitch>(root, QStringLiteral("ai-external-toggle"));
        return list.isEmpty() ? nullptr : list.first();
    }
};

TEST_F(ConsentTest, AClickSendsTheConsentAloneAndOnlyTheReloadMovesTheSwitch) {
    server.enqueue("GET", "/api/v1/ai/providers", ScriptedReply::json(200, providers(true, false)));
    AIConsentSection section(&model);
    EXPECT_EQ(texts(&section, QStringLiteral("ai-message")), QStringList{QStringLiteral("Chargement…")});
    EXPECT_EQ(toggle(&section), nullptr);
    section.show();
    ASSERT_TRUE(waitFor([&] { return toggle(&section) != nullptr; }));
    EXPECT_EQ(shown<NBOText>(&section, QStringLiteral("ai-local-models")).at(0)->text(),
              QStringLiteral("Mistral"));
    EXPECT_TRUE(shown<NBOText>(&section, QStringLiteral("ai-explanation"))
                    .at(0)
                    ->text()
                    .startsWith(QStringLiteral("Fournisseurs externes configurés : Ext AI. ")));
    // The server's answer has the account's consent as false, and the switch follows it.
    EXPECT_FALSE(toggle(&section)->isChecked());

    server.enqueue("PATCH", "/api/v1/account", ScriptedReply::json(200, "{}"));
    // This answer, with the account's consent now true, is what finally checks the switch.
    server.enqueue("GET", "/api/v1/ai/providers", ScriptedReply::json(200, providers(true, true)), 1);
    toggle(&section)->click();
    // The click alone changes nothing.
    EXPECT_FALSE(toggle(&section)->isChecked());
    // The switch may be absent while the rows are rebuilt, so the pointer is tested before its
    // state.
    ASSERT_TRUE(waitFor([&] { return toggle(&section) && toggle(&section)->isChecked(); }));
    const QList<testserver::RecordedRequest> requests = server.requests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests.at(1).requestLine, QByteArray("PATCH /api/v1/account HTTP/1.1"));
    // The body holds the one changed field, so the request cannot overwrite anything else in the
    // account.
    EXPECT_EQ(requests.at(1).body, QByteArray(R"({"aiExternal":true})"));
}

TEST_F(ConsentTest, ARefusedChangeShowsItsTextOnlyWithoutAListAndTheSwitchWorksWithoutServerConsent) {
    server.enqueue("GET", "/api/v1/ai/providers", ScriptedReply::json(500, R"({"error":"boom"})"));
    AIConsentSection section(&model);
    section.show();
    ASSERT_TRUE(waitFor([&] { return section.error().has_value(); }));
    EXPECT_EQ(texts(&section, QStringLiteral("ai-message")), QStringList{*section.error()});

    // Two uses: the load just below and the reload after the refused change. The server's own
    // consent is false in both, which changes the explanation but leaves the switch usable.
    server.enqueue("GET", "/api/v1/ai/providers", ScriptedReply::json(200, providers(false, false)), 2);
    section.load();
    ASSERT_TRUE(waitFor([&] { return section.providers().has_value(); }));
    EXPECT_FALSE(section.error());
    EXPECT_TRUE(shown<NBOText>(&section, QStringLiteral("ai-explanation"))
                    .at(0)
                    ->text()
                    .startsWith(QStringLiteral("L’administrateur de ce serveur")));
    server.enqueue("PATCH", "/api/v1/account", ScriptedReply::json(403, R"({"error":"forbidden"})"));
    // The number of requests so far is also the index of the next one: after the failed load and
    // the good one it is 2, and the PATCH is found there.
    const int before = server.requests().size();
    int rebuilt = 0;
    // Connected only after both loads, so the counter sees nothing but the changes that follow the
    // click.
    QObject::connect(&section, &AIConsentSection::stateChanged, &section, [&rebuilt] { ++rebuilt; });
    toggle(&section)->click();
    // The failure's text, then the reload that clears it.
    ASSERT_TRUE(waitFor([&] { return rebuilt >= 2; }));
    EXPECT_EQ(server.requests().at(before).body, QByteArray(R"({"aiExternal":true})"));
    EXPECT_FALSE(section.error());
    // The reload still reports the account's consent as false, so the switch stays off.
    EXPECT_FALSE(toggle(&section)->isChecked());
    EXPECT_TRUE(texts(&section, QStringLiteral("ai-message")).isEmpty());
}

TEST_F(ConsentTest, WithoutTheSecondClientTheSectionReadsLoading) {
    // With no client there is no list to build a switch from, and the loading text stays rather
    // than an error.
    model.setNext(nullptr);
    AIConsentSection section(&model);
    section.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(&section, QStringLiteral("ai-message")), QStringList{QStringLiteral("Chargement…")});
    EXPECT_EQ(toggle(&section), nullptr);
}

} // namespace
} // namespace nubo::test
