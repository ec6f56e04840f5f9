#pragma once

#include "testserver/DriveServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <mutex>

namespace nubo::test {

// A loopback drive that only stores and serves file contents: resumable
// uploads into one folder and ranged downloads. It notes every chunk and
// every content request, so that a test can tell what was sent twice.
class TransferDrive {
public:
    struct Chunk {
        QString upload;
        qint64 offset = 0;
        qint64 length = 0;
    };

    TransferDrive();
    ~TransferDrive();

    QUrl baseUrl() const { return m_server.baseUrl(); }
    QString token() const { return m_server.devToken(); }

    // A stored file; returns its identifier.
    QString addFile(const QString &name, const QByteArray &bytes);
    QByteArray content(const QString &fileID) const;
    // Identifiers of the stored files with that name.
    QStringList filesNamed(const QString &name) const;

    QList<Chunk> chunks() const;
    int sessionsCreated() const;
    // The first byte asked by every content request (0 without a range).
    QList<qint64> rangeStarts() const;

private:
    struct File {
        QString name;
        QByteArray bytes;
    };
    struct Upload {
        QString name;
        qint64 size = 0;
        QByteArray bytes;
        QString status = QStringLiteral("active");
    };

    void createUpload(testserver::Call &call);
    void uploadStatus(testserver::Call &call);
    void uploadChunk(testserver::Call &call);
    void completeUpload(testserver::Call &call);
    void fileContent(testserver::Call &call);
    QJsonObject fileJson(const QString &id) const;

    testserver::DriveServer m_server;
    mutable std::mutex m_mutex;
    QHash<QString, File> m_files;
    QHash<QString, Upload> m_uploads;
    QList<Chunk> m_chunks;
    QList<qint64> m_rangeStarts;
    int m_nextID = 1;
};

} // namespace nubo::test
