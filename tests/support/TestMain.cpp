#include "tests/support/SanitizerOptions.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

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

// Every test program runs inside a QCoreApplication so that coroutines,
// timers and network replies have an event loop on the main thread.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest);
    const int result = RUN_ALL_TESTS();
    // No worker may still be running when the process exits.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    return result;
}
