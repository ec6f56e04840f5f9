/*
 * Registers three handlers on the drive and turns scripts of steps into live event streams. A
 * streaming handler picks its script under the lock and passes it to openStream, which gives the
 * HTTP library a content provider; play then runs the steps on a server thread and afterwards
 * relays what broadcast has queued. Handlers, streams and the test's setters share one State
 * behind a single mutex, and a condition variable announces changes to it. The lock is released
 * around stream writes, so a slow client holds up neither the test nor the other streams.
 */
#include "testserver/NextRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace nubo::testserver {

using namespace std::chrono_literals;

StreamStep StreamStep::send(QByteArray bytes, int delayMs) {
    return {Kind::send, std::move(bytes), delayMs};
}

StreamStep StreamStep::event(const QByteArray &name, const QByteArray &data, int delayMs) {
    // `data` must be a single line: the blank line ends the event, and a line break inside the
    // data would leave the rest without its "data: " field name.
    return send("event: " + name + "\ndata: " + data + "\n\n", delayMs);
}

StreamStep StreamStep::comment(const QByteArray &text, int delayMs) {
    // A single line feed is enough, since a comment line is not an event and needs no blank line
    // to dispatch it.
    return send(':' + text + '\n', delayMs);
}

StreamStep StreamStep::drop(int delayMs) {
    return {Kind::drop, {}, delayMs};
}

StreamStep StreamStep::end(int delayMs) {
    return {Kind::end, {}, delayMs};
}

struct NextRoutes::State {
    DriveServer *server = nullptr;
    // Guards the fields below; `server` is set once, before any handler is registered.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool retired = false; // the routes object is gone: open streams end

    int metaStatus = 200;
    QJsonObject meta{{"api", 1}, {"version", "nubo-testserver"}, {"features", QJsonArray{"events", "ai"}}};
    qint64 head = 0;
    int keepAliveMs = 15'000;
    std::deque<StreamScript> syncScripts;
    std::deque<StreamScript> askScripts;
    std::optional<StreamScript> askAnswer; // the answer without a script
    QList<QJsonObject> questions;

    // Live bytes per open sync stream, by stream serial.
    std::map<int, QByteArray> pending;
    // Serials are not reused, so a stream that ends late erases only its own entry in `pending`.
    int nextStream = 1;
    int open = 0;
    int closedByClient = 0;

    // Call with the mutex held, because `retired` is written under it.
    bool finished() const { return retired || server->stopping(); }
};

namespace {

using NextState = NextRoutes::State;

QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Call with the mutex held. A queued script serves one connection and is then gone; the fallback
// leaves the queue untouched.
StreamScript takeScript(std::deque<StreamScript> &queue, StreamScript fallback) {
    if (queue.empty()) return fallback;
    StreamScript script = std::move(queue.front());
    queue.pop_front();
    return script;
}

// Waits `ms`, or less when the stream must end; false then.
bool pause(NextState &state, std::unique_lock<std::mutex> &lock, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The end of the stream is checked before the deadline, so even a delay of 0 gives false once
    // the server stops.
    while (!state.finished()) {
        if (std::chrono::steady_clock::now() >= deadline) return true;
        // The wait is cut into slices of at most 20 ms, because the server's stopping() does not
        // signal this condition variable. A delay of 50 ms waits about 20, 20 and 10 ms.
        state.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 20ms));
    }
    return false;
}

// Writes `bytes` outside the lock; false when the client is gone.
bool write(NextState &state, std::unique_lock<std::mutex> &lock, httplib::DataSink &sink,
           const QByteArray &bytes) {
    // The socket may block, so the lock is let go here; the shared state may have changed by the
    // time it is taken again.
    lock.unlock();
    const bool written = sink.is_writable() && sink.write(bytes.constData(), size_t(bytes.size()));
    lock.lock();
    if (!written) {
        ++state.closedByClient;
        state.changed.notify_all();
    }
    return written;
}

// Plays `script` on one stream, then relays broadcasts (for sync streams)
// until the client goes away or the server stops. Returns what the content
// provider returns: false cuts the connection.
bool play(const std::shared_ptr<NextState> &state, const StreamScript &script, int stream,
          httplib::DataSink &sink) {
    std::unique_lock lock(state->mutex);
    for (const StreamStep &step : script.steps) {
        if (!pause(*state, lock, step.delayMs)) return false;
        switch (step.kind) {
        case StreamStep::Kind::send:
            if (!write(*state, lock, sink, step.bytes)) return false;
            break;
        case StreamStep::Kind::drop:
            return false;
        case StreamStep::Kind::end:
            // done() writes the closing chunk to the network, so it too runs without the lock.
            lock.unlock();
            sink.done();
            return true;
        }
    }
    // The silence is counted from the end of the script, then from each later write. With a period
    // of 15 s and a broadcast at 10 s, the next keep-alive is due at 25 s.
    auto lastWrite = std::chrono::steady_clock::now();
    while (!state->finished()) {
        QByteArray live;
        // The queued bytes are taken out before the write; what is broadcast during the write
        // lands in the emptied entry and goes out on the next pass. A stream of /ai/ask has no
        // entry and finds nothing here.
        if (const auto it = state->pending.find(stream); it != state->pending.end())
            live = std::exchange(it->second, {});
        if (script.keepAliveMs > 0 &&
            std::chrono::steady_clock::now() - lastWrite >= std::chrono::milliseconds(script.keepAliveMs))
            live += ":keep-alive\n";
        if (!live.isEmpty()) {
            if (!write(*state, lock, sink, live)) return false;
            lastWrite = std::chrono::steady_clock::now();
            continue;
        }
        // The short timeout bounds how late a due keep-alive, a stopping server or a departed
        // client is noticed when nothing signals.
        state->changed.wait_for(lock, 20ms);
        // An idle stream notices a client that went away.
        lock.unlock();
        const bool alive = sink.is_writable();
        lock.lock();
        if (!alive) {
            ++state->closedByClient;
            state->changed.notify_all();
            return false;
        }
    }
    return false;
}

void openStream(const std::shared_ptr<NextState> &state, Call &call, StreamScript script, bool relaysBroadcasts) {
    // A refusal is an ordinary response: it takes no serial and does not count as an open stream.
    if (script.status != 200) {
        call.response.status = script.status;
        call.response.set_content(script.errorBody.toStdString(), "application/json");
        return;
    }
    int stream = 0;
    {
        std::lock_guard lock(state->mutex);
        stream = state->nextStream++;
        // operator[] creates the empty entry that makes this stream a target of broadcast. It
        // exists before the script starts, so bytes broadcast meanwhile are kept and sent after
        // the last step.
        if (relaysBroadcasts) state->pending[stream];
        ++state->open;
        state->changed.notify_all();
    }
    call.response.set_header("Cache-Control", "no-store");
    // The library calls the provider after the handler has returned, hence the captures by value.
    // The second callback runs when the response is released, however the stream ended, and undoes
    // the bookkeeping above.
    call.response.set_chunked_content_provider(
        "text/event-stream",
        [state, script = std::move(script), stream](size_t, httplib::DataSink &sink) {
            return play(state, script, stream, sink);
        },
        [state, stream](bool) {
            std::lock_guard lock(state->mutex);
            state->pending.erase(stream);
            --state->open;
            state->changed.notify_all();
        });
}

StreamScript defaultAnswer() {
    StreamScript script;
    script.steps = {
        StreamStep::event("notice", R"({"unindexed":[]})"),
        StreamStep::event("sources", R"([{"n":1,"fileId":"f1","name":"Notes.txt","text":"Bonjour."}])"),
        StreamStep::event("delta", R"({"text":"Bonjour "})"),
        StreamStep::event("delta", R"({"text":"[1]"})"),
        StreamStep::event("done", R"({"provider":"local","model":"echo","stopReason":"end"})"),
        StreamStep::end(),
    };
    return script;
}

} // namespace

NextRoutes::NextRoutes(DriveServer &server)
    : m_state(std::make_shared<NextState>()) {
    m_state->server = &server;
    // The handlers capture the shared state and not `this`, so they and their streams can outlive
    // the routes object.
    const std::shared_ptr<NextState> state = m_state;

    server.route("GET", QStringLiteral("/api/v1/meta"), [state](Call &call) {
        std::lock_guard lock(state->mutex);
        call.send(state->metaStatus, state->meta);
    });

    server.route("GET", QStringLiteral("/api/v1/sync/events"), [state](Call &call) {
        if (!call.requireToken()) return;
        StreamScript script;
        {
            std::lock_guard lock(state->mutex);
            StreamScript greeting;
            // Head and script are read under one lock, so the greeting carries the head as it
            // stood when the connection chose its script.
            greeting.steps = {StreamStep::event("hello", json({{"head", state->head}}))};
            // Applies to the greeting only; a queued script keeps its own period, which is 0 (no
            // keep-alive) by default.
            greeting.keepAliveMs = state->keepAliveMs;
            script = takeScript(state->syncScripts, greeting);
        }
        openStream(state, call, std::move(script), true);
    });

    server.route("POST", QStringLiteral("/api/v1/ai/ask"), [state](Call &call) {
        if (!call.requireToken() || !call.requireJsonObject()) return;
        StreamScript script;
        {
            std::lock_guard lock(state->mutex);
            // The question is recorded before the script is looked at, so one that gets an error
            // status is listed as well.
            state->questions.append(call.json);
            // The set answer is copied, not moved, so it serves every later question that finds
            // the queue empty.
            script = takeScript(state->askScripts, state->askAnswer ? *state->askAnswer : defaultAnswer());
        }
        openStream(state, call, std::move(script), false);
    });
}

NextRoutes::~NextRoutes() {
    std::lock_guard lock(m_state->mutex);
    // Open streams see this at their next check and return false, which cuts their connections.
    // The destructor does not wait for them.
    m_state->retired = true;
    m_state->changed.notify_all();
}

void NextRoutes::setMeta(int status, const QJsonObject &body) {
    std::lock_guard lock(m_state->mutex);
    m_state->metaStatus = status;
    m_state->meta = body;
}

void NextRoutes::scriptSyncEvents(StreamScript script) {
    std::lock_guard lock(m_state->mutex);
    m_state->syncScripts.push_back(std::move(script));
}

void NextRoutes::setKeepAlive(int ms) {
    std::lock_guard lock(m_state->mutex);
    m_state->keepAliveMs = ms;
}

void NextRoutes::scriptAsk(StreamScript script) {
    std::lock_guard lock(m_state->mutex);
    m_state->askScripts.push_back(std::move(script));
}

void NextRoutes::setAskAnswer(StreamScript script) {
    std::lock_guard lock(m_state->mutex);
    m_state->askAnswer = std::move(script);
}

void NextRoutes::broadcast(const QByteArray &bytes) {
    std::lock_guard lock(m_state->mutex);
    // Only queues the bytes; each stream's own thread writes them, so a return from here does not
    // mean that a client has received them.
    for (auto &[stream, pending] : m_state->pending)
        pending += bytes;
    m_state->changed.notify_all();
}

void NextRoutes::publishChange(qint64 head) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->head = head;
    }
    // broadcast locks the same non-recursive mutex, so the lock above must be released first. A
    // stream opened between the two steps is greeted with the new head and then gets the "change"
    // for it too.
    broadcast(StreamStep::event("change", json({{"head", head}})).bytes);
}

int NextRoutes::openStreams() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

int NextRoutes::closedByClient() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closedByClient;
}

QList<QJsonObject> NextRoutes::questions() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->questions;
}

} // namespace nubo::testserver
