#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// This program's accessibility tree as a screen reader reads it: over the desktop's accessibility
// bus (AT-SPI), which Qt's platform bridge serves. The reader runs on a thread of its own, since
// the bridge answers on the main thread, which keeps turning its events meanwhile.
namespace wick::test {

struct AccessibleNode {
    QString name;
    QString description;
    QString role;        // the bridge's role name: "push button", "combo box", "scroll pane", ...
    bool visible = false;
    QStringList keyBindings; // of its actions, for what has any
    QList<AccessibleNode> children;
};

class AccessibleBridge {
public:
    // Asks Qt's bridge to serve the bus whatever the desktop's setting; to be called before the
    // application object is made.
    static void switchOn();

    // The top-level windows of this program as the bus shows them, once the bridge serves it
    // (nothing when there is no accessibility bus in this session, or the bridge never came).
    static std::optional<QList<AccessibleNode>> windows(std::chrono::milliseconds patience);
    // Why the last call of windows() came back with nothing.
    static QString lastProblem();
};

} // namespace wick::test
