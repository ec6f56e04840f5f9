// The deposit-link form's rules and its creation request: the accepted
// types, the create button's conditions, the body's keys for each switch
// (byte for byte on the wire for the initial values), and the creation's
// outcomes: the address copied and shown, failures with their French text
// that keep everything typed, and a creation that ends after the sheet
// closed still copying its address.

#include "app/sharing/PortalForm.h"
#include "app/sharing/SharingTexts.h"
#include "core/model/DriveError.h"
#include "tests/app/sharing/SharingFixture.h"
#include "tests/app/sharing/SharingSamples.h"

#include <QJsonArray>

#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Replies are scripted under this path, so a creation sent to another address would find no answer
// queued for it.
const QByteArray createdPath = "/api/v1/requests";

// Each test scripts the server's replies first, then drives a PortalForm or calls the free
// functions behind it (portalBody, acceptedTypes, canCreatePortal, portalHeader). The server, the
// model and the clipboard helper come from SharingTest; this class adds a clock the tests control
// and a target folder.
class PortalFormTest : public SharingTest {
protected:
    // Runs before the members and the base are destroyed, so whatever still sleeps on the manual
    // clock is cancelled while the clock, the model and the server exist.
    ~PortalFormTest() override { time->cancelSleepers(); }

    // The body of the creation for `fields` on `target`, as an object.
    static QJsonObject bodyOf(const PortalFields &fields, const DriveItem &target) {
        // Comparing parsed objects ignores key order and spacing. The exact bytes are checked
        // once, in the first test.
        return object(portalBody(fields, target));
    }
    // PortalFields::initial() leaves the title empty, as a new form does. The title is added here
    // because a blank one alone would turn canCreatePortal false and hide the condition a case is
    // meant to check.
    PortalFields initial() {
        PortalFields fields = PortalFields::initial();
        fields.title = defaultPortalTitle(factures);
        return fields;
    }
    // Returns false if the form is still busy when the wait gives up, so callers assert on it
    // before they read the outcome.
    bool settled(PortalForm &form) {
        return waitUntil([&] { return !form.busy(); });
    }

    // The default expiry is counted from this clock. Fourteen days after 2023-11-14T22:13:20Z
    // gives the 2023-11-28T22:13:20.000Z of the expected body, which a real clock would change on
    // each run.
    ManualTime time; // now: 2023-11-14T22:13:20Z, and the tests run in UTC
    // No third argument is passed here, whereas the root folders below pass std::nullopt for it.
    // That difference is what makes a target the drive's root.
    DriveItem factures = folder(QStringLiteral("f1"), QStringLiteral("Factures"));
};

} // namespace

// Pins the wire format itself: request line, headers and body are compared as bytes. The table
// test that follows derives its expectations from portalBody, so this is the test that anchors the
// default values.
TEST_F(PortalFormTest, TheInitialValuesGoOutByteForByte) {
    server.enqueue("POST", createdPath,
                   ScriptedReply::json(200, createdPortalAnswer("https://nubo.test/r/tok")));
    PortalForm form(&model, factures);
    // Without this the title is empty and canCreate() is false.
    form.fillTitle();
    ASSERT_TRUE(form.canCreate());
    form.create();
    // Checked before any event loop turn: create() has to mark the form busy at once, which also
    // closes the button to a second click.
    EXPECT_TRUE(form.busy());
    EXPECT_FALSE(form.canCreate());
    ASSERT_TRUE(settled(form));

    const QList<testserver::RecordedRequest> requests = server.requests();
    // Must hold before front() is called, and shows that one create() sends one request.
    ASSERT_EQ(requests.size(), 1);
    const testserver::RecordedRequest &sent = requests.front();
    EXPECT_EQ(sent.requestLine, "POST /api/v1/requests HTTP/1.1");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("X-NBO-CSRF"), "1");
    // The keys stand in alphabetical order because QJsonObject keeps them sorted. The sizes are in
    // bytes: 200 × 1024 × 1024 = 209715200 per file and 5 × 1024³ = 5368709120 in total. With the
    // limit off, maxSubmissions is sent as null, while the password, also off, has no key at all.
    EXPECT_EQ(
        sent.body,
        QStringLiteral(
            R"({"allowedExtensions":[],"brandName":"","confirmationMessage":"","consentText":"","description":"",)"
            R"("expiresAt":"2023-11-28T22:13:20.000Z","fields":{"custom":[],"email":"optional","name":"optional",)"
            R"("reference":"off"},"folderId":"f1","instructions":"","maxFileBytes":209715200,)"
            R"("maxFilesPerSubmission":20,"maxSubmissions":null,"maxTotalBytes":5368709120,"notifyOwner":true,)"
            R"("requireConsent":false,"retentionNote":"","subfolderPerSubmission":true,"submissionsPerHour":20,)"
            R"("title":"Dépôt de fichiers — Factures"})")
            .toUtf8());
}

// Each case starts from the default body, applies its listed differences and compares the whole
// object, so a switch that touches an unrelated key fails too.
TEST_F(PortalFormTest, EachSwitchChangesOnlyItsKeys) {
    // The empty name is shared with the "root-like" case below; the missing parent is what sets
    // this one apart.
    const DriveItem root = folder(QStringLiteral("d-root"), QString(), std::nullopt);
    struct Case {
        const char *what;
        std::function<void(PortalFields &)> change;
        DriveItem target;
        QJsonObject changed;     // keys set to these values
        // Absent differs from null or empty: a password or an expiry that is off leaves its key
        // out, whereas maxSubmissions stays as null and consentText as an empty string.
        QStringList absent = {}; // keys left out
    };
    // The first two cases go together. Both targets have an empty name, but the one without a
    // parent is sent as "root" and the other keeps its own id.
    const Case cases[] = {
        {"the drive's root is \"root\"", [](PortalFields &) {}, root, {{"folderId", "root"}}},
        {"a folder named like the root is not it",
         [](PortalFields &) {},
         folder("root-like", QString()),
         {{"folderId", "root-like"}}},
        {"password on",
         [](PortalFields &f) {
             // The switch decides whether the key is sent, not the text. The next case types the
             // same password with the switch off and expects no key.
             f.usePassword = true;
             f.password = QStringLiteral("s3cr3t");
         },
         factures,
         {{"password", "s3cr3t"}}},
        {"password off, typed anyway",
         [](PortalFields &f) { f.password = QStringLiteral("s3cr3t"); },
         factures,
         {},
         {"password"}},
        {"no expiry", [](PortalFields &f) { f.useExpiry = false; }, factures, {}, {"expiresAt"}},
        {"expiry in UTC with milliseconds",
         [](PortalFields &f) {
             // The moment is handed over as local time, and the body has to write it back in UTC
             // with three digits of milliseconds.
             f.expiry = QDateTime::fromString("2025-03-14T09:30:00Z", Qt::ISODate).toLocalTime();
         },
         factures,
         {{"expiresAt", "2025-03-14T09:30:00.000Z"}}},
        {"capped deposits",
         [](PortalFields &f) {
             // Both are needed: the number goes out in place of null once the switch is on.
             f.limitSubmissions = true;
             f.maxSubmissions = 75;
         },
         factures,
         {{"maxSubmissions", 75}}},
        {"consent asked",
         [](PortalFields &f) {
             // The text goes out with the switch on. In the next case it is off, and a text typed
             // earlier is sent as an empty string with the key kept.
             f.requireConsent = true;
             f.consentText = QStringLiteral("J’accepte.");
         },
         factures,
         {{"requireConsent", true}, {"consentText", "J’accepte."}}},
        {"consent not asked, a text typed earlier",
         [](PortalFields &f) { f.consentText = QStringLiteral("Oui"); },
         factures,
         {{"consentText", ""}}},
        {"the largest sizes",
         [](PortalFields &f) {
             // 2048 × 1024² = 2147483648 is one more than a signed 32-bit integer holds, and 500 ×
             // 1024³ = 536870912000 is far beyond it, so the multiplication has to be done in 64
             // bits.
             f.maxFileMB = 2048;
             f.maxTotalGB = 500;
         },
         factures,
         {{"maxFileBytes", qint64(2147483648)}, {"maxTotalBytes", qint64(536870912000)}}},
        {"types as typed",
         [](PortalFields &f) { f.extensions = QStringLiteral("PDF, .Docx;jpg  tar.gz"); },
         factures,
         {{"allowedExtensions", QJsonArray{"pdf", "docx", "jpg", "tar", "gz"}}}},
        {"texts as typed, title untrimmed",
         [](PortalFields &f) {
             // Trimming serves to decide whether a title is blank; the title that goes out keeps
             // its spaces, its line break and its markup characters.
             f.title = QStringLiteral("  Pièces <b>\n");
             f.description = QStringLiteral("Une ligne\nune autre");
             f.instructions = QStringLiteral("PDF seulement");
             f.confirmation = QStringLiteral("Merci !");
             f.brandName = QStringLiteral("Cabinet & Fils");
             f.retentionNote = QStringLiteral("30 jours");
         },
         factures,
         {{"title", "  Pièces <b>\n"},
          {"description", "Une ligne\nune autre"},
          {"instructions", "PDF seulement"},
          {"confirmationMessage", "Merci !"},
          {"brandName", "Cabinet & Fils"},
          {"retentionNote", "30 jours"}}},
        {"depositor fields and rates",
         [](PortalFields &f) {
             // These three land in the nested "fields" object. The expected value replaces that
             // object as a whole, so it has to list "custom" as well although no switch changes
             // it.
             f.askName = QStringLiteral("required");
             f.askEmail = QStringLiteral("off");
             f.askReference = QStringLiteral("optional");
             f.perHour = 1000;
             f.maxFiles = 1;
             f.subfolder = false;
             f.notify = false;
         },
         factures,
         {{"fields",
           QJsonObject{
               {"name", "required"}, {"email", "off"}, {"reference", "optional"}, {"custom", QJsonArray()}}},
          {"submissionsPerHour", 1000},
          {"maxFilesPerSubmission", 1},
          {"subfolderPerSubmission", false},
          {"notifyOwner", false}}},
    };
    // Computed by the function under test, so an error in a default would not show here but in the
    // byte-for-byte test.
    const QJsonObject defaults = bodyOf(initial(), factures);
    for (const Case &c : cases) {
        PortalFields fields = initial();
        c.change(fields);
        QJsonObject expected = defaults;
        // insert() overwrites a key that exists and adds one that doesn't, which the password case
        // relies on.
        for (auto it = c.changed.begin(); it != c.changed.end(); ++it)
            expected.insert(it.key(), it.value());
        // Removing a key that isn't there does nothing. "password" is already missing from the
        // defaults, so that case states that it stays missing.
        for (const QString &key : c.absent)
            expected.remove(key);
        EXPECT_EQ(bodyOf(fields, c.target), expected) << c.what;
    }
}

// Runs of letters, digits and their combining marks become types, and everything else separates
// them. Order and repeats are kept: "pdf PDF pdf" gives three entries. A dot also separates, so
// "tar.gz" becomes "tar" and "gz".
TEST_F(PortalFormTest, AcceptedTypesAreLettersAndNumbersLowerCased) {
    struct Case {
        QString typed;
        std::vector<QString> types;
    };
    // The Hindi word contains vowel signs that are marks, not letters, so splitting on them would
    // cut it apart. The emoji is neither letter nor digit and separates "x" from "y".
    const Case cases[] = {
        {QStringLiteral("PDF, .Docx;jpg  tar.gz"), {"pdf", "docx", "jpg", "tar", "gz"}},
        {QString(), {}},
        {QStringLiteral(" .,;:-— … "), {}},
        {QStringLiteral("pdf PDF pdf"), {"pdf", "pdf", "pdf"}},
        {QStringLiteral("ÉPUB3, Mp4"), {"épub3", "mp4"}},
        // A decomposed accent stays with its letter.
        {QStringLiteral("E\u0301te\u0301"), {QStringLiteral("été")}},
        {QStringLiteral("файл, 文書, हिंदी"),
         {QStringLiteral("файл"), QStringLiteral("文書"), QStringLiteral("हिंदी")}},
        {QStringLiteral("x😀y"), {"x", "y"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(acceptedTypes(c.typed), c.types) << c.typed.toStdString();
}

// Checks canCreatePortal directly, without a form. Each case changes the valid initial fields, so
// a refusal comes from the one change it makes.
TEST_F(PortalFormTest, TheCreateButtonWantsATitleAFourCharacterPasswordAndAConsentText) {
    struct Case {
        const char *what;
        std::function<void(PortalFields &)> change;
        bool enabled;
    };
    // Returns a function that holds its own copy of the text, because it is called later, in the
    // loop, when the argument of this call is gone.
    const auto password = [](QString text) {
        return [text](PortalFields &f) {
            f.usePassword = true;
            f.password = text;
        };
    };
    // Password length is counted in characters as a reader sees them, not in code points: three
    // "e" with a combining accent are six code points but three characters, hence refused, and
    // four are accepted. A family emoji made of several joined emoji counts as one. A blank title
    // means spaces and tabs; a line break passes.
    const Case cases[] = {
        {"the initial values", [](PortalFields &) {}, true},
        {"a title of spaces and tabs", [](PortalFields &f) { f.title = QStringLiteral(" \t "); }, false},
        {"a title of a line break", [](PortalFields &f) { f.title = QStringLiteral("\n"); }, true},
        {"three characters", password(QStringLiteral("abc")), false},
        {"four characters", password(QStringLiteral("abcd")), true},
        {"four spaces (not trimmed)", password(QStringLiteral("    ")), true},
        {"three accents in six code points", password(QStringLiteral("e\u0301e\u0301e\u0301")), false},
        {"four accents in eight code points", password(QStringLiteral("e\u0301e\u0301e\u0301e\u0301")), true},
        {"combining marks alone are one character",
         password(QStringLiteral("\u0301\u0301\u0301\u0301\u0301")), false},
        {"three emoji with skin tones", password(QStringLiteral("👍🏽👍🏽👍🏽")), false},
        {"four families",
         password(QStringLiteral("👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧"
                                 "‍"
                                 "👦")),
         true},
        {"a short password while off", [](PortalFields &f) { f.password = QStringLiteral("a"); }, true},
        {"consent without text",
         [](PortalFields &f) {
             // Spaces and tabs don't count as a consent text. With the switch off the text isn't
             // looked at, as the initial values show.
             f.requireConsent = true;
             f.consentText = QStringLiteral(" \t");
         },
         false},
        {"consent with text",
         [](PortalFields &f) {
             f.requireConsent = true;
             f.consentText = QStringLiteral("Oui");
         },
         true},
    };
    for (const Case &c : cases) {
        PortalFields fields = initial();
        c.change(fields);
        EXPECT_EQ(canCreatePortal(fields, false), c.enabled) << c.what;
        // With the second argument true, the same fields are refused even where they are valid, as
        // the button is while a creation runs.
        EXPECT_FALSE(canCreatePortal(fields, true)) << c.what;
    }
}

// The header and the suggested title both come from the folder's name, and a folder without a
// parent is named "Mon Drive" in the header and left out of the title. Markup in a name has to
// come through as plain characters.
TEST_F(PortalFormTest, HeaderAndTitleFollowTheFolder) {
    struct Case {
        DriveItem target;
        QString header;
        QString title;
    };
    const Case cases[] = {
        {factures, QStringLiteral("Lien de dépôt vers « Factures »"),
         QStringLiteral("Dépôt de fichiers — Factures")},
        {folder(QStringLiteral("r"), QString(), std::nullopt),
         QStringLiteral("Lien de dépôt vers « Mon Drive »"), QStringLiteral("Dépôt de fichiers")},
        {folder(QStringLiteral("m"), QStringLiteral("<i>Reçus</i>")),
         QStringLiteral("Lien de dépôt vers « <i>Reçus</i> »"),
         QStringLiteral("Dépôt de fichiers — <i>Reçus</i>")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(portalHeader(c.target), c.header);
        PortalForm form(&model, c.target);
        // The constructor leaves the title empty; filling it is a separate step that the owner of
        // the form has to call.
        EXPECT_TRUE(form.fields().title.isEmpty());
        form.fillTitle();
        EXPECT_EQ(form.fields().title, c.title);
        // A title already there stays.
        PortalFields typed = form.fields();
        typed.title = QStringLiteral("Mon titre");
        // fillTitle() acts on an empty title, so calling it again must not overwrite what was
        // typed.
        form.setFields(typed);
        form.fillTitle();
        EXPECT_EQ(form.fields().title, QStringLiteral("Mon titre"));
    }
}

// The same form fails and is then tried again without retyping, which is why the fields are
// compared between the two attempts.
TEST_F(PortalFormTest, ASuccessCopiesTheAddressAndClearsTheLastFailure) {
    // Replies queued for the same method and path are served in order: the first create() gets
    // this 409, the second the 200.
    server.enqueue(
        "POST", createdPath,
        ScriptedReply::json(409, R"({"error":"folder_trashed","message":"the folder is in the trash"})"));
    server.enqueue("POST", createdPath,
                   ScriptedReply::json(200, createdPortalAnswer("https://nubo.test/r/Zx81")));
    PortalForm form(&model, factures);
    form.fillTitle();
    PortalFields typed = form.fields();
    // Values that differ from the defaults, so that a form reset by the failure would be noticed.
    typed.usePassword = true;
    typed.password = QStringLiteral("tournesol");
    typed.extensions = QStringLiteral("pdf");
    form.setFields(typed);

    form.create();
    ASSERT_TRUE(settled(form));
    ASSERT_TRUE(form.error());
    // The expected text is built from DriveError itself. The test thus checks that the form passes
    // the server's code and message through, and doesn't depend on the French wording.
    EXPECT_EQ(*form.error(), DriveError::server(409, QStringLiteral("folder_trashed"),
                                                QStringLiteral("the folder is in the trash"))
                                 .errorDescription());
    EXPECT_EQ(form.fields(), typed) << "a failure keeps everything typed";
    EXPECT_FALSE(form.created());
    // This is the text the clipboard holds before any creation succeeds, so a failed one must not
    // have written to it.
    EXPECT_EQ(clipboardText(), QStringLiteral("copié avant"));

    form.create();
    EXPECT_TRUE(form.error()) << "the failure stays while the next attempt runs";
    ASSERT_TRUE(settled(form));
    EXPECT_FALSE(form.error());
    // Stops the test here if there is no address, since the next line dereferences it.
    ASSERT_TRUE(form.created());
    EXPECT_EQ(*form.created(), QUrl("https://nubo.test/r/Zx81"));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/r/Zx81"));
}

// All these replies have status 200, so the failure has to come from reading the body. A link
// counts as created when both a readable record and an absolute address are there.
TEST_F(PortalFormTest, AnAnswerThatIsNoCreatedLinkFailsWithItsText) {
    QJsonObject badRecord = portalRecord();
    // A string where a number is expected makes the whole record unreadable, even though the
    // address next to it is good.
    badRecord.insert("maxFileBytes", "beaucoup");
    const QByteArray answers[] = {
        json({{"request", portalRecord()}}),
        json({{"url", "https://nubo.test/r/x"}}),
        json({{"request", portalRecord()}, {"url", "/r/relative"}}),
        json({{"request", portalRecord()}, {"url", 42}}),
        json({{"request", "rq-1"}, {"url", "https://nubo.test/r/x"}}),
        json({{"request", badRecord}, {"url", "https://nubo.test/r/x"}}),
        "[]",
        "pas du JSON",
    };
    PortalForm form(&model, factures);
    form.fillTitle();
    // One form serves all the answers in turn, which also shows that a failure doesn't block the
    // next attempt.
    for (const QByteArray &answer : answers) {
        server.enqueue("POST", createdPath, ScriptedReply::json(200, answer));
        form.create();
        ASSERT_TRUE(settled(form)) << answer.toStdString();
        ASSERT_TRUE(form.error()) << answer.toStdString();
        // The answer could not be understood: the French text names why.
        EXPECT_TRUE(form.error()->startsWith(QStringLiteral("Réponse inattendue du serveur (")))
            << answer.toStdString();
        EXPECT_FALSE(form.created()) << answer.toStdString();
        EXPECT_EQ(clipboardText(), QStringLiteral("copié avant"));
    }
}

// Without an API client create() returns quietly: the form never turns busy, so there is no wait
// for an end that would not come.
TEST_F(PortalFormTest, WithoutAClientNothingStartsAndNothingShows) {
    model.setApi(nullptr);
    PortalForm form(&model, factures);
    form.fillTitle();
    form.create();
    EXPECT_FALSE(form.busy());
    EXPECT_FALSE(form.error());
    // Gives work that was started by mistake the time to reach the server before its requests are
    // counted.
    settle();
    EXPECT_TRUE(server.requests().isEmpty());
}

// The copying has to belong to something that outlives the form, since the form is destroyed
// between the request and its answer.
TEST_F(PortalFormTest, ACreationEndingAfterTheSheetClosedStillCopiesTheAddress) {
    ScriptedReply late = ScriptedReply::json(200, createdPortalAnswer("https://nubo.test/r/apres"));
    // Holds the answer back long enough for the form to be destroyed first.
    late.delayMs = 300;
    server.enqueue("POST", createdPath, late);
    // Held by pointer so that the test can destroy it in the middle of the request.
    auto form = std::make_unique<PortalForm>(&model, factures);
    form->fillTitle();
    form->create();
    // Makes sure the request has reached the server before the form goes; otherwise the test could
    // pass through a different order of events.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    form.reset(); // the sheet closed
    // The form can no longer be asked for its state, so the clipboard is the sign that the
    // creation ended.
    EXPECT_TRUE(waitUntil([] { return clipboardText() == QStringLiteral("https://nubo.test/r/apres"); }));
    EXPECT_EQ(model.backgroundTaskCount(), 0);
}
