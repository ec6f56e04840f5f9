#pragma once

#include "app/ask/AskSession.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "nextapi/NextError.h"
#include "tests/app/session/SessionFixture.h"
#include "testserver/NextRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>
#include <memory>

namespace nubo::test {

// A signed-in model over the stateful server, whose second family answers
// the questions as each test scripts them.
class AskTest : public SessionTest {
protected:
    void SetUp() override { startSession(); }

    static QByteArray json(const QJsonValue &value) {
        return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    static testserver::StreamStep event(const char *name, const QJsonValue &data, int delayMs = 0) {
        return testserver::StreamStep::event(name, json(data), delayMs);
    }
    static testserver::StreamStep delta(const QString &text, int delayMs = 0) {
        return event("delta", QJsonObject{{"text", text}}, delayMs);
    }
    static QJsonObject sourceJson(int n, const QString &fileId, const QString &name) {
        return {{"n", n}, {"fileId", fileId}, {"name", name}, {"text", QStringLiteral("Un passage.")}};
    }
    // The next answer of /ai/ask plays these steps.
    void script(std::initializer_list<testserver::StreamStep> steps) {
        testserver::StreamScript answer;
        answer.steps = steps;
        server.next.scriptAsk(answer);
    }
    // Asks `question` in the session as the panel does.
    void ask(AskSession &session, const QString &question, const AIScope &scope = AIScope::all()) {
        session.setQuestion(question);
        session.send(*model, scope);
    }
    // Waits until the last turn no longer streams.
    bool answered(const AskSession &session) {
        return waitUntil([&] { return !session.turns().empty() && !session.turns().back().streaming; });
    }
    static QString messageFor(const char *code) {
        return userMessage(NextError::server(502, QString::fromUtf8(code), QString(), {}));
    }

    std::shared_ptr<AskSession> session = AskSession::make();
};

} // namespace nubo::test
