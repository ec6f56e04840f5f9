#include "nextapi/AIAsk.h"

namespace nubo {

AITurn AITurn::decode(const json::Reader &reader) {
    return AITurn{reader.required<QString>(QStringLiteral("role")),
                  reader.required<QString>(QStringLiteral("content"))};
}

void AITurn::encode(json::Writer &writer) const {
    writer.add(QStringLiteral("role"), role).add(QStringLiteral("content"), content);
}

void AIAskRequest::encode(json::Writer &writer) const {
    json::Writer scopeObject;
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
    if (history && !history->empty()) writer.add(K::history, *history);
}

AISource AISource::decode(const json::Reader &reader) {
    return AISource{
        reader.required<qint64>(QStringLiteral("n")), reader.required<QString>(QStringLiteral("fileId")),
        reader.required<QString>(QStringLiteral("name")), reader.optional<qint64>(QStringLiteral("page")),
        reader.required<QString>(QStringLiteral("text"))};
}

void AISource::encode(json::Writer &writer) const {
    writer.add(QStringLiteral("n"), n)
        .add(QStringLiteral("fileId"), fileId)
        .add(QStringLiteral("name"), name)
        .addOptional(QStringLiteral("page"), page)
        .add(QStringLiteral("text"), text);
}

AIUnindexed AIUnindexed::decode(const json::Reader &reader) {
    return AIUnindexed{reader.required<QString>(QStringLiteral("fileId")),
                       reader.required<QString>(QStringLiteral("name")),
                       reader.required<QString>(QStringLiteral("status"))};
}

void AIUnindexed::encode(json::Writer &writer) const {
    writer.add(QStringLiteral("fileId"), fileId)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("status"), status);
}

AIDone::Usage AIDone::Usage::decode(const json::Reader &reader) {
    return Usage{reader.optional<qint64>(QStringLiteral("inputTokens")),
                 reader.optional<qint64>(QStringLiteral("outputTokens"))};
}

void AIDone::Usage::encode(json::Writer &writer) const {
    writer.addOptional(QStringLiteral("inputTokens"), inputTokens)
        .addOptional(QStringLiteral("outputTokens"), outputTokens);
}

AIDone AIDone::decode(const json::Reader &reader) {
    return AIDone{
        reader.optional<bool>(QStringLiteral("empty")), reader.optional<QString>(QStringLiteral("provider")),
        reader.optional<QString>(QStringLiteral("model")), reader.optional<Usage>(QStringLiteral("usage")),
        reader.optional<QString>(QStringLiteral("stopReason"))};
}

void AIDone::encode(json::Writer &writer) const {
    writer.addOptional(QStringLiteral("empty"), empty)
        .addOptional(QStringLiteral("provider"), provider)
        .addOptional(QStringLiteral("model"), model)
        .addOptional(QStringLiteral("usage"), usage)
        .addOptional(QStringLiteral("stopReason"), stopReason);
}

AIEvent AIEvent::notice(std::vector<AIUnindexed> unindexed) {
    AIEvent event;
    event.kind = Kind::notice;
    event.unindexed = std::move(unindexed);
    return event;
}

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
