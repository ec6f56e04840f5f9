#pragma once

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "platform/Clock.h"
#include "testserver/ScriptedServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

inline void PrintTo(const DriveError &error, std::ostream *out) {
    *out << error.code().toStdString() << ": " << error.what();
}

} // namespace nubo

namespace nubo::test {

constexpr qint64 MiB = 1048576;

// The waits of a run, each to within a microsecond.
inline void expectWaits(const std::vector<double> &actual, const std::vector<double> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "wait " << i;
}

// Manual time whose monotonic reading also moves by `step` at every read, so
// that each measured duration (for instance one chunk's request) is `step`.
class SteppingClock : public ManualClock {
public:
    explicit SteppingClock(double step)
        : m_step(step) {}
    double monotonic() const override {
        m_extra += m_step;
        return ManualClock::monotonic() + m_extra;
    }

private:
    double m_step;
    mutable double m_extra = 0;
};

template <class T> struct Finished {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T> QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Finished<T>> out) {
    try {
        out->value.emplace(co_await task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Runs `task` to its end in virtual time: whenever it (or anything it waits
// for) sleeps on `clock`, time jumps to the sleeper's deadline. The lengths of
// those jumps are appended to `waits`. Rethrows the task's exception.
template <class T>
T runVirtual(QCoro::Task<T> task, ManualClock &clock, std::vector<double> *waits = nullptr,
             int realMs = 30000) {
    auto out = std::make_shared<Finished<T>>();
    QCoro::Task<void> driver = settle<T>(std::move(task), out);
    QDeadlineTimer deadline(realMs);
    while (!out->done) {
        if (deadline.hasExpired()) throw std::runtime_error("the task did not end in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (out->done) break;
        if (clock.sleeperCount() > 0) {
            const double before = clock.ManualClock::monotonic();
            clock.advanceToNext();
            if (waits) waits->push_back(clock.ManualClock::monotonic() - before);
        } else {
            QThread::usleep(100);
        }
    }
    if (out->error) std::rethrow_exception(out->error);
    return std::move(*out->value);
}

// A client of `base` that never arms the whole-transfer watchdog (a sleeper
// of an hour on the manual clock would otherwise be woken by runVirtual).
inline std::shared_ptr<APIClient> testClient(const QUrl &base) {
    SessionConfiguration configuration = APIClient::defaultConfiguration();
    configuration.resourceTimeout = 0;
    return std::make_shared<APIClient>(base, std::make_shared<MemoryTokenStore>(QStringLiteral("test-token")),
                                       QStringLiteral("NuboTests"), configuration);
}

inline QByteArray itemJson(const QString &id, const QString &name, const QString &sha256 = {},
                           qint64 size = 0) {
    return QStringLiteral(R"({"id":"%1","type":"file","name":"%2","folderId":"f1","size":%3,"sha256":"%4",)"
                          R"("createdAt":"2024-05-01T12:00:00Z","updatedAt":"2024-05-01T12:00:00Z"})")
        .arg(id, name)
        .arg(size)
        .arg(sha256)
        .toUtf8();
}

inline QByteArray writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the fixture file");
    file.write(bytes);
    return bytes;
}

// Bytes that differ from one position to the next, so that misplaced ranges show.
inline QByteArray patternBytes(qint64 size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 10)) & 0xff);
    return bytes;
}

} // namespace nubo::test
