/*
 * Posts an encoded AIAskRequest to /ai/ask and reads the answer as a stream of server-sent events.
 * aiEvent is handed to eventStream as the mapper: it picks a case by event name, decodes the data
 * through the small payload structs above it, and gives an AIEvent or nothing. A request that
 * cannot be encoded also gives a stream, one that has already failed.
 */
#include "nextapi/NextClient.h"

namespace nubo {

namespace {

struct Notice {
    std::vector<AIUnindexed> unindexed;
    static constexpr const char *typeName = "Notice";
    static Notice decode(const json::Reader &reader) {
        return {reader.required<std::vector<AIUnindexed>>(QStringLiteral("unindexed"))};
    }
};

struct Delta {
    QString text;
    static constexpr const char *typeName = "Delta";
    static Delta decode(const json::Reader &reader) {
        return {reader.required<QString>(QStringLiteral("text"))};
    }
};

struct Failure {
    QString code;
    std::optional<QString> message;
    static constexpr const char *typeName = "Failure";
    static Failure decode(const json::Reader &reader) {
        return {reader.required<QString>(QStringLiteral("code")),
                reader.optional<QString>(QStringLiteral("message"))};
    }
};

// A badly formed "notice" or "delta" is dropped; "sources", "done" and
// "error" fall back to an empty value instead.
std::optional<AIEvent> aiEvent(const SSEMessage &message) {
    const QString &name = message.event;
    if (name == u"notice") {
        if (const auto data = message.dataAs<Notice>()) return AIEvent::notice(data->unindexed);
    } else if (name == u"sources") {
        return AIEvent::sourcesEvent(
            message.dataAs<std::vector<AISource>>().value_or(std::vector<AISource>()));
    } else if (name == u"delta") {
        if (const auto data = message.dataAs<Delta>()) return AIEvent::delta(data->text);
    } else if (name == u"done") {
        return AIEvent::doneEvent(message.dataAs<AIDone>().value_or(AIDone()));
    } else if (name == u"error") {
        // The code is required, so data such as {"message":"busy"} does not decode as a Failure
        // and the event becomes "provider_error" with an empty message. The stream still reports
        // an error either way.
        const Failure failure =
            message.dataAs<Failure>().value_or(Failure{QStringLiteral("provider_error"), std::nullopt});
        return AIEvent::error(failure.code, failure.message.value_or(QString()));
    }
    // Reached by unknown event names and by a notice or delta whose data did not decode.
    return std::nullopt;
}

} // namespace

NextStream<AIEvent> NextClient::aiAsk(AIAskRequest request) const {
    QByteArray body;
    try {
        body = encode(request);
    } catch (...) {
        // Nothing is thrown from the call itself: the encoding error is wrapped as a NextError and
        // put into a fresh stream, where the reader meets it. The explicit move is needed because
        // a structured binding is not moved implicitly on return.
        auto [stream, producer] = NextStream<AIEvent>::make();
        producer.stream->fail(std::make_exception_ptr(NextError::wrap(std::current_exception())));
        return std::move(stream);
    }
    // No idle watchdog: a silent answer ends only by the transport's limits.
    return eventStream<AIEvent>("POST", QStringLiteral("/ai/ask"), std::move(body), std::nullopt, aiEvent);
}

} // namespace nubo
