#pragma once

#include "app/ui/SecondFamily.h"
#include "nextapi/AIAsk.h"
#include "nextapi/NextAI.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class AppModel;
class NextClient;

// One question and its answer, as the answer's events built it.
struct AskTurn {
    QUuid id; // never changes; the answer task finds its turn by it
    QString question;
    QString answer;
    std::vector<AISource> sources;
    std::vector<AIUnindexed> unindexed;
    std::optional<AIDone> done;
    std::optional<QString> failure; // French; none after a cancellation
    bool streaming = true;

    bool operator==(const AskTurn &) const = default;
};

// One conversation of the question panel: the providers the server offers,
// the chosen model, the question being typed and the turns, oldest first.
// Every field signals its changes; each event of an answer is one change of
// `turns`. GUI thread only.
//
// A question's answer runs in a task among the model's background work that
// holds the session, so that closing the panel leaves it running to the end
// of its stream; only stop() (or the application's end) cancels it. The task
// reaches its turn by the turn's id: once the turn has left `turns` ("Nouvelle
// conversation"), its events change nothing.
class AskSession : public QObject, public std::enable_shared_from_this<AskSession> {
    Q_OBJECT
public:
    // The most earlier turns sent as history.
    static constexpr int historyTurns = 5;

    static std::shared_ptr<AskSession> make();
    ~AskSession() override;

    const std::vector<AskTurn> &turns() const { return m_turns; }
    const Loadable<AIProviders> &providers() const { return m_providers; }
    const std::optional<AIProviders::Choice> &choice() const { return m_choice; }
    const QString &question() const { return m_question; }
    // Whether a question was ever sent (the handle stays after its task ended).
    bool hasTask() const { return m_task.has_value(); }
    // Whether the last turn still awaits its answer.
    bool isStreaming() const;

    void setTurns(std::vector<AskTurn> turns);
    void setChoice(const std::optional<AIProviders::Choice> &choice);
    void setQuestion(const QString &question);

    // Reads the providers: ready (keeping a choice still offered, else the
    // server's default) or failed with the French text of any failure,
    // "Non connecté." without a second-family client. Never back to loading.
    static QCoro::Task<void> loadProviders(QPointer<AskSession> session, QPointer<AppModel> model,
                                           CancellationToken token = CancellationToken::none());

    // Sends the trimmed question with `scope`, the choice and the history of
    // the turns before it, and starts its answer. Nothing happens for a blank
    // question, while the last turn streams or without a second-family
    // client; the text then stays in `question`.
    void send(AppModel &model, const AIScope &scope);
    // Cancels the answer task and marks the last turn as no longer streaming.
    void stop();

    // The history sent with a question: the last five turns that have an
    // answer and no failure, each as a "user" then an "assistant" entry.
    static std::vector<AITurn> history(const std::vector<AskTurn> &turns);

Q_SIGNALS:
    void turnsChanged();
    void providersChanged();
    void choiceChanged();
    void questionChanged();

private:
    AskSession() = default;

    void setProviders(const Loadable<AIProviders> &providers);
    void loaded(const AIProviders &providers);
    // One event of the answer of turn `id`.
    void apply(const QUuid &id, const AIEvent &event);
    // The answer of turn `id` ended, with a failure or not.
    void finish(const QUuid &id, const std::optional<QString> &failure);
    AskTurn *turn(const QUuid &id);

    static QCoro::Task<void> answer(std::shared_ptr<AskSession> self, NextClient client, AIAskRequest request,
                                    QUuid id, CancellationToken token);

    std::vector<AskTurn> m_turns;
    Loadable<AIProviders> m_providers;
    std::optional<AIProviders::Choice> m_choice;
    QString m_question;
    std::optional<CancellationToken> m_task;
};

} // namespace nubo
