#include "WickUI/Window/TimelineScrollBar.h"

#include <QRegion>
#include <QStyle>
#include <QStyleOptionSlider>

namespace wick {

TimelineScrollBar::TimelineScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
}

QRect TimelineScrollBar::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The style draws the handle's outline a pixel outside the rectangle it reports.
    constexpr int outline = 2;
    return style()
        ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
        .adjusted(-outline, -outline, outline, outline);
}

void TimelineScrollBar::sliderChange(SliderChange change)
{
    // A new range, step or orientation can change every part of the bar.
    if (change != SliderValueChange || m_drawnHandle.isEmpty()) {
        QScrollBar::sliderChange(change);
        return;
    }
    // What differs from the last paint: the place drawn then and the new one, less their common
    // middle. Away from its ends the handle looks the same at every place along the bar (the style
    // shades it across the bar, never along it), and a narrower repaint also spares the raster
    // engine's spreading of long spans over its threads. Each move is measured against the last
    // paint, so several moves before the next paint are covered too.
    const QRect now = handleRect();
    update(QRegion(m_drawnHandle.united(now)).subtracted(QRegion(middle(m_drawnHandle).intersected(middle(now)))));
}

QRect TimelineScrollBar::middle(const QRect& handle) const
{
    // Past the outline and the inner line the style draws at each end.
    constexpr int ends = 5;
    return orientation() == Qt::Horizontal ? handle.adjusted(ends, 0, -ends, 0) : handle.adjusted(0, ends, 0, -ends);
}

void TimelineScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    m_drawnHandle = handleRect();
}

} // namespace wick
