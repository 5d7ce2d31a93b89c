/*
 * Shows a movie's elapsed and total time as a caption, with a speaker-slash icon beside it when
 * the movie has no sound. The constructor lays out the icon and the text, then ties the player's
 * elapsed, duration and playing signals to refresh. Refresh hides the whole widget when there is
 * no player or no positive duration. Otherwise it rewrites the text, shows the icon only for
 * silent movies, and shows the widget.
 */
#include "WickUI/Window/VideoClock.h"

#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/Icons.h"
#include "WickUI/Window/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace wick {

VideoClock::VideoClock(TimelineMoviePlayer* player, QWidget* parent) : QWidget(parent), m_player(player)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setFont(theme::font(theme::TextStyle::caption));
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    layout->addStretch(1);
    // The clock's line keeps its room while no movie plays: a window at its least height must
    // not grow when one starts.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    // One caption line of height is reserved, so the layout keeps this row even while refresh has
    // it hidden.
    setMinimumHeight(m_text->fontMetrics().height());
    connect(player, &TimelineMoviePlayer::elapsedChanged, this, &VideoClock::refresh);
    connect(player, &TimelineMoviePlayer::durationChanged, this, &VideoClock::refresh);
    connect(player, &TimelineMoviePlayer::playingChanged, this, &VideoClock::refresh);
    // Brings the first state in line with the player at once; with no movie this hides the clock
    // before it is ever shown.
    refresh();
}

QString VideoClock::text(double elapsed, double duration, bool sound)
{
    // asprintf formats in the C locale: a decimal point everywhere.
    return sound ? QString::asprintf("%.1f / %.1fs", elapsed, duration)
                 : QString::asprintf("%.1f / %.1fs \u00B7 sound off", elapsed, duration);
}

void VideoClock::refresh()
{
    // m_player is a QPointer, so a deleted player reads as null here and the clock hides instead
    // of calling into it.
    const bool shown = m_player && m_player->duration() > 0;
    if (!shown) {
        hide();
        return;
    }
    const bool sound = m_player->hasAudio();
    m_text->setText(text(m_player->elapsed(), m_player->duration(), sound));
    if (sound) {
        m_icon->hide();
    } else {
        const int side = m_text->fontMetrics().height();
        const qreal ratio = devicePixelRatioF();
        const QPixmap drawn = m_icon->pixmap();
        // The icon is redrawn only when none exists yet or when the screen's pixel ratio or the
        // text height has changed. Moving the window from a 1x to a 2x screen is one such case.
        if (drawn.isNull() || drawn.devicePixelRatio() != ratio || drawn.deviceIndependentSize().height() != side)
            m_icon->setPixmap(icons::pixmap(icons::Symbol::speakerSlash, side, theme::primaryText(), ratio));
        m_icon->show();
    }
    setAccessibleName(m_text->text());
    // A widget with no parent would open as a window of its own when shown, so a parentless clock
    // stays hidden.
    if (parentWidget())
        show();
}

} // namespace wick
