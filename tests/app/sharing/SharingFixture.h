#pragma once

// A model whose two server clients talk to a scripted loopback server, with a
// token stored: what the sharing sheets need of a session, and nothing else.

#include "app/model/AppModel.h"
#include "core/api/APIClient.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextClient.h"
#include "sync/APIClientTransport.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

// A reply of raw bytes of `type`, sent after `delayMs`.
inline testserver::ScriptedReply bytesReply(const QByteArray &body, const QByteArray &type, int delayMs = 0) {
    testserver::ScriptedReply reply;
    reply.body = body;
    reply.delayMs = delayMs;
    reply.headers = {{"Content-Type", type}};
    return reply;
}

class SharingTest : public ::testing::Test {
protected:
    SharingTest()
        : model(env.environment) {
        server.start();
        env.environment.tokens->writeToken(QStringLiteral("tok"));
        api = std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens,
                                          QStringLiteral("NuboTests"));
        model.setApi(api);
        model.setNext(std::make_shared<NextClient>(
            std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession())));
        QApplication::clipboard()->setText(QStringLiteral("copié avant"));
    }
    ~SharingTest() override {
        awaitStop(model.stop());
        server.stop();
    }

    // The requests received so far as "METHOD path".
    QList<QByteArray> lines() const {
        QList<QByteArray> list;
        for (const testserver::RecordedRequest &request : server.requests())
            list.append(request.method + ' ' + request.target);
        return list;
    }
    static QByteArray json(const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    static QJsonObject object(const QByteArray &body) { return QJsonDocument::fromJson(body).object(); }
    static QString clipboardText() { return QApplication::clipboard()->text(); }

    static DriveItem folder(const QString &id, const QString &name,
                            std::optional<QString> parent = QStringLiteral("root")) {
        return driveItem(id, name, ItemKind::folder, std::move(parent));
    }

    TestEnvironment env;
    testserver::ScriptedServer server;
    AppModel model;
    std::shared_ptr<APIClient> api;
};

} // namespace nubo::test
