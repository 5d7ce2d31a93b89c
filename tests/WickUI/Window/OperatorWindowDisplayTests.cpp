// The whole operator window on the X display, as the operator sees it: at every size from its
// minimum to its default the strip shows each card whole, the on-air card's OUTPUT tag and
// advance line included. Screenshots with a movie on air are kept under the build's artifacts
// folder for a person to look at.
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Model/WickModel.h"
#include "WickCore/Import/DeckImporter.h"
#include "Platform/Core/OperatorError.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/MonitorView.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/CleanOutputWindow.h"
#include "WickUI/Window/FocusRing.h"
#include "WickUI/Window/TextEditing.h"
#include "WickUI/Window/TimelineClip.h"

#include "support/AccessibleBridge.h"
#include "support/ModelRig.h"
#include "support/StripOfWindow.h"
#include "support/MovieFixture.h"
#include "support/WelcomeAndMovie.h"
#include "support/OpenedShow.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QLabel>
#include <QFile>
#include <QMessageBox>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QUrl>
#include <iostream>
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
using wick::test::stripOf;
using wick::test::waitUntil;

namespace {

QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    return QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name);
}

// The PREVIEW and OUTPUT pictures, in that order.
QList<QWidget*> monitorPictures(QWidget& window)
{
    QList<QWidget*> pictures;
    for (QWidget* widget : window.findChildren<QWidget*>(QStringLiteral("monitorPicture")))
        if (widget->isVisible())
            pictures.append(widget);
    std::sort(pictures.begin(), pictures.end(),
              [&](QWidget* a, QWidget* b) { return a->mapTo(&window, QPoint()).x() < b->mapTo(&window, QPoint()).x(); });
    return pictures;
}

// Whether CLIP lies whole in the strip's view.
bool inSight(MagneticTimelineView& strip, TimelineClip* clip)
{
    QWidget* viewport = strip.scrollArea()->viewport();
    return clip && viewport->rect().contains(QRect(clip->mapTo(viewport, QPoint()), clip->size()));
}

TimelineClip* clipOf(MagneticTimelineView& strip, const platform::Uuid& id)
{
    for (TimelineClip* clip : strip.clips())
        if (clip->item().id() == id)
            return clip;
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
    test::WelcomeAndMovie show;
    WickModel& model = *show.rig;
    const TimelineItem onAir = show.movie;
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
        {{1080, 800}, "OperatorWindow-movie-on-air-smallest.png"},
    };
    // The smallest window is as wide as ever; it is as high as the strip with its cards whole,
    // the transport and both monitors at their least picture take (a laptop screen's window is
    // tested in OperatorWindowScreenDisplayTests).
    EXPECT_EQ(window.minimumWidth(), OperatorView::kMinimumWidth);
    EXPECT_GE(window.minimumHeight(), OperatorView::kMinimumHeight);
    EXPECT_LE(window.minimumHeight(), OperatorWindow::kDefaultHeight);
    for (const Size& s : sizes) {
        // A size below the window's smallest is the smallest.
        const QSize size = s.size.expandedTo(window.minimumSize());
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window.resize(size);
        // The window manager may be slow to answer on a busy machine.
        ASSERT_TRUE(waitUntil([&] { return window.size() == size; }, std::chrono::seconds(30)));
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
        // The program monitor stays the operator's main picture, and Preview beside it.
        const QList<QWidget*> pictures = monitorPictures(window);
        ASSERT_EQ(pictures.size(), 2);
        for (QWidget* picture : pictures) {
            const QRectF area = MonitorView::pictureArea(picture->size());
            EXPECT_GE(area.width(), 320) << picture->accessibleName().toStdString() << " " << area.width() << "x"
                                         << area.height();
            EXPECT_GE(area.height(), 180) << picture->accessibleName().toStdString() << " " << area.width() << "x"
                                          << area.height();
            EXPECT_TRUE(QRect(QPoint(), window.size()).contains(QRect(picture->mapTo(&window, QPoint()), picture->size())));
        }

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

TEST(OperatorWindowDisplay, WhatIsOnAirAndInPreviewStaysInSightOnALongShow)
{
    theme::apply(*qApp);
    ModelRig rig(true);
    WickModel& model = *rig;
    QList<TimelineSection> decks;
    for (int n = 0; n < 10; ++n)
        decks.append(test::pictureDeck(QStringLiteral("Deck %1").arg(n + 1), 10));
    // The 71st card advances by itself to the 72nd.
    decks[7].items[0].advance = TimelineAdvance::after(0.2);
    test::openShow(rig, TimelineDocument(QStringLiteral("Long show"), decks));
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_EQ(items.size(), 100);

    OperatorWindow window(model);
    window.move(0, 0);
    window.resize(window.minimumSize());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitUntil([&] { return window.size() == window.minimumSize(); }));
    MagneticTimelineView* strip = stripOf(window);
    ASSERT_NE(strip, nullptr);
    QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 10 * MagneticTimelineView::cardStep());

    // Take from the 33rd card, then Next by the operator's key: the card on air is always whole in
    // sight.
    model.select(items[32].id());
    model.take();
    ASSERT_EQ(model.show().cursorID(), items[32].id());
    EXPECT_TRUE(inSight(*strip, clipOf(*strip, items[32].id())));
    for (int n = 33; n <= 40; ++n) {
        SCOPED_TRACE(n);
        QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return model.show().cursorID() == items[n].id(); }));
        EXPECT_TRUE(inSight(*strip, clipOf(*strip, items[n].id()))) << "scrolled to " << bar->value();
    }

    // Home and End go to the first and the last card.
    strip->scrollArea()->setFocus();
    QTest::keyClick(strip->scrollArea(), Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(inSight(*strip, strip->clips().first()));
    QTest::keyClick(strip->scrollArea(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(inSight(*strip, strip->clips().last()));
    // From a card they move the focus along.
    strip->clips()[98]->setFocus();
    QTest::keyClick(strip->clips()[98], Qt::Key_Home);
    EXPECT_EQ(QApplication::focusWidget(), strip->clips().first());
    EXPECT_EQ(bar->value(), 0);

    // One notch of the wheel moves about one card.
    {
        QWidget* viewport = strip->scrollArea()->viewport();
        const QPointF at = viewport->rect().center();
        QWheelEvent notch(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &notch);
        EXPECT_NEAR(bar->value(), MagneticTimelineView::cardStep(), 12);
    }

    // Putting a far card in Preview brings it into sight.
    model.select(items[90].id());
    EXPECT_TRUE(inSight(*strip, clipOf(*strip, items[90].id()))) << "scrolled to " << bar->value();

    // An automatic advance, with the strip scrolled away to the start.
    QTest::keyClick(strip->scrollArea(), Qt::Key_Home);
    model.select(items[70].id());
    QTest::keyClick(strip->scrollArea(), Qt::Key_Home);
    ASSERT_EQ(bar->value(), 0);
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.show().cursorID() == items[71].id(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(inSight(*strip, clipOf(*strip, items[71].id()))) << "scrolled to " << bar->value();

    // An import, with the strip at the start, scrolls to what it added at the end.
    QTest::keyClick(strip->scrollArea(), Qt::Key_Home);
    ASSERT_EQ(bar->value(), 0);
    model.setInsertion(TimelineInsertion::end());
    rig.import({rig.png(QStringLiteral("added.png"))});
    ASSERT_EQ(model.show().document().items().size(), 101);
    const platform::Uuid added = model.show().document().items().last().id();
    QTest::qWait(50);
    EXPECT_TRUE(inSight(*strip, clipOf(*strip, added))) << "scrolled to " << bar->value();
}

TEST(OperatorWindowDisplay, AnAlertNamesTheFileOrPackageItIsAbout)
{
    theme::apply(*qApp);
    ModelRig rig(true);
    WickModel& model = *rig;
    OperatorWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto alert = [&] { return window.view().errorAlert(); };

    // A text file named as a PDF: the importer's sentence as it stands, under the file's name.
    const QString fake = rig.folder.filePath(QStringLiteral("Quarterly notes.pdf"));
    {
        QFile file(fake);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Just some notes, not a PDF.\n");
    }
    const QString sentence = [&] {
        try {
            DeckImporter::load(fake);
        } catch (const OperatorError& error) {
            return error.description();
        }
        return QString();
    }();
    ASSERT_FALSE(sentence.isEmpty());
    rig.import({fake});
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->isVisible(); }));
    EXPECT_EQ(alert()->text(), QString::fromUtf8("\u201CQuarterly notes.pdf\u201D"));
    EXPECT_EQ(alert()->informativeText(), sentence);
    EXPECT_EQ(model.error(), sentence);
    EXPECT_EQ(alert()->windowTitle(), "Timeline or output issue");
    onScreen(*alert()).save(artifact(QStringLiteral("OperatorWindow-alert-names-the-file.png")));
    alert()->accept();
    ASSERT_TRUE(waitUntil([&] { return !model.error(); }));

    // A package whose timeline is damaged: named by the package.
    const QString package = rig.folder.filePath(QStringLiteral("Spring Gala.stagelarkshow"));
    ASSERT_TRUE(QDir().mkpath(package));
    {
        QFile file(QDir(package).filePath(QStringLiteral("timeline.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    model.open(package);
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->isVisible(); }, std::chrono::seconds(30)));
    EXPECT_EQ(alert()->text(), QString::fromUtf8("\u201CSpring Gala.stagelarkshow\u201D"));
    EXPECT_EQ(alert()->informativeText(), *model.error());
    alert()->accept();
    ASSERT_TRUE(waitUntil([&] { return !model.error(); }));

    // An error about no file keeps the alert's own heading.
    model.setError(QStringLiteral("Something about the output."));
    ASSERT_TRUE(waitUntil([&] { return alert()->isVisible(); }));
    EXPECT_EQ(alert()->text(), "Timeline or output issue");
    alert()->accept();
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
    // The first Tab from the strip goes to its first card, not to the tile at the row's end.
    MagneticTimelineView* timeline = stripOf(window);
    ASSERT_NE(timeline, nullptr);
    QTest::keyClick(strip, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), timeline->clips().first())
        << QApplication::focusWidget()->accessibleName().toStdString();
    strip->setFocus(Qt::OtherFocusReason);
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

// The bridge serves the desktop's accessibility bus from the start, as it does for a person with a
// screen reader on.
const bool bridgeSwitchedOn = [] {
    test::AccessibleBridge::switchOn();
    return true;
}();

// The role names the bridge gives Qt's roles, for the walk through Qt's own interface.
QString roleName(QAccessible::Role role)
{
    static const QHash<QAccessible::Role, QString> names{
        {QAccessible::PushButton, QStringLiteral("push button")}, {QAccessible::CheckBox, QStringLiteral("check box")},
        {QAccessible::RadioButton, QStringLiteral("radio button")}, {QAccessible::ComboBox, QStringLiteral("combo box")},
        {QAccessible::EditableText, QStringLiteral("text")},      {QAccessible::Slider, QStringLiteral("slider")},
        {QAccessible::SpinBox, QStringLiteral("spin button")},    {QAccessible::PageTab, QStringLiteral("page tab")},
        {QAccessible::Link, QStringLiteral("link")},              {QAccessible::ListItem, QStringLiteral("list item")},
        {QAccessible::Dial, QStringLiteral("dial")},              {QAccessible::ProgressBar, QStringLiteral("progress bar")},
        {QAccessible::Canvas, QStringLiteral("canvas")},          {QAccessible::Client, QStringLiteral("filler")},
        {QAccessible::ScrollBar, QStringLiteral("scroll bar")},   {QAccessible::StaticText, QStringLiteral("label")},
        {QAccessible::Graphic, QStringLiteral("image")},          {QAccessible::Window, QStringLiteral("frame")},
        {QAccessible::Dialog, QStringLiteral("dialog")},          {QAccessible::Grouping, QStringLiteral("panel")},
    };
    return names.value(role, QStringLiteral("unknown"));
}

// The same tree read through Qt's accessibility interface, where the desktop has no bus.
test::AccessibleNode throughQt(QAccessibleInterface* node)
{
    test::AccessibleNode read;
    if (!node)
        return read;
    read.name = node->text(QAccessible::Name);
    read.description = node->text(QAccessible::Description);
    read.role = roleName(node->role());
    read.visible = !node->state().invisible;
    if (QAccessibleActionInterface* actions = node->actionInterface())
        for (const QString& action : actions->actionNames())
            read.keyBindings.append(actions->keyBindingsForAction(action));
    read.keyBindings.removeAll(QString());
    for (int n = 0; n < node->childCount(); ++n)
        read.children.append(throughQt(node->child(n)));
    return read;
}

// What the operator can press, pick, type into or drag, and the scroll areas that hold them; a
// decorative symbol or a plain text is not a control.
bool isControl(const test::AccessibleNode& node)
{
    static const QSet<QString> controls{
        QStringLiteral("push button"),  QStringLiteral("check box"),   QStringLiteral("radio button"),
        QStringLiteral("combo box"),    QStringLiteral("text"),        QStringLiteral("password text"),
        QStringLiteral("slider"),       QStringLiteral("spin button"), QStringLiteral("page tab"),
        QStringLiteral("link"),         QStringLiteral("list item"),   QStringLiteral("dial"),
        QStringLiteral("progress bar"), QStringLiteral("canvas"),      QStringLiteral("toggle button"),
        QStringLiteral("scroll pane")};
    return controls.contains(node.role);
}

struct Walk {
    QStringList unnamed;     // controls with no name, by path
    QStringList markup;      // names and descriptions that carry markup
    QList<test::AccessibleNode> nodes; // every shown node, children left out
};

void walk(const test::AccessibleNode& node, const QString& path, Walk& into)
{
    if (!node.visible)
        return;
    const QString here = path + QStringLiteral("/") + node.role + QStringLiteral(":") + node.name;
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z][^<>]*>"));
    for (const QString& text : {node.name, node.description})
        if (tag.match(text).hasMatch())
            into.markup.append(here + QStringLiteral(" reads \"") + text + QStringLiteral("\""));
    if (isControl(node) && node.name.trimmed().isEmpty())
        into.unnamed.append(here);
    test::AccessibleNode flat = node;
    flat.children.clear();
    into.nodes.append(flat);
    for (const test::AccessibleNode& child : node.children)
        walk(child, here, into);
}

} // namespace

TEST(OperatorWindowDisplay, EveryControlHasANameThatSaysWhatItDoes)
{
    theme::apply(*qApp);
    // The model's own Google workspace, so that the Google sheet is the real one; a movie, so that
    // the inspector shows its end rule.
    test::OwnWorkspaceModel own;
    WickModel& model = *own;
    MovieFixture movies;
    model.importURLs({QUrl::fromLocalFile(movies.pattern(QStringLiteral("clip.mp4"), 320, 180, 2.0))},
                     TimelineInsertion::end());
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 3);
    ASSERT_EQ(items.last().kind, TimelineItem::Kind::video);
    model.select(items[0].id());
    model.take();
    model.select(items.last().id());
    OperatorWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model.setGoogleSheetRequested(true);
    ASSERT_TRUE(window.view().googleSheet() && window.view().googleSheet()->isVisible());
    CleanOutputWindow clean(model);
    clean.setAttribute(Qt::WA_DeleteOnClose, false);
    clean.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clean));

    // Read as the screen reader reads it: over the accessibility bus where the session has one,
    // else through Qt's interface, which is what the bridge serves.
    QList<test::AccessibleNode> windows;
    if (const auto read = test::AccessibleBridge::windows(std::chrono::seconds(60))) {
        windows = *read;
    } else {
        std::cout << "[ walk ] through Qt's accessibility interface: " << test::AccessibleBridge::lastProblem().toStdString()
                  << std::endl;
        for (QWidget* root : {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.view().googleSheet()),
                              static_cast<QWidget*>(&clean)})
            windows.append(throughQt(QAccessible::queryAccessibleInterface(root)));
    }
    Walk walked;
    for (const test::AccessibleNode& root : windows)
        walk(root, QString(), walked);
    QStringList names;
    for (const test::AccessibleNode& node : walked.nodes)
        names.append(node.name);
    const auto named = [&](const QString& role, const QString& name) {
        return std::any_of(walked.nodes.begin(), walked.nodes.end(),
                           [&](const test::AccessibleNode& node) { return node.role == role && node.name == name; });
    };
    ASSERT_TRUE(names.contains(QStringLiteral("Take Preview"))) << names.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(walked.unnamed.isEmpty()) << walked.unnamed.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(walked.markup.isEmpty()) << walked.markup.join(QStringLiteral("\n")).toStdString();

    // The commands by what they do, each monitor, and each card by its title and state.
    for (const QString& expected :
         {QStringLiteral("Take Preview"), QStringLiteral("Next item"), QStringLiteral("Clear"), QStringLiteral("Blackout"),
          QStringLiteral("Disable Output"), QStringLiteral("Output window"), QStringLiteral("PREVIEW monitor"),
          QStringLiteral("OUTPUT monitor"), items[0].title() + QStringLiteral(", playable, manual, on the output"),
          items.last().title() + QStringLiteral(", playable, manual, in Preview"),
          QStringLiteral("Original Google Slides deck link")})
        EXPECT_TRUE(names.contains(expected)) << expected.toStdString() << " not among: "
                                              << names.join(QStringLiteral(" | ")).toStdString();
    // The scroll areas by what they hold, the pickers by what they set.
    for (const QString& area : {QStringLiteral("Magnetic timeline"), QStringLiteral("Item settings")})
        EXPECT_TRUE(named(QStringLiteral("scroll pane"), area) || named(QStringLiteral("filler"), area))
            << area.toStdString();
    for (const QString& picker :
         {QStringLiteral("Advance"), QStringLiteral("When video ends"), QStringLiteral("Local monitor")})
        EXPECT_TRUE(named(QStringLiteral("combo box"), picker)) << picker.toStdString() << " not among: " << [&] {
            QStringList pickers;
            for (const test::AccessibleNode& node : walked.nodes)
                if (node.role == QLatin1String("combo box"))
                    pickers.append(node.name);
            return pickers.join(QStringLiteral(" | ")).toStdString();
        }();
    // Each insertion point tells where it lies, and no two alike.
    QStringList gaps;
    for (const test::AccessibleNode& node : walked.nodes)
        if (node.name.startsWith(QStringLiteral("Insert at this point in the timeline")))
            gaps.append(node.name);
    EXPECT_GE(gaps.size(), 5);
    EXPECT_EQ(QSet<QString>(gaps.begin(), gaps.end()).size(), gaps.size()) << gaps.join(QStringLiteral("\n")).toStdString();
    EXPECT_FALSE(gaps.contains(QStringLiteral("Insert at this point in the timeline")));
    // Take gives the operator's key.
    for (const test::AccessibleNode& node : walked.nodes) {
        if (node.name != QLatin1String("Take Preview"))
            continue;
        const QString told = node.description + QStringLiteral(" ") + node.keyBindings.join(QStringLiteral(" "));
        EXPECT_TRUE(told.contains(QStringLiteral("Ctrl+Return"))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("Num"))) << told.toStdString();
    }
    window.view().googleSheet()->reject();
}
