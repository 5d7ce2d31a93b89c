/*
 * One insertion point of the strip, drawn as a plus symbol over a vertical bar. It owns a
 * TimelineDropZone for the same position, so both a click and a drop aim at one place. A click
 * sets the model's insertion point, and setChosen switches the drawing between a thin grey bar and
 * a wide orange one.
 */
#include "WickUI/Window/TimelineGap.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineDropZone.h"
#include "WickUI/Window/Icons.h"

#include <QPainter>

namespace wick {

namespace {

constexpr int kSymbolSide = 9;

QColor idleGrey()
{
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f);
}

} // namespace

TimelineGap::TimelineGap(WickModel* model, TimelineInsertion position, int height, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_position(position), m_height(height)
    , m_zone(new TimelineDropZone(this, model, position))
{
    // The width is always gapWidth; the height is chosen by the caller, for example itemHeight
    // (127) inside a deck.
    setFixedSize(gapWidth, height);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("Choose this insertion point, or drop files here"));
    setAccessibleName(kName);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // m_model is a QPointer, so a click after the model is gone does nothing.
        if (m_model)
            m_model->setInsertion(m_position);
    });
}

void TimelineGap::setChosen(bool chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    update();
}

QSize TimelineGap::sizeHint() const
{
    return QSize(gapWidth, m_height);
}

void TimelineGap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = m_chosen ? theme::orange() : idleGrey();
    // With gapWidth 24 the centre is 12 and the 9-pixel symbol spans x 7.5 to 16.5 from y 2. The
    // bar starts at y 15 and stops 2 short of the bottom, which for a height of 127 makes it 110
    // tall. A chosen bar is 3 wide, from x 10.5 to 13.5.
    const qreal centre = gapWidth / 2.0;
    icons::paint(painter, QRectF(centre - kSymbolSide / 2.0, 2, kSymbolSide, kSymbolSide), icons::Symbol::stripPlus,
                 color);
    const qreal bar = m_chosen ? 3 : 1;
    const qreal top = 2 + kSymbolSide + 4;
    painter.fillRect(QRectF(centre - bar / 2, top, bar, height() - top - 2), color);
}

} // namespace wick
