/*
 * Drives real pointer and keyboard input through the xdotool program, run by runTool, on the
 * display the test uses.
 */
#include "support/RealInput.h"

#include "support/Command.h"

#include <QWidget>

namespace wick::test {

void realClick(const QWidget& widget)
{
    // Clicks the widget's centre in screen coordinates, so the widget must already be mapped where
    // it is drawn.
    const QPoint centre = widget.mapToGlobal(widget.rect().center());
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                        QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void realKeys(const QStringList& keys)
{
    runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
}

} // namespace wick::test
