/*
 * Drives an AskSession through whole conversations against the test server and checks the turns it
 * builds, the requests it sends and what happens when a stream breaks, is stopped or loses its
 * panel. A test queues its scripted answers before it asks, since each question takes the next
 * script, and then waits on the last turn until it no longer streams. The delays inside a script
 * hold a stream open at the point a test wants to look at or interrupt. The history test needs no
 * server and works on turns made by hand.
 */
#include "tests/app/ask/AskFixture.h"

#include "app/ask/AskView.h"
#include "app/model/AppModel.h"
#include "nextapi/NextClient.h"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::StreamStep;

namespace {

// Makes a finished turn, such as q3 with a3 for index 3. A null answer means the default text,
// while an empty one that is not null stays empty, which stands for a turn stopped before its
// first piece.
AskTurn answeredTurn(int index, bool failed = false, QString answer = {}) {
    AskTurn turn;
    turn.id = QUuid::createUuid();
    turn.question = QStringLiteral("q%1").arg(index);
    turn.answer = answer.isNull() ? QStringLiteral("a%1").arg(index) : answer;
    if (failed) turn.failure = QStringLiteral("échec");
    turn.streaming = false;
    return turn;
}

} // namespace

// The list becomes 1 to 5, 90, 6, 7, 91. The turns to skip must be dropped before the last five
// are taken: taking five first would leave 5, 6 and 7, whereas the expected history is 3 to 7, ten
// entries in pairs.
TEST(AskHistoryTest, TheLastFiveAnsweredTurnsOldestFirst) {
    std::vector<AskTurn> turns;
    for (int i = 1; i <= 7; ++i)
        turns.push_back(answeredTurn(i));
    // A failed turn and one stopped before its first piece count for nothing.
    turns.insert(turns.begin() + 5, answeredTurn(90, true));
    // QString("") is empty but not null; a default QString here would turn into the answer "a91"
    // and the turn would count.
    turns.push_back(answeredTurn(91, false, QString("")));
    const std::vector<AITurn> history = AskSession::history(turns);
    ASSERT_EQ(history.size(), 10u);
    // Entry 2i is the question and 2i + 1 its answer, so i = 0 checks q3 and a3, and i = 4 checks
    // q7 and a7.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(history[2 * i].role, QStringLiteral("user"));
        EXPECT_EQ(history[2 * i].content, QStringLiteral("q%1").arg(i + 3));
        EXPECT_EQ(history[2 * i + 1].role, QStringLiteral("assistant"));
        EXPECT_EQ(history[2 * i + 1].content, QStringLiteral("a%1").arg(i + 3));
    }
    EXPECT_TRUE(AskSession::history({}).empty());
}

TEST_F(AskTest, QuestionsCarryScopeChoiceAndTheHistoryBeforeThem) {
    ask(*session, QStringLiteral("  Où est le budget ?\n"), AIScope::files({QStringLiteral("f1")}));
    ASSERT_TRUE(answered(*session));
    // Sending trims the blanks and the line break around the text and empties the field.
    EXPECT_EQ(session->turns().front().question, QStringLiteral("Où est le budget ?"));
    EXPECT_TRUE(session->question().isEmpty());
    // Set between the two questions, so the first request goes without a provider and the second
    // with one.
    session->setChoice(AIProviders::Choice{QStringLiteral("local"), QStringLiteral("small")});
    ask(*session, QStringLiteral("Et le loyer ?"), AIScope::folder(QStringLiteral("d1")));
    ASSERT_TRUE(answered(*session));

    const QList<QJsonObject> asked = server.next.questions();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].value("question").toString(), QStringLiteral("Où est le budget ?"));
    EXPECT_EQ(asked[0].value("scope").toObject().value("fileIds").toArray(), QJsonArray{"f1"});
    EXPECT_FALSE(asked[0].contains("history"))
        << "the first question's empty history is left out on the wire";
    EXPECT_FALSE(asked[0].contains("provider")) << "no choice: neither provider nor model";
    EXPECT_FALSE(asked[0].contains("model"));
    EXPECT_EQ(asked[1].value("scope").toObject().value("folderId").toString(), QStringLiteral("d1"));
    EXPECT_EQ(asked[1].value("provider").toString(), QStringLiteral("local"));
    EXPECT_EQ(asked[1].value("model").toString(), QStringLiteral("small"));
    // Two entries make one earlier turn: the question being asked is not part of its own history.
    const QJsonArray history = asked[1].value("history").toArray();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].toObject().value("content").toString(), QStringLiteral("Où est le budget ?"));
    EXPECT_EQ(history[1].toObject().value("role").toString(), QStringLiteral("assistant"));
    EXPECT_EQ(history[1].toObject().value("content").toString(), session->turns().front().answer);
}

TEST_F(AskTest, IgnoredQuestionsKeepTheirText) {
    // The stream stays open for two seconds after its only piece, which keeps the first turn
    // streaming while the second question is tried.
    script({delta(QStringLiteral("Lent"), 0), StreamStep::end(2000)});
    // A blank question sends no request, so the script above is still waiting for "Première".
    for (const QString &blank : {QString(), QStringLiteral(" \n\t ")}) {
        ask(*session, blank);
        EXPECT_TRUE(session->turns().empty());
        EXPECT_EQ(session->question(), blank);
    }
    ask(*session, QStringLiteral("Première"));
    // True as soon as send() returns, before any event has arrived, so a second send cannot slip
    // in between.
    ASSERT_TRUE(session->isStreaming());
    ask(*session, QStringLiteral("Deuxième"));
    EXPECT_EQ(session->turns().size(), 1u) << "a send while the last turn streams is ignored";
    EXPECT_EQ(session->question(), QStringLiteral("Deuxième"));
    // The first turn must stop streaming here. Otherwise the next question would be ignored for
    // that reason, and the missing client would not be tested at all.
    session->stop();

    const std::shared_ptr<NextClient> client = model->next();
    model->setNext(nullptr);
    ask(*session, QStringLiteral("Sans client"));
    EXPECT_EQ(session->turns().size(), 1u);
    EXPECT_EQ(session->question(), QStringLiteral("Sans client"));
    model->setNext(client);
}

TEST_F(AskTest, EventsBuildTheTurnAndOnlyTheStreamsEndStopsIt) {
    // The error event sits between two pieces and the unknown event carries a text, so the answer
    // shows whether the first cuts it short or the second leaks in. The delays after the done
    // event leave time to see a turn that is done but still streaming.
    script({event("notice", QJsonObject{{"unindexed",
                                         QJsonArray{QJsonObject{
                                             {"fileId", "z"}, {"name", "Archive.zip"}, {"status", "x"}}}}}),
            event("sources", QJsonArray{sourceJson(1, "f1", "Un.md")}), delta(QStringLiteral("Début ")),
            event("mystery", QJsonObject{{"text", "ignoré"}}),
            event("error", QJsonObject{{"code", "provider_refused"}, {"message", "English text"}}),
            delta(QStringLiteral("[1] suite")), event("done", QJsonObject{{"model", "small"}}),
            StreamStep::comment("pause", 400), StreamStep::end(400)});
    ask(*session, QStringLiteral("Question"));
    ASSERT_TRUE(waitUntil([&] { return session->turns().back().done.has_value(); }));
    // A copy, since the turn in the session goes on changing until the stream ends.
    const AskTurn during = session->turns().back();
    EXPECT_TRUE(during.streaming) << "a done event does not end the turn";
    EXPECT_EQ(during.failure, messageFor("provider_refused")) << "the server's message is not shown";
    EXPECT_EQ(during.answer, QStringLiteral("Début [1] suite")) << "the answer grows on after an error event";
    ASSERT_EQ(during.unindexed.size(), 1u);
    EXPECT_EQ(during.unindexed[0].name, QStringLiteral("Archive.zip"));
    EXPECT_EQ(during.sources.size(), 1u);
    EXPECT_EQ(during.done->model, QStringLiteral("small"));
    ASSERT_TRUE(answered(*session));
    EXPECT_EQ(session->turns().back().failure, messageFor("provider_refused"));
}

// A stream that closes without a done event fails as if offline, whether the connection dropped or
// ended in good order. An error event whose data cannot be parsed still fails the turn, with the
// general provider error. All rows share one session, so the turns add up in table order.
TEST_F(AskTest, BrokenStreamsFailTheTurn) {
    const QString offline = userMessage(NextError::offline(QStringLiteral("cut")));
    const struct {
        const char *name;
        QList<StreamStep> steps;
        int status;
        // Empty for the refused question: the loop then asks for some failure, and its text is
        // checked after the loop.
        std::optional<QString> failure;
    } table[] = {
        {"cut mid-answer", {delta(QStringLiteral("Par")), StreamStep::drop(50)}, 200, offline},
        {"ended before its summary", {delta(QStringLiteral("Par")), StreamStep::end(50)}, 200, offline},
        {"malformed error event",
         {delta(QStringLiteral("x")), StreamStep::event("error", "{not json")},
         200,
         messageFor("provider_error")},
        {"refused question", {}, 503, std::nullopt},
    };
    for (const auto &row : table) {
        testserver::StreamScript answer;
        answer.steps = row.steps;
        answer.status = row.status;
        answer.errorBody = R"({"error":"ai_unavailable","message":"no model"})";
        // The rows that drop or end the stream bring their own last step; one whose last step
        // sends data needs an end added, or the turn would go on streaming. The status is tested
        // first because the refused row has no steps, and back() on an empty list is not allowed.
        if (row.status == 200 && row.steps.back().kind == StreamStep::Kind::send)
            answer.steps.append(StreamStep::end());
        server.next.scriptAsk(answer);
        ask(*session, QString::fromUtf8(row.name));
        ASSERT_TRUE(answered(*session)) << row.name;
        const AskTurn &turn = session->turns().back();
        ASSERT_TRUE(turn.failure) << row.name;
        if (row.failure) {
            EXPECT_EQ(*turn.failure, *row.failure) << row.name;
        }
    }
    // Index 3 is the fourth row, whose 503 answer carries the code in its JSON body.
    EXPECT_EQ(session->turns()[3].failure, messageFor("ai_unavailable"));
}

TEST_F(AskTest, StopKeepsThePartialAnswerWithoutFailure) {
    // The second piece is a full second away, so the stop falls between the two and " jamais" must
    // not show up.
    script({event("sources", QJsonArray{sourceJson(1, "f1", "Un.md")}), delta(QStringLiteral("Partiel")),
            delta(QStringLiteral(" jamais"), 1000), StreamStep::end()});
    ask(*session, QStringLiteral("Question"));
    ASSERT_TRUE(waitUntil([&] { return !session->turns().back().answer.isEmpty(); }));
    session->stop();
    EXPECT_FALSE(session->turns().back().streaming) << "at once";
    // The turn is closed at once, but its task is cancelled and ends a little later. Code that
    // needs the connection gone has to wait for the task, not for the streaming flag.
    EXPECT_TRUE(session->hasTask());
    // The cancelled task ends and its connection closes: the server finds
    // the client gone when it sends the next piece, which never arrives.
    const int closed = server.next.closedByClient();
    ASSERT_TRUE(waitUntil([&] { return server.next.closedByClient() > closed; }));
    settle();
    const AskTurn &turn = session->turns().back();
    EXPECT_EQ(turn.answer, QStringLiteral("Partiel"));
    EXPECT_EQ(turn.sources.size(), 1u);
    // A stopped turn has no done event either, yet unlike a cut stream it is not marked as failed.
    EXPECT_FALSE(turn.failure);
    EXPECT_FALSE(turn.done);
}

TEST_F(AskTest, EventsOfAnEmptiedConversationNeverReachTheNewTurn) {
    // The first answer goes on slowly; the conversation is emptied under it
    // and a new question takes the first turn's place.
    script({delta(QStringLiteral("ancienne ")), delta(QStringLiteral("suite "), 300),
            delta(QStringLiteral("fin"), 300), StreamStep::end()});
    // The new answer waits 600 ms, so the rest of the old one falls due while the new turn is
    // still empty. Events matched by position instead of by turn would put "suite " in front of
    // "nouvelle".
    script({delta(QStringLiteral("nouvelle"), 600), event("done", QJsonObject()), StreamStep::end()});
    ask(*session, QStringLiteral("Ancienne"));
    ASSERT_TRUE(waitUntil([&] { return !session->turns().back().answer.isEmpty(); }));
    // As "Nouvelle conversation" does.
    session->stop();
    // Stopping comes first: the old task is already cancelled when its turn disappears, and the
    // new question does not find a turn still streaming.
    session->setTurns({});
    ask(*session, QStringLiteral("Nouvelle"));
    ASSERT_TRUE(answered(*session));
    settle();
    ASSERT_EQ(session->turns().size(), 1u);
    EXPECT_EQ(session->turns()[0].question, QStringLiteral("Nouvelle"));
    EXPECT_EQ(session->turns()[0].answer, QStringLiteral("nouvelle"));
    // The end of the cancelled task must not count as a failure of the turn that took its place.
    EXPECT_FALSE(session->turns()[0].failure);
}

TEST_F(AskTest, ProvidersLoadKeepsAChoiceStillOffered) {
    // The catalogue offers local/small and names it the default.
    const AIProviders::Choice small{QStringLiteral("local"), QStringLiteral("small")};
    blockOn(AskSession::loadProviders(session.get(), model.get()));
    ASSERT_TRUE(session->providers().isReady());
    EXPECT_EQ(session->choice(), small) << "no choice: the server's default";

    // A pair the catalogue does not hold, so the load has to replace it.
    session->setChoice(AIProviders::Choice{QStringLiteral("cloud"), QStringLiteral("gone")});
    blockOn(AskSession::loadProviders(session.get(), model.get()));
    EXPECT_EQ(session->choice(), small) << "a choice no longer offered: the default";

    // A failed load keeps the choice and shows the failure; the next one
    // replaces it (never back to loading).
    const std::shared_ptr<NextClient> client = model->next();
    // Without a client the load fails before any request is made, and a failure must not touch the
    // choice.
    model->setNext(nullptr);
    blockOn(AskSession::loadProviders(session.get(), model.get()));
    EXPECT_EQ(session->providers().failure(), QStringLiteral("Non connecté."));
    EXPECT_EQ(session->choice(), small);
    model->setNext(client);
    // The plan is asked about every request. It answers the provider list with a 500 and hands
    // back an unchanged fault for the other paths.
    server.server.setFaultPlan([](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        if (request.path == "/api/v1/ai/providers") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 500;
            fault.body = QJsonObject{{"error", "internal"}, {"message", "boom"}};
        }
        return fault;
    });
    blockOn(AskSession::loadProviders(session.get(), model.get()));
    EXPECT_TRUE(session->providers().isFailed());
    EXPECT_EQ(session->choice(), small);
    // With the plan cleared, the next load must lead from the failed state back to ready.
    server.server.setFaultPlan({});
    blockOn(AskSession::loadProviders(session.get(), model.get()));
    EXPECT_TRUE(session->providers().isReady());
}

TEST_F(AskTest, AnAnswerOutlivesItsPanel) {
    // The second piece comes half a second after the first, so the panel is destroyed in the
    // middle of the answer.
    script({delta(QStringLiteral("Réponse ")), delta(QStringLiteral("complète"), 500),
            event("done", QJsonObject{{"model", "small"}}), StreamStep::end()});
    // A weak pointer, so that the test itself does not keep the session alive and hide a task that
    // fails to.
    std::weak_ptr<AskSession> kept;
    {
        AskView view(model.get(), nullptr, std::nullopt, {}, {});
        kept = view.sharedSession();
        view.session().setQuestion(QStringLiteral("Question"));
        view.sendQuestion();
        ASSERT_TRUE(waitUntil([&] { return !view.session().turns().back().answer.isEmpty(); }));
    }
    // The panel went; its answer goes on to the end of its stream.
    std::shared_ptr<AskSession> alive = kept.lock();
    ASSERT_TRUE(alive);
    ASSERT_TRUE(answered(*alive));
    EXPECT_EQ(alive->turns().back().answer, QStringLiteral("Réponse complète"));
    EXPECT_FALSE(alive->turns().back().failure);
    // The test's own share has to go first, or the pointer below would never expire.
    alive.reset();
    // Once the task has ended nothing holds the session.
    EXPECT_TRUE(waitUntil([&] { return kept.expired(); }));
}
