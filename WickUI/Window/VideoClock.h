#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace wick {

class TimelineMoviePlayer;

// The taken movie's time, "3.3 / 10.0s", while the player has a movie with a length. A movie
// without a sound track is marked with the speaker-slash symbol and " · sound off"; a movie with
// sound plays it, so its time stands alone.
class VideoClock : public QWidget {
    Q_OBJECT
public:
    explicit VideoClock(TimelineMoviePlayer* player, QWidget* parent = nullptr);

    // ELAPSED and DURATION in seconds with one decimal each, whatever the locale.
    static QString text(double elapsed, double duration, bool sound);

    QLabel* label() const { return m_text; }
    QLabel* icon() const { return m_icon; }

private:
    void refresh();

    QPointer<TimelineMoviePlayer> m_player;
    QLabel* m_icon;
    QLabel* m_text;
};

} // namespace wick
