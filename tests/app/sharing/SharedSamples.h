/*
 * Builds the same shared folder in two forms: a SharedGrant that a test hands straight to the
 * state, and the JSON that a scripted server answers with. The two grant builders take their
 * arguments in the same order, but the role is an enum in one and the server's word in the other,
 * so a test that uses both must keep them in step. The functions are inline because more than one
 * test file includes them.
 */
#pragma once

// Grants and listings of folders shared with the user, as the server sends them.

#include "nextapi/NextGrants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>
#include <vector>

namespace nubo::test {

using IdName = std::pair<const char *, const char *>;

// Dates and the workspace name stay at their defaults; tests that need them set them on the
// result.
inline SharedGrant grantSample(const char *grantId, GrantRole role, const char *folderId,
                               const char *folderName, const char *owner) {
    SharedGrant grant;
    grant.grantId = QString::fromUtf8(grantId);
    grant.role = role;
    grant.owner.displayName = QString::fromUtf8(owner);
    grant.folder.id = QString::fromUtf8(folderId);
    grant.folder.name = QString::fromUtf8(folderName);
    return grant;
}

inline QJsonObject grantJson(const char *grantId, const char *role, const char *folderId,
                             const char *folderName, const char *owner) {
    return QJsonObject{{"grantId", grantId},
                       {"role", role},
                       {"owner", QJsonObject{{"displayName", owner}}},
                       {"folder", QJsonObject{{"id", folderId}, {"name", folderName}}}};
}

// A listing of `folderId` with its crumbs, folders and files (ids and names).
inline QByteArray listingBody(const char *grantId, const char *role, const char *folderId,
                              const char *folderName, const std::vector<IdName> &crumbs,
                              const std::vector<IdName> &folders, const std::vector<IdName> &files) {
    QJsonArray crumbList;
    for (const IdName &crumb : crumbs)
        crumbList.append(QJsonObject{{"id", crumb.first}, {"name", crumb.second}});
    QJsonArray folderList;
    // Subfolders name the listed folder as their parent, so a listing is one level deep.
    for (const IdName &folder : folders)
        folderList.append(QJsonObject{{"id", folder.first}, {"name", folder.second}, {"parentId", folderId}});
    QJsonArray fileList;
    // The size is the same 1200 bytes for each file; tests that care about sizes need their own
    // body.
    for (const IdName &file : files)
        fileList.append(
            QJsonObject{{"id", file.first}, {"name", file.second}, {"size", 1200}, {"folderId", folderId}});
    const QJsonObject listing{{"grantId", grantId},
                              {"role", role},
                              {"folder", QJsonObject{{"id", folderId}, {"name", folderName}}},
                              {"breadcrumbs", crumbList},
                              {"folders", folderList},
                              {"files", fileList}};
    return QJsonDocument(listing).toJson(QJsonDocument::Compact);
}

} // namespace nubo::test
