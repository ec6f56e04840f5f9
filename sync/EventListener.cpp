/*
 * Follows the server's sync head with two tasks: a poll loop and a stream reader that reconnects
 * after each loss. start() launches polling first; a hello on the stream cancels it, and a lost
 * stream brings it back. Both tasks report through reportHead(), whose m_lastHead filter keeps a
 * head heard twice in a row from reaching the owner twice. A task can still be suspended when the
 * object is stopped or destroyed, so each holds a QPointer and its own token and checks them after
 * waiting, before it touches members.
 */
#include "sync/EventListener.h"

#include "platform/Clock.h"
#include "platform/JsonCodecs.h"
#include "platform/Log.h"

namespace nubo {

namespace {

constexpr json::EnumName<EventListener::Channel> channelNames[] = {
    {EventListener::Channel::off, "off"},
    {EventListener::Channel::polling, "polling"},
    {EventListener::Channel::stream, "stream"},
};

} // namespace

QString rawValue(EventListener::Channel channel) {
    return json::enumText(channel, channelNames);
}

std::optional<EventListener::Channel> channelFromRawValue(QStringView text) {
    return json::enumFromText(text, channelNames);
}

EventListener::EventListener(std::shared_ptr<RemoteEventSource> source, double pollInterval,
                             RetryPolicy retry, Head head, OnNotify onNotify, OnChange onChange,
                             QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_head(std::move(head))
    , m_onChange(std::move(onChange))
    , m_onNotify(std::move(onNotify))
    , m_pollInterval(pollInterval)
    , m_retry(retry)
    , m_group(QStringLiteral("event listener")) {
    m_channels.yield(m_channel); // the first value of every subscriber
}

EventListener::~EventListener() {
    m_group.cancelAll();
}

Stream<EventListener::Channel>::Subscription EventListener::channels() {
    return m_channels.subscribe(true);
}

QUuid EventListener::subscribeChannels(QObject *receiver, std::function<void(Channel)> onChannel) {
    return m_channels.subscribe(receiver, std::move(onChannel), {}, true);
}

void EventListener::setChannel(Channel channel) {
    // This test keeps repeated values from subscribers. The member is set before the yield so that
    // channel() already agrees with what they are told.
    if (channel == m_channel) return;
    m_channel = channel;
    m_channels.yield(channel);
}

void EventListener::start() {
    if (isRunning()) return;
    // Until the stream's first "hello", changes are found by polling.
    startPolling();
    if (!m_source) return;
    // A child token lets stop() end this task alone and leave the group usable for a later
    // start().
    CancellationToken token = m_group.token().child();
    m_streamTask = token;
    QPointer<EventListener> self(this);
    m_group.spawn(QStringLiteral("event stream"),
                  [self, token](CancellationToken) { return runStream(self, token); });
}

void EventListener::stop() {
    // Clearing the tokens makes isRunning() false at once, so start() may follow directly: an old
    // task still winding down watches its own cancelled token, not the new one.
    if (m_streamTask) m_streamTask->cancel();
    m_streamTask.reset();
    cancelPolling();
    setChannel(Channel::off);
}

void EventListener::startPolling() {
    if (m_pollTask) return;
    if (m_channel != Channel::stream) setChannel(Channel::polling);
    CancellationToken token = m_group.token().child();
    m_pollTask = token;
    QPointer<EventListener> self(this);
    const double interval = m_pollInterval;
    m_group.spawn(QStringLiteral("event poll"),
                  [self, interval, token](CancellationToken) { return pollLoop(self, interval, token); });
}

void EventListener::cancelPolling() {
    if (m_pollTask) m_pollTask->cancel();
    m_pollTask.reset();
}

QCoro::Task<void> EventListener::pollLoop(QPointer<EventListener> self, double interval,
                                          CancellationToken token) {
    while (!token.isCancelled()) {
        co_await sleep(interval, token); // cancellation ends the task
        if (!self) co_return;
        if (self->m_channel == Channel::stream) continue;
        ++self->m_polls;
        // The copy keeps the callable alive in this frame should the listener be destroyed while
        // the request is under way.
        const Head head = self->m_head;
        std::optional<qint64> answer;
        try {
            answer = co_await head();
        } catch (...) {
            // A failed poll is silent: the next cycle asks again.
        }
        // An empty answer means a failed poll, while a head of 0 is reported like any other. The
        // token is read again because a hello may have cancelled polling during the request.
        if (answer && !token.isCancelled()) co_await reportHead(self, *answer);
    }
}

QCoro::Task<void> EventListener::runStream(QPointer<EventListener> self, CancellationToken token) {
    if (!self || !self->m_source) co_return;
    const std::shared_ptr<RemoteEventSource> source = self->m_source;
    int attempt = 0;
    for (;;) {
        RemoteEventStream events = source->connect();
        try {
            // An empty result ends the loop just as a thrown error does; both lead to the same
            // reconnection path.
            while (const std::optional<RemoteEvent> event = co_await events.next(token)) {
                if (token.isCancelled() || !self) co_return;
                switch (event->kind) {
                case RemoteEvent::Kind::hello:
                    self->setChannel(Channel::stream);
                    self->cancelPolling();
                    // Only a hello resets the back-off: after it the next loss uses attempt 1,
                    // while connections that fail before one go on to 2, 3 and so on.
                    attempt = 0;
                    co_await reportHead(self, event->head);
                    break;
                case RemoteEvent::Kind::change:
                    co_await reportHead(self, event->head);
                    break;
                case RemoteEvent::Kind::notify:
                    co_await reportNotice(self, event->notice);
                    break;
                }
            }
        } catch (...) {
            // The error itself is dropped: every end of the stream is a loss.
        }
        // Checked before any member is written, so that a stopped task cannot replace the off set
        // by stop() with polling.
        if (token.isCancelled() || !self) co_return;
        ++self->m_reconnects;
        if (self->m_channel == Channel::stream) self->setChannel(Channel::polling);
        self->startPolling();
        ++attempt;
        const double wait = self->m_retry.delay(attempt, self->m_randomUnit());
        qCDebug(lcApp, "event stream lost (%d); reconnecting in %.1f s", self->m_reconnects, wait);
        try {
            co_await sleep(wait, token);
        } catch (const CancelledError &) {
            // Seen below.
        }
        if (token.isCancelled() || !self) co_return;
    }
}

QCoro::Task<void> EventListener::reportHead(QPointer<EventListener> self, qint64 head) {
    // Any different head counts, a lower one too: 7, 7, 5 gives two calls. It is recorded before
    // the handler is awaited, so the same head arriving meanwhile is dropped, and it stays
    // recorded if the handler throws.
    if (!self || self->m_lastHead == head) co_return;
    self->m_lastHead = head;
    const OnChange onChange = self->m_onChange;
    try {
        co_await onChange(head);
    } catch (const std::exception &e) {
        qCWarning(lcApp, "event listener: change handler failed: %s", e.what());
    }
}

QCoro::Task<void> EventListener::reportNotice(QPointer<EventListener> self, QString kind) {
    if (!self || !self->m_onNotify) co_return;
    const OnNotify onNotify = self->m_onNotify;
    try {
        co_await onNotify(std::move(kind));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "event listener: notice handler failed: %s", e.what());
    }
}

} // namespace nubo
