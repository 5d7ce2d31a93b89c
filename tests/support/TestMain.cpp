#include "Platform/Core/Crypto.h"
#include "Platform/Core/Process.h"
#include "Platform/Imaging/Image.h"

#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs with a Qt application on its main thread, so main-thread posting,
// coroutines, fonts and widgets behave as in the application. Headless unless the test's
// environment chose a display.
int main(int argc, char** argv)
{
    // The process-wide settings the application makes at start-up.
    wick::platform::Image::setProcessAllocationLimit();
    wick::platform::Crypto::keepThreadStateThroughExit();
    wick::platform::Process::ignoreBrokenPipes();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
