// The local monitoring controls over the session's real sound server: a sink loaded while the
// controls are up appears in the picker, monitoring on it locks the picker, and unloading it stops
// the monitor and gives the controls back, the choice kept.

#include "WickUI/Window/LocalMonitorControls.h"

#include "WickUI/Monitor/PresentationMonitor.h"

#include "support/Command.h"
#include "support/WaitUntil.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;

TEST(LocalMonitorControlsService, ASinkThatComesAndGoesIsOfferedUsedAndGivenBack)
{
    PresentationMonitor monitor;
    LocalMonitorControls controls(&monitor);
    controls.show();
    QComboBox* picker = controls.picker();
    const QString sink = QStringLiteral("wick_controls_%1").arg(QCoreApplication::applicationPid());
    const QString description = QStringLiteral("Controls_Test_Speaker");
    EXPECT_EQ(picker->findData(sink), -1);

    const QString module = QString::fromUtf8(
        runTool("pactl", {"load-module", "module-null-sink", "sink_name=" + sink, "rate=48000", "channels=2",
                          "sink_properties=device.description=" + description})
            .trimmed());
    ASSERT_TRUE(waitUntil([&] { return picker->findData(sink) > 0; })) << "the picker never listed the new sink";
    EXPECT_EQ(picker->itemText(picker->findData(sink)), description);
    EXPECT_EQ(picker->itemText(0), "Choose device");
    EXPECT_FALSE(controls.button()->isEnabled());

    picker->activated(picker->findData(sink));
    EXPECT_EQ(monitor.selected(), sink);
    controls.button()->click();
    EXPECT_EQ(controls.button()->text(), "Monitor off");
    EXPECT_FALSE(picker->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return monitor.enabled(); })) << monitor.status().toStdString();
    EXPECT_FALSE(picker->isEnabled());

    runTool("pactl", {"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return !monitor.enabled() && !monitor.starting(); })) << monitor.status().toStdString();
    EXPECT_EQ(controls.button()->text(), "Monitor on");
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return picker->findData(sink) == -1; }));
    EXPECT_EQ(monitor.selected(), sink);
    EXPECT_EQ(picker->currentIndex(), -1);
}
