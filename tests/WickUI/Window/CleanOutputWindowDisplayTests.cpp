// The clean output window on an X server of its own with two screens (two X screens, each with its
// window manager; Xvfb's Xinerama shows Qt a single screen): full screen by F11 and by a double-click on the screen the window stands on,
// back by Escape, the pointer hidden while it is still, and nothing in the window but the output.
#include "WickUI/Window/CleanOutputWindow.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"

#include "support/ModelRig.h"
#include "support/PrivateDisplay.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace wick;
using wick::test::PrivateDisplay;
using wick::test::waitUntil;

namespace {

// Made before the application connects to a display: the test's own server, 1920 x 1080 beside
// 1280 x 720.
const std::unique_ptr<PrivateDisplay> kDisplay = [] {
    auto display = std::make_unique<PrivateDisplay>(PrivateDisplay::Options{
        {QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("1280x720x24")},
        true, 2});
    qputenv("DISPLAY", display->name().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return display;
}();

} // namespace

TEST(CleanOutputWindowDisplay, GoesFullScreenOnTheScreenItStandsOnAndStaysClean)
{
    ASSERT_TRUE(kDisplay);
    theme::apply(*qApp);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    test::ModelRig rig(true);

    enum class Way { f11, doubleClick };
    for (QScreen* screen : screens) {
        for (const Way way : {Way::f11, Way::doubleClick}) {
            SCOPED_TRACE((screen->name() + (way == Way::f11 ? QStringLiteral(" by F11") : QStringLiteral(" by a double-click")))
                             .toStdString());
            CleanOutputWindow window(*rig);
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            window.setScreen(screen);
            const QRect area = screen->geometry();
            window.move(area.topLeft() + QPoint(60, 60));
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            ASSERT_TRUE(waitUntil([&] { return area.contains(window.frameGeometry().center()); }));
            const QRect normal = window.geometry();
            // Nothing in it an operator could press or type into.
            EXPECT_TRUE(window.findChildren<QAbstractButton*>().isEmpty());
            for (QWidget* part : window.findChildren<QWidget*>())
                EXPECT_EQ(part->focusPolicy() & Qt::TabFocus, 0) << part->metaObject()->className();

            const auto toggle = [&] {
                if (way == Way::f11)
                    QTest::keyClick(&window, Qt::Key_F11);
                else
                    QTest::mouseDClick(window.content(), Qt::LeftButton, {}, window.content()->rect().center());
            };
            toggle();
            EXPECT_TRUE(waitUntil([&] { return window.isFullScreen() && window.geometry() == area; },
                                  std::chrono::seconds(10)))
                << "at " << window.geometry().x() << "," << window.geometry().y() << " " << window.width() << "x"
                << window.height() << " on a screen at " << area.x() << "," << area.y() << " " << area.width() << "x"
                << area.height();
            EXPECT_EQ(window.screen(), screen);
            // Still, the pointer goes; moved, it comes back.
            EXPECT_TRUE(waitUntil([&] { return window.cursor().shape() == Qt::BlankCursor; }, std::chrono::seconds(10)));
            QTest::mouseMove(window.content(), window.content()->rect().center() + QPoint(5, 5));
            EXPECT_TRUE(waitUntil([&] { return window.cursor().shape() != Qt::BlankCursor; }));

            // F11 or a double-click again, or Escape, gives the window back.
            if (way == Way::f11)
                QTest::keyClick(&window, Qt::Key_Escape);
            else
                toggle();
            EXPECT_TRUE(waitUntil([&] { return !window.isFullScreen() && window.geometry().size() == normal.size(); },
                                  std::chrono::seconds(10)));
            EXPECT_NE(window.cursor().shape(), Qt::BlankCursor);
            if (way == Way::f11) {
                toggle();
                EXPECT_TRUE(waitUntil([&] { return window.isFullScreen() && window.geometry() == area; },
                                      std::chrono::seconds(10)));
                toggle();
                EXPECT_TRUE(waitUntil([&] { return !window.isFullScreen(); }, std::chrono::seconds(10)));
            }
        }
    }
}
