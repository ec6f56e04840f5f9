/*
 * Decides and changes whether the program starts with the user's session, by reading and writing
 * XDG autostart entry files. Reading goes from the user's entry to the first system one, then
 * through the group's keys to the Exec value, which is split and compared with this executable.
 * Writing goes the other way: the launcher entry's lines are copied, an Exec line is quoted and
 * escaped, and the result replaces the user's entry. Nothing is cached but the places, so each
 * query reflects the disk. Quoting and parsing must stay exact inverses, or an entry written here
 * would no longer be recognised.
 */
#include "app/settings/LoginItem.h"

#include "app/ui/AppDelegate.h"
#include "platform/BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace nubo {

namespace {

// The keys of the "[Desktop Entry]" group of an entry file, raw.
QHash<QString, QString> desktopEntryKeys(const QString &path) {
    QHash<QString, QString> keys;
    QFile file(path);
    // A file that cannot be opened gives no keys, so starts() finds no Exec and answers false.
    if (!file.open(QIODevice::ReadOnly)) return keys;
    bool inGroup = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as the launcher's actions, may hold an Exec of their own; only
            // this exact header lets keys in.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(u'#')) continue;
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" and those with nothing before it.
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        // The first of duplicate keys wins, which is why registerItem() must not copy a launcher
        // key it also writes.
        if (!keys.contains(key)) keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// Links are followed, so a link to a file counts, while a directory bearing the entry's name does
// not.
bool isEntryFile(const QString &path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// The keys this program writes itself, left out of the launcher entry's copy.
bool ownKey(const QString &line) {
    for (const char *key : {"Exec", "TryExec", "Hidden", "X-GNOME-Autostart-enabled", "DBusActivatable"}) {
        const QString prefix = QString::fromLatin1(key);
        // The name must be followed by "=", spaces allowed: "Exec = nubo" matches, "Executor=x"
        // and "Exec[fr]=x" do not. A copied Exec would come before the new one and win, and a
        // copied Hidden=true would disable the entry.
        if (line.startsWith(prefix) && line.mid(prefix.size()).trimmed().startsWith(u'=')) return true;
    }
    return false;
}

} // namespace

LoginItem::~LoginItem() = default;

// Needs the QCoreApplication to exist, since the executable's path comes from it.
AutostartLoginItem::Places AutostartLoginItem::systemPlaces() {
    Places places;
    places.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dirs = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS"));
    // Empty parts are dropped, so an unset variable and a lone ":" both end in the /etc/xdg
    // default below.
    places.configDirs = dirs.split(u':', Qt::SkipEmptyParts);
    if (places.configDirs.isEmpty()) places.configDirs << QStringLiteral("/etc/xdg");
    places.appId = QString::fromUtf8(build::appId);
    places.launcherEntry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                  places.appId + QStringLiteral(".desktop"));
    places.executable = QCoreApplication::applicationFilePath();
    return places;
}

AutostartLoginItem::AutostartLoginItem(Places places)
    : m_places(std::move(places)) {}

QString AutostartLoginItem::entryPath() const {
    return m_places.configHome + QStringLiteral("/autostart/") + m_places.appId + QStringLiteral(".desktop");
}

QString AutostartLoginItem::failure(const QString &reason) {
    return QStringLiteral("L’ouverture à la connexion n’a pas pu être modifiée : ") + reason;
}

// Quotes only when needed: /usr/bin/nubo stays bare, while /opt/a$b/nubo becomes "/opt/a\$b/nubo".
// The result is not yet a file value; escapeValue() must still be applied to it.
QString AutostartLoginItem::execArgument(const QString &argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Without quotes an empty argument would vanish when the line is split.
    bool quoted = argument.isEmpty();
    for (const QChar c : argument)
        if (reserved.contains(c)) quoted = true;
    QString out;
    if (quoted) {
        out += u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
            out += c;
        }
        out += u'"';
    } else {
        out = argument;
    }
    // A single "%" introduces a field code in an Exec line, so a folder named 100% is written
    // 100%%.
    out.replace(u'%', QStringLiteral("%%"));
    return out;
}

// Applied after the quoting, so a backslash added there is doubled: "\$" is stored as "\\$", and
// execArguments() gets back "$" after its two passes.
QString AutostartLoginItem::escapeValue(const QString &value) {
    QString out;
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QStringList AutostartLoginItem::execArguments(const QString &rawValue) {
    // The string escapes first.
    QString value;
    for (qsizetype i = 0; i < rawValue.size(); ++i) {
        const QChar c = rawValue[i];
        // A backslash ending the value has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == rawValue.size()) {
            value += c;
            continue;
        }
        const QChar next = rawValue[++i];
        if (next == u'n')
            value += u'\n';
        else if (next == u't')
            value += u'\t';
        else if (next == u'r')
            value += u'\r';
        else if (next == u's')
            value += u' ';
        else if (next == u'\\')
            value += u'\\';
        else {
            // An unknown escape keeps both characters, leaving the backslash for the quoting pass
            // to interpret.
            value += c;
            value += next;
        }
    }
    // Then the quoting of the arguments.
    QStringList arguments;
    QString current;
    // Tracks whether an argument has begun, apart from its text, so that "" yields an empty
    // argument while repeated spaces yield none.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            // Within quotes a backslash makes the next character literal, so an escaped quote does
            // not close the argument.
            if (c == u'\\' && i + 1 < value.size())
                current += value[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no separator after it; one whose quote is never closed is kept too.
    if (inArgument) arguments << current;
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// Missing keys read as empty strings: no Hidden or X-GNOME-Autostart-enabled leaves the entry
// active, no Exec makes it inactive.
bool AutostartLoginItem::starts(const QString &path) const {
    if (!isEntryFile(path)) return false;
    const QHash<QString, QString> keys = desktopEntryKeys(path);
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true")) return false;
    if (keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) return false;
    const QStringList arguments = execArguments(keys.value(QStringLiteral("Exec")));
    if (arguments.isEmpty()) return false;
    const QString program = arguments.first();
    // The file name alone is enough, so an entry running /usr/bin/nubo still counts when this copy
    // runs from /opt/nubo/nubo, as does a bare "nubo".
    return program == m_places.executable ||
           QFileInfo(program).fileName() == QFileInfo(m_places.executable).fileName();
}

QString AutostartLoginItem::systemEntry() const {
    // The first folder holding an entry decides, even if that entry is hidden; later folders are
    // not consulted.
    for (const QString &dir : m_places.configDirs) {
        const QString path =
            dir + QStringLiteral("/autostart/") + m_places.appId + QStringLiteral(".desktop");
        if (isEntryFile(path)) return path;
    }
    return {};
}

bool AutostartLoginItem::enabled() const {
    // The user's entry overrides the system's, even one that does not start Nubo.
    if (isEntryFile(entryPath())) return starts(entryPath());
    const QString system = systemEntry();
    return !system.isEmpty() && starts(system);
}

void AutostartLoginItem::write(const QByteArray &contents) const {
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(
            failure(QStringLiteral("le dossier « %1 » n’a pas pu être créé.").arg(folder)).toStdString());
    // Checked ahead of the save so that the user reads a precise reason.
    if (QFileInfo(path).isDir())
        throw std::runtime_error(
            failure(QStringLiteral("un dossier occupe l’emplacement de l’entrée « %1 ».").arg(path))
                .toStdString());
    QSaveFile file(path);
    // The old entry is replaced only by commit(); after a failed open or short write the
    // evaluation stops before it and the old entry stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        throw std::runtime_error(failure(file.errorString()).toStdString());
}

void AutostartLoginItem::registerItem() {
    QStringList lines;
    QFile launcher(m_places.launcherEntry);
    if (!m_places.launcherEntry.isEmpty() && launcher.open(QIODevice::ReadOnly)) {
        // The launcher entry's own group, without the keys written below.
        bool inGroup = false;
        for (const QByteArray &raw : launcher.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(u'[')) {
                inGroup = line == QLatin1String("[Desktop Entry]");
                continue;
            }
            if (inGroup && !line.isEmpty() && !ownKey(line)) lines << line;
        }
    }
    // Reached with no lines when the launcher entry is absent, unreadable or holds no key to copy.
    // The group header is added later, as it would make this test fail.
    if (lines.isEmpty())
        lines << QStringLiteral("Type=Application") << QStringLiteral("Name=Nubo")
              << QStringLiteral("Icon=") + m_places.appId;
    const QString exec =
        execArgument(m_places.executable) + QStringLiteral(" --") + AppDelegate::autostartOption();
    lines.prepend(QStringLiteral("[Desktop Entry]"));
    lines << QStringLiteral("Exec=") + escapeValue(exec) << QStringLiteral("X-GNOME-Autostart-enabled=true");
    write((lines.join(u'\n') + u'\n').toUtf8());
}

// The user's entry goes first, then the system's is examined. A hiding entry is written only if
// that one would start the program; otherwise no file is left.
void AutostartLoginItem::unregisterItem() {
    const QString path = entryPath();
    if (QFileInfo(path).isDir())
        throw std::runtime_error(
            failure(QStringLiteral("un dossier occupe l’emplacement de l’entrée « %1 ».").arg(path))
                .toStdString());
    QFile file(path);
    if (file.exists() && !file.remove()) throw std::runtime_error(failure(file.errorString()).toStdString());
    // A system-wide entry would still start Nubo: the user's hides it.
    const QString system = systemEntry();
    if (!system.isEmpty() && starts(system))
        write(QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Nubo\nHidden=true\n"));
}

} // namespace nubo
