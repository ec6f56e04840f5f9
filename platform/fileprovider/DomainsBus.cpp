/*
 * Holds what both ends of the bus must agree on: the names, all derived from the application id,
 * the text form of an error and the layout of a domain record. registerDomainsBusTypes() has to
 * run before records are sent or read as QtDBus values.
 */
#include "platform/fileprovider/DomainsBus.h"

#include "platform/BuildConfig.h"

#include <QDBusMetaType>

namespace nubo::fp {

namespace domainsBus {

QString serviceName() {
    return QString::fromUtf8(build::appId) + QStringLiteral(".FileProvider");
}

// D-Bus object paths do not allow hyphens, though bus names do, so "org.my-app.FileProvider" gives
// "/org/my_app/FileProvider".
QString objectPath() {
    QString path = serviceName();
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return u'/' + path;
}

QString interfaceName() {
    return serviceName();
}

QString errorName() {
    return serviceName() + QStringLiteral(".Error");
}

QString encodeError(const ProviderError &error) {
    QString text = error.domain() + u'\n' + QString::number(error.code());
    // Left out when absent, so that decodeError() can tell no description from an empty one.
    if (error.description()) text += u'\n' + *error.description();
    return text;
}

std::optional<ProviderError> decodeError(const QString &message) {
    const qsizetype first = message.indexOf(u'\n');
    // Rejects text without a line break and text with an empty domain.
    if (first <= 0) return std::nullopt;
    const qsizetype second = message.indexOf(u'\n', first + 1);
    bool ok = false;
    // For "d\n5\nx\ny" the breaks are at 1 and 3, so this reads "5"; the description is all that
    // follows, "x\ny", line breaks included.
    const int code = message.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt(&ok);
    if (!ok) return std::nullopt;
    std::optional<QString> description;
    if (second >= 0) description = message.mid(second + 1);
    return ProviderError(message.left(first), code, description);
}

} // namespace domainsBus

QDBusArgument &operator<<(QDBusArgument &argument, const DomainRecord &record) {
    argument.beginStructure();
    argument << record.identifier << record.displayName << record.userEnabled;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DomainRecord &record) {
    // Fields must be read in the order operator<< writes them.
    argument.beginStructure();
    argument >> record.identifier >> record.displayName >> record.userEnabled;
    argument.endStructure();
    return argument;
}

void registerDomainsBusTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<DomainRecord>();
        qDBusRegisterMetaType<QList<DomainRecord>>();
        return true;
    }();
    (void)registered;
}

} // namespace nubo::fp
