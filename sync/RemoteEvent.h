#pragma once

#include "nextapi/NextStream.h"

#include <QString>

namespace nubo {

// What a live-event source delivers.
struct RemoteEvent {
    enum class Kind {
        hello,  // the stream is established; `head` is the server's current sync head
        change, // the server's sync head moved to `head`
        notify, // a server notice about `notice`
    };

    Kind kind = Kind::hello;
    qint64 head = 0; // hello, change
    QString notice;  // notify

    static RemoteEvent hello(qint64 head) { return {Kind::hello, head, {}}; }
    static RemoteEvent change(qint64 head) { return {Kind::change, head, {}}; }
    static RemoteEvent notify(QString kind) { return {Kind::notify, 0, std::move(kind)}; }

    bool operator==(const RemoteEvent &) const = default;
};

// The events of one connection, read by one consumer; it may end with an
// error. Dropping it closes the connection.
using RemoteEventStream = NextStream<RemoteEvent>;

// Where the event listener hears of remote changes.
class RemoteEventSource {
public:
    virtual ~RemoteEventSource() = default;

    // A new, independent connection. Never throws: the stream connects by
    // itself and every failure arrives through it.
    virtual RemoteEventStream connect() = 0;
};

} // namespace nubo
