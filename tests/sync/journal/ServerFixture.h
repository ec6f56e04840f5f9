/*
 * Gives each test a running scripted server and a client aimed at it, on top of the mirror the
 * base class provides. A test queues its replies first, then lets the client make its calls, and
 * afterwards reads the recorded requests to check what was sent. The static helpers only build
 * reply bodies or take requests apart, so they work without touching the server's state.
 */
#pragma once

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "tests/sync/journal/MirrorFixture.h"
#include "testserver/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace nubo::test {

using testserver::RecordedRequest;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

// A mirror and a client of a scripted server.
class ServerFixture : public MirrorFixture {
protected:
    // The server is started before its base URL is read, because the client takes that URL when it
    // is built.
    ServerFixture() {
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(),
                                          std::make_shared<MemoryTokenStore>(QStringLiteral("tok-1")),
                                          QStringLiteral("Nubo-test/1"));
    }

    // The path is given without the API prefix: "/x" is queued as "/api/v1/x".
    void reply(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body) {
        server.enqueue(method, "/api/v1" + path, ScriptedReply::json(status, body));
    }
    // The code goes into the JSON text unescaped, so it must hold no quote or backslash.
    static QByteArray error(const char *code) {
        return QByteArray(R"({"error":")") + code + R"(","message":"server says no"})";
    }
    static QByteArray itemList(const std::vector<DriveItem> &folders, const std::vector<DriveItem> &files) {
        json::Writer w;
        w.add(QStringLiteral("folders"), folders).add(QStringLiteral("files"), files);
        return w.toJson();
    }
    // A page of the change feed, the root being "root".
    static QByteArray changesPage(const std::vector<DriveItem> &items, const QJsonArray &deleted,
                                  qint64 cursor, bool more, qint64 head) {
        json::Writer w;
        w.add(QStringLiteral("items"), items)
            .add(QStringLiteral("deleted"), deleted)
            .add(QStringLiteral("cursor"), cursor)
            .add(QStringLiteral("more"), more)
            .add(QStringLiteral("head"), head)
            .add(QStringLiteral("rootId"), QStringLiteral("root"));
        return w.toJson();
    }
    QList<RecordedRequest> requests() const { return server.requests(); }
    // A body that is not a JSON object gives an empty object instead of an error.
    static QJsonObject bodyOf(const RecordedRequest &request) {
        return QJsonDocument::fromJson(request.body).object();
    }
    static QString queryOf(const RecordedRequest &request, const char *name) {
        // Without a '?' the mark is -1, so the whole target is parsed as the query. A name that is
        // not found gives an empty string.
        const qsizetype mark = request.target.indexOf('?');
        return QUrlQuery(QString::fromUtf8(request.target.mid(mark + 1)))
            .queryItemValue(QString::fromUtf8(name));
    }

    ScriptedServer server;
    std::shared_ptr<APIClient> api;
};

} // namespace nubo::test
