/*
 * Fills the dev account's core drive with generated folders and files, written straight into the
 * server's state instead of over HTTP. seedLargeDrive works out the counts and checks them before
 * it writes anything, then runs one Planter inside core.apply: the top folders first, then the
 * large ones, the deep path, the rest of the tree, and the files last. Planter prepares its pools
 * of dates and contents once and draws its choices from one generator seeded by the shape. The
 * order of the draws decides the result, so a draw added or moved in one place changes what is
 * made after it.
 */
#include "testserver/LargeDrive.h"

#include "testserver/CoreState.h"

#include "platform/Clock.h"
#include "platform/IsoDate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace nubo::testserver {

// An explicit count wins. Otherwise 100,000 items give 2,000 folders, and small drives get 20,
// which leaves room for the 16 folders that seedLargeDrive makes under fixed names.
int LargeDriveShape::folderCount() const {
    return folders > 0 ? folders : std::max(20, items / 50);
}

// With 100,000 items this is 10,000 files; the sizes of the other three large folders are derived
// from it.
int LargeDriveShape::largestCount() const {
    return largestFolder > 0 ? largestFolder : items / 10;
}

namespace {

using State = CoreRoutes::State;
using Random = std::mt19937;

constexpr double day = 86'400;
// Levels of the deep path below its top folder, as long as the folder count leaves room for them.
constexpr int deepPath = 24;

const std::array<const char *, 12> topFolders = {
    "Documents", "Photos",   "Projets",  "Archives",  "Musique",    "Vidéos",
    "Clients",   "Personnel", "Partagé", "Sauvegardes", "Enseignement", "Administratif"};

// Words of names, plain and accented.
const std::array<const char *, 48> words = {
    "Réunion",  "été",       "Facture",   "relevé",     "Contrat",   "présentation", "compte rendu", "Photo",
    "vacances", "Noël",      "élève",     "Budget",     "devis",     "plan",         "carte",        "brouillon",
    "Notes",    "liste",     "Rapport",   "données",    "séjour",    "fête",         "anniversaire", "Maïté",
    "Hélène",   "Chloé",     "Zoë",       "François",   "œuvre",     "Ça",           "déménagement", "chantier",
    "Crédit",   "impôts",    "assurance", "garantie",   "scolarité", "mairie",       "Bretagne",     "Montréal",
    "São Paulo", "Kraków",   "Ærø",       "naïveté",    "coût",      "à reprendre",  "final",        "v2"};

// What the folders of the tree are called; a number keeps siblings apart.
const std::array<const char *, 16> folderWords = {
    "Dossier", "Année", "Classeur", "Semaine", "Trimestre", "Équipe", "Réunions", "Versions",
    "Brouillons", "Anciens", "Envois", "Reçus", "Scans", "Exports", "Modèles", "Divers"};

// Kinds of files, by weight, with the range of their sizes (powers of two).
struct Kind {
    const char *extension;
    // The share among the draws: the weights add up to 95, so a jpg comes up about 22 times in 95.
    int weight;
    int smallest; // log2 of the size
    // At most 23, the last power of two for which Planter prepares contents; file() would hold a
    // larger one to the last entry of the pool.
    int largest;
};
const std::array<Kind, 17> kinds = {{{"jpg", 22, 17, 22},
                                     {"png", 5, 12, 21},
                                     {"heic", 4, 18, 22},
                                     {"pdf", 14, 13, 21},
                                     {"docx", 9, 13, 19},
                                     {"xlsx", 5, 12, 19},
                                     {"odt", 3, 12, 18},
                                     {"pptx", 3, 16, 22},
                                     {"txt", 7, 5, 14},
                                     {"md", 4, 6, 14},
                                     {"csv", 4, 8, 18},
                                     {"json", 2, 7, 16},
                                     {"zip", 3, 15, 23},
                                     {"mp4", 3, 20, 23},
                                     {"mp3", 4, 20, 23},
                                     {"html", 2, 10, 16},
                                     {"sh", 1, 6, 12}}};

class Planter {
public:
    Planter(State &state, const LargeDriveShape &shape)
        : m_state(state)
        , m_account(state.server.devAccountId())
        , m_random(shape.seed) {
        const Date now = Clock::shared()->now();
        // Ten years of dates, a pool of them shared by the items.
        for (int i = 0; i < 4096; ++i)
            m_stamps.push_back(isoString(now.addingSeconds(-std::uniform_real_distribution<double>(1, 3650)(m_random) * day)));
        // stamp() picks by position and leans to the end, so the pool has to run from the oldest
        // date to the newest.
        std::sort(m_stamps.begin(), m_stamps.end());
        // Contents of every size from empty to 8 MiB, a few per power of two.
        m_contents.push_back(state.server.contents()->add(QByteArray()));
        for (int bits = 0; bits < 24; ++bits)
            for (int step = 0; step < 2; ++step) {
                // Two sizes for each power of two: bits 10 gives 1,024 and 1,536 bytes. The empty
                // content holds index 0, so the pair for bits starts at index 1 + 2 * bits, which
                // is the sum file() uses to find it.
                const qint64 size = qint64(std::ldexp(1.0 + 0.5 * step, bits));
                // The number gives each entry its own text. For 1,024 bytes the line "Nubo 20 "
                // has 8 bytes; it is repeated 129 times, one more than needed, and cut to size,
                // which also works for sizes shorter than the line.
                QByteArray line = QByteArray("Nubo ") + QByteArray::number(bits * 2 + step) + ' ';
                m_contents.push_back(state.server.contents()->add(line.repeated(size / line.size() + 1).left(size)));
            }
        std::vector<int> weights;
        for (const Kind &kind : kinds)
            weights.push_back(kind.weight);
        m_kindPick = std::discrete_distribution<int>(weights.begin(), weights.end());
        const int total = shape.items;
        m_state.drive.items.reserve(m_state.drive.items.size() + total);
        m_state.ownerOf.reserve(m_state.ownerOf.size() + total);
        m_state.versions.reserve(m_state.versions.size() + total);
        m_state.changes.reserve(m_state.changes.size() + total);
    }

    int made() const { return m_made; }
    Random &random() { return m_random; }

    // Returns the new id, which the caller passes on as the parent of later items. The three dates
    // are one draw, so a folder does not look changed before it was created.
    QString folder(const QString &name, const QString &parent) {
        QJsonObject folder = m_state.newItem(QStringLiteral("folder"), name, parent);
        const QString created = stamp();
        folder.insert("createdAt", created);
        folder.insert("updatedAt", created);
        folder.insert("contentAt", created);
        if (chance(0.02)) folder.insert("starred", true);
        m_state.save(m_account, folder, false);
        ++m_made;
        return folder.value("id").toString();
    }

    // A file of a kind drawn by weight (or `extension`), named from its number.
    void file(const QString &parent, int number, const char *extension = nullptr, bool mayTrash = true) {
        const Kind &kind = extension ? kindOf(extension) : kinds[size_t(m_kindPick(m_random))];
        const QString name = nameFor(number, kind.extension);
        QJsonObject file = m_state.newItem(QStringLiteral("file"), name, parent);
        const QString id = file.value("id").toString();
        const int bits = std::uniform_int_distribution<int>(kind.smallest, kind.largest)(m_random);
        // One file in a hundred is empty. Otherwise bits 17 leads to index 35 or 36, the contents
        // of 131,072 and 196,608 bytes.
        const size_t index = chance(0.01) ? 0 : size_t(1 + 2 * bits + (m_random() & 1));
        const QString created = stamp();
        m_state.versions[id].append({versionID(), 1, m_contents[std::min(index, m_contents.size() - 1)], created, {}});
        m_state.refreshContent(file);
        file.insert("createdAt", created);
        file.insert("updatedAt", created);
        if (chance(0.005)) file.insert("starred", true);
        // With mayTrash false the file stays out of the trash and no number is drawn for it.
        // seedLargeDrive asks for this in the largest folder, so that all the files counted for it
        // stay live.
        if (mayTrash && chance(0.001)) {
            file.insert("trashedAt", stamp());
            file.insert("trashRoot", true);
        }
        m_state.save(m_account, file, false);
        ++m_made;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    // A date of the pool; later items lean to later dates, as a drive fills over time.
    QString stamp() {
        // The square root of a number between 0 and 1 leans to 1: three draws in four land in the
        // later half of the pool. The index is capped because the product could round up to the
        // size.
        const double at = std::sqrt(std::uniform_real_distribution<double>(0, 1)(m_random));
        return m_stamps[std::min(m_stamps.size() - 1, size_t(at * double(m_stamps.size())))];
    }

    QString versionID() {
        // A random UUID from the drive's own seed.
        QByteArray bytes(16, Qt::Uninitialized);
        for (int i = 0; i < 16; i += 4) {
            const quint32 word = m_random();
            std::memcpy(bytes.data() + i, &word, 4);
        }
        // Sets the fixed bits of a version 4 UUID: the high half of byte 6 becomes 4, and the top
        // two bits of byte 8 become binary 10. A byte ff turns into 4f in the first place and bf
        // in the second.
        bytes[6] = char((bytes[6] & 0x0f) | 0x40);
        bytes[8] = char((bytes[8] & 0x3f) | 0x80);
        const QByteArray hex = bytes.toHex();
        return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) +
                                   '-' + hex.mid(20));
    }

    static const Kind &kindOf(const char *extension) {
        for (const Kind &kind : kinds)
            if (std::strcmp(kind.extension, extension) == 0) return kind;
        // Reached only when a caller asks for an extension that the table of kinds does not hold.
        throw std::logic_error("no such kind");
    }

    // Names of a few words, some long; the number keeps every name apart.
    QString nameFor(int number, const char *extension) {
        const auto word = [&] { return QString::fromUtf8(words[m_random() % words.size()]); };
        QString name = word() + u' ' + word();
        if (chance(0.3)) name += u' ' + word();
        if (chance(0.02)) {
            // A long name, as pasted titles and exported files have.
            while (name.size() < 160)
                name += u' ' + word();
        }
        // Gives names such as "Budget plan 12.pdf". The caller counts the number up over the whole
        // drive, so the words before it may repeat freely.
        return name + QStringLiteral(" %1.").arg(number) + QLatin1String(extension);
    }

    State &m_state;
    QString m_account;
    Random m_random;
    std::discrete_distribution<int> m_kindPick;
    std::vector<QString> m_stamps;
    std::vector<BlobRef> m_contents;
    int m_made = 0;
};

} // namespace

LargeDrive seedLargeDrive(CoreRoutes &core, const LargeDriveShape &shape) {
    const int folderCount = shape.folderCount();
    const int largest = shape.largestCount();
    const std::array<int, 4> largeCounts = {largest, largest / 4, largest / 10, largest / 20};
    const int largeFiles = std::accumulate(largeCounts.begin(), largeCounts.end(), 0);
    // What is left for the ordinary folders. With the default shape: 100,000 items less 2,000
    // folders less 14,000 files in large folders (10,000, 2,500, 1,000 and 500) leaves 84,000.
    const int ordinaryFiles = shape.items - folderCount - largeFiles;
    if (shape.items < 100 || folderCount < 20 || ordinaryFiles < 0)
        throw std::invalid_argument("a large drive needs at least 100 items, 20 folders, and room for its large folders");

    LargeDrive drive;
    core.apply([&](State &state) {
        Planter plant(state, shape);
        const QString root = shape.parent.isEmpty() ? state.rootFor(state.server.devAccountId()) : shape.parent;
        QStringList &folders = drive.folders;
        for (const char *name : topFolders)
            folders << plant.folder(QString::fromUtf8(name), root);

        // The large folders: a camera roll, scans, an export, a music library.
        const std::array<std::pair<int, const char *>, 4> largeHomes = {
            {{1, "Appareil photo"}, {0, "Numérisations"}, {2, "Export des mesures"}, {4, "Bibliothèque"}}};
        // The first number is an index into topFolders: the camera roll goes under "Photos", the
        // scans under "Documents", the export under "Projets", the library under "Musique".
        for (const auto &[top, name] : largeHomes)
            drive.large << plant.folder(QString::fromUtf8(name), folders[top]);
        drive.largest = drive.large.front();

        // One path many folders deep.
        QString at = folders[3];
        // The root and the top folder "Archives", from which the path starts. All 24 levels bring
        // the depth to 26; with only 20 folders, 16 of them already made, the loop stops after 4
        // levels at depth 6.
        drive.depth = 2;
        for (int level = 1; level <= deepPath && folders.size() + drive.large.size() < folderCount; ++level) {
            at = plant.folder(QStringLiteral("Niveau %1 — %2").arg(level).arg(QString::fromUtf8(words[size_t(level) % words.size()])), at);
            folders << at;
            ++drive.depth;
        }
        drive.deepest = at;

        // The rest of the tree: each folder under one made before it, the
        // earlier ones more often, so that the tree is broad near the top.
        std::uniform_real_distribution<double> unit(0, 1);
        while (folders.size() + drive.large.size() < folderCount) {
            // Squaring the draw pulls it towards 0: half of the draws pick a parent in the first
            // quarter of the list. The list grows with each turn, so a new folder can become a
            // parent at once.
            const qsizetype parent = qsizetype(std::pow(unit(plant.random()), 2) * double(folders.size()));
            const QString name = QStringLiteral("%1 %2").arg(QString::fromUtf8(folderWords[plant.random()() % folderWords.size()]))
                                     .arg(folders.size());
            folders << plant.folder(name, folders[std::min(parent, folders.size() - 1)]);
        }

        // The files of the large folders, each of one kind.
        const std::array<const char *, 4> largeKinds = {"jpg", "pdf", "csv", "mp3"};
        int number = 0;
        for (size_t i = 0; i < largeCounts.size(); ++i)
            for (int k = 0; k < largeCounts[i]; ++k)
                plant.file(drive.large[qsizetype(i)], ++number, largeKinds[i], i != 0);

        // The others: spread over the ordinary folders, a few of them holding
        // many (a folder drawn at random, leaning to some of them).
        std::vector<int> order(size_t(folders.size()));
        std::iota(order.begin(), order.end(), 0);
        // Without the shuffle the squared draw below would pile the files into the top folders,
        // which come first in the list; shuffled, the crowded folders lie anywhere in the tree.
        std::shuffle(order.begin(), order.end(), plant.random());
        for (int k = 0; k < ordinaryFiles; ++k) {
            const size_t pick = size_t(std::pow(unit(plant.random()), 2) * double(order.size()));
            plant.file(folders[order[std::min(pick, order.size() - 1)]], ++number);
        }
        // Joined only now, because the loop above spreads ordinary files over this list and the
        // large folders must not receive any of them.
        folders << drive.large;
        // Equals shape.items: the loops stop at exactly folderCount folders, large ones included,
        // and the file counts make up the rest.
        drive.items = plant.made();
    });
    return drive;
}

} // namespace nubo::testserver
