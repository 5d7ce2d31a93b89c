#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace wick {

class LineLimitedLabel;

// One monitor of the operator window: a dot in the accent colour and the title, the picture, and
// a caption of at most two lines. The picture is a 16:9 area, fitted to the width it is given,
// that shows the checkerboard, then CONTENT (a view that paints no background), then while the
// output is disabled the "OUTPUT DISABLED" badge, all inside a rounded rectangle outlined in the
// accent at 70 %. The rounding is drawn over the content in the ground colour around it (the
// palette's window colour), so a surface that repaints on its own, like the native movie surface,
// keeps smooth corners too.
class MonitorView : public QWidget {
    Q_OBJECT
public:
    // The smallest the 16:9 picture is drawn where the window has the room: on a 1366x768
    // screen and larger.
    static constexpr QSize kSmallestPicture{320, 180};
    // The smallest it is ever drawn: on a smaller screen the card on air and the transport come
    // first, and the monitors give up what they must.
    static constexpr QSize kLeastPicture{192, 108};
    static constexpr qreal kCornerRadius = 7;

    MonitorView(const QString& title, QColor accent, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QWidget* picture() const { return m_picture; }
    QLabel* titleLabel() const { return m_title; }
    LineLimitedLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* badge() const { return m_badge; }

    void setSubtitle(const QString& subtitle);
    QString subtitle() const;
    void setDisabledBadge(bool shown);
    bool disabledBadge() const;

    // The 16:9 area of a picture widget of SIZE: as wide as it can be, centred.
    static QRectF pictureArea(QSizeF size);

private:
    QColor m_accent;
    QWidget* m_content;
    QWidget* m_picture;
    QLabel* m_title;
    LineLimitedLabel* m_subtitle;
    QLabel* m_badge;
};

} // namespace wick
