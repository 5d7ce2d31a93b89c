// The monitors and the clean output view in real windows on the X display, with two device pixels
// to a logical one: what the screen shows, and the clean surface's size in device pixels. The
// screenshots are kept for a person to look at (WICK_SCREENSHOT_DIR, else "screenshots" in the
// working folder).

#include "WickUI/Window/TimelineMonitors.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/MonitorView.h"
#include "WickUI/Window/NativeOutputStatus.h"
#include "WickUI/Window/PresentationAudioControls.h"
#include "WickUI/Window/PresentationOutputView.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/VideoClock.h"

#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;

namespace {

// Set before the application starts.
const bool kScaled = [] {
    qputenv("QT_SCALE_FACTOR", "2");
    return true;
}();

const QColor kMovie(0x20, 0xC0, 0x40);

bool near(const QColor& a, const QColor& b, int tolerance = 30)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the X server shows where WIDGET lies, from the root window, in device pixels.
QImage onScreen(QWidget& widget)
{
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return widget.screen()->grabWindow(0, at.x(), at.y(), widget.width(), widget.height()).toImage();
}

void keep(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("WICK_SCREENSHOT_DIR", QDir::current().filePath("screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(QDir(folder).filePath(name)));
}

} // namespace

TEST(TimelineMonitorsDisplay, AMovieTakeFillsBothWindowsAndTheCleanSurfaceCountsDevicePixels)
{
    ASSERT_TRUE(kScaled);
    theme::apply(*static_cast<QApplication*>(QCoreApplication::instance()));
    MovieFixture movies;
    const QString movie = movies.make(
        "flat.mov", {"-f", "lavfi", "-i", "color=c=0x20C040:s=1920x1080:r=30:d=8", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p"});
    ModelRig rig(true);
    rig.import({movie});
    WickModel& model = *rig;

    // The operator's side: the monitors and the transport clock over the feed controls. The
    // display is 960 x 540 logical pixels: the two windows sit side by side.
    QWidget operatorWindow;
    operatorWindow.setWindowTitle(QStringLiteral("Monitors"));
    operatorWindow.resize(590, 530);
    operatorWindow.move(0, 0);
    auto* left = new QVBoxLayout(&operatorWindow);
    auto* monitors = new TimelineMonitors(&model, nullptr, &operatorWindow);
    left->addWidget(monitors);
    left->addWidget(new VideoClock(model.movie(), &operatorWindow));
    left->addWidget(new PresentationAudioControls(&model, &operatorWindow));
    left->addStretch(1);
    operatorWindow.show();

    // The clean output window: the view over the window's own ground.
    QWidget clean;
    clean.setWindowTitle(QStringLiteral("Clean Presentation Output"));
    clean.setPalette(theme::darkPalette());
    clean.setAutoFillBackground(true);
    auto* cleanLayout = new QVBoxLayout(&clean);
    cleanLayout->setContentsMargins(0, 0, 0, 0);
    cleanLayout->addWidget(new PresentationOutputView(&model, true, &clean));
    clean.resize(320, 180);
    // Below the operator's window, so neither hides the other on a display without a window manager.
    clean.move(600, 340);
    clean.show();
    ASSERT_TRUE(waitUntil([&] { return clean.windowHandle() && clean.windowHandle()->isExposed(); }));
    ASSERT_EQ(clean.devicePixelRatioF(), 2.0);

    // Before any Take the clean window shows its own ground.
    ASSERT_TRUE(waitUntil([&] { return near(onScreen(clean).pixelColor(clean.width(), clean.height()), theme::windowBackground(), 3); }))
        << onScreen(clean).pixelColor(clean.width(), clean.height()).name().toStdString() << " on a screen of "
        << clean.screen()->geometry().width() << "x" << clean.screen()->geometry().height();
    keep(onScreen(operatorWindow), QStringLiteral("monitors-at-launch.png"));

    model.select(model.show().items().last().id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));
    NativeOutputStatus* status = monitors->nativeStatus();
    EXPECT_TRUE(waitUntil([&] {
        return status->text().contains(QStringLiteral("Clean window surface 640 \u00D7 360 pixels \u00B7 ready"));
    }, std::chrono::seconds(10))) << status->text().toStdString();

    EXPECT_TRUE(waitUntil([&] { return near(onScreen(clean).pixelColor(clean.width(), clean.height()), kMovie); }, std::chrono::seconds(10)));
    QWidget* picture = monitors->output()->picture();
    const QPoint centre = picture->mapTo(&operatorWindow, MonitorView::pictureArea(picture->size()).center().toPoint());
    EXPECT_TRUE(waitUntil([&] { return near(onScreen(operatorWindow).pixelColor(centre * 2), kMovie); },
                          std::chrono::seconds(10)));
    keep(onScreen(operatorWindow), QStringLiteral("monitors-during-movie.png"));
    keep(onScreen(clean), QStringLiteral("clean-output-during-movie.png"));

    // A resized window reports its new surface.
    clean.resize(300, 150);
    EXPECT_TRUE(waitUntil([&] {
        return status->text().contains(QStringLiteral("Clean window surface 600 \u00D7 300 pixels"));
    })) << status->text().toStdString();

    model.blackout();
    EXPECT_TRUE(waitUntil([&] { return near(onScreen(clean).pixelColor(10, 10), Qt::black, 3); }));
}
