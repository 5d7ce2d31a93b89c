#include "WickUI/Window/AlertRoom.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

#include <algorithm>

namespace wick {

int alertWidthFor(const QMessageBox& box)
{
    // Title bars draw in a bold face a little larger than the text: measured generously.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() + 2);
    else
        font.setPointSizeF(font.pointSizeF() + 1.5);
    return std::max(kAlertMinimumWidth, QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarAllowance);
}

void giveRoomForTitle(QMessageBox& box)
{
    // QMessageBox sizes itself from its layout whenever it is shown or its texts change, and it
    // builds that layout anew each time; its message label is the one part that stays, so the
    // room is the label's minimum width.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QLayout* layout = box.layout();
    if (!label || !layout)
        return;
    label->setMinimumWidth(0);
    layout->activate();
    const int beside = layout->totalMinimumSize().width() - label->minimumSizeHint().width();
    label->setMinimumWidth(std::max(0, alertWidthFor(box) - beside));
}

} // namespace wick
