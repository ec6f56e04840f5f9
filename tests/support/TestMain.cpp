#include "tests/support/SanitizerOptions.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs inside a QCoreApplication so that coroutines,
// timers and network replies have an event loop on the main thread.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return nubo::test::runAllTests();
}
