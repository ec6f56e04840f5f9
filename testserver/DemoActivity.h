#pragma once

#include "testserver/DemoContent.h"
#include "testserver/DemoDrive.h"

#include "platform/Cancellation.h"
#include "platform/TaskGroup.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace nubo::testserver {

class CoreRoutes;
class NextEndpointRoutes;

// Another device of the demo account, scripted: every `period` seconds of the
// shared clock it changes something on the drive, in turn: it puts a new photo
// in Photos › Téléphone, adds a line to the meeting notes (a new version),
// stars or unstars its newest photo, and renames it. Each change moves the
// change feed, which the server's live events announce; with the second
// family's routes, the file is copied there too and the change journalled.
// Runs on the calling
// thread's event loop from start() until stop().
//
// It also edits the meeting notes at the same time as a client, for as long
// as it lives: when a client's new version of the notes is about to be
// accepted, the device saves a version of its own just before, so that the
// client's version meets a file that has moved on (a conflict, which the
// client keeps as a conflict copy). It answers each version it did not save
// itself once: a client that then makes its copy the new version, starting
// from the device's version, gets it accepted.
class DemoActivity : public QObject {
public:
    static constexpr double defaultPeriod = 180;

    DemoActivity(CoreRoutes &core, NextEndpointRoutes *endpoints, DemoDrive drive, double period = defaultPeriod,
                 unsigned seed = 28);
    ~DemoActivity() override;

    void start();
    // Ends the device's task and waits until it has ended.
    QCoro::Task<void> stop();
    // How many changes the device has made.
    int changes() const { return m_changes; }
    // How many of a client's versions of the notes it has met with one of its own.
    int conflictsMade() const;

private:
    static QCoro::Task<void> run(QPointer<DemoActivity> self, double period, CancellationToken token);
    void change();
    // The drive's new-version hook (under the drive's lock, on a server thread).
    void meetVersion(CoreRoutes::State &state, const QString &account, const QString &fileId,
                     const QString &baseVersionId);

    CoreRoutes &m_core;
    NextEndpointRoutes *m_endpoints;
    DemoDrive m_drive;
    double m_period;
    demo::Random m_random;
    QStringList m_photos; // what it added, oldest first
    int m_changes = 0;
    // Under the drive's lock: the versions of the notes it saved, and how
    // many clients' versions it met.
    QSet<QString> m_ownVersions;
    int m_conflictsMade = 0;
    TaskGroup m_tasks{QStringLiteral("demo activity")};
};

} // namespace nubo::testserver
