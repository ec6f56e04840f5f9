#pragma once

// The demo drive of `nubo-testserver --demo`: the dev account's drive filled,
// by code and from a fixed seed, with what every view of the application
// shows: nested folders, one of them with 2,000 items, files of several kinds
// with real contents (pictures with thumbnails, a PDF of several pages, text,
// Markdown, a spreadsheet, an archive), starred and trashed items, a document
// with several versions, duplicates, a share link with its visits and a
// deposit link with its deposits, and, for the second family, members on a
// shared folder, an account to invite, a folder shared by someone else,
// activity and smart collections. For the transfer centre: a 64 MiB video,
// whose transfer lasts long enough to be watched under `nubo-testserver
// --transfer-rate`, and a scan whose stored bytes no longer match the digest
// the server announces, so that its downloads fail their check. The scripted other device
// (DemoActivity) edits the meeting notes at the same time as the user, which
// makes a conflict of the user's next version of them.

#include "testserver/CoreRoutes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nubo::testserver {

class DriveServer;
class NextEndpointRoutes;
class NextRoutes;

// The demo's landmarks, for tests and for the scripted other device.
struct DemoDrive {
    QString root;
    QString documents; // nested folders: Documents › Contrats › Anciens
    QString photos;
    QString phone;    // Photos › Téléphone, where the other device puts its pictures
    QString projects; // shared with two members
    QString invoices; // Comptabilité › Factures, with `invoiceCount` files
    QString deposits; // the deposit link's receiving folder
    QString report;   // the PDF of several pages, starred
    QString notes;    // the Markdown document with several versions
    QString budget;   // Documents › Budget 2026.csv (a copy lies in Projets)
    QString siteArchive; // Projets › Site web.zip, whose text is not indexed
    QString landscape; // a JPEG
    QString logo;      // a PNG
    QString shareLink;
    QString depositLink;
    QStringList trashed; // the items put in the trash (tops of trashed trees)
    QString sharedWithMe; // a folder of another account, shared with the demo account
    QString video;   // Photos › Vacances › Vidéo des vacances.mp4, `videoSize` bytes
    QString damaged; // Documents › Contrats › Scan du contrat.pdf, whose bytes differ from its digest

    // The address of an account that shares nothing and is no member yet.
    static constexpr const char *newcomer = "zoe@nubo.test";
    static constexpr int invoiceCount = 2000;
    static constexpr qint64 videoSize = qint64(64) << 20;
    static constexpr int notesVersions = 4;
    static constexpr int reportPages = 5;
};

// Fills the dev account's drive. The server must already listen: the links,
// their visits and the deposits are made through the server's own routes, as
// their owner and their visitors would. The same `seed` gives the same drive.
// The account is an administrator of the server, whose second family says
// it is at API level `api`. Both families hold the same versions under the
// same ids, and a version restored or deleted through one of them is copied
// to the other before the request is answered.
DemoDrive seedDemoDrive(DriveServer &server, CoreRoutes &core, NextRoutes &next, NextEndpointRoutes &endpoints,
                        unsigned seed = 28, int api = 2);

// Keeps a thumbnail drawn from `image` for the files with that content (the
// caller holds the drive's lock).
void addDemoThumbnail(CoreRoutes::State &state, const QByteArray &image);

// Copies the dev account's file `fileId` as it now is (record and versions) to
// the second family, under the same id, and journals `action` (unless empty)
// for it as done now by the account.
void mirrorDemoFile(CoreRoutes &core, NextEndpointRoutes &endpoints, const QString &fileId,
                    const QString &action);
// The other way: the versions of the second family's file `fileId` (ids,
// numbers, contents, notes) become the dev account's file's, whose record
// follows its new current version.
void mirrorDemoVersions(CoreRoutes &core, NextEndpointRoutes &endpoints, const QString &fileId);

} // namespace nubo::testserver
