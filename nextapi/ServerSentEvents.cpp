#include "nextapi/ServerSentEvents.h"

#include "nextapi/NextClient.h"
#include "platform/Clock.h"

#include <QNetworkReply>

#include <mutex>

namespace nubo {

std::optional<SSEMessage> SSEParser::feed(const QString &line) {
    if (line.isEmpty()) {
        std::optional<SSEMessage> message;
        if (!m_data.isEmpty() || !m_event.isEmpty())
            message = SSEMessage{m_event.isEmpty() ? QStringLiteral("message") : m_event, m_data.join(u'\n')};
        m_event.clear();
        m_data.clear();
        return message;
    }
    if (line.startsWith(u':')) return std::nullopt; // a comment
    const qsizetype colon = line.indexOf(u':');
    const QStringView field = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
    QStringView value = colon < 0 ? QStringView() : QStringView(line).mid(colon + 1);
    if (value.startsWith(u' ')) value = value.mid(1);
    if (field == u"event")
        m_event = value.toString();
    else if (field == u"data")
        m_data.append(value.toString());
    return std::nullopt;
}

namespace {

// When the stream last received a complete line, and whether the watchdog has
// declared it silent. Shared by the reader and the watchdog.
struct LastActivity {
    std::mutex lock;
    double at = Clock::shared()->monotonic();
    bool dead = false;

    // The clock is read before the lock is taken: the lock is never held
    // across another one.
    void touch() {
        const double now = Clock::shared()->monotonic();
        std::lock_guard guard(lock);
        at = now;
    }
    bool isDead() {
        std::lock_guard guard(lock);
        return dead;
    }
};

// Declares the stream silent at the first check (every `period` seconds) that
// finds no complete line for more than `idle` seconds, then cancels the reader.
QCoro::Task<void> watchSilence(std::shared_ptr<LastActivity> activity, double idle, CancellationToken self,
                               CancellationToken reader) {
    const double period = std::min(idle * 0.25, 5.0);
    for (;;) {
        try {
            co_await sleep(period, self);
        } catch (const CancelledError &) {
            // The stream ended or its reader was stopped: nothing is silent.
            co_return;
        }
        const double now = Clock::shared()->monotonic();
        {
            std::lock_guard guard(activity->lock);
            if (now - activity->at <= idle) continue;
            activity->dead = true;
        }
        reader.cancel();
        co_return;
    }
}

// The longest line a stream may send, far above any event the server sends:
// a longer one ends the stream as a broken one, so that a server that never
// sends a line feed cannot make the reader hold its bytes without end.
constexpr qsizetype maxLineBytes = qsizetype(1) << 20;

// Appends `length` bytes to the unfinished line, within its limit.
void appendToLine(QByteArray &line, const char *bytes, qsizetype length) {
    if (line.size() + length > maxLineBytes) throw NextError::offline(QStringLiteral("event line too long"));
    line.append(bytes, length);
}

// Delivers the events of `reply`; returns at the normal end of the body, throws
// on every failure.
QCoro::Task<void> deliverEvents(QNetworkReply *reply, std::shared_ptr<LastActivity> activity,
                                CancellationToken token, std::shared_ptr<Stream<SSEMessage>> out) {
    co_await reply::progress(reply, token);
    // Once the response has begun, a failure ends the stream only after the
    // events that arrived before it: a loaded machine can see both at once.
    const std::optional<int> status = reply::status(reply);
    if (!status) {
        if (const auto failure = reply::transportFailure(reply)) throw *failure;
        throw NextError::invalidResponse(QStringLiteral("no HTTP response"));
    }
    if (*status < 200 || *status > 299) {
        co_await reply::finished(reply, token);
        if (const auto failure = reply::transportFailure(reply)) throw *failure;
        NextClient::check({status, reply::headers(reply), reply->readAll()});
    }

    // The reply buffers no more than one line's worth before it is read.
    reply->setReadBufferSize(maxLineBytes);
    SSEParser parser;
    QByteArray line;
    for (;;) {
        const QByteArray chunk = reply->readAll();
        qsizetype from = 0;
        for (qsizetype end; (end = chunk.indexOf('\n', from)) >= 0; from = end + 1) {
            appendToLine(line, chunk.constData() + from, end - from);
            activity->touch();
            if (line.endsWith('\r')) line.chop(1);
            if (std::optional<SSEMessage> message = parser.feed(QString::fromUtf8(line)))
                out->yield(*message);
            line.resize(0); // keeps the storage for the next line
        }
        appendToLine(line, chunk.constData() + from, chunk.size() - from);
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
        co_await reply::progress(reply, token);
    }
    if (const auto failure = reply::transportFailure(reply)) throw *failure;
}

// Opens the response and delivers its events, under the session's limit on a
// whole transfer.
QCoro::Task<void> readEvents(NextClient client, NextRequest request, std::shared_ptr<LastActivity> activity,
                             CancellationToken token, std::shared_ptr<Stream<SSEMessage>> out) {
    request.setHeader("Accept", "text/event-stream");
    request.setHeader("Accept-Encoding", "identity"); // the bytes as the server sent them
    token.throwIfCancelled();
    const std::shared_ptr<NextSession> session = client.transport()->session();
    co_await session->exchange(std::move(request), deliverEvents, std::move(activity), std::move(token),
                               std::move(out));
}

QCoro::Task<void> produceEvents(NextClient client, NextRequest request, std::optional<double> idle,
                                NextStream<SSEMessage>::Producer out) {
    auto activity = std::make_shared<LastActivity>();
    const CancellationToken reader = out.token.child();
    const CancellationToken watchdog = out.token.child();
    // A non-positive idle time means no watchdog, like an absent one.
    if (idle && *idle > 0) watchSilence(activity, *idle, watchdog, reader);
    try {
        co_await readEvents(std::move(client), std::move(request), activity, reader, out.stream);
        out.stream->finish();
    } catch (...) {
        out.stream->fail(std::make_exception_ptr(
            activity->isDead() ? NextError::offline(QStringLiteral("event stream silent"))
                               : NextError::wrap(std::current_exception())));
    }
    watchdog.cancel();
}

} // namespace

NextStream<SSEMessage> NextClient::events(NextRequest request, std::optional<double> idleTimeout) const {
    auto [stream, producer] = NextStream<SSEMessage>::make();
    produceEvents(*this, std::move(request), idleTimeout, std::move(producer));
    return std::move(stream);
}

} // namespace nubo
