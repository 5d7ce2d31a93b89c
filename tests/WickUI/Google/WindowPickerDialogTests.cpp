/*
 * Tests WindowPickerDialog against fake and refusing window directories: which windows it offers
 * under exclusions, how a chosen window, a cancel or a failure reaches the observer, and how
 * window pictures are read on worker threads. Each test keeps the same order: activate with
 * exclusions and an observer, present, then drive the dialog through the child widgets it finds.
 * Outcome counts the observer's calls, so a test can check that exactly one report came, or none
 * after deactivate.
 */
#include "WickUI/Google/WindowPickerDialog.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/WorkPool.h"
#include "support/FakeCaptureParts.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace wick;
using platform::CapturableWindow;

namespace {

// Application ID and name are both APPLICATION, and the title and size are fixed, so an entry's
// list text follows from its ID alone.
CapturableWindow window(uint32_t id, QString application, int32_t pid, bool mapped = true)
{
    CapturableWindow w;
    w.id = id;
    w.processID = pid;
    w.applicationID = application;
    w.applicationName = application;
    w.title = QStringLiteral("Window %1").arg(id);
    w.width = 640;
    w.height = 480;
    w.mapped = mapped;
    return w;
}

// IDs in list order, so that offered windows compare as plain numbers.
QList<uint32_t> ids(const QList<CapturableWindow>& windows)
{
    QList<uint32_t> result;
    for (const auto& w : windows)
        result.append(w.id);
    return result;
}

TEST(WindowPickerDialog, OffersShownWindowsExceptOursAndTheRejected)
{
    const QList<CapturableWindow> windows{
        window(1, "Chromium", 10),  window(2, "lumenwick", 11), window(3, "Other", 77),
        window(4, "Firefox", 12),   window(5, "Chromium", 10),  window(6, "Chromium", 10, false),
        window(7, "", 13),
    };
    // Traced over the windows above: 2 and 4 go by application, 5 by ID, 3 by process 77, and 6
    // because it is not mapped. Only 1 and 7 stay, so an empty application name is not excluded by
    // itself.
    WindowPicker::Exclusions exclusions{{"lumenwick", "Firefox"}, {5}, 77};
    EXPECT_EQ(ids(WindowPickerDialog::offered(windows, exclusions)), (QList<uint32_t>{1, 7}));
}

struct Outcome {
    QList<CapturableWindow> chosen;
    int cancelled = 0;
    int failed = 0;
    // A non-empty choice counts as one call, added to the cancel and fail counts, so a second
    // report of any kind makes the total 2.
    int calls() const { return int(!chosen.isEmpty()) + cancelled + failed; }
};

WindowPicker::Observer observe(Outcome& outcome)
{
    // The callbacks hold OUTCOME by reference, so it must outlive every report the picker can
    // still make.
    return {[&outcome](QList<CapturableWindow> w) { outcome.chosen = std::move(w); },
            [&outcome] { ++outcome.cancelled; }, [&outcome] { ++outcome.failed; }};
}

// The first button with ROLE in the dialog's button box, or null when there is none.
QPushButton* button(QDialog* dialog, QDialogButtonBox::ButtonRole role)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == role)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

TEST(WindowPickerDialog, SharesTheSelectedWindowOrCancels)
{
    auto directory = std::make_shared<test::FakeWindowDirectory>();
    directory->setWindows({window(1, "Chromium", 10), window(2, "Firefox", 12), window(3, "Chromium", 10)});
    WindowPickerDialog picker(directory);

    Outcome shared;
    // Excluding Firefox leaves windows 1 and 3, so row 1 shows window 3 with its application,
    // title and size.
    picker.activate({{"Firefox"}, {}, 0}, observe(shared));
    picker.present();
    QDialog* dialog = picker.dialog();
    ASSERT_TRUE(dialog);
    auto* list = dialog->findChild<QListWidget*>();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "Chromium · Window 3 (640 × 480)");
    QPushButton* share = button(dialog, QDialogButtonBox::AcceptRole);
    EXPECT_FALSE(share->isEnabled()) << "nothing selected yet";
    list->setCurrentRow(1);
    ASSERT_TRUE(share->isEnabled());
    share->click();
    EXPECT_EQ(ids(shared.chosen), QList<uint32_t>{3});
    EXPECT_EQ(shared.calls(), 1);
    // After a choice the picker holds no dialog.
    EXPECT_FALSE(picker.dialog());

    Outcome cancelled;
    picker.activate({}, observe(cancelled));
    picker.present();
    ASSERT_TRUE(picker.dialog());
    picker.dialog()->reject();  // Cancel, Escape or closing the window
    EXPECT_EQ(cancelled.cancelled, 1);
    EXPECT_EQ(cancelled.calls(), 1);

    // Deactivated: the dialog goes and nobody is told.
    Outcome withdrawn;
    picker.activate({}, observe(withdrawn));
    picker.present();
    // QPointer, because deactivate may delete the dialog. The check passes whether it was deleted
    // or only hidden.
    QPointer<QDialog> shown = picker.dialog();
    picker.deactivate();
    EXPECT_FALSE(picker.dialog());
    EXPECT_TRUE(!shown || !shown->isVisible());
    EXPECT_EQ(withdrawn.calls(), 0);

    // Not activated: nothing is shown.
    picker.present();
    // Present without an active request shows nothing and reports nothing.
    EXPECT_FALSE(picker.dialog());
}

TEST(WindowPickerDialog, ADisplayThatCannotBeListedFailsThePicker)
{
    // Listing throws, so present has to report a failure once and leave no dialog.
    class Refusing final : public platform::WindowDirectory {
    public:
        platform::DisplayAccess access() override { return platform::DisplayAccess::unavailable; }
        QList<CapturableWindow> windows() override { throw WickError(QStringLiteral("No display.")); }
    };
    WindowPickerDialog picker(std::make_shared<Refusing>());
    Outcome outcome;
    picker.activate({}, observe(outcome));
    picker.present();
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_FALSE(picker.dialog());
}

QColor iconColour(QListWidgetItem* item)
{
    // Samples the centre of the icon at thumbnail size. An icon with no pixmap gives an invalid
    // QColor.
    const QImage picture = item->icon().pixmap(WindowPickerDialog::thumbnailSize).toImage();
    return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

QImage flat(QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

TEST(WindowPickerDialog, ShowsAPictureOfEachWindowReadOffTheMainThread)
{
    auto directory = std::make_shared<test::FakeWindowDirectory>();
    directory->setWindows({window(1, "Chromium", 10), window(2, "Other", 12), window(3, "Chromium", 10)});
    directory->setThumbnail(1, flat({640, 480}, Qt::red));
    directory->setThumbnail(3, flat({640, 480}, Qt::blue));  // window 2 gives none
    WindowPickerDialog picker(directory);
    Outcome outcome;
    picker.activate({}, observe(outcome));
    picker.present();
    ASSERT_TRUE(picker.dialog());
    auto* list = picker.dialog()->findChild<QListWidget*>();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->iconSize(), WindowPickerDialog::thumbnailSize);

    // Pictures arrive asynchronously. The test waits on the last row, then expects the earlier
    // rows to be done, since they are asked for in list order.
    ASSERT_TRUE(test::waitUntil([&] { return iconColour(list->item(2)) == QColor(Qt::blue); }));
    EXPECT_EQ(iconColour(list->item(0)), QColor(Qt::red));
    EXPECT_EQ(iconColour(list->item(1)).alpha(), 0) << "a window without a picture keeps its empty room";
    // Window 2 is still asked for, even though it gives no picture.
    EXPECT_EQ(directory->thumbnailsAsked(), (QList<uint32_t>{1, 2, 3}));
    for (const std::thread::id thread : directory->thumbnailThreads())
        EXPECT_NE(thread, std::this_thread::get_id()) << "pictures are read off the main thread";
    list->setCurrentRow(0);
    button(picker.dialog(), QDialogButtonBox::AcceptRole)->click();
    EXPECT_EQ(ids(outcome.chosen), QList<uint32_t>{1});
}

TEST(WindowPickerDialog, ReadsPicturesForABoundedNumberOfWindowsAndStopsWhenClosed)
{
    auto directory = std::make_shared<test::FakeWindowDirectory>();
    QList<CapturableWindow> many;
    // Twenty windows more than the bound, so twenty must go unread.
    for (uint32_t id = 1; id <= uint32_t(WindowPickerDialog::maxThumbnails) + 20; ++id) {
        many.append(window(id, "Chromium", 10));
        directory->setThumbnail(id, flat({64, 36}, Qt::green));
    }
    directory->setWindows(many);
    {
        WindowPickerDialog picker(directory);
        Outcome outcome;
        picker.activate({}, observe(outcome));
        picker.present();
        auto* list = picker.dialog()->findChild<QListWidget*>();
        ASSERT_EQ(list->count(), many.size());
        ASSERT_TRUE(test::waitUntil([&] {
            return iconColour(list->item(WindowPickerDialog::maxThumbnails - 1)) == QColor(Qt::green);
        }));
        EXPECT_EQ(directory->thumbnailsAsked().size(), WindowPickerDialog::maxThumbnails);
        // This row is the first one past the bound.
        EXPECT_NE(iconColour(list->item(WindowPickerDialog::maxThumbnails)), QColor(Qt::green));
    }

    // A slow display: the dialog is cancelled while the second picture is read; no further window
    // is asked for, and the late picture reaches nothing.
    auto slow = std::make_shared<test::FakeWindowDirectory>();
    slow->setWindows(many);
    for (const CapturableWindow& w : many)
        slow->setThumbnail(w.id, flat({64, 36}, Qt::green));
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool release = false;
    // Holds the worker reading window 2 until release, after setting reading, so the test can
    // cancel while that read is in progress.
    slow->setOnThumbnail([&](uint32_t id) {
        if (id != 2)
            return;
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    auto picker = std::make_unique<WindowPickerDialog>(slow);
    Outcome outcome;
    picker->activate({}, observe(outcome));
    picker->present();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    // The picker is cancelled and destroyed while the worker is still blocked. Release comes only
    // afterwards, so the picture finishes with no picker left.
    picker->dialog()->reject();
    EXPECT_EQ(outcome.cancelled, 1);
    picker.reset();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Waits for the worker to finish, then turns the event loop so any result it posted is
    // delivered before the check.
    platform::workPool().waitForDone();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));  // deliver anything posted
    // Only the first two windows were ever asked for. Nothing after the cancel started a further
    // read.
    EXPECT_EQ(slow->thumbnailsAsked(), (QList<uint32_t>{1, 2}));
}

} // namespace
