#include "WickUI/Window/TimelineScrollBar.h"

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
    // Every move since the last paint is covered: the place drawn then and each new place.
    update(m_drawnHandle.united(handleRect()));
}

void TimelineScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    m_drawnHandle = handleRect();
}

} // namespace wick
