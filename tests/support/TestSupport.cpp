#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

namespace nubo::test {

namespace {

// Lets the coroutines that a test's teardown cancelled run to their end:
// cancellation resumes a waiting coroutine through its thread's event queue,
// and a frame left suspended there at exit would be reported as a leak.
void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

class DrainAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { drainEvents(); }
};

} // namespace

int runAllTests() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest);
    // The program's own settings (QSettings()) in a folder of this process:
    // the test programs share one home, and a test running beside another of
    // the same program would otherwise read what that one just wrote.
    const QTemporaryDir settings;
    if (settings.isValid()) {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settings.path());
    }
    const int result = RUN_ALL_TESTS();
    // No worker may still be running when the process exits.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    return result;
}

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool *done) {
    co_await std::move(task);
    *done = true;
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
