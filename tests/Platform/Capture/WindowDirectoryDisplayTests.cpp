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

    platform::X11WindowDirectory directory(displayName);
    EXPECT_TRUE(directory.available());
    // A window manager maps a window in its own time, after the client asked for it.
    const QList<CapturableWindow> windows = listUntil(directory, [&](const auto& list) {
        for (uint32_t id : {chromium, firefox, untitled})
            if (!find(list, id) || !find(list, id)->mapped)
                return false;
        return true;
    });
    EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));

    const auto c = find(windows, chromium);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->applicationID, "Chromium");
    EXPECT_EQ(c->applicationName, "Chromium");
    EXPECT_EQ(c->title, QString::fromUtf8("Deck – Präsentation"));
    EXPECT_EQ(c->processID, int32_t(::getpid())) << "the X server's record of the owning process";
    EXPECT_EQ(c->width, 640);
    EXPECT_EQ(c->height, 360);
    EXPECT_TRUE(c->mapped);

    const auto f = find(windows, firefox);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->applicationID, "Firefox");
    EXPECT_EQ(f->title, QString::fromUtf8(brokenUtf8)) << "broken UTF-8 is replaced, not refused";
    EXPECT_TRUE(f->title.contains(QChar::ReplacementCharacter));

    const auto u = find(windows, untitled);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->title.isEmpty());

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
    ASSERT_TRUE(find(listUntil(directory, [&](const auto& list) { return find(list, window).has_value(); }), window));
    client.unmap(window);
    const auto windows = listUntil(directory, [&](const auto& list) {
        const auto w = find(list, window);
        return !w || !w->mapped;
    });
    if (const auto w = find(windows, window)) {
        EXPECT_FALSE(w->mapped);
    }
}

TEST(WindowDirectory, IsUnavailableWithoutCompositeOrADisplay)
{
    test::PrivateDisplay bare({.serverArguments = {"-extension", "Composite"}});
    for (const QString& name : {bare.name(), QStringLiteral(":4093")}) {
        SCOPED_TRACE(name.toStdString());
        platform::X11WindowDirectory directory(name);
        EXPECT_FALSE(directory.available());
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
