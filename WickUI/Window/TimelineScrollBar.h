#pragma once

#include <QRect>
#include <QScrollBar>

namespace wick {

// The strip's scroll bar. A Next or Take on a long show moves its handle by a card; the bar
// repaints only the ends of the handle where it was drawn and where it is now, not its whole
// length, which was most of the cost of such a command's repaint on a show that scrolls (a
// 4-item show never moves it). The pixels are those of a bar painted whole: the style draws the
// groove and the handle from the same state, clipped to the places that changed.
class TimelineScrollBar final : public QScrollBar {
public:
    explicit TimelineScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the handle is drawn now, its outline included.
    QRect handleRect() const;
    // The part of HANDLE that looks the same wherever the handle stands.
    QRect middle(const QRect& handle) const;

    // Where the last paint drew the handle; empty until the first paint.
    QRect m_drawnHandle;
};

} // namespace wick
