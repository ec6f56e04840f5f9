#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "tests/support/SanitizerOptions.h"
#include "tests/support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

// The test main of programs that make widgets, screens or icons: a
// QApplication with the application's look, in the light appearance without
// reduced motion unless the environment says otherwise, and every animation
// at 0 ms so that a change shows at once.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("NUBO_APPEARANCE")) qputenv("NUBO_APPEARANCE", "light");
    if (qEnvironmentVariableIsEmpty("NUBO_REDUCE_MOTION")) qputenv("NUBO_REDUCE_MOTION", "0");
    QApplication app(argc, argv);
    nubo::installLook(app);
    nubo::NBOTheme::Motion::setAnimationsEnabled(false);
    return nubo::test::runAllTests();
}
