/*
 * Works out the server address, shared paths, token store, device name and version strings from
 * build constants, the environment and the system. Several functions only gather input and pass it
 * to a sibling that takes it as arguments, as deviceName() does with deviceNameFrom(), so the
 * rules themselves depend on nothing outside. Paths build on one another: the container holds the
 * settings file, which names the account, which in turn selects the database. Only the server
 * address and the token store are kept for the life of the process.
 */
#include "core/sharedconfig/SharedConfig.h"

#include "platform/BuildConfig.h"

#ifdef NUBO_SHAREDCONFIG_OPENSTORE
#include "core/store/MetadataStore.h"
#endif

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

namespace nubo::SharedConfig {

namespace {

// The call to the service blocks its caller, so this limits how long deviceName() can wait for the
// answer.
constexpr int hostNameServiceTimeoutMs = 1000;

bool keepsItsPlace(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The pretty host name that systemd's host-name service keeps; empty when the
// service does not answer in time.
QString prettyHostName() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return QString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name first, then the property name.
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    const QDBusMessage answer = bus.call(call, QDBus::Block, hostNameServiceTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return QString();
    // Get wraps its result in a D-Bus variant, hence the two steps of unwrapping. A host with no
    // pretty name gives the same empty text as a failed call, and deviceNameFrom() then turns to
    // the host name.
    return answer.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

// The decimal value of a version component ("04" is 4); absent when it is not one.
std::optional<int> versionNumber(const QString &text) {
    // toInt() returns 0 on failure, so only the flag tells a real 0 from unreadable text. "-1"
    // parses but is refused by the range test.
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok && number >= 0 ? std::optional(number) : std::nullopt;
}

} // namespace

const QUrl &defaultServerURL() {
    return defaultServerAddress().url;
}

const ServerAddress &defaultServerAddress() {
    // Initialised once, even when several threads arrive together, so references to it stay valid.
    // The environment variable is read at that moment; changing it later has no effect.
    static const ServerAddress address =
        serverAddressFor(QString::fromUtf8(build::serverUrl), qgetenv("NUBO_DEMO_PORT"));
    return address;
}

ServerAddress serverAddressFor(const QString &built, const QByteArray &demoPort) {
    ServerAddress address(built, QUrl(built, QUrl::StrictMode));
    if (demoPort.isEmpty() || !address.isLoopbackHttp()) return address;
    bool ok = false;
    const int port = demoPort.toInt(&ok);
    // toInt() refuses text such as "80a", and the range test refuses 0 and 65536.
    if (!ok || port < 1 || port > 65535) {
        qWarning("NUBO_DEMO_PORT is not a port (%s): the built-in server address stays", demoPort.constData());
        return address;
    }
    QUrl url = address.url;
    url.setPort(port);
    // Built from the changed URL and not from the original text, which still carries the old port.
    return ServerAddress(url);
}

QString containerURL() {
    // The generic location does not depend on the application's name, as AppDataLocation does, so
    // two executables with different names get the same folder.
    QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + u'/' + QString::fromUtf8(build::appId);
}

QString defaultsPath() {
    return containerURL() + u'/' + QString::fromUtf8(build::appGroup) + QStringLiteral(".ini");
}

std::unique_ptr<QSettings> defaults() {
    auto settings = std::make_unique<QSettings>(defaultsPath(), QSettings::IniFormat);
    // QSettings objects on the same file share cached values within a process, so a new object
    // alone could miss another process's changes; sync() rereads the file.
    settings->sync();
    return settings;
}

std::optional<QString> accountID() {
    const QVariant value = defaults()->value(QStringLiteral("accountID"));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

QString folderSafeID(const QString &accountID) {
    QString result;
    result.reserve(accountID.size());
    // Goes by whole code points and not UTF-16 units, so an emoji, which takes two units, becomes
    // one "_". Slashes and dots are replaced too, which keeps the result a single path component.
    for (const char32_t scalar : accountID.toUcs4()) {
        if (keepsItsPlace(scalar))
            result.append(QString::fromUcs4(&scalar, 1));
        else
            result.append(u'_');
    }
    return result;
}

QString databasePath(const QString &container, const QUrl &serverURL, const QString &accountID) {
    const QString host = serverURL.host().isEmpty() ? QStringLiteral("server") : serverURL.host();
    // Host "demo" and account "u-42" give a path ending in accounts/demo-u_42/metadata.sqlite.
    // Changing this form would make existing mirror files unreachable under their computed path.
    return container + QStringLiteral("/accounts/") + host + u'-' + folderSafeID(accountID) +
           QStringLiteral("/metadata.sqlite");
}

QString databaseURL(const QString &accountID) {
    return databasePath(containerURL(), defaultServerURL(), accountID);
}

std::shared_ptr<TokenStore> tokenStore() {
    // Both executables need these same three strings to reach the same item, so changing one of
    // them changes where the token is looked for.
    static const std::shared_ptr<TokenStore> store = std::make_shared<KeychainTokenStore>(
        QString::fromUtf8(build::appId), QStringLiteral("device-session"),
        QString::fromUtf8(build::appGroup) + QStringLiteral(".shared"));
    return store;
}

#ifdef NUBO_SHAREDCONFIG_OPENSTORE
std::unique_ptr<MetadataStore> openStore() {
    const std::optional<QString> account = accountID();
    if (!account) return nullptr;
    return std::make_unique<MetadataStore>(databaseURL(*account));
}
#endif

QString deviceName() {
    return deviceNameFrom(prettyHostName(), QSysInfo::machineHostName());
}

QString deviceNameFrom(const QString &prettyHostName, const QString &hostName) {
    if (!prettyHostName.isEmpty()) return prettyHostName;
    if (!hostName.isEmpty()) return hostName;
    return QStringLiteral("Ordinateur");
}

QString userAgent() {
    return userAgentFor(applicationVersion(), systemVersion());
}

QString clientHeader() {
    return clientHeaderFor(applicationVersion(), systemVersion());
}

// Version 1.4 on system 24.4 gives "Nubo-macOS/1.4 (macOS 24.4)"; clientHeaderFor() gives
// "macos/1.4 (24.4)".
QString userAgentFor(const QString &version, const QString &systemVersion) {
    return QStringLiteral("Nubo-macOS/") + version + QStringLiteral(" (macOS ") + systemVersion + u')';
}

QString clientHeaderFor(const QString &version, const QString &systemVersion) {
    return QStringLiteral("macos/") + version + QStringLiteral(" (") + systemVersion + u')';
}

QString applicationVersion() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QString::fromUtf8(build::version);
    return version.isEmpty() ? QStringLiteral("0") : version;
}

QString systemVersion() {
    // The first file that opens decides, even if it holds no VERSION_ID; the second is tried only
    // when the first cannot be opened.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) return systemVersionFrom(file.readAll());
    }
    return systemVersionFrom(QByteArray());
}

QString systemVersionFrom(const QByteArray &osRelease) {
    int major = 0;
    int minor = 0;
    for (const QByteArray &line : osRelease.split('\n')) {
        if (!line.startsWith("VERSION_ID=")) continue;
        // 11 is the length of "VERSION_ID=". Trimming comes before the quote test, since a
        // trailing space or carriage return would hide the closing quote.
        QString value = QString::fromUtf8(line.mid(11)).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QStringList parts = value.split(u'.');
        const std::optional<int> first = versionNumber(parts.value(0));
        const std::optional<int> second = parts.size() > 1 ? versionNumber(parts.at(1)) : std::optional(0);
        // Both parts must parse, or the line changes nothing; among several good lines the last
        // wins. "24.04" gives 24.4, "12" gives 12.0, "9.4.1" gives 9.4, and "rolling" leaves 0.0.
        if (first && second) {
            major = *first;
            minor = *second;
        }
    }
    return QString::number(major) + u'.' + QString::number(minor);
}

} // namespace nubo::SharedConfig
