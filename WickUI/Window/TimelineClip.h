#pragma once

#include "WickCore/Show/TimelineItem.h"
#include "WickUI/Window/TimelineDragSource.h"
#include "WickUI/Window/Icons.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>

namespace wick {

class SlideThumbnailCache;
class WickModel;

// One item card of the strip, painted in one widget (a timeline holds up to 200): the picture
// with its kind badge, the title, "OUTPUT" while the item is on air and its advance rule. A click
// selects the item into Preview; a drag carries it; its context menu inserts after it, moves it
// or removes it. The strip updates it in place when the item or the show's state changes, and
// repaints it when its picture has been decoded (one card per picture, not every card).
class TimelineClip final : public QAbstractButton {
public:
    static constexpr int cardWidth = 154;
    static constexpr QSize pictureSize{144, 81};

    TimelineClip(WickModel* model, SlideThumbnailCache* thumbnails, TimelineItem item, bool silentMovie,
                 QWidget* parent = nullptr);

    const TimelineItem& item() const { return m_item; }
    // SILENTMOVIE: the item's movie is known to have no sound track.
    void setItem(const TimelineItem& item, bool silentMovie);
    bool preview() const { return m_preview; }
    void setPreview(bool preview);
    bool onOutput() const { return m_onOutput; }
    void setOnOutput(bool onOutput);

    // What the card shows, as drawn.
    icons::Symbol badgeSymbol() const;
    QString badgeText() const;
    QColor badgeColor() const;
    QString ruleText() const;

    // The size in device pixels at which the card asks for its picture.
    QSize pictureBox() const;
    // Has the picture decoded before the card is drawn, behind the pictures being drawn.
    void preparePicture();

    // The card's height: picture, title and the tag-and-rule line, each whole.
    static int cardHeight();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshNames();
    void selectThen(const std::function<void(WickModel&)>& command);

    QPointer<WickModel> m_model;
    QPointer<SlideThumbnailCache> m_thumbnails;
    TimelineItem m_item;
    bool m_silentMovie = false;
    bool m_preview = false;
    bool m_onOutput = false;
    TimelineDragSource m_drag;
};

} // namespace wick
