/*
 * Keeps a question-and-answer conversation and drives it: setters signal only actual changes,
 * send() appends a turn and starts a background coroutine, and that coroutine feeds stream events
 * back into the turn. Control runs from send() to answer(), which calls apply() for each event and
 * finish() when the stream ends. Both look up their turn by id, so the events of a turn removed
 * meanwhile are dropped. stop() cancels the task and ends the streaming state at once, without
 * waiting for finish().
 */
#include "app/ask/AskSession.h"

#include "app/ask/ModelChoices.h"
#include "app/model/AppModel.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextError.h"

#include <algorithm>

namespace nubo {

std::shared_ptr<AskSession> AskSession::make() {
    // The constructor is private, out of reach of std::make_shared; and shared_from_this() in
    // send() needs the object to be owned by a shared_ptr.
    return std::shared_ptr<AskSession>(new AskSession());
}

AskSession::~AskSession() = default;

bool AskSession::isStreaming() const {
    return !m_turns.empty() && m_turns.back().streaming;
}

void AskSession::setTurns(std::vector<AskTurn> turns) {
    if (turns == m_turns) return;
    m_turns = std::move(turns);
    emit turnsChanged();
}

void AskSession::setChoice(const std::optional<AIProviders::Choice> &choice) {
    if (choice == m_choice) return;
    m_choice = choice;
    emit choiceChanged();
}

void AskSession::setQuestion(const QString &question) {
    if (question == m_question) return; // exactly as typed
    m_question = question;
    emit questionChanged();
}

void AskSession::setProviders(const Loadable<AIProviders> &providers) {
    if (providers == m_providers) return;
    m_providers = providers;
    emit providersChanged();
}

void AskSession::loaded(const AIProviders &providers) {
    setProviders(Loadable<AIProviders>::ready(providers));
    const std::vector<AIProviders::Choice> offered = choices(providers);
    // A choice that is still offered survives a reload; a missing or withdrawn one gives way to
    // the default. The providers were signalled first, so listeners briefly see them with the old
    // choice.
    if (m_choice && std::find(offered.begin(), offered.end(), *m_choice) != offered.end()) return;
    setChoice(providers.defaultChoice);
}

QCoro::Task<void> AskSession::loadProviders(QPointer<AskSession> session, QPointer<AppModel> model,
                                            CancellationToken token) {
    if (!session) co_return;
    const std::shared_ptr<NextClient> next = model ? model->next() : nullptr;
    if (!next) {
        session->setProviders(Loadable<AIProviders>::failed(QStringLiteral("Non connecté.")));
        co_return;
    }
    std::optional<AIProviders> providers;
    std::exception_ptr failure;
    try {
        providers = co_await next::aiProviders(*next, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // The session is held weakly and may have been destroyed during the await, so it is tested
    // again before use.
    if (!session) co_return;
    if (providers)
        session->loaded(*providers);
    else
        session->setProviders(Loadable<AIProviders>::failed(userMessage(failure)));
}

std::vector<AITurn> AskSession::history(const std::vector<AskTurn> &turns) {
    std::vector<const AskTurn *> answered;
    for (const AskTurn &turn : turns)
        if (!turn.failure && !turn.answer.isEmpty()) answered.push_back(&turn);
    // With 7 answered turns and a limit of 5, first is 2: indexes 2 to 6 give 10 entries. Testing
    // the size first keeps the unsigned subtraction from wrapping when there are fewer than 5.
    const std::size_t first =
        answered.size() > std::size_t(historyTurns) ? answered.size() - historyTurns : 0;
    std::vector<AITurn> entries;
    for (std::size_t i = first; i < answered.size(); ++i) {
        entries.push_back({QStringLiteral("user"), answered[i]->question});
        entries.push_back({QStringLiteral("assistant"), answered[i]->answer});
    }
    return entries;
}

void AskSession::send(AppModel &model, const AIScope &scope) {
    const QString question = m_question.trimmed();
    if (question.isEmpty() || isStreaming()) return;
    const std::shared_ptr<NextClient> next = model.next();
    if (!next) return;
    // Cleared only once nothing above can refuse the send; `question` is a separate trimmed copy.
    setQuestion(QString());

    AIAskRequest request;
    request.scope = scope;
    request.question = question;
    if (m_choice) {
        request.provider = m_choice->provider;
        request.model = m_choice->model;
    }
    // Built before the new turn joins the list.
    request.history = history(m_turns);

    AskTurn turn;
    turn.id = QUuid::createUuid();
    turn.question = question;
    // The turn must be in the list before the task starts, as apply() and finish() look it up
    // there by id.
    m_turns.push_back(turn);
    emit turnsChanged();

    const CancellationToken own;
    m_task = own;
    const std::shared_ptr<AskSession> self = shared_from_this();
    const NextClient client = *next;
    const QUuid id = turn.id;
    // The arguments of answer() are copied into its coroutine frame, so it does not depend on this
    // call's locals or on the lambda. `self` keeps the session alive until the answer ends.
    model.spawn(QStringLiteral("answer"), own, [self, client, request, id](CancellationToken token) {
        return answer(self, client, request, id, token);
    });
}

void AskSession::stop() {
    if (m_task) m_task->cancel();
    if (m_turns.empty() || !m_turns.back().streaming) return;
    // finish() later finds this flag already false and, as a cancellation gives no failure,
    // signals nothing more. A non-empty partial answer stays and counts in later history.
    m_turns.back().streaming = false;
    emit turnsChanged();
}

// The pointer leads into m_turns and is valid only until that vector grows or is replaced, so
// callers take it afresh and do not use it after signalling.
AskTurn *AskSession::turn(const QUuid &id) {
    for (AskTurn &turn : m_turns)
        if (turn.id == id) return &turn;
    return nullptr;
}

void AskSession::apply(const QUuid &id, const AIEvent &event) {
    AskTurn *target = turn(id);
    if (!target) return;
    switch (event.kind) {
    case AIEvent::Kind::notice:
        target->unindexed = event.unindexed;
        break;
    case AIEvent::Kind::sources:
        target->sources = event.sources;
        break;
    case AIEvent::Kind::delta:
        if (event.text.isEmpty()) return;
        target->answer += event.text;
        break;
    case AIEvent::Kind::done:
        target->done = event.done;
        break;
    case AIEvent::Kind::error:
        // The server's code picks the French text; its message is not shown.
        target->failure = userMessage(NextError::server(502, event.code, QString(), {}));
        break;
    }
    emit turnsChanged();
}

void AskSession::finish(const QUuid &id, const std::optional<QString> &failure) {
    AskTurn *target = turn(id);
    if (!target) return;
    const AskTurn before = *target;
    // Without a failure here, one that an error event set through apply() is kept.
    if (failure) target->failure = failure;
    target->streaming = false;
    if (!(*target == before)) emit turnsChanged();
}

QCoro::Task<void> AskSession::answer(std::shared_ptr<AskSession> self, NextClient client,
                                     AIAskRequest request, QUuid id, CancellationToken token) {
    // `token`: cancelled by stop() or by the application's end.
    std::optional<QString> failure;
    // An answer closes with its summary ("done") or says why not ("error");
    // one that ends before either was cut short, even when the connection
    // reported a normal end (Qt may finish a chunked body that the server
    // cut between two reads as if it were complete).
    bool closed = false;
    try {
        NextStream<AIEvent> stream = client.aiAsk(std::move(request));
        while (true) {
            const std::optional<AIEvent> event = co_await stream.next(token);
            if (!event) break;
            closed = closed || event->kind == AIEvent::Kind::done || event->kind == AIEvent::Kind::error;
            self->apply(id, *event);
        }
        if (!closed) failure = userMessage(NextError::offline(QStringLiteral("answer cut short")));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancellation comes from the user or the application's end and is not shown as a
        // failure; text already received stays.
        if (!(NextError::wrap(error) == NextError::cancelled())) failure = userMessage(error);
    }
    self->finish(id, failure);
}

} // namespace nubo
