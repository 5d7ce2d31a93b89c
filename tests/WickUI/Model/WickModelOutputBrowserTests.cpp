#include "WickUI/Model/WickModel.h"

#include "WickCore/Output/LoopbackOutput.h"

#include "support/HeadlessBrowser.h"
#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace wick;
using namespace wick::test;
using namespace std::chrono_literals;

namespace {

bool everyPixel(const QImage& shot, const std::function<bool(QRgb)>& test)
{
    if (shot.isNull())
        return false;
    const QImage pixels = shot.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (!test(row[x]))
                return false;
    }
    return true;
}

bool red(QRgb p)
{
    return qAlpha(p) > 250 && qRed(p) > 240 && qGreen(p) < 12 && qBlue(p) < 12;
}

bool transparent(QRgb p)
{
    return qAlpha(p) == 0;
}

// Takes screenshots until every pixel passes TEST; false after the timeout.
bool shows(HeadlessBrowser& browser, bool (*test)(QRgb), std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (everyPixel(browser.screenshot(), test))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

// A page shows the local test output while a slide is on air. When the operator stops the
// output, and when the model goes (the application quits), the page clears and stays clear,
// though the output closes right after.
TEST(WickModelOutputPage, ClearsWhenTheOperatorStopsTheOutputAndWhenTheApplicationQuits)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        auto rig = std::make_unique<ModelRig>();
        WickModel& model = **rig;
        rig->serve();
        rig->import({rig->png(QStringLiteral("red.png"), 320, 180, Qt::red, Qt::red)});
        model.take();
        HeadlessBrowser browser(320, 180);
        browser.navigate(model.outputURL()->toString());
        ASSERT_TRUE(shows(browser, red, 20s)) << browser.diagnostics().toStdString();

        if (quit)
            rig.reset();
        else
            model.stopServer();
        if (!shows(browser, transparent, 10s)) {
            ADD_FAILURE() << "the page still shows the slide";
            continue;
        }
        EXPECT_TRUE(LoopbackOutput::awaitSignOffs(10s));
        // Once the output is gone, the page keeps what it was last told.
        bool stayed = true;
        for (int look = 0; look < 20 && stayed; ++look) {
            stayed = everyPixel(browser.screenshot(), transparent);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(stayed);
    }
}
