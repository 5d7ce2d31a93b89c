#include "WickUI/Google/WindowPickerDialog.h"

#include "Platform/Core/OperatorError.h"
#include "support/FakeCaptureParts.h"
#include "support/QtPrinters.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace wick;
using platform::CapturableWindow;

namespace {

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
    WindowPicker::Exclusions exclusions{{"lumenwick", "Firefox"}, {5}, 77};
    EXPECT_EQ(ids(WindowPickerDialog::offered(windows, exclusions)), (QList<uint32_t>{1, 7}));
}

struct Outcome {
    QList<CapturableWindow> chosen;
    int cancelled = 0;
    int failed = 0;
    int calls() const { return int(!chosen.isEmpty()) + cancelled + failed; }
};

WindowPicker::Observer observe(Outcome& outcome)
{
    return {[&outcome](QList<CapturableWindow> w) { outcome.chosen = std::move(w); },
            [&outcome] { ++outcome.cancelled; }, [&outcome] { ++outcome.failed; }};
}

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
    QPointer<QDialog> shown = picker.dialog();
    picker.deactivate();
    EXPECT_FALSE(picker.dialog());
    EXPECT_TRUE(!shown || !shown->isVisible());
    EXPECT_EQ(withdrawn.calls(), 0);

    // Not activated: nothing is shown.
    picker.present();
    EXPECT_FALSE(picker.dialog());
}

TEST(WindowPickerDialog, ADisplayThatCannotBeListedFailsThePicker)
{
    class Refusing final : public platform::WindowDirectory {
    public:
        bool available() override { return false; }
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

} // namespace
