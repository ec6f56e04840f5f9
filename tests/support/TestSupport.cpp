#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

namespace nubo::test {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

TempDir::TempDir() {
    m_path =
        QDir::tempPath() + QStringLiteral("/nubo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(m_path);
}

TempDir::~TempDir() {
    QDir(m_path).removeRecursively();
}

QString TempDir::file(const QString &name) const {
    return m_path + QLatin1Char('/') + name;
}

ManualTime::ManualTime()
    : m_clock(std::make_shared<ManualClock>())
    , m_scope(m_clock) {}

ManualTime::~ManualTime() {
    m_clock->cancelSleepers();
}

} // namespace nubo::test
