#include "WickUI/Window/TimelineAppendTile.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineDropZone.h"
#include "WickUI/Window/TimelineSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace wick {

TimelineAppendTile::TimelineAppendTile(WickModel* model, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_zone(new TimelineDropZone(this, model, TimelineInsertion::end()))
{
    setFixedSize(tileSize);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(prompt());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_model)
            return;
        m_model->setInsertion(TimelineInsertion::end());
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
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.025f));

    const QFont large = theme::font(theme::TextStyle::largeTitle);
    const QFont callout = theme::font(theme::TextStyle::callout);
    const QFont caption = theme::font(theme::TextStyle::caption);
    const int symbol = QFontMetrics(large).height();
    const int calloutHeight = QFontMetrics(callout).height();
    const int captionHeight = QFontMetrics(caption).height();
    const int column = symbol + 12 + calloutHeight + 12 + captionHeight;
    qreal y = (height() - column) / 2.0;
    TimelineSymbols::draw(painter, TimelineSymbol::plusCircle, QRectF((width() - symbol) / 2.0, y, symbol, symbol),
                          theme::primaryText());
    y += symbol + 12;
    painter.setFont(callout);
    painter.setPen(theme::primaryText());
    painter.drawText(QRectF(0, y, width(), calloutHeight), Qt::AlignCenter, prompt());
    y += calloutHeight + 12;
    painter.setFont(caption);
    painter.setPen(theme::secondaryText());
    painter.drawText(QRectF(0, y, width(), captionHeight), Qt::AlignCenter,
                     QStringLiteral("Everything snaps into sequence"));
    if (hasFocus()) {
        painter.setPen(QPen(theme::secondaryText(), 1, Qt::DotLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
}

} // namespace wick
