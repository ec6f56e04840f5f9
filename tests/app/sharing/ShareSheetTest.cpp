// Share links: the status badges, a link's title, summary and menu, the
// creation body for the form's switches, and the share sheet as a person uses
// it against a scripted server (creation, copy, renewal, revocation, history).

#include "app/sharing/ShareSheet.h"
#include "app/model/AppModel.h"
#include "app/sharing/ShareRow.h"
#include "app/sharing/ShareState.h"
#include "app/sharing/ShareTexts.h"
#include "app/sharing/StatusBadge.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// This instant is Unix time 1700000000, the same one link() puts in createdAt. The history test
// parses this string back to build the date it expects.
const QString created = QStringLiteral("2023-11-14T22:13:20.000Z");

// A link's JSON as the scripted server lists it. It carries no url, so a sheet that has only
// loaded this record knows no address for the link. Expiry and download limit are absent too, and
// the counts are fixed at 3 views and 1 download.
QJsonObject shareRecord(const QString &id, const QString &status, const QString &label = QString()) {
    return {{"id", id},           {"type", "file"},      {"targetId", "p1"},     {"targetName", "Logo.png"},
            {"label", label},     {"canDownload", true}, {"hasPassword", false}, {"viewCount", 3},
            {"downloadCount", 1}, {"singleUse", false},  {"createdAt", created}, {"status", status}};
}

// Calling it with {} gives the body "[]", which is how the tests script an item that has no links.
QByteArray list(std::initializer_list<QJsonObject> links) {
    QJsonArray array;
    for (const QJsonObject &link : links)
        array.append(link);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The model-side counterpart of shareRecord for tests that need no server. Fields not set here
// keep ShareLink's defaults, which the summary test relies on: no download right, zero counts, no
// label.
ShareLink link(const QString &status) {
    ShareLink l;
    l.id = QStringLiteral("s1");
    l.status = status;
    l.createdAt = Date{1700000000};
    return l;
}

// Flattens a menu so one comparison covers wording, order and the destructive flag: a destructive
// entry gets " !" at its end, so "Révoquer" becomes "Révoquer !".
std::vector<QString> titles(const std::vector<ItemMenuEntry> &entries) {
    std::vector<QString> out;
    for (const ItemMenuEntry &entry : entries)
        out.push_back(entry.title + (entry.destructive ? QStringLiteral(" !") : QString()));
    return out;
}

} // namespace

// The status is matched by exact spelling and case. Whatever is not one of the four known words,
// "Active" and the empty string included, falls back to the deleted-target style.
TEST(ShareTexts, StatusBadgesMatchExactly) {
    struct Case {
        const char *status;
        QString text;
        const ThemeColor *color;
    };
    const Case cases[] = {
        {"active", QStringLiteral("Actif"), &NBOTheme::success()},
        {"revoked", QStringLiteral("Révoqué"), &NBOTheme::textSecondary()},
        {"expired", QStringLiteral("Expiré"), &NBOTheme::warning()},
        {"exhausted", QStringLiteral("Limite atteinte"), &NBOTheme::warning()},
        {"Active", QStringLiteral("Cible supprimée"), &NBOTheme::textSecondary()},
        {"", QStringLiteral("Cible supprimée"), &NBOTheme::textSecondary()},
        {"deleted", QStringLiteral("Cible supprimée"), &NBOTheme::textSecondary()},
    };
    for (const Case &c : cases) {
        const StatusStyle style = shareStatusStyle(QString::fromUtf8(c.status));
        EXPECT_EQ(style.text, c.text) << c.status;
        // Only the light variant is compared, so a wrong dark color would not fail here.
        EXPECT_EQ(style.color.light, c.color->light) << c.status;
    }
    StatusBadge badge(shareStatusStyle(QStringLiteral("active")));
    const QFontMetricsF metrics(NBOTheme::caption());
    // The text width is rounded up before the padding is added: a text 27.3 pixels wide gives 28 +
    // 12 = 40. Rounding down could clip the last letter.
    EXPECT_EQ(badge.sizeHint().width(),
              int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Actif")))) + 12);
    // Height follows the same order, the font's height rounded up and then 4 added, so it does not
    // depend on the text.
    EXPECT_EQ(badge.sizeHint().height(), int(std::ceil(metrics.height())) + 4);
}

TEST(ShareTexts, TitleAndSummaryOfALink) {
    ShareLink plain = link(QStringLiteral("active"));
    // With no label, the title falls back to the creation date.
    EXPECT_EQ(shareTitle(plain), QStringLiteral("Lien du ") + formatAbbreviatedDateTime(plain.createdAt));
    // Without a download limit the count stands alone as "0 téléchargement(s)". The parts for
    // password, expiry and single use are left out altogether rather than shown as off.
    EXPECT_EQ(shareSummary(plain),
              QStringLiteral("Consultation seule · 0 téléchargement(s) · 0 ouverture(s)"));

    // Every optional part is turned on at once, so the comparison below also fixes their order in
    // the summary.
    ShareLink full = plain;
    full.label = QStringLiteral("Pour Zoé");
    full.canDownload = true;
    full.hasPassword = true;
    full.expiresAt = Date{1800000000};
    full.maxDownloads = 5;
    // Together with the limit of 5 this becomes "2/5 téléchargements", which replaces the "(s)"
    // form used when there is no limit.
    full.downloadCount = 2;
    // A negative count from the server is printed as it is, neither clamped to 0 nor hidden.
    full.viewCount = -4;
    full.singleUse = true;
    EXPECT_EQ(shareTitle(full), QStringLiteral("Pour Zoé"));
    EXPECT_EQ(shareSummary(full),
              QStringLiteral("Téléchargement permis · mot de passe · expire le ") +
                  formatAbbreviatedDateTime(*full.expiresAt) +
                  QStringLiteral(" · 2/5 téléchargements · -4 ouverture(s) · usage unique"));

    // The singular is used at 1; 1000, the spin box's maximum, is printed without a thousands
    // separator.
    EXPECT_EQ(downloadLimitLabel(1), QStringLiteral("Au plus 1 téléchargement"));
    EXPECT_EQ(downloadLimitLabel(2), QStringLiteral("Au plus 2 téléchargements"));
    EXPECT_EQ(downloadLimitLabel(1000), QStringLiteral("Au plus 1000 téléchargements"));
}

TEST(ShareTexts, TheMenuFollowsTheStatusAndTheHistory) {
    // Only titles and flags are read from these menus and no entry is run, so a default set of
    // actions is enough.
    const ShareRowActions none;
    EXPECT_EQ(
        titles(shareRowMenu(link(QStringLiteral("active")), false, none)),
        (std::vector<QString>{QStringLiteral("Renouveler l’adresse et copier"), QStringLiteral("Révoquer !"),
                              QStringLiteral("Afficher l’historique d’accès")}));
    // Any status other than the exact "active" gets the removal menu, so "ACTIVE" and an unknown
    // word behave like a revoked link. The true passed below means the history is open, which
    // turns the last entry into the one that hides it.
    for (const char *status : {"revoked", "expired", "exhausted", "ACTIVE", "gone"})
        EXPECT_EQ(titles(shareRowMenu(link(QString::fromUtf8(status)), true, none)),
                  (std::vector<QString>{QStringLiteral("Retirer de la liste !"),
                                        QStringLiteral("Masquer l’historique")}))
            << status;
}

TEST(ShareTexts, CreationSettingsLeaveOutWhatIsSwitchedOff) {
    ShareFields fields = ShareFields::initial();
    // Values are filled in while their switches are still off. The settings must follow the
    // switches and not the mere presence of a value.
    fields.password = QStringLiteral("secret");
    fields.maxDownloads = 3;
    EXPECT_TRUE(canCreateShare(fields, false));
    ShareSettings off = shareSettings(fields);
    EXPECT_EQ(off.label, QString());
    EXPECT_EQ(off.canDownload, true);
    EXPECT_EQ(off.singleUse, false);
    // An empty outer optional means the setting is left out.
    EXPECT_FALSE(off.password.has_value());
    EXPECT_FALSE(off.expiresAt.has_value());
    EXPECT_FALSE(off.maxViews.has_value());
    EXPECT_FALSE(off.maxDownloads.has_value());

    fields.usePassword = true;
    fields.limitDownloads = true;
    fields.useExpiry = true;
    ShareSettings on = shareSettings(fields);
    // The expected value is wrapped twice because the field is an optional of an optional: the
    // setting has to be present and also hold a value.
    EXPECT_EQ(on.password, std::optional<std::optional<QString>>(QStringLiteral("secret")));
    EXPECT_EQ(on.maxDownloads, std::optional<std::optional<qint64>>(3));
    // Only presence is checked, since the date comes from ShareFields::initial() and is not fixed
    // by this test.
    ASSERT_TRUE(on.expiresAt.has_value());

    // Four characters as a person counts them; the switch off lifts the rule.
    struct Case {
        QString password;
        bool enabled;
    };
    // The third password is three letters each followed by a combining accent: 6 UTF-16 units but
    // 3 characters, so it is refused. The fourth is four emoji with a skin tone: 16 units but 4
    // characters, so it passes. Counting with QString::size() would wrongly accept the third.
    const Case cases[] = {{QStringLiteral("abc"), false},
                          {QStringLiteral("abcd"), true},
                          {QStringLiteral("e\u0301e\u0301e\u0301"), false},
                          {QStringLiteral("👍🏽👍🏽👍🏽👍🏽"), true}};
    for (const Case &c : cases) {
        fields.password = c.password;
        EXPECT_EQ(canCreateShare(fields, false), c.enabled) << c.password.toStdString();
    }
    // The password is still the valid four-emoji one from the last case, so the second argument
    // alone blocks creation here.
    EXPECT_FALSE(canCreateShare(fields, true));
    fields.usePassword = false;
    fields.password = QStringLiteral("a");
    EXPECT_TRUE(canCreateShare(fields, false));
}

namespace {

// Drives a real ShareSheet against the scripted server. A test calls open() first, queues the
// replies an action will need, triggers it through a widget or choose(), and then waits on
// settled() before checking anything.
class ShareSheetTest : public SharingTest {
protected:
    // Replies are queued before the sheet exists, so none of its requests can arrive unanswered. A
    // failed assertion here ends only this helper and not the calling test.
    void open(const DriveItem &item, const QByteArray &links) {
        // The sheet's load, then the model's reload of every link.
        server.enqueue("GET", "/api/v1/shares", ScriptedReply::json(200, links), 2);
        sheet = std::make_unique<ShareSheet>(&model, item);
        sheet->show();
        ASSERT_TRUE(settled());
    }
    // The sheet was given a pointer to the model, so it is destroyed first, while the base fixture
    // is still whole.
    ~ShareSheetTest() override { sheet.reset(); }

    // Looks a widget up by object name and type, and gives null when there is none. Most callers
    // dereference the result directly, so renaming an object in the sheet crashes those tests
    // instead of failing them.
    template <class T = QWidget> T *part(const char *name) const {
        return sheet->findChild<T *>(QLatin1String(name));
    }
    QPushButton *create() const { return part<QPushButton>("create-share"); }
    void flip(const char *name) { QTest::mouseClick(part<MiniSwitch>(name), Qt::LeftButton); }
    // QLineEdit::setText does not emit textEdited, which Qt reserves for edits by the user. It is
    // emitted by hand so that code listening for typing sees the change.
    static void type(QLineEdit *field, const QString &typed) {
        field->setText(typed);
        emit field->textEdited(typed);
    }
    // An action can be followed by reloads, so one idle flag is not enough: the sheet's own work,
    // the model's background tasks and the sheet's loads must all be finished at the same moment.
    // Gives false if that does not happen in time.
    bool settled() {
        return waitUntil([&] {
            return !sheet->state()->busy() && model.backgroundTaskCount() == 0 &&
                   !sheet->state()->loads()->isRunning();
        });
    }
    // Visibility is judged relative to the sheet, so hidden rows are skipped whether or not the
    // sheet itself is on screen.
    std::vector<ShareRow *> rows() const {
        std::vector<ShareRow *> out;
        for (ShareRow *row : sheet->findChildren<ShareRow *>())
            if (row->isVisibleTo(sheet.get())) out.push_back(row);
        return out;
    }
    // Gives null when no visible row has this id. Tests call it anew after each step instead of
    // keeping the pointer, since a reload may change the rows.
    ShareRow *row(const QString &id) const {
        for (ShareRow *r : rows())
            if (r->link().id == id) return r;
        return nullptr;
    }
    // Runs the row's menu entry titled `title`.
    void choose(const QString &id, const QString &title) {
        // The action only starts the work, so callers wait on settled() afterwards. A title that
        // matches no entry fails the test, which also catches a menu that does not suit the link's
        // status.
        ShareRow *r = row(id);
        ASSERT_NE(r, nullptr) << id.toStdString();
        for (const ItemMenuEntry &entry : r->menuEntries())
            if (entry.title == title) return entry.action();
        FAIL() << title.toStdString();
    }
    // Matches by prefix, so the ending of `start` matters: "GET /api/v1/shares?" picks the loads
    // filtered by item and leaves out paths such as /shares/s1/events.
    QList<QByteArray> requestsLike(const QByteArray &start) const {
        QList<QByteArray> out;
        for (const QByteArray &line : lines())
            if (line.startsWith(start)) out.append(line);
        return out;
    }

    // Its id is the targetId in shareRecord and the fileId expected in the requests, so the three
    // must change together.
    DriveItem logo =
        driveItem(QStringLiteral("p1"), QStringLiteral("Logo.png"), ItemKind::file, QStringLiteral("root"));
    std::unique_ptr<ShareSheet> sheet;
};

} // namespace

TEST_F(ShareSheetTest, ShownForAFileWithItsLinks) {
    open(logo, list({shareRecord("s1", "active", "Client"), shareRecord("s2", "revoked")}));
    EXPECT_EQ(sheet->size(), QSize(560, 640));
    EXPECT_EQ(readText(part<NBOText>("share-header")->text()), QStringLiteral("Partager « Logo.png »"));
    EXPECT_EQ(part<NBOText>("share-scope")->text(), QStringLiteral("Lien vers ce fichier, rien d’autre."));
    // value(0) gives an empty array when nothing matched, so a missing request fails the
    // comparison instead of reading out of bounds.
    EXPECT_EQ(requestsLike("GET /api/v1/shares?").value(0), QByteArray("GET /api/v1/shares?fileId=p1"));
    ASSERT_EQ(rows().size(), 2u);
    // The active link without an address shows the note; the revoked one nothing.
    EXPECT_NE(row("s1")->findChild<NBOText *>(QStringLiteral("share-address-note")), nullptr);
    EXPECT_EQ(row("s2")->findChild<NBOText *>(QStringLiteral("share-address-note")), nullptr);
    // The server's list holds no address, so even the active link has no address field until one
    // is created or renewed in this sheet.
    EXPECT_EQ(row("s1")->findChild<QLineEdit *>(QStringLiteral("share-address")), nullptr);
    EXPECT_EQ(row("s1")->menuButton()->accessibleName(), QStringLiteral("Actions du lien"));
    EXPECT_FALSE(part("share-error-section")->isVisibleTo(sheet.get()));
    EXPECT_EQ(part<QSpinBox>("share-max-downloads")->value(), 10);
    EXPECT_EQ(part<QSpinBox>("share-max-downloads")->minimum(), 1);
    EXPECT_EQ(part<QSpinBox>("share-max-downloads")->maximum(), 1000);
    // Qt turns autoDefault on for push buttons inside a dialog, and Return typed in a field could
    // then press one of them.
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
}

TEST_F(ShareSheetTest, AFolderWithoutLinks) {
    open(folder(QStringLiteral("f1"), QStringLiteral("Projets")), list({}));
    EXPECT_EQ(part<NBOText>("share-scope")->text(),
              QStringLiteral("Lien vers ce dossier et son contenu, rien d’autre."));
    // A folder is queried by folderId where a file uses fileId; the creation body makes the same
    // distinction.
    EXPECT_EQ(requestsLike("GET /api/v1/shares?").value(0), QByteArray("GET /api/v1/shares?folderId=f1"));
    EXPECT_NE(part("share-no-links"), nullptr);
    EXPECT_TRUE(rows().empty());
}

TEST_F(ShareSheetTest, CreationSendsTheSwitchedOnSettingsCopiesAndResetsTheForm) {
    open(logo, list({}));
    // The password gates the button while its switch is on.
    flip("share-use-password");
    // Turning the switch on with an empty password is enough to block creation.
    EXPECT_FALSE(create()->isEnabled());
    type(part<QLineEdit>("share-password"), QStringLiteral("abc"));
    EXPECT_FALSE(create()->isEnabled());
    type(part<QLineEdit>("share-password"), QStringLiteral("abcd"));
    EXPECT_TRUE(create()->isEnabled());
    // The spaces around the label are deliberate: the body checked below must carry them
    // untrimmed.
    type(part<QLineEdit>("share-label"), QStringLiteral(" Client "));
    flip("share-limit-downloads");
    // Unlike setText on a line edit, setValue emits valueChanged, so no signal has to be sent by
    // hand.
    part<QSpinBox>("share-max-downloads")->setValue(3);
    flip("share-single-use");

    server.enqueue("POST", "/api/v1/shares",
                   ScriptedReply::json(200, json({{"share", shareRecord("s9", "active", " Client ")},
                                                  {"url", "https://nubo.test/s/Ab12"}})));
    // Only the recorded requests are dropped; the reply queued above is still served. Without
    // this, requests().value(0) would be the load made by open() and not the POST.
    server.clearRequests();
    // Two replies again, because a creation is followed by a reload of the item's links and of the
    // model's full list.
    server.enqueue("GET", "/api/v1/shares",
                   ScriptedReply::json(200, list({shareRecord("s9", "active", " Client ")})), 2);
    QTest::mouseClick(create(), Qt::LeftButton);
    // Checked before settled() lets the event loop run: the click itself must switch the label and
    // disable the button, so a second click cannot create another link.
    EXPECT_EQ(create()->text(), QStringLiteral("Création…"));
    EXPECT_FALSE(create()->isEnabled());
    ASSERT_TRUE(settled());

    const testserver::RecordedRequest post = server.requests().value(0);
    EXPECT_EQ(post.method + ' ' + post.target, QByteArray("POST /api/v1/shares"));
    // The comparison is byte for byte, so key order counts. Expiry is switched off and therefore
    // has no key at all, not a null one.
    EXPECT_EQ(post.body, QByteArray(R"({"label":" Client ","canDownload":true,"singleUse":true,)"
                                    R"("password":"abcd","maxDownloads":3,"fileId":"p1"})"));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/s/Ab12"));
    ASSERT_TRUE(model.banner().has_value());
    EXPECT_EQ(model.banner()->text, QStringLiteral("Lien copié dans le presse-papiers."));
    EXPECT_FALSE(model.banner()->isError);
    // The label and the password go; the other settings stay.
    const ShareFields &fields = sheet->state()->fields();
    // Clearing the password together with its switch leaves the form ready for another link; an
    // empty password with the switch still on would block the button.
    EXPECT_EQ(fields.label, QString());
    EXPECT_EQ(fields.password, QString());
    EXPECT_FALSE(fields.usePassword);
    EXPECT_TRUE(fields.limitDownloads);
    EXPECT_EQ(fields.maxDownloads, 3);
    EXPECT_TRUE(fields.singleUse);
    EXPECT_EQ(part<QLineEdit>("share-label")->text(), QString());
    EXPECT_EQ(create()->text(), QStringLiteral("Créer et copier le lien"));
    // The new link shows its address and its QR code.
    ASSERT_NE(row("s9"), nullptr);
    // The reloaded list carries no url, so this address can only come from the POST's reply, kept
    // by the sheet across the reload.
    auto *address = row("s9")->findChild<QLineEdit *>(QStringLiteral("share-address"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), QStringLiteral("https://nubo.test/s/Ab12"));
    EXPECT_NE(row("s9")->findChild<QWidget *>(QStringLiteral("share-qr")), nullptr);
    // Shows that the model's own list was refreshed too, not just the sheet's.
    EXPECT_EQ(model.shares().size(), 1u);
}

TEST_F(ShareSheetTest, AnEmptyFormSendsOnlyTheAlwaysPresentKeys) {
    open(folder(QStringLiteral("f1"), QStringLiteral("Projets")), list({}));
    // A password typed, then switched off, is not sent.
    flip("share-use-password");
    // Two characters are too few while the switch is on. Switching it off again lifts the rule, so
    // the click below can still create.
    type(part<QLineEdit>("share-password"), QStringLiteral("xy"));
    flip("share-use-password");
    server.enqueue("POST", "/api/v1/shares",
                   ScriptedReply::json(500, R"({"error":"boom","message":"Panne"})"));
    server.clearRequests();
    QTest::mouseClick(create(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    // The label is sent even when empty, and the two booleans even when unchanged, while the typed
    // password leaves no trace.
    EXPECT_EQ(server.requests().value(0).body,
              QByteArray(R"({"label":"","canDownload":true,"singleUse":false,"folderId":"f1"})"));
    // The failure shows in its section; the form, the clipboard and the banner are untouched.
    EXPECT_TRUE(part("share-error-section")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(part<NBOText>("share-error")->text().isEmpty());
    EXPECT_EQ(sheet->state()->fields().password, QStringLiteral("xy"));
    EXPECT_EQ(clipboardText(), QStringLiteral("copié avant"));
    EXPECT_FALSE(model.banner().has_value());
    flip("share-use-password");
    // The switch hides the password without erasing it, so turning it back on brings the same text
    // back.
    EXPECT_EQ(part<QLineEdit>("share-password")->text(), QStringLiteral("xy"));
}

TEST_F(ShareSheetTest, RenewCopyAndRevokeALink) {
    open(logo, list({shareRecord("s1", "active"), shareRecord("s2", "expired")}));
    // Copy without an address learned here does nothing.
    sheet->state()->copy(row("s1")->link());
    EXPECT_EQ(clipboardText(), QStringLiteral("copié avant"));
    EXPECT_FALSE(model.banner().has_value());

    // The reply holds nothing but the new url, which is all a renewal has to learn.
    server.enqueue("POST", "/api/v1/shares/s1/rotate",
                   ScriptedReply::json(200, R"({"url":"https://nubo.test/s/N1"})"));
    choose(QStringLiteral("s1"), QStringLiteral("Renouveler l’adresse et copier"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/s/N1"));
    EXPECT_EQ(model.banner()->text,
              QStringLiteral("Nouvelle adresse copiée. L’ancienne ne fonctionne plus."));
    // The same row that had only a note now has its address field, since the sheet has learned the
    // address.
    ASSERT_NE(row("s1")->findChild<QLineEdit *>(QStringLiteral("share-address")), nullptr);

    // A failed renewal keeps the address known.
    server.enqueue("POST", "/api/v1/shares/s1/rotate",
                   ScriptedReply::json(500, R"({"error":"x","message":"Panne"})"));
    choose(QStringLiteral("s1"), QStringLiteral("Renouveler l’adresse et copier"));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(part("share-error-section")->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->state()->freshURL(QStringLiteral("s1")), QUrl(QStringLiteral("https://nubo.test/s/N1")));

    // Overwriting the clipboard proves the next check: it still held N1 from the renewal, so a
    // copy button that did nothing would otherwise pass.
    QApplication::clipboard()->setText(QStringLiteral("autre"));
    QTest::mouseClick(row("s1")->findChild<QPushButton *>(QStringLiteral("share-copy")), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/s/N1"));
    EXPECT_EQ(model.banner()->text, QStringLiteral("Lien copié."));

    // Revoking the active link keeps it (no purge); removing the expired one purges.
    server.enqueue("DELETE", "/api/v1/shares/s1", ScriptedReply::json(200, "{}"));
    server.enqueue("DELETE", "/api/v1/shares/s2", ScriptedReply::json(200, "{}"));
    // Replies are served in the order queued. This pair answers the reloads after the revocation
    // and still lists s2, whose row the second choose() needs; the next pair answers the reloads
    // after the removal.
    server.enqueue(
        "GET", "/api/v1/shares",
        ScriptedReply::json(200, list({shareRecord("s1", "revoked"), shareRecord("s2", "expired")})), 2);
    server.enqueue("GET", "/api/v1/shares", ScriptedReply::json(200, list({shareRecord("s1", "revoked")})),
                   2);
    server.clearRequests();
    choose(QStringLiteral("s1"), QStringLiteral("Révoquer"));
    // Waiting here keeps the two actions apart, so the second starts from the reloaded rows and
    // the replies are used up in the order planned.
    ASSERT_TRUE(settled());
    choose(QStringLiteral("s2"), QStringLiteral("Retirer de la liste"));
    ASSERT_TRUE(settled());
    const QList<QByteArray> deletes = requestsLike("DELETE");
    // One menu slot leads to two different requests: the active link is deleted without a query,
    // while the one already expired gets purge=1.
    EXPECT_EQ(deletes, (QList<QByteArray>{"DELETE /api/v1/shares/s1", "DELETE /api/v1/shares/s2?purge=1"}));
    EXPECT_EQ(server.requests().value(0).body, QByteArray("{}"));
    // The address is forgotten once its link is revoked, although the link itself stays in the
    // list.
    EXPECT_FALSE(sheet->state()->freshURL(QStringLiteral("s1")).has_value());
    // Each was followed by a reload of the item's links; the error went with it.
    EXPECT_EQ(requestsLike("GET /api/v1/shares?fileId=p1").size(), 2);
    EXPECT_FALSE(part("share-error-section")->isVisibleTo(sheet.get()));
}

TEST_F(ShareSheetTest, TheHistoryShowsTheFirstTwentyAndHidesWithoutARequest) {
    // The 25 events built below have ids e0 to e24. The row is to show e0 to e19 and leave out the
    // last five.
    open(logo, list({shareRecord("s1", "active")}));
    QJsonArray events;
    for (int i = 0; i < 25; ++i)
        events.append(QJsonObject{{"id", QStringLiteral("e%1").arg(i)},
                                  {"at", created},
                                  {"kind", "view"},
                                  {"ok", i % 2 == 0},
                                  {"ip", "192.0.2.7"},
                                  {"userAgent", "x"},
                                  {"detail", ""}});
    server.enqueue("GET", "/api/v1/shares/s1/events",
                   ScriptedReply::json(200, QJsonDocument(events).toJson(QJsonDocument::Compact)));
    // Kept for the second opening. If hiding the history sent a request, it would use up this
    // reply and the count checked after hiding would be 2.
    server.enqueue("GET", "/api/v1/shares/s1/events",
                   ScriptedReply::json(403, R"({"error":"x","message":"y"})"));
    server.clearRequests();

    choose(QStringLiteral("s1"), QStringLiteral("Afficher l’historique d’accès"));
    ASSERT_TRUE(settled());
    const QList<QWidget *> shown = row("s1")->findChildren<QWidget *>(QStringLiteral("share-event"));
    // Asserted rather than expected, because first() on an empty list is undefined.
    ASSERT_EQ(shown.size(), 20);
    EXPECT_EQ(shown.first()->property("eventId").toString(), QStringLiteral("e0"));
    // e0 has an even index and so "ok" set to true; this is the text of a successful event, and
    // that of a failed one is not checked here.
    EXPECT_EQ(
        shown.first()->findChild<NBOText *>()->text(),
        formatAbbreviatedDateTime(Date::fromQDateTime(QDateTime::fromString(created, Qt::ISODateWithMs))) +
            QStringLiteral(" · view · 192.0.2.7"));
    EXPECT_EQ(row("s1")->menuEntries().back().title, QStringLiteral("Masquer l’historique"));

    choose(QStringLiteral("s1"), QStringLiteral("Masquer l’historique"));
    ASSERT_TRUE(settled());
    // The history must be gone from the row, not merely hidden, because findChild would still find
    // a hidden widget.
    EXPECT_EQ(row("s1")->findChild<QWidget *>(QStringLiteral("share-history")), nullptr);
    EXPECT_EQ(requestsLike("GET /api/v1/shares/s1/events").size(), 1);

    // Shown again: a new request, whose failure shows an empty history.
    choose(QStringLiteral("s1"), QStringLiteral("Afficher l’historique d’accès"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(requestsLike("GET /api/v1/shares/s1/events").size(), 2) << lines().join('\n').toStdString();
    EXPECT_NE(row("s1")->findChild<NBOText *>(QStringLiteral("share-history-empty")), nullptr);
    // A history that cannot be loaded stays a matter of its row: the 403 does not raise the
    // sheet's error section.
    EXPECT_FALSE(part("share-error-section")->isVisibleTo(sheet.get()));
}

TEST_F(ShareSheetTest, EscapeCloses) {
    open(logo, list({}));
    // Return in a text field must leave the sheet open, which is why the first test checks
    // autoDefault on its buttons.
    QTest::keyClick(part<QLineEdit>("share-label"), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(part<QLineEdit>("share-label"), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}
