/*
 * Keeps a server address as text beside its parsed URL, and cuts the host out of the text by hand
 * so that the loopback check sees the spelling before parsing normalises it.
 */
#include "core/api/ServerAddress.h"

namespace nubo {

ServerAddress::ServerAddress(const QString &text)
    : text(text)
    , url(text) {}

ServerAddress::ServerAddress(const char *text)
    : ServerAddress(QString::fromUtf8(text)) {}

ServerAddress::ServerAddress(const QUrl &url)
    : text(url.toString(QUrl::FullyEncoded))
    , url(url) {}

ServerAddress::ServerAddress(QString text, QUrl url)
    : text(std::move(text))
    , url(std::move(url)) {}

QString ServerAddress::hostAsWritten() const {
    const qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0) return {};
    QStringView authority = QStringView(text).mid(start + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        // Cutting here first keeps an @ or a colon in the path or query out of the searches below.
        if (c == u'/' || c == u'?' || c == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    // The last @ counts: a@b@host gives host.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) authority = authority.mid(at + 1);
    // Handled before the port search, since an IPv6 host holds colons itself: [::1]:8080 gives
    // ::1.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close < 0 ? QString() : authority.mid(1, close - 1).toString();
    }
    const qsizetype colon = authority.indexOf(u':');
    return (colon < 0 ? authority : authority.left(colon)).toString();
}

bool ServerAddress::isLoopbackHttp() const {
    if (url.scheme().toLower() != QLatin1String("http")) return false;
    // The comparison heeds case, so LOCALHOST does not match.
    const QString host = hostAsWritten();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

} // namespace nubo
