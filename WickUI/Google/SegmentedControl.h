#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace wick {

// A row of joined, mutually exclusive buttons, one per choice. It shows what it is told to show:
// a click reports the choice and leaves the shown segment to the owner, who sets it again from
// its model (a refused choice then snaps back).
class SegmentedControl final : public QWidget {
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    // The segment shown as chosen; -1 shows none.
    void setCurrent(int index);
    int current() const;
    QStringList labels() const;
    // Clicks the segment at INDEX as the operator would.
    void click(int index);

    std::function<void(int index)> onChosen;

private:
    QButtonGroup m_group;
    int m_current = -1;
};

} // namespace wick
