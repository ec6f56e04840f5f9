#include "tests/sync/e2e/E2EFixture.h"

#include "core/model/Hashing.h"

#include <QRandomGenerator>

#include <iostream>
#include <mutex>
#include <random>
#include <set>

namespace nubo::test {
namespace {

using Fault = testserver::DriveServer::Fault;

// Fails a seeded share of the server's requests: 500, 503 and 429 with
// "retryAfterS", and connections cut mid-body before or after the route
// applied the request. Creating a folder and copying are not idempotent by
// design, so their connections are only cut before they apply; a read applies
// nothing, so its cut answer is always the real one (a resumed download keeps
// what it received).
class FaultPlan {
public:
    FaultPlan(quint64 seed, double rate)
        : m_random(seed)
        , m_rate(rate) {}

    Fault operator()(const httplib::Request &request) {
        const std::string path = request.path;
        if (path == "/api/v1/sync/events") return {};
        std::lock_guard lock(m_mutex);
        if (std::uniform_real_distribution<double>(0, 1)(m_random) >= m_rate) return {};
        ++m_injected;
        const bool notIdempotent =
            request.method == "POST" && (path == "/api/v1/folders" || path == "/api/v1/copy");
        switch (std::uniform_int_distribution<int>(0, 4)(m_random)) {
        case 0:
            return {Fault::Kind::status, 500, {{"error", "internal"}, {"message", "injected"}}};
        case 1:
            return {Fault::Kind::status,
                    503,
                    {{"error", "unavailable"}, {"message", "injected"}, {"retryAfterS", 1}}};
        case 2:
            return {Fault::Kind::status,
                    429,
                    {{"error", "rate_limited"}, {"message", "injected"}, {"retryAfterS", 2}}};
        case 3:
            if (request.method != "GET") return {Fault::Kind::dropBeforeApply, 0, {}};
            [[fallthrough]];
        default:
            return {notIdempotent ? Fault::Kind::dropBeforeApply : Fault::Kind::dropAfterApply, 0, {}};
        }
    }
    int injected() const {
        std::lock_guard lock(m_mutex);
        return m_injected;
    }

private:
    mutable std::mutex m_mutex;
    std::mt19937_64 m_random;
    double m_rate;
    int m_injected = 0;
};

quint64 chosenSeed() {
    bool ok = false;
    const quint64 given = qEnvironmentVariable("NUBO_E2E_SEED").toULongLong(&ok);
    return ok ? given : QRandomGenerator::global()->generate64();
}

QCoro::Task<DriveItem> makeFolder(std::shared_ptr<APIClient> api, QString parent, QString name) {
    co_return co_await api->createFolder(std::move(parent), std::move(name), ConflictPolicy::fail);
}

QCoro::Task<Transfer> upload(SyncEngine *engine, QString path, QString parent) {
    const std::optional<QString> sameName, noBase;
    const std::optional<DriveItem> newFile;
    const QString source = QStringLiteral("app");
    co_return co_await engine->transfers().enqueueUpload(std::move(path), std::move(parent), sameName,
                                                         newFile, noBase, 0, source);
}

class FaultInjection : public E2EFixture {
protected:
    using Random = std::mt19937_64;

    template <class T> static const T &pick(const std::vector<T> &list, Random &random) {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    }
    static QByteArray payload(Random &random, int minBytes, int maxBytes) {
        QByteArray bytes(std::uniform_int_distribution<int>(minBytes, maxBytes)(random), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random() & 0xff);
        return bytes;
    }

    // The live and trashed items of the work area (the transfer folders left out).
    struct Area {
        std::vector<DriveItem> folders; // live, the work folder included
        std::vector<DriveItem> files;   // live
        std::vector<DriveItem> trashed; // trashed by themselves
    };
    Area area(const Device &device) const {
        Area result;
        for (qint64 offset = 0;; offset += 500) {
            const std::vector<DriveItem> page = device.store->allItems(500, offset);
            for (const DriveItem &item : page) {
                if (!inWorkArea(device, item)) continue;
                if (item.isTrashed()) {
                    if (item.trashRoot) result.trashed.push_back(item);
                } else {
                    (item.isFolder() ? result.folders : result.files).push_back(item);
                }
            }
            if (page.size() < 500) return result;
        }
    }
    bool inWorkArea(const Device &device, const DriveItem &item) const {
        std::optional<DriveItem> at = item;
        for (int depth = 0; at && depth < 64; ++depth) {
            if (at->id == work || device.engine->journal().resolve(at->id) == work) return true;
            if (!at->parentID) return false;
            at = device.store->item(*at->parentID);
        }
        return false;
    }

    // One operation on the work area; false when it could not be made.
    bool operate(Device &device, Random &random, int n) {
        OperationJournal &journal = device.engine->journal();
        const Area now = area(device);
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        try {
            if (roll < 25) {
                journal.createFolder(pick(now.folders, random).id, QStringLiteral("dossier-%1").arg(n));
                ++createdFolders;
                return true;
            }
            if (now.files.empty() || now.folders.size() < 2) return false;
            if (roll < 45) {
                const DriveItem &item = random() % 3 ? pick(now.files, random) : pick(now.folders, random);
                if (item.id == work) return false;
                journal.rename(item, QStringLiteral("nom-%1%2").arg(n).arg(item.isFolder() ? "" : ".txt"));
                return true;
            }
            if (roll < 60) {
                const DriveItem &file = pick(now.files, random);
                const DriveItem &to = pick(now.folders, random);
                if (file.parentID == to.id) return false;
                journal.move({file}, to.id);
                return true;
            }
            if (roll < 70) {
                const DriveItem &item = random() % 2 ? pick(now.files, random) : pick(now.folders, random);
                if (item.id == work) return false;
                journal.trash({item});
                return true;
            }
            if (roll < 75) {
                if (now.trashed.empty()) return false;
                journal.restore({pick(now.trashed, random)});
                return true;
            }
            if (roll < 85) {
                const DriveItem &item = pick(now.files, random);
                journal.setStarred(item, !item.starred);
                return true;
            }
            journal.copy({pick(now.files, random)}, pick(now.folders, random).id);
            ++copiedFiles;
            return true;
        } catch (const DriveError &error) {
            return false; // refused locally (a name taken, say): another draw
        }
    }

    QString work, inbox, archive;
    int createdFolders = 0;
    int copiedFiles = 0;
};

TEST_F(FaultInjection, EveryOperationAndTransferCompletesAndTheServerAndMirrorsAgree) {
    const quint64 seed = chosenSeed();
    std::cout << "[   SEED   ] NUBO_E2E_SEED=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    Random random(seed);

    // The drive: a work area for the operations, a folder for uploads and one of files to download.
    auto seedClient = std::make_shared<APIClient>(
        server.baseUrl(), std::make_shared<MemoryTokenStore>(server.devToken()), QStringLiteral("NuboTests"));
    const QString root = core.rootId();
    work = blockOn(makeFolder(seedClient, root, QStringLiteral("Travail"))).id;
    inbox = blockOn(makeFolder(seedClient, root, QStringLiteral("Envois"))).id;
    archive = blockOn(makeFolder(seedClient, root, QStringLiteral("Archives"))).id;
    std::vector<QString> workFolders{work};
    for (int i = 0; i < 4; ++i)
        workFolders.push_back(
            blockOn(makeFolder(seedClient, pick(workFolders, random), QStringLiteral("seed-%1").arg(i))).id);
    for (int i = 0; i < 12; ++i)
        core.addFile(QStringLiteral("texte-%1.txt").arg(i), payload(random, 16, 512),
                     pick(workFolders, random));
    std::vector<QString> archived;
    for (int i = 0; i < 15; ++i)
        archived.push_back(
            core.addFile(QStringLiteral("archive-%1.bin").arg(i), payload(random, 1024, 16384), archive));
    next.publishChange(core.head());
    const Snapshot seeded = serverSnapshot();
    int seededFolders = 0;
    for (const auto &[id, row] : seeded)
        seededFolders += row.folder;
    const int seededFiles = int(seeded.size()) - seededFolders;

    auto a = device(QStringLiteral("Mac A"));
    auto b = device(QStringLiteral("Mac B"));
    FaultPlan faults(seed ^ 0x9e3779b97f4a7c15ULL, 0.2);
    server.setFaultPlan([&faults](const httplib::Request &request) { return faults(request); });
    a->engine->start();
    b->engine->start();
    ASSERT_TRUE(converge({a.get(), b.get()}, 60000));

    // 200 operations and 50 transfers (35 uploads, 15 downloads), interleaved.
    std::map<QString, QByteArray> uploads; // name -> bytes
    std::map<QString, QString> downloads;  // local path -> file id
    int operations = 0, n = 0, transfers = 0;
    while (operations < 200 || transfers < 50) {
        ++n;
        if (operations < 200 && operate(*a, random, n)) ++operations;
        if (transfers < 50 && n % 4 == 0) {
            if (transfers < 35) {
                const QString name = QStringLiteral("envoi-%1.bin").arg(transfers);
                uploads[name] = payload(random, 512, 48 * 1024);
                blockOn(upload(a->engine.get(), a->write(name, uploads[name]), inbox));
            } else {
                const DriveItem file = *a->store->item(archived[transfers - 35]);
                const QString to = a->dir.file(QStringLiteral("reçu-%1.bin").arg(transfers));
                a->engine->transfers().enqueueDownload(file, std::nullopt, to, 0, QStringLiteral("app"));
                downloads[to] = file.id;
            }
            ++transfers;
        }
        if (n % 10 == 0) {
            a->engine->poke();
            waitUntil([] { return false; }, 5);
        }
    }
    a->engine->poke();
    ASSERT_TRUE(converge({a.get(), b.get()}, 120000)) << "seed " << seed;
    std::cout << "[   SEED   ] " << faults.injected() << " faults injected" << std::endl;

    // Every operation and transfer went through.
    const auto count = [&](const char *sql) { return a->store->db()->scalar(sql).intValue().value_or(-1); };
    EXPECT_EQ(count("SELECT COUNT(*) FROM ops WHERE state != 'done'"), 0);
    EXPECT_GE(count("SELECT COUNT(*) FROM ops"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE state != 'done'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers"), 50);

    // Nothing is duplicated: one folder per creation, one file per upload and per copy.
    const Snapshot final = serverSnapshot();
    int folders = 0;
    std::map<QString, int> named;
    for (const auto &[id, row] : final) {
        folders += row.folder;
        ++named[row.name];
    }
    EXPECT_EQ(folders, seededFolders + createdFolders);
    EXPECT_EQ(int(final.size()) - folders, seededFiles + int(uploads.size()) + copiedFiles);
    for (const auto &[name, bytes] : uploads) {
        EXPECT_EQ(named[name], 1) << name.toStdString();
        bool stored = false;
        for (const auto &[id, row] : final)
            stored = stored ||
                     (row.name == name && row.parent == inbox && row.sha256 == Hashing::sha256Hex(bytes));
        EXPECT_TRUE(stored) << name.toStdString();
    }
    for (const auto &[path, id] : downloads) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(Hashing::sha256Hex(file.readAll()), final.at(id).sha256);
    }
    server.setFaultPlan({});
}

} // namespace
} // namespace nubo::test
