#pragma once

#include "platform/Blocking.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace nubo::test {

using nubo::blockOn;

// Runs every test of the program inside the application object that its
// main made (after InitGoogleTest), draining the event queue after each test
// and at the end; returns the program's exit code.
int runAllTests();

// Processes events until `condition` holds, for up to `timeoutMs` of real
// time; returns whether it holds. The default leaves room for a heavily
// loaded machine: a condition that holds ends the wait at once.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

// Awaits `task`, then sets `*done`: a task the test starts and watches
// instead of blocking on it.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool *done);

// Lets posted resumptions and callbacks run: a few rounds of the events
// already posted to this thread.
void settle();

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
QString sha256Hex(const QByteArray &bytes);

// The bytes of the file at `path`; "<unreadable>" when it cannot be read, so
// that a comparison with the expected contents fails visibly.
QByteArray readAll(const QString &path);

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    QString path() const { return m_path; }
    QString file(const QString &name) const;

private:
    QString m_path;
};

// Installs a ManualClock for the test's lifetime. At its end, tasks still
// sleeping on it are cancelled (a sleep holds its clock, so they would
// otherwise wait forever, and their frames leak).
class ManualTime {
public:
    ManualTime();
    ~ManualTime();
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;
    ManualClock &clock() { return *m_clock; }
    ManualClock *operator->() { return m_clock.get(); }

private:
    std::shared_ptr<ManualClock> m_clock;
    ScopedClock m_scope;
};

} // namespace nubo::test
