#pragma once

#include <QLabel>
#include <QPointer>

namespace wick {

class NativeMovieOutput;

// The native movie output's sizes under the OUTPUT monitor: the movie's source and decoded size,
// the clean window's surface in pixels and whether it is ready, and the network output's own
// limits. Hidden while the native output shows no movie.
class NativeOutputStatus : public QLabel {
    Q_OBJECT
public:
    explicit NativeOutputStatus(NativeMovieOutput* output, QWidget* parent = nullptr);

    // The three lines for OUTPUT's current values.
    static QString describe(const NativeMovieOutput& output);

private:
    void refresh();

    QPointer<NativeMovieOutput> m_output;
};

} // namespace wick
