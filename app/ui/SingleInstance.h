#pragma once

#include "platform/Cancellation.h"
#include "platform/TaskGroup.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace nubo {

// What a later launch asks of the running instance: bring a main window
// forward ("reopen"), or show an item ("reveal <id>", a search result).
struct InstanceRequest {
    enum class Kind { reopen, reveal };
    Kind kind = Kind::reopen;
    QString id; // reveal only

    static InstanceRequest reopen() { return {}; }
    // None for an id that is empty or holds a line break or another control character.
    static std::optional<InstanceRequest> reveal(const QString &id);

    // One line: the verb, for reveal a space and the id, then "\n".
    QByteArray encoded() const;
    // Reads one line without its "\n"; none unless it is valid UTF-8 and a
    // known verb with what it takes, in at most `messageLimit` bytes.
    static std::optional<InstanceRequest> parse(const QByteArray &line);

    bool operator==(const InstanceRequest &) const = default;
};

// The one instance of the application in a user session. The first launch
// takes a lock file and serves a local socket, both in the user's runtime
// folder ($XDG_RUNTIME_DIR); a later launch finds the lock held and hands
// its request over the socket instead. The lock lives as long as the
// process, so a crashed instance leaves a stale lock that the next launch
// takes over, replacing the socket file left behind.
//
// The socket is readable by its user only, and a peer of another user is
// refused. Each connection carries one request line; a line over
// `messageLimit` bytes, bytes that are not UTF-8, an unknown verb, an id with
// a line break, or silence for `readSeconds` (on the kit's clock) close it
// unanswered. A request understood is answered "ok\n" and then signalled.
// GUI thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int messageLimit = 4096;
    static constexpr double readSeconds = 5;
    static constexpr int connectionLimit = 8;

    // The user's runtime folder ($XDG_RUNTIME_DIR, or Qt's fallback).
    static QString runtimeFolder();
    static QString socketPath(const QString &folder);
    static QString lockPath(const QString &folder);

    explicit SingleInstance(QString folder = runtimeFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the instance lock and serves the socket. True when this process
    // is the one instance (also when the lock or the socket cannot be made
    // at all: it then runs alone, unreachable); false when another holds it.
    bool claim();
    bool isServing() const;
    // Ends the waits on open connections, before the event loop goes; no
    // connection is waited for after it.
    QCoro::Task<void> stop();
    QString socketPath() const { return socketPath(m_folder); }

    // Another process holds the instance lock in `folder`.
    static bool isRunning(const QString &folder);
    // Hands `request` to the instance serving in `folder`, trying to connect
    // for up to `timeoutMs` of real time (an instance may still be starting):
    // true when it answered that it took the request.
    static bool send(const QString &folder, const InstanceRequest &request, int timeoutMs = 4000);

Q_SIGNALS:
    void reopenRequested();
    void revealRequested(const QString &id);

private:
    void accept();
    void read(QLocalSocket *socket);
    static bool sameUser(QLocalSocket *socket);
    static QCoro::Task<void> expire(QPointer<QLocalSocket> socket, CancellationToken token);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    TaskGroup m_tasks{QStringLiteral("single instance")};
};

} // namespace nubo
