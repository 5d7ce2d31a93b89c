/*
 * Makes a widget a drop target through an event filter. The constructor turns on drops for the
 * target and installs the filter, and the zone is parented to the target, so it lives exactly as
 * long. While a drag that offersAcceptedType hovers, the zone accepts it and shows a DropOutline
 * child over the target. Leaving or dropping hides the outline, and a drop passes the copied
 * sources and the zone's insertion to TimelineDrop::accept.
 */
#include "WickUI/Window/TimelineDropZone.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace wick {

namespace {

// The outline over a targeted zone: 3 pixels of orange along a rounded rectangle of radius 7.
class DropOutline final : public QWidget {
public:
    explicit DropOutline(QWidget* parent) : QWidget(parent)
    {
        // Clicks and hovering pass through to the target beneath, and no background is painted, so
        // only the stroke covers it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(theme::orange(), 3);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The inset of 1.5 is half of the 3-pixel pen, so the whole stroke lies inside the widget
        // and is not clipped at its edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
    }
};

} // namespace

TimelineDropZone::TimelineDropZone(QWidget* target, WickModel* model, TimelineInsertion position)
    : QObject(target), m_target(target), m_model(model), m_position(position), m_outline(new DropOutline(target))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    // The geometry is set here and again on every Resize, so the outline always covers the whole
    // target.
    m_outline->setGeometry(target->rect());
}

void TimelineDropZone::setTargeted(bool targeted)
{
    // DragMove arrives again and again; this guard avoids raising and re-laying the outline on
    // every move.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    m_outline->setGeometry(m_target->rect());
    m_outline->setVisible(targeted);
    // Raising puts the outline above children added to the target after it was made.
    if (targeted)
        m_outline->raise();
}

bool TimelineDropZone::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        m_outline->setGeometry(m_target->rect());
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // An ignored hover is still consumed (true), so the target's own handlers never see it,
        // and the drop is refused at that position.
        if (!drag->mimeData() || !TimelineDrop::offersAcceptedType(*drag->mimeData())) {
            drag->ignore();
            return true;
        }
        drag->acceptProposedAction();
        setTargeted(true);
        return true;
    }
    case QEvent::DragLeave:
        setTargeted(false);
        event->accept();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        setTargeted(false);
        // m_model is a QPointer: once the model is gone, the drop is ignored and nothing is read.
        const bool taken = m_model && drop->mimeData()
            && TimelineDrop::accept(TimelineDrop::sources(*drop->mimeData()), *m_model, m_position);
        if (taken)
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

} // namespace wick
