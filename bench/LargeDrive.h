#pragma once

// The large drive the first-sync and application benchmarks share: a
// loopback test server seeded with 100,000 items in 2,000 folders, fifty
// folders under the root and the others below them, and files with a few
// small contents spread over the folders. With `largestFolder` set, that
// many of the files go into the first folder ("Dossier 0") and the others
// are spread over the rest. The whole feed is fetched and decoded once.

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/ChangePage.h"
#include "core/store/MetadataStore.h"
#include "platform/Blocking.h"

#include "bench/BenchSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace nubo::bench {

class LargeDrive {
public:
    static constexpr int folderCount = 2000;
    static constexpr int itemCount = 100'000;
    static constexpr int pageSize = 1000;
    static inline const QString token = QStringLiteral("bench-token");

    QTemporaryDir dir;
    testserver::DriveServer server{token};
    testserver::CoreRoutes routes{server};
    testserver::NextRoutes next{server};
    testserver::NextEndpointRoutes endpoints{server};
    std::shared_ptr<APIClient> api;
    QStringList folders;            // the folders' ids, in the order made
    QStringList pageAddresses;      // the pages of the whole feed, in order
    std::vector<QByteArray> bodies; // their answers, fetched once
    std::vector<ChangePage> pages;  // and decoded
    int mirrors = 0;

    explicit LargeDrive(int largestFolder = 0) {
        if (!dir.isValid()) qFatal("cannot create a temporary folder");
        for (int i = 0; i < folderCount; ++i)
            folders << routes.addFolder(QStringLiteral("Dossier %1").arg(i), i < 50 ? QString() : folders[i % 50]);
        std::vector<QByteArray> contents;
        for (int k = 0; k < 16; ++k)
            contents.push_back(QByteArray(100 + 37 * k, char('a' + k)));
        for (int i = 0; i < itemCount - folderCount; ++i) {
            const int folder = i < largestFolder ? 0
                               : largestFolder  ? 1 + i % (folderCount - 1)
                                                : i % folderCount;
            routes.addFile(nameFor(i), contents[size_t(i % 16)], folders[folder]);
        }
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboBench"));
        // Each change of the seeded feed has the next number, so page n starts
        // after change n * 1000.
        const qint64 head = routes.head();
        for (qint64 since = 0; since < head; since += pageSize) {
            pageAddresses << server.baseUrl().toString() +
                                 QStringLiteral("api/v1/sync/changes?since=%1&limit=%2").arg(since).arg(pageSize);
            bodies.push_back(blockOn(fetch(since)));
            pages.push_back(APIClient::decode<ChangePage>(bodies.back()));
        }
    }

    QCoro::Task<QByteArray> fetch(qint64 since) const {
        const APIClient::Query query{{QStringLiteral("since"), QString::number(since)},
                                     {QStringLiteral("limit"), QString::number(pageSize)}};
        HTTPRequest request = api->request("GET", QStringLiteral("/sync/changes"), query);
        const APIClient::Answer answer = co_await api->data(std::move(request));
        co_return answer.body;
    }

    QString newMirrorPath() { return dir.filePath(QStringLiteral("mirror-%1.sqlite").arg(++mirrors)); }
    // An empty mirror of its own.
    std::shared_ptr<MetadataStore> newMirror() { return std::make_shared<MetadataStore>(newMirrorPath()); }
};

} // namespace nubo::bench
