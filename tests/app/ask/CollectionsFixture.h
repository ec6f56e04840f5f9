/*
 * Sets up a signed-in model whose test server announces collections, and records what that server
 * is asked. Each request meets the fault plan first: it adds the collection and suggestion calls
 * to a shared log, then leaves the answer to the server or puts a given fault in its place. Tests
 * read the log through copies and counts taken under its mutex, so they can wait on it while
 * requests are still arriving.
 */
#pragma once

#include "tests/app/ask/AskFixture.h"

#include "app/model/SheetKind.h"
#include "nextapi/NextCollections.h"
#include "nextapi/ServerMeta.h"

#include <QJsonArray>

#include <atomic>
#include <mutex>

namespace nubo::test {

// What the server was asked on the collection routes, as the requests came.
struct CollectionRequests {
    std::mutex mutex;
    QStringList paths; // "GET /api/v1/collections/<id>/items?limit=…&offset=…", "POST …"
    QList<QByteArray> bodies;

    QStringList taken() {
        std::lock_guard lock(mutex);
        return paths;
    }
    QList<QByteArray> takenBodies() {
        std::lock_guard lock(mutex);
        return bodies;
    }
    // Matches a part of the line, method included: "DELETE" counts deletions and "/items" counts
    // loads of any collection.
    int count(const QString &part) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const QString &path : paths)
            if (path.contains(part)) ++n;
        return n;
    }
};

// A signed-in model whose server offers collections, logging the requests.
class CollectionsTest : public AskTest {
protected:
    void SetUp() override {
        // The features are set before the base SetUp, and refreshMeta is awaited so that the check
        // below reads an answer that names collections. The log starts last, so these first
        // requests stay out of it.
        server.next.setMeta(200, QJsonObject{{"api", 1},
                                             {"version", "test"},
                                             {"features", QJsonArray{"events", "ai", "collections"}}});
        AskTest::SetUp();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->meta().has(ServerMeta::Feature::collections));
        logRequests();
    }
    void TearDown() override { server.server.setFaultPlan({}); }

    // Logs each collection request; `answer` may replace the server's answer.
    void logRequests(std::function<testserver::DriveServer::Fault(const httplib::Request &)> answer = {}) {
        // The callback shares ownership of the log and does not hold the fixture. Calling
        // logRequests again swaps the answer but goes on with the same log, so counts run through
        // a whole test.
        const std::shared_ptr<CollectionRequests> log = requests;
        server.server.setFaultPlan([log, answer](const httplib::Request &request) {
            if (request.path.find("/collections") != std::string::npos ||
                request.path.find("/ai/suggest") != std::string::npos) {
                std::lock_guard lock(log->mutex);
                QString line = QString::fromStdString(request.method + " " + request.path);
                // Written as limit then offset whatever their order in the query, so tests can
                // compare the whole line.
                if (request.has_param("limit"))
                    line += QStringLiteral("?limit=") +
                            QString::fromStdString(request.get_param_value("limit")) +
                            QStringLiteral("&offset=") +
                            QString::fromStdString(request.get_param_value("offset"));
                log->paths << line;
                log->bodies << QByteArray::fromStdString(request.body);
            }
            return answer ? answer(request) : testserver::DriveServer::Fault{};
        });
    }

    static RuleCondition condition(const char *field, const char *op, RuleValue value) {
        return {QString::fromUtf8(field), QString::fromUtf8(op), std::move(value)};
    }
    // Creates a collection on the server and refreshes the model's list.
    SmartCollection create(const QString &name, std::vector<RuleCondition> conditions,
                           const char *match = "all", std::optional<QString> color = QStringLiteral("blue"),
                           std::optional<QString> icon = std::nullopt) {
        CollectionDraft draft;
        draft.name = name;
        draft.color = std::move(color);
        draft.icon = std::move(icon);
        draft.rule = CollectionRule{QString::fromUtf8(match), std::move(conditions), std::nullopt};
        // The server gets the collection directly, not through the model, so the refresh is what
        // brings it into model->collections() before this returns.
        const SmartCollection made = blockOn(next::createCollection(*model->next(), draft));
        blockOn(model->refreshCollections());
        return made;
    }

    std::shared_ptr<CollectionRequests> requests = std::make_shared<CollectionRequests>();
};

} // namespace nubo::test
