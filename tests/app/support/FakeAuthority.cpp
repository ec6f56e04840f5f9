/*
 * Plays polkit's authority on a test bus. Each message arrives in handleMessage, which records a
 * check in `checks` and replies as `answer` says at that moment, so a test sets `answer` before
 * the code under test asks. A check that is held gets no reply until a cancel message comes in and
 * ends it with an error.
 */
#include "tests/app/support/FakeAuthority.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace nubo::test {

FakeAuthority::FakeAuthority() {
    // QtDBus can only read and write this map type once it is registered, and both read() and
    // result() depend on that.
    qDBusRegisterMetaType<StringMap>();
}

bool FakeAuthority::handleMessage(const QDBusMessage &message, const QDBusConnection &connection) {
    // False tells QtDBus that the message was not handled here.
    if (message.interface() != QLatin1String("org.freedesktop.PolicyKit1.Authority")) return false;
    if (message.member() == QLatin1String("CancelCheckAuthorization")) {
        cancelled.append(message.arguments().value(0).toString());
        // The held check gets its error before the cancel call gets its own reply. The
        // cancellation id is recorded but not compared, so any cancel withdraws the held check;
        // with none held, only the reply is sent.
        if (held) {
            connection.send(held->createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                                                   QStringLiteral("The authentication was cancelled")));
            held.reset();
        }
        connection.send(message.createReply());
        return true;
    }
    if (message.member() != QLatin1String("CheckAuthorization")) return false;
    // Recorded before the answer is chosen, so failed and held checks are listed too.
    checks.push_back(read(message));
    switch (answer) {
    case Answer::authorized:
        connection.send(result(message, true, false, {}));
        break;
    case Answer::refused:
        connection.send(result(message, false, false, {}));
        break;
    case Answer::dismissed:
        connection.send(result(message, false, false, {{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}}));
        break;
    case Answer::noAgent:
        connection.send(result(message, false, true, {}));
        break;
    case Answer::failure:
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                                 QStringLiteral("Action org.nubo.Nubo.unlock is not registered")));
        break;
    case Answer::oddShape:
        // A lone string where callers expect a structure, to show how they cope with a malformed
        // reply.
        connection.send(message.createReply(QVariantList{QStringLiteral("yes")}));
        break;
    case Answer::hold:
        // Nothing is sent, so the caller keeps waiting. The copied message is what the later error
        // reply is made from; a second held check would replace it.
        held = message;
        break;
    }
    return true;
}

FakeAuthority::Check FakeAuthority::read(const QDBusMessage &message) {
    Check check;
    const QVariantList args = message.arguments();
    // With another number of arguments the check stays at its defaults, yet it still counts in
    // `checks`.
    if (args.size() != 5) return check;
    // The subject is a D-Bus structure, so its fields must be taken in wire order: the kind, then
    // the map.
    const QDBusArgument subject = args[0].value<QDBusArgument>();
    subject.beginStructure();
    subject >> check.subjectKind >> check.subject;
    subject.endStructure();
    check.action = args[1].toString();
    args[2].value<QDBusArgument>() >> check.details;
    check.flags = args[3].toUInt();
    check.cancellationID = args[4].toString();
    return check;
}

QDBusMessage FakeAuthority::result(const QDBusMessage &message, bool authorized, bool challenge,
                                   const StringMap &details) {
    QDBusArgument value;
    value.beginStructure();
    value << authorized << challenge << details;
    value.endStructure();
    // Wrapping the value in a QVariant sends the three fields as one structure and not as three
    // separate arguments.
    return message.createReply(QVariantList{QVariant::fromValue(value)});
}

} // namespace nubo::test
