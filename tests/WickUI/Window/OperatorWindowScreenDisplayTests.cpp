// The operator window on the screens of common laptops, each an X server of its own with a window
// manager: the window opens inside the screen's free area; at 1366x768 the card on air, both
// monitors at their smallest picture or more and the transport lie whole on the screen; at
// 1280x720 the card on air and the transport do. A movie that starts does not make the window
// grow, and a second Take of the card on air brings it back into the strip's view with the
// insertion point after it. Screenshots of each screen are kept under the build's artifacts folder.
//
// Qt shows its windows on one display per process, so each screen's part runs in a child of this
// program on that screen's display (the test named Screen below, which skips itself elsewhere).
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/MonitorView.h"
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineClip.h"
#include "WickUI/Window/TimelineGap.h"

#include "support/ModelRig.h"
#include "support/StripOfWindow.h"
#include "support/WelcomeAndMovie.h"
#include "support/OpenedShow.h"
#include "support/PrivateDisplay.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::ModelRig;
using wick::test::stripOf;
using wick::test::waitUntil;

namespace {

const char* const kScreenVariable = "WICK_OPERATOR_SCREEN";

QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    return QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name);
}

// WIDGET's rectangle on the screen.
QRect onScreen(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint()), widget.size());
}

// Whether WIDGET lies whole in the strip's view.
bool inStripView(MagneticTimelineView& strip, const QWidget* widget)
{
    QWidget* viewport = strip.scrollArea()->viewport();
    return widget && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint()), widget->size()));
}

TimelineClip* liveClip(MagneticTimelineView& strip)
{
    for (TimelineClip* clip : strip.clips())
        if (clip->onOutput())
            return clip;
    return nullptr;
}

// The insertion point right after CLIP in the row.
TimelineGap* gapAfter(MagneticTimelineView& strip, const TimelineClip& clip)
{
    QWidget* content = strip.scrollArea()->widget();
    const int right = clip.mapTo(content, QPoint(clip.width(), 0)).x();
    TimelineGap* after = nullptr;
    for (TimelineGap* gap : strip.gaps()) {
        const int left = gap->mapTo(content, QPoint()).x();
        if (left >= right - 1 && (!after || left < after->mapTo(content, QPoint()).x()))
            after = gap;
    }
    return after;
}

// What the screen shows now, kept as NAME.
void keepScreenshot(QScreen& screen, const QString& name)
{
    EXPECT_TRUE(screen.grabWindow(0).toImage().save(artifact(name)));
}

// Everything the operator must reach on SCREEN without moving the window: the card on air whole,
// the transport and, where MONITORS, both monitor pictures of at least the smallest size.
void expectInSight(QWidget& window, const QRect& free, bool monitors)
{
    MagneticTimelineView* strip = stripOf(window);
    ASSERT_NE(strip, nullptr);
    TimelineClip* live = liveClip(*strip);
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(inStripView(*strip, live)) << "the card on air lies outside the strip's view";
    EXPECT_TRUE(free.contains(onScreen(*live))) << "the card on air reaches below the screen";
    for (const char* name : {"takeButton", "nextButton", "clearButton", "blackoutButton", "disableButton"}) {
        auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(free.contains(onScreen(*button))) << name << " lies outside the screen";
        EXPECT_TRUE(onScreen(window).contains(onScreen(*button))) << name << " lies outside the window";
    }
    if (!monitors)
        return;
    int pictures = 0;
    for (QWidget* picture : window.findChildren<QWidget*>(QStringLiteral("monitorPicture"))) {
        if (!picture->isVisible())
            continue;
        ++pictures;
        const QRectF area = MonitorView::pictureArea(picture->size());
        EXPECT_GE(area.width(), MonitorView::kSmallestPicture.width()) << area.width() << "x" << area.height();
        EXPECT_GE(area.height(), MonitorView::kSmallestPicture.height()) << area.width() << "x" << area.height();
        EXPECT_TRUE(free.contains(onScreen(*picture))) << "a monitor lies outside the screen";
    }
    EXPECT_EQ(pictures, 2);
}

} // namespace

// One screen's part, in a child on that screen's display.
TEST(OperatorWindowOnOneScreen, Screen)
{
    const QString screenName = qEnvironmentVariable(kScreenVariable);
    if (screenName.isEmpty())
        GTEST_SKIP() << "runs as a child of OperatorWindowOnLaptopScreens";
    const bool monitors = screenName == QStringLiteral("1366x768");
    theme::apply(*qApp);
    test::WelcomeAndMovie show;
    ModelRig& rig = show.rig;
    WickModel& model = *rig;
    const TimelineItem onAir = show.movie;

    // As the application opens it: no size or place of the test's.
    OperatorWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window manager has put its frame round the window.
    ASSERT_TRUE(waitUntil([&] { return window.frameGeometry().top() < window.geometry().top(); }, std::chrono::seconds(20)));
    QTest::qWait(300);
    const QRect free = window.screen()->availableGeometry();
    EXPECT_TRUE(free.contains(window.frameGeometry()))
        << "the window " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " on a free area of " << free.width()
        << "x" << free.height();

    model.select(onAir.id());
    const QSize before = window.size();
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));
    QTest::qWait(300);
    // The movie's output status takes the room it kept: the window does not grow.
    EXPECT_EQ(window.size(), before);
    EXPECT_TRUE(free.contains(window.frameGeometry()));
    expectInSight(window, free, monitors);
    keepScreenshot(*window.screen(), QStringLiteral("OperatorWindow-on-%1-screen.png").arg(screenName));

    // At the window's least height too: what a movie adds (its output status, its clock) takes
    // room kept for it, so the window stays as it is when one starts.
    model.disable();
    ASSERT_TRUE(waitUntil([&] { return !model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));
    QTest::qWait(300);
    const QSize least = window.minimumSize();
    window.resize(least);
    ASSERT_TRUE(waitUntil([&] { return window.size() == least; }, std::chrono::seconds(20)));
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));
    QTest::qWait(300);
    EXPECT_EQ(window.minimumSize(), least);
    EXPECT_EQ(window.size(), least);
    expectInSight(window, free, false);
    window.resize(before);
    ASSERT_TRUE(waitUntil([&] { return window.size() == before; }, std::chrono::seconds(20)));

    // A long show scrolled away from the card on air: Take it again, and it comes back whole with
    // the insertion point after it.
    QList<TimelineSection> decks;
    for (int n = 0; n < 4; ++n)
        decks.append(test::pictureDeck(QStringLiteral("Deck %1").arg(n + 1), 8));
    test::openShow(rig, TimelineDocument(QStringLiteral("Long show"), decks));
    const QList<TimelineItem> items = model.show().document().items();
    MagneticTimelineView* strip = stripOf(window);
    ASSERT_NE(strip, nullptr);
    for (const int at : {20, 7}) {
        SCOPED_TRACE(at);
        model.select(items[at].id());
        model.take();
        QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }, std::chrono::seconds(10)));
        bar->setValue(at > 10 ? 0 : bar->maximum());
        QTest::qWait(50);
        TimelineClip* live = liveClip(*strip);
        ASSERT_NE(live, nullptr);
        ASSERT_FALSE(inStripView(*strip, live));
        model.take();
        // The bound only decides how long a busy machine is given to lay the row out.
        EXPECT_TRUE(waitUntil([&] { return inStripView(*strip, live) && inStripView(*strip, gapAfter(*strip, *live)); },
                              std::chrono::seconds(10)))
            << "scrolled to " << bar->value();
        EXPECT_TRUE(inStripView(*strip, live)) << "scrolled to " << bar->value();
        EXPECT_TRUE(inStripView(*strip, gapAfter(*strip, *live))) << "scrolled to " << bar->value();
        expectInSight(window, free, monitors);
    }
    keepScreenshot(*window.screen(), QStringLiteral("OperatorWindow-on-%1-screen-long-show.png").arg(screenName));
}

TEST(OperatorWindowOnLaptopScreens, FitsAt1366x768AndKeepsWhatIsOnAirAndTheTransportAt1280x720)
{
    for (const QString& screen : {QStringLiteral("1366x768"), QStringLiteral("1280x720")}) {
        SCOPED_TRACE(screen.toStdString());
        test::PrivateDisplay display(test::PrivateDisplay::Options{{}, true, 1, screen + QStringLiteral("x24")});
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QString::fromLatin1(kScreenVariable), screen);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OperatorWindowOnOneScreen.Screen")});
        ASSERT_TRUE(child.waitForStarted());
        // A sanitizer build on a busy machine is slow; the bound only ends a child that hangs.
        const bool ended = child.waitForFinished(300'000);
        const QString said = QString::fromUtf8(child.readAll());
        ASSERT_TRUE(ended) << said.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("[  PASSED  ] 1 test"))) << said.toStdString();
    }
}
