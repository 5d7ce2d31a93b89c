// The whole operator window on the X display, as the operator sees it: at every size from its
// minimum to its default the strip shows each card whole, the on-air card's OUTPUT tag and
// advance line included. Screenshots with a movie on air are kept under the build's artifacts
// folder for a person to look at.
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/CleanOutputWindow.h"
#include "WickUI/Window/FocusRing.h"
#include "WickUI/Window/TextEditing.h"
#include "WickUI/Window/TimelineClip.h"

#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::ModelRig;
using wick::test::waitUntil;

namespace {

QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    return QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name);
}

MagneticTimelineView* stripOf(QWidget& window)
{
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (auto* strip = dynamic_cast<MagneticTimelineView*>(widget))
            return strip;
    return nullptr;
}

// What the X server shows where WIDGET lies, read from the root window.
QImage onScreen(QWidget& widget)
{
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return widget.screen()->grabWindow(0, at.x(), at.y(), widget.width(), widget.height()).toImage();
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of COLOUR in AREA of IMAGE.
int count(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 40)
{
    int found = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (near(image.pixelColor(x, y), colour, tolerance))
                ++found;
    return found;
}

} // namespace

TEST(OperatorWindowDisplay, EveryCardShowsWholeWithTheOnAirTagAndAdvanceLineAtEverySize)
{
    theme::apply(*qApp);
    MovieFixture movies;
    const QString movie = movies.pattern(QStringLiteral("ten seconds.mp4"), 640, 360, 10.0, true);
    ModelRig rig(true);
    rig.import({movie});
    WickModel& model = *rig;
    ASSERT_EQ(model.show().document().items().size(), 3);
    const TimelineItem onAir = model.show().document().items().last();
    ASSERT_EQ(onAir.kind, TimelineItem::Kind::video);

    OperatorWindow window(model);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model.select(onAir.id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));

    MagneticTimelineView* strip = stripOf(window);
    ASSERT_NE(strip, nullptr);
    QWidget* viewport = strip->scrollArea()->viewport();
    struct Size {
        QSize size;
        const char* screenshot;
    };
    const Size sizes[] = {
        {{1440, 960}, "OperatorWindow-movie-on-air-1440x960.png"},
        {{1260, 880}, nullptr},
        {{1080, 960}, nullptr},
        {{1440, 800}, nullptr},
        {{1080, 800}, "OperatorWindow-movie-on-air-1080x800.png"},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(s.size.width()).arg(s.size.height()).toStdString());
        window.resize(s.size);
        ASSERT_TRUE(waitUntil([&] { return window.size() == s.size; }));
        QTest::qWait(200);
        // The row never has to be scrolled up or down; every card lies whole inside the viewport.
        EXPECT_EQ(strip->scrollArea()->verticalScrollBar()->maximum(), 0);
        const QList<TimelineClip*> clips = strip->clips();
        ASSERT_EQ(clips.size(), 3);
        TimelineClip* live = nullptr;
        for (TimelineClip* clip : clips) {
            const QRect card(clip->mapTo(viewport, QPoint()), clip->size());
            EXPECT_TRUE(viewport->rect().contains(card)) << clip->item().title().toStdString() << " at y "
                                                         << card.top() << " to " << card.bottom() << " in a viewport "
                                                         << viewport->height() << " high";
            if (clip->item().id() == onAir.id())
                live = clip;
        }
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(live->onOutput());
        EXPECT_EQ(live->ruleText(), "Manual");

        // On the screen: the red OUTPUT tag and the advance line's text in the card's last line.
        const QImage screen = onScreen(window);
        const QPoint at = live->mapTo(&window, QPoint());
        const QRect footLine(at.x() + 5, at.y() + live->height() - 18, live->width() - 10, 14);
        EXPECT_GT(count(screen, QRect(footLine.left(), footLine.top(), 40, footLine.height()), theme::red()), 10);
        EXPECT_GT(count(screen, QRect(footLine.left() + 44, footLine.top(), 60, footLine.height()),
                        QColor(150, 150, 150), 60),
                  5);
        if (s.screenshot) {
            EXPECT_TRUE(screen.save(artifact(QString::fromLatin1(s.screenshot))));
        }
    }
}

TEST(OperatorWindowDisplay, OpensWithTheFocusOnTheStripAndTabMarksEveryControlClearly)
{
    theme::apply(*qApp);
    ModelRig rig(true);
    OperatorWindow window(*rig);
    window.move(0, 0);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* strip = window.findChild<QWidget*>(QStringLiteral("timelineStrip"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == strip; }));
    EXPECT_FALSE(editsText(QApplication::focusWidget()));

    // Every control Tab reaches, from the strip round to the strip, wears the ring on the screen:
    // a line of the focus colour at least as long as the control's visible width and height.
    auto* take = window.findChild<QPushButton*>(QStringLiteral("takeButton"));
    ASSERT_TRUE(take && take->isEnabled());
    const auto ringPixels = [&](QWidget* control) {
        const QRect visible = control->visibleRegion().boundingRect();
        const QImage screen = onScreen(window);
        return count(screen, QRect(control->mapTo(&window, visible.topLeft()), visible.size()), theme::focusRing(), 24);
    };
    const int takeUnmarked = ringPixels(take);
    QStringList visited;
    bool tookTake = false;
    for (int step = 0; step < 300; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (focused == strip)
            break;
        const QString name = focused->accessibleName().isEmpty() ? QString::fromLatin1(focused->metaObject()->className())
                                                                 : focused->accessibleName();
        visited.append(name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FocusRing::target(), focused);
        QTest::qWait(30);
        const QRect visible = focused->visibleRegion().boundingRect();
        ASSERT_FALSE(visible.isEmpty());
        EXPECT_TRUE(waitUntil([&] { return ringPixels(focused) >= visible.width() + visible.height(); }))
            << ringPixels(focused) << " ring pixels on a control of " << visible.width() << "x" << visible.height();
        if (focused == take) {
            tookTake = true;
            EXPECT_LT(takeUnmarked, 10);
            onScreen(window).save(artifact(QStringLiteral("OperatorWindow-focus-on-take.png")));
        }
    }
    EXPECT_EQ(QApplication::focusWidget(), strip) << "Tab did not come round: " << visited.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(tookTake) << visited.join(QStringLiteral(", ")).toStdString();
    EXPECT_GT(visited.size(), 20) << visited.join(QStringLiteral(", ")).toStdString();
}

namespace {

// Every control under ROOT in the accessibility tree that has no name, as "role at path".
void unnamedControls(QAccessibleInterface* node, const QString& path, QStringList& found, QStringList& all)
{
    if (!node || node->state().invisible)
        return;
    // What the operator can press, pick, type into or drag, and the monitors; decorative symbols
    // (graphics) and plain texts are not controls.
    static const QSet<QAccessible::Role> controls{
        QAccessible::PushButton, QAccessible::CheckBox,  QAccessible::RadioButton,  QAccessible::ComboBox,
        QAccessible::EditableText, QAccessible::Slider,  QAccessible::SpinBox,      QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::PageTab, QAccessible::Link,       QAccessible::ListItem,
        QAccessible::Dial,         QAccessible::ProgressBar, QAccessible::Canvas};
    const bool monitor = node->object() && node->object()->objectName() == QLatin1String("monitorPicture");
    QString name = node->text(QAccessible::Name);
    // A picker's name is its label (the desktop reads it through the label relation).
    for (const auto& [other, relation] : node->relations(QAccessible::Label))
        if (name.isEmpty() && other)
            name = other->text(QAccessible::Name);
    const QString here = path + QStringLiteral("/") + QString::number(int(node->role()), 16) + QStringLiteral(":") + name;
    if (controls.contains(node->role()) || monitor) {
        all.append(name);
        if (name.trimmed().isEmpty())
            found.append(here + QStringLiteral(" ") + (node->object() ? node->object()->metaObject()->className() : ""));
    }
    for (int n = 0; n < node->childCount(); ++n)
        unnamedControls(node->child(n), here, found, all);
}

} // namespace

TEST(OperatorWindowDisplay, EveryControlHasANameThatSaysWhatItDoes)
{
    theme::apply(*qApp);
    // The model's own Google workspace, so that the Google sheet is the real one.
    test::OwnWorkspaceModel own;
    WickModel& model = *own;
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 2);
    model.select(items[0].id());
    model.take();
    model.select(items[1].id());
    OperatorWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model.setGoogleSheetRequested(true);
    ASSERT_TRUE(window.view().googleSheet() && window.view().googleSheet()->isVisible());
    CleanOutputWindow clean(model);
    clean.setAttribute(Qt::WA_DeleteOnClose, false);
    clean.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clean));

    QStringList names;
    for (QWidget* root : {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.view().googleSheet()),
                          static_cast<QWidget*>(&clean)}) {
        SCOPED_TRACE(root->windowTitle().toStdString());
        QStringList unnamed;
        unnamedControls(QAccessible::queryAccessibleInterface(root), QString(), unnamed, names);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("\n")).toStdString();
    }
    // The commands by what they do, each monitor, and each card by its title and state.
    for (const QString& expected :
         {QStringLiteral("Take Preview"), QStringLiteral("Next item"), QStringLiteral("Clear"), QStringLiteral("Blackout"),
          QStringLiteral("Disable Output"), QStringLiteral("Output window"), QStringLiteral("PREVIEW monitor"),
          QStringLiteral("OUTPUT monitor"), items[0].title() + QStringLiteral(", playable, manual, on the output"),
          items[1].title() + QStringLiteral(", playable, manual, in Preview"),
          QStringLiteral("Original Google Slides deck link")})
        EXPECT_TRUE(names.contains(expected)) << expected.toStdString() << " not among: "
                                              << names.join(QStringLiteral(" | ")).toStdString();
    window.view().googleSheet()->reject();
}
