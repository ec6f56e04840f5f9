/*
 * Prepares the folder a location is mounted on and detaches mounts from it. prepareMountPoint()
 * first clears a dead mount through detachMount(), then looks at the path again and either creates
 * the folder or insists on an empty real one. detachMount() reports failure only in the log, so
 * its caller has to check the path itself.
 */
#include "fileprovider/daemon/MountPoint.h"

#include "platform/Log.h"
#include "platform/fileprovider/ProviderTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::fphost {

namespace {

fp::ProviderError refused(const QString &text) {
    return fp::ProviderError::provider(fp::errorCode::cannotSynchronize, text);
}

} // namespace

void detachMount(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    if (geteuid() == 0) {
        // EINVAL means that the path is no mount point and ENOENT that it does not exist; either
        // way nothing is left to detach, so neither is logged.
        if (umount2(native.constData(), MNT_FORCE | MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT)
            qCWarning(lcFileProvider, "cannot unmount %s: %s", native.constData(), strerror(errno));
        return;
    }
    // The setuid helper of the fuse3 package, by its absolute path.
    const int status = QProcess::execute(QStringLiteral("/usr/bin/fusermount3"),
                                         {QStringLiteral("-u"), QStringLiteral("-z"), QStringLiteral("-q"), path});
    if (status != 0) qCWarning(lcFileProvider, "fusermount3 could not unmount %s", native.constData());
}

void prepareMountPoint(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the path itself and not at what a link leads to, which the folder check below
    // depends on.
    if (lstat(native.constData(), &info) != 0) {
        if (errno == ENOTCONN) {
            // What a daemon that ended without unmounting left behind.
            qCInfo(lcFileProvider, "detaching the stale mount on %s", native.constData());
            detachMount(path);
            if (lstat(native.constData(), &info) != 0 && errno != ENOENT)
                throw refused(QStringLiteral("le dossier « %1 » est inaccessible").arg(path));
        } else if (errno != ENOENT) {
            throw refused(QStringLiteral("le dossier « %1 » est inaccessible").arg(path));
        }
    }
    // Asked again, because a detach above may have uncovered the plain folder or left no folder at
    // all.
    if (lstat(native.constData(), &info) != 0) {
        const QString parent = QFileInfo(path).absolutePath();
        // mkdir also fails when something appeared at the path since the check, so a folder that
        // another process made is not taken for a new one.
        if (!QDir().mkpath(parent) || ::mkdir(native.constData(), 0700) != 0)
            throw refused(QStringLiteral("impossible de créer le dossier « %1 »").arg(path));
        return;
    }
    // A link is refused too: the mount would land wherever it points.
    if (!S_ISDIR(info.st_mode))
        throw refused(QStringLiteral("« %1 » existe déjà et n’est pas un dossier").arg(path));
    // Hidden and System make dot files, broken links and sockets count too; the mount would cover
    // them.
    const QDir folder(path);
    if (!folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw refused(QStringLiteral("le dossier « %1 » existe déjà et n’est pas vide").arg(path));
}

} // namespace nubo::fphost
