// The live window end to end on an Xvfb server of the test's own, managed by openbox: the player
// link opened in a real Chromium window (a local page stands in for the deck's player), the
// default browser found through the XDG files, the window listed, started, approved, taken,
// paused, and the browser killed, with the real X11 capture and the system clock.

#include "WickUI/Google/GoogleSlidesModel.h"

#include "support/ChromiumWindow.h"
#include "support/GoogleLiveDisplayRig.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleSlidesRig;
using platform::Uuid;

namespace {

// Samples the pixel at a fraction of the image's size. The alpha is forced to opaque so the
// comparison with `qRgb` looks at colour alone.
QRgb at(const QImage& image, double x, double y)
{
    return image.pixel(int(image.width() * x), int(image.height() * y)) | 0xff000000u;
}

bool showsThePlayer(const std::optional<QByteArray>& png)
{
    QImage image;
    if (!png || !image.loadFromData(*png, "PNG"))
        return false;
    // The page paints its left half red and its right half green, so one point in each half shows
    // that the captured frame is the player page.
    return at(image, 0.25, 0.6) == qRgb(200, 30, 40) && at(image, 0.75, 0.6) == qRgb(20, 180, 60);
}

} // namespace

TEST(GoogleSlidesModelDisplay, PutsABrowserWindowOnAirAndTakesItOffWhenTheBrowserDies)
{
    QTemporaryDir folder;
    // The user's default browser is Debian's Chromium.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    QDir().mkpath(folder.filePath("config"));
    {
        QFile list(folder.filePath("config/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/https=chromium.desktop\n");
    }
    // Points the resolver at this list; Chromium's own desktop file must come from the system's
    // data folders.
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    const QString page = folder.filePath("player.html");
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two full-height halves, red on the left and green on the right, are what
        // `showsThePlayer` looks for.
        file.write(R"html(<!doctype html><title>Deck player</title>
<style>html,body{margin:0;height:100%;overflow:hidden} div{position:absolute;top:0;width:50%;height:100%}</style>
<div style="left:0;background:rgb(200,30,40)"></div><div style="left:50%;background:rgb(20,180,60)"></div>)html");
    }

    test::GoogleLiveDisplayRig live(test::managedDisplay().name());
    GoogleSlidesRig& rig = live.rig;
    const auto& directory = live.directory;
    const auto& picker = live.picker;
    QList<test::GoogleLiveDisplayRig::Handed>& handed = live.handed;

    // Opening the player starts the browser on the local page in its own window.
    std::unique_ptr<test::ChromiumWindow> browser;
    // Only the player link, the one ending in `/present`, starts the browser; any other opened
    // link is just recorded by the opener.
    rig.opener->follow = [&](const QUrl& url) {
        if (url.path().endsWith("/present"))
            browser = std::make_unique<test::ChromiumWindow>(test::managedDisplay().name(), QUrl::fromLocalFile(page).toString(),
                                                            "Deck player", QSize(960, 540));
    };
    rig->openPlayer();
    ASSERT_TRUE(browser);
    EXPECT_EQ(rig.opener->opened,
              QList<QUrl>{QUrl("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_-q/present")});

    // The picker, limited to the default browser's windows.
    rig->chooseWindow();
    ASSERT_EQ(rig->error(), std::nullopt) << "the default browser is known";
    // The picker must be presented exactly once before a window can be chosen from it.
    ASSERT_TRUE(test::waitUntil([&] { return picker->presentations == 1; }));
    std::optional<platform::CapturableWindow> shown;
    // Waits until the browser's own window shows up in the directory's list, since it may appear
    // some time after the process starts.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const platform::CapturableWindow& w : directory->windows())
            if (w.id == browser->window())
                shown = w;
        return shown.has_value();
    }));
    picker->choose({*shown});
    // A frame showing both colours proves the chosen window is actually being captured.
    ASSERT_TRUE(test::waitUntil([&] { return showsThePlayer(rig->liveState().frame()); }, 15s))
        << rig->status().toStdString();

    // The list, the other way to the same window.
    auto listed = [&] {
        return std::any_of(rig->chromeWindows().cbegin(), rig->chromeWindows().cend(),
                           [&](const ChromePresentationWindow& w) { return w.id == browser->window(); });
    };
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The list is refreshed and pending work finished on every poll, because the window
            // may not be listed yet on the first tries.
            rig->refreshChromeWindows();
            rig.finish();
            return listed();
        },
        15s))
        << rig->status().toStdString() << " " << rig->error().value_or("").toStdString();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::windowsListedStatus);
    rig->selectChromeWindow(browser->window());
    rig->startSelectedChromePreview();
    rig.finish();
    ASSERT_EQ(rig->error(), std::nullopt);
    // Selecting from the list must switch capture to the selected source.
    EXPECT_EQ(rig->captureSourceID(), rig->selectedSourceID());
    ASSERT_TRUE(test::waitUntil([&] { return showsThePlayer(rig->liveState().frame()); }, 15s))
        << rig->status().toStdString();
    // The preview shows frames without handing any of them to the output.
    EXPECT_TRUE(handed.isEmpty()) << "a preview never reaches the output";

    rig->approve();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::approvedStatus);
    rig->takeOnline();
    ASSERT_TRUE(rig->liveState().isOnAir()) << rig->status().toStdString();
    // While on air, frames keep being handed to the output. Each one must be marked on air and
    // show the player.
    ASSERT_TRUE(test::waitUntil([&] { return handed.size() >= 4; }, 10s)) << "frames keep coming while on air";
    for (const auto& [png, onAir] : handed) {
        EXPECT_TRUE(onAir);
        EXPECT_TRUE(showsThePlayer(png));
    }
    // The heartbeat keeps a window with live frames on air.
    test::waitUntil([] { return false; }, 1200ms);
    EXPECT_TRUE(rig->liveState().isOnAir());

    rig->pauseOnline();
    ASSERT_FALSE(handed.isEmpty());
    // Pausing hands over one cleared frame (`nullopt`, off air), and the 300 ms pause that follows
    // shows nothing more arrives.
    EXPECT_EQ(handed.last(), (std::pair<std::optional<QByteArray>, bool>{std::nullopt, false}));
    const qsizetype afterPause = handed.size();
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(handed.size(), afterPause);

    rig->approve();
    rig->takeOnline();
    ASSERT_TRUE(rig->liveState().isOnAir());
    // Cleared so the checks below see only what happens after the browser dies.
    handed.clear();
    browser->kill();
    ASSERT_TRUE(test::waitUntil([&] { return !rig->liveState().isOnAir(); }, 10s));
    EXPECT_EQ(rig->status(), "Window sharing ended. Online output has been cleared.");
    ASSERT_FALSE(handed.isEmpty());
    EXPECT_EQ(handed.last(), (std::pair<std::optional<QByteArray>, bool>{std::nullopt, false}));
    // The browser's death takes the window off air and clears the output exactly once, and capture
    // stays on the selected source.
    EXPECT_EQ(std::count_if(handed.cbegin(), handed.cend(), [](const auto& call) { return !call.second; }), 1);
    EXPECT_EQ(rig->captureSourceID(), rig->selectedSourceID());

    // The model is released before `XDG_CONFIG_HOME` is restored, while the temporary folder it
    // may use still exists.
    rig.model.reset();
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}
