#pragma once

#include "Platform/Core/Uuid.h"

#include <QPoint>

#include <optional>

class QMouseEvent;
class QWidget;

namespace wick {

// The drag of an item card or a deck header. A press only arms it; the drag starts once the
// pointer has moved the platform's drag distance, so a click never drags and a drag never
// clicks: the widget asks consumedClick() on release and selects only when no drag began.
class TimelineDragSource {
public:
    TimelineDragSource(QWidget* source, bool group) : m_source(source), m_group(group) { }

    void pressed(const QMouseEvent& event);
    // Whether this move of the pointer starts the drag (the press went far enough).
    bool starts(const QMouseEvent& event);
    // Runs the drag of ID to its end. The drop runs inside the drag and may rebuild the strip,
    // deleting the source (and this object) before this returns: the caller returns at once.
    void run(const platform::Uuid& id);
    // True (once) when the press that is being released became a drag.
    bool consumedClick();

private:
    QWidget* m_source;
    bool m_group;
    std::optional<QPoint> m_pressedAt;
    QPoint m_hotSpot;
    bool m_dragged = false;
};

} // namespace wick
