#pragma once

// A model over fakes whose two server clients talk to a scripted loopback
// server, with a token stored, and the helpers the settings tests share.

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/settings/LoginItem.h"
#include "core/api/APIClient.h"
#include "nextapi/NextClient.h"
#include "sync/APIClientTransport.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nubo::test {

// A login item in memory: what the system reports, and the failures to throw.
class FakeLoginItem : public LoginItem {
public:
    bool enabled() const override { return status; }
    void registerItem() override {
        ++calls;
        if (failure) throw std::runtime_error(failure->toStdString());
        status = statusAfterChange.value_or(true);
    }
    void unregisterItem() override {
        ++calls;
        if (failure) throw std::runtime_error(failure->toStdString());
        status = statusAfterChange.value_or(false);
    }
    bool status = false;
    std::optional<bool> statusAfterChange; // what the system reports after a change that worked
    std::optional<QString> failure;
    int calls = 0;
};

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : model(env.environment) {
        server.start();
        env.environment.tokens->writeToken(QStringLiteral("tok"));
        api = std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens,
                                          QStringLiteral("NuboTests"));
    }
    ~SettingsTest() override {
        awaitStop(model.stop());
        server.stop();
    }

    // Gives the model its two clients.
    void connectClients() {
        model.setApi(api);
        model.setNext(std::make_shared<NextClient>(
            std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession())));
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
    static QByteArray json(const QJsonArray &array) {
        return QJsonDocument(array).toJson(QJsonDocument::Compact);
    }

    // Runs events until `done` holds, for up to twenty seconds.
    static bool waitFor(const std::function<bool()> &done) { return waitUntil(done); }

    template <class T> static T *named(const QWidget *root, const QString &name) {
        return root->findChild<T *>(name);
    }

    TestEnvironment env;
    testserver::ScriptedServer server;
    AppModel model;
    std::shared_ptr<APIClient> api;
};

} // namespace nubo::test
