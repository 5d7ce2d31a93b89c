/*
 * A button tile at the end of the strip. It owns a drop zone fixed to the timeline's end. On a
 * click it moves the model's insertion point to the end and then asks the model to choose a file.
 * setHasItems switches the prompt between the empty and non-empty wording, and the tile renames
 * and repaints itself only when that flag actually changes.
 */
#include "WickUI/Window/TimelineAppendTile.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineDropZone.h"
#include "WickUI/Window/TimelinePainting.h"

#include <QPainter>

namespace wick {

TimelineAppendTile::TimelineAppendTile(WickModel* model, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_zone(new TimelineDropZone(this, model, TimelineInsertion::end()))
{
    // A fixed size keeps the strip's layout from stretching or squeezing the tile.
    setFixedSize(tileSize);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(prompt());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The model is held in a QPointer, so a click after the model is gone does nothing.
        if (!m_model)
            return;
        m_model->setInsertion(TimelineInsertion::end());
        // The insertion point is set first so that the chosen file lands at the end.
        m_model->chooseFile();
    });
}

QString TimelineAppendTile::prompt() const
{
    return m_hasItems ? QStringLiteral("Drop here to append") : QStringLiteral("Drop presentations, photos or videos");
}

void TimelineAppendTile::setHasItems(bool hasItems)
{
    if (m_hasItems == hasItems)
        return;
    m_hasItems = hasItems;
    setAccessibleName(prompt());
    update();
}

void TimelineAppendTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TimelinePainting::fillRounded(painter, rect(), 10, QColor::fromRgbF(1, 1, 1, 0.025f));
    TimelinePainting::drawSymbolColumn(
        painter, rect(), icons::Symbol::plusCircle, theme::primaryText(),
        {prompt(), theme::font(theme::TextStyle::callout), theme::primaryText()},
        {QStringLiteral("Everything snaps into sequence"), theme::font(theme::TextStyle::caption), theme::secondaryText()},
        true);
}

} // namespace wick
