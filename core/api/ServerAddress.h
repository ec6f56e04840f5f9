#pragma once

#include <QString>
#include <QUrl>

namespace nubo {

// A server's base address as it was written, beside its parsed form. QUrl
// lower-cases the host while parsing, so a check that compares the host as
// written reads it from `text`. An address handed over as a QUrl keeps the
// text that QUrl gives back (its host already lower-cased).
struct ServerAddress {
    QString text;
    QUrl url;

    ServerAddress() = default;
    ServerAddress(const QString &text);
    ServerAddress(const char *text);
    ServerAddress(const QUrl &url);
    // The text and what the caller parsed it into.
    ServerAddress(QString text, QUrl url);

    // Reads as its parsed form wherever a QUrl is expected.
    operator const QUrl &() const { return url; }

    // The host exactly as written in `text`: no user information, port or
    // percent-decoding; an IPv6 host without its brackets. Empty when the text
    // has no authority.
    QString hostAsWritten() const;
    // Plain HTTP to a loopback host as written (127.0.0.1, localhost, ::1):
    // the only unencrypted address a client accepts, the test server's.
    bool isLoopbackHttp() const;
};

} // namespace nubo
