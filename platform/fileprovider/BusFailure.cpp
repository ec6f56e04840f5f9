/*
 * Turns a D-Bus error reply into a short French clause: the error's name, less the bus's standard
 * prefix, is looked up in a fixed table and the text beside it returned. Name and message are
 * logged before the lookup, so the log keeps details that the clause leaves out.
 */
#include "platform/fileprovider/BusFailure.h"

#include "platform/Log.h"

#include <array>
#include <utility>

namespace nubo {

QString busFailureReason(const QDBusMessage &reply) {
    const QString name = reply.errorName();
    qCWarning(lcFileProvider).noquote() << "D-Bus error" << name << reply.errorMessage();
    static constexpr std::array<std::pair<QStringView, QStringView>, 13> reasons{{
        {u"ServiceUnknown", u"il n’est pas installé ou n’a pas pu démarrer"},
        {u"NameHasNoOwner", u"il n’est pas installé ou n’a pas pu démarrer"},
        {u"Spawn.ExecFailed", u"il n’est pas installé ou n’a pas pu démarrer"},
        {u"Spawn.ChildExited", u"il n’est pas installé ou n’a pas pu démarrer"},
        {u"Spawn.ServiceNotFound", u"il n’est pas installé ou n’a pas pu démarrer"},
        {u"NoReply", u"il ne répond pas"},
        {u"Timeout", u"il ne répond pas"},
        {u"TimedOut", u"il ne répond pas"},
        {u"Disconnected", u"le bus de session est fermé"},
        {u"NoServer", u"le bus de session est fermé"},
        {u"AccessDenied", u"accès refusé"},
        {u"UnknownMethod", u"il ne connaît pas cette demande"},
        {u"UnknownObject", u"il ne connaît pas cette demande"},
    }};
    static constexpr QStringView prefix = u"org.freedesktop.DBus.Error.";
    if (name.startsWith(prefix)) {
        // The rest must equal a table entry whole: "org.freedesktop.DBus.Error.Spawn.ExecFailed"
        // is sought as "Spawn.ExecFailed".
        const QStringView kind = QStringView(name).mid(prefix.size());
        for (const auto &[known, reason] : reasons)
            if (kind == known) return reason.toString();
    }
    // Reached by names without the prefix and by prefixed ones the table lacks; the name is then
    // shown in full.
    return QStringLiteral("erreur ") + name;
}

} // namespace nubo
