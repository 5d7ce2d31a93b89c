#pragma once

#include "Platform/Media/FullPictureDemand.h"
#include "WickUI/Movie/NativeMovieOutput.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <qcorotask.h>

namespace wick {

// One output surface on screen: paints its NativeMovieSurface's layers in the order video (the
// shared engine's current picture, aspect-fit and letterboxed), image (aspect-fit) and mask
// (opaque black). Where no layer shows, the widget paints nothing and what lies beneath shows.
// Repaints follow the engine's pictures at the display's pace. Each new picture is scaled once,
// to this surface's device pixels, on a worker (latest picture wins), so painting is a plain copy
// and the main thread never waits for the scaling of a 4K picture.
class MovieLayerView : public QWidget {
    Q_OBJECT
public:
    // The pace at which a shown player is looked at for a new picture (about a 60 Hz display).
    static constexpr int kPaceMilliseconds = 16;

    MovieLayerView(NativeMovieOutput* output, bool reportsCleanGeometry, QWidget* parent = nullptr);
    ~MovieLayerView() override;

    NativeMovieSurface* surface() const { return m_surface; }

    // Binds the surface for KEY, then reports the geometry once the current pass is over.
    void connectTo(const NativeMovieKey& key);
    // Stops watching readiness and detaches the surface from the output.
    void disconnectFromOutput();

    // The surface's size in device pixels.
    QSizeF devicePixelSize() const;

    // How many distinct engine pictures this surface has painted, for benchmarks.
    quint64 paintedPictures() const { return m_paintedPictures; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void reportGeometry();
    void reportGeometryLater();
    void surfaceChanged();
    void pace();
    void watchScreen();
    // What the video layer's picture must be scaled to now; no player when nothing is to be drawn.
    struct Wanted {
        std::shared_ptr<platform::MovieEngine> player;
        QSize pixels;
        QSizeF shape;
    };
    Wanted wanted() const;
    bool scaledMatches(const Wanted& wanted, quint64 serial) const;
    // Whether a paint now covers the whole view with opaque pixels (the mask, or a picture of the
    // engine shown that fills it). Only then is the view marked opaque, so that the window beneath
    // is not painted for nothing under every picture: a full fill of the window for each one.
    bool paintsWhole() const;
    void followOpacity(bool whole);
    void requestScaling();
    QCoro::Task<void> scaleLatest();
    // The proportions pictures are shown in: the output's source size while this surface shows
    // the output's current key; empty otherwise (the picture's own).
    QSizeF shownShape() const;

    QPointer<NativeMovieOutput> m_output;
    NativeMovieSurface* m_surface;
    QTimer m_pace;
    bool m_watchingReadiness = true;
    bool m_wasReady = false;
    quint64 m_shownSerial = 0;
    // The last picture scaled for this surface, and what it was made from: the engine is known by
    // its identity, never its address, which a later engine may be given.
    QImage m_scaled;
    quint64 m_scaledSerial = 0;
    QSize m_scaledPixels;
    quint64 m_scaledEngine = 0;
    QSizeF m_scaledShape;
    bool m_scaling = false;
    // Held while this surface is larger than the engine's reduced pictures.
    platform::FullPictureDemand m_fullDemand;
    quint64 m_paintedSerial = 0;
    quint64 m_paintedEngine = 0;
    quint64 m_paintedPictures = 0;
    QMetaObject::Connection m_screenConnection;
};

} // namespace wick
