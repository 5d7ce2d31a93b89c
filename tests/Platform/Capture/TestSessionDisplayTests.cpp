// The display of scripts/test-session, used for real: a window is mapped on the Xvfb server and
// its pixels are read back from the screen, not from the widget's own rendering.

#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using wick::test::waitUntil;

namespace {

class Swatch : public QWidget {
public:
    explicit Swatch(QColor color) : m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_color);
    }

private:
    QColor m_color;
};

TEST(TestSessionDisplay, AWindowIsShownOnTheXServerAndReadBackFromTheScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "this test needs the Xvfb display";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->geometry().size(), QSize(1920, 1080));

    for (const QColor color : {QColor(200, 30, 40), QColor(20, 180, 60)}) {
        SCOPED_TRACE(color.name().toStdString());
        Swatch window(color);
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setGeometry(100, 120, 240, 160);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

        // Grab the screen's root window where the widget sits: these are the X server's pixels.
        auto centre = [&] {
            const QPoint at = window.mapToGlobal(window.rect().center());
            return screen->grabWindow(0, at.x() - 5, at.y() - 5, 10, 10).toImage().pixelColor(5, 5);
        };
        EXPECT_TRUE(waitUntil([&] { return centre() == color; }))
            << "the screen shows " << centre().name().toStdString();
        window.hide();
    }
}

} // namespace
