#pragma once

// Answers of the server that the sharing tests and the gallery hand out.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace nubo::test {

// A deposit link as the server describes it.
inline QJsonObject portalRecord() {
    return {{"id", "rq-1"},
            {"folderId", "f1"},
            {"title", "Dépôt"},
            {"description", ""},
            {"instructions", ""},
            {"hasPassword", false},
            {"active", true},
            {"maxFileBytes", 209715200},
            {"maxTotalBytes", qint64(5368709120)},
            {"maxFilesPerSubmission", 20},
            {"allowedExtensions", QJsonArray()},
            {"subfolderPerSubmission", true},
            {"notifyOwner", true},
            {"bytesReceived", 0},
            {"submissions", 0},
            {"createdAt", "2023-11-14T22:13:20.000Z"},
            {"state", "open"}};
}

// The answer to the creation of a deposit link at `url`.
inline QByteArray createdPortalAnswer(const QString &url) {
    return QJsonDocument(QJsonObject{{"request", portalRecord()}, {"url", url}})
        .toJson(QJsonDocument::Compact);
}

} // namespace nubo::test
