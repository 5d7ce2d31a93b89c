/*
 * Builds a monitor panel: a header with an accent dot and bold title, a 16:9 picture, and a
 * subtitle label that hides when empty. The picture widget takes the given content as its child
 * and sets it to the fitted area. Beneath the content it paints a checkerboard clipped to rounded
 * corners. Above it lies a frame that lets mouse events through, masks the corners in the window
 * colour and draws the accent outline. All three layers take their rectangle from pictureArea, so
 * geometry and painting agree to the pixel.
 */
#include "WickUI/Window/MonitorView.h"

#include "WickUI/Window/Checkerboard.h"
#include "WickUI/Window/LineLimitedLabel.h"
#include "WickUI/Window/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace wick {

namespace {

constexpr qreal kAspect = 16.0 / 9.0;

// Built fresh at each call; used both to clip the checkerboard and, subtracted from a plain
// rectangle, to mask the corners.
QPainterPath roundedArea(const QRectF& area)
{
    QPainterPath path;
    path.addRoundedRect(area, MonitorView::kCornerRadius, MonitorView::kCornerRadius);
    return path;
}

// The small filled circle before a monitor's title.
class Dot : public QWidget {
public:
    Dot(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

// Lies over the content: the ground outside the rounded corners, the outline, and the badge.
class PictureFrame : public QWidget {
public:
    PictureFrame(QColor accent, QWidget* parent) : QWidget(parent), m_accent(accent)
    {
        // Clicks pass through to the content beneath, and no background is filled, so only what
        // paintEvent draws covers the content.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRectF area = MonitorView::pictureArea(size());
        // A zero-sized frame has nothing to mask or outline.
        if (area.isEmpty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outside;
        outside.addRect(area);
        // The content is a square-cornered child, so the corners outside the rounded path are
        // painted over in the window's own colour to make it look rounded.
        painter.fillPath(outside.subtracted(roundedArea(area)), palette().color(QPalette::Window));
        QColor outline = m_accent;
        outline.setAlphaF(0.7f);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the one-pixel pen falls on pixel centres inside the area
        // instead of straddling its edge.
        painter.drawPath(roundedArea(area.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

private:
    QColor m_accent;
};

// The 16:9 picture: checkerboard beneath, the content in the area, the frame above.
class Picture : public QWidget {
public:
    Picture(QColor accent, QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAttribute(Qt::WA_NoSystemBackground);
        // Made a child before the frame is created, so the frame sits above it in stacking order;
        // raise() below keeps it there.
        content->setParent(this);
        m_frame = new PictureFrame(accent, this);
        // Being the frame's child, the badge is drawn above the content along with the frame.
        m_badge = new QLabel(QStringLiteral("OUTPUT DISABLED"), m_frame);
        QFont font = theme::font(theme::TextStyle::caption2);
        font.setWeight(QFont::Bold);
        m_badge->setFont(font);
        m_badge->setAlignment(Qt::AlignCenter);
        m_badge->setStyleSheet(QStringLiteral(
            "QLabel { color: white; background-color: rgba(0, 0, 0, 217); border-radius: 5px; padding: 9px; }"));
        m_badge->hide();
        m_frame->raise();
        place();
    }

    QLabel* badge() const { return m_badge; }

    bool hasHeightForWidth() const override { return true; }
    // For example, a width of 320 gives a height of 180.
    int heightForWidth(int width) const override { return qRound(width / kAspect); }
    QSize sizeHint() const override { return {320, 180}; }
    // Never smaller: at the window's smallest both monitors stay pictures to work with, not
    // thumbnails; the window's minimum height follows from it.
    QSize minimumSizeHint() const override { return MonitorView::kLeastPicture; }

    void place()
    {
        const QRectF area = MonitorView::pictureArea(size());
        // The content gets the whole-pixel area, which is the same rectangle the checkerboard and
        // frame use.
        m_content->setGeometry(area.toRect());
        m_frame->setGeometry(rect());
        m_badge->adjustSize();
        // Centred on the area, not the widget, so any letterbox space does not shift it;
        // adjustSize first, since the text's size decides the offset.
        m_badge->move(area.center().toPoint() - QPoint(m_badge->width() / 2, m_badge->height() / 2));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

    void paintEvent(QPaintEvent*) override
    {
        const QRectF area = MonitorView::pictureArea(size());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(roundedArea(area));
        // Drawn before the children, so it shows only where the content leaves transparent pixels.
        Checkerboard::paint(painter, area);
    }

private:
    QWidget* m_content;
    PictureFrame* m_frame;
    QLabel* m_badge;
};

} // namespace

MonitorView::MonitorView(const QString& title, QColor accent, QWidget* content, QWidget* parent)
    : QWidget(parent), m_accent(accent), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new Dot(accent, this));
    m_title = new QLabel(title, this);
    QFont titleFont = theme::font(theme::TextStyle::caption);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    header->addStretch(1);
    layout->addLayout(header);

    auto* picture = new Picture(accent, content, this);
    picture->setObjectName(QStringLiteral("monitorPicture"));
    picture->setAccessibleName(title + QStringLiteral(" monitor"));
    m_picture = picture;
    m_badge = picture->badge();
    layout->addWidget(picture);

    m_subtitle = new LineLimitedLabel(2, this);
    m_subtitle->setFont(theme::font(theme::TextStyle::caption));
    theme::setTextColour(*m_subtitle, theme::secondaryText());
    layout->addWidget(m_subtitle);
    layout->addStretch(0);
}

void MonitorView::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
    // An empty subtitle takes no room in the column.
    m_subtitle->setHidden(subtitle.isEmpty());
}

QString MonitorView::subtitle() const
{
    return m_subtitle->text();
}

void MonitorView::setDisabledBadge(bool shown)
{
    m_badge->setVisible(shown);
    // Re-centres the badge, as its size and position come from place().
    static_cast<Picture*>(m_picture)->place();
}

bool MonitorView::disabledBadge() const
{
    // Reads the badge's own hidden flag, so this reports what was set even while the monitor
    // itself is not shown.
    return !m_badge->isHidden();
}

QRectF MonitorView::pictureArea(QSizeF size)
{
    // An empty size yields an empty rect, which the frame treats as nothing to paint.
    if (size.isEmpty())
        return {};
    // Example: a 330 by 200 widget is width-limited, so this gives 330 by 185.625, floored below
    // to 330 by 185.
    const QSizeF fitted = QSizeF(16, 9).scaled(size, Qt::KeepAspectRatio);
    // Whole pixels, so the content's geometry and the painted area agree.
    const QSizeF whole(std::floor(fitted.width()), std::floor(fitted.height()));
    // Continuing the example, the spare height is 15, so the area starts at y 7 (floored from 7.5)
    // and x 0.
    return QRectF(QPointF(std::floor((size.width() - whole.width()) / 2), std::floor((size.height() - whole.height()) / 2)),
                  whole);
}

} // namespace wick
