// The folder members sheet over a scripted server: what it shows while
// loading, loaded or failed; the requests of each action byte for byte
// (addresses trimmed, no "workspaceName", null for an empty workspace name,
// ids holding "/" as one segment); failures with their French text that keep
// what was typed; the role picker that stays on the loaded role; the keys.

#include "app/sharing/MembersSheet.h"
#include "app/sharing/MembersState.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// One member as the server would describe it. The fields left as nullopt are missing from the JSON
// altogether, which is not the same as an empty string.
struct Member {
    QString userId;
    QString name;
    std::optional<QString> email;
    QString role = QStringLiteral("viewer");
    std::optional<QString> createdAt;
};

// Also serves as the server's answer to an added or changed member. The grant id is made from the
// user id: "u-louis" gives "g-u-louis".
QJsonObject memberJSON(const Member &m) {
    QJsonObject o{
        {"grantId", "g-" + m.userId}, {"userId", m.userId}, {"displayName", m.name}, {"role", m.role}};
    if (m.email) o.insert("email", *m.email);
    if (m.createdAt) o.insert("createdAt", *m.createdAt);
    return o;
}

// The body of a members answer. Without a workspace the "workspaceName" key is absent, which the
// sheet shows as an empty field.
QByteArray membersBody(const QString &folderId, const std::vector<Member> &members,
                       std::optional<QString> workspace = std::nullopt) {
    QJsonObject folder{{"id", folderId}, {"name", "Projets"}};
    if (workspace) folder.insert("workspaceName", *workspace);
    QJsonArray list;
    for (const Member &m : members)
        list.append(memberJSON(m));
    return QJsonDocument(QJsonObject{{"folder", folder}, {"members", list}}).toJson(QJsonDocument::Compact);
}

// Makes `count` events numbered from 1, so 3 gives "Plan 1.md" to "Plan 3.md"; 0 gives an empty
// list that is still a valid answer.
QByteArray activityBody(int count) {
    QJsonArray events;
    for (int i = 1; i <= count; ++i)
        events.append(QJsonObject{
            {"id", QString::number(i)},
            {"at", "2024-05-02T10:00:00.000Z"},
            {"action", "file.uploaded"},
            {"actor", QJsonObject{{"kind", "user"}, {"displayName", "Camille"}}},
            {"target", QJsonObject{{"type", "file"}, {"name", QStringLiteral("Plan %1.md").arg(i)}}}});
    return QJsonDocument(QJsonObject{{"events", events}, {"more", false}}).toJson(QJsonDocument::Compact);
}

// The four members cover the ways a detail line can be made: e-mail and date here, then the date
// alone, the e-mail alone, and neither.
const Member camille{QStringLiteral("u-camille"), QStringLiteral("Camille Martin"),
                     QStringLiteral("camille@nubo.test"), QStringLiteral("editor"),
                     QStringLiteral("2024-03-05T09:00:00.000Z")};
const Member louis{QStringLiteral("u-louis"), QStringLiteral("Louis Bernard"), std::nullopt,
                   QStringLiteral("viewer"), QStringLiteral("2024-03-06T09:00:00.000Z")};
// The tags in the name must appear as typed; a label or tooltip that read them as rich text would
// swallow them.
const Member zoe{QStringLiteral("u-zoe"), QStringLiteral("Zoé <b>Lambert</b>"),
                 QStringLiteral("zoe@nubo.test"), QStringLiteral("uploader"), std::nullopt};
const Member ghost{QStringLiteral("u-ghost"), QStringLiteral("Sans adresse"), std::nullopt,
                   QStringLiteral("viewer"), std::nullopt};

// Opens a sheet on a folder of the scripted server. A test queues the answers first, opens the
// sheet, waits with loaded() or idle(), and then compares the widgets and the requests seen.
class MembersSheetTest : public SharingTest {
protected:
    ~MembersSheetTest() override {
        // Destroyed here rather than with the other members, so that the sheet is already gone
        // when the sleepers are cancelled.
        sheet.reset();
        time->cancelSleepers();
    }

    // The start of the folder's request paths. It reads folderPath at the time of the call, so a
    // test that changes the folder must do so before it queues any answer.
    QByteArray base() const { return "/api/v1/folders/" + folderPath; }
    // One load's answers: the members, then the activity.
    void answerLoad(const QByteArray &members, const QByteArray &activity = activityBody(0),
                    int delayMs = 0) {
        // Only the members answer is held back by delayMs; the activity answers at once. Each call
        // queues the answers for one load, so an action that reloads needs another call.
        ScriptedReply reply = ScriptedReply::json(200, members);
        reply.delayMs = delayMs;
        server.enqueue("GET", base() + "/members", reply);
        server.enqueue("GET", base() + "/activity", ScriptedReply::json(200, activity));
    }
    // Replaces the sheet of an earlier call, if there is one. The answers should be queued by
    // then, as opening starts the load.
    void open(const DriveItem &target) {
        sheet = std::make_unique<MembersSheet>(&model, target);
        sheet->show();
    }
    void open() { open(projets); }
    MembersState &state() { return *sheet->state(); }
    // Waits until no load runs and the requests seen reach `count`.
    bool loaded(int count) {
        // The requests are counted since the last clearRequests(), and one load makes two. The
        // count is needed as well as the idle loads, which would also be true before a load has
        // begun.
        return waitUntil([&] { return server.requests().size() >= count && !state().loads()->isRunning(); });
    }
    // Waits for the model's background tasks, which is where the sheet's actions run. A successful
    // action's reload is part of that wait: the tests count its requests right after.
    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0; });
    }
    // Reads the names from the rows on screen, not from the state, so it also proves that the rows
    // were rebuilt.
    QStringList names() const {
        QStringList list;
        for (QWidget *row : sheet->memberRows())
            list.append(row->findChild<NBOText *>(QStringLiteral("member-name"))->text());
        return list;
    }
    QString detailOf(int row) const {
        return sheet->memberRows().at(row)->findChild<NBOText *>(QStringLiteral("member-detail"))->text();
    }
    // Look the picker up again after a reload rather than keeping the pointer, since the rows may
    // have been replaced.
    QComboBox *pickerOf(int row) const {
        return sheet->memberRows().at(row)->findChild<QComboBox *>(QStringLiteral("member-role"));
    }
    // Null when the sheet has no such part. shown() takes that as not shown, while text() and
    // rowShown() need the part to exist.
    QWidget *part(const char *name) const { return sheet->findChild<QWidget *>(QLatin1String(name)); }
    QString text(const char *name) const { return sheet->findChild<NBOText *>(QLatin1String(name))->text(); }
    // isVisibleTo asks whether the part would show if the sheet did, so a hidden parent in between
    // counts but the state of the sheet's own window does not.
    bool shown(const char *name) const { return part(name) && part(name)->isVisibleTo(sheet.get()); }
    // The rows' container of a text (its row in the section).
    bool rowShown(const char *name) const { return part(name)->parentWidget()->isVisibleTo(sheet.get()); }
    // What the user typed in place of the field's text.
    static void type(QLineEdit *field, const QString &typed) {
        // QLineEdit sends textEdited only for a user's edit and not for setText, so it is emitted
        // by hand once the text is in place.
        field->setFocus();
        field->setText(typed);
        emit field->textEdited(typed);
    }
    void choose(QComboBox *picker, int index) {
        // As with the text fields, activated marks a user's choice and setCurrentIndex does not
        // send it.
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }

    ManualTime time;
    // The folder's id as it stands in a path, percent-encoded where needed. It must name the same
    // folder as the one passed to open().
    QByteArray folderPath = "d-projets";
    DriveItem projets = folder(QStringLiteral("d-projets"), QStringLiteral("Projets"));
    std::unique_ptr<MembersSheet> sheet;
};

} // namespace

TEST_F(MembersSheetTest, OpeningShowsTheIndicatorThenTheMembersAndEightEvents) {
    // The 300 ms delay on the members keeps the sheet loading long enough to check the indicator.
    // Twelve events are sent, as many as the sheet asks for.
    answerLoad(membersBody("d-projets", {camille, louis, zoe, ghost}, QStringLiteral("Équipe Projets")),
               activityBody(12), 300);
    open();
    EXPECT_EQ(sheet->objectName(), QStringLiteral("members-sheet"));
    EXPECT_EQ(sheet->size(), QSize(640, 620));
    EXPECT_EQ(text("members-title"), QStringLiteral("Membres de « Projets »"));
    EXPECT_TRUE(state().members().isLoading());
    // The indicator belongs to the loading state and the activity section to the loaded one, so
    // the two are checked as opposites here and after the load.
    EXPECT_TRUE(sheet->findChild<BusyIndicator *>()->isVisibleTo(sheet.get()));
    EXPECT_FALSE(shown("members-activity"));
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    ASSERT_TRUE(loaded(2));
    // The order matters: the members are asked for before the activity.
    EXPECT_EQ(lines(), (QList<QByteArray>{"GET /api/v1/folders/d-projets/members",
                                          "GET /api/v1/folders/d-projets/activity?limit=12"}));
    EXPECT_FALSE(sheet->findChild<BusyIndicator *>()->isVisibleTo(sheet.get()));
    EXPECT_EQ(names(),
              (QStringList{"Camille Martin", "Louis Bernard", "Zoé <b>Lambert</b>", "Sans adresse"}));
    // The e-mail, the date, both or neither.
    EXPECT_EQ(detailOf(0), QStringLiteral("camille@nubo.test · depuis le 5 mars 2024"));
    EXPECT_EQ(detailOf(1), QStringLiteral("depuis le 6 mars 2024"));
    EXPECT_EQ(detailOf(2), QStringLiteral("zoe@nubo.test"));
    EXPECT_EQ(detailOf(3), QString());
    EXPECT_EQ(pickerOf(0)->currentText(), QStringLiteral("Modification"));
    EXPECT_EQ(pickerOf(2)->currentText(), QStringLiteral("Dépôt seulement"));
    EXPECT_EQ(pickerOf(2)->accessibleName(), QStringLiteral("Rôle de Zoé <b>Lambert</b>"));
    auto *remove = sheet->memberRows().at(2)->findChild<QPushButton *>(QStringLiteral("member-remove"));
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Retirer Zoé <b>Lambert</b>"));
    // Qt shows a tooltip as rich text when it looks like markup, and this name does.
    EXPECT_EQ(remove->toolTip(),
              plainToolTip(QStringLiteral("Retirer l’accès de Zoé <b>Lambert</b> (immédiat)")));
    EXPECT_FALSE(rowShown("members-empty"));
    EXPECT_EQ(sheet->workspaceField()->text(), QStringLiteral("Équipe Projets"));
    // The field holds the stored name, so there is nothing to save yet.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(shown("members-activity"));
    // The state keeps all 12 events, but the sheet draws only 8 of them; one symbol per row makes
    // the rows countable.
    EXPECT_EQ(state().activity().size(), 12u);
    EXPECT_EQ(part("members-activity")->findChildren<NBOSymbol *>().size(), 8);
}

TEST_F(MembersSheetTest, EmptyFailedAndMissingParts) {
    // No member, and no activity: the activity section stays away.
    answerLoad(membersBody("d-projets", {}), "{}");
    // The activity answer is an object without "events", which counts as no activity and not as a
    // failure.
    open();
    ASSERT_TRUE(loaded(2));
    EXPECT_TRUE(rowShown("members-empty"));
    EXPECT_EQ(text("members-empty"), QStringLiteral("Personne d’autre que vous."));
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(shown("members-activity"));

    // A failed reload replaces the list by its text; the activity is still asked for.
    server.clearRequests();
    // Queued by hand, because answerLoad() always gives the members a 200.
    server.enqueue("GET", base() + "/members",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"no"})"));
    server.enqueue("GET", base() + "/activity", ScriptedReply::json(200, activityBody(3)));
    state().load();
    ASSERT_TRUE(loaded(2));
    EXPECT_TRUE(rowShown("members-failure"));
    EXPECT_FALSE(text("members-failure").isEmpty());
    // A failed list is not an empty one: saying that nobody else has access would be wrong when
    // the answer is unknown.
    EXPECT_FALSE(rowShown("members-empty"));
    EXPECT_TRUE(shown("members-activity"));
    // While the members failed, any non-blank name can be saved.
    type(sheet->workspaceField(), QStringLiteral(" \t"));
    // A space and a tab trim to nothing, so they are no name to save.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    type(sheet->workspaceField(), QStringLiteral("Équipe"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_F(MembersSheetTest, AnUnknownRoleFailsTheListAndAnUnknownActionStillShows) {
    Member owner = camille;
    // "owner" is none of the roles the picker offers. The answer is a 200, yet the list fails as a
    // whole instead of leaving out the one member.
    owner.role = QStringLiteral("owner");
    QByteArray activity = activityBody(1);
    // Changes the bytes of the finished body; with a single event there is one place to replace.
    // Unlike a role, an action that is not known keeps its row and symbol.
    activity.replace("file.uploaded", "file.teleported");
    answerLoad(membersBody("d-projets", {owner}), activity);
    open();
    ASSERT_TRUE(loaded(2));
    EXPECT_TRUE(rowShown("members-failure"));
    EXPECT_FALSE(text("members-failure").isEmpty());
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(shown("members-activity"));
    EXPECT_EQ(part("members-activity")->findChildren<NBOSymbol *>().size(), 1);
}

TEST_F(MembersSheetTest, AnAdditionSendsTheTrimmedAddressAndTheRoleOnly) {
    struct Case {
        QString typed;
        int role;
        QByteArray body;
    };
    // Only the ends are trimmed: the space inside "zoe @nubo.test" and the tags are sent as typed.
    // The last address has 994 + 5 = 999 characters and must arrive whole. The numbers are
    // positions in the role picker: 0 viewer, 1 editor, 2 uploader.
    const Case cases[] = {
        {QStringLiteral(" \tzoe@nubo.test \t"), 1, R"({"email":"zoe@nubo.test","role":"editor"})"},
        {QStringLiteral("zoe @nubo.test"), 2, R"({"email":"zoe @nubo.test","role":"uploader"})"},
        {QStringLiteral("<b>zoe</b>@nubo.test"), 0, R"({"email":"<b>zoe</b>@nubo.test","role":"viewer"})"},
        {QString(994, u'z') + QStringLiteral("@nubo"), 0,
         R"({"email":")" + QByteArray(994, 'z') + R"(@nubo","role":"viewer"})"},
    };
    answerLoad(membersBody("d-projets", {camille}));
    open();
    ASSERT_TRUE(loaded(2));
    for (const Case &c : cases) {
        server.clearRequests();
        ScriptedReply added = ScriptedReply::json(200, QJsonDocument(memberJSON(zoe)).toJson());
        // Holds the answer back so that the button can be seen busy before the addition ends.
        added.delayMs = 200;
        server.enqueue("POST", base() + "/members", added);
        // Answers the reload that follows a successful addition. Its workspace name differs from
        // the one typed below, to show which of the two wins.
        answerLoad(membersBody("d-projets", {camille, zoe}, QStringLiteral("Stocké")));
        // Typed but never saved, so the reload replaces it with the stored name.
        type(sheet->workspaceField(), QStringLiteral("pas enregistré"));
        type(sheet->emailField(), c.typed);
        choose(sheet->rolePicker(), c.role);
        ASSERT_TRUE(sheet->addButton()->isEnabled());
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        EXPECT_EQ(sheet->addButton()->text(), QStringLiteral("Ajout…"));
        EXPECT_FALSE(sheet->addButton()->isEnabled());
        ASSERT_TRUE(idle());
        // The POST, then the members and the activity of the reload.
        ASSERT_EQ(server.requests().size(), 3);
        EXPECT_EQ(server.requests().at(0).requestLine, "POST /api/v1/folders/d-projets/members HTTP/1.1");
        EXPECT_EQ(server.requests().at(0).body, c.body);
        // The field empties, the role stays, the list and the stored name come back.
        EXPECT_EQ(sheet->emailField()->text(), QString());
        EXPECT_EQ(sheet->rolePicker()->currentIndex(), c.role);
        EXPECT_EQ(names(), (QStringList{"Camille Martin", "Zoé <b>Lambert</b>"}));
        EXPECT_EQ(sheet->workspaceField()->text(), QStringLiteral("Stocké"));
        EXPECT_EQ(sheet->addButton()->text(), QStringLiteral("Ajouter"));
        EXPECT_FALSE(state().busy());
    }
}

TEST_F(MembersSheetTest, TheAddButtonWantsAnAtSignAndNoAdditionRunning) {
    answerLoad(membersBody("d-projets", {}));
    open();
    ASSERT_TRUE(loaded(2));
    // Only the "@" is looked for, so "@" alone is enough; whether the address is any good is left
    // to the server.
    const std::pair<QString, bool> cases[] = {{QString(), false},
                                              {QStringLiteral("zoe"), false},
                                              {QStringLiteral("@"), true},
                                              {QStringLiteral("zoe@nubo"), true}};
    for (const auto &[typed, enabled] : cases) {
        type(sheet->emailField(), typed);
        EXPECT_EQ(sheet->addButton()->isEnabled(), enabled) << typed.toStdString();
    }
    // The summary follows the chosen role.
    choose(sheet->rolePicker(), 1);
    EXPECT_EQ(text("member-role-summary"),
              QStringLiteral("Lire, créer, renommer, déplacer, téléverser, mettre à la corbeille."));
}

TEST_F(MembersSheetTest, AFailedAdditionShowsWhyAndKeepsTheAddress) {
    struct Case {
        const char *what;
        int status;
        QByteArray body;
        QString shown;
    };
    // The text comes from the status and error code, not from the server's English message.
    const Case cases[] = {
        {"no such account", 404, R"({"error":"not_found","message":"no account"})",
         QStringLiteral("Aucun autre compte de ce serveur n’a cette adresse.")},
        {"already a member", 409, R"({"error":"already_member","message":"already"})",
         QStringLiteral("Cette personne a déjà accès à ce dossier.")},
        {"refused value", 400, R"({"error":"invalid_request","message":"bad"})",
         QStringLiteral("Demande refusée par le serveur (valeur invalide).")},
    };
    answerLoad(membersBody("d-projets", {camille}));
    open();
    ASSERT_TRUE(loaded(2));
    for (const Case &c : cases) {
        server.clearRequests();
        // No answers are queued for a reload, since a failed addition must leave the loaded list
        // alone.
        server.enqueue("POST", base() + "/members", ScriptedReply::json(c.status, c.body));
        type(sheet->emailField(), QStringLiteral("zoe@nubo.test"));
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        ASSERT_TRUE(idle()) << c.what;
        EXPECT_EQ(text("members-error"), c.shown) << c.what;
        EXPECT_TRUE(shown("members-error")) << c.what;
        // The address stays so that the user can correct it or try again without typing it anew.
        EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("zoe@nubo.test")) << c.what;
        EXPECT_EQ(server.requests().size(), 1) << c.what << ": no reload after a failure";
        EXPECT_EQ(sheet->addButton()->text(), QStringLiteral("Ajouter"));
    }
}

TEST_F(MembersSheetTest, ReturnInTheAddressAddsWhateverItHoldsAndReturnElsewhereDoesNothing) {
    answerLoad(membersBody("d-projets", {camille}));
    open();
    ASSERT_TRUE(loaded(2));
    server.clearRequests();

    // An empty address: the client refuses it before any request.
    sheet->emailField()->setFocus();
    // Return goes straight to the addition and does not depend on the button, which is disabled
    // for an empty address.
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(server.requests().isEmpty());
    // The same text as for a 400 from the server, although nothing was sent.
    EXPECT_EQ(text("members-error"), QStringLiteral("Demande refusée par le serveur (valeur invalide)."));

    // Without "@" it is sent all the same.
    server.enqueue("POST", base() + "/members", ScriptedReply::json(404, R"({"error":"not_found"})"));
    // The button would refuse "zoe" for want of an "@", but Return sends it. The role is "viewer"
    // because the picker was not touched.
    type(sheet->emailField(), QStringLiteral("zoe"));
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().body, R"({"email":"zoe","role":"viewer"})");

    // Return in the workspace field saves nothing, and no button is the default one.
    server.clearRequests();
    type(sheet->workspaceField(), QStringLiteral("Nouveau nom"));
    QTest::keyClick(sheet->workspaceField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(server.requests().isEmpty());
    // Qt makes the push buttons of a dialog autoDefault unless told otherwise, and Return in a
    // field would then press one of them. A new button in the sheet has to turn this off too.
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    EXPECT_TRUE(sheet->isVisible());
    // Escape still closes the sheet, with the unsaved workspace name in its field.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(MembersSheetTest, ThePickerStaysOnTheLoadedRoleUntilAReloadSaysOtherwise) {
    answerLoad(membersBody("d-projets", {camille, louis}));
    open();
    ASSERT_TRUE(loaded(2));
    server.clearRequests();

    // Refused: the error shows, the picker goes back, nothing is reloaded.
    server.enqueue("PATCH", base() + "/members/u-louis",
                   ScriptedReply::json(403, R"({"error":"forbidden"})"));
    // choose() moves the picker to 1, the editor, and the sheet sets it back to 0 while handling
    // the signal. The check below runs before any answer can have arrived.
    choose(pickerOf(1), 1);
    EXPECT_EQ(pickerOf(1)->currentIndex(), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), (QList<QByteArray>{"PATCH /api/v1/folders/d-projets/members/u-louis"}));
    EXPECT_EQ(server.requests().front().body, R"({"role":"editor"})");
    EXPECT_TRUE(shown("members-error"));
    EXPECT_EQ(pickerOf(1)->currentIndex(), 0);

    // Accepted: the reload shows the new role; the earlier error stays.
    server.clearRequests();
    // The same changed member is used for the PATCH answer and the reload, as a server would do.
    Member promoted = louis;
    promoted.role = QStringLiteral("editor");
    server.enqueue("PATCH", base() + "/members/u-louis",
                   ScriptedReply::json(200, QJsonDocument(memberJSON(promoted)).toJson()));
    answerLoad(membersBody("d-projets", {camille, promoted}));
    // The role on screen comes from the last load, never from the choice, so a refused change
    // needs no undoing.
    choose(pickerOf(1), 1);
    EXPECT_EQ(pickerOf(1)->currentIndex(), 0) << "the loaded role until the reload";
    ASSERT_TRUE(idle());
    // The PATCH and the two requests of the reload; the refused change above made only the first.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(pickerOf(1)->currentIndex(), 1);
    EXPECT_TRUE(shown("members-error")) << "only the next addition clears it";
}

TEST_F(MembersSheetTest, RemovalAndIdsWithASlashAddressOneSegment) {
    // Set before the answers are queued, because base() builds their paths from it. The folder's
    // id itself is "a/b".
    folderPath = "a%2Fb";
    // The member's id holds a slash as well, so both places in the path are tried.
    const Member slashed{QStringLiteral("u/1"), QStringLiteral("Barre oblique"), std::nullopt,
                         QStringLiteral("viewer"), std::nullopt};
    answerLoad(membersBody("a/b", {slashed, camille}));
    open(folder(QStringLiteral("a/b"), QStringLiteral("Dossier")));
    ASSERT_TRUE(loaded(2));
    // The slash must be sent as %2F; a bare one would split the id into two segments and address
    // something else.
    EXPECT_EQ(server.requests().front().target, "/api/v1/folders/a%2Fb/members");
    server.clearRequests();

    server.enqueue("DELETE", base() + "/members/u%2F1", ScriptedReply::json(200, R"({"ok":true})"));
    answerLoad(membersBody("a/b", {camille}));
    // Row 0 is the member with the slash, as the rows keep the order of the answer. The removal
    // starts on this click, with no confirmation.
    QTest::mouseClick(sheet->memberRows().at(0)->findChild<QPushButton *>(QStringLiteral("member-remove")),
                      Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), (QList<QByteArray>{"DELETE /api/v1/folders/a%2Fb/members/u%2F1",
                                          "GET /api/v1/folders/a%2Fb/members",
                                          "GET /api/v1/folders/a%2Fb/activity?limit=12"}));
    EXPECT_EQ(names(), QStringList{"Camille Martin"});
}

TEST_F(MembersSheetTest, TheWorkspaceNameIsSavedTrimmedAndAnEmptyOneClearsIt) {
    answerLoad(membersBody("d-projets", {camille}, QStringLiteral("Équipe")));
    open();
    ASSERT_TRUE(loaded(2));
    // Compared after trimming, the text equals the stored "Équipe", so there is nothing to save.
    type(sheet->workspaceField(), QStringLiteral("  Équipe\t"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // An empty field differs from the stored name, and here it is a real change: it clears the
    // name.
    type(sheet->workspaceField(), QString());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    server.clearRequests();
    server.enqueue("PATCH", base() + "/workspace",
                   ScriptedReply::json(200, R"({"id":"d-projets","name":"Projets"})"));
    // The reload answers without a "workspaceName", as the server does once the name is cleared.
    answerLoad(membersBody("d-projets", {camille}));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().front().requestLine, "PATCH /api/v1/folders/d-projets/workspace HTTP/1.1");
    // An empty name is sent as null, not as an empty string.
    EXPECT_EQ(server.requests().front().body, R"({"name":null})");
    EXPECT_EQ(sheet->workspaceField()->text(), QString());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    server.clearRequests();
    // The answer to the PATCH does not carry the new name, so the field's text afterwards can only
    // come from the reload or from what was typed.
    server.enqueue("PATCH", base() + "/workspace",
                   ScriptedReply::json(200, R"({"id":"d-projets","name":"Projets"})"));
    answerLoad(membersBody("d-projets", {camille}, QStringLiteral("Atelier")));
    type(sheet->workspaceField(), QStringLiteral("  Atelier "));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests().front().body, R"({"name":"Atelier"})");
    // The spaces around the typed name are gone, which shows that the field was filled again from
    // the reload.
    EXPECT_EQ(sheet->workspaceField()->text(), QStringLiteral("Atelier"));
}

TEST_F(MembersSheetTest, WithoutAClientNothingIsAskedAndNothingChanges) {
    // Takes the client away before the sheet opens, so that even the first load has nobody to ask.
    model.setNext(nullptr);
    open();
    type(sheet->emailField(), QStringLiteral("zoe@nubo.test"));
    // Tries the ways of starting an action one after the other: the add button, Return in the
    // address, and the save button.
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(server.requests().isEmpty());
    // Without a client the members neither load nor fail; they stay as they were at the start.
    EXPECT_TRUE(state().members().isLoading());
    EXPECT_FALSE(state().busy());
    // No error either, unlike an empty address with a client, which is refused with a text.
    EXPECT_FALSE(state().error());
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("zoe@nubo.test"));
}

TEST_F(MembersSheetTest, AnActionOutlivesTheClosedSheet) {
    answerLoad(membersBody("d-projets", {camille}));
    open();
    ASSERT_TRUE(loaded(2));
    server.clearRequests();
    ScriptedReply late = ScriptedReply::json(200, QJsonDocument(memberJSON(zoe)).toJson());
    // The answer comes well after the sheet is destroyed, so the addition has to finish without
    // it.
    late.delayMs = 300;
    server.enqueue("POST", base() + "/members", late);
    type(sheet->emailField(), QStringLiteral("zoe@nubo.test"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // Destroys the sheet and does not just close it, so anything the running task still used of it
    // would be gone.
    sheet.reset();
    // The task is counted by the model, which outlives the sheet, so its end can still be waited
    // for.
    EXPECT_TRUE(idle());
    // The addition reached the server; nothing reloads for a sheet that is gone.
    EXPECT_EQ(lines(), QList<QByteArray>{"POST /api/v1/folders/d-projets/members"});
}
