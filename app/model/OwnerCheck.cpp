/*
 * Asks polkit over D-Bus whether this process may carry out an action, letting the user
 * authenticate if needed. check names the process by pid, start time and uid, sends
 * CheckAuthorization and waits without a time limit; cancelling the token meanwhile sends a second
 * call that withdraws the question. The reply becomes an Outcome, while a dismissed prompt or an
 * unexpected reply is thrown as a DriveError.
 */
#include "app/model/OwnerCheck.h"

#include "core/model/DriveError.h"
#include "platform/fileprovider/BusFailure.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <QUuid>
#include <QVariantMap>

#include <qcorodbuspendingcall.h>

#include <unistd.h>

#include <limits>

namespace nubo {

namespace {

const QString service = QStringLiteral("org.freedesktop.PolicyKit1");
const QString path = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString interface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// polkit's CheckAuthorizationFlags: AllowUserInteraction.
constexpr uint allowUserInteraction = 1;
// libdbus reads the largest time-out as "never".
constexpr int noTimeout = std::numeric_limits<int>::max();

} // namespace

namespace polkit {

// polkit's subject argument, (sa{sv}).
struct SubjectArgument {
    QString kind;
    QVariantMap details;
};

} // namespace polkit

} // namespace nubo

// The macro specialises a Qt template, so it has to stand in the global namespace, after the type
// and before its first use in a QVariant; the namespaces close and reopen around it for that
// reason.
Q_DECLARE_METATYPE(nubo::polkit::SubjectArgument)

namespace nubo {

namespace polkit {

QDBusArgument &operator<<(QDBusArgument &argument, const SubjectArgument &subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SubjectArgument &subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

} // namespace polkit

namespace {

using polkit::SubjectArgument;

void registerTypes() {
    // The initialiser runs on the first call only. Without the registration QtDBus cannot marshal
    // the subject.
    static const bool registered = [] {
        qDBusRegisterMetaType<SubjectArgument>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
}

bool meansNoAuthority(const QString &errorName) {
    // The bus answers with these when polkit is not running and cannot be started; the prefix
    // covers the whole Spawn family, such as Spawn.ExecFailed.
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

DriveError unexpectedReply() {
    return DriveError::local(QStringLiteral("réponse inattendue du service d’authentification"));
}

} // namespace

quint64 OwnerCheck::startTimeFromStat(const QByteArray &stat) {
    // The command name (field 2) is in parentheses and may hold anything, so
    // the fields are counted after its closing one: field 3 comes first.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Field 3 has index 0, so field 22 has index 19 and the list needs at least 20 entries. With a
    // command named "a) b", the search for the last parenthesis skips the inner one.
    constexpr int startTimeField = 22 - 3;
    if (fields.size() <= startTimeField) return 0;
    bool ok = false;
    const quint64 value = fields[startTimeField].toULongLong(&ok);
    return ok ? value : 0;
}

OwnerCheck::Subject OwnerCheck::currentProcess() {
    Subject subject;
    subject.pid = quint32(QCoreApplication::applicationPid());
    subject.uid = qint32(getuid());
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (stat.open(QIODevice::ReadOnly)) subject.startTime = startTimeFromStat(stat.readAll());
    return subject;
}

QCoro::Task<OwnerCheck::Outcome> OwnerCheck::check(QDBusConnection bus, QString action, CancellationToken token) {
    token.throwIfCancelled();
    if (!bus.isConnected()) co_return Outcome::noSystemBus;
    registerTypes();

    const Subject process = currentProcess();
    SubjectArgument subject;
    subject.kind = QStringLiteral("unix-process");
    // polkit expects these exact D-Bus types: unsigned 32-bit for the pid, unsigned 64-bit for the
    // start time, signed 32-bit for the uid. The start time tells this process from a later one
    // given the same pid.
    subject.details.insert(QStringLiteral("pid"), QVariant::fromValue(process.pid));
    subject.details.insert(QStringLiteral("start-time"), QVariant::fromValue(process.startTime));
    subject.details.insert(QStringLiteral("uid"), QVariant::fromValue(process.uid));
    const QString cancellationID = QStringLiteral("nubo-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << action << QVariant::fromValue(QMap<QString, QString>())
         << allowUserInteraction << cancellationID;
    // Set up before the wait, so that a cancellation while the user is being asked reaches polkit
    // under the same ID.
    const CancelRegistration withdraw(token, [bus, cancellationID] {
        QDBusMessage cancel =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CancelCheckAuthorization"));
        cancel << cancellationID;
        bus.send(cancel);
    });
    const QDBusMessage reply = co_await bus.asyncCall(call, noTimeout);
    // A cancellation during the wait wins over whatever was answered, even a grant.
    token.throwIfCancelled();

    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (meansNoAuthority(reply.errorName())) co_return Outcome::noAuthority;
        if (reply.errorName() == QLatin1String("org.freedesktop.PolicyKit1.Error.Cancelled"))
            throw DriveError::cancelled();
        throw DriveError::local(QStringLiteral("authentification impossible : ") + busFailureReason(reply));
    }
    const QVariantList values = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || values.size() != 1 || !values.first().canConvert<QDBusArgument>())
        throw unexpectedReply();
    const QDBusArgument result = values.first().value<QDBusArgument>();
    // The extraction below relies on this exact layout: two booleans, then a map of strings.
    if (result.currentSignature() != QLatin1String("(bba{ss})")) throw unexpectedReply();
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();

    // Comes before the flags, or a dismissed prompt could be reported as noAgent or refused; the
    // key's presence is enough. Without it, a false first flag gives noAgent when the second is
    // true and refused when both are false.
    if (details.contains(QStringLiteral("polkit.dismissed"))) throw DriveError::cancelled();
    if (authorized) co_return Outcome::authorized;
    if (challenge) co_return Outcome::noAgent;
    co_return Outcome::refused;
}

} // namespace nubo
