// The Google Slides sheet as a real window on the X display of the test session: window-modal and
// transient for the operator window, mapped at its fixed size, and drawn in the dark palette with
// the live preview. The screenshot read back from the X server is kept for review under
// $WICK_ARTEFACTS_DIR (default: "artefacts" in the working folder) as google-slides-sheet.png.

#include "WickUI/Google/GoogleSlidesSheet.h"

#include "WickUI/Google/GoogleOnlineSection.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/PngPreview.h"
#include "WickUI/Window/Theme.h"

#include <QScrollArea>

#include "support/GoogleSlidesRig.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace wick;
using test::GoogleSlidesRig;

namespace {

QString artefactsFolder()
{
    const QString chosen = qEnvironmentVariable("WICK_ARTEFACTS_DIR");
    return chosen.isEmpty() ? QDir::current().filePath(QStringLiteral("artefacts")) : chosen;
}

// A captured slide: a white page with a teal band, as a browser window showing a deck would.
QByteArray slideFrame()
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 640, 120), QColor(0, 128, 128));
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(QRect(0, 160, 640, 120), Qt::AlignCenter, QStringLiteral("Quarterly review"));
    painter.end();
    return test::encode(image, "png");
}

bool exposed(QWidget& widget)
{
    return widget.windowHandle() && widget.windowHandle()->isExposed();
}

} // namespace

TEST(GoogleSlidesSheetDisplay, OpensOverTheOperatorWindowAndDrawsTheLivePreview)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    theme::apply(*qApp);

    QWidget operatorWindow;
    operatorWindow.setWindowTitle(QStringLiteral("Lumenwick"));
    operatorWindow.resize(1280, 860);
    operatorWindow.show();
    ASSERT_TRUE(test::waitUntil([&] { return exposed(operatorWindow); }));

    GoogleSlidesRig rig;
    rig.store->accept(GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 3, 800000000));
    rig.make();
    rig->setLink(QStringLiteral("https://docs.google.com/presentation/d/%1/edit").arg(GoogleSlidesRig::deckID));
    rig->addSource(GooglePlaybackMode::offline);
    rig.finish();
    rig->addSource(GooglePlaybackMode::online);
    rig.finish();
    rig.capture->windows = {{4194307, 4242, QStringLiteral("Quarterly review - Google Slides"), 1280, 720}};
    rig->refreshChromeWindows();
    rig.finish();
    rig->selectChromeWindow(4194307);
    rig->startSelectedChromePreview();
    rig.finish();
    rig.capture->frame(slideFrame(), rig.capture->starts.last().generation);

    GoogleSlidesSheet sheet(*rig, &operatorWindow, &rig.clock);
    sheet.show();
    ASSERT_TRUE(test::waitUntil([&] { return exposed(sheet); }));
    GoogleSlidesRig::settle();

    // A sheet of the operator window: modal to it alone, transient for it, at its fixed size.
    ASSERT_TRUE(sheet.windowHandle());
    EXPECT_EQ(sheet.windowHandle()->modality(), Qt::WindowModal);
    EXPECT_EQ(sheet.windowHandle()->transientParent(), operatorWindow.windowHandle());
    EXPECT_EQ(sheet.windowHandle()->size(), QSize(900, 700));

    // Approval follows the fresh frame on the real window too.
    QPushButton* approve = nullptr;
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("3 \u00b7 Approve Clean Preview"))
            approve = b;
    ASSERT_TRUE(approve);
    EXPECT_TRUE(approve->isEnabled());
    PngPreview* preview = sheet.onlineSection()->preview();
    ASSERT_TRUE(preview->isVisible());
    sheet.scrollArea()->ensureWidgetVisible(preview, 0, 24);
    GoogleSlidesRig::settle();

    // The picture on the X server: read back, not painted again by Qt.
    QScreen* screen = sheet.windowHandle()->screen();
    ASSERT_TRUE(screen);
    QImage shot;
    ASSERT_TRUE(test::waitUntil([&] {
        shot = screen->grabWindow(sheet.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint inPreview = preview->mapTo(&sheet, QPoint(20, 10));
        // The teal band of the slide shows where the preview stands.
        const QColor band = shot.pixelColor(inPreview);
        return !shot.isNull() && band.green() > 90 && band.red() < 40;
    }));
    EXPECT_EQ(shot.size(), QSize(900, 700) * sheet.devicePixelRatio());
    // The dark ground of the sheet at its edge.
    const QColor ground = shot.pixelColor(4, shot.height() - 4);
    EXPECT_LT(ground.lightness(), 40);

    ASSERT_TRUE(QDir().mkpath(artefactsFolder()));
    const QString file = QDir(artefactsFolder()).filePath(QStringLiteral("google-slides-sheet.png"));
    ASSERT_TRUE(shot.save(file, "PNG")) << file.toStdString();
    RecordProperty("screenshot", file.toStdString());
    std::printf("screenshot: %s\n", qPrintable(file));

    sheet.done(QDialog::Accepted);
}
