/*
 * Drives the search results view end to end against a test server, with a clock the tests advance
 * by hand. Text, scope and mode go into the navigator; once the debounce delay has passed the view
 * sends a request, and the answer decides which page and summary show. The server side logs each
 * search into Asked, so tests can check both what was sent and what appeared. Time must be
 * advanced before waiting for an answer, because nothing leaves the view until the delay is over.
 */
#include "tests/app/ask/AskFixture.h"

#include "app/ask/SearchResultsView.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/NextFileRow.h"
#include "core/model/ShownText.h"
#include "nextapi/NextSearch.h"
#include "nextapi/ServerMeta.h"

#include <QButtonGroup>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace nubo;
using namespace nubo::test;

namespace {

// What the server was asked for, by search path, as the requests arrived.
struct Asked {
    // Requests are logged while the server handles them and read from the test, so queries is only
    // touched with this held.
    std::mutex mutex;
    QStringList queries;               // "words:<q>:<in>" or "sense:<q>:<limit>"
    std::atomic<bool> holdOld = false; // holds searches for "ancien" until cleared

    // Returns a copy and leaves the log as it is, so the counts in a test add up from its
    // beginning.
    QStringList taken() {
        std::lock_guard lock(mutex);
        return queries;
    }
};

class SearchResultsTest : public AskTest {
protected:
    void SetUp() override {
        // The features are set before the base class starts up and are then fetched again, so that
        // the model knows about the search by meaning before a view is created.
        server.next.setMeta(
            200, QJsonObject{{"api", 1},
                             {"version", "test"},
                             {"features", QJsonArray{"events", "ai", "content-search", "semantic"}}});
        AskTest::SetUp();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->meta().has(ServerMeta::Feature::semantic));
        // Ids apart from the mirror's: the mirror's root is the core family's first folder.
        server.endpoints.addFolder(QStringLiteral("Autre"));
        // The sample data gives "budget" three matches of different kinds: this folder and the CSV
        // by name, and the notes only through their text. Several expected summaries depend on
        // exactly that.
        projects = server.endpoints.addFolder(QStringLiteral("Budgets"));
        budget = server.endpoints.addFile(QStringLiteral("Budget 2026.csv"), "Loyer;Total", projects);
        notes = server.endpoints.addFile(QStringLiteral("Notes.md"),
                                         "Le budget du site est voté.\nMise en ligne le 15.", projects);
        server.endpoints.addFile(QStringLiteral("Photo.jpg"), "binaire");
        // The handler holds its own share of the log instead of capturing the fixture, so the log
        // lives as long as the handler does.
        const std::shared_ptr<Asked> log = asked;
        server.server.setFaultPlan([log](const httplib::Request &request) {
            if (request.path == "/api/v1/search" || request.path == "/api/v1/search/semantic") {
                const bool words = request.path == "/api/v1/search";
                const QString q = QString::fromStdString(request.get_param_value("q"));
                {
                    std::lock_guard lock(log->mutex);
                    log->queries << (words ? QStringLiteral("words:") + q + u':' +
                                                 QString::fromStdString(request.get_param_value("in"))
                                           : QStringLiteral("sense:") + q + u':' +
                                                 QString::fromStdString(request.get_param_value("limit")));
                }
                // The request is logged, and the lock released, before it is held, so a test can
                // see that it arrived while it is still unanswered. The wait ends by itself after
                // 3000 rounds of 10 ms, about 30 seconds.
                for (int i = 0; i < 3000 && q == u"ancien" && log->holdOld; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return testserver::DriveServer::Fault{};
        });
    }
    void TearDown() override {
        // Lets go of a search still being held, for instance after a failed assertion, so the
        // teardown does not have to sit out the full wait.
        asked->holdOld = false;
        server.server.setFaultPlan({});
    }

    // The view is really shown, because tests click its buttons and ask whether they are visible.
    // The caller owns it, and as a local of the test body it is destroyed before the navigator and
    // model it points to.
    std::unique_ptr<SearchResultsView> results() {
        auto view = std::make_unique<SearchResultsView>(model.get(), &nav, nullptr);
        view->resize(800, 600);
        view->show();
        return view;
    }
    // The debounce passes, and the outcome that follows arrives.
    void debounced(const std::function<bool()> &arrived) {
        // The extra 0.01 carries the clock past the delay rather than exactly onto it.
        time->advance(SearchResultsView::debounceSeconds + 0.01);
        // Advancing the clock only sends the request; the answer takes real time. The condition
        // must be false beforehand, otherwise the wait returns at once with the old state, which
        // is why later searches test a count or a summary instead of isReady().
        EXPECT_TRUE(waitUntil(arrived));
        settle();
    }
    QString shownTitle(const SearchResultsView &view) {
        // The cast gives null when a list or the spinner is current, so an empty title means that
        // no message page is showing.
        auto *state = qobject_cast<NBOEmptyState *>(view.body()->currentWidget());
        return state ? state->titleView()->text() : QString();
    }

    Navigator nav;
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();
    QString projects, budget, notes;
};

} // namespace

TEST_F(SearchResultsTest, ABurstOfTypingCostsOneRequest) {
    std::unique_ptr<SearchResultsView> view = results();
    EXPECT_EQ(view->body()->currentWidget(), view->loadingPage());
    EXPECT_EQ(view->objectName(), QStringLiteral("search-results"));
    // The clock moves 0.1 s after each keystroke, less than the delay, so every new text restarts
    // the wait and only "bud" is sent.
    for (const char *typed : {"b", "bu", "bud"}) {
        nav.setSearchText(QString::fromUtf8(typed));
        time->advance(0.1);
        settle();
    }
    debounced([&] { return view->results().isReady(); });
    EXPECT_EQ(asked->taken(), QStringList{QStringLiteral("words:bud:all")});
    EXPECT_EQ(view->asked(), QStringLiteral("bud"));

    // One more trailing space is a new search for the same trimmed query.
    nav.setSearchText(QStringLiteral("bud "));
    // Waits on the log because the earlier results are already ready. The untrimmed text sets off
    // the search, while the query sent is trimmed.
    debounced([&] { return asked->taken().size() == 2; });
    EXPECT_EQ(asked->taken().last(), QStringLiteral("words:bud:all"));
    // Spaces and line breaks alone send nothing and keep what shows.
    nav.setSearchText(QStringLiteral(" \n "));
    // A full second goes by, longer than a burst of typing, so a request for blank text would have
    // had time to leave.
    time->advance(1);
    settle();
    EXPECT_EQ(asked->taken().size(), 2);
    EXPECT_EQ(view->body()->currentWidget(), view->wordList());
}

TEST_F(SearchResultsTest, ScopeModeAndSummaries) {
    std::unique_ptr<SearchResultsView> view = results();
    nav.setSearchText(QStringLiteral("budget"));
    debounced([&] { return view->results().isReady(); });
    // The folder by its name, the spreadsheet by its name, the notes by their content.
    EXPECT_EQ(view->summary(), QStringLiteral("3 résultats · 1 dans le contenu"));
    EXPECT_EQ(view->summaryView()->text(), view->summary());
    EXPECT_EQ(view->property("text").toString(), view->summary());
    EXPECT_EQ(view->body()->currentWidget(), view->wordList());
    QStringList rows;
    // Section headers are rows without an id, so they are read by their accessible name. Comparing
    // both kinds in one list fixes the order: folders first, then files, each under its header.
    for (int row = 0; row < view->wordList()->count(); ++row) {
        QListWidgetItem *item = view->wordList()->item(row);
        rows << (ResultList::idOf(item).isEmpty() ? view->wordList()->itemWidget(item)->accessibleName()
                                                  : ResultList::idOf(item));
    }
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("Dossiers"), projects, QStringLiteral("Fichiers"), budget, notes}));

    // The scope picker writes the navigator's scope and asks again.
    QAbstractButton *names = view->scopePicker()->button(int(SearchScope::name));
    QTest::mouseClick(names, Qt::LeftButton);
    EXPECT_EQ(nav.searchScope(), SearchScope::name);
    // The notes match only by content and drop out, leaving 2. The part about the content
    // disappears too, instead of reading 0.
    debounced([&] { return view->summary() == QStringLiteral("2 résultats"); });
    EXPECT_EQ(asked->taken().last(), QStringLiteral("words:budget:name"));

    // By meaning: a spinner until its first answer, the scope held meanwhile.
    QTest::mouseClick(view->semanticToggle(), Qt::LeftButton);
    EXPECT_TRUE(nav.searchSemantic());
    EXPECT_EQ(view->body()->currentWidget(), view->loadingPage());
    // The scope does not apply to a search by meaning, so its buttons are disabled but keep their
    // checked state for the return to words.
    EXPECT_FALSE(names->isEnabled());
    EXPECT_TRUE(names->isChecked());
    EXPECT_EQ(view->summary(), QString());
    // Can still be set after the click, because the request leaves only when the debounce below
    // advances the clock.
    server.endpoints.setSemanticSearch(true);
    debounced([&] { return view->semantic().isReady(); });
    EXPECT_EQ(asked->taken().last(), QStringLiteral("sense:budget:20"));
    EXPECT_EQ(view->body()->currentWidget(), view->hitList());
    EXPECT_EQ(view->summary(), QStringLiteral("2 passages proches, du plus au moins proche"));

    // Back to words: the last word results show at once, until the new answer.
    const int before = int(asked->taken().size());
    // Word results and passages are kept separately, so switching back has something to show
    // before the new answer. A request still follows, as the count below checks.
    nav.setSearchSemantic(false);
    EXPECT_EQ(view->body()->currentWidget(), view->wordList());
    EXPECT_EQ(view->summary(), QStringLiteral("2 résultats"));
    EXPECT_TRUE(names->isEnabled());
    debounced([&] { return int(asked->taken().size()) == before + 1; });
}

TEST_F(SearchResultsTest, EmptyAndFailedStates) {
    std::unique_ptr<SearchResultsView> view = results();
    nav.setSearchText(QStringLiteral("introuvable <b>&</b>"));
    debounced([&] { return view->results().isReady(); });
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Aucun résultat"));
    EXPECT_EQ(
        view->noResultState()->messageView()->text(),
        QStringLiteral("Ni un nom ni le contenu d’un document ne correspond à « introuvable <b>&</b> ». "
                       "Essayez d’autres mots, ou la recherche par le sens."));
    EXPECT_TRUE(view->bySenseButton()->isVisible());
    EXPECT_EQ(view->summary(), QStringLiteral("0 résultat"));
    QTest::mouseClick(view->bySenseButton(), Qt::LeftButton);
    EXPECT_TRUE(nav.searchSemantic());

    // By meaning while the server's model does not answer, then with no passage.
    debounced([&] { return view->semantic().isReady(); });
    // A server whose model is unavailable still gives a valid answer: the state is ready, not
    // failed, and the view tells the two apart with a different title.
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Recherche par le sens indisponible"));
    server.endpoints.setSemanticSearch(true);
    nav.setSearchText(QStringLiteral("zzzz"));
    // The earlier unavailable answer is already ready, so the condition also asks for available;
    // otherwise it would pass before the new search had been answered.
    debounced([&] { return view->semantic().value() && view->semantic().value()->available; });
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Aucun passage proche"));

    // A server that fails, then answers again after "Réessayer".
    nav.setSearchSemantic(false);
    // Takes the place of the plan from SetUp, so searches are no longer logged from here on. The
    // status is 200 on purpose: the failure comes from decoding the body, not from the transport.
    server.server.setFaultPlan([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.path == "/api/v1/search") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 200;
            fault.body = QJsonObject{{"folders", 3}, {"files", QJsonArray()}}; // of the wrong type
        }
        return fault;
    });
    nav.setSearchText(QStringLiteral("budget"));
    debounced([&] { return view->results().isFailed(); });
    EXPECT_EQ(shownTitle(*view), QStringLiteral("Recherche indisponible"));
    EXPECT_FALSE(view->failedState()->messageView()->text().isEmpty());
    // The summary is cleared on failure, so no count from an earlier search stays above the error.
    EXPECT_EQ(view->summary(), QString());
    server.server.setFaultPlan({});
    view->retry();
    // A retry goes through the debounce as well, so the clock must advance again before it is
    // sent.
    debounced([&] { return view->results().isReady(); });
    EXPECT_EQ(view->body()->currentWidget(), view->wordList());
}

TEST_F(SearchResultsTest, AnOlderAnswerNeverReplacesANewerOne) {
    std::unique_ptr<SearchResultsView> view = results();
    nav.setSearchText(QStringLiteral("ancien"));
    debounced([&] { return view->results().isReady(); });
    // A retry for "ancien" is held on the server while the user types on.
    asked->holdOld = true;
    view->retry();
    // Done by hand instead of with debounced(), because no answer can arrive while the search is
    // held; the log shows that the request reached the server.
    time->advance(SearchResultsView::debounceSeconds + 0.01);
    ASSERT_TRUE(waitUntil([&] { return asked->taken().size() == 2; }));
    nav.setSearchText(QStringLiteral("budget"));
    // "budget" is not held and overtakes the retry, so from here the newer answer is on screen
    // while the older one is still pending.
    debounced([&] { return view->summary() == QStringLiteral("3 résultats · 1 dans le contenu"); });
    asked->holdOld = false;
    // The retry's answer comes in last: what shows stays the newer search's.
    waitUntil([] { return false; }, 500);
    // The wait before this has a condition that stays false and simply gives the late answer 500
    // ms to arrive. Nothing in the sample data matches "ancien", so accepting that answer would
    // change the summary below.
    settle();
    EXPECT_EQ(view->summary(), QStringLiteral("3 résultats · 1 dans le contenu"));
    // The first search, its retry and "budget": the late answer did not set off a request of its
    // own.
    EXPECT_EQ(asked->taken().size(), 3);
}

TEST_F(SearchResultsTest, ActivationAndSelectionFollowTheNavigator) {
    std::unique_ptr<SearchResultsView> view = results();
    nav.setSearchText(QStringLiteral("budget"));
    debounced([&] { return view->results().isReady(); });
    ResultList *list = view->wordList();
    // The lists' selection is the navigator's, both ways.
    nav.setSelection({budget});
    ASSERT_EQ(list->selectedIDs(), QSet<QString>{budget});
    list->clearSelection();
    EXPECT_TRUE(nav.selection().isEmpty());
    // Rows 0 and 2 are the headers and row 1 the folder, so 3 and 4 are the CSV and the notes.
    list->item(3)->setSelected(true);
    list->item(4)->setSelected(true);
    EXPECT_EQ(nav.selection(), (QSet<QString>{budget, notes}));

    // A file shows in its folder, selected, and the search is cleared.
    view->activate({notes});
    EXPECT_TRUE(nav.searchText().isEmpty());
    EXPECT_EQ(nav.folderID(), projects);
    EXPECT_EQ(nav.selection(), QSet<QString>{notes});
    view->activate({});
    EXPECT_EQ(nav.selection(), QSet<QString>{notes}) << "an empty set does nothing";

    // A folder is entered; Return acts on the selection, as a double click does.
    nav.setFolderID(std::nullopt);
    nav.setSearchText(QStringLiteral("budget"));
    debounced([&] { return !nav.searchText().isEmpty() && view->results().isReady(); });
    nav.setSelection({projects});
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(nav.searchText().isEmpty());
    EXPECT_EQ(nav.folderID(), projects);
}

TEST_F(SearchResultsTest, MenusFollowTheServersFeatures) {
    std::unique_ptr<SearchResultsView> view = results();
    NextFile file;
    file.id = budget;
    file.name = QStringLiteral("Budget 2026.csv");
    file.folderId = projects;
    // Joins title and symbol so that one comparison covers the text, the icon and the order of a
    // menu.
    const auto titles = [](const std::vector<ItemMenuEntry> &entries) {
        QStringList list;
        for (const ItemMenuEntry &entry : entries)
            list << entry.title + u'|' + entry.symbol;
        return list;
    };
    EXPECT_EQ(titles(view->fileMenu(file)), (QStringList{QStringLiteral("Afficher dans son dossier|folder"),
                                                         QStringLiteral("Ouvrir|arrow.up.forward.app"),
                                                         QStringLiteral("Demander à ce document…|sparkles"),
                                                         QStringLiteral("Télécharger|arrow.down.circle")}));
    // "Demander à ce document…" opens the question panel about the file.
    view->fileMenu(file)[2].action();
    // The action is picked by its position, so this stops the test if another entry was run and no
    // sheet opened, before the sheet is read.
    ASSERT_TRUE(nav.sheet());
    const SheetKind::Ask *ask = nav.sheet()->as<SheetKind::Ask>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->item->id, budget);
    NextFolder folder;
    folder.id = projects;
    folder.name = QStringLiteral("Budgets");
    EXPECT_EQ(titles(view->folderMenu(folder)), QStringList{QStringLiteral("Ouvrir|folder")});

    // Withdraws "ai" and "semantic" while the view is open: menus and toggle must follow the new
    // features without the view being rebuilt.
    server.next.setMeta(
        200, QJsonObject{{"api", 1}, {"version", "test"}, {"features", QJsonArray{"content-search"}}});
    blockOn(model->refreshMeta());
    EXPECT_EQ(view->fileMenu(file).size(), 3u) << "no \"ai\": three entries";
    EXPECT_FALSE(view->semanticToggle()->isVisible());

    // The view alone carries an identifier.
    for (const QObject *child : view->findChildren<QObject *>())
        if (!child->objectName().startsWith(QStringLiteral("qt_"))) {
            // Names starting with "qt_" are given by Qt to its internal children and are skipped.
            // findChildren() leaves out the view itself, whose own name is "search-results".
            EXPECT_TRUE(child->objectName().isEmpty()) << child->objectName().toStdString();
        }
}

TEST_F(SearchResultsTest, OutsideTextShowsAsText) {
    server.server.setFaultPlan([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.path == "/api/v1/search") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 200;
            // The name mixes tags, an ampersand and right-to-left letters, and the snippet has two
            // opening markers without a closing one, so both plain display and unbalanced markers
            // are covered by a single file.
            fault.body = QJsonObject{
                {"folders", QJsonArray()},
                {"files",
                 QJsonArray{QJsonObject{
                     {"id", "f-x"},
                     {"name", QStringLiteral("<b>Devis</b> & « שלום ».txt")},
                     {"size", 10},
                     {"match", QJsonObject{{"where", "content"},
                                           {"snippet", QStringLiteral("⟦montant <i>total ⟦ & reste")},
                                           {"page", 2}}}}}}};
        }
        return fault;
    });
    std::unique_ptr<SearchResultsView> view = results();
    nav.setSearchText(QStringLiteral("montant"));
    debounced([&] { return view->results().isReady(); });
    ResultList *list = view->wordList();
    // With no folder in the answer, the "Dossiers" header is left out as well.
    ASSERT_EQ(list->count(), 2); // "Fichiers" and the file
    QWidget *row = list->itemWidget(list->item(1));
    const auto *name = row->findChild<NextFileRow *>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->nameView()->text(), shownName(QStringLiteral("<b>Devis</b> & « שלום ».txt")));
    const auto *snippet = row->findChild<SnippetText *>();
    ASSERT_NE(snippet, nullptr);
    // Both markers are removed and the tag stays as text. The two spaces after "total" are those
    // that stood on either side of the second marker.
    EXPECT_EQ(snippet->plainText(), QStringLiteral("montant <i>total  & reste"));
    EXPECT_EQ(view->summary(), QStringLiteral("1 résultat · 1 dans le contenu"));
}
