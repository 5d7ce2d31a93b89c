/*
 * Decides whether a left press on a widget has turned into a drag, and then runs that drag.
 * pressed records the spot. starts fires once the pointer has moved the platform's drag distance.
 * run carries the payload with a picture of the widget. consumedClick tells the release handler to
 * swallow the click that ended a drag.
 */
#include "WickUI/Window/TimelineDragSource.h"

#include "WickUI/Window/TimelineDragPayload.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace wick {

void TimelineDragSource::pressed(const QMouseEvent& event)
{
    m_dragged = false;
    m_pressedAt.reset();
    if (event.button() == Qt::LeftButton)
        m_pressedAt = event.position().toPoint();
}

bool TimelineDragSource::starts(const QMouseEvent& event)
{
    if (!m_pressedAt || !(event.buttons() & Qt::LeftButton))
        return false;
    // Uses the Manhattan distance: with a start distance of 10, moving 6 right and 5 down starts a
    // drag.
    if ((event.position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
        return false;
    m_hotSpot = *m_pressedAt;
    m_pressedAt.reset();
    m_dragged = true;
    return true;
}

void TimelineDragSource::run(const platform::Uuid& id)
{
    // The drag hangs off the window, which outlives the strip's rebuilds; nothing of this object
    // is touched after exec.
    QPointer<QDrag> drag = new QDrag(m_source->window());
    drag->setMimeData(TimelineDragPayload::mimeData(id, m_group));
    drag->setPixmap(m_source->grab());
    drag->setHotSpot(m_hotSpot);
    drag->exec(Qt::MoveAction);
    // The QPointer shows whether the drag object still exists after exec, so it is only scheduled
    // for deletion if it is still alive.
    if (drag)
        drag->deleteLater();
}

bool TimelineDragSource::consumedClick()
{
    const bool dragged = m_dragged;
    m_dragged = false;
    m_pressedAt.reset();
    return dragged;
}

} // namespace wick
