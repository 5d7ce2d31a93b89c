#pragma once

#include "WickCore/Show/TimelineInsertion.h"

#include <QAbstractButton>
#include <QPointer>

namespace wick {

class TimelineDropZone;
class WickModel;

// One insertion point of the strip: a narrow button 24 wide whose whole height takes clicks. A
// click makes it the model's insertion point; it is highlighted (a wider orange bar) exactly
// while the model's insertion point is its own. It is a drop zone for its place.
class TimelineGap final : public QAbstractButton {
public:
    static constexpr int gapWidth = 24;
    static constexpr int deckHeight = 177;  // before a deck and at the end
    static constexpr int itemHeight = 127;  // inside an expanded deck
    // What every insertion point is; the strip and the deck name it further by its place
    // ("..., between deck “Intro” and deck “Talk”").
    static inline const QString kName = QStringLiteral("Insert at this point in the timeline");
    static QString quoted(const QString& title) { return QStringLiteral("\u201C") + title + QStringLiteral("\u201D"); }

    TimelineGap(WickModel* model, TimelineInsertion position, int height, QWidget* parent = nullptr);

    const TimelineInsertion& position() const { return m_position; }
    bool chosen() const { return m_chosen; }
    void setChosen(bool chosen);
    TimelineDropZone* dropZone() const { return m_zone; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<WickModel> m_model;
    TimelineInsertion m_position;
    int m_height;
    bool m_chosen = false;
    TimelineDropZone* m_zone;
};

} // namespace wick
