#pragma once

#include "WickUI/Movie/NativeMovieOutput.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace wick {

// One output surface on screen: paints its NativeMovieSurface's layers in the order video (the
// shared engine's current picture, aspect-fit and letterboxed), image (aspect-fit) and mask
// (opaque black). Where no layer shows, the widget paints nothing and what lies beneath shows.
// Repaints follow the engine's pictures at the display's pace, scaling each new picture once.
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
    // The proportions pictures are shown in: the output's source size while this surface shows
    // the output's current key; empty otherwise (the picture's own).
    QSizeF shownShape() const;

    QPointer<NativeMovieOutput> m_output;
    NativeMovieSurface* m_surface;
    QTimer m_pace;
    bool m_watchingReadiness = true;
    bool m_wasReady = false;
    quint64 m_shownSerial = 0;
    // The last picture scaled for this surface, and what it was made from.
    QImage m_scaled;
    quint64 m_scaledSerial = 0;
    QSize m_scaledFor;
    const void* m_scaledPlayer = nullptr;
    QSizeF m_scaledShape;
    QMetaObject::Connection m_screenConnection;
};

} // namespace wick
