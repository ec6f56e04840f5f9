/*
 * Drives the ask panel with real key and mouse events against a test server whose answers are
 * scripted, then reads back its widgets, its session and the navigator it steers. The usual path
 * is to build a panel, wait until its body shows the conversation, script an answer, send a
 * question and wait for the stream. The script has to be in place before the question goes out,
 * because sending starts the request it answers. Results from the network are awaited with
 * waitUntil, and settle comes before counters or positions are read. The last test needs no
 * server: it checks how an answer's text turns into formats and links.
 */
#include "tests/app/ask/AskFixture.h"

#include "app/ask/AskView.h"
#include "app/ask/CitedText.h"
#include "app/ask/ModelPicker.h"
#include "app/ask/TurnView.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::StreamStep;

namespace {

// A panel of the "ask" window's kind (no navigator, no callbacks) unless
// the test gives them.
class AskViewTest : public AskTest {
protected:
    // The item and the callbacks move into the view, but `nav` stays a plain pointer. A test that
    // passes its own Navigator declares it before the panel, so that it is destroyed after it.
    std::unique_ptr<AskView> panel(std::optional<DriveItem> item = std::nullopt, Navigator *nav = nullptr,
                                   std::function<void()> onOpen = {}, std::function<void()> onClose = {}) {
        auto view = std::make_unique<AskView>(model.get(), nav, std::move(item), std::move(onOpen),
                                              std::move(onClose));
        // A real size and a shown window are needed by the later checks: isVisible is false in a
        // hidden panel, and eliding and scrolling depend on the geometry.
        view->resize(620, 640);
        view->show();
        return view;
    }
    // Answers one question whose sources cite `fileId` as number 1.
    void citing(const QString &fileId, const QString &name) {
        // The source's number 1 has to match the [1] in the text, since a citation links only to a
        // source that was received. The sources go first, so they are known when the text arrives.
        script({event("sources", QJsonArray{sourceJson(1, fileId, name)}), delta(QStringLiteral("Voir [1].")),
                event("done", QJsonObject{{"provider", "local"}, {"model", "small"}}), StreamStep::end()});
    }
    // A file on the server, read into the mirror.
    DriveItem mirrored(const QString &name, const QString &folder = {}) {
        const QString id = server.core.addFile(name, "contenu", folder);
        // Each turn moves the test clock by 15 seconds, then gives the read up to 250 ms of real
        // time. The loop therefore gives up after 600 clock seconds, or about 10 real ones.
        for (int turn = 0; turn < 40 && !model->item(id); ++turn) {
            time->advance(15);
            waitUntil([&] { return model->item(id).has_value(); }, 250);
        }
        // A file that never arrives comes back as an empty DriveItem. This helper returns a value,
        // so it can't use ASSERT itself; callers check that the id is not empty.
        return model->item(id).value_or(DriveItem{});
    }
    // Clicks the first citation of the last turn's answer, where it is drawn.
    static void clickCitation(AskView &view) {
        // Works on the last turn only, so the answer has to be complete and laid out before the
        // call. A failed ASSERT here leaves this helper, not the test that called it.
        CitedText *cited = view.turnViews().back()->citedText();
        const std::optional<int> at = cited->citationPosition(1);
        ASSERT_TRUE(at);
        QTextCursor cursor(cited->document());
        // One character past the start puts the point inside the drawn citation rather than on its
        // left edge.
        cursor.setPosition(*at + 1);
        // cursorRect is in viewport coordinates, and a scrolling text widget takes its mouse
        // events there, so the click goes to the viewport and not to the widget itself.
        QTest::mouseClick(cited->viewport(), Qt::LeftButton, {}, cited->cursorRect(cursor).center());
    }
};

} // namespace

// Takes the body through its states in one panel: spinner, failure, conversation, then
// unavailable. Each change after the first load comes from retry(), which asks for the providers
// again.
TEST_F(AskViewTest, BodyFollowsTheProviders) {
    std::unique_ptr<AskView> view = panel();
    EXPECT_EQ(view->body()->currentWidget(), view->body()->widget(0)) << "a spinner before the first answer";
    ASSERT_TRUE(waitUntil([&] { return view->session().providers().isReady(); }));
    // Holding the client here keeps it alive while the model has none, so the same one can be put
    // back below.
    const std::shared_ptr<NextClient> client = model->next();
    model->setNext(nullptr);
    view->retry();
    ASSERT_TRUE(waitUntil([&] { return view->session().providers().isFailed(); }));
    EXPECT_EQ(view->body()->currentWidget(), view->failedState());
    EXPECT_EQ(view->failedState()->titleView()->text(), QStringLiteral("Nubo AI indisponible"));
    EXPECT_EQ(view->failedState()->messageView()->text(), QStringLiteral("Non connecté."));

    // "Réessayer" with the client back brings the conversation.
    model->setNext(client);
    view->retry();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->conversation(); }));
    EXPECT_TRUE(view->emptyState()->isVisible());
    // Without an item there are two examples; a panel opened on a file offers three, as the next
    // test checks.
    EXPECT_EQ(view->exampleButtons().size(), 2);

    // Providers that are not enabled: why, without an action.
    server.server.setFaultPlan([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.path == "/api/v1/ai/providers") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 200;
            fault.body =
                QJsonObject{{"enabled", false}, {"externalAllowed", false}, {"providers", QJsonArray()}};
        }
        return fault;
    });
    view->retry();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->unavailableState(); }));
    EXPECT_EQ(view->unavailableState()->titleView()->text(), QStringLiteral("Aucun modèle disponible"));
    server.server.setFaultPlan({});
}

// Compares the two hosts of the panel: a sheet about one file, with a close callback, and the
// window without either.
TEST_F(AskViewTest, HeaderAndExamplesFollowTheHostAndItem) {
    // The file is built here and never added to the server, as the scope needs only its id. The
    // name is long enough to overflow the title of a panel 620 pixels wide.
    const DriveItem file = driveItem(QStringLiteral("f1"),
                                     QStringLiteral("Un nom de fichier bien trop long pour tenir "
                                                    "sur une seule ligne de titre.pdf"),
                                     ItemKind::file, QStringLiteral("root"));
    // The callback captures this flag by reference, so it is declared before the sheet that may
    // call it.
    bool closed = false;
    std::unique_ptr<AskView> sheet = panel(file, model->nav(), {}, [&closed] { closed = true; });
    EXPECT_EQ(sheet->scope(), AIScope::files({QStringLiteral("f1")}));
    EXPECT_TRUE(sheet->titleView()->isElided()) << "one line, shortened in the middle";
    ASSERT_NE(sheet->doneButton(), nullptr);
    EXPECT_EQ(sheet->doneButton()->text(), QStringLiteral("Terminé"));
    ASSERT_TRUE(waitUntil([&] { return sheet->body()->currentWidget() == sheet->conversation(); }));
    EXPECT_EQ(sheet->exampleButtons().size(), 3);
    // With no turn yet there is nothing to start over, so the button stays hidden until the first
    // question.
    EXPECT_FALSE(sheet->newConversationButton()->isVisible());

    // An example is sent at once; Escape is "Terminé", which stops the answer first.
    script({delta(QStringLiteral("lent"), 0), StreamStep::end(3000)});
    QTest::mouseClick(sheet->exampleButtons().front(), Qt::LeftButton);
    // No wait is needed: the turn is added during the click, before the server has answered.
    ASSERT_EQ(sheet->session().turns().size(), 1u);
    EXPECT_EQ(sheet->session().turns()[0].question, QStringLiteral("Résume ce document"));
    EXPECT_TRUE(sheet->field()->toPlainText().isEmpty());
    EXPECT_TRUE(sheet->newConversationButton()->isVisible());
    sheet->activateWindow();
    sheet->field()->setFocus();
    // The key goes to the text field, which has the focus, so this also checks that the field does
    // not keep Escape to itself.
    QTest::keyClick(sheet->field(), Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(sheet->session().isStreaming());

    std::unique_ptr<AskView> window = panel();
    EXPECT_EQ(window->doneButton(), nullptr) << "the ask window has no \"Terminé\"";
    EXPECT_EQ(window->titleView()->text(), QStringLiteral("Demander à mon Drive"));
}

// Follows the single action button through its two roles, then checks the field's own keys and its
// height.
TEST_F(AskViewTest, ActionButtonSwapsBetweenSendAndStop) {
    std::unique_ptr<AskView> view = panel();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->conversation(); }));
    QToolButton *action = view->actionButton();
    // Spaces and tabs alone count as empty, but a line break counts as text: "  \t " leaves the
    // button off while "\n" turns it on.
    const struct {
        const char *text;
        bool enabled;
    } table[] = {{"", false}, {"  \t ", false}, {"\n", true}, {" a ", true}};
    for (const auto &row : table) {
        view->field()->setPlainText(QString::fromUtf8(row.text));
        // The session receives the text exactly as typed, blanks included; trimming matters only
        // for the button and for sending.
        EXPECT_EQ(view->session().question(), QString::fromUtf8(row.text));
        EXPECT_EQ(action->isEnabled(), row.enabled) << row.text;
        EXPECT_EQ(action->property("symbol").toString(), QStringLiteral("arrow.up.circle.fill"));
        EXPECT_EQ(action->toolTip(), QStringLiteral("Envoyer"));
    }
    // Line breaks alone enable the button, yet sending changes nothing.
    view->field()->setPlainText(QStringLiteral("\n\n"));
    // Sending is stricter than the button: it drops line breaks too, so "\n\n" comes down to
    // nothing, no turn is made and the field keeps its text.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_TRUE(view->session().turns().empty());
    EXPECT_EQ(view->field()->toPlainText(), QStringLiteral("\n\n"));

    // Return in the field sends; while the answer streams the button stops it.
    script({delta(QStringLiteral("début"), 0), StreamStep::end(5000)});
    view->field()->setPlainText(QStringLiteral("Une question"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    ASSERT_EQ(view->session().turns().size(), 1u);
    EXPECT_TRUE(view->field()->toPlainText().isEmpty());
    EXPECT_EQ(action->property("symbol").toString(), QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Arrêter la réponse"));
    // The field is empty here, which would disable sending. Stopping must not depend on the text.
    EXPECT_TRUE(action->isEnabled());
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_FALSE(view->session().isStreaming());
    EXPECT_EQ(action->property("symbol").toString(), QStringLiteral("arrow.up.circle.fill"));

    // Shift+Return starts a new line; the field grows to four lines, then scrolls.
    const int oneLine = view->field()->height();
    view->field()->setPlainText(QStringLiteral("a"));
    view->field()->moveCursor(QTextCursor::End);
    QTest::keyClick(view->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->field()->toPlainText(), QStringLiteral("a\n"));
    EXPECT_GT(view->field()->height(), oneLine);
    view->field()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
    // Seven lines and four lines are compared with each other, not with a pixel figure, so the
    // limit is checked whatever the font.
    const int four = view->field()->height();
    view->field()->setPlainText(QStringLiteral("1\n2\n3\n4"));
    EXPECT_EQ(view->field()->height(), four);
}

TEST_F(AskViewTest, NewConversationStopsAndKeepsQuestionAndChoice) {
    std::unique_ptr<AskView> view = panel();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->conversation(); }));
    // The choice exists only once the providers have loaded, hence the wait above. It is kept to
    // compare with the one left after the reset.
    const std::optional<AIProviders::Choice> choice = view->session().choice();
    ASSERT_TRUE(choice);
    script({delta(QStringLiteral("début"), 0), StreamStep::end(5000)});
    view->session().setQuestion(QStringLiteral("Question"));
    view->sendQuestion();
    // Typed while the answer streams, this text belongs to no turn, so clearing the turns must
    // leave it in place.
    view->field()->setPlainText(QStringLiteral("La suivante"));
    QTest::mouseClick(view->newConversationButton(), Qt::LeftButton);
    EXPECT_TRUE(view->session().turns().empty());
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_FALSE(view->newConversationButton()->isVisible());
    EXPECT_EQ(view->session().question(), QStringLiteral("La suivante"));
    EXPECT_EQ(view->session().choice(), choice);
    // The turn views are checked after pending work has run, so a late piece of the stopped answer
    // can't have brought one back.
    settle();
    EXPECT_TRUE(view->turnViews().empty());
}

TEST_F(AskViewTest, TranscriptFollowsNewTurnsAndTheGrowingAnswer) {
    std::unique_ptr<AskView> view = panel();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->conversation(); }));
    settle();
    EXPECT_EQ(view->scrollsToEnd(), 0) << "not when the panel first shows";
    // Sixty sentences of 33 characters make 1,980 in all, enough to outgrow the panel; otherwise
    // there would be nothing to scroll.
    QString longAnswer;
    for (int i = 0; i < 60; ++i)
        longAnswer += QStringLiteral("Une longue phrase de la réponse. ");
    // The delays keep the new turn, the two pieces and the end apart, so each can be counted: 1
    // scroll for the turn, then 2 more for the pieces, which makes 3.
    script({delta(longAnswer, 200), delta(QStringLiteral("Fin."), 200), event("done", QJsonObject(), 400),
            StreamStep::end()});
    view->session().setQuestion(QStringLiteral("Question"));
    view->sendQuestion();
    settle();
    EXPECT_EQ(view->scrollsToEnd(), 1) << "a new turn";
    ASSERT_TRUE(
        waitUntil([&] { return view->session().turns().back().answer.endsWith(QStringLiteral("Fin.")); }));
    settle();
    EXPECT_EQ(view->scrollsToEnd(), 3) << "and each piece of the answer";
    QScrollBar *bar = view->transcript()->verticalScrollBar();
    // The counter shows only that a scroll was asked for. The bar shows that there was room to
    // scroll and that the view really ended at the bottom.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The "done" event comes 400 ms after the last piece, so the count of 3 above was read before
    // it and can be compared again here.
    ASSERT_TRUE(waitUntil([&] { return !view->session().isStreaming(); }));
    settle();
    EXPECT_EQ(view->scrollsToEnd(), 3) << "not the end of the stream";
}

TEST_F(AskViewTest, PickerOffersTheModelsAndWritesTheChoice) {
    std::unique_ptr<AskView> view = panel();
    ASSERT_TRUE(waitUntil([&] { return view->body()->currentWidget() == view->conversation(); }));
    ModelPicker *picker = view->picker();
    EXPECT_EQ(picker->objectName(), QStringLiteral("model-picker"));
    EXPECT_EQ(picker->text(), QStringLiteral("Small · conçu par Atelier Strato  —  via Serveur"));
    EXPECT_EQ(picker->property("symbol").toString(), QStringLiteral("lock.shield"));
    EXPECT_TRUE(picker->toolTip().contains(QStringLiteral("Le modèle (et qui l’a conçu) est une chose")));
    // The server's catalogue: "Serveur" usable with one model; "Cloud"
    // configured but not allowed for this account.
    QStringList shown;
    // Stays null when no entry carries the checkmark, that is, when the menu doesn't show the
    // current choice.
    QAction *entry = nullptr;
    for (QAction *action : picker->choices()->actions()) {
        shown << action->text();
        if (action->property("symbol").toString() == QStringLiteral("checkmark")) entry = action;
    }
    // Headings are actions of the menu as well, so this list fixes both the grouping and the
    // order: a provider, its model, then the refused providers under their own heading.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Serveur — sur l’infrastructure Strato"),
                                  QStringLiteral("Small · conçu par Atelier Strato"),
                                  QStringLiteral("Non autorisés pour ce compte"), QStringLiteral("Cloud")}));
    ASSERT_NE(entry, nullptr);
    // Clearing the choice first makes sure that the value found at the end was written by the menu
    // and not left from loading.
    view->session().setChoice(std::nullopt);
    EXPECT_EQ(picker->text(), QStringLiteral("Choisir un modèle"));
    // The actions are listed again instead of reusing `entry`, because a menu rebuilt after the
    // choice changed would have deleted it.
    for (QAction *action : picker->choices()->actions())
        if (action->text() == QStringLiteral("Small · conçu par Atelier Strato")) action->trigger();
    settle();
    EXPECT_EQ(view->session().choice(),
              (AIProviders::Choice{QStringLiteral("local"), QStringLiteral("small")}));
    // With a fixed policy the button keeps the width of its own label and does not stretch along
    // the row.
    EXPECT_EQ(picker->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

// Checks which navigator a click on a source steers, with one file in a folder and one at the
// root, since the two set the folder differently.
TEST_F(AskViewTest, ACitationClickRevealsItsFileWhereThePanelLives) {
    const QString folder = server.core.addFolder(QStringLiteral("Projets"));
    const DriveItem inFolder = mirrored(QStringLiteral("Budget.csv"), folder);
    const DriveItem atRoot = mirrored(QStringLiteral("Lisez-moi.txt"));
    // An empty id means that the mirror never read the file; going on would only test the case of
    // a missing source.
    ASSERT_FALSE(inFolder.id.isEmpty());
    ASSERT_FALSE(atRoot.id.isEmpty());

    // The sheet: its own navigator, then its callback.
    Navigator sheetNav;
    // Starts from another section with a sheet open, so that each change expected after the click
    // is a real one.
    sheetNav.setSection(SidebarItem::recent);
    sheetNav.setSheet(SheetKind::ask(std::nullopt));
    // A counter rather than a flag, so a callback run twice for one click would show.
    int opened = 0;
    std::unique_ptr<AskView> sheet = panel(std::nullopt, &sheetNav, [&opened] { ++opened; });
    ASSERT_TRUE(waitUntil([&] { return sheet->body()->currentWidget() == sheet->conversation(); }));
    citing(inFolder.id, inFolder.name);
    sheet->session().setQuestion(QStringLiteral("Où ?"));
    sheet->sendQuestion();
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().isStreaming(); }));
    settle();
    clickCitation(*sheet);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(sheetNav.sheet()) << "the window's sheet is dismissed";
    EXPECT_EQ(sheetNav.section(), SidebarItem::drive);
    EXPECT_EQ(sheetNav.folderID(), folder);
    EXPECT_EQ(sheetNav.selection(), QSet<QString>{inFolder.id});

    // The "ask" window: the key main window's navigator, else the primary
    // one; a file at the root opens the drive's root. The rows of the
    // sources box do the same as the citations.
    Navigator keyNav;
    // The navigator starts inside the folder, so opening the root shows as the folder being
    // cleared.
    keyNav.setFolderID(folder);
    model->setActiveNav(&keyNav);
    std::unique_ptr<AskView> window = panel();
    ASSERT_TRUE(waitUntil([&] { return window->body()->currentWidget() == window->conversation(); }));
    citing(atRoot.id, atRoot.name);
    window->session().setQuestion(QStringLiteral("Où ?"));
    window->sendQuestion();
    ASSERT_TRUE(waitUntil([&] { return !window->session().isStreaming(); }));
    settle();
    QTest::mouseClick(window->turnViews().back()->sourceRows().front(), Qt::LeftButton);
    EXPECT_EQ(keyNav.folderID(), std::nullopt);
    EXPECT_EQ(keyNav.selection(), QSet<QString>{atRoot.id});
    // The same open panel now has to fall back to the primary navigator, which shows that the
    // target is chosen at each click and not when the panel is built. It also leaves the model
    // without a pointer to this local navigator.
    model->setActiveNav(nullptr);
    clickCitation(*window);
    EXPECT_EQ(model->nav()->selection(), QSet<QString>{atRoot.id});
}

// A citation can name a file that the local copy has not read yet. The click must then leave the
// navigator alone and only tell the user.
TEST_F(AskViewTest, ASourceMissingFromTheMirrorGivesTheBannerOnly) {
    Navigator sheetNav;
    sheetNav.setSheet(SheetKind::ask(std::nullopt));
    // Search text is set beforehand because revealing a file would disturb the navigator; finding
    // it unchanged at the end shows that no navigation began.
    sheetNav.setSearchText(QStringLiteral("cherche"));
    int opened = 0;
    std::unique_ptr<AskView> sheet = panel(std::nullopt, &sheetNav, [&opened] { ++opened; });
    ASSERT_TRUE(waitUntil([&] { return sheet->body()->currentWidget() == sheet->conversation(); }));
    // No such file is added to the server, so the mirror can't hold this id. The markup in the
    // name checks that the banner quotes it as plain text.
    citing(QStringLiteral("f-ailleurs"), QStringLiteral("Recette <b>secrète</b>.md"));
    sheet->session().setQuestion(QStringLiteral("Et ça ?"));
    sheet->sendQuestion();
    ASSERT_TRUE(waitUntil([&] { return !sheet->session().isStreaming(); }));
    settle();
    clickCitation(*sheet);
    EXPECT_EQ(opened, 0);
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text,
              quotedName(QStringLiteral("Recette <b>secrète</b>.md")) +
                  QStringLiteral(" n’est pas encore dans la copie locale de votre Drive."));
    EXPECT_FALSE(model->banner()->isError);
    EXPECT_TRUE(sheetNav.sheet()) << "the panel stays";
    EXPECT_EQ(sheetNav.searchText(), QStringLiteral("cherche"));
}

TEST(CitedTextTest, NothingButTheCitationsBecomesFormatOrLink) {
    CitedText cited;
    // Only number 1 is received, so the [2] in the answer has no target and has to stay as
    // written.
    const std::vector<AISource> sources = {
        {1, QStringLiteral("f1"), QStringLiteral("Un.md"), std::nullopt, {}}};
    // Mixes Markdown, HTML, a written link that already uses the citations' own scheme, one real
    // citation and one without a source. Of these, only the [1] inside the tags may change: it is
    // drawn as " 1 ".
    const QString answer = QStringLiteral("# Titre\n**gras** <a href=\"https://ailleurs.test\">lien</a> "
                                          "[texte](nbo-source://1) & <b>[1]</b>\nfin [2]");
    cited.setContent(answer, sources);
    EXPECT_EQ(
        cited.toPlainText(),
        QStringLiteral("# Titre\n**gras** <a href=\"https://ailleurs.test\">lien</a> [texte](nbo-source://1) "
                       "& <b> 1 </b>\nfin [2]"));
    QStringList anchors;
    int bold = 0;
    // Plain text can't show formats, so the document is walked piece by piece to count links and
    // bold runs. Text between ** or <b> marks would add to the bold count if it were read as
    // formatting.
    for (QTextBlock block = cited.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor()) anchors << format.anchorHref();
            if (format.fontWeight() > QFont::Normal) ++bold;
        }
    EXPECT_EQ(anchors, QStringList{QStringLiteral("nbo-source://1")})
        << "the one citation of a received source";
    // The single bold run is the citation itself.
    EXPECT_EQ(bold, 1);

    // Only citations act; another link is the system's, and only on the web.
    QStringList opened;
    cited.setOpen([&opened](const AISource &source) { opened << source.name; });
    cited.activate(QStringLiteral("nbo-source://1"));
    cited.activate(QStringLiteral("nbo-source://2"));
    cited.activate(QStringLiteral("file:///etc/passwd"));
    // Three links give one name: number 1 has a source, number 2 has none, and the file link is
    // not a citation, so neither of those reaches the callback.
    EXPECT_EQ(opened, QStringList{QStringLiteral("Un.md")});
}
