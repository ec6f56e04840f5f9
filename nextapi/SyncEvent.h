#pragma once

#include <QString>

namespace nubo {

// One live event of the server's sync stream.
struct SyncEvent {
    enum class Kind {
        hello,  // greeting on a new connection, with the feed's current head
        change, // the change feed moved to `head`
        notify, // something other than the feed wants refreshing: `kind`
    };

    Kind kind = Kind::hello;
    qint64 head = 0; // hello, change
    QString notice;  // notify: the server's `kind`, handed on unchanged

    static SyncEvent hello(qint64 head) { return {Kind::hello, head, {}}; }
    static SyncEvent change(qint64 head) { return {Kind::change, head, {}}; }
    static SyncEvent notify(QString kind) { return {Kind::notify, 0, std::move(kind)}; }

    bool operator==(const SyncEvent &) const = default;
};

} // namespace nubo
