#pragma once

#include "nextapi/NextVersions.h"

#include <QString>

// Fetched versions of files, kept for later comparisons:
// <container>/cache/versions/<file id>/<version id>.<extension>.
namespace nubo::versioncache {

// The cache file of one version. Throws NextError::invalidResponse when the
// file id or the file name would not be one plain component of its folder.
QString path(const QString &container, const QString &fileId, const QString &versionId,
             const QString &extension);

// The cache file of `version`, fetched when it is not there yet. A download
// lands under a staging name first and takes the file's name only once its
// SHA-256 matches the version's (else it is removed and the fetch fails with
// NextError::invalidResponse "empreinte différente"), so a file under the
// version's name is always a verified one and is reused as it is. Folders
// are made private to the user. Callers of one version at once share one
// download: the others wait for it and take its file (or, when it failed,
// one of them fetches again). Every failure is a NextError.
QCoro::Task<QString> fetch(NextClient client, QString container, QString fileId, VersionInfo version,
                           QString extension, CancellationToken token = CancellationToken::none());

} // namespace nubo::versioncache
