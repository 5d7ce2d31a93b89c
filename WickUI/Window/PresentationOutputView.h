#pragma once

#include <QPointer>
#include <QWidget>

namespace wick {

class CleanOutputView;
class NativeMovieLayer;
class WickModel;

// The clean program picture: the whole clean output window, and the picture inside the OUTPUT
// monitor. While the model publishes a native movie key it shows the movie's own surface, bound
// to that key at every change and removed when the key clears; otherwise it draws the model's
// clean frame. It paints no background of its own.
//
// REPORTSCLEANGEOMETRY is true only for the clean output window: its surface tells the native
// output its pixel size and readiness.
class PresentationOutputView : public QWidget {
    Q_OBJECT
public:
    PresentationOutputView(WickModel* model, bool reportsCleanGeometry, QWidget* parent = nullptr);

    bool reportsCleanGeometry() const { return m_reportsCleanGeometry; }
    CleanOutputView* cleanView() const { return m_clean; }
    NativeMovieLayer* nativeLayer() const { return m_native; }
    // True while the native movie surface is the one shown.
    bool showsNativeMovie() const;

private:
    void followKey();
    void followFrame();

    QPointer<WickModel> m_model;
    const bool m_reportsCleanGeometry;
    CleanOutputView* m_clean;
    NativeMovieLayer* m_native;
};

} // namespace wick
