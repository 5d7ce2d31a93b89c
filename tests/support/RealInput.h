#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace wick::test {

// Input as the X server gives it, through xdotool on the test's display: a click lands where the
// pointer is, and keys go to the window that has the keyboard, so a modal window in the way
// blocks them as it would an operator's. Each returns once the X server has the events; the
// caller runs the event loop for the window to receive them.
void realClick(const QWidget& widget);
// KEYS in xdotool's names ("ctrl+Return", "Escape", "alt+o").
void realKeys(const QStringList& keys);

} // namespace wick::test
