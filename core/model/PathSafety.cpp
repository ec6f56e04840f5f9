/*
 * Builds child paths and decides whether they stay inside their folder by comparing paths after
 * symbolic links are resolved. child() checks the name first, then the joined path; freeChild()
 * picks an unused name and hands it to child(), so both end in the same checks. Nothing is created
 * on disk, and a refusal is thrown as a Violation.
 */
#include "core/model/PathSafety.h"

#include "core/model/NameRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace nubo {

// m_what reads the member because the parameter has already been moved from, so m_path must stay
// declared before m_what.
PathSafety::Violation::Violation(QString path)
    : m_path(std::move(path))
    , m_what((QStringLiteral("Chemin refusé : ") + m_path).toStdString()) {}

bool PathSafety::isSafeComponent(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(u'\0')) && NameRules::utf8Length(name) < 256;
}

namespace {

bool existsFollowingLinks(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

// Walks up to the deepest ancestor that exists, resolves that one, then puts the missing
// components back. With only /srv/a present, /srv/a/b/c.txt leaves `existing` at /srv/a and
// `missing` as b, c.txt; if /srv/a links to /data, the result is /data/b/c.txt.
QString PathSafety::realPath(const QString &path) {
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList missing;
    while (!existsFollowingLinks(existing) && existing != QLatin1String("/")) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    char resolved[PATH_MAX];
    QString result = existing;
    if (::realpath(QFile::encodeName(existing).constData(), resolved)) result = QFile::decodeName(resolved);
    for (const QString &component : missing) {
        if (!result.endsWith(u'/')) result += u'/';
        result += component;
    }
    return result;
}

bool PathSafety::contains(const QString &folder, const QString &candidate) {
    QString f = realPath(folder);
    const QString c = realPath(candidate);
    if (c == f) return true;
    // The slash keeps a sibling out: /data/ab starts with /data/a but not with /data/a/.
    if (!f.endsWith(u'/')) f += u'/';
    return c.startsWith(f);
}

QString PathSafety::child(const QString &folder, const QString &name) {
    if (!isSafeComponent(name)) throw Violation(name);
    const QString child = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
    // A dangling link keeps its name in realPath() and would look inside;
    // a later write would follow it to wherever it points.
    const bool danglingLink = isSymbolicLink(child) && !existsFollowingLinks(child);
    if (danglingLink || !contains(folder, child)) throw Violation(child);
    return child;
}

QString PathSafety::freeChild(const QString &folder, const QString &name, const QSet<QString> &taken) {
    QSet<QString> used = taken;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Entries are keyed the way nextFree() keys its candidates, so an existing "Notes.txt" also
    // blocks "notes.txt".
    for (const QString &entry : entries)
        used.insert(NameRules::key(entry));
    const QString wanted = NameRules::sanitize(name, QStringLiteral("sans-nom"));
    return child(folder,
                 NameRules::nextFree(wanted, [&used](const QString &key) { return used.contains(key); }));
}

} // namespace nubo
