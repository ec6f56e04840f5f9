#pragma once

#include "testserver/DemoContent.h"
#include "testserver/DemoDrive.h"

#include "platform/Cancellation.h"
#include "platform/TaskGroup.h"

#include <QObject>
#include <QPointer>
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

private:
    static QCoro::Task<void> run(QPointer<DemoActivity> self, double period, CancellationToken token);
    void change();

    CoreRoutes &m_core;
    NextEndpointRoutes *m_endpoints;
    DemoDrive m_drive;
    double m_period;
    demo::Random m_random;
    QStringList m_photos; // what it added, oldest first
    int m_changes = 0;
    TaskGroup m_tasks{QStringLiteral("demo activity")};
};

} // namespace nubo::testserver
