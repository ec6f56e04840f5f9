#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace nubo {

// Asks polkit (org.freedesktop.PolicyKit1 on the system bus) whether this
// process may perform an action, letting it prompt the user for their own
// password. The call has no time-out: the prompt may stay open as long as
// the user takes. Cancelling the token withdraws the prompt.
class OwnerCheck {
public:
    enum class Outcome {
        authorized,
        refused,     // not authorized, nothing to add
        noSystemBus,
        noAuthority, // no owner of polkit's name on the system bus, none to start
        noAgent,     // no authentication agent could ask the user
    };

    // This process as polkit's "unix-process" subject.
    struct Subject {
        quint32 pid = 0;
        quint64 startTime = 0; // in clock ticks since boot, as /proc gives it
        qint32 uid = 0;
    };
    static Subject currentProcess();
    // The start time in the text of /proc/<pid>/stat (field 22); 0 when it
    // cannot be read.
    static quint64 startTimeFromStat(const QByteArray &stat);

    // Throws DriveError::cancelled when the user dismissed the prompt or it
    // was withdrawn, DriveError::local for any other error reply and for a
    // reply of unexpected shape, CancelledError when `token` was cancelled.
    static QCoro::Task<Outcome> check(QDBusConnection bus, QString action, CancellationToken token);
};

} // namespace nubo
