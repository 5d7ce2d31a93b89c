#pragma once

#include <QAbstractButton>
#include <QPointer>

namespace wick {

class TimelineDropZone;
class WickModel;

// The tile after the strip's last insertion point: a drop zone at the end of the timeline and a
// button that chooses the end and opens the panel for adding files. It never shows the chosen
// highlight; the insertion point before it does.
class TimelineAppendTile final : public QAbstractButton {
public:
    static constexpr QSize tileSize{270, 177};

    explicit TimelineAppendTile(WickModel* model, QWidget* parent = nullptr);

    // The call to action: "Drop here to append" once the timeline holds an item.
    QString prompt() const;
    void setHasItems(bool hasItems);
    TimelineDropZone* dropZone() const { return m_zone; }

    QSize sizeHint() const override { return tileSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<WickModel> m_model;
    bool m_hasItems = false;
    TimelineDropZone* m_zone;
};

} // namespace wick
