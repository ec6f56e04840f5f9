#pragma once

#include "core/api/NetworkSession.h"

#include <QNetworkProxy>

#include <optional>

class QNetworkAccessManager;

namespace nubo {

// Sends requests with a large body over HTTP/1.1 connections of its own,
// beside Qt's network access: Qt's HTTP code hands a body to its socket
// 16 KiB at a time, each piece fetched from the caller's thread by a round
// trip of queued calls, which caps an upload far below what the connection
// takes. Here the head and the whole body are queued on the socket at once
// (the body's bytes are shared, not copied) and the socket writes as much
// as the kernel takes per call.
//
// What goes on the wire and what comes back follow Qt's manager as the
// session sets it up: the same head (Host, the request's headers in their
// order, Content-Length, Connection, Accept-Encoding (identity: the answers
// are short, and asked for without a content coding), Accept-Language,
// User-Agent), no cookie, no cache, redirects followed within the same
// origin only, TLS with the default configuration (peer and host name
// verified, any TLS error a failure), the proxy Qt's proxy factory names.
// Connections are kept alive per origin on the calling thread, beside that
// thread's manager of the session and gone with it.
class BodySender {
public:
    // The proxy a connection for `request` goes through (NoProxy: direct);
    // none when this sender cannot send it as Qt would (another scheme, a
    // plain-HTTP request through an HTTP proxy, a proxy kind it cannot
    // speak, a length or transfer coding set by the caller): Qt's manager
    // sends those.
    static std::optional<QNetworkProxy> route(const HTTPRequest &request);

    struct Limits {
        double inactivity = 60; // seconds of real time without any transfer
        double whole = 0;       // seconds of the program's clock for the whole exchange; 0 or less: none
    };

    // Sends `request` on a connection kept beside `manager` (the calling
    // thread's), with NetworkSession::send's contract: the answer whatever
    // its status, DriveError::offline for a failure of the connection or a
    // malformed answer, CancelledError when `token` is cancelled (the
    // connection is then closed).
    static QCoro::Task<NetworkSession::Result> send(QNetworkAccessManager *manager, HTTPRequest request,
                                                    QNetworkProxy proxy, Limits limits, CancellationToken token);
};

} // namespace nubo
