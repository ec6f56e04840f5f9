#pragma once

// The large drive the first-sync and application benchmarks share: a
// loopback test server seeded with the generated drive of
// testserver/LargeDrive.h, of NUBO_BENCH_ITEMS items (1,000,000 by default,
// in one folder for every 50 items, the largest holding a tenth of them),
// and the pages of its whole change feed. The pages are fetched once, when
// first asked for, and decoded once, when first asked for.

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/ChangePage.h"
#include "core/store/MetadataStore.h"
#include "platform/Blocking.h"

#include "bench/BenchSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/LargeDrive.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace nubo::bench {

// How many items the large drive holds: NUBO_BENCH_ITEMS, 1,000,000 by default.
inline int benchItems() {
    const int items = qEnvironmentVariableIntValue("NUBO_BENCH_ITEMS");
    return items >= 100 ? items : 1'000'000;
}

// "1000k items" or "100k items", for the labels.
inline std::string itemsLabel(int items) {
    return items % 1000 == 0 ? std::to_string(items / 1000) + "k items" : std::to_string(items) + " items";
}

class BenchDrive {
public:
    static constexpr int pageSize = 1000;
    static inline const QString token = QStringLiteral("bench-token");

    QTemporaryDir dir;
    testserver::DriveServer server{token};
    testserver::CoreRoutes routes{server};
    testserver::NextRoutes next{server};
    testserver::NextEndpointRoutes endpoints{server};
    testserver::LargeDriveShape shape;
    testserver::LargeDrive drive;
    std::shared_ptr<APIClient> api;
    int items = 0;              // the drive's items, its root left out
    QStringList pageAddresses;  // the pages of the whole feed, in order
    int mirrors = 0;

    explicit BenchDrive(int itemCount = benchItems()) {
        if (!dir.isValid()) qFatal("cannot create a temporary folder");
        shape.items = itemCount;
        drive = testserver::seedLargeDrive(routes, shape);
        items = drive.items;
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboBench"));
        // Each change of the seeded feed has the next number, so page n starts
        // after change n * 1000.
        const qint64 head = routes.head();
        for (qint64 since = 0; since < head; since += pageSize)
            pageAddresses << server.baseUrl().toString() +
                                 QStringLiteral("api/v1/sync/changes?since=%1&limit=%2").arg(since).arg(pageSize);
    }

    QCoro::Task<QByteArray> fetch(qint64 since) const {
        const APIClient::Query query{{QStringLiteral("since"), QString::number(since)},
                                     {QStringLiteral("limit"), QString::number(pageSize)}};
        HTTPRequest request = api->request("GET", QStringLiteral("/sync/changes"), query);
        const APIClient::Answer answer = co_await api->data(std::move(request));
        co_return answer.body;
    }

    // The answers of the whole feed, fetched once.
    const std::vector<QByteArray> &bodies() {
        if (m_bodies.empty())
            for (qsizetype page = 0; page < pageAddresses.size(); ++page)
                m_bodies.push_back(blockOn(fetch(page * pageSize)));
        return m_bodies;
    }
    // And decoded once.
    const std::vector<ChangePage> &pages() {
        if (m_pages.empty())
            for (const QByteArray &body : bodies())
                m_pages.push_back(APIClient::decode<ChangePage>(body));
        return m_pages;
    }

    // A mirror with the whole feed applied, as a first sync leaves it (its
    // sorting indexes built at the end), made page by page.
    QString fullMirror() {
        const QString path = newMirrorPath();
        MetadataStore mirror(path);
        mirror.setListing(true);
        for (qsizetype page = 0; page < pageAddresses.size(); ++page)
            mirror.apply(APIClient::decode<ChangePage>(blockOn(fetch(page * pageSize))));
        mirror.buildSortIndexes();
        mirror.setListing(false);
        return path;
    }

    QString newMirrorPath() { return dir.filePath(QStringLiteral("mirror-%1.sqlite").arg(++mirrors)); }
    // An empty mirror of its own.
    std::shared_ptr<MetadataStore> newMirror() { return std::make_shared<MetadataStore>(newMirrorPath()); }

private:
    std::vector<QByteArray> m_bodies;
    std::vector<ChangePage> m_pages;
};

} // namespace nubo::bench
