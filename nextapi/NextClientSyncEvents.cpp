/*
 * Opens the GET stream /sync/events and maps its messages to SyncEvent values. syncEvent chooses
 * by event name and decodes the data through Head, shared by "hello" and "change", or Kind for
 * "notify"; the caller's idle timeout goes to eventStream unchanged.
 */
#include "nextapi/NextClient.h"

namespace nubo {

namespace {

struct Head {
    qint64 head;
    static constexpr const char *typeName = "Head";
    static Head decode(const json::Reader &reader) {
        return {reader.required<qint64>(QStringLiteral("head"))};
    }
};

struct Kind {
    QString kind;
    static constexpr const char *typeName = "Kind";
    static Kind decode(const json::Reader &reader) {
        return {reader.required<QString>(QStringLiteral("kind"))};
    }
};

// Unknown event names and data that does not fit are skipped.
std::optional<SyncEvent> syncEvent(const SSEMessage &message) {
    if (message.event == u"hello") {
        if (const auto data = message.dataAs<Head>()) return SyncEvent::hello(data->head);
    } else if (message.event == u"change") {
        if (const auto data = message.dataAs<Head>()) return SyncEvent::change(data->head);
    } else if (message.event == u"notify") {
        if (const auto data = message.dataAs<Kind>()) return SyncEvent::notify(data->kind);
    }
    // A known event ends here too when its data does not decode, for example a "hello" without a
    // "head".
    return std::nullopt;
}

} // namespace

NextStream<SyncEvent> NextClient::syncEvents(double idleTimeout) const {
    return eventStream<SyncEvent>("GET", QStringLiteral("/sync/events"), std::nullopt, idleTimeout,
                                  syncEvent);
}

} // namespace nubo
