#pragma once

#include "WickCore/Show/TimelineInsertion.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace wick {

class WickModel;

// Makes a widget of the strip (an insertion point, the append tile) a drop target for one place
// of the timeline. It takes the strip's own drags, file and other URLs and plain text; while such
// a drag hovers over the widget an orange outline lies over it, which takes no clicks; a drop is
// handed, copied out at once, to the timeline's drop intake. Lives as the widget's child.
class TimelineDropZone final : public QObject {
public:
    TimelineDropZone(QWidget* target, WickModel* model, TimelineInsertion position);

    const TimelineInsertion& position() const { return m_position; }
    bool targeted() const { return m_targeted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTargeted(bool targeted);

    QWidget* m_target;
    QPointer<WickModel> m_model;
    TimelineInsertion m_position;
    QWidget* m_outline;
    bool m_targeted = false;
};

} // namespace wick
