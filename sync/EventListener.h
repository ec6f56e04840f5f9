#pragma once

#include "platform/Cancellation.h"
#include "platform/Stream.h"
#include "platform/TaskGroup.h"
#include "sync/RemoteEvent.h"
#include "sync/RetryPolicy.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

// Tells its owner when the server's sync head has moved. With a source it
// keeps a live event stream open and reconnects a lost one with back-off;
// until the stream's first "hello", and again after every loss, it polls the
// head every `pollInterval` seconds (the first poll one full interval after
// polling starts). Server notices go to `onNotify`.
//
// An actor: the object lives on the sync thread and every operation must run
// there. The owner calls stop() before it drops the listener.
class EventListener : public QObject {
    Q_OBJECT
public:
    // How remote changes are heard.
    enum class Channel { off, polling, stream };

    // Asks the server for its current sync head; may throw.
    using Head = std::function<QCoro::Task<qint64>()>;
    // Told the new head; must not throw.
    using OnChange = std::function<QCoro::Task<void>(qint64)>;
    // Told the kind of a server notice; must not throw.
    using OnNotify = std::function<QCoro::Task<void>(QString)>;

    EventListener(std::shared_ptr<RemoteEventSource> source, double pollInterval, RetryPolicy retry,
                  Head head, OnNotify onNotify, OnChange onChange, QObject *parent = nullptr);
    ~EventListener() override;

    const std::shared_ptr<RemoteEventSource> &source() const { return m_source; }
    double pollInterval() const { return m_pollInterval; }
    const RetryPolicy &retry() const { return m_retry; }

    Channel channel() const { return m_channel; }
    // Stream losses so far.
    int reconnects() const { return m_reconnects; }
    // Polls so far, failed ones included.
    int polls() const { return m_polls; }
    std::optional<qint64> lastHead() const { return m_lastHead; }
    bool isRunning() const { return m_streamTask || m_pollTask; }

    // The current channel first, then every change (never the same value twice in a row).
    Stream<Channel>::Subscription channels();
    // The same, delivered to `onChannel` on `receiver`'s thread until it is destroyed.
    QUuid subscribeChannels(QObject *receiver, std::function<void(Channel)> onChannel);
    void unsubscribeChannels(const QUuid &id) { m_channels.unsubscribe(id); }

    // Starts polling, and the stream when there is a source. Does nothing while running.
    void start();
    // Ends both tasks and reports `off`. The head last seen and the counters are kept.
    void stop();
    // A head the caller already knows: an event or poll with it calls no onChange.
    void noteHead(qint64 head) { m_lastHead = head; }

    // The source of the reconnection jitter, a number in [0, 1] (tests fix it).
    void setRandomUnit(std::function<double()> unit) { m_randomUnit = std::move(unit); }

private:
    void setChannel(Channel channel);
    void startPolling();
    void cancelPolling();

    static QCoro::Task<void> pollLoop(QPointer<EventListener> self, double interval, CancellationToken token);
    static QCoro::Task<void> runStream(QPointer<EventListener> self, CancellationToken token);
    // Hands a head to onChange unless it is the one last seen.
    static QCoro::Task<void> reportHead(QPointer<EventListener> self, qint64 head);
    static QCoro::Task<void> reportNotice(QPointer<EventListener> self, QString kind);

    std::shared_ptr<RemoteEventSource> m_source;
    Head m_head;
    OnChange m_onChange;
    OnNotify m_onNotify;
    double m_pollInterval;
    RetryPolicy m_retry;
    std::function<double()> m_randomUnit = RetryPolicy::randomUnit;
    std::optional<CancellationToken> m_streamTask;
    std::optional<CancellationToken> m_pollTask;
    std::optional<qint64> m_lastHead;
    Channel m_channel = Channel::off;
    int m_reconnects = 0;
    int m_polls = 0;
    Stream<Channel> m_channels;
    TaskGroup m_group;
};

QString rawValue(EventListener::Channel channel);
// Exactly "off", "polling" or "stream"; absent for any other text.
std::optional<EventListener::Channel> channelFromRawValue(QStringView text);

} // namespace nubo
