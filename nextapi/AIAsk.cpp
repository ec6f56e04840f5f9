/*
 * Writes a question as JSON and builds the events of a streamed answer, where each factory sets
 * the kind and just the fields that go with it.
 */
#include "nextapi/AIAsk.h"

namespace nubo {

void AIAskRequest::encode(json::Writer &writer) const {
    json::Writer scopeObject;
    // The kind alone picks the key: with kind folder, any ids left in fileIds are not sent.
    switch (scope.kind) {
    case AIScope::Kind::files:
        scopeObject.add(S::fileIds, scope.fileIds);
        break;
    case AIScope::Kind::folder:
        scopeObject.add(S::folderId, scope.folderId);
        break;
    case AIScope::Kind::all:
        scopeObject.add(S::all, true);
        break;
    }
    writer.add(K::scope, scopeObject).add(K::question, question);
    writer.addOptional(K::provider, provider).addOptional(K::model, model);
    // Presence is tested first, since dereferencing an empty optional is undefined.
    if (history && !history->empty()) writer.add(K::history, *history);
}

AIEvent AIEvent::notice(std::vector<AIUnindexed> unindexed) {
    AIEvent event;
    event.kind = Kind::notice;
    event.unindexed = std::move(unindexed);
    return event;
}

// The suffix is needed here and in doneEvent: a class cannot have a function and a data member of
// the same name.
AIEvent AIEvent::sourcesEvent(std::vector<AISource> sources) {
    AIEvent event;
    event.kind = Kind::sources;
    event.sources = std::move(sources);
    return event;
}

AIEvent AIEvent::delta(QString text) {
    AIEvent event;
    event.kind = Kind::delta;
    event.text = std::move(text);
    return event;
}

AIEvent AIEvent::doneEvent(AIDone done) {
    AIEvent event;
    event.kind = Kind::done;
    event.done = std::move(done);
    return event;
}

AIEvent AIEvent::error(QString code, QString message) {
    AIEvent event;
    event.kind = Kind::error;
    event.code = std::move(code);
    event.message = std::move(message);
    return event;
}

} // namespace nubo
