#pragma once

class QMessageBox;

namespace wick {

// The width the window manager's title bar of an alert needs beyond its title: the window's icon
// and its three buttons, with the bar's own padding.
inline constexpr int kTitleBarAllowance = 160;
// No alert is narrower: a sentence of the system then reads in a few lines, not a column of words.
inline constexpr int kAlertMinimumWidth = 360;

// Makes BOX at least wide enough for its window title in the title bar (Qt leaves only 50 pixels
// beside it, so a window manager cuts it in the middle) and never narrower than the minimum; the
// box still grows for longer texts. Call it once the title is set.
void giveRoomForTitle(QMessageBox& box);

// The width BOX keeps at least, after giveRoomForTitle.
int alertWidthFor(const QMessageBox& box);

} // namespace wick
