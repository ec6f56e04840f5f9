/*
 * Adapts the client's sync events to the event stream that the listener reads. connect() makes a
 * stream and its producer, starts forward() on them and returns without waiting for an event;
 * forward() then translates and passes on each event until the upstream ends, fails or is
 * cancelled.
 */
#include "sync/NextEventSource.h"

#include "core/model/DriveError.h"
#include "sync/APIClientTransport.h"

namespace nubo {

namespace {

RemoteEvent remoteEvent(const SyncEvent &event) {
    switch (event.kind) {
    case SyncEvent::Kind::hello:
        return RemoteEvent::hello(event.head);
    case SyncEvent::Kind::change:
        return RemoteEvent::change(event.head);
    case SyncEvent::Kind::notify:
        break;
    }
    return RemoteEvent::notify(event.notice);
}

// Hands the connection's events on in arrival order until it ends or the
// consumer leaves; leaving drops `upstream`, which closes the connection.
QCoro::Task<void> forward(NextStream<SyncEvent> upstream, RemoteEventStream::Producer out) {
    try {
        while (const std::optional<SyncEvent> event = co_await upstream.next(out.token))
            out.stream->yield(remoteEvent(*event));
        // A normal end leaves the loop without an exception and is turned into an error here; the
        // cancelled case below finishes without one.
        out.stream->fail(std::make_exception_ptr(DriveError::offline(NextEventSource::closedText())));
    } catch (const CancelledError &) {
        out.stream->finish();
    } catch (...) {
        out.stream->fail(std::current_exception());
    }
}

} // namespace

NextEventSource::NextEventSource(NextClient client, double idleTimeout)
    : m_client(std::move(client))
    , m_idleTimeout(idleTimeout) {}

NextEventSource::NextEventSource(std::shared_ptr<APIClient> api, double idleTimeout)
    : NextEventSource(NextClient(std::make_shared<APIClientTransport>(std::move(api),
                                                                      BasicNextTransport::defaultSession())),
                      idleTimeout) {}

QString NextEventSource::closedText() {
    return QStringLiteral("event stream closed");
}

RemoteEventStream NextEventSource::connect() {
    auto [events, producer] = RemoteEventStream::make();
    // QCoro tasks start at once and run on when their handle is dropped; the coroutine's frame
    // owns the upstream and the producer.
    forward(m_client.syncEvents(m_idleTimeout), std::move(producer));
    return std::move(events);
}

} // namespace nubo
