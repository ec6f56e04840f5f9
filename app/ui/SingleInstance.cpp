/*
 * Keeps one running instance per user and lets later launches talk to it. claim() takes the lock
 * file and then listens on the local socket; a launch that finds the lock held uses send() to
 * deliver one encoded InstanceRequest. On the serving side a connection goes through accept(),
 * which filters it and starts its time limit, then read(), which collects the line, parses it,
 * answers and emits the matching signal. The lock decides who owns the socket file, so it must be
 * held before that file is removed or created.
 */
#include "app/ui/SingleInstance.h"

#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace nubo {

namespace {

const QByteArray reopenVerb = "reopen";
// The trailing space belongs to the verb: parse() cuts off exactly these 7 bytes, so "reveal abc"
// leaves the id "abc", and "reveal" alone is unknown.
const QByteArray revealVerb = "reveal ";
const QByteArray answer = "ok\n";

// Works by Unicode category, so besides "\n" and the other control characters it also catches the
// line separator U+2028 and the paragraph separator U+2029.
bool isLineBreakOrControl(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- InstanceRequest ----

std::optional<InstanceRequest> InstanceRequest::reveal(const QString &id) {
    // parse() builds its request through here as well, so a received id meets the same rules as
    // one about to be sent. A "\n" inside an id would end the line early.
    if (id.isEmpty()) return std::nullopt;
    for (QChar c : id)
        if (isLineBreakOrControl(c)) return std::nullopt;
    InstanceRequest request;
    request.kind = Kind::reveal;
    request.id = id;
    return request;
}

QByteArray InstanceRequest::encoded() const {
    if (kind == Kind::reopen) return reopenVerb + '\n';
    return revealVerb + id.toUtf8() + '\n';
}

std::optional<InstanceRequest> InstanceRequest::parse(const QByteArray &line) {
    if (line.size() > SingleInstance::messageLimit) return std::nullopt;
    // A leading byte-order mark is kept, so that it makes the verb unknown.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(line);
    // The decoder converts when its result is turned into a QString, so the error state can be
    // asked for only after that.
    if (decoder.hasError()) return std::nullopt;
    if (text == QLatin1String(reopenVerb)) return reopen();
    if (text.startsWith(QLatin1String(revealVerb))) return reveal(text.mid(revealVerb.size()));
    return std::nullopt;
}

// ---- SingleInstance ----

QString SingleInstance::runtimeFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath(const QString &folder) {
    return folder + u'/' + QString::fromUtf8(build::appId) + QStringLiteral(".instance");
}

QString SingleInstance::lockPath(const QString &folder) {
    return socketPath(folder) + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder)) {}

// The socket file is removed only if this object served it. The body runs before the members are
// destroyed, so the lock is still held here and the file cannot yet belong to a successor.
SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
        QFile::remove(socketPath());
    }
}

bool SingleInstance::claim() {
    if (m_lock) return true;
    if (!QDir(m_folder).exists()) {
        QDir().mkpath(m_folder);
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    auto lock = std::make_unique<QLockFile>(lockPath(m_folder));
    // Held for the life of the instance: only a holder that is gone makes it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // This error means that someone else holds the lock. Other errors, such as a folder that
        // cannot be written, say nothing about a second instance, so the application starts
        // anyway.
        if (lock->error() == QLockFile::LockFailedError) return false;
        qCWarning(lcApp, "instance lock unavailable in %s: running alone", qUtf8Printable(m_folder));
        return true;
    }
    // From here on this process owns the socket path. Removing the file without the lock could cut
    // off an instance that is still serving.
    m_lock = std::move(lock);
    // The socket file of an instance that crashed.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    // The access option takes effect when the socket is created, so it must be set before
    // listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(connectionLimit);
    if (!m_server->listen(socketPath())) {
        qCWarning(lcApp, "instance socket unavailable: %s", qUtf8Printable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

QCoro::Task<void> SingleInstance::stop() {
    return m_tasks.stop();
}

bool SingleInstance::isServing() const {
    return m_server && m_server->isListening();
}

void SingleInstance::accept() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Reparenting makes the socket a direct child of this object, which is what the count
        // below relies on. The count includes the new socket: with a limit of 8, the ninth gives 9
        // > 8 and is refused.
        socket->setParent(this);
        const int open = int(findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly).size());
        if (open > connectionLimit || !sameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        const QPointer<QLocalSocket> peer(socket);
        m_tasks.spawn(socket, QStringLiteral("silent connection"),
                      [peer](CancellationToken token) { return expire(peer, token); });
        // Data that came before readyRead was connected may raise no further signal, so it is read
        // at once.
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket) {
    // One request per connection: what follows it is never read.
    if (socket->property("nuboAnswered").toBool()) return;
    QByteArray buffer = socket->property("nuboBuffer").toByteArray();
    // Takes at most 4097 bytes in total across calls: a line of 4096 and its "\n". A full buffer
    // without "\n" is thus known to be too long, and memory stays bounded.
    buffer += socket->read(messageLimit + 1 - buffer.size());
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (buffer.size() > messageLimit) {
            socket->abort();
            socket->deleteLater();
        } else {
            socket->setProperty("nuboBuffer", buffer);
        }
        return;
    }
    const std::optional<InstanceRequest> request = InstanceRequest::parse(buffer.left(end));
    if (!request) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Marked before the answer goes out, so that later data on this connection is ignored. The
    // signal is emitted last, which keeps the sender from waiting for whatever its receivers do.
    socket->setProperty("nuboAnswered", true);
    socket->write(answer);
    socket->flush();
    socket->disconnectFromServer();
    if (request->kind == InstanceRequest::Kind::reopen)
        emit reopenRequested();
    else
        emit revealRequested(request->id);
}

// Asks the kernel for the peer's credentials instead of relying on anything the peer sends; if
// they cannot be read, the peer is refused.
bool SingleInstance::sameUser(QLocalSocket *socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == getuid();
}

// The socket may be deleted during the wait, and the QPointer then reads as null. Cancellation
// leaves the socket untouched.
QCoro::Task<void> SingleInstance::expire(QPointer<QLocalSocket> socket, CancellationToken token) {
    try {
        co_await nubo::sleep(readSeconds, token);
    } catch (const CancelledError &) {
        co_return;
    }
    if (socket && socket->state() != QLocalSocket::UnconnectedState) socket->abort();
}

// Probes by trying to take the lock, and gives it back at once if that works. A lock that fails
// for another reason counts as not running.
bool SingleInstance::isRunning(const QString &folder) {
    QLockFile lock(lockPath(folder));
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

bool SingleInstance::send(const QString &folder, const InstanceRequest &request, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QLocalSocket socket;
    // The instance may hold its lock and not serve yet: try again until the time is up.
    while (true) {
        socket.connectToServer(socketPath(folder));
        // Each wait gets what is left of the time: after 3900 of 4000 ms, 100 ms remain. The
        // minimum of 1 matters because Qt takes a negative timeout as no limit.
        if (socket.waitForConnected(qMax(1, int(timeoutMs - elapsed.elapsed())))) break;
        if (elapsed.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
    socket.write(request.encoded());
    if (!socket.waitForBytesWritten(qMax(1, int(timeoutMs - elapsed.elapsed())))) return false;
    QByteArray reply;
    // The answer can arrive in pieces, so reading goes on until its 3 bytes are there, the time is
    // up, or a wait fails, for instance because the instance closed the connection.
    while (reply.size() < answer.size() && elapsed.elapsed() < timeoutMs) {
        if (!socket.waitForReadyRead(qMax(1, int(timeoutMs - elapsed.elapsed())))) break;
        reply += socket.readAll();
    }
    return reply.startsWith(answer);
}

} // namespace nubo
