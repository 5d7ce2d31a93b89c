// The window directory on Xvfb servers of the test's own: a bare server (no window manager) and
// one managed by openbox, with raw X11 windows of chosen classes, titles and sizes.

// Windows and servers are described with designated initializers naming only what differs from
// the defaults; the fields left out keep their default member initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "Platform/Capture/WindowDirectory.h"

#include "Platform/Core/OperatorError.h"
#include "support/PrivateDisplay.h"
#include "support/QtPrinters.h"
#include "support/X11TestClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace wick;
using platform::CapturableWindow;

namespace {

std::optional<CapturableWindow> find(const QList<CapturableWindow>& windows, uint32_t id)
{
    for (const CapturableWindow& window : windows)
        if (window.id == id)
            return window;
    return std::nullopt;
}

// Lists until CONDITION holds (a window manager answers in its own time).
QList<CapturableWindow> listUntil(platform::WindowDirectory& directory,
                                  const std::function<bool(const QList<CapturableWindow>&)>& condition)
{
    QList<CapturableWindow> windows;
    QElapsedTimer clock;
    clock.start();
    do {
        windows = directory.windows();
        if (condition(windows))
            break;
        QThread::msleep(20);
    } while (clock.elapsed() < 20000);
    return windows;
}

void writeEntry(const QString& folder, const QString& name, const QByteArray& text)
{
    QFile file(folder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void expectWindowsOfThisProcess(const QString& displayName)
{
    test::X11TestClient client(displayName);
    const QByteArray brokenUtf8("Deck \xff\xfe end");
    const uint32_t chromium = client.create({.applicationID = "Chromium", .title = "Deck – Präsentation",
                                             .geometry = {10, 10, 640, 360}});
    const uint32_t firefox = client.create({.applicationID = "Firefox", .title = brokenUtf8,
                                            .geometry = {20, 20, 300, 150}});
    const uint32_t hidden = client.create({.applicationID = "Chromium", .title = "Hidden",
                                           .geometry = {0, 0, 400, 300}, .map = false});
    const uint32_t untitled = client.create({.applicationID = "Chromium", .title = "",
                                             .geometry = {0, 0, 200, 120}});
    const uint32_t unnamed = client.create({.applicationID = "Xterm-like", .title = "Shell",
                                            .geometry = {0, 0, 200, 120}});

    // Application names from desktop entries: Chromium's by its file name, Firefox's by the
    // class its entry declares; a class no entry names keeps the class.
    QTemporaryDir applications;
    writeEntry(applications.path(), "chromium.desktop", "[Desktop Entry]\nType=Application\nName=Chromium Web Browser\n");
    writeEntry(applications.path(), "firefox-esr.desktop",
               "[Desktop Entry]\nType=Application\nName=Firefox ESR\nStartupWMClass=Firefox\n");
    platform::X11WindowDirectory directory(displayName, {applications.path()});
    EXPECT_TRUE(directory.available());
    // A window manager maps a window in its own time, after the client asked for it.
    const QList<CapturableWindow> windows = listUntil(directory, [&](const auto& list) {
        for (uint32_t id : {chromium, firefox, untitled, unnamed})
            if (!find(list, id) || !find(list, id)->mapped)
                return false;
        return true;
    });
    EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));

    const auto c = find(windows, chromium);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->applicationID, "Chromium");
    EXPECT_EQ(c->applicationName, "Chromium Web Browser");
    EXPECT_EQ(c->title, QString::fromUtf8("Deck – Präsentation"));
    EXPECT_EQ(c->processID, int32_t(::getpid())) << "the X server's record of the owning process";
    EXPECT_EQ(c->width, 640);
    EXPECT_EQ(c->height, 360);
    EXPECT_TRUE(c->mapped);

    const auto f = find(windows, firefox);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->applicationID, "Firefox");
    EXPECT_EQ(f->applicationName, "Firefox ESR");
    EXPECT_EQ(f->title, QString::fromUtf8(brokenUtf8)) << "broken UTF-8 is replaced, not refused";
    EXPECT_TRUE(f->title.contains(QChar::ReplacementCharacter));

    const auto u = find(windows, untitled);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->title.isEmpty());

    const auto n = find(windows, unnamed);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->applicationName, "Xterm-like");

    // An unmapped window: a bare server lists it as not shown; a window manager does not manage
    // a window that was never mapped.
    if (const auto h = find(windows, hidden)) {
        EXPECT_FALSE(h->mapped);
    }
}

TEST(WindowDirectory, ListsTheWindowsOfABareServer)
{
    test::PrivateDisplay bare(test::PrivateDisplay::Options{});
    expectWindowsOfThisProcess(bare.name());
}

TEST(WindowDirectory, ListsTheClientWindowsOfAManagedServerNotTheirFrames)
{
    test::PrivateDisplay managed({.windowManager = true});
    expectWindowsOfThisProcess(managed.name());

    // A managed window that is minimised (unmapped by its client's request) stays listed, shown no more.
    test::X11TestClient client(managed.name());
    const uint32_t window = client.create({.applicationID = "Chromium", .title = "Later minimised"});
    platform::X11WindowDirectory directory(managed.name());
    // Shown first: the window manager maps a new window when it gets to its request, and one
    // that got to it only after the client's unmap would show the window again for good.
    const auto shown = find(listUntil(directory, [&](const auto& list) {
        const auto w = find(list, window);
        return w && w->mapped;
    }), window);
    ASSERT_TRUE(shown && shown->mapped);
    client.unmap(window);
    const auto windows = listUntil(directory, [&](const auto& list) {
        const auto w = find(list, window);
        return !w || !w->mapped;
    });
    if (const auto w = find(windows, window)) {
        EXPECT_FALSE(w->mapped);
    }
}

// A display of two X screens (":N.0" and ":N.1"), each with its own root: the browser may run on
// either, bare or with a window manager on each screen.
TEST(WindowDirectory, ListsTheWindowsOfEveryScreenOfTheDisplay)
{
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "a window manager on each screen" : "a bare server");
        test::PrivateDisplay twoScreens(
            {.serverArguments = {"-screen", "1", "800x600x24"}, .windowManager = managed, .managedScreens = 2});
        test::X11TestClient first(twoScreens.name() + ".0");
        test::X11TestClient second(twoScreens.name() + ".1");
        const uint32_t onFirst = first.create({.title = "On the first screen", .geometry = {10, 10, 320, 200}});
        const uint32_t onSecond = second.create(
            {.title = "On the second screen", .geometry = {500, 10, 400, 200}, .background = qRgb(0, 0, 200)});
        // The display's default screen is the first; the directory is asked through it.
        platform::X11WindowDirectory directory(twoScreens.name(), {});
        const QList<CapturableWindow> windows = listUntil(directory, [&](const auto& list) {
            return find(list, onFirst) && find(list, onFirst)->mapped && find(list, onSecond) &&
                find(list, onSecond)->mapped;
        });
        ASSERT_TRUE(find(windows, onFirst));
        const auto listed = find(windows, onSecond);
        ASSERT_TRUE(listed) << "the second screen's window is listed";
        EXPECT_EQ(listed->title, "On the second screen");
        EXPECT_EQ(listed->processID, int32_t(::getpid()));
        EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
        if (!managed) {
            // Read from the second screen as shown: the part of the window on that screen (800
            // wide) is the window's colour, the rest black.
            const QImage picture = directory.thumbnail(onSecond, {400, 200});
            ASSERT_EQ(picture.size(), QSize(400, 200));
            EXPECT_EQ(picture.pixel(100, 100), qRgb(0, 0, 200));
            EXPECT_EQ(picture.pixel(350, 100), qRgb(0, 0, 0));
        }
    }
}

TEST(WindowDirectory, MakesASmallPictureOfAWindowAsItIsNow)
{
    test::PrivateDisplay bare(test::PrivateDisplay::Options{});
    test::X11TestClient client(bare.name());
    // Left half red, right half blue.
    const uint32_t window = client.create({.geometry = {0, 10, 800, 400}, .background = qRgb(220, 0, 0)});
    client.fill(window, QRect(400, 0, 400, 400), qRgb(0, 0, 210));
    const uint32_t tall = client.create({.geometry = {900, 0, 100, 1000}, .background = qRgb(0, 160, 0)});
    // Partly off the screen: the part on it is read, the rest stays black.
    const uint32_t aside = client.create({.geometry = {-300, 500, 400, 200}, .background = qRgb(0, 160, 0)});
    const uint32_t translucent = client.create({.geometry = {0, 0, 64, 64}, .depth = 32,
                                                .background = qRgba(0, 0, 0, 0)});
    const uint32_t hidden = client.create({.geometry = {0, 0, 64, 64}, .map = false});
    client.sync();
    platform::X11WindowDirectory directory(bare.name(), {});

    const QImage picture = directory.thumbnail(window, {160, 90});
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(160, 80)) << "fitted, aspect kept";
    EXPECT_FALSE(picture.hasAlphaChannel());
    EXPECT_EQ(picture.pixel(10, 40), qRgb(220, 0, 0));
    EXPECT_EQ(picture.pixel(150, 40), qRgb(0, 0, 210));
    // Each thumbnail column is the mean of five window columns: the halves meet between 79 and 80.
    EXPECT_EQ(picture.pixel(79, 0), qRgb(220, 0, 0));
    EXPECT_EQ(picture.pixel(80, 0), qRgb(0, 0, 210));
    const QImage offScreen = directory.thumbnail(aside, {160, 90});
    ASSERT_EQ(offScreen.size(), QSize(160, 80));
    EXPECT_EQ(offScreen.pixel(150, 40), qRgb(0, 160, 0)) << "the part on the screen";
    EXPECT_EQ(offScreen.pixel(10, 40), qRgb(0, 0, 0));
    // Reading left the window as it was: nothing drawn in it was lost.
    EXPECT_EQ(directory.thumbnail(window, {160, 90}), picture);

    const QImage thin = directory.thumbnail(tall, {160, 90});
    EXPECT_EQ(thin.size(), QSize(9, 90));
    EXPECT_EQ(thin.pixel(4, 45), qRgb(0, 160, 0));
    EXPECT_EQ(directory.thumbnail(tall, {2000, 2000}).size(), QSize(100, 1000)) << "never larger than the window";

    const QImage clear = directory.thumbnail(translucent, {32, 32});
    ASSERT_FALSE(clear.isNull());
    EXPECT_TRUE(clear.hasAlphaChannel());
    EXPECT_EQ(qAlpha(clear.pixel(5, 5)), 0);

    EXPECT_TRUE(directory.thumbnail(hidden, {160, 90}).isNull());
    // Created last: it covers the others.
    const uint32_t huge = client.create({.geometry = {0, 0, 4097, 4096}});
    EXPECT_TRUE(directory.thumbnail(huge, {160, 90}).isNull()) << "more pixels than a thumbnail may read";
    EXPECT_TRUE(directory.thumbnail(0x7fffff, {160, 90}).isNull());
    EXPECT_TRUE(directory.thumbnail(window, {}).isNull());
    client.destroy(window);
    client.sync();
    EXPECT_TRUE(directory.thumbnail(window, {160, 90}).isNull());
    EXPECT_TRUE(platform::X11WindowDirectory(QStringLiteral(":4093"), {}).thumbnail(tall, {160, 90}).isNull());
}

TEST(WindowDirectory, IsUnavailableWithoutCompositeOrADisplay)
{
    test::PrivateDisplay bare({.serverArguments = {"-extension", "Composite"}});
    for (const QString& name : {bare.name(), QStringLiteral(":4093")}) {
        SCOPED_TRACE(name.toStdString());
        platform::X11WindowDirectory directory(name);
        EXPECT_EQ(directory.access(), platform::DisplayAccess::unavailable) << "it answers, but cannot capture";
        try {
            directory.windows();
            ADD_FAILURE() << "listed";
        } catch (const WickError& error) {
            EXPECT_EQ(error.description(), "Window capture needs an X11 session with the Composite extension. Log "
                                           "in to an X11 session, then refresh the window list.");
        }
    }
}

} // namespace
