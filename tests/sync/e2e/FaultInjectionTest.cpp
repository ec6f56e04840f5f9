#include "tests/sync/e2e/E2EFixture.h"

#include "core/model/Hashing.h"
#include "core/model/NameRules.h"

#include <QRandomGenerator>

#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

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

// What the operations should make of the drive, worked out by the test from
// each operation as the server applies it (names freed with " (n)", a
// restored item whose folder is in the trash going to the root), so that the
// server and both mirrors can be compared with it item by item. Items are
// keyed by the server's id when the test knows it, by the journal's local id
// for folders created on the device, and by "copy:" or "upload:" and a number
// until they are seen on the server.
class DriveModel {
public:
    struct Entry {
        QString name;
        QString parent; // a key
        bool folder = false;
        bool trashed = false;
        bool starred = false;
        QString sha256;
    };

    explicit DriveModel(QString root)
        : m_root(std::move(root)) {
        m_entries[m_root] = {QString(), QString(), true, false, false, QString()};
    }

    // An item of the server as it is now (before any operation).
    void seed(const QString &id, const Row &row) {
        m_entries[id] = {row.name, row.parent, row.folder, row.trashed, row.starred, row.sha256};
    }

    // The key of the item the device knows by `id`; empty for one the model
    // cannot place (a copy the operations did not make, for one).
    QString keyOf(const QString &id, const OperationJournal &journal) {
        if (m_entries.count(id)) return id;
        if (const auto alias = m_aliases.find(id); alias != m_aliases.end()) return alias->second;
        for (const auto &[key, entry] : m_entries) {
            if (OperationJournal::isLocal(key) && journal.resolve(key) == id) return m_aliases[id] = key;
        }
        return {};
    }
    // As keyOf, and a copy seen on the device for the first time is matched by
    // its folder and name.
    QString keyOf(const DriveItem &item, const OperationJournal &journal) {
        if (QString key = keyOf(item.id, journal); !key.isEmpty()) return key;
        const QString parent = keyOf(item.parentID.value_or(QString()), journal);
        for (auto it = m_unseen.begin(); it != m_unseen.end(); ++it) {
            const Entry &entry = m_entries.at(*it);
            if (!parent.isEmpty() && entry.parent == parent && entry.name == item.name) {
                const QString key = *it;
                m_unseen.erase(it);
                return m_aliases[item.id] = key;
            }
        }
        return {};
    }

    const Entry &at(const QString &key) const { return m_entries.at(key); }

    void createFolder(const QString &localID, const QString &parent, const QString &name) {
        m_entries[localID] = {freeName(parent, name), parent, true, false, false, QString()};
    }
    void rename(const QString &key, const QString &name) {
        Entry &entry = m_entries.at(key);
        if (!taken(entry.parent, name, key)) entry.name = name;
    }
    void move(const QString &key, const QString &to) {
        Entry &entry = m_entries.at(key);
        if (entry.parent == to) return;
        entry.name = freeName(to, entry.name);
        entry.parent = to;
    }
    void trash(const QString &key) {
        for (const QString &member : subtree(key)) {
            Entry &entry = m_entries.at(member);
            if (entry.trashed && member != key) continue; // keeps its own place in the trash
            entry.trashed = true;
        }
    }
    void restore(const QString &key) {
        for (const QString &member : subtree(key)) {
            Entry &entry = m_entries.at(member);
            if (!entry.trashed) continue;
            if (member == key) {
                if (m_entries.at(entry.parent).trashed) entry.parent = m_root;
                entry.name = freeName(entry.parent, entry.name);
            }
            entry.trashed = false;
        }
    }
    void setStarred(const QString &key, bool starred) { m_entries.at(key).starred = starred; }
    void copy(const QString &key, const QString &to) {
        const Entry &original = m_entries.at(key);
        add(QStringLiteral("copy:"), {freeName(to, original.name), to, false, false, false, original.sha256});
    }
    void upload(const QString &parent, const QString &name, const QByteArray &bytes) {
        add(QStringLiteral("upload:"), {freeName(parent, name), parent, false, false, false,
                                        Hashing::sha256Hex(bytes)});
    }

    // The drive the operations should have made, keyed by the server's ids as
    // `server` shows them; items never seen on a device are matched there by
    // folder, name and content. What cannot be placed goes to `problems`.
    Snapshot expected(const OperationJournal &journal, const Snapshot &server, std::vector<std::string> *problems) {
        std::map<QString, QString> ids; // key -> server id
        std::set<QString> claimed;
        for (const auto &[key, entry] : m_entries) {
            if (m_unseen.count(key)) continue;
            QString id = key;
            if (OperationJournal::isLocal(key)) id = journal.resolve(key);
            for (const auto &[alias, aliased] : m_aliases)
                if (aliased == key) id = alias;
            ids[key] = id;
            claimed.insert(id);
        }
        const auto parentID = [&](const Entry &entry) {
            const auto found = ids.find(entry.parent);
            return found == ids.end() ? QString() : found->second;
        };
        for (const QString &key : m_unseen) {
            const Entry &entry = m_entries.at(key);
            for (const auto &[id, row] : server) {
                if (!claimed.count(id) && !row.folder && row.parent == parentID(entry) && row.name == entry.name &&
                    row.trashed == entry.trashed && row.sha256 == entry.sha256) {
                    ids[key] = id;
                    claimed.insert(id);
                    break;
                }
            }
            if (!ids.count(key))
                problems->push_back("never made: " + key.toStdString() + " \"" + entry.name.toStdString() + '"');
        }
        Snapshot rows;
        for (const auto &[key, id] : ids) {
            if (key == m_root) continue;
            const Entry &entry = m_entries.at(key);
            if (OperationJournal::isLocal(id)) problems->push_back("never created: " + key.toStdString());
            rows[id] = {entry.name, parentID(entry), entry.folder, entry.trashed, entry.sha256, entry.starred};
        }
        return rows;
    }

private:
    void add(const QString &prefix, Entry entry) {
        const QString key = prefix + QString::number(++m_made);
        m_entries[key] = std::move(entry);
        m_unseen.insert(key);
    }
    // The key and every key below it.
    QStringList subtree(const QString &key) const {
        QStringList members{key};
        for (qsizetype i = 0; i < members.size(); ++i) {
            for (const auto &[child, entry] : m_entries)
                if (entry.parent == members[i]) members.append(child);
        }
        return members;
    }
    // The server's rule: a live item of the folder has that name, case and composition aside.
    bool taken(const QString &parent, const QString &name, const QString &except = {}) const {
        for (const auto &[key, entry] : m_entries) {
            if (key != except && !entry.trashed && entry.parent == parent &&
                NameRules::key(entry.name) == NameRules::key(name))
                return true;
        }
        return false;
    }
    // The server's free name: " (n)" before the last dot.
    QString freeName(const QString &parent, const QString &name) const {
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();
        QString candidate = name;
        for (int n = 2; taken(parent, candidate); ++n)
            candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
        return candidate;
    }

    QString m_root;
    std::map<QString, Entry> m_entries;
    std::map<QString, QString> m_aliases; // server id -> key
    std::set<QString> m_unseen;           // copies and uploads not yet seen on a device
    int m_made = 0;
};

// The rows where two snapshots differ, for a failure message.
std::string differences(const Snapshot &expected, const Snapshot &actual) {
    std::ostringstream out;
    for (const auto &[id, row] : expected) {
        const auto found = actual.find(id);
        if (found == actual.end())
            out << "\n missing:" << Snapshot{{id, row}};
        else if (!(found->second == row))
            out << "\n expected:" << Snapshot{{id, row}} << "\n found:" << Snapshot{{id, found->second}};
    }
    for (const auto &[id, row] : actual)
        if (!expected.count(id)) out << "\n unexpected:" << Snapshot{{id, row}};
    return out.str();
}

quint64 chosenSeed() {
    bool ok = false;
    const quint64 given = qEnvironmentVariable("NUBO_E2E_SEED").toULongLong(&ok);
    return ok ? given : QRandomGenerator::global()->generate64();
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

    // One operation on the work area, told to the model too; false when it
    // could not be made.
    bool operate(Device &device, Random &random, int n) {
        OperationJournal &journal = device.engine->journal();
        const Area now = area(device);
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        // The model's key of an item the device shows; empty when the model
        // cannot place it, and the operation is not made.
        const auto keyOf = [&](const DriveItem &item) { return model->keyOf(item, journal); };
        try {
            if (roll < 25) {
                const DriveItem &parent = pick(now.folders, random);
                const QString parentKey = keyOf(parent);
                if (parentKey.isEmpty()) return false;
                const DriveItem made = journal.createFolder(parent.id, QStringLiteral("dossier-%1").arg(n));
                model->createFolder(made.id, parentKey, made.name);
                ++createdFolders;
                return true;
            }
            if (now.files.empty() || now.folders.size() < 2) return false;
            if (roll < 45) {
                const DriveItem &item = random() % 3 ? pick(now.files, random) : pick(now.folders, random);
                const QString key = keyOf(item);
                if (item.id == work || key.isEmpty()) return false;
                const QString name = QStringLiteral("nom-%1%2").arg(n).arg(item.isFolder() ? "" : ".txt");
                journal.rename(item, name);
                model->rename(key, name);
                return true;
            }
            if (roll < 60) {
                const DriveItem &file = pick(now.files, random);
                const DriveItem &to = pick(now.folders, random);
                const QString key = keyOf(file), toKey = keyOf(to);
                if (file.parentID == to.id || key.isEmpty() || toKey.isEmpty()) return false;
                journal.move({file}, to.id);
                model->move(key, toKey);
                return true;
            }
            if (roll < 70) {
                const DriveItem &item = random() % 2 ? pick(now.files, random) : pick(now.folders, random);
                const QString key = keyOf(item);
                if (item.id == work || key.isEmpty()) return false;
                journal.trash({item});
                model->trash(key);
                return true;
            }
            if (roll < 75) {
                if (now.trashed.empty()) return false;
                const DriveItem &item = pick(now.trashed, random);
                const QString key = keyOf(item);
                if (key.isEmpty()) return false;
                journal.restore({item});
                model->restore(key);
                return true;
            }
            if (roll < 85) {
                const DriveItem &item = pick(now.files, random);
                const QString key = keyOf(item);
                if (key.isEmpty()) return false;
                journal.setStarred(item, !item.starred);
                model->setStarred(key, !item.starred);
                return true;
            }
            const DriveItem &file = pick(now.files, random);
            const DriveItem &to = pick(now.folders, random);
            const QString key = keyOf(file), toKey = keyOf(to);
            if (key.isEmpty() || toKey.isEmpty()) return false;
            journal.copy({file}, to.id);
            model->copy(key, toKey);
            ++copiedFiles;
            return true;
        } catch (const DriveError &error) {
            return false; // refused locally (a name taken, say): another draw
        }
    }

    std::unique_ptr<DriveModel> model;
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
    model = std::make_unique<DriveModel>(root);
    for (const auto &[id, row] : seeded)
        model->seed(id, row);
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
                model->upload(inbox, name, uploads[name]);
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
    // An operation that did not go through says why, as the journal kept it.
    std::string unfinished;
    for (const SQLRow &row : a->store->db()->query(
             "SELECT kind, state, error, payload FROM ops WHERE state != 'done' ORDER BY ord")) {
        unfinished += '\n';
        for (const char *column : {"kind", "state", "error", "payload"})
            unfinished += ' ' + row[column].text().value_or(QStringLiteral("-")).toStdString();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM ops WHERE state != 'done'"), 0) << "seed " << seed << unfinished;
    EXPECT_GE(count("SELECT COUNT(*) FROM ops"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE state != 'done'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transfers"), 50);

    // The server and both mirrors hold what the operations should have made, item by item.
    const Snapshot final = serverSnapshot();
    std::vector<std::string> problems;
    const Snapshot expected = model->expected(a->engine->journal(), final, &problems);
    EXPECT_EQ(problems, std::vector<std::string>()) << "seed " << seed;
    EXPECT_TRUE(expected == final) << "seed " << seed << ", server against the model:" << differences(expected, final);
    EXPECT_TRUE(expected == a->snapshot()) << "seed " << seed << ", device A against the model:"
                                           << differences(expected, a->snapshot());
    EXPECT_TRUE(expected == b->snapshot()) << "seed " << seed << ", device B against the model:"
                                           << differences(expected, b->snapshot());

    // Nothing is duplicated: one folder per creation, one file per upload and per copy.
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
