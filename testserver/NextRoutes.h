#pragma once

#include "testserver/DriveServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <memory>

namespace nubo::testserver {

// One step of a scripted event stream: after `delayMs`, send `bytes`, cut the
// connection mid-stream (drop) or end the response normally (end).
struct StreamStep {
    enum class Kind { send, drop, end };

    Kind kind = Kind::send;
    QByteArray bytes;
    int delayMs = 0;

    static StreamStep send(QByteArray bytes, int delayMs = 0);
    // "event: <name>\ndata: <data>\n\n"
    static StreamStep event(const QByteArray &name, const QByteArray &data, int delayMs = 0);
    // ":<text>\n", a keep-alive comment.
    static StreamStep comment(const QByteArray &text = "keep-alive", int delayMs = 0);
    static StreamStep drop(int delayMs = 0);
    static StreamStep end(int delayMs = 0);
};

// The answer of one connection to a streaming route. A status other than 200
// is answered at once with `errorBody` as JSON. After the last step (unless it
// is a drop or an end) the stream stays open: silent, apart from what the test
// broadcasts, until the client closes it or the server stops.
struct StreamScript {
    int status = 200;
    QByteArray errorBody;
    QList<StreamStep> steps;
    // > 0: once the steps are played, a keep-alive comment after this much
    // silence, as a real server sends.
    int keepAliveMs = 0;
};

// The second family's server features and its two event streams on the
// in-memory drive: GET /api/v1/meta (no token), GET /api/v1/sync/events and
// POST /api/v1/ai/ask (bearer token; never "X-NBO-CSRF"). Each stream
// connection takes the next queued script of its route; without one,
// /sync/events greets with the current head and stays open with a keep-alive
// comment every 15 s, and /ai/ask answers a short cited reply.
class NextRoutes {
public:
    explicit NextRoutes(DriveServer &server);
    ~NextRoutes();
    NextRoutes(const NextRoutes &) = delete;
    NextRoutes &operator=(const NextRoutes &) = delete;

    // The answer of /meta (default 200 with "events" and "ai" switched on).
    void setMeta(int status, const QJsonObject &body);

    void scriptSyncEvents(StreamScript script);
    // The keep-alive period of the unscripted /sync/events greeting (default 15 s).
    void setKeepAlive(int ms);
    void scriptAsk(StreamScript script);
    // What /ai/ask answers when no script is queued (a short cited reply
    // until this is called).
    void setAskAnswer(StreamScript script);

    // Sends `bytes` on every open /sync/events stream.
    void broadcast(const QByteArray &bytes);
    // Moves the change feed's head and announces it with "change".
    void publishChange(qint64 head);

    // Counters for tests, which poll them while their own event loop runs (a
    // Qt client sends and closes from its event loop).
    int openStreams() const;
    // Streams that ended because the client went away.
    int closedByClient() const;
    // The question bodies /ai/ask received, in order.
    QList<QJsonObject> questions() const;

    struct State; // shared with the stream writers, which may outlive this object

private:
    std::shared_ptr<State> m_state;
};

} // namespace nubo::testserver
