// The sharing sheets against the stateful loopback server, over a signed-in
// session on virtual time: a deposit link created on the drive's root is
// listed by the server with every key the form sent, and a member added
// through the sheet is one the server lists.

#include "app/sharing/MembersSheet.h"
#include "app/sharing/MembersState.h"
#include "app/sharing/PortalForm.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextClient.h"
#include "tests/app/session/SessionFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

// Runs the deposit form and the members sheet through a signed-in session and then asks the server
// what it holds, so a value counts only once it has made the round trip. Accounts and folders are
// put on the server before startSession(), which must come before any use of the model or its
// clients. Each action is asynchronous: a test waits for the form to stop being busy, or for the
// model's background tasks to end, before it reads errors, rows or the server's lists.
class SharingSessionTest : public SessionTest {
protected:
    bool idle() {
        return waitUntil([&] { return model->backgroundTaskCount() == 0; });
    }
};

} // namespace

TEST_F(SharingSessionTest, ALinkCreatedOnTheRootIsListedWithEveryKeySent) {
    startSession();
    // The root's id comes from the mirror that the session filled, and is compared further down
    // with the id the server itself gives for its root.
    const std::optional<QString> rootID = model->store()->meta(QStringLiteral("root"));
    ASSERT_TRUE(rootID);
    const std::optional<DriveItem> root = model->item(*rootID);
    ASSERT_TRUE(root && root->isRoot());

    PortalForm form(model.get(), *root);
    form.fillTitle();
    // Copied after fillTitle() so that the title is in it. setFields() hands the whole struct
    // back, and the title is what later picks this link out of the server's list.
    PortalFields fields = form.fields();
    // Mixed on purpose: the capitals, the space and the leading dot must all be gone when the
    // server lists pdf and jpg.
    fields.extensions = QStringLiteral("PDF, .jpg");
    fields.confirmation = QStringLiteral("Merci, c’est reçu.");
    fields.brandName = QStringLiteral("Cabinet Martin");
    fields.retentionNote = QStringLiteral("Gardés 30 jours");
    fields.limitSubmissions = true;
    fields.maxSubmissions = 40;
    fields.perHour = 5;
    fields.askReference = QStringLiteral("required");
    fields.requireConsent = true;
    fields.consentText = QStringLiteral("J’accepte.");
    form.setFields(fields);
    form.create();
    ASSERT_TRUE(waitUntil([&] { return !form.busy(); }));
    // Comes before the check on created() so that a refusal prints its message instead of just a
    // missing link.
    ASSERT_FALSE(form.error()) << form.error()->toStdString();
    ASSERT_TRUE(form.created());
    EXPECT_EQ(QApplication::clipboard()->text(), form.created()->toString(QUrl::FullyEncoded));
    EXPECT_TRUE(form.created()->toString().startsWith(server.server.baseUrl().toString()));

    // Asks the server directly rather than the form, whose own fields would match even if a key
    // had not been sent.
    const QJsonArray listed =
        QJsonDocument::fromJson(blockOn(client()->getBody(QStringLiteral("/requests")))).array();
    // Stays empty when no title matches, and the assertion after the loop then stops the test
    // before the keys are compared.
    QJsonObject link;
    for (const QJsonValue &value : listed)
        if (value.toObject().value("title").toString() == fields.title) link = value.toObject();
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(link.value("folderId").toString(), server.core.rootId());
    EXPECT_EQ(link.value("allowedExtensions").toArray(), (QJsonArray{"pdf", "jpg"}));
    EXPECT_EQ(link.value("confirmationMessage").toString(), fields.confirmation);
    EXPECT_EQ(link.value("brandName").toString(), fields.brandName);
    EXPECT_EQ(link.value("retentionNote").toString(), fields.retentionNote);
    EXPECT_EQ(link.value("maxSubmissions").toInteger(), 40);
    EXPECT_EQ(link.value("submissionsPerHour").toInteger(), 5);
    // Only the reference was changed by the test; name and email show what the form sends when
    // left alone, and custom goes out as an empty array.
    EXPECT_EQ(link.value("fields").toObject(), (QJsonObject{{"name", "optional"},
                                                            {"email", "optional"},
                                                            {"reference", "required"},
                                                            {"custom", QJsonArray()}}));
    EXPECT_TRUE(link.value("requireConsent").toBool());
    EXPECT_EQ(link.value("consentText").toString(), fields.consentText);
    // A default of the form, sent in bytes: 200 × 1,048,576 = 209,715,200.
    EXPECT_EQ(link.value("maxFileBytes").toInteger(), 200 << 20);
    // The test set neither an expiry nor a password. The form supplies the first by itself and the
    // second must not appear in the listing.
    EXPECT_TRUE(link.contains("expiresAt"));
    EXPECT_FALSE(link.contains("password"));
}

TEST_F(SharingSessionTest, AMemberAddedThroughTheSheetIsTheServers) {
    server.endpoints.addAccount(QStringLiteral("Zoé Lambert"), QStringLiteral("zoe@nubo.test"));
    const QString projects = server.endpoints.addFolder(QStringLiteral("Projets"));
    startSession();
    MembersSheet sheet(model.get(), driveItem(projects, QStringLiteral("Projets"), ItemKind::folder,
                                              QStringLiteral("root")));
    sheet.show();
    // Without this wait, an empty list of rows could simply mean that the members had not arrived
    // yet.
    ASSERT_TRUE(waitUntil([&] { return sheet.state()->members().isReady(); }));
    EXPECT_TRUE(sheet.memberRows().isEmpty());

    // The spaces around the address are deliberate: the server must list it without them.
    sheet.emailField()->setText(QStringLiteral("  zoe@nubo.test "));
    emit sheet.emailField()->textEdited(sheet.emailField()->text());
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(sheet.memberRows().size(), 1);
    EXPECT_FALSE(sheet.state()->error());

    // The folder's journal says who was added with which role.
    ASSERT_FALSE(sheet.state()->activity().empty());
    // No role was picked in the sheet, so the journal's "Lecture" and the viewer role read back
    // from the server both show the default.
    EXPECT_EQ(activityPresentation(sheet.state()->activity().front()).text, QStringLiteral("Membre ajouté (Lecture)"));

    // A fresh request, independent of the sheet's state, to prove that the row stands for a member
    // the server really has.
    const FolderMembers members = blockOn(next::members(*model->next(), projects));
    ASSERT_EQ(members.members.size(), 1u);
    EXPECT_EQ(members.members.front().email, QStringLiteral("zoe@nubo.test"));
    EXPECT_EQ(members.members.front().role, GrantRole::viewer);

    // The same address again: the server's refusal in French, the address kept.
    sheet.emailField()->setText(QStringLiteral("zoe@nubo.test"));
    emit sheet.emailField()->textEdited(sheet.emailField()->text());
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    // Asserted first because the next line dereferences the optional.
    ASSERT_TRUE(sheet.state()->error());
    EXPECT_EQ(*sheet.state()->error(), QStringLiteral("Cette personne a déjà accès à ce dossier."));
    EXPECT_EQ(sheet.emailField()->text(), QStringLiteral("zoe@nubo.test"));
}
