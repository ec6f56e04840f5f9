/*
 * Sends HTTP/1.1 requests over sockets of its own and returns the answer as a
 * NetworkSession::Result. BodySender::route() decides whether a request can go this way and
 * through which proxy; send() then runs follow() beside a deadline task. For each hop follow()
 * builds the head and calls exchange(), which takes a kept Link from the LinkCache or opens one,
 * lets Exchange write the request and feed AnswerReader, and finally keeps or drops the Link. The
 * cache hangs below the network manager and may vanish during any wait, which is why it is held by
 * QPointer and checked again afterwards.
 */
#include "core/api/BodySender.h"

#include "core/model/DriveError.h"
#include "platform/Clock.h"
#include "platform/Completion.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>


#include <algorithm>
#include <exception>
#include <utility>

namespace nubo {

namespace bodysender {
namespace {

constexpr int maxRedirects = 50;             // Qt's own limit
constexpr int idlePerOrigin = 2;             // connections kept open per origin and thread
constexpr int idleExpiryMs = 120'000;        // how long an unused connection is kept
// Also bounds an unfinished chunk-size or trailer line, so a peer that never ends a line cannot
// grow the buffer without limit.
constexpr qsizetype maxHeadBytes = 1 << 20;  // an answer's status line and headers

// Whether the comma-separated `value` holds `token` (without case).
bool hasToken(const QByteArray &value, const char *token) {
    // Whole elements are compared after trimming: "close" is found in "Keep-Alive, Close" but not
    // in "closed". The empty element after a trailing comma matches nothing.
    for (const QByteArray &part : value.split(',')) {
        if (sameHeaderName(part.trimmed(), token)) return true;
    }
    return false;
}

// ---- Where a connection goes

struct Origin {
    bool tls = false;
    QString host;
    quint16 port = 0;
    QNetworkProxy proxy;

    static Origin of(const QUrl &url, const QNetworkProxy &proxy) {
        Origin origin;
        origin.tls = url.scheme() == QLatin1String("https");
        origin.host = url.host();
        // The default port is filled in here, so a URL with ":443" and one without a port lead to
        // the same https connections.
        origin.port = quint16(url.port(origin.tls ? 443 : 80));
        origin.proxy = proxy;
        return origin;
    }
    // Two requests may share a connection only when their keys are equal. The proxy's type,
    // address and user are part of it, so a connection made through one proxy is not reused for a
    // direct request or for another proxy.
    QString key() const {
        return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u':' + QString::number(port) +
               u'|' + QString::number(int(proxy.type())) + u'|' + proxy.hostName() + u':' +
               QString::number(proxy.port()) + u'|' + proxy.user();
    }
};

// ---- The request's head, as Qt's HTTP code writes it

QByteArray acceptLanguage() {
    // Turns the system locale into a preference list: "fr_FR" becomes "fr-FR,en,*", "en_GB"
    // becomes "en-GB,*", and the neutral "C" locale becomes "en,*".
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QLatin1String("C")) return "en,*";
    if (locale.startsWith(QLatin1String("en-"))) return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// An IPv6 literal needs brackets so that its colons are not taken for the port separator; a name
// is converted to its ASCII form because a header cannot carry international letters.
QByteArray hostField(const QUrl &url) {
    const QString host = url.host();
    QHostAddress address;
    QByteArray value;
    if (address.setAddress(host))
        value = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else
        value = QUrl::toAce(host);
    // The port is named only when the URL gives one, so a default port is not spelled out.
    if (url.port() != -1) value += ':' + QByteArray::number(url.port());
    return value;
}

// Leaves only the path and query, encoded: path "/a/../b" with query "q=1" and a fragment gives
// "/b?q=1". An empty path becomes "/", since the request line cannot do without a target.
QByteArray requestTarget(const QUrl &url) {
    QUrl copy = url;
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                     QUrl::RemoveScheme | QUrl::RemoveAuthority;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// The head of `request` sent to `url`.
QByteArray headOf(const HTTPRequest &request, const QUrl &url) {
    // The caller's fields go in first, then each default is added only where the caller set none.
    // The caller can therefore override every default except Content-Length, which comes from the
    // body.
    HeaderList fields;
    for (const auto &header : request.headers) {
        // Set one after the other: a later value replaces an earlier one, a null one removes it.
        // (Named, not a structured binding: clang 14 lets no lambda capture one.)
        const auto &name = header.first;
        fields.removeIf([&](const auto &field) { return sameHeaderName(field.first, name); });
        if (!header.second.isNull()) fields.append({name, header.second});
    }
    const auto add = [&fields](const char *name, const QByteArray &value) {
        fields.append(qMakePair(QByteArray(name), value));
    };
    // Taken from the body itself, and written as 0 for a body that is present but empty. No second
    // length can appear, because route() turns away requests that already carry this header.
    if (request.body) add("Content-Length", QByteArray::number(request.body->size()));
    if (headerIndex(fields, "connection") < 0) add("Connection", "Keep-Alive");
    // The answers to large bodies are short: they are asked for as they are,
    // with no content coding to undo.
    if (headerIndex(fields, "accept-encoding") < 0) add("Accept-Encoding", "identity");
    if (headerIndex(fields, "accept-language") < 0) add("Accept-Language", acceptLanguage());
    if (headerIndex(fields, "user-agent") < 0) add("User-Agent", "Mozilla/5.0");
    // Put in front of the other fields; a Host set by the caller stays where it is.
    if (headerIndex(fields, "host") < 0) fields.prepend(qMakePair(QByteArray("Host"), hostField(url)));

    QByteArray head;
    // Only an estimate to avoid repeated growth: 8 fields reserve 256 + 8 * 48 = 640 bytes. A
    // longer head still fits, as the array grows.
    head.reserve(256 + fields.size() * 48);
    head += request.method.isEmpty() ? QByteArray("GET") : request.method;
    head += ' ' + requestTarget(url) + " HTTP/1.1\r\n";
    for (const auto &[name, value] : fields)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

// ---- The answer

// Reads one answer as its bytes arrive: status line, headers in order, and a
// body delimited by its length, by chunks or by the end of the connection.
// Interim answers (1xx) are skipped.
class AnswerReader {
public:
    explicit AnswerReader(bool headRequest)
        : m_headRequest(headRequest) {}

    // Takes bytes that arrived; false when the answer is malformed.
    bool take(const QByteArray &bytes) {
        if (bytes.isEmpty()) return true;
        // Counts every byte, even those after the answer's end; exchange() repeats a request only
        // while this is still zero.
        m_arrived += bytes.size();
        if (m_step == Step::done) {
            m_leftover += bytes.size();
            return true;
        }
        m_buffer.append(bytes);
        const bool ok = advance();
        // What was consumed is cut off at once, so between calls the buffer holds just an
        // unfinished piece and m_pos is 0.
        m_buffer.remove(0, m_pos);
        m_pos = 0;
        return ok;
    }
    // The connection has ended: true when that ends the answer.
    bool closed() {
        // Only a body without a declared length may end this way. A fixed or chunked body that was
        // cut short stays unfinished, and the caller reports a failure.
        if (m_step == Step::toClose) m_step = Step::done;
        return m_step == Step::done;
    }

    bool done() const { return m_step == Step::done; }
    bool anythingArrived() const { return m_arrived > 0; }
    // The connection may carry another request.
    bool reusable() const { return done() && m_keepAlive && !m_closeDelimited && m_leftover == 0; }

    int status() const { return m_status; }
    const HeaderList &headers() const { return m_headers; }
    // Moves the body out, so it can be taken once, after the answer is done.
    QByteArray takeBody() { return std::move(m_body); }

private:
    // `head` leads to `fixed`, `chunkSize`, `toClose` or straight to `done`. A chunked body
    // circles through chunkSize, chunkData and chunkEnd until a chunk of size 0 leads to
    // `trailers`, whose empty line ends the answer.
    enum class Step { head, fixed, chunkSize, chunkData, chunkEnd, trailers, toClose, done };

    // The next line without its end (CRLF or LF); false when none is complete.
    bool nextLine(QByteArray &line) {
        // m_pos moves only past a complete line; a partial one stays in the buffer and is searched
        // again when more bytes come.
        const qsizetype end = m_buffer.indexOf('\n', m_pos);
        if (end < 0) return false;
        qsizetype stop = end;
        if (stop > m_pos && m_buffer.at(stop - 1) == '\r') --stop;
        line = m_buffer.mid(m_pos, stop - m_pos);
        m_pos = end + 1;
        return true;
    }

    // Takes what is there up to m_remaining and changes the step only when nothing remains. With
    // 10 bytes due and 4 buffered, it appends 4, leaves 6 and keeps the step, which tells
    // advance() to wait for more.
    void bodyBytes(Step next) {
        const qint64 count = std::min<qint64>(m_remaining, m_buffer.size() - m_pos);
        m_body.append(m_buffer.constData() + m_pos, count);
        m_pos += count;
        m_remaining -= count;
        if (m_remaining == 0) m_step = next;
    }

    // Works through the buffer until a step lacks bytes or the answer is over. True means "fine so
    // far", not "finished"; done() tells the latter. False means malformed or too large.
    bool advance() {
        QByteArray line;
        for (;;) {
            switch (m_step) {
            case Step::head:
                if (!nextLine(line)) return m_buffer.size() - m_pos <= maxHeadBytes;
                // The 2 stands for the line end. The sum is not reset after an interim answer, so
                // the limit covers all heads read for one request together.
                m_headBytes += line.size() + 2;
                if (m_headBytes > maxHeadBytes || !headLine(line)) return false;
                break;
            case Step::fixed:
                bodyBytes(Step::done);
                if (m_step == Step::fixed) return true;
                break;
            case Step::chunkSize: {
                if (!nextLine(line)) return m_buffer.size() - m_pos <= maxHeadBytes;
                const qsizetype extension = line.indexOf(';');
                bool ok = false;
                // The size is hexadecimal and anything from ';' on is an extension to ignore:
                // "1A;x=y" means 26 bytes. A number too large for 64 bits makes `ok` false and the
                // answer malformed.
                m_remaining = line.left(extension < 0 ? line.size() : extension).trimmed().toLongLong(&ok, 16);
                if (!ok || m_remaining < 0) return false;
                m_step = m_remaining == 0 ? Step::trailers : Step::chunkData;
                break;
            }
            case Step::chunkData:
                bodyBytes(Step::chunkEnd);
                if (m_step == Step::chunkData) return true;
                break;
            case Step::chunkEnd:
                if (!nextLine(line)) return true;
                // Chunk data must be followed directly by a line end; anything else shows that the
                // declared size did not match the data.
                if (!line.isEmpty()) return false;
                m_step = Step::chunkSize;
                break;
            case Step::trailers:
                if (!nextLine(line)) return m_buffer.size() - m_pos <= maxHeadBytes;
                // Trailer fields are read past and not added to m_headers.
                if (line.isEmpty()) m_step = Step::done;
                break;
            case Step::toClose:
                // Without a known length everything that comes is body, and only closed() can end
                // this step.
                m_body.append(m_buffer.constData() + m_pos, m_buffer.size() - m_pos);
                m_pos = m_buffer.size();
                return true;
            case Step::done:
                // Bytes that came in the same read as the answer's end; they make the connection
                // unfit for reuse.
                m_leftover += m_buffer.size() - m_pos;
                m_pos = m_buffer.size();
                return true;
            }
        }
    }

    // Works by position: the version digits are at 5 and 7 and the code at 9 to 11, so "HTTP/1.1
    // 200" with its 12 characters is the shortest line accepted. The length is checked before any
    // character past the prefix is read.
    bool statusLine(const QByteArray &line) {
        // "HTTP/1.1 200 OK"; the reason may be missing.
        if (!line.startsWith("HTTP/") || line.size() < 12 || line.at(6) != '.' || line.at(8) != ' ') return false;
        const char major = line.at(5);
        const char minor = line.at(7);
        if (major < '0' || major > '9' || minor < '0' || minor > '9') return false;
        bool ok = false;
        const int code = line.mid(9, 3).toInt(&ok);
        if (!ok || code < 100 || code > 999 || (line.size() > 12 && line.at(12) != ' ')) return false;
        m_status = code;
        m_http11 = major > '1' || (major == '1' && minor >= '1');
        return true;
    }

    bool headLine(const QByteArray &line) {
        // A status of 0 means that no status line was read yet, both at the start and again after
        // an interim answer.
        if (m_status == 0) return line.isEmpty() || statusLine(line); // empty lines before an answer are skipped
        if (line.isEmpty()) return endOfHead();
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !m_headers.isEmpty()) {
            // An old-style continuation of the previous value.
            m_headers.last().second += ' ' + line.trimmed();
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with nothing before it.
        if (colon <= 0) return false;
        m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return true;
    }

    bool endOfHead() {
        // Setting the status back to 0 makes headLine() expect a new status line, and the interim
        // headers must not mix with the final ones. 101 is exempt because no further HTTP answer
        // follows it.
        if (m_status >= 100 && m_status < 200 && m_status != 101) {
            // An interim answer: the real one follows.
            m_status = 0;
            m_headers.clear();
            return true;
        }
        // Connection may come several times; the values are joined with commas so that hasToken()
        // sees a single list.
        QByteArray connection;
        for (const auto &[name, value] : m_headers) {
            if (sameHeaderName(name, "connection")) connection += value + ',';
        }
        // From HTTP/1.1 on a connection persists unless "close" is given; before that only an
        // explicit "keep-alive" makes it persist.
        m_keepAlive = m_http11 ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
        // These answers have no body whatever their headers say. A HEAD answer with
        // "Content-Length: 500" must end here, or the reader would wait for 500 bytes that never
        // come.
        if (m_headRequest || m_status < 200 || m_status == 204 || m_status == 304) {
            m_step = Step::done;
            return true;
        }
        QByteArray coding;
        std::optional<qint64> length;
        for (const auto &[name, value] : m_headers) {
            if (sameHeaderName(name, "transfer-encoding")) {
                coding += value + ',';
            } else if (sameHeaderName(name, "content-length")) {
                bool ok = false;
                const qint64 given = value.toLongLong(&ok);
                // A repeated length is accepted if it is the same; differing ones leave the end of
                // the body undecidable.
                if (!ok || given < 0 || (length && *length != given)) return false;
                length = given;
            }
        }
        // Transfer-Encoding takes precedence over Content-Length, as HTTP/1.1 demands. The last
        // coding named decides, so "gzip, chunked" is read by chunks and any other ending runs
        // until the connection closes.
        if (!coding.isEmpty()) {
            const QByteArrayList codings = coding.split(',');
            QByteArray last;
            for (const QByteArray &part : codings) {
                if (!part.trimmed().isEmpty()) last = part.trimmed();
            }
            if (sameHeaderName(last, "chunked")) {
                m_step = Step::chunkSize;
            } else {
                m_step = Step::toClose;
                m_closeDelimited = true;
            }
        } else if (length) {
            m_remaining = *length;
            m_step = m_remaining == 0 ? Step::done : Step::fixed;
        } else {
            // With neither header the end of the connection is the only mark of the body's end,
            // which also rules out reuse.
            m_step = Step::toClose;
            m_closeDelimited = true;
        }
        return true;
    }

    bool m_headRequest;
    Step m_step = Step::head;
    QByteArray m_buffer;
    // Read position in m_buffer, meaningful only while take() runs.
    qsizetype m_pos = 0;
    qint64 m_arrived = 0;
    qint64 m_leftover = 0;
    qint64 m_headBytes = 0;
    // Bytes still due of the fixed body or the current chunk.
    qint64 m_remaining = 0;
    int m_status = 0;
    bool m_http11 = true;
    bool m_keepAlive = false;
    bool m_closeDelimited = false;
    HeaderList m_headers;
    QByteArray m_body;
};

// The headers as Qt's reply gives them: a name that comes again has its
// values joined by ", " in one header, placed where its last one came.
HeaderList replyHeaders(const HeaderList &received) {
    HeaderList result;
    for (const auto &[name, value] : received) {
        const qsizetype at = headerIndex(result, name);
        QByteArray joined;
        if (at >= 0) {
            joined = result.at(at).second;
            // Compared with everything joined so far, not with each single value: "1" then "1"
            // stays "1", while "1", "2", "2" becomes "1, 2, 2".
            if (joined.compare(value, Qt::CaseInsensitive) == 0) continue;
            joined += ", ";
            result.removeAt(at);
        }
        result.append({name, joined + value});
    }
    return result;
}

// ---- Connections

// One connection to an origin, a child of its thread's cache.
class Link : public QObject {
public:
    Link(QObject *parent, const Origin &origin)
        : QObject(parent)
        , m_origin(origin)
        , m_key(origin.key()) {
        if (origin.tls) {
            auto *tls = new QSslSocket(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            // Only HTTP/1.1 is offered during the TLS handshake, because AnswerReader and headOf()
            // speak nothing else.
            configuration.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
            tls->setSslConfiguration(configuration);
            m_socket = tls;
            connect(tls, &QSslSocket::encrypted, this, &Link::tune);
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QAbstractSocket::connected, this, &Link::tune);
        }
        m_socket->setProxy(origin.proxy);
        m_expiry.setSingleShot(true);
        m_expiry.setInterval(idleExpiryMs);
    }

    const QString &key() const { return m_key; }
    QAbstractSocket *socket() const { return m_socket; }
    QTimer &expiry() { return m_expiry; }
    QList<QMetaObject::Connection> &idleWatch() { return m_idleWatch; }

    // Starts connecting when that has not begun; call once the socket's signals are watched.
    void open() {
        // A link connects once in its life. After it has closed, the socket is unconnected again,
        // and m_opened keeps it from being reopened.
        if (m_socket->state() != QAbstractSocket::UnconnectedState || m_opened) return;
        m_opened = true;
        if (m_origin.tls)
            static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_origin.host, m_origin.port);
        else
            m_socket->connectToHost(m_origin.host, m_origin.port);
    }
    // Connected (and encrypted, for TLS): a request may be written.
    bool ready() const {
        // A TLS socket already counts as connected while its handshake is running, hence the
        // second check.
        if (m_socket->state() != QAbstractSocket::ConnectedState) return false;
        return !m_origin.tls || static_cast<QSslSocket *>(m_socket)->isEncrypted();
    }
    bool allWritten() const {
        // With TLS the bytes pass through two buffers, plain and encrypted, and both must be
        // empty.
        if (m_socket->bytesToWrite() > 0) return false;
        return !m_origin.tls || static_cast<QSslSocket *>(m_socket)->encryptedBytesToWrite() == 0;
    }
    bool served = false; // it carried an exchange before

private:
    void tune() {
        // Turns off the delay for small packets and turns on TCP keep-alive probes. It runs on
        // `encrypted` or `connected`, when the socket really exists.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }

    Origin m_origin;
    QString m_key;
    // A child of this link, so it is deleted together with it.
    QAbstractSocket *m_socket = nullptr;
    QTimer m_expiry;
    QList<QMetaObject::Connection> m_idleWatch;
    bool m_opened = false;
};

// The connections of one thread, a child of that thread's manager of the
// session, so that they live and die with it.
class LinkCache : public QObject {
public:
    using QObject::QObject;

    static LinkCache *of(QNetworkAccessManager *manager) {
        static const QString name = QStringLiteral("nubo-body-sender-connections");
        // The class has no Q_OBJECT macro, so the name is what tells the cache from the manager's
        // other children; no other direct child may use it.
        if (auto *cache = manager->findChild<LinkCache *>(name, Qt::FindDirectChildrenOnly)) return cache;
        auto *cache = new LinkCache(manager);
        cache->setObjectName(name);
        return cache;
    }

    // An idle connection to `key` that still looks open, or null.
    Link *take(const QString &key) {
        // Goes from the newest to the oldest, since the latest used link is the least likely to
        // have been closed by its server. Unfit links met on the way are dropped.
        for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
            Link *link = m_idle.at(i);
            if (link->key() != key) continue;
            m_idle.removeAt(i);
            // Must come before the link is handed out: otherwise the first answer bytes would
            // trigger the idle watch and the cache would close the link in mid-request.
            unwatch(link);
            // Waiting bytes belong to no request and would be read as the start of the next
            // answer.
            if (link->ready() && link->socket()->bytesAvailable() == 0) return link;
            drop(link);
        }
        return nullptr;
    }

    // The new link is not connected yet and not in m_idle; it enters the list only through keep().
    Link *open(const Origin &origin) { return new Link(this, origin); }

    // Keeps `link` for the next request to its origin.
    void keep(Link *link) {
        link->served = true;
        QList<QMetaObject::Connection> &watch = link->idleWatch();
        // While a link is idle nothing should happen on it, so arriving data, an end, an error and
        // the expiry timer all lead to the same result: the link is given up.
        const auto gone = [this, link] { forget(link); };
        watch.append(connect(link->socket(), &QAbstractSocket::readyRead, this, gone));
        watch.append(connect(link->socket(), &QAbstractSocket::disconnected, this, gone));
        watch.append(connect(link->socket(), &QAbstractSocket::errorOccurred, this, gone));
        watch.append(connect(&link->expiry(), &QTimer::timeout, this, gone));
        link->expiry().start();
        m_idle.append(link);
        qsizetype same = 0;
        // Counts from the newest, so the oldest beyond the limit goes: with 2 allowed and A, B, C
        // kept in that order, A is forgotten. Removing at `i` does not disturb the loop, as only
        // higher, already visited positions shift.
        for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
            if (m_idle.at(i)->key() == link->key() && ++same > idlePerOrigin) forget(m_idle.at(i));
        }
    }

    // Closes `link` for good.
    static void drop(Link *link) {
        if (!link) return;
        // abort() closes at once and discards unsent bytes. The deletion is deferred because this
        // may run inside a signal of the very socket that is going away.
        link->socket()->abort();
        link->deleteLater();
    }

private:
    static void unwatch(Link *link) {
        for (const QMetaObject::Connection &connection : std::as_const(link->idleWatch()))
            QObject::disconnect(connection);
        link->idleWatch().clear();
        link->expiry().stop();
    }
    void forget(Link *link) {
        // Closing can raise more than one of the watched signals; only the call that finds the
        // link in the list acts, so it is dropped once.
        if (!m_idle.removeOne(link)) return;
        unwatch(link);
        drop(link);
    }

    QList<Link *> m_idle;
};

// ---- One exchange on one connection

struct Outcome {
    // True only when a complete answer was read. Otherwise `timedOut`, `gone` or the text in
    // `failure` tells why not.
    bool answered = false;
    bool anythingArrived = false;
    bool timedOut = false;
    bool gone = false; // the connection was deleted under it (its session went away)
    QString failure;
};

// Writes a request on a connection and reads its answer, reporting the end
// through `done`. Signals that come after the end change nothing.
class Exchange : public QObject {
public:
    Exchange(Link *link, QByteArray head, const std::optional<QByteArray> &body, AnswerReader &reader,
             double inactivitySeconds, Completion<Outcome> done)
        : m_link(link)
        , m_socket(link->socket())
        , m_head(std::move(head))
        , m_body(body)
        , m_reader(reader)
        , m_done(std::move(done)) {
        // All signals are connected before begin() opens the link, so none can be missed. `body`
        // and `reader` are kept by reference and must outlive this object.
        QAbstractSocket *socket = m_socket;
        connect(socket, &QAbstractSocket::readyRead, this, &Exchange::readable);
        connect(socket, &QAbstractSocket::bytesWritten, this, &Exchange::progress);
        connect(socket, &QAbstractSocket::errorOccurred, this, &Exchange::ended);
        connect(socket, &QAbstractSocket::disconnected, this, &Exchange::ended);
        connect(socket, &QObject::destroyed, this, &Exchange::lost);
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            connect(tls, &QSslSocket::encrypted, this, &Exchange::writeRequest);
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &Exchange::progress);
        } else {
            connect(socket, &QAbstractSocket::connected, this, &Exchange::writeRequest);
        }
        if (inactivitySeconds > 0) {
            m_inactivity.setSingleShot(true);
            // Capped at 2e9 ms because the timer takes an int; 90 seconds give 90000. Zero or less
            // sets no limit.
            m_inactivity.setInterval(int(std::min(inactivitySeconds * 1000, 2e9)));
            connect(&m_inactivity, &QTimer::timeout, this, &Exchange::expired);
            m_inactivity.start();
        }
    }

    // A kept link is ready and gets the request at once; a new one starts connecting, and its
    // `connected` or `encrypted` signal calls writeRequest() later.
    void begin() {
        if (m_link->ready())
            writeRequest();
        else
            m_link->open();
    }
    // Everything of the request reached the socket's kernel buffer.
    bool allWritten() const { return m_written && m_link && m_link->allWritten(); }

private:
    void progress() {
        // Starting a running timer begins its interval anew, so the limit counts from the last
        // byte moved in either direction. A timer that was never started or has been stopped stays
        // off.
        if (m_inactivity.isActive()) m_inactivity.start();
    }

    void writeRequest() {
        // m_written makes sure the request goes out once, whichever way this is reached.
        if (m_over || m_written) return;
        m_written = true;
        progress();
        m_socket->write(m_head);
        // Appended to the socket's buffer as it is: the bytes are shared, not copied.
        if (m_body && !m_body->isEmpty()) m_socket->write(*m_body);
        m_socket->flush();
    }

    void readable() {
        if (m_over) return;
        progress();
        // Malformed input ends the exchange at once; an unfinished answer just waits for the next
        // signal.
        if (!m_reader.take(m_socket->readAll()))
            finish(QStringLiteral("malformed answer"));
        else if (m_reader.done())
            finish();
    }

    void ended() {
        // An ending connection may raise both an error and `disconnected`; once one of them has
        // finished the exchange, the other returns here.
        if (m_over) return;
        // What arrived before the end is read first.
        if (m_socket->bytesAvailable() > 0 && !m_reader.take(m_socket->readAll())) {
            finish(QStringLiteral("malformed answer"));
            return;
        }
        const QAbstractSocket::SocketError error = m_socket->error();
        // Only an orderly end by the peer may complete a body that runs to the close. After any
        // other error such a body could be cut short, so it counts as failed, unless the answer
        // was already done.
        const bool closedByPeer = error == QAbstractSocket::RemoteHostClosedError ||
                                  (error == QAbstractSocket::UnknownSocketError &&
                                   m_socket->state() == QAbstractSocket::UnconnectedState);
        if (m_reader.done() || (closedByPeer && m_reader.closed())) {
            finish();
            return;
        }
        finish(QStringLiteral("connection to %1 failed: %2").arg(m_socket->peerName(), m_socket->errorString()));
    }

    void expired() {
        if (m_over) return;
        Outcome outcome;
        outcome.timedOut = true;
        outcome.anythingArrived = m_reader.anythingArrived();
        outcome.failure = QStringLiteral("request timed out");
        report(std::move(outcome));
    }

    // The socket is being destroyed here, so it must not be touched; exchange() turns this outcome
    // into a cancellation.
    void lost() {
        if (m_over) return;
        Outcome outcome;
        outcome.gone = true;
        report(std::move(outcome));
    }

    // An empty text means success.
    void finish(const QString &failure = {}) {
        Outcome outcome;
        outcome.answered = failure.isEmpty();
        outcome.anythingArrived = m_reader.anythingArrived();
        outcome.failure = failure;
        report(std::move(outcome));
    }

    void report(Outcome outcome) {
        // Set before the completion is resolved, so that every later signal finds the exchange
        // over and returns.
        m_over = true;
        m_inactivity.stop();
        m_done.resolve(std::move(outcome));
    }

    // Guarded, because allWritten() is asked after the wait, when the link may already have been
    // deleted.
    QPointer<Link> m_link;
    QAbstractSocket *m_socket;
    QByteArray m_head;
    const std::optional<QByteArray> &m_body;
    AnswerReader &m_reader;
    Completion<Outcome> m_done;
    QTimer m_inactivity;
    bool m_written = false;
    bool m_over = false;
};

struct Answer {
    int status = 0;
    HeaderList headers;
    QByteArray body;
};

// Sends `head` and `body` on a kept connection to `origin` or a new one. A
// kept connection that fails before any byte of the answer came (its server
// closed it meanwhile) is given up for one new connection, once.
QCoro::Task<Answer> exchange(QPointer<LinkCache> cache, Origin origin, QByteArray head,
                             const std::optional<QByteArray> &body, bool headRequest, double inactivity,
                             CancellationToken token, CancellationToken expired) {
    // Runs at most twice: only a link from the cache leads to a second round, and that round
    // always opens a new one.
    for (int round = 0;; ++round) {
        // The manager, and the cache with it, can be deleted while this or an earlier exchange was
        // waiting.
        if (!cache) throw DriveError::cancelled();
        const QString key = origin.key();
        Link *taken = round == 0 ? cache->take(key) : nullptr;
        const bool reused = taken != nullptr;
        QPointer<Link> link = reused ? taken : cache->open(origin);
        AnswerReader reader(headRequest);
        Completion<Outcome> done;
        Outcome outcome;
        std::exception_ptr stopped;
        auto exchange = std::make_unique<Exchange>(link.data(), head, body, reader, inactivity, done);
        exchange->begin();
        {
            // Both callbacks hold their own copy of `done` and end the wait by failing it. The
            // block removes the registrations before any cleanup starts.
            CancelRegistration onCancel(token, [done] { done.fail(CancelledError()); });
            CancelRegistration onExpiry(expired,
                                        [done] { done.fail(DriveError::offline(QStringLiteral("transfer timed out"))); });
            try {
                outcome = co_await done;
            } catch (...) {
                // Stored rather than handled here, so that the exchange and the link are cleaned
                // up on one path for every result.
                stopped = std::current_exception();
            }
        }
        // Asked before the exchange is destroyed. The exchange in turn goes before the link is
        // dropped, so the signals that abort() raises do not reach it.
        const bool written = exchange->allWritten();
        exchange.reset();
        if (stopped || !outcome.answered || !cache) {
            LinkCache::drop(link.data());
            if (stopped) std::rethrow_exception(stopped);
            // The order matters: a deleted connection means cancellation, not a network failure,
            // and must not lead to a repeat. A timeout does not either, since it would double the
            // wait.
            if (outcome.gone || !cache) throw DriveError::cancelled();
            if (reused && !outcome.anythingArrived && !outcome.timedOut) continue;
            throw DriveError::offline(outcome.failure);
        }
        // A server may answer before it has read the whole body, for instance to refuse it. The
        // unsent rest would then precede the next request, so such a link is dropped even when the
        // answer was complete.
        if (link && reader.reusable() && written && link->ready())
            cache->keep(link.data());
        else
            LinkCache::drop(link.data());
        co_return Answer{reader.status(), reader.headers(), reader.takeBody()};
    }
}

bool isRedirect(int status) {
    // Other 3xx codes, such as 304, are handed to the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// Sends `request`, following redirects within its origin.
QCoro::Task<NetworkSession::Result> follow(QPointer<LinkCache> cache, HTTPRequest request, QNetworkProxy proxy,
                                           double inactivity, CancellationToken token, CancellationToken expired) {
    for (int redirects = 0;;) {
        const QUrl url = request.url;
        // Built anew for each hop, as a redirect may change the target, the method and the body.
        const QByteArray head = headOf(request, url);
        const bool headRequest = request.method == "HEAD";
        // The body is passed by reference into `request`, which is changed only after the exchange
        // has ended.
        Answer answer = co_await exchange(cache, Origin::of(url, proxy), head, request.body, headRequest, inactivity,
                                          token, expired);
        if (isRedirect(answer.status)) {
            const qsizetype at = headerIndex(answer.headers, "location");
            const QByteArray location = at < 0 ? QByteArray() : answer.headers.at(at).second;
            QUrl target = QUrl::fromEncoded(location);
            if (location.isEmpty() || !target.isValid()) throw DriveError::offline(QStringLiteral("invalid redirect"));
            // Compared before counting up, so 50 redirects are followed and the 51st fails.
            if (redirects++ >= maxRedirects) throw DriveError::offline(QStringLiteral("too many redirects"));
            // A relative location such as "/b" is resolved against the current URL first, so that
            // the scheme and origin checks see a complete address.
            if (target.isRelative()) target = url.resolved(target);
            if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))
                throw DriveError::offline(QStringLiteral("redirect to an unknown protocol"));
            // The request's headers go along to the next hop, so they may only reach the scheme,
            // host and port they were meant for.
            if (target.host() != url.host() || target.scheme() != url.scheme() || target.port() != url.port())
                throw DriveError::offline(QStringLiteral("redirect to another origin"));
            // 307 and 308 repeat the method and body unchanged.
            if (answer.status != 307 && answer.status != 308) {
                // Everything but HEAD goes on as a GET without the body.
                if (!headRequest) request.method = "GET";
                request.body.reset();
                // Headers describing the body go with it: a GET that still announced a length
                // would make the server wait for bytes.
                request.removeHeader("Content-Length");
                request.removeHeader("Content-Type");
            }
            request.url = target;
            continue;
        }
        NetworkSession::Result result;
        result.response.statusCode = answer.status;
        // The address of the last hop, not the one first asked for.
        result.response.url = url;
        result.response.headers = replyHeaders(answer.headers);
        result.body = std::move(answer.body);
        co_return result;
    }
}

// Cancels `expired` once `seconds` of the program's clock have passed, unless
// `stop` is cancelled first; nothing when `seconds` is not positive.
QCoro::Task<void> expireAfter(double seconds, CancellationToken expired, CancellationToken stop) {
    // Written as a negation so that a NaN is also treated as no limit.
    if (!(seconds > 0)) co_return;
    try {
        co_await nubo::sleep(seconds, stop);
    } catch (const CancelledError &) {
        // Ends normally, so that send() can await this task without an exception.
        co_return;
    }
    expired.cancel();
}

} // namespace
} // namespace bodysender

std::optional<QNetworkProxy> BodySender::route(const HTTPRequest &request) {
    // No value means that this sender cannot carry the request; otherwise the result is the proxy
    // to use, with NoProxy for a direct connection.
    const QUrl &url = request.url;
    const bool tls = url.scheme() == QLatin1String("https");
    if ((!tls && url.scheme() != QLatin1String("http")) || url.host().isEmpty()) return std::nullopt;
    // headOf() works out the length itself and sends the body in one piece, so a caller's own
    // framing header would contradict it.
    if (request.hasHeader("Content-Length") || request.hasHeader("Transfer-Encoding")) return std::nullopt;
    if (tls && !QSslSocket::supportsSsl()) return std::nullopt;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    // Only the first proposal is considered; later ones are not tried if it fails.
    const QNetworkProxy &proxy = proxies.first();
    switch (proxy.type()) {
    // Both kinds are handled below HTTP by the socket, so the request is written as for a direct
    // connection.
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::Socks5Proxy:
        return proxy;
    case QNetworkProxy::HttpProxy:
        // A tunnel (CONNECT) for TLS; a plain request through it is written for the proxy, which Qt does.
        if (tls && proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) return proxy;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QCoro::Task<NetworkSession::Result> BodySender::send(QNetworkAccessManager *manager, HTTPRequest request,
                                                     QNetworkProxy proxy, Limits limits, CancellationToken token) {
    token.throwIfCancelled();
    QPointer<bodysender::LinkCache> cache = bodysender::LinkCache::of(manager);
    CancellationToken expired;
    CancellationToken stop;
    // Runs beside the request. `whole` spans all redirects and repeats, while `inactivity` is
    // applied to each exchange separately.
    QCoro::Task<void> watchdog = bodysender::expireAfter(limits.whole, expired, stop);
    std::optional<NetworkSession::Result> result;
    std::exception_ptr failure;
    try {
        result = co_await bodysender::follow(cache, std::move(request), proxy, limits.inactivity, token, expired);
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a handler, and the watchdog has to
        // be awaited on failure too.
        failure = std::current_exception();
    }
    // Nothing of the watch outlives the call.
    stop.cancel();
    // Returns promptly, as the cancelled `stop` ends its sleep. Only then is the failure passed on
    // or the result returned.
    co_await std::move(watchdog);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

} // namespace nubo
