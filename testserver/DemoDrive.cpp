/*
 * Fills a test server with a complete demo account, then keeps its two route families in step.
 * `seedDemoDrive` plants folders and files straight into the core state, makes links and deposits
 * by real HTTP calls to the running server, and then copies the drive to the second family, adding
 * members, a journal and collections there. The order matters: each stage uses ids that the one
 * before stored in the `DemoDrive`, and all draw from one seeded generator. Afterwards
 * `mirrorDemoFile` carries a file from the core to the second family, and `mirrorDemoVersions`
 * carries its versions back.
 */
#include "testserver/DemoDrive.h"

#include "testserver/CoreState.h"
#include "testserver/DemoContent.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include "platform/Clock.h"
#include "platform/IsoDate.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <stdexcept>

namespace nubo::testserver {

using namespace demo;

namespace {

using State = CoreRoutes::State;

// In seconds, as the dates are shifted in seconds; a double, so that half days work.
constexpr double day = 86'400;

} // namespace

// The key is the digest of the full image, not a file id: files with the same bytes share one
// thumbnail, and it can be stored before any file holds the image.
void addDemoThumbnail(CoreRoutes::State &state, const QByteArray &image) {
    state.thumbnails.insert(sha256Hex(image), thumbnail(image));
}

namespace {

// Writes the dev account's items straight into the drive, dated in the past.
class Planter {
public:
    // The time is read once, so all the ages given to one planter count from the same moment.
    Planter(State &state, Random &random)
        : m_state(state)
        , m_account(state.server.devAccountId())
        , m_random(random)
        , m_now(Clock::shared()->now()) {}

    QString root() { return m_state.rootFor(m_account); }

    QString stamp(double daysAgo) const { return isoString(m_now.addingSeconds(-daysAgo * day)); }

    QString folder(const QString &name, const QString &parent, double daysAgo) {
        // `newItem` only builds the object; the dates have to be in it before `save` puts it in
        // the drive.
        QJsonObject folder = m_state.newItem(QStringLiteral("folder"), name, parent);
        date(folder, daysAgo);
        m_state.save(m_account, folder, false);
        return folder.value("id").toString();
    }

    // A file whose versions are `versions`, oldest first, the last one `daysAgo` old
    // and each one before it a few days older.
    QString file(const QString &name, const QString &parent, const QList<QByteArray> &versions, double daysAgo,
                 const QStringList &notes = {}) {
        QJsonObject file = m_state.newItem(QStringLiteral("file"), name, parent);
        const QString id = file.value("id").toString();
        // With four versions and `daysAgo` 2, the versions are 11, 8, 5 and 2 days old. `notes`
        // may be shorter than `versions`: `value` gives an empty note past its end.
        for (qsizetype i = 0; i < versions.size(); ++i) {
            m_state.addVersion(file, versions.at(i), notes.value(i));
            // `addVersion` has just appended the record, so the last one is the one to date.
            m_state.versions[id].last().createdAt = stamp(daysAgo + double(versions.size() - 1 - i) * 3);
        }
        // Runs after the loop, once the version records have their final dates.
        m_state.refreshContent(file);
        // `date` sets both dates to the age of the oldest version; the next line then moves
        // `updatedAt` to the newest. In the example above the file is created 11 days ago and
        // updated 2 days ago.
        date(file, daysAgo + double(versions.size() - 1) * 3);
        file.insert("updatedAt", stamp(daysAgo));
        m_state.save(m_account, file, false);
        return id;
    }

    QString file(const QString &name, const QString &parent, const QByteArray &content, double daysAgo) {
        return file(name, parent, QList<QByteArray>{content}, daysAgo);
    }

    // A picture with a thumbnail of its own.
    QString picture(const QString &name, const QString &parent, int width, int height, double daysAgo) {
        // Only a name ending in .jpg, in either case, gives a JPEG; any other name gives a PNG.
        const bool jpeg = name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
        return picture(name, parent, demo::picture(m_random, width, height, jpeg ? "JPG" : "PNG"), daysAgo);
    }

    QString picture(const QString &name, const QString &parent, const QByteArray &image, double daysAgo) {
        // Stored under the digest of these very bytes, so `image` must go into the file unchanged.
        addDemoThumbnail(m_state, image);
        return file(name, parent, image, daysAgo);
    }

    // A new version of the picture `id`, `daysAgo` old: its current image in
    // shades of grey, a quarter larger.
    void repaint(const QString &id, double daysAgo) {
        QImage image = QImage::fromData(m_state.versions[id].last().content->readAll());
        // Both sides are worked out here, so the aspect ratio can be ignored: 256 × 256 becomes
        // 320 × 320.
        image = image.convertToFormat(QImage::Format_Grayscale8)
                    .scaled(image.width() * 5 / 4, image.height() * 5 / 4, Qt::IgnoreAspectRatio,
                            Qt::SmoothTransformation);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The new version has other bytes and so another digest; the thumbnail of the old image
        // would not be found for it.
        addDemoThumbnail(m_state, bytes);
        // A copy of the stored item, taken with `value`; the changes reach the drive only with the
        // `save` at the end.
        QJsonObject file = m_state.drive.items.value(id);
        m_state.addVersion(file, bytes, QStringLiteral("En niveaux de gris"));
        m_state.versions[id].last().createdAt = stamp(daysAgo);
        m_state.refreshContent(file);
        file.insert("updatedAt", stamp(daysAgo));
        m_state.save(m_account, file, false);
    }

    void star(const QString &id) {
        QJsonObject item = m_state.drive.items.value(id);
        item.insert("starred", true);
        m_state.save(m_account, item, false);
    }

    // The stored bytes of the file's current version are damaged after its
    // digest was recorded: a few bytes in its middle change, its size and
    // its record (the digest the server announces) stay.
    void damage(const QString &id) {
        // A reference into the stored list: changing `content` alone is what leaves the digest and
        // the size in the record untouched. Going through `addVersion` would make a new,
        // consistent version instead.
        State::Version &current = m_state.versions[id].last();
        QByteArray bytes = current.content->readAll();
        // Inverting a byte always changes it, whatever it was. At most 16 bytes are changed, fewer
        // when the file ends first, and an empty file stays as it is.
        for (qsizetype at = bytes.size() / 2; at < std::min<qsizetype>(bytes.size(), bytes.size() / 2 + 16); ++at)
            bytes[at] = char(~bytes.at(at));
        current.content = m_state.server.contents()->add(bytes);
    }

    // As the trash route does: the item is the top of what was trashed, what it holds goes with it.
    void trash(const QString &id, double daysAgo) {
        // The subtree includes the item itself, so exactly one member gets `trashRoot` true and
        // everything below it gets false.
        for (const QString &member : m_state.subtree(id)) {
            QJsonObject item = m_state.drive.items.value(member);
            item.insert("trashedAt", stamp(daysAgo));
            item.insert("trashRoot", member == id);
            m_state.save(m_account, item, false);
        }
    }

private:
    void date(QJsonObject &item, double daysAgo) const {
        item.insert("createdAt", stamp(daysAgo));
        item.insert("updatedAt", stamp(daysAgo));
        // Folders carry a third date, which files do not have.
        if (isFolder(item)) item.insert("contentAt", stamp(daysAgo));
    }

    State &m_state;
    QString m_account;
    Random &m_random;
    Date m_now;
};

QByteArray text(const QStringList &lines) {
    // The last line ends with a line break too, and an empty list gives a single line break.
    return lines.join(u'\n').toUtf8() + '\n';
}

// Versions build on each other: each number adds a section to the text of the one before, so two
// neighbouring versions differ by added lines only.
QByteArray meetingNotes(int version) {
    QStringList lines{QStringLiteral("# Notes de réunion"), QString(),
                      QStringLiteral("## Lundi : lancement"), QStringLiteral("- Objectifs du trimestre validés."),
                      QStringLiteral("- Camille prépare la maquette du site.")};
    if (version >= 2)
        lines << QString() << QStringLiteral("## Mercredi : point d’étape")
              << QStringLiteral("- La maquette est prête, retours attendus vendredi.");
    if (version >= 3)
        lines << QString() << QStringLiteral("## Vendredi : décisions")
              << QStringLiteral("- Mise en ligne prévue le 15.") << QStringLiteral("- Louis relit les textes.");
    if (version >= 4)
        lines << QString() << QStringLiteral("## Suivi")
              << QStringLiteral("- [x] Maquette") << QStringLiteral("- [ ] Textes")
              << QStringLiteral("- [ ] Mise en ligne");
    return text(lines);
}

QList<QStringList> reportPages() {
    QList<QStringList> pages;
    const QStringList titles{QStringLiteral("Sommaire"), QStringLiteral("Activité de l'année"),
                             QStringLiteral("Finances"), QStringLiteral("Équipe"), QStringLiteral("Perspectives")};
    for (qsizetype page = 0; page < titles.size(); ++page) {
        // Each page has 32 lines: a title, a blank one and 30 of text. `%2` stands twice in the
        // pattern, and the single `arg(line)` fills both places.
        QStringList lines{titles.at(page), QString()};
        for (int line = 1; line <= 30; ++line)
            lines << QStringLiteral("%1.%2  Le texte de cette section occupe la page entière, ligne %2.")
                         .arg(page + 1)
                         .arg(line);
        pages.append(lines);
    }
    return pages;
}

QByteArray budget() {
    QStringList lines{QStringLiteral("Poste;Janvier;Février;Mars;Avril;Total")};
    const QStringList posts{QStringLiteral("Loyer"),        QStringLiteral("Électricité"),
                            QStringLiteral("Internet"),     QStringLiteral("Courses"),
                            QStringLiteral("Transports"),   QStringLiteral("Loisirs")};
    // A fixed sequence of its own, so the table is the same whatever seed the drive gets. From 7
    // come 76, 10, 90 and 43, which makes the first row `Loyer;704;110;830;407;2051`. Amounts lie
    // between 20 and 884.
    int seed = 7;
    for (const QString &post : posts) {
        QStringList row{post};
        int total = 0;
        for (int month = 0; month < 4; ++month) {
            seed = (seed * 37 + 11) % 97;
            const int amount = 20 + seed * 9;
            total += amount;
            row << QString::number(amount);
        }
        row << QString::number(total);
        lines << row.join(u';');
    }
    return text(lines);
}

QByteArray invoice(int number, Random &random) {
    static const QStringList clients{QStringLiteral("Boulangerie Martin"), QStringLiteral("Garage du Centre"),
                                     QStringLiteral("Librairie des Arts"), QStringLiteral("Atelier Lefèvre"),
                                     QStringLiteral("Café de la Gare")};
    // One draw for each invoice. Working in whole cents avoids rounding: 1005 is split into 10 and
    // 5, and the padding to two digits gives `10,05`.
    const int cents = std::uniform_int_distribution<int>(1'000, 250'000)(random);
    return text({QStringLiteral("Facture n° %1").arg(number, 4, 10, QChar(u'0')),
                 QStringLiteral("Client : %1").arg(clients.at(number % clients.size())),
                 QStringLiteral("Montant : %1,%2 €").arg(cents / 100).arg(cents % 100, 2, 10, QChar(u'0'))});
}

// Calls the server's own routes, as the owner of the drive and as visitors of its links.
class Visitor {
public:
    // Real HTTP over the loopback, so the server must already be listening on its port. The calls
    // wait for their answers, and must not be made while the drive's lock is held, since the
    // routes need it on the server's threads.
    explicit Visitor(DriveServer &server)
        : m_server(server)
        , m_client("127.0.0.1", server.port()) {}

    // A call of the core family as the drive's owner.
    QJsonObject owner(const char *method, const QString &path, const QJsonObject &body) {
        return send(m_server.devToken(), true, method, path, body);
    }

    // A call of the second family (no CSRF header) as the holder of `token`.
    QJsonObject next(const QString &token, const char *method, const QString &path, const QJsonObject &body) {
        return send(token, false, method, path, body);
    }

    // An outsider opens a share link (or downloads what it shares).
    void open(const QUrl &link, bool download, const char *browser) {
        // Only the path of the link is used; the host comes from the client, so the link works
        // whatever address the server put in it.
        const std::string target = link.path().toStdString() + (download ? "?download=1" : "");
        answer(m_client.Get(target, httplib::Headers{{"User-Agent", browser}}), 200);
    }

    // An outsider deposits a file through a deposit link; `accepted` says whether the link takes it.
    void deposit(const QUrl &link, const QString &fileName, const QByteArray &bytes, const QString &name,
                 const QString &email, bool accepted) {
        // The names hold spaces and accents, so the query is built and percent-encoded rather than
        // joined by hand.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("filename"), fileName);
        query.addQueryItem(QStringLiteral("name"), name);
        query.addQueryItem(QStringLiteral("email"), email);
        const QString target = link.path() + u'?' + query.toString(QUrl::FullyEncoded);
        // A refusal is checked as strictly as a success: a deposit expected to fail that goes
        // through stops the seeding.
        answer(m_client.Post(target.toStdString(), bytes.toStdString(), "application/octet-stream"),
               accepted ? 200 : 422);
    }

private:
    QJsonObject send(const QString &token, bool core, const char *method, const QString &path,
                     const QJsonObject &body) {
        httplib::Headers headers{{"Authorization", "Bearer " + token.toStdString()}};
        if (core) headers.emplace("X-NBO-CSRF", "1");
        const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const std::string target = ("/api/v1" + path).toStdString();
        // Anything but "POST" is sent as a PATCH, so these are the two methods a caller may name.
        return answer(std::string(method) == "POST" ? m_client.Post(target, headers, json, "application/json")
                                                    : m_client.Patch(target, headers, json, "application/json"),
                      200);
    }

    static QJsonObject answer(const httplib::Result &result, int expected) {
        // A missing answer and an unexpected status both throw, so a demo drive is never left half
        // seeded in silence. The message gives the status, or the transport error when no answer
        // came.
        if (!result || result->status != expected)
            throw std::runtime_error("demo drive: the server refused a seeding call (" +
                                     (result ? std::to_string(result->status) : httplib::to_string(result.error())) +
                                     ")");
        // A body that is not a JSON object gives an empty object, which suits pages and downloads
        // whose content nobody reads.
        return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    }

    DriveServer &m_server;
    httplib::Client m_client;
};

// Called inside `core.apply`, with no HTTP call of its own. Parents come before what they hold, as
// each item needs its parent's id. Pictures and invoices draw from `random` in the order written
// here, so a new one in the middle changes the contents of those after it.
void plantDrive(State &state, Random &random, DemoDrive &demo) {
    Planter plant(state, random);
    demo.root = plant.root();

    // Documents, three levels deep.
    demo.documents = plant.folder(QStringLiteral("Documents"), demo.root, 120);
    // Two versions, the first with three of the five pages. The page footers differ as well, since
    // they show the total: `1 / 3` against `1 / 5`.
    demo.report = plant.file(QStringLiteral("Rapport annuel.pdf"), demo.documents,
                             {pdf(QStringLiteral("Rapport annuel"), reportPages().mid(0, 3)),
                              pdf(QStringLiteral("Rapport annuel"), reportPages())},
                             12, {QStringLiteral("Premier jet, sans l’équipe ni les perspectives")});
    plant.star(demo.report);
    // Three notes for four versions: the second is empty on purpose, and the fourth has none given
    // and ends up empty too.
    demo.notes = plant.file(QStringLiteral("Notes de réunion.md"), demo.documents,
                            {meetingNotes(1), meetingNotes(2), meetingNotes(3), meetingNotes(4)}, 2,
                            {QStringLiteral("Premier jet"), QString(), QStringLiteral("Après la réunion de vendredi")});
    plant.file(QStringLiteral("Lisez-moi.txt"), demo.documents,
               text({QStringLiteral("Bienvenue dans le disque de démonstration de Nubo."),
                     QStringLiteral("Tout ce qu’il contient est fabriqué au démarrage du serveur de test.")}),
               60);
    // Kept in a variable because the same bytes are used again in the projects folder, which makes
    // two files with equal contents in different places.
    const QByteArray budgetBytes = budget();
    demo.budget = plant.file(QStringLiteral("Budget 2026.csv"), demo.documents, budgetBytes, 20);
    const QString contracts = plant.folder(QStringLiteral("Contrats"), demo.documents, 100);
    plant.file(QStringLiteral("Contrat de location.pdf"), contracts,
               pdf(QStringLiteral("Contrat de location"),
                   {{QStringLiteral("Entre les soussignés…"), QStringLiteral("Article 1 : objet du contrat.")},
                    {QStringLiteral("Article 2 : durée."), QStringLiteral("Fait en deux exemplaires.")}}),
               90);
    const QString older = plant.folder(QStringLiteral("Anciens"), contracts, 300);
    plant.file(QStringLiteral("Contrat 2019.txt"), older,
               text({QStringLiteral("Contrat signé en 2019, remplacé depuis.")}), 280);
    const QString draft = plant.file(QStringLiteral("Brouillon.txt"), demo.documents,
                                     text({QStringLiteral("Idées en vrac, à trier.")}), 30);
    // Trashed after it was saved, as `trash` works on the items already stored in the drive.
    plant.trash(draft, 4);
    demo.trashed << draft;

    // Pictures: JPEG photos, PNG captures, a duplicate.
    demo.photos = plant.folder(QStringLiteral("Photos"), demo.root, 200);
    const QString holidays = plant.folder(QStringLiteral("Vacances"), demo.photos, 40);
    // Drawn once and used for two files, so both have the same digest and share one thumbnail;
    // drawing twice would give two different pictures.
    const QByteArray beach = picture(random, 1280, 853, "JPG");
    demo.landscape = plant.picture(QStringLiteral("Plage.jpg"), holidays, beach, 40);
    plant.picture(QStringLiteral("Plage (copie).jpg"), holidays, beach, 35);
    const QStringList places{QStringLiteral("Montagne"), QStringLiteral("Lac"), QStringLiteral("Forêt"),
                             QStringLiteral("Coucher de soleil"), QStringLiteral("Village")};
    // One day apart, from 39 down to 35 days old.
    for (qsizetype i = 0; i < places.size(); ++i)
        plant.picture(places.at(i) + QStringLiteral(".jpg"), holidays, 1280, 853, 39 - double(i));
    const QString captures = plant.folder(QStringLiteral("Captures"), demo.photos, 50);
    for (int i = 1; i <= 3; ++i)
        plant.picture(QStringLiteral("Capture %1.png").arg(i), captures, 640, 400, 50 - i * 5);
    demo.logo = plant.picture(QStringLiteral("Logo.png"), demo.photos, 256, 256, 150);
    // Gives the logo a second version 30 days after the first, and of another size: 320 pixels a
    // side instead of 256.
    plant.repaint(demo.logo, 120);
    plant.star(demo.logo);
    demo.phone = plant.folder(QStringLiteral("Téléphone"), demo.photos, 10);
    plant.picture(QStringLiteral("IMG_0001.jpg"), demo.phone, 640, 480, 3);

    // A project folder, shared with members, with an archive and a copy of the budget.
    demo.projects = plant.folder(QStringLiteral("Projets"), demo.root, 80);
    plant.star(demo.projects);
    const QString site = plant.folder(QStringLiteral("Site web"), demo.projects, 70);
    plant.picture(QStringLiteral("Maquette.png"), site, 800, 500, 14);
    // The same text goes into the folder as a file and into the archive as an entry.
    const QByteArray plan = text({QStringLiteral("# Plan du site"), QString(), QStringLiteral("1. Accueil"),
                                  QStringLiteral("2. Nos services"), QStringLiteral("3. Contact")});
    plant.file(QStringLiteral("Plan.md"), site, plan, 15);
    demo.siteArchive = plant.file(
        QStringLiteral("Site web.zip"), demo.projects,
        zip({{QStringLiteral("site/index.html"),
              "<!doctype html>\n<html lang=\"fr\"><title>Accueil</title><h1>Bienvenue</h1></html>\n"},
             {QStringLiteral("site/style.css"), "body { font-family: sans-serif; }\n"},
             {QStringLiteral("site/Plan.md"), plan}}),
        13);
    plant.file(QStringLiteral("Budget 2026.csv"), demo.projects, budgetBytes, 18);

    // The large folder.
    const QString accounts = plant.folder(QStringLiteral("Comptabilité"), demo.root, 365);
    demo.invoices = plant.folder(QStringLiteral("Factures"), accounts, 365);
    // Spreads the invoices evenly over the year: the last one is 5 days old. Multiplying as a
    // double before the division keeps the fractions of a day.
    for (int number = 1; number <= DemoDrive::invoiceCount; ++number)
        plant.file(QStringLiteral("Facture %1.txt").arg(number, 4, 10, QChar(u'0')), demo.invoices,
                   invoice(number, random), 365 - double(number) * 360 / DemoDrive::invoiceCount);

    demo.deposits = plant.folder(QStringLiteral("Dépôts"), demo.root, 25);

    // A trashed folder with what it held.
    const QString oldProjects = plant.folder(QStringLiteral("Anciens projets"), demo.root, 400);
    plant.file(QStringLiteral("Idée abandonnée.md"), oldProjects, text({QStringLiteral("# Idée abandonnée")}),
               390);
    plant.file(QStringLiteral("Devis.csv"), oldProjects, text({QStringLiteral("Article;Prix"),
                                                               QStringLiteral("Conception;1200")}),
               385);
    // The folder and its two files all get the same trash date, but only the folder is marked as
    // the top.
    plant.trash(oldProjects, 6);
    demo.trashed << oldProjects;

    // What the transfer centre shows best: a video large enough to watch
    // its transfer run (and pause it), drawn from a generator of its own so
    // that the other contents stay as they were; and a scan whose stored
    // bytes no longer match the digest the server announces, so that every
    // verified download of it fails.
    Random bulk(64);
    demo.video = plant.file(QStringLiteral("Vidéo des vacances.mp4"), holidays, noise(bulk, DemoDrive::videoSize), 38);
    demo.damaged = plant.file(QStringLiteral("Scan du contrat.pdf"), contracts,
                              pdf(QStringLiteral("Scan du contrat"),
                                  {{QStringLiteral("Contrat de location, page signée."),
                                    QStringLiteral("Lu et approuvé.")}}),
                              8);
    // Comes after the file was planted whole, since the digest has to be that of the undamaged
    // bytes.
    plant.damage(demo.damaged);
}

// The links, their visits and their deposits, through the routes.
void openLinks(DriveServer &server, CoreRoutes &core, Random &random, DemoDrive &demo) {
    Visitor visitor(server);
    const QJsonObject share = visitor.owner(
        "POST", QStringLiteral("/shares"),
        {{"fileId", demo.report}, {"label", QStringLiteral("Pour le conseil d’administration")}, {"canDownload", true}});
    // The ids come from the answers, as the server chooses them; they are kept for whoever needs
    // to find these links later.
    demo.shareLink = share.value("share").toObject().value("id").toString();
    const QUrl shareUrl(share.value("url").toString());
    // Three visits by two browsers: a look and a download from a desktop, then a look from a
    // phone.
    visitor.open(shareUrl, false, "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0");
    visitor.open(shareUrl, true, "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0");
    visitor.open(shareUrl, false, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) Safari/604.1");

    const QJsonObject portal =
        visitor.owner("POST", QStringLiteral("/requests"),
                      {{"folderId", demo.deposits},
                       {"title", QStringLiteral("Pièces justificatives")},
                       {"description", QStringLiteral("Déposez ici les justificatifs demandés.")},
                       {"instructions", QStringLiteral("Un fichier PDF ou une photo par pièce.")},
                       {"allowedExtensions", QJsonArray{"pdf", "jpg", "png"}}});
    demo.depositLink = portal.value("request").toObject().value("id").toString();
    const QUrl portalUrl(portal.value("url").toString());
    visitor.deposit(portalUrl, QStringLiteral("Justificatif de domicile.pdf"),
                    pdf(QStringLiteral("Justificatif de domicile"), {{QStringLiteral("Facture d’électricité")}}),
                    QStringLiteral("Alice Dupont"), QStringLiteral("alice@exemple.test"), true);
    // The thumbnail is stored before the deposit. As it is found by digest, it fits the deposited
    // file from the moment that file arrives.
    const QByteArray meter = picture(random, 480, 360, "JPG");
    core.apply([&](State &state) { addDemoThumbnail(state, meter); });
    visitor.deposit(portalUrl, QStringLiteral("Photo du compteur.jpg"), meter, QStringLiteral("Bruno Petit"),
                    QStringLiteral("bruno@exemple.test"), true);
    // The extension is missing from the list the portal allows, so this one must be turned away.
    visitor.deposit(portalUrl, QStringLiteral("installation.exe"), QByteArray(64, 'x'), QStringLiteral("Inconnu"),
                    QString(), false);

    // Share links in the other states (revoked, expired, used up) and one on a folder; a paused
    // and a revoked deposit link.
    const auto shareOf = [&](const QJsonObject &body) {
        return visitor.owner("POST", QStringLiteral("/shares"), body).value("share").toObject().value("id").toString();
    };
    const QString revokedShare =
        shareOf({{"fileId", demo.logo}, {"label", QStringLiteral("Ancienne maquette")}, {"canDownload", false}});
    const QString expiredShare =
        shareOf({{"fileId", demo.report}, {"label", QStringLiteral("Relecture")}, {"canDownload", true}});
    // A link for one use only; the view count set below makes it a spent one.
    const QString usedShare = shareOf(
        {{"fileId", demo.logo}, {"label", QStringLiteral("Envoi unique")}, {"canDownload", true}, {"singleUse", true}});
    shareOf({{"folderId", demo.photos}, {"label", QStringLiteral("Album photo")}, {"canDownload", true}});
    const auto portalOf = [&](const QString &title) {
        return visitor.owner("POST", QStringLiteral("/requests"), {{"folderId", demo.deposits}, {"title", title}})
            .value("request")
            .toObject()
            .value("id")
            .toString();
    };
    const QString pausedPortal = portalOf(QStringLiteral("Devis fournisseurs"));
    const QString revokedPortal = portalOf(QStringLiteral("Candidatures 2025"));
    // One day ago, for all the links that have ended.
    const QString past = isoString(Clock::shared()->now().addingSeconds(-86400));
    // The links are first made by the routes, so their records are complete, then moved into their
    // end states by hand. This gives them a date in the past, with no need to wait for one to
    // expire.
    core.apply([&](State &state) {
        state.shares[revokedShare].insert("revokedAt", past);
        state.shares[expiredShare].insert("expiresAt", past);
        state.shares[usedShare].insert("viewCount", 1);
        state.portals[pausedPortal].insert("active", false);
        state.portals[revokedPortal].insert("revokedAt", past);
    });
}

// A file of the core drive as the second family holds it, in `folderId`.
NextEndpointRoutes::SeedFile seedOf(State &state, const QJsonObject &item, const QString &folderId) {
    // Reads the stored state, so it must be called inside `core.apply`. It returns full copies,
    // which can be used after that call has ended.
    const QString id = item.value("id").toString();
    NextEndpointRoutes::SeedFile file{id,
                                      item.value("name").toString(),
                                      folderId,
                                      item.value("createdAt").toString(),
                                      item.value("updatedAt").toString(),
                                      item.value("trashedAt").toString(),
                                      item.value("starred").toBool(),
                                      {},
                                      {}};
    // `value` gives an empty list for an unknown id and adds nothing to the map. The author is
    // left unset, which is not the same as an empty author: that one stands for a deposit link.
    // Callers fill it in where they know better.
    for (const State::Version &version : state.versions.value(id))
        file.versions.append({version.content->readAll(), version.createdAt, version.note, version.id,
                              version.seq, std::nullopt});
    return file;
}

// The drive as the second family sees it: the same items under the same ids
// (the root is that family's "root").
void mirror(CoreRoutes &core, NextEndpointRoutes &endpoints, const DemoDrive &demo,
            QList<NextEndpointRoutes::SeedFile> &files) {
    struct Folder {
        QString id, name, parent, createdAt, trashedAt;
    };
    // Folders and files are gathered while the state is held and handed over afterwards, so no
    // call to `endpoints` is made from inside `apply`.
    QList<Folder> folders;
    core.apply([&](State &state) {
        const QString account = state.server.devAccountId();
        for (auto it = state.drive.items.cbegin(); it != state.drive.items.cend(); ++it) {
            const QJsonObject &item = it.value();
            // Items of other accounts stay out, and so does the root itself, which the second
            // family has under its own name.
            if (state.ownerOf.value(it.key()) != account || it.key() == demo.root) continue;
            // Folders and files keep their parent under different keys, so the key is chosen for
            // each item.
            const QString parent = item.value(parentKey(item)).toString();
            const QString inNext = parent == demo.root ? QStringLiteral("root") : parent;
            // Empty for an item that is not trashed. Trashed items are copied as well, with their
            // date.
            const QString trashedAt = item.value("trashedAt").toString();
            if (isFolder(item)) {
                folders.append({it.key(), item.value("name").toString(), inNext,
                                item.value("createdAt").toString(), trashedAt});
                continue;
            }
            files.append(seedOf(state, item, inNext));
        }
    });
    // All the folders go first, so a file's folder is there when the file arrives.
    for (const Folder &folder : folders)
        endpoints.seedFolder(folder.id, folder.name, folder.parent, folder.createdAt, folder.trashedAt);
    for (const NextEndpointRoutes::SeedFile &file : files)
        endpoints.seedFile(file);
}

// Beside Camille's recipes, shared for editing: their desserts with
// pictures, Louis's holiday pictures shared for reading, and Louis's drop box
// for receipts, into which the demo account may only deposit. The guest routes
// serve the pictures' thumbnails. The pictures come from a source of their
// own, so that the rest of the drive stays as it was.
void seedGrantsToDemo(NextEndpointRoutes &endpoints, const QString &recipes, const TestAccount &camille,
                      const TestAccount &louis, const QString &dev,
                      const std::function<QString(double)> &daysAgo) {
    // A fixed seed, so these pictures are the same whatever seed the drive gets.
    Random random(4607);
    // Each picture is stored with its thumbnail and has a single version, as old as the file. The
    // two belong together: the thumbnail is made from the very bytes that the version holds.
    const auto pictureFile = [&](const char *id, const char *name, const QString &folder, int width,
                                 int height, double age, const TestAccount &owner) {
        const QByteArray image = picture(random, width, height, "JPG");
        endpoints.seedThumbnail(image, thumbnail(image));
        endpoints.seedFile({QString::fromLatin1(id),
                            QString::fromUtf8(name),
                            folder,
                            daysAgo(age),
                            daysAgo(age),
                            {},
                            false,
                            {{image, daysAgo(age), {}, {}, 0, {}}},
                            owner.id});
    };
    const QString desserts = QStringLiteral("d900010");
    endpoints.seedFolder(desserts, QStringLiteral("Desserts"), recipes, daysAgo(40), QString(), camille.id);
    // Landscape and portrait sizes are mixed here, and a square one follows below, so that a grid
    // of thumbnails has every shape to show.
    pictureFile("f900011", "Clafoutis.jpg", desserts, 900, 600, 20, camille);
    pictureFile("f900012", "Crêpes.jpg", desserts, 600, 800, 12, camille);
    pictureFile("f900013", "Tarte au citron.jpg", recipes, 1024, 683, 6, camille);

    const QString holidays = QStringLiteral("d900020");
    // The parent is empty, not "root", because the folder belongs to another account and lies
    // outside the demo account's tree.
    endpoints.seedFolder(holidays, QStringLiteral("Vacances en Bretagne"), QString(), daysAgo(60), QString(),
                         louis.id);
    const QString beaches = QStringLiteral("d900021");
    endpoints.seedFolder(beaches, QStringLiteral("Plages"), holidays, daysAgo(58), QString(), louis.id);
    pictureFile("f900022", "Phare.jpg", holidays, 800, 600, 57, louis);
    pictureFile("f900023", "Port de Roscoff.jpg", holidays, 1200, 800, 56, louis);
    pictureFile("f900024", "Marée basse.jpg", beaches, 800, 800, 55, louis);
    // The grant is on the top folder alone; the beaches folder inside it gets none of its own.
    endpoints.seedGrant(holidays, dev, QStringLiteral("viewer"), daysAgo(50));

    const QString receipts = QStringLiteral("d900030");
    endpoints.seedFolder(receipts, QStringLiteral("Justificatifs à déposer"), QString(), daysAgo(20),
                         QString(), louis.id);
    endpoints.seedGrant(receipts, dev, QStringLiteral("uploader"), daysAgo(18));
}

// Says who made the version numbered `seq` of the second family's file
// `fileId`: `author`, or a deposit link when empty.
void setVersionAuthor(NextEndpointRoutes &endpoints, const QString &fileId, qint64 seq,
                      const QString &author) {
    // A copy: the change counts only once the file is seeded again under the same id. An unknown
    // file is left alone, and a number that no version has changes nothing.
    std::optional<NextEndpointRoutes::SeedFile> file = endpoints.file(fileId);
    if (!file) return;
    for (NextEndpointRoutes::SeedVersion &version : file->versions)
        if (version.seq == seq) version.author = author;
    endpoints.seedFile(*file);
}

// Members on the project folder, a folder that someone else shares with the
// demo account, the activity journal and smart collections.
void seedSecondFamily(DriveServer &server, CoreRoutes &core, NextEndpointRoutes &endpoints, Random &random,
                      DemoDrive &demo) {
    QList<NextEndpointRoutes::SeedFile> files;
    mirror(core, endpoints, demo, files);
    const TestAccount camille =
        endpoints.addAccount(QStringLiteral("Camille Martin"), QStringLiteral("camille@nubo.test"));
    const TestAccount louis = endpoints.addAccount(QStringLiteral("Louis Bernard"), QStringLiteral("louis@nubo.test"));
    // An account of the server that is no member of anything yet, to invite.
    endpoints.addAccount(QStringLiteral("Zoé Lambert"), QString::fromLatin1(DemoDrive::newcomer));
    // The notes' second version is Camille's; the deposit link's photo came in without an author.
    setVersionAuthor(endpoints, demo.notes, 2, camille.id);
    // Found by the start of its name because the file was made by a deposit through the server,
    // whose answer with the new id was not kept.
    for (const NextEndpointRoutes::SeedFile &file : std::as_const(files))
        if (file.name.startsWith(QLatin1String("Photo du compteur")))
            setVersionAuthor(endpoints, file.id, 1, QString());
    const QString dev = server.devAccountId();
    const Date now = Clock::shared()->now();
    const auto daysAgo = [&](double days) { return isoString(now.addingSeconds(-days * day)); };

    // Ids of the second family's own records count from far past the drive's.
    const QString recipes = QStringLiteral("d900001");
    demo.sharedWithMe = recipes;
    endpoints.seedFolder(recipes, QStringLiteral("Recettes de Camille"), QString(), daysAgo(45), QString(),
                         camille.id);
    endpoints.seedFile({QStringLiteral("f900002"),
                        QStringLiteral("Tarte aux pommes.md"),
                        recipes,
                        daysAgo(44),
                        daysAgo(9),
                        {},
                        false,
                        {{text({QStringLiteral("# Tarte aux pommes"), QString(), QStringLiteral("- 6 pommes"),
                                QStringLiteral("- 1 pâte brisée"), QStringLiteral("- 50 g de sucre")}),
                          daysAgo(9),
                          {},
                          {},
                          0,
                          {}}},
                        camille.id});
    // Drawn from the shared generator, so it depends on all the draws made before it, unlike the
    // pictures in `seedGrantsToDemo`.
    const QByteArray cake = picture(random, 800, 600, "JPG");
    endpoints.seedThumbnail(cake, thumbnail(cake));
    endpoints.seedFile({QStringLiteral("f900003"),
                        QStringLiteral("Gâteau.jpg"),
                        recipes,
                        daysAgo(30),
                        daysAgo(30),
                        {},
                        false,
                        {{cake, daysAgo(30), {}, {}, 0, {}}},
                        camille.id});
    seedGrantsToDemo(endpoints, recipes, camille, louis, dev, daysAgo);
    // The fixed ids given above, up to d900030, all lie below this number, and so does the d999999
    // that the proposals use for a folder yet to be made.
    endpoints.reserveIds(1'000'000);

    Visitor visitor(server);
    // Members are added through the routes, each by the owner of the folder: the demo account for
    // the projects, Camille for her recipes. A refused call throws.
    visitor.next(server.devToken(), "POST", "/folders/" + demo.projects + "/members",
                 {{"email", "camille@nubo.test"}, {"role", "editor"}, {"workspaceName", QStringLiteral("Équipe Projets")}});
    visitor.next(server.devToken(), "POST", "/folders/" + demo.projects + "/members",
                 {{"email", "louis@nubo.test"}, {"role", "viewer"}});
    visitor.next(camille.token, "POST", "/folders/" + recipes + "/members",
                 {{"email", "dev@nubo.test"}, {"role", "editor"}});

    // The journal: what the account did with its files, and what the members did in the project.
    for (const NextEndpointRoutes::SeedFile &file : std::as_const(files)) {
        // The invoices would bury everything else in the journal; one entry for their whole folder
        // stands for them after the loop.
        if (file.folderId == demo.invoices) continue;
        endpoints.seedEvent(file.createdAt, QStringLiteral("file.uploaded"), dev, QStringLiteral("file"), file.id,
                            file.name, file.folderId);
        // Starts at 1 because the first version is the upload already recorded. The notes thus
        // give one upload, 11 days ago, and three added versions, 8, 5 and 2 days ago.
        for (qsizetype v = 1; v < file.versions.size(); ++v)
            endpoints.seedEvent(file.versions.at(v).createdAt, QStringLiteral("file.version_added"), dev,
                                QStringLiteral("file"), file.id, file.name, file.folderId);
        // An extra entry by a member, so the project shows the work of other people than its
        // owner.
        if (file.name == QLatin1String("Plan.md"))
            endpoints.seedEvent(daysAgo(1.5), QStringLiteral("file.renamed"), camille.id, QStringLiteral("file"),
                                file.id, file.name, file.folderId);
        if (file.name == QLatin1String("Site web.zip"))
            endpoints.seedEvent(daysAgo(0.5), QStringLiteral("file.downloaded"), louis.id, QStringLiteral("file"),
                                file.id, file.name, file.folderId);
    }
    endpoints.seedEvent(daysAgo(3), QStringLiteral("file.uploaded"), dev, QStringLiteral("file"),
                        demo.invoices, QStringLiteral("Factures"), demo.invoices);

    // A file must meet all the conditions of a collection, and the ones updated last come first.
    const auto collection = [&](const QString &name, const char *icon, const char *color, const QJsonArray &conditions) {
        visitor.next(server.devToken(), "POST", QStringLiteral("/collections"),
                     {{"name", name},
                      {"icon", icon},
                      {"color", color},
                      {"rule", QJsonObject{{"match", "all"},
                                           {"conditions", conditions},
                                           {"sort", QJsonObject{{"by", "updated"}, {"dir", "desc"}}}}}});
    };
    collection(QStringLiteral("Photos"), "photo", "blue",
               {QJsonObject{{"field", "kind"}, {"op", "is"}, {"value", "image"}}});
    // In bytes, and strictly greater: a file of exactly 100,000 bytes is left out.
    collection(QStringLiteral("Gros fichiers"), "internaldrive", "amber",
               {QJsonObject{{"field", "size"}, {"op", "gt"}, {"value", 100'000}}});
    collection(QStringLiteral("Documents favoris"), "star", "violet",
               {QJsonObject{{"field", "starred"}, {"op", "is"}, {"value", true}},
                QJsonObject{{"field", "kind"}, {"op", "is"}, {"value", "pdf"}}});
    // The tidy-up proposals: a dated name, a folder of the drive or one it
    // does not have yet, tags, a category and a reason.
    endpoints.setSuggestionProposer([projects = demo.projects](const QString &id, const QString &name,
                                                               const QString &folderId) {
        const QFileInfo info(name);
        // The dot is added only when there is a suffix. `Plan.md` becomes `2026-03 Plan.md`, and
        // `a.tar.gz` keeps both of its endings, as the complete base name is `a.tar`.
        const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
        QJsonObject proposal{{"fileId", id},
                             {"name", QStringLiteral("2026-03 ") + info.completeBaseName() + suffix},
                             {"tags", QJsonArray{QStringLiteral("à classer"), QStringLiteral("2026")}},
                             {"category", info.suffix().compare(u"pdf", Qt::CaseInsensitive) == 0
                                              ? QStringLiteral("Administratif")
                                              : QStringLiteral("Travail")},
                             {"reason", QStringLiteral("Un nom qui commence par sa date se range de lui-même.")}};
        // A file is never sent to the folder it is already in: from anywhere else it goes to the
        // projects, and from there to a folder that does not exist.
        if (folderId != projects)
            proposal.insert("folder", QJsonObject{{"id", projects}, {"path", QStringLiteral("Projets")}});
        else
            proposal.insert("folder", QJsonObject{{"id", QStringLiteral("d999999")},
                                                  {"path", QStringLiteral("Archives/2026")}});
        return proposal;
    });

    // Every kind of value in one rule, a rule that matches nothing, and one over more files than a page.
    collection(QStringLiteral("Factures récentes"), "briefcase", "teal",
               {QJsonObject{{"field", "folder"}, {"op", "is"}, {"value", demo.invoices}},
                QJsonObject{{"field", "created"}, {"op", "gt"},
                            {"value", now.addingSeconds(-400 * day).toQDateTime().toUTC().date().toString(Qt::ISODate)}},
                QJsonObject{{"field", "size"}, {"op", "gt"}, {"value", 20}},
                QJsonObject{{"field", "ext"}, {"op", "is"}, {"value", "txt"}},
                QJsonObject{{"field", "tag"}, {"op", "isNot"}, {"value", "urgent"}}});
    // Nothing planted in the drive has this extension, so the collection is empty by design.
    collection(QStringLiteral("Musique sans perte"), "music.note", "pink",
               {QJsonObject{{"field", "ext"}, {"op", "is"}, {"value", "flac"}},
                QJsonObject{{"field", "modified"}, {"op", "within"}, {"value", 30}}});
    collection(QStringLiteral("Toutes les factures"), "doc.text", "green",
               {QJsonObject{{"field", "name"}, {"op", "contains"}, {"value", "Facture"}}});
}

} // namespace

// The file is read from the core inside `apply` and written to the second family after it. This
// takes the drive's state itself, so it must not be called from inside another `apply`; callers
// there have to queue it.
void mirrorDemoFile(CoreRoutes &core, NextEndpointRoutes &endpoints, const QString &fileId, const QString &action) {
    std::optional<NextEndpointRoutes::SeedFile> file;
    QString account;
    core.apply([&](State &state) {
        account = state.server.devAccountId();
        const QJsonObject *item = state.item(account, fileId);
        // Leaves only the lambda: `file` stays unset, and the function then ends without touching
        // the second family. Folders are not copied this way.
        if (!item || isFolder(*item)) return;
        const QString parent = item->value(parentKey(*item)).toString();
        file = seedOf(state, *item, parent == state.rootFor(account) ? QStringLiteral("root") : parent);
    });
    if (!file) return;
    // The authors the second family knows stay with their versions.
    if (const std::optional<NextEndpointRoutes::SeedFile> known = endpoints.file(fileId))
        for (NextEndpointRoutes::SeedVersion &version : file->versions)
            for (const NextEndpointRoutes::SeedVersion &before : known->versions)
                if (before.id == version.id) version.author = before.author;
    endpoints.seedFile(*file);
    // An empty action copies the file without an entry, for changes such as a star that the
    // journal does not record here.
    if (!action.isEmpty())
        endpoints.seedEvent(isoString(Clock::shared()->now()), action, account, QStringLiteral("file"),
                            file->id, file->name, file->folderId);
}

// The way back, for versions only: the name, the folder and the star of the core's item are left
// as they are.
void mirrorDemoVersions(CoreRoutes &core, NextEndpointRoutes &endpoints, const QString &fileId) {
    // Read before entering `apply`, so that the second family is not called while the drive's
    // state is held.
    const std::optional<NextEndpointRoutes::SeedFile> file = endpoints.file(fileId);
    if (!file) return;
    core.apply([&](State &state) {
        const QString account = state.server.devAccountId();
        const QJsonObject *item = state.item(account, fileId);
        if (!item || isFolder(*item)) return;
        // The list is built anew rather than merged, so a version deleted in the second family
        // also disappears from the core. Ids, numbers, dates and notes are kept as they came.
        QList<State::Version> versions;
        for (const NextEndpointRoutes::SeedVersion &version : file->versions)
            versions.append({version.id, version.seq, state.server.contents()->add(version.content),
                             version.createdAt, version.note});
        state.versions[fileId] = versions;
        QJsonObject changed = *item;
        // The item still describes the old current version until this call. It must come after the
        // list is replaced and before the item is saved.
        state.refreshContent(changed);
        state.save(account, changed);
    });
}

namespace {

QJsonObject allFeatures(int api) {
    return {{"api", api},
            {"version", "nubo-testserver (démo)"},
            {"features", QJsonArray{"events", "ai", "collab", "collections", "activity", "storage",
                                    "content-search", "semantic", "similar-images"}}};
}

// The answer to every question: which documents it could not read, the
// passages it cites (one of a file that the account's mirror does not hold,
// in the folder Camille shares), the text in pieces about 150 ms apart (a
// marker split across two of them), and the closing summary.
StreamScript demoAnswer(const DemoDrive &demo) {
    // Takes an array or an object, since the sources are a list and the other events are not. Each
    // event is preceded or followed by the same 150 ms, the only pacing the answer has.
    const auto event = [](const char *name, const QJsonValue &data) {
        const QByteArray json = data.isArray()
                                    ? QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
        return StreamStep::event(name, json, 150);
    };
    const auto delta = [&](const QString &text) { return event("delta", QJsonObject{{"text", text}}); };
    StreamScript script;
    // The order is part of the script: the sources come before the text that cites them, so a
    // marker such as [2] can be resolved as soon as it appears. Each `n` matches a marker in the
    // text. The passages agree with the planted files: finances are on the third page of the
    // report, and f900002 is the apple tart in Camille's folder.
    script.steps = {
        event("notice",
              QJsonObject{{"unindexed", QJsonArray{QJsonObject{{"fileId", demo.siteArchive},
                                                               {"name", QStringLiteral("Site web.zip")},
                                                               {"status", "unsupported"}}}}}),
        event("sources",
              QJsonArray{QJsonObject{{"n", 1},
                                     {"fileId", demo.report},
                                     {"name", QStringLiteral("Rapport annuel.pdf")},
                                     {"page", 3},
                                     {"text", QStringLiteral(
                                                  "Finances : les dépenses de l’année restent dans le budget "
                                                  "voté, avec une réserve pour le nouveau site.")}},
                         QJsonObject{
                             {"n", 2},
                             {"fileId", demo.notes},
                             {"name", QStringLiteral("Notes de réunion.md")},
                             {"text", QStringLiteral("Mise en ligne prévue le 15. Louis relit les textes.")}},
                         QJsonObject{{"n", 3},
                                     {"fileId", demo.budget},
                                     {"name", QStringLiteral("Budget 2026.csv")},
                                     {"text", QStringLiteral("Poste;Janvier;Février;Mars;Avril;Total")}},
                         QJsonObject{{"n", 4},
                                     {"fileId", QStringLiteral("f900002")},
                                     {"name", QStringLiteral("Tarte aux pommes.md")},
                                     {"text", QStringLiteral("6 pommes, 1 pâte brisée, 50 g de sucre.")}}}),
        delta(QStringLiteral(
            "D’après le rapport annuel, les dépenses de l’année restent dans le budget voté ")),
        delta(QStringLiteral(
            "[1]. Le budget 2026 détaille chaque poste, du loyer aux loisirs, mois par mois [")),
        delta(QStringLiteral("3]. ")),
        delta(QStringLiteral("La mise en ligne du site, qui entre dans ce budget, est prévue le 15 [2]. ")),
        delta(QStringLiteral("Les recettes partagées par Camille ne parlent pas d’argent [4].")),
        event("done", QJsonObject{{"provider", "local"},
                                  {"model", "small"},
                                  {"usage", QJsonObject{{"inputTokens", 812}, {"outputTokens", 64}}}}),
        StreamStep::end(),
    };
    return script;
}

} // namespace

// The server must be running, since the links and members are made by calls to it. An exception
// from any of those calls ends the seeding and reaches the caller.
DemoDrive seedDemoDrive(DriveServer &server, CoreRoutes &core, NextRoutes &next, NextEndpointRoutes &endpoints,
                        unsigned seed, int api) {
    // One generator for the whole seeding, passed by reference through all the stages: the same
    // seed gives the same contents as long as the stages keep their order.
    Random random(seed);
    {
        DriveState &drive = server.state();
        // The block ends the lock before the stages below, which enter the same state through
        // `core.apply` and through the server's threads.
        std::lock_guard lock(drive.mutex);
        drive.accounts[server.devAccountId()].insert(QStringLiteral("role"), QStringLiteral("admin"));
    }
    DemoDrive demo;
    // The planting happens in one call, so no request can see the drive half filled.
    core.apply([&](State &state) { plantDrive(state, random, demo); });
    openLinks(server, core, random, demo);
    seedSecondFamily(server, core, endpoints, random, demo);
    // A version restored or deleted through one family is so in the other.
    core.setVersionObserver(
        [&core, &endpoints](const QString &fileId) { mirrorDemoFile(core, endpoints, fileId, QString()); });
    // Set after the seeding, as is the observer above. Both capture `core` and `endpoints` by
    // reference, so the two objects must live as long as the observers can be called.
    endpoints.setVersionObserver(
        [&core, &endpoints](const QString &fileId) { mirrorDemoVersions(core, endpoints, fileId); });
    next.setMeta(200, allFeatures(api));
    next.setAskAnswer(demoAnswer(demo));
    endpoints.setSemanticSearch(true);
    // Returned by value: it holds the ids gathered in all the stages and is complete only now.
    return demo;
}

} // namespace nubo::testserver
