#include "WickUI/Window/FocusRing.h"

#include "WickUI/Window/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace wick {

namespace {

constexpr qreal kWidth = 3;
constexpr qreal kRadius = 4;

FocusRing* g_installed = nullptr;

// A child of the control's window, above everything in it, covering the part of the control that
// shows (a card scrolled half out of the strip shows half its ring).
class RingWidget final : public QWidget {
public:
    explicit RingWidget(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // OUTLINE: the control's whole rectangle, in this widget's coordinates.
    void setOutline(const QRect& outline)
    {
        m_outline = outline;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::focusRing(), kWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kWidth / 2;
        painter.drawRoundedRect(QRectF(m_outline).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
    }

private:
    QRect m_outline;
};

// Controls take the focus by Tab; a window, a popup list or a menu is no control to mark.
bool marks(const QWidget* widget)
{
    return widget && !widget->isWindow() && widget->parentWidget() && (widget->focusPolicy() & Qt::TabFocus)
        && widget->window()->windowType() != Qt::Popup;
}

} // namespace

void FocusRing::install(QApplication& application)
{
    if (!g_installed)
        g_installed = new FocusRing(application);
}

QWidget* FocusRing::target()
{
    return g_installed ? g_installed->m_target.data() : nullptr;
}

QWidget* FocusRing::ring()
{
    return g_installed ? g_installed->m_ring.data() : nullptr;
}

FocusRing::FocusRing(QApplication& application) : QObject(&application)
{
    connect(&application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    connect(this, &QObject::destroyed, [] { g_installed = nullptr; });
}

void FocusRing::follow(QWidget* widget)
{
    for (const QPointer<QWidget>& watched : std::as_const(m_watched))
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    m_target = marks(widget) ? widget : nullptr;
    // The control and everything around it up to its window: scrolling moves an ancestor, not
    // the control.
    for (QWidget* at = m_target; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        at->installEventFilter(this);
        m_watched.append(at);
    }
    place();
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible()) {
        if (m_ring)
            m_ring->hide();
        return;
    }
    QWidget* window = m_target->window();
    if (!m_ring || m_ring->parentWidget() != window) {
        // A ring left in another window goes.
        delete m_ring.data();
        m_ring = new RingWidget(window);
    }
    // What of the control shows through its ancestors, in the window's coordinates.
    const QRect outline(m_target->mapTo(window, QPoint()), m_target->size());
    QRect shown = outline;
    for (QWidget* at = m_target->parentWidget(); at && !at->isWindow(); at = at->parentWidget())
        shown &= QRect(at->mapTo(window, QPoint()), at->size());
    if (shown.isEmpty()) {
        m_ring->hide();
        return;
    }
    m_ring->setGeometry(shown);
    static_cast<RingWidget*>(m_ring.data())->setOutline(outline.translated(-shown.topLeft()));
    m_ring->raise();
    m_ring->show();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (m_watched.contains(watched)) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace wick
